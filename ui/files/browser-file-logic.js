// The rules behind the folder browser's file actions, as functions of plain values: which files a
// selection stands for, where the focus goes after a delete, the questions and counts shown before
// an action, and the duplicate review's checks. The page module that acts on them is
// browser-file-actions.js.

import { expandPairPaths, indexOfPathInList } from '../viewer/pairing.js';
import { nameOf, uniquePaths } from '../kit/paths.js';

// Every file of a selection: a row of a RAW+JPG pair stands for both of its files; a path that
// is no entry of the list stands for itself. Each file once, in order.
export function expandPathsForFileOps(images, paths) {
  const list = Array.isArray(images) ? images : [];
  return expandPairPaths((paths ?? []).map((p) => {
    const i = indexOfPathInList(list, p);
    return i >= 0 ? list[i] : p;
  }));
}

// The question before files go to the trash; it names every one of them, so that nobody deletes
// a file they did not see.
export function deleteQuestion(files, rowCount) {
  const names = files.map((p) => nameOf(p));
  if (files.length === 1) return `确定将 "${names[0]}" 移到回收站吗？`;
  const pairNote = files.length > rowCount ? '（含 RAW+JPG 配对，两个文件一起删除）' : '';
  return `确定将选中的 ${files.length} 个文件移到回收站吗？${pairNote}\n${names.join('\n')}`;
}

// Where the focus goes after `files` leave the shown list: the row right after the last of
// them, else the one right before the first; `last` is the last position for when that row is
// gone too. A pair's member counts at its row; files not in the list are ignored.
export function deleteAnchor(shown, files) {
  const list = Array.isArray(shown) ? shown : [];
  const positions = [...new Set(files.map((p) => indexOfPathInList(list, p)).filter((i) => i >= 0))]
    .sort((a, b) => a - b);
  if (!positions.length) return { anchor: null, last: 0 };
  const gone = new Set(positions);
  const first = positions[0];
  const last = positions[positions.length - 1];
  let anchor = null;
  if (last + 1 < list.length && !gone.has(last + 1)) anchor = list[last + 1].path;
  else if (first > 0) anchor = list[first - 1].path;
  return { anchor, last };
}

// The path to focus in the list shown after the delete: the anchor when it is still there, else
// the row at the remembered position, limited to the last row; null for an empty list.
export function focusAfterDelete(shown, { anchor, last }) {
  if (!shown?.length) return null;
  if (anchor && shown.some((e) => e.path === anchor)) return anchor;
  return shown[Math.min(Math.max(0, last), shown.length - 1)].path;
}

const pad = (n, width = 2) => String(n).padStart(width, '0');

// "图片收纳_" and the local date and time of the request.
export function organiseFolderName(date) {
  const d = date ?? new Date();
  return `图片收纳_${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}_`
    + `${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`;
}

// Organising moves every image file of the folder, both files of a pair included, whatever the
// search or the filters show; the question counts those files.
export function organiseQuestion(folderName, images) {
  const count = expandPairPaths(images ?? []).length;
  return `将在当前位置新建文件夹 "${folderName}"，\n并把本文件夹内的 ${count} 张图片全部移入（移动而非复制）。`;
}

// ---- Duplicate review ------------------------------------------------------------------------

// Every member but the first of its group starts checked: the first is the one kept.
export function initialChecks(groups) {
  return new Set((groups ?? []).flatMap((g) => g.slice(1)));
}

export function reviewHeader(groups) {
  const files = (groups ?? []).reduce((n, g) => n + g.length, 0);
  return `疑似重复图片 · ${groups.length} 组 ${files} 张`;
}

export function reviewDeleteLabel(checked) {
  return `删除勾选的 (${checked.size})`;
}

// The files the review deletes are exactly the checked ones, in the order of the groups: a
// checked JPEG of a RAW+JPG pair goes alone, its RAW stays.
export function reviewFilesToDelete(groups, checked) {
  return uniquePaths((groups ?? []).flat().filter((p) => checked.has(p)));
}

export function reviewQuestion(files) {
  return `将把勾选的 ${files.length} 张图片删除到回收站。`;
}

// The tooltip of a tile: name, the size when the browser knows the entry, and the hint.
export function reviewTileTitle(path, images, formatSize) {
  const list = Array.isArray(images) ? images : [];
  const i = indexOfPathInList(list, path);
  const entry = i >= 0 ? list[i] : null;
  let size = null;
  if (entry) {
    const member = (entry._pairMembers ?? []).find((m) => m.path === path);
    size = member?.size ?? (entry.path === path ? entry.size : null);
  }
  const known = Number.isFinite(size) && formatSize ? ` · ${formatSize(size)}` : '';
  return `${nameOf(path)}${known}（双击看大图）`;
}

// The paths whose every file left: the culling marks that may go after a delete.
export function rowsFullyDeleted(images, paths, deleted) {
  const gone = new Set(deleted);
  return (paths ?? []).filter((p) => {
    const files = expandPathsForFileOps(images, [p]);
    return files.length > 0 && files.every((f) => gone.has(f));
  });
}
