import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  convertTarget, stemOf, checkWholeNumber, compressEstimate, resizeEstimate, batchResizeDims,
  singleResizeDims, singleResizeEstimate, singleResizeRequest, valueAfterModeSwitch, currentExifTexts,
  changedExifFields, countPairs,
} from '../../../ui/files/batch-logic.js';
import { batchHeading } from '../../../ui/files/dialog-frame.js';
import { convertedName, writeExifFields } from '../../../ui/files/image-dialogs.js';

test('conversion targets are built with "/" and never replace a file other than the source', () => {
  const cases = [
    // path, format, keep source, target, saveAsNew
    ['/home/u/pics/a.jpg', 'jpg', true, '/home/u/pics/a_converted.jpg', true],
    ['/home/u/pics/a.jpg', 'jpg', false, '/home/u/pics/a.jpg', false],
    ['/home/u/pics/a.JPEG', 'jpg', false, '/home/u/pics/a.JPEG', false],
    ['/home/u/pics/a.png', 'jpg', false, '/home/u/pics/a.jpg', true],
    ['/home/u/pics/a.png', 'webp', true, '/home/u/pics/a_converted.webp', true],
    ['/home/u/my.trip/photo.final.JPG', 'png', true, '/home/u/my.trip/photo.final_converted.png', true],
    ['/home/u/pics/.hidden', 'png', false, '/home/u/pics/.hidden.png', true],
    ['/top.bmp', 'png', false, '/top.png', true],
    ['/home/u/back\\slash.gif', 'png', true, '/home/u/back\\slash_converted.png', true],
  ];
  for (const [path, format, keep, targetPath, saveAsNew] of cases) {
    assert.deepEqual(convertTarget(path, format, keep), { targetPath, saveAsNew }, `${path} → ${format}`);
  }
  assert.equal(stemOf('.bashrc'), '.bashrc');
  assert.equal(convertedName('/a/photo.final.JPG', 'png'), 'photo.final.png');
  assert.equal(convertedName('/a/.hidden', 'jpg'), '.hidden.jpg');
});

test('number fields: whole numbers within the bounds, clear messages otherwise', () => {
  const texts = { missing: 'M', range: 'R' };
  const cases = [
    ['1920', { value: 1920 }], [' 800 ', { value: 800 }], ['', { error: 'M' }], ['0', { error: 'M' }],
    ['-5', { error: 'M' }], ['12.5', { error: 'M' }], ['abc', { error: 'M' }], ['50001', { error: 'R' }],
    ['50000', { value: 50000 }], ['99999999999999999999', { error: 'M' }],
  ];
  for (const [text, want] of cases) assert.deepEqual(checkWholeNumber(text, 1, 50000, texts), want, text);
  assert.deepEqual(checkWholeNumber('7', 8, 200, texts), { error: 'R' });
});

test('compress estimate: area by the scale squared, 1 KB floor, PNG lossless', () => {
  const meta = [
    { path: '/p/a.jpg', size: 1_000_000, width: 4000, height: 3000 },
    { path: '/p/b.PNG', size: 2_000_000, width: 100, height: 100 },
    { path: '/p/tiny.jpg', size: 500, width: 10, height: 10 },
    { path: '/p/gone.jpg', size: 0, width: 0, height: 0 },
  ];
  const full = compressEstimate(meta, 100, 92);
  assert.equal(full.current, 3_000_500);
  // 1e6 × 1 × 1 + 2e6 × 1.1 + floor 1024 for the tiny one; the unreadable one adds nothing.
  assert.equal(Math.round(full.estimate), 1_000_000 + 2_200_000 + 1024);
  const half = compressEstimate(meta, 50, 92);
  assert.equal(Math.round(half.estimate), 250_000 + 550_000 + 1024);
  const lower = compressEstimate([meta[0]], 100, 46);
  assert.equal(Math.round(lower.estimate), Math.round(1_000_000 * Math.pow(0.5, 1.5)));
});

test('batch resize estimate: target sizes per mode, unreadable sizes counted apart', () => {
  assert.deepEqual(batchResizeDims('longest', 1920, 4000, 3000), [1920, 1440]);
  assert.deepEqual(batchResizeDims('longest', 1920, 3000, 4000), [1440, 1920]);
  assert.deepEqual(batchResizeDims('width', 800, 4000, 3000), [800, 600]);
  assert.deepEqual(batchResizeDims('height', 300, 4000, 3000), [400, 300]);
  assert.deepEqual(batchResizeDims('width', 1, 4000, 10), [1, 1]);
  const meta = [
    { path: '/p/a.jpg', size: 4_000_000, width: 4000, height: 3000 },
    { path: '/p/b.png', size: 1_000_000, width: 1000, height: 1000 },
    { path: '/p/c.jpg', size: 300_000, width: 0, height: 0 },
  ];
  const r = resizeEstimate(meta, 'width', 2000, 92);
  assert.equal(r.current, 5_300_000);
  assert.equal(r.unknown, 1);
  // a.jpg: a quarter of the area; b.png grows to 2000 × 2000, lossless.
  assert.equal(Math.round(r.estimate), 1_000_000 + 4_400_000);
  assert.deepEqual(resizeEstimate(meta, 'width', null, 92), { current: 5_300_000, estimate: null, unknown: 1 });
});

test('single-image resize: result line, mode switches and the request', () => {
  assert.deepEqual(singleResizeDims('longest', 4000, 4000, 3000), [4000, 3000]);
  assert.deepEqual(singleResizeDims('percent', 50, 4000, 3000), [2000, 1500]);
  assert.deepEqual(singleResizeDims('height', 1500, 4000, 3000), [2000, 1500]);
  assert.equal(singleResizeDims('percent', 1, 40, 30), null, 'a side below 1 blanks the line');
  assert.equal(singleResizeDims('width', 800, 0, 0), null);
  assert.equal(singleResizeEstimate('/p/a.jpg', 2_000_000, [2000, 1500], 4000, 3000, 92), 500_000);
  assert.equal(singleResizeEstimate('/p/a.jpg', 0, [2000, 1500], 4000, 3000, 92), 0);

  assert.equal(valueAfterModeSwitch('percent', '4000', 4000), 50);
  assert.equal(valueAfterModeSwitch('percent', '300', 4000), '300');
  assert.equal(valueAfterModeSwitch('width', '50', 4000), 4000);
  assert.equal(valueAfterModeSwitch('width', '50', 0), '50');
  assert.equal(valueAfterModeSwitch('height', '1200', 4000), '1200');

  const cases = [
    ['percent', '50', 4000, { mode: 'width', value: 2000 }],
    ['percent', '33', 1001, { mode: 'width', value: 330 }],
    ['percent', '33', 0, { error: '无法读取原图尺寸，请改用其他模式' }],
    ['percent', '401', 4000, { error: '缩放比例需在 1% 到 400% 之间' }],
    ['longest', '1920', 0, { mode: 'longest', value: 1920 }],
    ['width', '0', 4000, { error: '请输入有效的数值' }],
    ['height', '', 4000, { error: '请输入有效的数值' }],
    ['width', '60000', 4000, { error: '目标尺寸需在 1 到 50000 像素之间' }],
  ];
  for (const [mode, text, W, want] of cases) assert.deepEqual(singleResizeRequest(mode, text, W), want, `${mode} ${text}`);
});

test('EXIF: current texts from the record, only changed fields written, clearing removes', () => {
  const exif = {
    taken_at: '2024:01:15 10:30:00',
    raw_exif: [['Make', 'Cam'], ['Artist', 'Old Artist'], ['Copyright', '© 2020 <b>me</b>'], ['ImageDescription', 'A lake']],
  };
  const initial = currentExifTexts(exif);
  assert.deepEqual(initial, {
    datetimeoriginal: '2024:01:15 10:30:00', artist: 'Old Artist', copyright: '© 2020 <b>me</b>', imagedescription: 'A lake',
  });
  assert.deepEqual(currentExifTexts(null), { datetimeoriginal: '', artist: '', copyright: '', imagedescription: '' });
  const cases = [
    [{ ...initial }, []],
    [{ ...initial, artist: '  New Artist ' }, [['artist', 'New Artist']]],
    [{ ...initial, artist: 'Old Artist  ' }, []],
    [{ ...initial, imagedescription: '', datetimeoriginal: '2025:02:02 02:02:02' },
      [['datetimeoriginal', '2025:02:02 02:02:02'], ['imagedescription', '']]],
  ];
  for (const [edited, want] of cases) assert.deepEqual(changedExifFields(initial, edited), want);
});

test('frame heading and RAW+JPG pair count', () => {
  assert.equal(batchHeading('转换格式', 2), '批量转换格式');
  assert.equal(batchHeading('转换格式', 1), '转换格式');
  const images = [
    { path: '/p/IMG_1.JPG', _pair: { raw: '/p/IMG_1.CR2', jpg: '/p/IMG_1.JPG' }, _pairPaths: ['/p/IMG_1.CR2', '/p/IMG_1.JPG'] },
    { path: '/p/IMG_2.jpg', _pair: { raw: '/p/IMG_2.dng', jpg: '/p/IMG_2.jpg' }, _pairPaths: ['/p/IMG_2.dng', '/p/IMG_2.jpg'] },
    { path: '/p/solo.jpg' },
  ];
  assert.equal(countPairs(['/p/IMG_1.JPG', '/p/IMG_1.CR2', '/p/solo.jpg'], images), 1);
  assert.equal(countPairs(['/p/IMG_1.CR2', '/p/IMG_2.jpg'], images), 2);
  assert.equal(countPairs(['/p/solo.jpg', '/p/img_1.jpg'], images), 0, 'paths are case-sensitive');
});

test('EXIF writes go one at a time and stop at the first refusal', async () => {
  const calls = [];
  let pending = 0;
  const invoke = async (name, args) => {
    assert.equal(pending++, 0, 'one write at a time');
    calls.push([name, args.tag, args.value]);
    await new Promise((r) => setImmediate(r));
    pending--;
    if (args.tag === 'copyright') throw '写入 EXIF 失败: 磁盘已满';
    return `已保存 ${args.tag}`;
  };
  const written = [];
  const failed = await writeExifFields(invoke, '/p/a.jpg',
    [['artist', 'Me'], ['copyright', 'C'], ['imagedescription', '']], (tag) => written.push(tag));
  assert.deepEqual(failed, { tag: 'copyright', error: '写入 EXIF 失败: 磁盘已满' });
  assert.deepEqual(calls, [['modify_exif_cmd', 'artist', 'Me'], ['modify_exif_cmd', 'copyright', 'C']]);
  assert.deepEqual(written, ['artist']);
  assert.equal(await writeExifFields(invoke, '/p/a.jpg', [['artist', 'X']]), null);
});
