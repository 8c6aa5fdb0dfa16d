import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserMenuItems, initBrowserFileActions } from '../../../ui/files/browser-file-actions.js';

// The page around the duplicate search: window events, the back end's progress events, a
// progress window that records what it showed, and commands answered when the test says so.
function harness() {
  const listeners = new Map();
  const subs = new Map();
  const calls = [];
  const toasts = [];
  const pending = new Map();
  const windows = [];
  const win = {
    addEventListener: (name, fn) => listeners.set(name, fn),
    setTimeout: (fn) => fn(),
  };
  initBrowserFileActions({
    browser: { visible: true, currentDir: '/d', images: [], filteredImages: [{ path: '/d/a.png' }, { path: '/d/b.png' }, { path: '/d/c.png' }] },
    invoke: (name, args) => {
      calls.push(name);
      return new Promise((resolve, reject) => pending.set(name, { resolve, reject, args }));
    },
    showToast: (text, kind) => toasts.push([text, kind]),
    showBatchProgress: (title, total, options) => {
      const w = { title, total, shown: [], closed: false, finished: false, cancelled: false };
      w.controller = {
        update: (cur, all, status) => w.shown.push([cur, all, status]),
        finish: () => { w.finished = true; },
        close: () => { w.closed = true; },
        isCancelled: () => w.cancelled,
      };
      w.cancel = () => {
        w.cancelled = true;
        options?.onCancel?.();
      };
      windows.push(w);
      return w.controller;
    },
    subscribe: (event, fn) => subs.set(event, fn),
    win,
  });
  const flush = () => new Promise((r) => setImmediate(r));
  return {
    calls, toasts, pending, windows, flush,
    dedupe: async () => {
      listeners.get('browser-dedupe')({ detail: undefined });
      await flush();
    },
    progress: (done, total) => subs.get('duplicates-progress')({ payload: { done, total } }),
  };
}

test('the duplicate search shows the back end\'s progress, then says when nothing is alike', async () => {
  const h = harness();
  await h.dedupe();
  assert.equal(h.windows.length, 1);
  assert.equal(h.windows[0].title, '重复图查找');
  assert.equal(h.windows[0].total, 3);
  h.progress(1, 3);
  h.progress(3, 3);
  h.pending.get('find_duplicates_cmd').resolve('[{"path":"/d/a.png","dhash":"1","size":3}]');
  await h.flush();
  assert.deepEqual(h.pending.get('group_duplicates_cmd').args, { hashes: [{ path: '/d/a.png', dhash: '1', size: 3 }], threshold: 6 });
  h.pending.get('group_duplicates_cmd').resolve([]);
  await h.flush();
  const w = h.windows[0];
  assert.deepEqual(w.shown, [[1, 3, '分析中...'], [3, 3, '分析中...'], [3, 3, '分析完成']]);
  assert.equal(w.finished && w.closed, true);
  assert.deepEqual(h.toasts, [['已比对 3 张图片，未发现疑似重复', 'success']]);
});

test('a cancelled duplicate search closes its window at once and drops the late answer', async () => {
  const h = harness();
  await h.dedupe();
  h.windows[0].cancel();
  assert.equal(h.windows[0].closed, true);
  h.progress(2, 3);
  assert.deepEqual(h.windows[0].shown, [], 'no progress after the cancel');
  h.pending.get('find_duplicates_cmd').resolve('[]');
  await h.flush();
  assert.deepEqual(h.calls, ['find_duplicates_cmd'], 'no grouping after the cancel');
  assert.deepEqual(h.toasts, []);
});

test('a failed duplicate search closes the window and says why', async () => {
  const h = harness();
  await h.dedupe();
  h.pending.get('find_duplicates_cmd').reject(new Error('disk gone'));
  await h.flush();
  assert.equal(h.windows[0].closed, true);
  assert.deepEqual(h.toasts, [['重复图分析失败: disk gone', 'error']]);
});

test('the grid menu: 打开 for one row, the count and 批量 entries for several, each entry calls its action', () => {
  const calls = [];
  const actions = new Proxy({}, { get: (_, name) => (...args) => calls.push([name, ...args]) });
  const labels = (items) => items.map((i) => (i.separator ? '-' : i.label));
  const tail = ['-', '复制到文件夹...', '移动到文件夹...', '-', '删除到回收站'];
  const cases = [
    [['/p/a.jpg'], false, ['打开', '在文件管理器中显示', '用默认程序打开', '-', '复制图片文件', '复制文件路径', '粘贴剪贴板图片', '-',
      '重命名', '-', '转换格式...', '添加水印...', '调整尺寸...', '压缩图片...', ...tail]],
    [['/p/a.jpg', '/p/b.png'], true, ['已选择 2 个文件', '-', '在文件管理器中显示', '用默认程序打开', '-', '复制图片文件', '复制文件路径',
      '粘贴剪贴板图片', '-', '重命名', '-', '批量转换格式...', '批量添加水印...', '批量调整尺寸...', '批量压缩图片...', ...tail]],
  ];
  for (const [paths, multi, want] of cases) {
    const items = browserMenuItems(paths, multi, actions);
    assert.deepEqual(labels(items), want);
    calls.length = 0;
    items.find((i) => i.label?.endsWith('调整尺寸...')).action();
    items.find((i) => i.label === '移动到文件夹...').action();
    assert.deepEqual(calls, [['batch', 'resize', paths], ['copyMove', paths, true]]);
  }
});
