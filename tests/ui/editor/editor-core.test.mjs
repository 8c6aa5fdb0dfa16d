import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  AnnotationHistory, MAX_HISTORY, editSignature, hasEdits, peekNextNumber, badgeOrigin, stickerOrigin,
} from '../../../ui/editor/editor-core.js';

const rect = (name, x, y, w = 50, h = 50) => ({ type: 'rect', name, x, y, w, h, color: '#CB3A3A', thickness: 4 });
const names = (h) => h.operations.map((op) => op.name);

test('undo and redo after a crop keep annotations at their cropped place', () => {
  const h = new AnnotationHistory();
  h.add(rect('A', 100, 100));
  h.add(rect('B', 300, 300));
  h.crop(80, 80);
  assert.deepEqual(h.operations.map((op) => [op.name, op.x, op.y]), [['A', 20, 20], ['B', 220, 220]]);
  h.removeAt(0);
  assert.deepEqual(names(h), ['B']);

  h.undo();
  assert.deepEqual(h.operations.map((op) => [op.name, op.x, op.y]), [['A', 20, 20], ['B', 220, 220]]);
  h.undo();
  assert.deepEqual(names(h), ['A'], 'the second undo removes B, not A');
  assert.equal(h.operations[0].x, 20);

  h.redo();
  assert.deepEqual(h.operations.map((op) => [op.name, op.x]), [['A', 20], ['B', 220]]);
  h.redo();
  assert.deepEqual(names(h), ['B']);
  assert.equal(h.canRedo(), false);
});

test('a crop moves the geometry kept by modify entries and the redo stack too', () => {
  const h = new AnnotationHistory();
  const a = h.add(rect('A', 100, 100));
  h.modify(a, { x: 100, y: 100, w: 50, h: 50 }, { x: 100, y: 100, w: 80, h: 90 });
  const b = h.add({ type: 'arrow', name: 'B', x1: 200, y1: 200, x2: 260, y2: 210 });
  h.undo(); // B goes to the redo stack before the crop
  h.crop(50, 40);
  h.undo();
  assert.deepEqual(h.operations[0], { ...rect('A', 50, 60) });
  h.redo();
  assert.deepEqual([h.operations[0].w, h.operations[0].h, h.operations[0].x], [80, 90, 50]);
  h.redo();
  assert.deepEqual(h.operations[1], { ...b, x1: 150, y1: 160, x2: 210, y2: 170 });
  assert.equal(b.x1, 200, 'the record from before the crop is not reused');
});

test('a record the crop removed never takes another down with it', () => {
  const h = new AnnotationHistory();
  h.add(rect('B', 200, 200));
  h.add(rect('A', 0, 0, 20, 20));
  h.crop(100, 100);
  assert.deepEqual(names(h), ['B']);
  h.undo(); // undoing A's addition: A is already gone
  assert.deepEqual(names(h), ['B']);
  h.redo();
  assert.deepEqual(h.operations.map((op) => [op.name, op.x]), [['B', 100], ['A', -100]]);
});

test('history: bounded undo, redo cleared by a new step, positions on undo and redo', () => {
  const h = new AnnotationHistory();
  for (let i = 0; i < 60; i++) h.add(rect(`r${i}`, i, i));
  let undone = 0;
  while (h.undo()) undone++;
  assert.equal(undone, MAX_HISTORY);
  assert.equal(h.operations.length, 10);
  h.redo();
  assert.equal(h.canRedo(), true);
  h.add(rect('new', 0, 0));
  assert.equal(h.canRedo(), false);

  const g = new AnnotationHistory();
  for (const n of ['a', 'b', 'c', 'd', 'e']) g.add(rect(n, 0, 0));
  g.removeAt(2);
  g.undo();
  assert.deepEqual(names(g), ['a', 'b', 'c', 'd', 'e']);
  // Undo the deletion of the last of three after the list shrank: it goes back at the end.
  g.removeAt(4);
  g.operations.splice(0, 3);
  g.undo();
  assert.deepEqual(names(g), ['d', 'e']);
  const k = new AnnotationHistory();
  const low = k.add(rect('low', 0, 0));
  k.add(rect('top', 0, 0));
  k.removeAt(0);
  k.undo();
  assert.equal(k.operations[0], low);
  assert.equal(k.undo(), true); // removes 'top'
  assert.equal(k.undo(), true); // removes 'low'
  k.redo();
  k.redo();
  assert.deepEqual(names(k), ['low', 'top']);
  assert.equal(new AnnotationHistory().undo(), false);
});

test('baking the annotations into the picture empties the list and both stacks', () => {
  const h = new AnnotationHistory();
  h.add(rect('A', 0, 0));
  h.add(rect('B', 0, 0));
  h.undo();
  h.bake();
  assert.deepEqual([h.operations.length, h.canUndo(), h.canRedo()], [0, false, false]);
});

test('unsaved edits follow the signature, not the selection', () => {
  const ops = [rect('A', 0, 0)];
  const sig = (over = {}) => editSignature({ baseRev: 1, w: 100, h: 80, operations: ops, filterName: 'none', adj: [0, 0, 0], ...over });
  const saved = sig();
  const cases = [
    [{ active: false, savedSig: saved, signature: sig({ filterName: 'mono' }), operations: ops }, false],
    [{ active: true, savedSig: null, signature: sig(), operations: [] }, false],
    [{ active: true, savedSig: null, signature: sig(), operations: ops }, true],
    [{ active: true, savedSig: saved, signature: sig(), operations: ops }, false],
    [{ active: true, savedSig: saved, signature: sig({ filterName: 'mono' }), operations: ops }, true],
    [{ active: true, savedSig: saved, signature: sig({ baseRev: 2 }), operations: ops }, true],
  ];
  for (const [state, want] of cases) assert.equal(hasEdits(state), want, JSON.stringify(state.signature));
  ops[0].x = 5; // a move is not recorded in the history but is an edit
  assert.notEqual(sig(), saved);
});

test('badge numbers, badge placement and the sticker cascade', () => {
  const badge = (text) => ({ type: 'number', x: 0, y: 0, text, fontSize: 72 });
  const cases = [
    [[], null, 1], [[badge('1'), badge('3')], null, 4], [[badge('1'), badge('x2'), { type: 'text', text: '9' }], null, 2],
    [[badge('1')], 10, 10],
  ];
  for (const [ops, seq, want] of cases) assert.equal(peekNextNumber(ops, seq), want);
  assert.deepEqual(badgeOrigin({ x: 100, y: 100 }, 500, 400), { x: 64, y: 64 });
  assert.deepEqual(badgeOrigin({ x: 10, y: 390 }, 500, 400), { x: 0, y: 328 });
  const box = { w: 64, h: 80 };
  assert.deepEqual(stickerOrigin(6, 400, 300, box), stickerOrigin(0, 400, 300, box), 'the seventh lands on the first');
  assert.deepEqual(stickerOrigin(1, 400, 300, box), { x: 192, y: 134 });
  assert.deepEqual(stickerOrigin(0, 40, 30, box), { x: 0, y: 0 });
});
