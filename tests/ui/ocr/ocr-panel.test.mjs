import { test } from 'node:test';
import assert from 'node:assert/strict';

// A small document with the panel's elements, a bridge whose answers the test holds back, and
// animation frames the test runs one at a time.
class El {
  constructor(tag, id = '') {
    Object.assign(this, { tagName: tag, id, children: [], parent: null, style: {}, dataset: {}, hidden: false, listeners: {}, own: '' });
    const names = new Set();
    this.classList = {
      add: (c) => names.add(c),
      remove: (c) => names.delete(c),
      contains: (c) => names.has(c),
      toggle: (c, on = !names.has(c)) => (on ? names.add(c) : names.delete(c), on),
    };
  }
  set className(v) { for (const c of String(v).split(/\s+/).filter(Boolean)) this.classList.add(c); }
  set textContent(v) { this.children = []; this.own = String(v); }
  get textContent() { return this.own + this.children.map((c) => c.textContent).join(''); }
  appendChild(c) {
    if (c.tagName === '#fragment') for (const k of c.children) this.appendChild(k);
    else { c.parent = this; this.children.push(c); }
    return c;
  }
  remove() { if (this.parent) this.parent.children = this.parent.children.filter((x) => x !== this); }
  addEventListener(type, fn) { (this.listeners[type] ??= []).push(fn); }
  click() { for (const fn of this.listeners.click ?? []) fn({ target: this, currentTarget: this }); }
  all() { return this.children.flatMap((c) => [c, ...c.all()]); }
  querySelectorAll(sel) { const cls = sel.replace(/^.*\./, ''); return this.all().filter((e) => e.classList.contains(cls)); }
  getBoundingClientRect() { return { left: 0, top: 0, width: 0, height: 0 }; }
  getAttribute() { return null; }
}

const ids = ['btn-ocr', 'ocr-panel', 'ocr-title', 'ocr-close', 'ocr-tab-text', 'ocr-tab-table', 'ocr-body', 'ocr-full-btn',
  'ocr-region-btn', 'ocr-cancel-btn', 'ocr-copy-all', 'ocr-table-tools', 'ocr-copy-table', 'ocr-marquee', 'ocr-overlay'];
const els = Object.fromEntries(ids.map((id) => [id, new El('div', id)]));
els['ocr-tab-text'].dataset.tab = 'text';
els['ocr-tab-table'].dataset.tab = 'table';
globalThis.document = {
  getElementById: (id) => els[id] ?? null,
  createElement: (t) => new El(t),
  createDocumentFragment: () => new El('#fragment'),
};
let frames = [];
globalThis.requestAnimationFrame = (fn) => { frames.push(fn); return frames.length; };
const runFrame = () => { const f = frames; frames = []; for (const fn of f) fn(); };

const calls = [];
const pending = [];
globalThis.__VISTELO__ = {
  invoke: (name, args) => {
    calls.push(name);
    if (name === 'ocr_available_cmd') return Promise.resolve(true);
    return new Promise((resolve, reject) => pending.push({ name, args, resolve, reject }));
  },
};
const flush = async () => { for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r)); };
const answer = async (name, value, fail = false) => {
  await flush();
  const i = pending.findIndex((p) => p.name === name);
  assert.ok(i >= 0, `${name} was asked`);
  const [p] = pending.splice(i, 1);
  if (fail) p.reject(value);
  else p.resolve(value);
  await flush();
};

const { initOcrPanel, hasOcrResult } = await import('../../../ui/ocr/ocr-panel.js');
const state = { viewerMode: true, editMode: false, imageList: [{ path: '/p/a.png' }], currentIndex: 0, cullViewActive: false };
initOcrPanel({ viewerState: state, imgEl: new El('img'), imageArea: new El('div'), viewerOverlay: new El('div'), hasCurrentImage: () => true });
const result = (n) => ({ lang: 'en-US', engine: 'system', width: 10, height: 10, table_token: 7, lines: Array.from({ length: n }, (_, i) => ({ text: `line ${i}`, x: 0, y: 0, w: 1, h: 1 })) });
const lines = () => els['ocr-body'].querySelectorAll('.ocr-line').length;

test('long results come in batches, and a new render stops the remaining ones', async () => {
  els['btn-ocr'].click();
  assert.equal(els['ocr-body'].textContent, '识别中...');
  await answer('ocr_image_cmd', result(300));
  assert.equal(els['ocr-title'].textContent, '文本识别 · en-US');
  assert.equal(lines(), 120);
  runFrame();
  assert.equal(lines(), 240);
  els['ocr-tab-table'].click();
  runFrame();
  assert.equal(lines(), 0);
  assert.equal(els['ocr-body'].textContent, '正在分析表格结构…');
});

test('tables are asked for once per result, also after a failure', async () => {
  await answer('ocr_tables_cmd', '识别结果已更新，请重新识别', true);
  assert.match(els['ocr-body'].textContent, /^未识别到表格/);
  els['ocr-tab-text'].click();
  els['ocr-tab-table'].click();
  await flush();
  assert.equal(calls.filter((c) => c === 'ocr_tables_cmd').length, 1);

  els['ocr-full-btn'].click(); // a new result on the table tab asks again, once
  await answer('ocr_image_cmd', result(1));
  els['ocr-tab-table'].click();
  await answer('ocr_tables_cmd', [{ kind: 'clustered', rows: 1, cols: 2, cells: [{ r: 0, c: 0, rs: 1, cs: 1, text: 'a' }], x: 0, y: 0, w: 1, h: 1 }]);
  assert.equal(calls.filter((c) => c === 'ocr_tables_cmd').length, 2);
  assert.equal(els['ocr-tab-table'].textContent, '表格1');
  assert.equal(els['ocr-table-tools'].style.display, 'flex');
  assert.match(els['ocr-body'].textContent, /^无框线表格/);
});

test('an answer arriving after the panel was closed is dropped', async () => {
  els['ocr-full-btn'].click();
  await flush();
  els['ocr-close'].click();
  assert.equal(els['ocr-panel'].style.display, 'none');
  await answer('ocr_image_cmd', result(2));
  assert.equal(els['ocr-panel'].style.display, 'none');
  assert.equal(hasOcrResult(), false);
});
