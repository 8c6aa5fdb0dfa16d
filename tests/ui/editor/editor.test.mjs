import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Editor } from '../../../ui/editor/editor.js';
import { bboxOf, centerOf, rotateAbout } from '../../../ui/editor/geometry.js';
import { fakePage, pointer } from './fake-dom.mjs';

function open(options = {}) {
  const page = fakePage(options);
  const calls = { exit: 0, state: 0 };
  const ed = new Editor({
    imgEl: page.img,
    imageContainer: page.container,
    editToolbar: page.toolbar,
    doc: page.doc,
    win: page.win,
    storage: page.localStore,
    onExit: () => {
      calls.exit += 1;
    },
    onStateChange: () => {
      calls.state += 1;
    },
  });
  ed.enter();
  return { ed, page, calls, p: pointer(page, options.displayScale ?? 1) };
}

const types = (ed) => ed.operations.map((op) => op.type);

test('entering builds the canvas once; leaving restores the picture and empties everything', () => {
  const { ed, page, calls } = open();
  assert.equal(ed.active, true);
  assert.equal(page.img.hidden, true);
  assert.equal(page.toolbar.hidden, false);
  assert.equal(page.container.children.length, 1);
  assert.deepEqual([ed.canvas.width, ed.canvas.height], [800, 600]);
  assert.equal(page.win.count('pointermove'), 1);
  ed.enter();
  assert.equal(page.container.children.length, 1, 'entering twice does nothing');
  ed.setTool('rect');
  pointer(page).drag([10, 10], [100, 100]);
  assert.equal(ed.hasEdits, true);
  ed.exit();
  assert.equal(calls.exit, 1);
  assert.equal(page.img.hidden, false);
  assert.equal(page.toolbar.hidden, true);
  assert.equal(page.container.children.length, 0);
  assert.equal(page.win.count('pointermove'), 0);
  assert.deepEqual([ed.operations.length, ed.canUndo(), ed.hasEdits, ed.currentTool], [0, false, false, 'select']);
});

test('a picture that cannot be edited is refused with a message and the viewer comes back', () => {
  const cases = [
    [{ width: 20000, height: 15000 }, /图片过大（20000 × 15000）/],
    [{ pixel: [0, 0, 0, 0] }, /编辑画布创建失败/],
  ];
  for (const [options, message] of cases) {
    const page = fakePage(options);
    let exits = 0;
    const ed = new Editor({
      imgEl: page.img, imageContainer: page.container, editToolbar: page.toolbar, doc: page.doc, win: page.win,
      storage: page.localStore, onExit: () => { exits += 1; },
    });
    assert.throws(() => ed.enter(), message);
    assert.deepEqual([ed.active, page.img.hidden, exits, page.container.children.length], [false, false, 1, 0]);
  }
  const page = fakePage({ width: 0 });
  const ed = new Editor({ imgEl: page.img, imageContainer: page.container, doc: page.doc, win: page.win });
  ed.enter();
  assert.equal(ed.active, false, 'a picture without pixels yet does nothing');
});

test('drawing tools keep only drags above 5 pixels and select what they drew', () => {
  const cases = [
    ['rect', [10, 10], [60, 70], true],
    ['rect', [10, 10], [15, 80], false],
    ['circle', [10, 10], [10, 10], false],
    ['arrow', [10, 10], [10, 16], true],
    ['arrow', [10, 10], [15, 15], false],
    ['mosaic', [0, 0], [40, 40], true],
    ['pen', [0, 0], [40, 40], true],
  ];
  for (const [tool, from, to, kept] of cases) {
    const { ed, p } = open();
    ed.setTool(tool);
    p.drag(from, to);
    assert.deepEqual(types(ed), kept ? [tool] : [], `${tool} ${from} → ${to}`);
    assert.equal(ed.selectedIdx, kept ? 0 : -1);
  }
  const { ed, p } = open();
  ed.setColor('#2d8a56');
  ed.setThickness(7);
  ed.setDash('dashed');
  ed.setFill(true);
  ed.setTool('rect');
  p.drag([10, 10], [60, 70]);
  assert.deepEqual(ed.operations[0], { type: 'rect', color: '#2D8A56', thickness: 7, dash: 'dashed', filled: true, x: 10, y: 10, w: 50, h: 60 });
});

test('selection: corner drags and turns are undoable, moves are not; a tiny result is undone on release', () => {
  const { ed, p } = open();
  ed.setTool('rect');
  p.drag([100, 100], [300, 200]);
  ed.setTool('select');
  assert.equal(ed.selectedIdx, 0, 'the shape just drawn stays selected');
  const rect = ed.operations[0];
  // The south-east handle sits 6 pixels out from the corner; the corner follows the pointer.
  p.drag([306, 206], [400, 250]);
  assert.deepEqual([rect.x, rect.y, rect.w, rect.h], [100, 100, 300, 150]);
  p.drag([406, 256], [103, 103]);
  assert.deepEqual([rect.w, rect.h], [300, 150], 'a resize down to 5 pixels or less is taken back');
  // A move: not recorded, but the picture counts as changed.
  ed.markSaved();
  p.drag([200, 150], [220, 170]);
  assert.deepEqual([rect.x, rect.y], [120, 120]);
  assert.equal(ed.hasEdits, true);
  ed.undo();
  // One undo takes back the resize, the step before the move, with the place it had then.
  assert.deepEqual([rect.x, rect.y, rect.w, rect.h], [100, 100, 200, 100]);
  // The turn handle: 6 + 26 above the frame's top middle.
  ed.selectedIdx = 0;
  const cx = rect.x + rect.w / 2;
  const cy = rect.y + rect.h / 2;
  p.down(cx, rect.y - 32);
  p.move(cx + 60, cy);
  p.up(cx + 60, cy);
  assert.equal(rect.rotation, 90);
  ed.undo();
  assert.equal(rect.rotation, 0);
  // A press on the handle without a turn records nothing.
  ed.selectedIdx = 0;
  const before = ed._history.length;
  p.down(cx, rect.y - 32);
  p.up(cx, rect.y - 32);
  assert.equal(ed._history.length, before);
  // Pressing on nothing deselects.
  p.down(700, 550);
  p.up(700, 550);
  assert.equal(ed.selectedIdx, -1);
});

test('dragging an end of a turned arrow keeps the other end where it is on screen', () => {
  const { ed, p } = open();
  ed.setTool('arrow');
  p.drag([100, 300], [300, 300]);
  const arrow = ed.operations[0];
  arrow.rotation = 30;
  ed.setTool('select');
  ed.selectedIdx = 0;
  const c = { x: 200, y: 300 };
  const turn = (q) => {
    const a = (30 * Math.PI) / 180;
    return { x: c.x + (q.x - c.x) * Math.cos(a) - (q.y - c.y) * Math.sin(a), y: c.y + (q.x - c.x) * Math.sin(a) + (q.y - c.y) * Math.cos(a) };
  };
  const end2 = turn({ x: 300, y: 300 });
  const fixed = turn({ x: 100, y: 300 });
  p.drag([end2.x, end2.y], [end2.x + 40, end2.y + 10]);
  // Where end 1 is drawn now: turned by 30 degrees about the new bounds' centre.
  const mid = centerOf(bboxOf(arrow, ed._env()));
  const shown = rotateAbout({ x: arrow.x1, y: arrow.y1 }, mid, 30);
  assert.ok(Math.hypot(shown.x - fixed.x, shown.y - fixed.y) < 2.5, JSON.stringify([shown, fixed]));
  assert.equal(ed._history.at(-1).kind, 'modify');
});

test('badges number themselves; the next number can be set; stickers cascade in sixes', () => {
  const { ed, p } = open();
  ed.setTool('number');
  for (const x of [100, 200, 300]) p.down(x, 100);
  assert.deepEqual(ed.operations.map((op) => op.text), ['1', '2', '3']);
  assert.equal(ed.selectedIdx, -1, 'placed badges are not selected');
  ed.selectedIdx = 1;
  ed.deleteSelected();
  ed.numberSeq = null;
  p.down(400, 100);
  assert.equal(ed.operations.at(-1).text, '4');
  ed.setNextNumber('10');
  p.down(500, 100);
  p.down(600, 100);
  assert.deepEqual(ed.operations.slice(-2).map((op) => op.text), ['10', '11']);
  ed.setNextNumber('');
  assert.equal(ed.peekNextNumber(), 12);
  // A badge near the edge stays wholly inside the canvas.
  p.down(795, 595);
  assert.deepEqual([ed.operations.at(-1).x, ed.operations.at(-1).y], [728, 528]);

  ed.setTool('sticker');
  for (let i = 0; i < 7; i++) ed.addSticker('🔥');
  const stickers = ed.operations.filter((op) => op.type === 'sticker');
  assert.deepEqual([stickers[6].x, stickers[6].y], [stickers[0].x, stickers[0].y]);
  assert.equal(stickers[1].x - stickers[0].x, 24);
  assert.equal(ed.selectedIdx, ed.operations.length - 1, 'a sticker is selected');
});

test('the text box: a new text, an edited badge, a cleared badge and a cancelled box', () => {
  const { ed, page, p } = open();
  ed.setTool('text');
  p.down(50, 60);
  const box = ed.textInput.el;
  assert.equal(box.placeholder, '输入文字，Enter 换行');
  box.value = '你好\n世界';
  box.fire('keydown', { key: 'Enter', ctrlKey: true, preventDefault() {}, stopPropagation() {} });
  assert.equal(ed.textInput, null);
  assert.deepEqual(ed.operations[0], { type: 'text', x: 50, y: 60, text: '你好\n世界', color: '#CB3A3A', fontSize: 24 });
  assert.equal(page.doc.body.children.length, 0, 'the box is gone');

  p.down(300, 300);
  ed.textInput.el.value = '   ';
  ed.textInput.el.fire('blur');
  assert.equal(ed.operations.length, 1, 'white space only adds nothing');

  p.down(300, 300);
  ed.textInput.el.value = 'dropped';
  ed.textInput.el.fire('keydown', { key: 'Escape', preventDefault() {}, stopPropagation() {} });
  ed.textInput?.el.fire('blur');
  assert.equal(ed.operations.length, 1, 'Escape cancels');

  ed.setTool('number');
  p.down(400, 400);
  ed.setTool('select');
  const badge = ed.operations[1];
  p.dbl(badge.x + 36, badge.y + 36);
  const edit = ed.textInput;
  assert.deepEqual([edit.el.value, edit.el.style.left, edit.el.style.color], ['1', `${badge.x + 0.22 * 72}px`, '#1A1D23']);
  edit.el.value = '7';
  edit.el.fire('blur');
  assert.equal(badge.text, '7');
  p.dbl(badge.x + 36, badge.y + 36);
  ed.textInput.el.value = '';
  ed.textInput.el.fire('blur');
  assert.deepEqual(types(ed), ['text'], 'a cleared badge is deleted');
  ed.undo();
  assert.deepEqual(types(ed), ['text', 'number']);
  ed.undo();
  assert.equal(badge.text, '1');
});

test('a label of an arrow is its own text, upright and above the line', () => {
  const { ed, p } = open();
  ed.setTool('arrow');
  p.drag([300, 300], [100, 300]);
  ed.setTool('select');
  p.dbl(200, 300);
  ed.textInput.el.value = ' 长度 ';
  ed.textInput.el.fire('blur');
  const label = ed.operations[1];
  assert.deepEqual([label.type, label.text, label.rotation], ['text', '长度', 0]);
  assert.ok(label.y + 1.3 * 24 < 300, `above the line: ${label.y}`);
});

test('picking a colour reads the rendered pixel and recolours the selection', () => {
  const { ed, page, p } = open({ pixel: [255, 197, 61, 255] });
  ed.setTool('rect');
  p.drag([10, 10], [100, 100]);
  ed.setTool('select');
  let got = null;
  assert.equal(ed.startPickColor((c) => { got = c; }), true);
  p.down(50, 50);
  assert.equal(got, '#FFC53D');
  assert.equal(ed.operations[0].color, '#FFC53D');
  assert.equal(page.localStore.getItem('edit_color'), '#FFC53D');
  assert.equal(ed.picking, false);
});

test('styles are remembered and read back; unknown values fall back', () => {
  const page = fakePage();
  for (const [k, v] of [['edit_color', '#9b6fce'], ['edit_thickness', 'thick'], ['edit_dash', 'wavy'], ['edit_number_shape', 'circle']]) {
    page.localStore.setItem(k, v);
  }
  const ed = new Editor({ imgEl: page.img, imageContainer: page.container, doc: page.doc, win: page.win, storage: page.localStore });
  assert.deepEqual([ed.currentColor, ed.currentThickness, ed.currentDash, ed.numberShape], ['#9B6FCE', 8, 'solid', 'circle']);
  ed.setNumberShape('hexagon');
  assert.equal(page.localStore.getItem('edit_number_shape'), 'square');
});

test('a registered tool owns its gesture from press to release', () => {
  const { ed, p } = open();
  const seen = [];
  ed.registerTool('crop', {
    activate: () => seen.push('on'),
    deactivate: () => seen.push('off'),
    pointerDown: (_ed, pt) => seen.push(`down ${pt.x}`) > 0,
    pointerMove: (_ed, pt) => seen.push(`move ${pt.x}`),
    pointerUp: (_ed, pt) => seen.push(`up ${pt.x}`),
  });
  ed.setTool('crop');
  p.drag([10, 10], [50, 50]);
  ed.setTool('rect');
  assert.deepEqual(seen, ['on', 'down 10', 'move 30', 'move 50', 'up 50', 'off']);
  assert.equal(ed.operations.length, 0);
  // A pointer block silences the canvas.
  let blocked = true;
  ed.addPointerBlock(() => blocked);
  p.drag([10, 10], [100, 100]);
  assert.equal(ed.operations.length, 0);
  blocked = false;
  p.drag([10, 10], [100, 100]);
  assert.equal(ed.operations.length, 1);
});

test('sizes that look constant on screen grow with the screen scale factor', () => {
  // Shown at half size: one CSS pixel is two canvas pixels, so the hit padding is 20.
  const { ed, p } = open({ displayScale: 0.5 });
  assert.equal(ed.sf, 2);
  ed.setTool('rect');
  p.drag([100, 100], [200, 200]);
  ed.setTool('select');
  ed.selectedIdx = -1;
  p.down(218, 150);
  p.up(218, 150);
  assert.equal(ed.selectedIdx, 0);
});

test('the orientation bake swaps the size for quarter turns and is not an edit', () => {
  const cases = [[90, false, false, [600, 800]], [180, true, false, [800, 600]], [-90, false, true, [600, 800]], [0, false, false, [800, 600]]];
  for (const [rot, h, v, size] of cases) {
    const { ed } = open();
    ed.bakeOrientation(rot, h, v);
    ed.markSaved();
    assert.deepEqual([ed.canvas.width, ed.canvas.height], size, String(rot));
    assert.equal(ed.hasEdits, false);
  }
});

test('a clean frame leaves out the comparison and keeps it on screen afterwards', () => {
  const { ed } = open();
  ed.setShowOriginal(true);
  let seen = null;
  ed.canvas.toBlob = (cb, type) => {
    seen = ed._cleanRender && !ed.showOriginal;
    cb({ type });
  };
  let blob = null;
  ed.toBlob((b) => { blob = b; }, 'image/jpeg', 0.9);
  assert.deepEqual([seen, blob.type, ed.showOriginal, ed._cleanRender], [true, 'image/jpeg', true, false]);
});

test('duplicating copies the selection 15 pixels down and right and selects the copy; nudges move in place', () => {
  const { ed, p } = open();
  ed.setTool('arrow');
  p.drag([10, 10], [110, 10]);
  ed.duplicateSelected();
  assert.deepEqual(ed.operations.map((op) => [op.x1, op.y1, op.x2, op.y2]), [[10, 10, 110, 10], [25, 25, 125, 25]]);
  assert.equal(ed.selectedIdx, 1);
  assert.notEqual(ed.operations[0], ed.operations[1]);
  const steps = ed._history.length;
  ed.nudgeSelected(-10, 1);
  assert.deepEqual([ed.operations[1].x1, ed.operations[1].y1], [15, 26]);
  assert.equal(ed._history.length, steps, 'a nudge is not an undo step');
  ed.undo();
  assert.equal(ed.operations.length, 1);
});
