import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createDirectoryWatcher } from '../../../ui/kit/folder-watch.js';

const tick = () => new Promise((r) => setImmediate(r));

test('watchDirectory registers in order and a failed folder can be asked again', async () => {
  const calls = [];
  const warnings = [];
  const watch = createDirectoryWatcher((...a) => warnings.push(a));
  let failB = true;
  const invoke = async (name, args) => {
    calls.push(args.dir);
    await tick();
    if (args.dir === '/B' && failB) throw 'no such folder';
  };
  watch(invoke, '/A');
  await watch(invoke, '/A'); // repeated: ignored
  await watch(invoke, '/B');
  assert.deepEqual(calls, ['/A', '/B']);
  assert.equal(warnings.length, 1);
  assert.deepEqual(warnings[0], ['监视目录失败', '/B', 'no such folder']);
  failB = false;
  await watch(invoke, '/B');
  assert.deepEqual(calls, ['/A', '/B', '/B']);

  // A → B → A in a burst: B's step sees that A was asked since and does nothing.
  calls.length = 0;
  watch(invoke, '/C');
  watch(invoke, '/D');
  await watch(invoke, '/C');
  assert.deepEqual(calls, ['/C', '/C']);
  watch(invoke, '');
  assert.deepEqual(calls, ['/C', '/C']);
});
