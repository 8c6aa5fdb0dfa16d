// Runs one back-end command per file with a bounded number in flight, shows the progress and the
// failures in the progress window, and words the outcome. Every editing command decodes a whole
// picture in the back end, so an unbounded fan-out would exhaust its memory.

import { nameOf } from '../kit/paths.js';
import { showToast } from '../kit/toast.js';
import { showBatchProgress } from './batch-progress.js';

export const BATCH_LIMIT = 4;

// The text of a rejection: the bridge rejects with the back end's bare sentence.
export function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// Calls `operationFn(path)` for every path, at most `limit` at once, files started in list order.
// Cancel (the window's button) stops handing out files; the calls in flight run to their end and
// are counted. Success means only that the call did not throw. Resolves to
// {success, errors, cancelled, failures: [{path, name, reason}]}.
// options.progress(title, total) opens the window (the real one by default); options.setTimer
// schedules its automatic close.
export async function runBatch(title, paths, operationFn, options = {}) {
  const {
    limit = BATCH_LIMIT,
    progress = (t, n) => showBatchProgress(t, n),
    setTimer = (fn, ms) => setTimeout(fn, ms),
  } = options;
  const list = Array.from(paths ?? []);
  const win = progress(title, list.length);
  const tally = { next: 0, done: 0, success: 0, errors: 0, cancelled: false, failures: [] };

  const worker = async () => {
    for (;;) {
      if (win.isCancelled()) {
        tally.cancelled = true;
        return;
      }
      if (tally.next >= list.length) return;
      const path = list[tally.next++];
      const name = nameOf(path);
      win.update(tally.done, list.length, `处理: ${name}`);
      try {
        await operationFn(path);
        tally.success++;
      } catch (err) {
        const reason = errorText(err);
        tally.errors++;
        tally.failures.push({ path, name, reason });
        win.addError(`${name}: ${reason}`);
      }
      tally.done++;
      win.update(tally.done, list.length);
    }
  };
  const workers = Math.max(1, Math.min(Number(limit) || 1, list.length));
  await Promise.all(Array.from({ length: workers }, worker));
  win.update(tally.done, list.length,
    tally.cancelled ? '已取消' : `完成: ${tally.success} 成功, ${tally.errors} 失败`);
  win.finish();
  // With failures the window stays until "关闭", so the list can be read.
  if (tally.errors === 0) setTimer(() => win.close(), tally.cancelled ? 800 : 2000);
  const { success, errors, cancelled, failures } = tally;
  return { success, errors, cancelled, failures };
}

// The final toast of a run, as {text, kind, duration}; duration undefined means the default.
export function batchSummary(verb, result) {
  const { success = 0, errors = 0, cancelled = false } = result ?? {};
  if (cancelled) return { text: `已取消：${verb} ${success} 张，失败 ${errors} 张`, kind: 'info', duration: 3000 };
  if (errors === 0) return { text: `成功${verb} ${success} 张图片`, kind: 'success', duration: undefined };
  return { text: `${verb}完成：${success} 成功，${errors} 失败`, kind: 'info', duration: 3500 };
}

export function showBatchResult(verb, result) {
  const { text, kind, duration } = batchSummary(verb, result);
  showToast(text, kind, duration);
}
