// The viewer's small list helpers: going to an index, the position read-out with the neighbour
// prefetch, remembering the last folder viewed, and the full-resolution path of an entry.

import { afterFrame } from '../kit/after-frame.js';
import { dirOf, samePath } from '../kit/paths.js';
import { isFeatureEnabled } from '../page/feature-switches.js';
import { navArrowsShown } from './view-geometry.js';

// The recent-folder list after viewing `dir`: it moves to the front, at most ten kept.
export function recentDirsAfter(previous, dir) {
  const rest = (Array.isArray(previous) ? previous : []).filter((p) => typeof p === 'string' && !samePath(p, dir));
  return [dir, ...rest].slice(0, 10);
}

let d = null;
let lastDir = null;

// deps: doc, invoke, updateSettings, list() (the image list), index(), openAt(path) (opens an
// entry of the list without rescanning), preloadNeighbors(), renderFilmstrip() (may be absent),
// browser() (the folder grid, may be absent).
export function initViewerNav(deps) {
  d = deps;
}

export function goToImage(idx) {
  const list = d.list();
  if (!list.length) return Promise.resolve(false);
  const target = Math.min(list.length - 1, Math.max(0, Math.trunc(idx)));
  if (target === d.index()) return Promise.resolve(false);
  return d.openAt(list[target].path);
}

export function updateNavIndex() {
  const list = d.list();
  const arrows = navArrowsShown(list.length, isFeatureEnabled('folder_penetration', false));
  for (const [id, on] of [['btn-prev', arrows.prev], ['btn-next', arrows.next]]) {
    const b = d.doc.getElementById(id);
    if (b) b.hidden = !on;
  }
  // Off the list (a file that failed to open and that its folder's listing lacks) the read-out
  // names no position.
  const index = d.index();
  const el = d.doc.getElementById('info-index');
  if (el) {
    el.textContent = list.length && index >= 0 ? `${index + 1} / ${list.length}` : '';
    el.hidden = !el.textContent;
  }
  // The neighbours are asked for after the frame that shows the picture, and before the strip
  // is drawn: both would otherwise delay that frame, and the neighbours are what the next key
  // needs. The strip follows in a task of its own, so that the neighbours' requests reach the
  // back end before its thumbnails (which then wait for them).
  const later = () => {
    if (list.length && index >= 0) d.preloadNeighbors();
    if (d.renderFilmstrip) setTimeout(() => d.renderFilmstrip(), 0);
  };
  afterPicture(() => afterFrame(globalThis, later));
}

// Runs `fn` once the main picture has loaded (or failed); the prefetch and the strip then follow
// the frame that paints the picture: building the strip for a large folder costs more than
// showing the picture, and the picture is what the user waits for.
function afterPicture(fn) {
  const img = d.doc.getElementById('image-main');
  if (!img || !img.getAttribute('src') || (img.complete && img.naturalWidth > 0)) {
    fn();
    return;
  }
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    img.removeEventListener('load', once);
    img.removeEventListener('error', once);
    fn();
  };
  img.addEventListener('load', once);
  img.addEventListener('error', once);
}

// Paging within one folder writes nothing; a new folder becomes `last_dir` and the head of
// `recent_dirs`, and the capture's default folder follows it.
export function saveLastDir(path) {
  const dir = dirOf(path);
  if (!dir || dir === lastDir) return;
  lastDir = dir;
  Promise.resolve()
    .then(() => d.invoke('capture_set_current_dir', { dir }))
    .catch(() => {});
  Promise.resolve()
    .then(() => d.updateSettings((r) => {
      r.last_dir = dir;
      r.recent_dirs = recentDirsAfter(r.recent_dirs, dir);
    }))
    .catch((err) => console.warn('保存最近文件夹失败', err));
}

// Lists the grid's folder again after files changed; nothing when the grid has no folder.
export function refreshBrowser() {
  const b = d?.browser?.();
  return b?.currentDir ? b.refreshGrid() : Promise.resolve();
}

// The file itself, or a full-size converted image for formats the web view cannot show; cached
// on the entry while it still stands for that path.
export async function fullResolutionPath(entry, path = entry?.path) {
  if (entry?._origPath && samePath(entry.path, path)) return entry._origPath;
  const full = await d.invoke('get_viewable_path_cmd', { path });
  if (full && entry && samePath(entry.path, path)) entry._origPath = full;
  return full;
}
