import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runBatch, batchSummary, errorText } from '../../../ui/files/batch-runner.js';
import { showBatchProgress, progressPercent } from '../../../ui/files/batch-progress.js';

// A minimal element tree: enough for the progress window, which builds its nodes one by one.
class El {
  constructor(tag) {
    this.tag = tag;
    this.children = [];
    this.parent = null;
    this.style = {};
    this.listeners = {};
    this.textContent = '';
    this.disabled = false;
  }
  appendChild(c) {
    c.parent = this;
    this.children.push(c);
    return c;
  }
  append(...cs) {
    for (const c of cs) this.appendChild(c);
  }
  remove() {
    if (!this.parent) return;
    this.parent.children = this.parent.children.filter((c) => c !== this);
    this.parent = null;
  }
  addEventListener(type, fn) {
    (this.listeners[type] ??= []).push(fn);
  }
  click() {
    for (const fn of this.listeners.click ?? []) fn({ target: this });
  }
}
function fakeDoc() {
  const body = new El('body');
  const find = (node, id) => {
    if (node.id === id) return node;
    for (const c of node.children) {
      const hit = find(c, id);
      if (hit) return hit;
    }
    return null;
  };
  return { body, createElement: (t) => new El(t), byId: (id) => find(body, id) };
}

// A bridge whose calls stay pending until the test settles them, counting how many are in flight.
function fakeBridge() {
  const pending = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const started = [];
  const call = (path) => {
    started.push(path);
    inFlight++;
    maxInFlight = Math.max(maxInFlight, inFlight);
    return new Promise((resolve, reject) => {
      pending.push({
        path,
        settle(error) {
          inFlight--;
          if (error) reject(error);
          else resolve(path);
        },
      });
    });
  };
  return {
    call,
    started,
    get inFlight() { return inFlight; },
    get maxInFlight() { return maxInFlight; },
    // Settles the oldest pending call, failing it when `failures` names its path.
    async settleOne(failures = {}) {
      const p = pending.shift();
      p.settle(failures[p.path]);
      await flush();
    },
    get pendingCount() { return pending.length; },
  };
}
const flush = () => new Promise((r) => setImmediate(r));

// A progress controller that records what the runner shows.
function fakeProgress() {
  const rec = { opened: null, updates: [], errors: [], finished: false, cancelled: false, timers: [] };
  rec.open = (title, total) => {
    rec.opened = { title, total };
    return {
      update: (c, t, s) => rec.updates.push([c, t, s]),
      addError: (text) => rec.errors.push(text),
      finish: () => { rec.finished = true; },
      close: () => { rec.closed = true; },
      isCancelled: () => rec.cancelled,
    };
  };
  rec.setTimer = (fn, ms) => rec.timers.push({ fn, ms });
  return rec;
}

const paths = (n) => Array.from({ length: n }, (_, i) => `/pics/trip/p${i}.jpg`);

test('never more calls in flight than the bound, each file once, in list order', async () => {
  for (const [files, limit, bound] of [[10, 4, 4], [3, 4, 3], [7, 1, 1], [5, 0, 1]]) {
    const bridge = fakeBridge();
    const rec = fakeProgress();
    const run = runBatch('调整尺寸', paths(files), bridge.call, { limit, progress: rec.open, setTimer: rec.setTimer });
    await flush();
    while (bridge.pendingCount) {
      assert.ok(bridge.inFlight <= bound);
      await bridge.settleOne();
    }
    const result = await run;
    assert.equal(bridge.maxInFlight, bound, `${files} files, limit ${limit}`);
    assert.deepEqual(bridge.started, paths(files));
    assert.deepEqual(result, { success: files, errors: 0, cancelled: false, failures: [] });
  }
});

test('cancel starts no new call, lets the running ones finish and counts them', async () => {
  const bridge = fakeBridge();
  const rec = fakeProgress();
  const run = runBatch('压缩', paths(10), bridge.call, { progress: rec.open, setTimer: rec.setTimer });
  await flush();
  assert.equal(bridge.started.length, 4);
  rec.cancelled = true;
  while (bridge.pendingCount) await bridge.settleOne();
  const result = await run;
  assert.equal(bridge.started.length, 4);
  assert.deepEqual([result.cancelled, result.success, result.errors], [true, 4, 0]);
  assert.equal(rec.updates.at(-1)[2], '已取消');
  assert.deepEqual(rec.timers.map((t) => t.ms), [800]);
});

test('a failure is listed with its file name and reason and keeps the window open', async () => {
  const bridge = fakeBridge();
  const rec = fakeProgress();
  const run = runBatch('转换', paths(10), bridge.call, { progress: rec.open, setTimer: rec.setTimer });
  await flush();
  while (bridge.pendingCount) await bridge.settleOne({ '/pics/trip/p3.jpg': '无法读取图片: 文件已损坏' });
  const result = await run;
  assert.deepEqual(rec.errors, ['p3.jpg: 无法读取图片: 文件已损坏']);
  assert.deepEqual(result.failures, [{ path: '/pics/trip/p3.jpg', name: 'p3.jpg', reason: '无法读取图片: 文件已损坏' }]);
  assert.equal(rec.updates.at(-1)[2], '完成: 9 成功, 1 失败');
  assert.deepEqual(rec.updates.at(-1).slice(0, 2), [10, 10]);
  assert.ok(rec.finished);
  assert.deepEqual(rec.timers, [], 'the window waits for "关闭"');
  assert.equal(batchSummary('转换', result).text, '转换完成：9 成功，1 失败');
});

test('an empty list reports nothing done and closes after two seconds', async () => {
  const rec = fakeProgress();
  const result = await runBatch('压缩', [], () => assert.fail('no call'), { progress: rec.open, setTimer: rec.setTimer });
  assert.deepEqual(result, { success: 0, errors: 0, cancelled: false, failures: [] });
  assert.equal(rec.updates.at(-1)[2], '完成: 0 成功, 0 失败');
  assert.deepEqual(rec.timers.map((t) => t.ms), [2000]);
});

test('the final toast wording', () => {
  const cases = [
    [{ success: 3, errors: 1, cancelled: true }, '已取消：压缩 3 张，失败 1 张', 'info', 3000],
    [{ success: 12, errors: 0, cancelled: false }, '成功调整尺寸 12 张图片', 'success', undefined],
    [{ success: 9, errors: 1, cancelled: false }, '添加水印完成：9 成功，1 失败', 'info', 3500],
  ];
  const verbs = ['压缩', '调整尺寸', '添加水印'];
  cases.forEach(([result, text, kind, duration], i) => {
    assert.deepEqual(batchSummary(verbs[i], result), { text, kind, duration });
  });
  assert.equal(errorText('bare'), 'bare');
  assert.equal(errorText(new Error('thrown')), 'thrown');
});

test('the progress window: counter, bar, failures, cancel then close', async () => {
  const doc = fakeDoc();
  let cancels = 0;
  const win = showBatchProgress('查找重复图片', 0, { doc, onCancel: () => cancels++ });
  const button = doc.byId('batch-progress-cancel');
  assert.equal(doc.byId('batch-progress-status').textContent, '准备中...');
  assert.equal(doc.byId('batch-progress-count').textContent, '0 / 0');
  win.update(30, 120, '比对中');
  assert.equal(doc.byId('batch-progress-bar').style.width, '25%');
  assert.equal(doc.byId('batch-progress-count').textContent, '30 / 120');
  assert.equal(doc.byId('batch-progress-status').textContent, '比对中');
  win.update(31, 120);
  assert.equal(doc.byId('batch-progress-status').textContent, '比对中', 'no status keeps the line');
  win.addError('a<b>.jpg: 坏了');
  assert.equal(doc.byId('batch-progress-errors').children[0].textContent, '✗ a<b>.jpg: 坏了');

  button.click();
  button.click();
  assert.equal(cancels, 1);
  assert.equal(win.isCancelled(), true);
  assert.equal(button.textContent, '取消中...');
  assert.equal(button.disabled, true);
  win.finish();
  assert.equal(button.textContent, '关闭');
  assert.equal(button.disabled, false);
  button.click();
  assert.equal(doc.byId('batch-progress'), null);
  win.update(1, 2, 'late');
  win.addError('late');

  // A second window replaces the first; the old controller no longer reaches anything.
  const a = showBatchProgress('一', 2, { doc });
  const b = showBatchProgress('二', 3, { doc });
  a.update(1, 2, 'old');
  assert.equal(doc.body.children.length, 1);
  assert.equal(doc.byId('batch-progress-title').textContent, '二');
  b.close();
  assert.equal(doc.body.children.length, 0);
});

test('the runner with the real window stops handing out files once cancel is pressed', async () => {
  const doc = fakeDoc();
  const bridge = fakeBridge();
  const rec = fakeProgress();
  const run = runBatch('调整尺寸', paths(9), bridge.call, {
    progress: (t, n) => showBatchProgress(t, n, { doc }),
    setTimer: rec.setTimer,
  });
  await flush();
  await bridge.settleOne();
  assert.equal(doc.byId('batch-progress-count').textContent, '1 / 9');
  doc.byId('batch-progress-cancel').click();
  while (bridge.pendingCount) await bridge.settleOne();
  const result = await run;
  assert.equal(bridge.started.length, 5);
  assert.deepEqual([result.success, result.cancelled], [5, true]);
  assert.equal(doc.byId('batch-progress-status').textContent, '已取消');
  assert.equal(doc.byId('batch-progress-cancel').textContent, '关闭');
});

test('progressPercent', () => {
  for (const [c, t, p] of [[0, 10, 0], [1, 3, 33], [2, 3, 67], [10, 10, 100], [5, 0, 0], [12, 10, 100]]) {
    assert.equal(progressPercent(c, t), p, `${c}/${t}`);
  }
});
