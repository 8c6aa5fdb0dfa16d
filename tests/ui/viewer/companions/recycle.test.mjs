import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  trashAll, deleteSummary, deleteQuestion, DELETE_PARALLEL, initRecycle, deleteCurrentImage, DELETE_FADE_MS,
} from '../../../../ui/viewer/companions/recycle.js';
import { installDom } from '../../support/fake-dom.mjs';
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

// The viewer's Delete over a small list. The question is the browser's confirm (no dialog in
// this page); `answer(goTo)` answers it and may page on to another index meanwhile.
async function viewerDelete({ list, index = 0, fail = [], skip = false, answer = () => true }) {
  const doc = installDom();
  const toasts = doc.body.appendChild(doc.build(['div', { id: 'toast-container' }]));
  globalThis.requestAnimationFrame = () => {};
  const log = [];
  let at = index;
  initRecycle({
    invoke: async (name, { path }) => {
      log.push(['trash', path]);
      if (fail.includes(path)) throw new Error('busy');
    },
    currentEntry: () => list[at] ?? null,
    removeEntry: (e) => {
      const i = list.indexOf(e);
      list.splice(i, 1);
      if (i < at) at -= 1;
      if (at >= list.length) at = list.length - 1;
    },
    list: () => list,
    index: () => at,
    openAt: async (path) => log.push(['open', path]),
    fade: async (ms) => log.push(['fade', ms]),
    rescan: async () => log.push(['rescan']),
    showEmpty: (text) => log.push(['empty', text]),
    updateNav: () => log.push(['nav', at]),
    afterWrite: (paths) => log.push(['afterWrite', paths.length]),
  });
  const asked = [];
  globalThis.confirm = (m) => {
    asked.push(m);
    return answer((i) => {
      at = i;
    });
  };
  await deleteCurrentImage(skip);
  await new Promise((r) => setImmediate(r));
  delete globalThis.confirm;
  return { log, asked, toasts: toasts.elements.map((t) => [t.textContent, t.className]), at };
}

test('the viewer deletes the entry on screen, pairs whole, and says what went', async () => {
  const pair = () => groupRawJpgPairs([{ path: '/d/a.jpg', name: 'a.jpg' }, { path: '/d/a.nef', name: 'a.nef' }])[0];
  const b = () => ({ path: '/d/b.png', name: 'b.png' });
  const cases = [
    { what: 'one file', list: [b(), { path: '/d/c.png', name: 'c.png' }],
      toast: '已移到回收站', tail: [['afterWrite', 1], ['open', '/d/c.png']] },
    { what: 'a pair', list: [pair(), b()], toast: '已删除 2 个文件（RAW+JPG）', tail: [['afterWrite', 2], ['open', '/d/b.png']] },
    { what: 'the JPEG of a pair locked', list: [pair(), b()], fail: ['/d/a.jpg'],
      toast: '已删除 1/2 个，剩下的删除失败（可能被占用）', tail: [['rescan']] },
    { what: 'nothing went', list: [b()], fail: ['/d/b.png'], toast: '删除失败：b.png', tail: [] },
    { what: 'the last one', list: [b()], toast: '已移到回收站', tail: [['afterWrite', 1], ['empty', '没有更多图片']] },
    { what: 'paged on during the question', list: [b(), { path: '/d/c.png' }, { path: '/d/e.png' }],
      answer: (goTo) => (goTo(2), true), toast: '已移到回收站', tail: [['afterWrite', 1], ['nav', 1]] },
  ];
  for (const c of cases) {
    const { log, toasts, asked } = await viewerDelete(c);
    assert.equal(asked.length, 1, c.what);
    assert.deepEqual(log[0], ['fade', DELETE_FADE_MS], c.what);
    assert.deepEqual(toasts.map(([t]) => t), [c.toast], c.what);
    // The grid's refresh runs in the background, so only the set of follow-ups is fixed.
    const sorted = (l) => l.map((x) => JSON.stringify(x)).sort();
    assert.deepEqual(sorted(log.filter(([k]) => k !== 'fade' && k !== 'trash')), sorted(c.tail), c.what);
  }
});

test('Shift+Delete asks nothing; a declined question deletes nothing', async () => {
  const skipped = await viewerDelete({ list: [{ path: '/d/b.png', name: 'b.png' }], skip: true });
  assert.deepEqual(skipped.asked, []);
  assert.ok(skipped.log.some(([k, p]) => k === 'trash' && p === '/d/b.png'));
  const declined = await viewerDelete({ list: [{ path: '/d/b.png', name: 'b.png' }], answer: () => false });
  assert.deepEqual([declined.asked, declined.log], [['确定将 "b.png" 移到回收站吗？'], []]);
});
