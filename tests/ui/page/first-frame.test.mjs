import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createFirstFrameReporter, createDiscardGuard, startHeartbeat, createDebounce, createPictureHandOver, viewerFrameOf,
} from '../../../ui/page/first-frame.js';

// Manual animation frames and timers.
function clock() {
  const frames = [];
  const timers = new Map();
  let id = 0;
  return {
    raf: (fn) => frames.push(fn),
    setTimer: (fn, ms) => (timers.set(++id, { fn, ms }), id),
    clearTimer: (t) => timers.delete(t),
    frame() {
      const due = frames.splice(0);
      for (const fn of due) fn();
    },
    fireTimers() {
      const due = [...timers.values()];
      timers.clear();
      for (const t of due) t.fn();
    },
    timers,
  };
}
const settle = () => new Promise((r) => setImmediate(r));

test('first frame: reported after two painted frames, once; the timer then does nothing', async () => {
  const c = clock();
  let reports = 0;
  const r = createFirstFrameReporter({ ...c, report: () => reports++ });
  r.start();
  assert.equal([...c.timers.values()][0].ms, 250);
  c.frame();
  await settle();
  assert.equal(reports, 0, 'one frame is not yet painted');
  c.frame();
  await settle();
  assert.equal(reports, 1);
  assert.equal(c.timers.size, 0, 'the fallback is cancelled');
  c.fireTimers();
  r.reveal();
  await settle();
  assert.equal(reports, 1);
});

test('first frame: a hidden window without animation frames reports after the timer', async () => {
  const c = clock();
  let reports = 0;
  const r = createFirstFrameReporter({ ...c, report: async () => { reports++; throw 'Command show_main_window not found'; } });
  r.start();
  c.fireTimers();
  await settle();
  assert.equal(reports, 1);
  c.frame();
  c.frame();
  await settle();
  assert.equal(reports, 1);
  assert.equal(r.revealed, true);
});

function fakeEditor({ active = true, edits = true } = {}) {
  const e = { active, edits, canvas: {}, signature: 'v1', exits: 0 };
  return Object.assign(e, {
    isActive: () => e.active,
    hasEdits: () => e.edits,
    snapshot: () => ({ canvas: e.canvas, signature: e.signature }),
    exit: () => { e.exits++; e.active = false; },
  });
}

test('the unsaved-edits guard', async () => {
  const cases = [
    ['no editor agrees at once', null, true, undefined, true],
    ['an idle editor is left and agrees', { edits: false }, true, undefined, true],
    ['declined keeps the edits', {}, false, undefined, false],
    ['confirmed leaves edit mode', {}, true, undefined, true],
    ['the picture changed during the prompt', {}, true, (e) => { e.signature = 'v2'; }, false],
    ['the canvas was replaced during the prompt', {}, true, (e) => { e.canvas = {}; }, false],
  ];
  for (const [name, editorInit, answer, during, want] of cases) {
    const editor = editorInit ? fakeEditor(editorInit) : null;
    let asked = 0;
    const guard = createDiscardGuard({
      getEditor: () => editor,
      confirm: async (message, title, opts) => {
        asked++;
        assert.equal(title, '未保存提示');
        assert.equal(opts.focusOk, false);
        during?.(editor);
        return answer;
      },
    });
    assert.equal(await guard.confirmDiscardEdits('有未保存的编辑，关闭将丢失修改，确定吗？'), want, name);
    assert.equal(asked, editorInit && editorInit.edits !== false ? 1 : 0, name);
    if (editor) assert.equal(editor.exits, want ? 1 : 0, name);
    assert.equal(guard.promptOpen, false, name);
  }
});

test('a second request while the prompt is open is refused, not queued', async () => {
  const editor = fakeEditor();
  let release;
  const guard = createDiscardGuard({ getEditor: () => editor, confirm: () => new Promise((r) => (release = r)) });
  const first = guard.confirmDiscardEdits('m');
  assert.equal(guard.promptOpen, true);
  assert.equal(await guard.confirmDiscardEdits('m'), false);
  release(true);
  assert.equal(await first, true);
});

test('heartbeat beats at once and then on the period, swallowing failures', async () => {
  let beats = 0;
  let repeat = null;
  startHeartbeat({ beat: async () => { beats++; throw 'Command ui_heartbeat not found'; }, setRepeating: (fn, ms) => { repeat = { fn, ms }; } });
  await settle();
  assert.equal(beats, 1);
  assert.equal(repeat.ms, 5000);
  repeat.fn();
  await settle();
  assert.equal(beats, 2);
});

test('debounce restarts on every call', () => {
  const c = clock();
  const got = [];
  const d = createDebounce((x) => got.push(x), 300, c);
  d(1);
  d(2);
  d(3);
  assert.equal(c.timers.size, 1);
  c.fireTimers();
  assert.deepEqual(got, [3]);
});

test('waitImageReady: at once when decoded, at the load event, or at the time-out', async () => {
  const { waitImageReady, createWheelActionPref } = await import('../../../ui/page/first-frame.js');
  const img = (complete, naturalWidth) => {
    const l = new Set();
    return { complete, naturalWidth, l, addEventListener: (t, f) => l.add(f), removeEventListener: (t, f) => l.delete(f) };
  };
  const c = clock();
  await waitImageReady(img(true, 10), 4000, c);
  assert.equal(c.timers.size, 0);

  const loading = img(false, 0);
  let done = false;
  const p = waitImageReady(loading, 2000, c).then(() => (done = true));
  assert.equal([...c.timers.values()][0].ms, 2000);
  await settle();
  assert.equal(done, false);
  for (const f of [...loading.l]) f();
  await p;
  assert.equal(loading.l.size, 0);

  const stuck = img(true, 0); // a broken image counts as not ready
  const q = waitImageReady(stuck, 4000, c);
  c.fireTimers();
  await q;

  const m = new Map([['wheel_action', 'bogus']]);
  const pref = createWheelActionPref({ get: (k) => m.get(k) ?? null, set: (k, v) => m.set(k, v) });
  assert.equal(pref.get(), 'navigate');
  pref.set('zoom');
  assert.equal(m.get('wheel_action'), 'zoom');
  m.set('wheel_action', 'navigate');
  assert.equal(pref.get(), 'zoom', 'cached after the first read');
  const failing = createWheelActionPref({ get: () => { throw new Error('denied'); }, set: () => {} });
  assert.equal(failing.get(), 'navigate');
});

test('picture hand-over: waits for the settled picture, then two painted frames, once; gives up after its frames', async () => {
  const c = clock();
  let settled = false;
  let reports = 0;
  const h = createPictureHandOver({ raf: c.raf, settled: () => settled, report: () => reports++, maxFrames: 5 });
  h.start();
  for (let i = 0; i < 3; i++) c.frame();
  await settle();
  assert.equal(reports, 0, 'a fading picture keeps the window\'s own in place');
  settled = true;
  c.frame();
  c.frame();
  await settle();
  assert.equal(reports, 0, 'the settled picture has not been painted twice yet');
  c.frame();
  await settle();
  assert.equal(reports, 1);
  h.start();
  for (let i = 0; i < 5; i++) c.frame();
  await settle();
  assert.equal(reports, 1, 'reported once');

  const stuck = clock();
  let late = 0;
  createPictureHandOver({ raf: stuck.raf, settled: () => false, report: () => late++, maxFrames: 4 }).start();
  for (let i = 0; i < 4 + 2; i++) stuck.frame();
  await settle();
  assert.equal(late, 1, 'a picture that never settles still hands over');
  const broken = clock();
  let thrown = 0;
  createPictureHandOver({ raf: broken.raf, settled: () => { throw new Error('x'); }, report: () => thrown++ }).start();
  broken.frame();
  broken.frame();
  await settle();
  assert.equal(thrown, 1, 'a failing check hands over rather than keeping the page covered');
});

test('viewer frame: the container\'s distances from the window edges; none outside the plain viewer', () => {
  const classes = (...names) => ({ contains: (n) => names.includes(n) });
  const container = { getBoundingClientRect: () => ({ top: 112, left: 12, right: 1268, bottom: 642, width: 1256, height: 530 }) };
  const layer = { hidden: false, classList: classes('filmstrip-on') };
  const body = { classList: classes() };
  assert.deepEqual(viewerFrameOf({ container, layer, body, width: 1280, height: 800 }), { top: 112, right: 12, bottom: 158, left: 12 });
  for (const [what, args] of [
    ['full screen', { body: { classList: classes('fullscreen') } }],
    ['pure mode', { body: { classList: classes('no-titlebar') } }],
    ['editing', { layer: { hidden: false, classList: classes('editing') } }],
    ['pinned', { layer: { hidden: false, classList: classes('pinned') } }],
    ['hidden viewer', { layer: { hidden: true, classList: classes() } }],
    ['collapsed container', { container: { getBoundingClientRect: () => ({ top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0 }) } }],
  ]) {
    assert.equal(viewerFrameOf({ container, layer, body, width: 1280, height: 800, ...args }), null, what);
  }
});
