import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  infoPanelModel, histogramOutlines, drawHistogram, HIST_COLORS, failedFileInfo,
} from '../../../ui/viewer/image-details.js';
import { errorCopyTextOf, imageErrorHeading, knownErrorHeading, imageErrorCard } from '../../../ui/viewer/viewer-panels.js';
import { recentDirsAfter } from '../../../ui/viewer/viewer-nav.js';

const jpeg = {
  width: 4000, height: 3000, format: 'JPG', real_format: null, file_size: 2048, file_name: 'a.jpg',
  modified: '2024-01-02 03:04:05', megapixels: '12.0 MP', aspect_ratio: '4:3', color_type: 'RGB 8-bit', bit_depth: 8,
  exif: {
    camera: 'Maker Cam', lens: null, aperture: 'f/2.8', shutter: '', iso: '200', focal_length: '35 mm',
    taken_at: '2024:01:02 03:04:05', orientation: null, gps: null, raw_exif: [['Make', 'Maker'], ['Note', '<b>x</b>']],
  },
};

test('the details panel: fixed rows, optional rows hidden when empty, EXIF rows by value', () => {
  const m = infoPanelModel(jpeg);
  assert.equal(m.dims, '4000 × 3000');
  assert.equal(m.size, '2.0 KB');
  assert.deepEqual(m.optional, {
    mp: '12.0 MP', aspect: '4:3', color: 'RGB 8-bit', bit: '8 bit',
    camera: 'Maker Cam', lens: null, aperture: 'f/2.8', shutter: null, iso: '200', focal: '35 mm', taken: '2024:01:02 03:04:05',
  });
  assert.ok(m.exifShown && m.editExif);
  assert.equal(m.raw.length, 2);

  const svg = infoPanelModel({ ...jpeg, format: 'SVG', color_type: null, bit_depth: null, exif: null, modified: '' });
  assert.equal(svg.optional.color, null);
  assert.equal(svg.optional.bit, null);
  assert.equal(svg.optional.mp, '12.0 MP');
  assert.equal(svg.exifShown, false);
  assert.equal(svg.optional.camera, null);
  assert.equal(svg.modified, '—', 'a time before 1970 arrives as ""');
  assert.deepEqual(svg.raw, []);
  assert.equal(infoPanelModel({ ...jpeg, format: 'PNG' }).editExif, false);
  assert.equal(infoPanelModel({ ...jpeg, format: 'heic' }).editExif, true);
  assert.equal(infoPanelModel({ ...jpeg, width: 0 }).dims, '—');
  assert.equal(infoPanelModel({ ...jpeg, real_format: 'PNG' }).format, 'JPG（实际为 PNG）');
});

test('histogram: one shared scale, nothing for all zeros, a black image spikes at the left', () => {
  const zeros = () => new Array(256).fill(0);
  assert.equal(histogramOutlines([zeros(), zeros(), zeros()], 240, 80), null);
  const black = [zeros(), zeros(), zeros()].map((ch) => {
    ch[0] = 100;
    return ch;
  });
  black[2][255] = 50;
  const out = histogramOutlines(black, 240, 80);
  assert.equal(out.length, 3);
  assert.deepEqual(out[0][0], [0, 80]);
  assert.deepEqual(out[0][1], [0, 0], 'the largest count reaches the top');
  assert.deepEqual(out[0].at(-1), [240, 80]);
  assert.deepEqual(out[2][256], [240, 40], 'half the largest count, on the same scale');

  const ops = [];
  const record = (name) => (...a) => ops.push([name, ...a]);
  const ctx = {
    clearRect: record('clearRect'), beginPath: record('beginPath'), moveTo: record('moveTo'),
    lineTo: record('lineTo'), closePath: record('closePath'), fill: record('fill'),
    set globalCompositeOperation(v) { ops.push(['=op', v]); },
    set fillStyle(v) { ops.push(['=fill', v]); },
  };
  assert.ok(drawHistogram(ctx, black, 240, 80));
  const sets = ops.filter((o) => o[0].startsWith('=')).map((o) => o[1]);
  assert.deepEqual(sets, ['screen', ...HIST_COLORS, 'source-over']);
  assert.equal(ops.filter((o) => o[0] === 'fill').length, 3);
});

test('the failure card copies its non-empty parts; recent folders move to the front, ten at most', () => {
  assert.equal(errorCopyTextOf({ title: 'T', summary: '', detail: 'D', name: 'a.jpg', size: 2048 }), 'T\nD\na.jpg  2.0 KB');
  assert.equal(errorCopyTextOf({ title: 'T', name: 'a.jpg', size: 0 }), 'T\na.jpg');
  const prev = Array.from({ length: 10 }, (_, i) => `/d${i}`);
  assert.deepEqual(recentDirsAfter(prev, '/d3'), ['/d3', '/d0', '/d1', '/d2', '/d4', '/d5', '/d6', '/d7', '/d8', '/d9']);
  assert.equal(recentDirsAfter(prev, '/new').length, 10);
  assert.equal(recentDirsAfter(prev, '/new').at(-1), '/d8');
  assert.deepEqual(recentDirsAfter(null, '/D0'), ['/D0']);
  assert.deepEqual(recentDirsAfter(['/d0'], '/D0'), ['/D0', '/d0'], 'folders differ by case');
});

test('the open-failure card calls a missing or unreadable file that, not damaged; a decoder\'s text is never its heading', () => {
  const damaged = { title: '图片损坏或无法识别', summary: '文件可能已损坏，或当前版本不支持该格式。' };
  const cases = [
    ['打开图片失败: 没有权限读取文件: /p/a.jpg', { title: '没有权限读取文件', summary: '当前用户没有读取这个文件的权限。' }],
    ['文件不存在: /p/gone.jpg', { title: '文件不存在', summary: '文件可能已被删除、移动或改名。' }],
    ['打开图片失败: invalid color type', damaged],
    // A missing decoder names the component, and its own words stay in the details.
    ['无法打开 HEIC：需要 libheif-examples 软件包中的 heif-convert，或 FFmpeg 插件（plugin/ffmpeg）\n\n请安装 libheif-examples 软件包后重试。\n\nFFmpeg 解码失败（HEIC/HEIF 格式）\n\n错误信息: moov atom not found',
      { title: '无法打开 HEIC：需要 libheif-examples 软件包中的 heif-convert，或 FFmpeg 插件（plugin/ffmpeg）', summary: '请安装 libheif-examples 软件包后重试。' }],
    ['无法打开 AVIF：需要 ffmpeg 软件包中的 FFmpeg，或 FFmpeg 插件（plugin/ffmpeg）\n\n请安装 ffmpeg 软件包后重试。',
      { title: '无法打开 AVIF：需要 ffmpeg 软件包中的 FFmpeg，或 FFmpeg 插件（plugin/ffmpeg）', summary: '请安装 ffmpeg 软件包后重试。' }],
    // A name that merely contains the words is not a missing file.
    ['打开图片失败: /p/文件不存在: x.png: invalid color type', damaged],
    ['', damaged],
    [undefined, damaged],
  ];
  for (const [message, heading] of cases) {
    assert.deepEqual(imageErrorHeading(message), heading, String(message));
    assert.deepEqual(knownErrorHeading(message), heading === damaged ? null : heading);
    const card = imageErrorCard(message === undefined ? undefined : new Error(message));
    assert.deepEqual(card, { ...heading, detail: message ?? '' });
  }
});

test('a file that did not open shows what its listing and name say, nothing of the picture before it', () => {
  const m = infoPanelModel(failedFileInfo({ path: '/p/Broken.PNG', name: 'Broken.PNG', size: 2048 }));
  assert.deepEqual({ name: m.name, format: m.format, dims: m.dims, size: m.size, modified: m.modified, exif: m.exifShown },
    { name: 'Broken.PNG', format: 'PNG', dims: '—', size: '2.0 KB', modified: '—', exif: false });
  assert.equal(infoPanelModel(failedFileInfo({ path: '/p/x.jpg' })).editExif, false, 'no EXIF to edit in a file that did not open');
  assert.ok(Object.values(m.optional).every((v) => v === null));
  const gone = infoPanelModel(failedFileInfo({ path: '/p/gone' }));
  assert.deepEqual([gone.name, gone.format, gone.size], ['gone', 'GONE', '—']);
});
