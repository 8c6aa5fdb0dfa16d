import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createBossKeyDetector, parseBossKeyConfig, mergeBossKeyConfig, isContentKey, initBossKey,
  setBossKeyConfig, getBossKeyConfig, STORAGE_KEY,
} from '../../../ui/page/boss-key.js';

// Key events as WebKitGTK delivers them: the key-up of Control still has ctrlKey set.
const ev = {
  ctrlDown: (code = 'ControlLeft', extra = {}) => ({ type: 'down', key: 'Control', code, ctrlKey: true, ...extra }),
  ctrlUp: (code = 'ControlLeft', extra = {}) => ({ type: 'up', key: 'Control', code, ctrlKey: true, ...extra }),
  altDown: (extra = {}) => ({ type: 'down', key: 'Alt', code: 'AltLeft', altKey: true, ...extra }),
  altUp: () => ({ type: 'up', key: 'Alt', code: 'AltLeft' }),
  key: (key, extra = {}) => ({ type: 'down', key, code: `Key${key.toUpperCase()}`, ...extra }),
  keyUp: (key, extra = {}) => ({ type: 'up', key, code: `Key${key.toUpperCase()}`, ...extra }),
  mouse: () => ({ type: 'mouse' }),
  wheel: (extra = {}) => ({ type: 'wheel', ...extra }),
  blur: () => ({ type: 'blur' }),
};
const tap = (code) => [ev.ctrlDown(code), ev.ctrlUp(code)];

// Feeds [event, time] steps and returns the times at which a trigger happened.
function run(mode, steps) {
  const d = createBossKeyDetector();
  const fired = [];
  for (const [e, t] of steps) {
    let hit = false;
    if (e.type === 'down') hit = d.keyDown(e, mode, t);
    else if (e.type === 'up') hit = d.keyUp(e, mode, t);
    else if (e.type === 'mouse') d.pointerDown();
    else if (e.type === 'wheel') d.wheel(e, mode);
    else if (e.type === 'blur') d.blur(mode);
    if (hit) fired.push(t);
  }
  return fired;
}
const at = (t, events) => events.map((e) => [e, t]);

test('Ctrl mode', () => {
  const cases = [
    ['two taps within 1200 ms trigger once, a third soon after does not',
      [...at(0, tap()), ...at(500, tap()), ...at(700, tap())], [500]],
    ['two taps of the right Ctrl', [...at(0, tap('ControlRight')), ...at(300, tap('ControlRight'))], [300]],
    ['Ctrl+C then Ctrl+V never triggers',
      [[ev.ctrlDown(), 0], [ev.key('c', { ctrlKey: true }), 10], [ev.ctrlUp(), 50],
        [ev.ctrlDown(), 200], [ev.key('v', { ctrlKey: true }), 210], [ev.ctrlUp(), 250]], []],
    ['holding Ctrl (auto-repeat) counts as one tap',
      [[ev.ctrlDown(), 0], [ev.ctrlDown('ControlLeft', { repeat: true }), 500],
        [ev.ctrlDown('ControlLeft', { repeat: true }), 900], [ev.ctrlUp(), 1000], ...at(1500, tap())], [1500]],
    ['left down, right down, both up: no tap',
      [[ev.ctrlDown('ControlLeft'), 0], [ev.ctrlDown('ControlRight'), 10], [ev.ctrlUp('ControlLeft'), 20],
        [ev.ctrlUp('ControlRight'), 30], ...at(100, tap())], []],
    ['tap, mouse press, tap: no trigger', [...at(0, tap()), [ev.mouse(), 100], ...at(200, tap())], []],
    ['tap, 1300 ms later a tap, then a third within 1200 ms of the second',
      [...at(0, tap()), ...at(1300, tap()), ...at(2400, tap())], [2400]],
    ['exactly 1200 ms still pairs', [...at(0, tap()), ...at(1200, tap())], [1200]],
    ['Ctrl with Shift is not clean',
      [...at(0, tap()), [ev.ctrlDown('ControlLeft', { shiftKey: true }), 100], [ev.ctrlUp('ControlLeft', { shiftKey: true }), 150]], []],
    ['Shift pressed while Ctrl is held breaks the sequence',
      [...at(0, tap()), [ev.ctrlDown(), 100], [ev.key('Shift', { shiftKey: true, ctrlKey: true }), 120], [ev.ctrlUp(), 150]], []],
    ['Ctrl+wheel zoom breaks the sequence',
      [...at(0, tap()), [ev.ctrlDown(), 100], [ev.wheel({ ctrlKey: true }), 120], [ev.ctrlUp(), 150], ...at(300, tap()), ...at(400, tap())], [400]],
    ['a content key between taps breaks it', [...at(0, tap()), [ev.key('ArrowLeft'), 100], ...at(200, tap())], []],
    ['modifier-only and placeholder keys do not break it',
      [...at(0, tap()), [ev.key('CapsLock'), 50], [ev.key('Unidentified'), 60], ...at(200, tap())], [200]],
    ['losing the focus clears the taps and the held keys',
      [...at(0, tap()), [ev.ctrlDown(), 100], [ev.blur(), 110], ...at(300, tap()), ...at(400, tap())], [400]],
    ['Alt presses mean nothing in Ctrl mode', at(0, [ev.altDown(), ev.altUp(), ev.altDown(), ev.altUp(), ev.altDown()]), []],
  ];
  for (const [name, steps, want] of cases) assert.deepEqual(run('ctrl', steps), want, name);
});

test('Alt mode takes three clean presses within 1200 ms', () => {
  const alt = (t) => [[ev.altDown(), t], [ev.altUp(), t + 30]];
  const cases = [
    ['three presses trigger on the third', [...alt(0), ...alt(300), ...alt(600)], [600]],
    ['two presses are not enough', [...alt(0), ...alt(300)], []],
    ['the run must fit in 1200 ms from its first press', [...alt(0), ...alt(700), ...alt(1300), ...alt(1700), ...alt(1900)], [1900]],
    ['auto-repeat is one press', [...alt(0), [ev.altDown({ repeat: true }), 100], [ev.altDown({ repeat: true }), 200], ...alt(300)], []],
    ['Alt with Shift is ignored and breaks the run', [...alt(0), ...alt(200), [ev.altDown({ shiftKey: true }), 400], ...alt(500)], []],
    ['any other key breaks the run', [...alt(0), ...alt(200), [ev.key('Shift', { shiftKey: true }), 300], ...alt(400)], []],
    ['a mouse press breaks the run', [...alt(0), ...alt(200), [ev.mouse(), 300], ...alt(400)], []],
    ['Ctrl taps mean nothing in Alt mode', [...at(0, tap()), ...at(100, tap()), ...at(200, tap())], []],
    ['a fourth press starts a new run', [...alt(0), ...alt(100), ...alt(200), ...alt(300), ...alt(400), ...alt(500)], [200, 500]],
  ];
  for (const [name, steps, want] of cases) assert.deepEqual(run('alt', steps), want, name);
});

test('content keys', () => {
  for (const k of ['a', '1', ' ', '，', 'Enter', 'Tab', 'Escape', 'F1', 'F12', 'ArrowUp', 'PageDown', 'Delete']) {
    assert.equal(isContentKey(k), true, k);
  }
  for (const k of ['Control', 'Shift', 'Alt', 'Meta', 'CapsLock', 'Unidentified', 'Process', 'Dead', 'Fn', '']) {
    assert.equal(isContentKey(k), false, k);
  }
});

test('stored configuration: defaults, old values, and patches', () => {
  const cases = [
    [null, { enabled: false, key: 'ctrl', action: 'minimize' }],
    ['not json', { enabled: false, key: 'ctrl', action: 'minimize' }],
    ['{"enabled":"true","key":"esc","action":"hide"}', { enabled: false, key: 'ctrl', action: 'minimize' }],
    ['{"enabled":true,"key":"alt","action":"exit"}', { enabled: true, key: 'alt', action: 'exit' }],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseBossKeyConfig(text), want, String(text));
  const base = parseBossKeyConfig(null);
  assert.deepEqual(mergeBossKeyConfig(base, { enabled: 1, key: 'esc', action: 'exit' }),
    { enabled: true, key: 'ctrl', action: 'exit' });
  assert.deepEqual(mergeBossKeyConfig(base, {}), base);
});

// The wiring: listeners on a fake document, the configuration in a fake storage.
function fakeTarget() {
  const listeners = {};
  return {
    listeners,
    addEventListener: (type, fn) => ((listeners[type] ??= []).push(fn)),
    fire(type, init) {
      const e = { ...init, swallowed: false, preventDefault() {}, stopImmediatePropagation() { this.swallowed = true; } };
      for (const fn of listeners[type] ?? []) fn(e);
      return e;
    },
  };
}

test('the page wiring swallows only the triggering key and only when enabled', () => {
  const store = new Map();
  const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) };
  const doc = fakeTarget();
  const win = fakeTarget();
  let now = 0;
  const actions = [];
  initBossKey({ minimize: () => actions.push('min'), exit: () => actions.push('exit'), target: doc, win, storage, now: () => now });
  const tapAt = (t) => {
    now = t;
    doc.fire('keydown', ev.ctrlDown());
    return doc.fire('keyup', ev.ctrlUp());
  };
  tapAt(0);
  assert.equal(tapAt(300).swallowed, false, 'disabled: nothing is swallowed');
  assert.deepEqual(actions, []);

  assert.deepEqual(setBossKeyConfig({ enabled: true }), { enabled: true, key: 'ctrl', action: 'minimize' });
  assert.deepEqual(JSON.parse(store.get(STORAGE_KEY)), getBossKeyConfig());
  assert.equal(tapAt(1000).swallowed, false);
  assert.equal(tapAt(1400).swallowed, true);
  assert.deepEqual(actions, ['min']);

  setBossKeyConfig({ key: 'alt', action: 'exit' });
  for (const t of [2000, 2100, 2200]) {
    now = t;
    doc.fire('keydown', ev.altDown());
  }
  assert.deepEqual(actions, ['min', 'exit']);
});
