import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../support/fake-dom.mjs';
import {
  printRaster, viewerMenuItems, printButtonState, initViewerActions, moveCurrentImageToFolder,
  printCurrentImage, copyCurrentImage, syncImageButtons, printImageElement, PRINT_MAX_SIDE,
} from '../../../ui/files/viewer-actions.js';

test('print raster: the long side is capped, a quarter turn swaps the sides', () => {
  const cases = [
    [[12000, 8000, 0], { width: 6000, height: 4000, rot: 0 }],
    [[12000, 8000, 90], { width: 4000, height: 6000, rot: 90 }],
    [[12000, 8000, -90], { width: 4000, height: 6000, rot: 270 }],
    [[800, 600, 180], { width: 800, height: 600, rot: 180 }],
    [[800, 600, 450], { width: 600, height: 800, rot: 90 }],
    [[30000, 3, 0], { width: PRINT_MAX_SIDE, height: 1, rot: 0 }],
  ];
  for (const [args, want] of cases) {
    const { width, height, rot } = printRaster(...args);
    assert.deepEqual({ width, height, rot }, want, JSON.stringify(args));
  }
});

test('the viewer menu: the pair switch first, everything disabled without an image', () => {
  const labels = (items) => items.map((i) => (i.separator ? '-' : i.label));
  const pair = { path: '/p/a.CR2', _pair: true, _pairActive: 'raw' };
  assert.deepEqual(labels(viewerMenuItems(pair, {})), ['切换到 JPG', '编辑', '重命名', '转换格式...', '调整尺寸...', '-', '复制图片', '复制文件路径',
    '在文件管理器中显示', '用默认程序打开', '-', '复制到文件夹...', '移动到文件夹...', '-', '删除到回收站']);
  assert.equal(viewerMenuItems({ ...pair, _pairActive: 'jpg' }, {})[0].label, '切换到 RAW');
  assert.equal(viewerMenuItems({ path: '/p/b.png' }, {})[0].label, '编辑');
  const empty = viewerMenuItems(null, {}).filter((i) => !i.separator);
  assert.ok(empty.every((i) => i.disabled));
  const del = viewerMenuItems({ path: '/p/b.png' }, {}).at(-1);
  assert.deepEqual([del.danger, del.hint, Boolean(del.disabled)], [true, 'Delete / Shift+Delete', false]);
});

test('button states: print is off while an animation plays', () => {
  assert.deepEqual(printButtonState(true), { disabled: true, title: '动图不支持打印' });
  assert.deepEqual(printButtonState(false), { disabled: false, title: '打印 (Ctrl+P)' });
});

function viewer({ list, index = 0, moved = [], anim = false, mode = {} } = {}) {
  const doc = installDom();
  doc.body.appendChild(doc.build(['div', { id: 'image-area' }]));
  doc.body.appendChild(doc.build(['button', { id: 'btn-print' }]));
  doc.body.appendChild(doc.build(['button', { id: 'btn-screen-pick' }]));
  const log = [];
  const session = {
    viewerMode: true, editMode: false, cullMode: false, pinned: false, generation: 1,
    imageList: list, currentIndex: index,
    currentEntry() {
      return this.imageList[this.currentIndex] ?? null;
    },
    removeEntry(e) {
      const i = this.imageList.indexOf(e);
      this.imageList.splice(i, 1);
      if (this.currentIndex >= this.imageList.length) this.currentIndex = this.imageList.length - 1;
    },
    ...mode,
  };
  initViewerActions({
    doc,
    invoke: async (name, args) => {
      log.push([name, args]);
      if (name === 'copy_file_image_to_clipboard' && args.path.includes('locked')) throw 'busy';
    },
    showToast: (text, kind) => log.push(['toast', text, kind]),
    session,
    hasImage: () => session.currentEntry() !== null,
    animPlaying: () => anim,
    canPick: () => session.currentEntry() !== null,
    copyMoveImages: async (paths, isMove) => {
      log.push(['copyMove', paths, isMove]);
      return moved;
    },
    closeViewer: async () => log.push(['close']),
    renderFilmstrip: () => log.push(['filmstrip']),
    showCurrent: async () => log.push(['show', session.currentEntry()?.path]),
    showLoading: () => {},
    fullResolutionPath: async () => {
      throw new Error('unexpected');
    },
  });
  return { doc, log, session };
}

test('moving the image on screen: a pair moves whole, the next image shows, an emptied list closes', async () => {
  const pair = { path: '/p/a.jpg', _pair: true, _pairPaths: ['/p/a.CR2', '/p/a.jpg'] };
  const cases = [
    { list: [pair, { path: '/p/b.png' }], moved: ['/p/a.CR2', '/p/a.jpg'],
      want: [['copyMove', ['/p/a.CR2', '/p/a.jpg'], true], ['filmstrip'], ['show', '/p/b.png']], left: 1 },
    { list: [{ path: '/p/b.png' }], moved: ['/p/b.png'], want: [['copyMove', ['/p/b.png'], true], ['close']], left: 0 },
    { list: [{ path: '/p/b.png' }], moved: [], want: [['copyMove', ['/p/b.png'], true]], left: 1 },
  ];
  for (const c of cases) {
    const { log, session } = viewer(c);
    await moveCurrentImageToFolder();
    assert.deepEqual(log, c.want);
    assert.equal(session.imageList.length, c.left);
  }
});

test('copy and print refuse what they cannot do, with the toast that says why', async () => {
  const cases = [
    { run: copyCurrentImage, list: [{ path: '/p/a.png' }],
      want: [['copy_file_image_to_clipboard', { path: '/p/a.png' }], ['toast', '已复制图片到剪贴板', 'success']] },
    { run: copyCurrentImage, list: [{ path: '/p/locked.png' }],
      want: [['copy_file_image_to_clipboard', { path: '/p/locked.png' }], ['toast', '复制失败: busy', 'error']] },
    { run: copyCurrentImage, list: [], want: [] },
    { run: printCurrentImage, list: [{ path: '/p/a.gif' }], anim: true, want: [['toast', '动图不支持打印', 'info']] },
    { run: printCurrentImage, list: [], want: [['toast', '没有可打印的图片', 'info']] },
    { run: printCurrentImage, list: [{ path: '/p/a.png' }], mode: { editMode: true }, want: [] },
    { run: printCurrentImage, list: [{ path: '/p/a.png' }], mode: { cullMode: true }, want: [] },
  ];
  for (const c of cases) {
    const { log } = viewer(c);
    await c.run();
    assert.deepEqual(log, c.want);
  }
});

test('a failed print still resumes the watchdog it paused', async () => {
  const { log } = viewer({ list: [{ path: '/p/a.png' }] });
  await printCurrentImage();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(log.map((l) => l.slice(0, 2)), [['ui_watchdog_pause', undefined], ['toast', '打印失败: unexpected'],
    ['ui_watchdog_resume', undefined]]);
});

test('the print and colour-pick buttons follow the animation and the image', () => {
  const { doc, session } = viewer({ list: [{ path: '/p/a.gif' }], anim: true });
  const print = doc.getElementById('btn-print');
  const pick = doc.getElementById('btn-screen-pick');
  assert.deepEqual([print.disabled, print.title, pick.disabled], [true, '动图不支持打印', false]);
  session.imageList = [];
  syncImageButtons();
  assert.deepEqual([pick.disabled, pick.title], [true, '先打开一张图片再取色']);
});

test('printing draws the view as shown on a capped sheet, names the job, and clears up afterwards', async () => {
  const { doc } = viewer({ list: [{ path: '/p/big.png', name: 'big.png' }] });
  const ops = [];
  const make = doc.createElement.bind(doc);
  doc.createElement = (tag) => {
    const e = make(tag);
    if (tag === 'canvas') {
      e.getContext = () => ({
        translate: (...a) => ops.push(['translate', ...a]),
        scale: (...a) => ops.push(['scale', ...a]),
        rotate: (r) => ops.push(['rotate', Math.round((r * 180) / Math.PI)]),
        drawImage: (_, ...a) => ops.push(['draw', ...a]),
      });
    }
    return e;
  };
  doc.title = '秀览Vistelo';
  let during = null;
  initViewerActions({
    doc,
    session: { currentEntry: () => null },
    hasImage: () => false,
    animPlaying: () => false,
    canPick: () => false,
    view: { rotation: -270, flipH: true, flipV: false },
    printPage: async () => {
      const sheet = doc.getElementById('print-sheet');
      const canvas = sheet?.firstElementChild;
      during = { title: doc.title, size: [canvas?.width, canvas?.height] };
      return 'cancelled';
    },
  });
  await printImageElement({ naturalWidth: 12000, naturalHeight: 8000 }, { path: '/p/big.png', name: 'big.png' });
  assert.deepEqual(during, { title: 'big.png', size: [4000, 6000] });
  assert.deepEqual(ops, [['translate', 2000, 3000], ['scale', -1, 1], ['rotate', 90], ['draw', -3000, -2000, 6000, 4000]]);
  assert.equal(doc.getElementById('print-sheet'), null);
  assert.equal(doc.title, '秀览Vistelo');
});
