import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createThumbQueue } from '../../../ui/browser/thumb-queue.js';

// Requests that finish when the test says so.
function harness(limit = 4) {
  let gen = 1;
  const pending = new Map();
  const started = [];
  let peak = 0;
  const q = createThumbQueue({
    limit,
    generation: () => gen,
    run: (job) => new Promise((resolve) => {
      started.push(job.id);
      pending.set(job.id, resolve);
      peak = Math.max(peak, pending.size);
    }),
  });
  const finish = async (id) => {
    pending.get(id)();
    pending.delete(id);
    await new Promise((r) => setTimeout(r, 0));
  };
  const jobs = (ids, g = gen) => ids.map((id) => ({ id, gen: g }));
  return { q, started, pending, finish, jobs, peak: () => peak, bump: () => { gen += 1; } };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

test('one slow request does not hold back the ones queued behind it', async () => {
  const h = harness();
  h.q.push(h.jobs(['slow', 'b', 'c', 'd', 'e', 'f', 'g']));
  await tick();
  assert.deepEqual(h.started, ['slow', 'b', 'c', 'd']);
  await h.finish('b');
  assert.deepEqual(h.started, ['slow', 'b', 'c', 'd', 'e'], 'the next starts as soon as one finishes');
  await h.finish('c');
  await h.finish('d');
  await h.finish('e');
  assert.deepEqual(h.started.slice(-2), ['f', 'g']);
  assert.ok(h.pending.has('slow'));
  assert.equal(h.peak(), 4);
});

test('a request whose generation changed is dropped before it starts', async () => {
  const h = harness(2);
  h.q.push(h.jobs(['a', 'b', 'c', 'd']));
  await tick();
  h.bump();
  h.q.push(h.jobs(['x']));
  await h.finish('a');
  await h.finish('b');
  await tick();
  assert.deepEqual(h.started, ['a', 'b', 'x'], 'c and d of the old generation never start');
  assert.equal(h.q.queued, 0);
});

test('a job filled meanwhile is skipped; a failing request frees its place', async () => {
  let gen = 1;
  const started = [];
  const q = createThumbQueue({
    limit: 1,
    generation: () => gen,
    run: async (job) => {
      started.push(job.id);
      if (job.id === 'bad') throw new Error('corrupt');
    },
  });
  q.push([{ id: 'bad', gen }, { id: 'filled', gen, skip: () => true }, { id: 'ok', gen }]);
  for (let i = 0; i < 5; i++) await tick();
  assert.deepEqual(started, ['bad', 'ok']);
  assert.equal(q.inFlight, 0);
});
