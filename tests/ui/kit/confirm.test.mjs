import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closeOnBackdropClick } from '../../../ui/kit/confirm.js';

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
