// File actions shared by the viewer and the grid: copying or moving files to a chosen folder and
// copying their paths as text. Every row that stands for a RAW+JPG pair stands for both files.

import { mapLimit } from '../kit/map-limit.js';
import { dirOf, uniquePaths } from '../kit/paths.js';

// Copies and moves at once; each one reads and writes a whole file.
export const COPY_MOVE_PARALLEL = 8;

let d = null;

// deps: invoke(name, args), showToast(text, kind, ms), pickFolder(title, startDir) → a folder or
// null,
// filesOf(path) → the files a row path stands for (both of a pair), writeText(text),
// refresh() (rescans the shown folder; may be absent).
export function initFileOps(deps) {
  d = deps;
}

// The files to act on, each once, in order, with the group of each given path.
export function copyMoveWork(paths, filesOf) {
  const groups = [].concat(paths ?? []).map((p) => ({ path: p, files: uniquePaths(filesOf(p) ?? []) }));
  return { groups, files: uniquePaths(groups.flatMap((g) => g.files)) };
}

// Copies (or moves) the files of `paths` into a folder the user picks; answers the given paths
// whose files all arrived (empty when cancelled or failed as a whole).
export async function copyMoveImages(paths, isMove = false) {
  const verb = isMove ? '移动' : '复制';
  try {
    const { groups, files } = copyMoveWork(paths, d.filesOf);
    // The picker starts where the files are; its recent-files view would not take a typed path.
    const targetDir = await d.pickFolder(isMove ? '选择移动到的文件夹' : '选择复制到的文件夹', dirOf(files[0] ?? ''));
    if (typeof targetDir !== 'string' || !targetDir) return [];
    d.showToast(`正在${verb} ${files.length} 个文件...`, 'info');
    const ok = new Set();
    await mapLimit(files, COPY_MOVE_PARALLEL, (sourcePath) => Promise.resolve()
      .then(() => d.invoke('copy_or_move_cmd', { sourcePath, targetDir, isMove }))
      .then(() => ok.add(sourcePath), (err) => console.warn(`${verb}失败`, sourcePath, err)));
    d.showToast(`成功${verb} ${ok.size}/${files.length} 个文件`, 'success');
    Promise.resolve().then(() => d.refresh?.()).catch(() => {});
    return groups.filter((g) => g.files.length && g.files.every((f) => ok.has(f))).map((g) => g.path);
  } catch (err) {
    d.showToast(`${verb}失败: ${err?.message ?? err}`, 'error', 3500);
    return [];
  }
}

// The paths as lines of text on the clipboard (a pair's partner is not added).
export async function copyImagePath(paths) {
  const list = [].concat(paths ?? []).filter((p) => typeof p === 'string' && p);
  if (!list.length) {
    d.showToast('请先选择图片', 'error');
    return;
  }
  try {
    await d.writeText(list.join('\n'));
    d.showToast(list.length === 1 ? '已复制路径' : `已复制 ${list.length} 个路径`, 'success');
  } catch (err) {
    d.showToast(`复制失败: ${err?.message ?? err}`, 'error');
  }
}
