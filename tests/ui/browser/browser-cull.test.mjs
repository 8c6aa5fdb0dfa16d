import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CULL_TOGGLE_MS, toggleCullMode, setCullIntent, applyCull, toggleCullMark, markedPaths, restoreMarks, storeMarks,
  refreshCullDisplay,
} from '../../../ui/browser/browser-cull.js';
import { CULL_MARKS_KEY } from '../../../ui/files/cull-marks.js';

function fakeElement(id) {
  const classes = new Set();
  return {
    id,
    dataset: {},
    style: {},
    hidden: true,
    disabled: false,
    textContent: '',
    classList: {
      toggle: (c, on) => (on ?? !classes.has(c) ? classes.add(c) : classes.delete(c)),
      contains: (c) => classes.has(c),
    },
    querySelectorAll: () => [],
  };
}

function memoryStorage() {
  const data = new Map();
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => data.set(k, String(v)), removeItem: (k) => data.delete(k) };
}

// The part of the browser the culling reads: its folder, entries, cards and elements.
function fakeBrowser(storage, dir = '/shots/day 1') {
  const els = new Map();
  const events = [];
  const b = {
    storage,
    currentDir: dir,
    images: ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg'].map((n) => ({ path: `${dir}/${n}` })),
    cullMode: false,
    cullIntent: 'reject',
    cullMarks: new Set(),
    _cullToggledAt: -Infinity,
    _cards: new Map(),
    container: fakeElement('container'),
    events,
    el: (id) => els.get(id) ?? els.set(id, fakeElement(id)).get(id),
    _emit: (name, detail) => events.push({ name, detail }),
  };
  for (const e of b.images) {
    const card = fakeElement('card');
    card.dataset.path = e.path;
    b._cards.set(e.path, card);
  }
  return b;
}

test('a quick second toggle is ignored, a later one switches back', () => {
  const b = fakeBrowser(memoryStorage());
  toggleCullMode(b, 1000);
  toggleCullMode(b, 1000 + CULL_TOGGLE_MS - 1);
  assert.equal(b.cullMode, true);
  assert.equal(b.el('br-organize').disabled, true, 'organising is off while culling');
  assert.equal(b.el('br-cull-bar').hidden, false);
  toggleCullMode(b, 1000 + CULL_TOGGLE_MS * 2);
  assert.equal(b.cullMode, false);
  assert.equal(b.el('br-organize').disabled, false);
});

test('marks: badges, the bar, the action event in list order, and the store under the folder', () => {
  const storage = memoryStorage();
  const b = fakeBrowser(storage);
  toggleCullMode(b, 0);
  toggleCullMark(b, `${b.currentDir}/c.jpg`);
  toggleCullMark(b, `${b.currentDir}/a.jpg`);
  assert.deepEqual(markedPaths(b), [`${b.currentDir}/a.jpg`, `${b.currentDir}/c.jpg`]);
  assert.equal(b._cards.get(`${b.currentDir}/a.jpg`).classList.contains('cull-marked'), true);
  assert.equal(b._cards.get(`${b.currentDir}/b.jpg`).classList.contains('cull-marked'), false);
  assert.equal(b.el('br-cull-count').textContent, '已挑出 2 张');
  assert.equal(b.el('br-cull-apply').textContent, '删除 2 张');
  const kept = JSON.parse(storage.getItem(CULL_MARKS_KEY));
  assert.deepEqual(Object.keys(kept), [b.currentDir]);
  assert.deepEqual(kept[b.currentDir].sort(), markedPaths(b));
  applyCull(b);
  assert.deepEqual(b.events.at(-1), { name: 'browser-cull-delete', detail: { paths: markedPaths(b) } });

  // A new page on the same storage: the marks come back with the folder; a gone file is dropped.
  const again = fakeBrowser(storage);
  again.images = again.images.filter((e) => !e.path.endsWith('/c.jpg'));
  restoreMarks(again);
  assert.deepEqual(markedPaths(again), [`${b.currentDir}/a.jpg`]);
  assert.equal(again._cards.get(`${b.currentDir}/a.jpg`).classList.contains('cull-marked'), true);
});

test('switching the intent clears the marks and says so, only when there were any', () => {
  const b = fakeBrowser(memoryStorage());
  toggleCullMode(b, 0);
  setCullIntent(b, 'keep');
  assert.equal(b.events.length, 0, 'no marks, no toast');
  for (const n of ['a.jpg', 'b.jpg', 'd.jpg']) toggleCullMark(b, `${b.currentDir}/${n}`);
  assert.equal(b._cards.get(`${b.currentDir}/a.jpg`).classList.contains('cull-kept'), true);
  assert.equal(b.el('br-cull-apply').textContent, '移走 3 张');
  applyCull(b);
  assert.equal(b.events.at(-1).name, 'browser-cull-move');
  setCullIntent(b, 'reject');
  assert.deepEqual(b.events.at(-1), {
    name: 'browser-toast', detail: { text: '已切换为「挑出不要的」，之前的 3 张标记已清空', type: 'info' },
  });
  assert.deepEqual(markedPaths(b), []);
  assert.equal(b._cards.get(`${b.currentDir}/a.jpg`).classList.contains('cull-kept'), false);
  assert.equal(b.el('br-cull-apply').disabled, true);
  assert.equal(b.el('br-cull-count').textContent, '还没挑出图片');
  storeMarks(b);
  refreshCullDisplay(b);
  assert.equal(b.storage.getItem(CULL_MARKS_KEY), '{}');
});
