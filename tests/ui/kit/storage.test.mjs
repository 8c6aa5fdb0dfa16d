import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lsSet } from '../../../ui/kit/storage.js';

test('lsSet swallows storage failures', () => {
  const full = { setItem() { throw new Error('QuotaExceededError'); } };
  assert.equal(lsSet('k', 'v', full), false);
  const map = new Map();
  const ok = { setItem: (k, v) => map.set(k, v) };
  assert.equal(lsSet('k', 1, ok), true);
  assert.equal(map.get('k'), '1');
});
