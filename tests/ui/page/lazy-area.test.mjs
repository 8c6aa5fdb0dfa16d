import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createLazyArea, loadOnEvent, loadOnPress } from '../../../ui/page/lazy-area.js';

const settle = () => new Promise((r) => setImmediate(r));

test('lazy area: uses while it loads share one load; absent until loaded, then kept', async () => {
  let loads = 0;
  const lazy = createLazyArea(async () => ({ n: ++loads }));
  const first = lazy.load();
  const second = lazy.load();
  assert.equal(lazy.area, null);
  const [a, b] = await Promise.all([first, second]);
  assert.equal(a, b);
  assert.equal(lazy.area, a);
  assert.equal(await lazy.load(), a);
  assert.equal(loads, 1);
});

test('lazy area: a failed load is forgotten, and the next use loads again', async () => {
  let calls = 0;
  const lazy = createLazyArea(() => {
    calls += 1;
    if (calls === 1) throw new Error('import failed');
    return 'area';
  });
  await assert.rejects(lazy.load(), /import failed/);
  assert.equal(lazy.area, null);
  assert.equal(await lazy.load(), 'area');
  assert.equal(calls, 2);
});

// A window whose listeners run in order of registration, as a page's do.
function fakeWindow() {
  const target = new EventTarget();
  return { addEventListener: (n, fn) => target.addEventListener(n, fn), dispatchEvent: (e) => target.dispatchEvent(e) };
}

test('lazy area: the events before the load reach the listener the area installs, once each', async () => {
  const win = fakeWindow();
  const seen = [];
  const lazy = createLazyArea(async () => {
    win.addEventListener('open-thing', (e) => seen.push(e.detail?.pane ?? 'none'));
    return {};
  });
  loadOnEvent(win, ['open-thing'], lazy, assert.fail);
  win.dispatchEvent(new CustomEvent('open-thing', { detail: { pane: 'about' } }));
  win.dispatchEvent(new CustomEvent('open-thing'));
  assert.deepEqual(seen, []);
  await settle();
  assert.deepEqual(seen, ['about', 'none']);
  // Loaded: the area's own listener alone answers.
  win.dispatchEvent(new CustomEvent('open-thing', { detail: { pane: 'keys' } }));
  assert.deepEqual(seen, ['about', 'none', 'keys']);
});

test('lazy area: a press before the load is handed on to the handler the area binds; a failed load is reported', async () => {
  const button = new EventTarget();
  button.click = () => button.dispatchEvent(new Event('click'));
  const doc = { getElementById: (id) => (id === 'btn' ? button : null) };
  let presses = 0;
  const lazy = createLazyArea(async () => {
    button.addEventListener('click', () => { presses += 1; });
    return {};
  });
  loadOnPress(doc, ['btn', 'absent'], lazy, assert.fail);
  button.click();
  await settle();
  assert.equal(presses, 1);
  button.click();
  assert.equal(presses, 2);

  const errors = [];
  const broken = createLazyArea(() => Promise.reject(new Error('no module')));
  const other = new EventTarget();
  other.click = () => other.dispatchEvent(new Event('click'));
  loadOnPress({ getElementById: () => other }, ['x'], broken, (err) => errors.push(err.message));
  other.click();
  await settle();
  assert.deepEqual(errors, ['no module']);
});
