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

// The viewer's Delete. In the compare view the compare view deletes its focused side; otherwise
// the shown entry goes, the list closes over it and the image that took its place is shown (an
// emptied list closes the viewer). deps used: cullActive(), cullDeleteFocused(skip),
// currentEntry(), removeEntry(entry), list(), index(), openAt(path), closeViewer().
export async function deleteCurrentImage(skip = false) {
  if (d.cullActive?.()) return d.cullDeleteFocused?.(skip);
  const entry = d.currentEntry?.();
  if (!entry) return null;
  if (!(await confirmDelete(entry, skip))) return null;
  const result = await deleteImages([entry]);
  if (!result.deleted.length) return result;
  const at = d.index();
  d.removeEntry(entry);
  const list = d.list();
  if (!list.length) await d.closeViewer();
  else await d.openAt(list[Math.min(at, list.length - 1)].path);
  return result;
}
