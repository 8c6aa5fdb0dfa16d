import { test } from 'node:test';
import assert from 'node:assert/strict';
import { initFileOps, copyMoveImages, copyImagePath, copyMoveWork, COPY_MOVE_PARALLEL } from '../../../ui/files/file-ops.js';

const PAIRS = { '/p/a.CR2': ['/p/a.CR2', '/p/a.jpg'], '/p/a.jpg': ['/p/a.CR2', '/p/a.jpg'] };
const filesOf = (p) => PAIRS[p] ?? [p];

function ops({ folder = '/t', fail = [], pickError = null, writeError = null } = {}) {
  const toasts = [];
  const calls = [];
  let inFlight = 0;
  let most = 0;
  initFileOps({
    invoke: async (name, args) => {
      calls.push(args);
      inFlight++;
      most = Math.max(most, inFlight);
      await new Promise((r) => setImmediate(r));
      inFlight--;
      if (fail.includes(args.sourcePath)) throw 'disk full';
    },
    showToast: (text, kind) => toasts.push([text, kind]),
    pickFolder: async (title, start) => {
      toasts.push(['picker', title]);
      assert.equal(start, '/p');
      if (pickError) throw new Error(pickError);
      return folder;
    },
    filesOf,
    writeText: async (text) => {
      if (writeError) throw new Error(writeError);
      toasts.push(['clipboard', text]);
    },
  });
  return { toasts, calls, most: () => most };
}

test('work list: a pair given by both members is processed once', () => {
  const { files, groups } = copyMoveWork(['/p/a.jpg', '/p/b.png', '/p/a.CR2'], filesOf);
  assert.deepEqual(files, ['/p/a.CR2', '/p/a.jpg', '/p/b.png']);
  assert.equal(groups.length, 3);
});

test('copy or move: eight at a time, counted, answering the rows whose files all arrived', async () => {
  const many = Array.from({ length: 20 }, (_, i) => `/p/f${i}.png`);
  const cases = [
    { paths: ['/p/a.jpg', '/p/b.png'], isMove: true, fail: [], want: ['/p/a.jpg', '/p/b.png'],
      toasts: [['picker', '选择移动到的文件夹'], ['正在移动 3 个文件...', 'info'], ['成功移动 3/3 个文件', 'success']] },
    { paths: ['/p/a.jpg', '/p/b.png'], isMove: false, fail: ['/p/a.CR2'], want: ['/p/b.png'],
      toasts: [['picker', '选择复制到的文件夹'], ['正在复制 3 个文件...', 'info'], ['成功复制 2/3 个文件', 'success']] },
    { paths: ['/p/a.jpg'], folder: null, want: [], toasts: [['picker', '选择复制到的文件夹']] },
    { paths: ['/p/a.jpg'], pickError: 'no dialog', want: [],
      toasts: [['picker', '选择复制到的文件夹'], ['复制失败: no dialog', 'error']] },
  ];
  for (const c of cases) {
    const o = ops(c);
    assert.deepEqual(await copyMoveImages(c.paths, c.isMove), c.want, JSON.stringify(c));
    assert.deepEqual(o.toasts, c.toasts);
    assert.ok(o.calls.every((a) => a.targetDir === '/t' && a.isMove === Boolean(c.isMove)));
  }
  const o = ops();
  assert.equal((await copyMoveImages(many)).length, 20);
  assert.equal(o.most(), COPY_MOVE_PARALLEL);
});

test('paths go to the clipboard one per line, without the pair partner', async () => {
  const cases = [
    { paths: ['/p/a.jpg'], want: [['clipboard', '/p/a.jpg'], ['已复制路径', 'success']] },
    { paths: ['/p/a.jpg', '/p/b c.png'], want: [['clipboard', '/p/a.jpg\n/p/b c.png'], ['已复制 2 个路径', 'success']] },
    { paths: [], want: [['请先选择图片', 'error']] },
    { paths: ['/p/a.jpg'], writeError: 'denied', want: [['复制失败: denied', 'error']] },
  ];
  for (const c of cases) {
    const o = ops(c);
    await copyImagePath(c.paths);
    assert.deepEqual(o.toasts, c.want);
  }
});
