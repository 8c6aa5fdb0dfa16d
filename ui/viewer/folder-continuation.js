// Paging past the last image of a folder into the next sibling folder that holds images, in name
// order, while the viewer stays on the level where it was opened. Only forwards, only siblings.

import { dirOf, nameOf, samePath } from '../kit/paths.js';
import { showToast } from '../kit/toast.js';
import { groupRawJpgPairs } from './pairing.js';

// The level continuation stays on: the folder that holds the opened image's folder.
export function continuationRootOf(path) {
  const dir = dirOf(path);
  return dir ? dirOf(dir) : '';
}

// The current image's folder, when continuing from it stays on the root's level; else null.
export function continuationFolder(currentPath, root) {
  if (!root || !currentPath) return null;
  const dir = dirOf(currentPath);
  if (!dir || dir === root) return null;
  return samePath(dirOf(dir), root) ? dir : null;
}

let d = null;
let root = null;
let busy = false;
let leftOrigin = false;

// deps: invoke, viewerMode(), cullActive(), generation(), currentPath(),
// openWithList(path, list) → promise of success (keeps the way back to where the viewer came from).
export function initFolderContinuation(deps) {
  d = deps;
}

// A new list (the viewer opened from outside) sets the level; closing forgets it.
export function noteViewerOpened(path) {
  root = continuationRootOf(path) || null;
  leftOrigin = false;
}

export function noteViewerClosed() {
  root = null;
}

// True once the viewer moved into another folder since it was opened.
export function movedFolder() {
  return leftOrigin;
}

export async function tryPenetrateNextFolder() {
  if (busy || !d.viewerMode() || d.cullActive()) return false;
  const cur = continuationFolder(d.currentPath(), root);
  if (!cur) return false;
  busy = true;
  const gen = d.generation();
  const stale = () => gen !== d.generation() || !d.viewerMode() || d.cullActive();
  try {
    const next = await d.invoke('next_image_folder', { curDir: cur });
    if (!next || stale()) return false;
    const listing = await d.invoke('scan_folder', { dirPath: next, watch: false });
    if (stale()) return false;
    const list = groupRawJpgPairs(Array.isArray(listing) ? listing : []);
    if (!list.length) return false;
    if (!(await d.openWithList(list[0].path, list))) return false;
    leftOrigin = true;
    showToast(`当前文件夹结束，进入 ${nameOf(next)}`, 'info', 2600);
    return true;
  } catch (err) {
    console.warn('连续查看下一文件夹失败', err);
    return false;
  } finally {
    busy = false;
  }
}
