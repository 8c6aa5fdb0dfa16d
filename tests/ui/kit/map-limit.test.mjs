import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mapLimit } from '../../../ui/kit/map-limit.js';

const tick = () => new Promise((r) => setImmediate(r));

test('mapLimit keeps input order and never exceeds the limit', async () => {
  let inFlight = 0;
  let peak = 0;
  const out = await mapLimit([30, 10, 20, 5, 15], 2, async (ms, i) => {
    inFlight++;
    peak = Math.max(peak, inFlight);
    await new Promise((r) => setTimeout(r, ms));
    inFlight--;
    return `${i}:${ms}`;
  });
  assert.deepEqual(out, ['0:30', '1:10', '2:20', '3:5', '4:15']);
  assert.equal(peak, 2);
});

test('mapLimit edge cases: no items, limit 0, and a failing worker', async () => {
  assert.deepEqual(await mapLimit([], 4, async () => 1), []);
  let peak = 0;
  let inFlight = 0;
  const out = await mapLimit([1, 2, 3], 0, async (x) => {
    peak = Math.max(peak, ++inFlight);
    await tick();
    inFlight--;
    return x * 2;
  });
  assert.deepEqual(out, [2, 4, 6]);
  assert.equal(peak, 1);

  const seen = [];
  await assert.rejects(
    mapLimit([1, 2, 3, 4], 2, async (x) => {
      seen.push(x);
      await tick();
      if (x === 2) throw new Error('boom');
      return x;
    }),
    /boom/,
  );
  await tick();
  await tick();
  assert.deepEqual(seen.sort(), [1, 2, 3, 4], 'the remaining items are still taken');
});
