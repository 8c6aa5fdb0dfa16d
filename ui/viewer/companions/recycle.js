// Deleting to the trash from the page: every file behind the chosen entries (a RAW+JPG pair goes
// as a whole), at most four at a time, one failure not stopping the others, and the question
// before it names every file that goes.

import { expandPairPaths, pairDeleteNote } from '../pairing.js';
import { customConfirm } from '../../kit/confirm.js';
import { mapLimit } from '../../kit/map-limit.js';
import { nameOf } from '../../kit/paths.js';
import { showToast } from '../../kit/toast.js';

export const DELETE_PARALLEL = 4;

export function deleteSummary(deleted, failed) {
  return failed > 0 ? `已删除 ${deleted} 个，${failed} 个失败（可能被占用）` : `已删除 ${deleted} 个文件`;
}

// The question for one entry: its name, and for an entry of several files the line naming them.
export function deleteQuestion(entry) {
  const name = entry?.name || nameOf(entry?.path ?? '');
  const note = pairDeleteNote(entry);
  return `确定将 "${name}" 移到回收站吗？${note ? `\n${note}` : ''}`;
}

// Moves every file of `items` (entries or paths) to the trash; resolves to the paths that went
// and those that did not.
export async function trashAll(items, invoke) {
  const paths = expandPairPaths(items);
  const outcome = await mapLimit(paths, DELETE_PARALLEL, (path) => Promise.resolve()
    .then(() => invoke('delete_image_to_trash', { path }))
    .then(() => true, (err) => {
      console.warn('删除失败', path, err);
      return false;
    }));
  return {
    deleted: paths.filter((_, i) => outcome[i]),
    failed: paths.filter((_, i) => !outcome[i]),
  };
}

let d = null;

// deps: invoke, refreshBrowser() (may be absent), afterDelete(result) (the grid's reselection,
// may be absent).
export function initRecycle(deps) {
  d = deps;
}

export async function deleteImages(items) {
  const result = await trashAll(items, d.invoke);
  const n = result.deleted.length;
  const f = result.failed.length;
  showToast(deleteSummary(n, f), f > 0 ? 'error' : 'success', 2600);
  if (n > 0) {
    await Promise.resolve().then(() => d.refreshBrowser?.()).catch(() => {});
    d.afterDelete?.(result);
  }
  return result;
}

// Asks once for the entries; true when the user agreed (or skipped the question).
export function confirmDelete(entry, skip, anchor = null) {
  if (skip) return Promise.resolve(true);
  return customConfirm(deleteQuestion(entry), '删除确认', { focusOk: true, okText: '删除', anchor });
}

export async function confirmDeleteImages(items, skip) {
  const list = Array.isArray(items) ? items : [items];
  if (!list.length) return null;
  const question = list.length === 1 ? deleteQuestion(list[0])
    : `确定将选中的 ${expandPairPaths(list).length} 个文件移到回收站吗？`;
  if (!skip && !(await customConfirm(question, '删除确认', { focusOk: true, okText: '删除' }))) return null;
  return deleteImages(list);
}

// The toast after the viewer's deletion of one entry's `total` files, `ok` of which went.
export function viewerDeleteOutcome(ok, total, name) {
  if (ok === 0) return { text: `删除失败：${name}`, kind: 'error', ms: 2600 };
  if (ok < total) return { text: `已删除 ${ok}/${total} 个，剩下的删除失败（可能被占用）`, kind: 'error', ms: 3400 };
  return { text: total > 1 ? `已删除 ${total} 个文件（RAW+JPG）` : '已移到回收站', kind: 'success', ms: 2500 };
}

// How long the picture fades out before its files go.
export const DELETE_FADE_MS = 180;

// The viewer's Delete. In the compare view the compare view deletes its focused side; otherwise
// the shown entry's files go, all at once. The user may page on during the question and the
// fade, so the entry leaves the list by identity and the viewer reloads only when it was still
// on screen. A partial failure rescans the folder, so that what stayed is listed. deps used:
// cullActive(), cullDeleteFocused(skip), currentEntry(), removeEntry(entry), list(), index(),
// openAt(path), fade(ms), rescan(), showEmpty(text), updateNav(), afterWrite(paths).
export async function deleteCurrentImage(skip = false) {
  if (d.cullActive?.()) return d.cullDeleteFocused?.(skip);
  const entry = d.currentEntry?.();
  if (!entry) return null;
  const name = entry.name || nameOf(entry.path);
  try {
    if (!(await confirmDelete(entry, skip))) return null;
    await d.fade?.(DELETE_FADE_MS);
    const paths = expandPairPaths([entry]);
    const gone = await Promise.all(paths.map((path) => Promise.resolve()
      .then(() => d.invoke('delete_image_to_trash', { path }))
      .then(() => true, (err) => {
        console.warn('删除失败', path, err);
        return false;
      })));
    const deleted = paths.filter((_, i) => gone[i]);
    const outcome = viewerDeleteOutcome(deleted.length, paths.length, name);
    showToast(outcome.text, outcome.kind, outcome.ms);
    const result = { deleted, failed: paths.filter((_, i) => !gone[i]) };
    if (!deleted.length) return result;
    if (result.failed.length) {
      await d.rescan?.();
      return result;
    }
    Promise.resolve().then(() => d.afterWrite?.(paths)).catch(() => {});
    const onScreen = d.currentEntry() === entry;
    d.removeEntry(entry);
    const list = d.list();
    if (!list.length) d.showEmpty?.('没有更多图片');
    else if (onScreen) await d.openAt(list[Math.min(Math.max(d.index(), 0), list.length - 1)].path);
    else d.updateNav?.();
    return result;
  } catch (err) {
    showToast(`删除失败: ${err?.message ?? err}`, 'error');
    return null;
  }
}
