import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeOnBackdropClick, customConfirm, confirmHandleKey, isConfirmOpen, takeEscape,
} from '../../../ui/kit/confirm.js';
import { installDom } from '../support/fake-dom.mjs';

test('closeOnBackdropClick closes only for a press and release on the backdrop', () => {
  const handlers = {};
  const overlay = { addEventListener: (t, fn) => (handlers[t] = fn) };
  const inner = {};
  let closed = 0;
  closeOnBackdropClick(overlay, () => closed++);
  const press = (down, up) => {
    handlers.mousedown({ target: down });
    handlers.click({ target: up });
  };
  press(inner, overlay); // dragged out of a text field
  assert.equal(closed, 0);
  press(overlay, inner);
  assert.equal(closed, 0);
  press(overlay, overlay);
  assert.equal(closed, 1);
});

test('takeEscape answers Escape before the page, lets other keys through, and lets go when released', () => {
  const doc = installDom();
  const reachedPage = [];
  doc.addEventListener('keydown', (e) => reachedPage.push(e.key));
  let closed = 0;
  const release = takeEscape(doc, () => closed++);
  const key = (k) => doc.dispatch(doc.activeElement, 'keydown', { key: k });
  key('Escape');
  key('a');
  assert.deepEqual([closed, reachedPage], [1, ['a']]);
  release();
  key('Escape');
  assert.deepEqual([closed, reachedPage], [1, ['a', 'Escape']]);
});

// ---- The confirm dialog in a small document ----

function confirmPage() {
  const doc = installDom();
  const overlay = doc.body.appendChild(doc.build(['div', { id: 'confirm-dialog' },
    ['div', { className: 'confirm-box' },
      ['span', { className: 'confirm-title' }],
      ['p', { className: 'confirm-message' }],
      ['button', { className: 'confirm-cancel' }],
      ['button', { className: 'confirm-ok' }]]]));
  const reachedPage = [];
  doc.addEventListener('keydown', (e) => {
    if (confirmHandleKey(e)) e.stopImmediatePropagation();
  }, true);
  doc.addEventListener('keydown', (e) => reachedPage.push(e.key));
  const part = (cls) => overlay.querySelector(`.${cls}`);
  return { doc, overlay, part, reachedPage, key: (key) => doc.dispatch(doc.activeElement, 'keydown', { key }) };
}

test('a second confirm ends the first as cancelled and shows its own texts', async () => {
  const { overlay, part } = confirmPage();
  const first = customConfirm('删除 a？', '删除确认', { okText: '删除' });
  const second = customConfirm('放弃修改？');
  assert.equal(await first, false);
  assert.equal(part('confirm-title').textContent, '确认');
  assert.equal(part('confirm-message').textContent, '放弃修改？');
  assert.equal(part('confirm-ok').textContent, '确定');
  assert.ok(overlay.classList.contains('show'));
  part('confirm-ok').click();
  assert.equal(await second, true);
  assert.ok(!overlay.classList.contains('show'));
  assert.equal(isConfirmOpen(), false);
});

test('the confirm lies above a dialog appended after it, and the backdrop cancels', async () => {
  const { doc, overlay, part } = confirmPage();
  const later = doc.body.appendChild(doc.build(['div', { id: 'rename-dialog' }]));
  const answer = customConfirm('覆盖？');
  assert.equal(doc.body.lastElementChild, overlay);
  assert.ok(doc.body.contains(later));
  part('confirm-message').click();
  assert.equal(isConfirmOpen(), true, 'a click inside the box keeps it open');
  overlay.click();
  assert.equal(await answer, false);
});

test('keys: the focused button decides Enter, Escape cancels, nothing reaches the page', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const cases = [
    { options: { focusOk: true }, keys: ['Enter'], want: true },
    { options: {}, keys: ['Enter'], want: false },
    { options: { focusOk: true }, keys: ['Escape'], want: false },
    { options: { focusOk: true }, keys: ['ArrowRight', 'Delete', 'Enter'], want: true },
  ];
  for (const c of cases) {
    const { key, reachedPage } = confirmPage();
    const answer = customConfirm('确定？', '确认', c.options);
    t.mock.timers.tick(50);
    for (const k of c.keys) key(k);
    assert.equal(await answer, c.want, JSON.stringify(c));
    assert.deepEqual(reachedPage, [], JSON.stringify(c));
  }
  const { key, reachedPage } = confirmPage();
  key('Delete');
  assert.deepEqual(reachedPage, ['Delete'], 'with no dialog open the page gets its keys');
});

test('an anchor centres the box on that point; the next confirm without one is centred again', async () => {
  const { overlay, part } = confirmPage();
  const box = overlay.querySelector('.confirm-box');
  const first = customConfirm('删除？', '删除确认', { anchor: { x: 120.6, y: 40.2 } });
  assert.ok(overlay.classList.contains('at-anchor'));
  assert.deepEqual([box.style.left, box.style.top], ['121px', '40px']);
  const second = customConfirm('删除？');
  assert.ok(!overlay.classList.contains('at-anchor'));
  assert.deepEqual([box.style.left, box.style.top], [undefined, undefined]);
  part('confirm-cancel').click();
  assert.deepEqual([await first, await second], [false, false]);
});

test('without the dialog in the page the browser confirm answers', async () => {
  installDom();
  const asked = [];
  globalThis.confirm = (m) => {
    asked.push(m);
    return true;
  };
  assert.equal(await customConfirm('继续？'), true);
  assert.deepEqual(asked, ['继续？']);
  delete globalThis.confirm;
});
