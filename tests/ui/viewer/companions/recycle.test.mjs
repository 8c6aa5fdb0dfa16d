import { test } from 'node:test';
import assert from 'node:assert/strict';
import { trashAll, deleteSummary, deleteQuestion, DELETE_PARALLEL } from '../../../../ui/viewer/companions/recycle.js';
import { groupRawJpgPairs } from '../../../../ui/viewer/pairing.js';

test('every file of a pair goes, four at a time, and one failure does not stop the rest', async () => {
  const entries = groupRawJpgPairs([
    { path: '/d/a.jpg', name: 'a.jpg' }, { path: '/d/a.nef', name: 'a.nef' },
    ...Array.from({ length: 8 }, (_, i) => ({ path: `/d/x${i}.png`, name: `x${i}.png` })),
  ]);
  let inFlight = 0;
  let most = 0;
  const asked = [];
  const invoke = async (name, args) => {
    assert.equal(name, 'delete_image_to_trash');
    asked.push(args.path);
    inFlight += 1;
    most = Math.max(most, inFlight);
    await new Promise((r) => setTimeout(r, 5));
    inFlight -= 1;
    if (args.path === '/d/x3.png') throw new Error('busy');
    return null;
  };
  const r = await trashAll(entries, invoke);
  assert.equal(most, DELETE_PARALLEL);
  assert.deepEqual(asked.slice(0, 2).sort(), ['/d/a.jpg', '/d/a.nef']);
  assert.equal(r.deleted.length, 9);
  assert.deepEqual(r.failed, ['/d/x3.png']);
});

test('the toast counts files, and the question names every file of a pair', () => {
  assert.equal(deleteSummary(3, 0), '已删除 3 个文件');
  assert.equal(deleteSummary(2, 1), '已删除 2 个，1 个失败（可能被占用）');
  const [pair] = groupRawJpgPairs([{ path: '/d/a.jpg', name: 'a.jpg' }, { path: '/d/a.nef', name: 'a.nef' }]);
  assert.equal(deleteQuestion(pair), '确定将 "a.jpg" 移到回收站吗？\n（RAW+JPG 两个文件会一起删除）\na.jpg、a.nef');
  assert.equal(deleteQuestion({ path: '/d/b.png', name: 'b.png' }), '确定将 "b.png" 移到回收站吗？');
});
