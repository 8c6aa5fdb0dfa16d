// Switching the page between the viewer and the folder grid, and the roads into the grid: the
// back button, the empty state's folder button, a folder from the launch intent or a drop, and
// the way back from the viewer to the image it showed.

import { samePath } from '../kit/paths.js';

let d = null;
// Set while entering closes the viewer, so that the viewer's own way back does not enter twice.
let entering = false;

// deps: doc, session (viewer-session.js), browser, closeSpacePreview(), forceExitAdjust(),
// confirmDiscardEdits(message), closeViewer(), watchDirectory(dir), updateWindowTitle(),
// showToast(text, type, ms), loadSettings().
export function initBrowserMode(deps) {
  d = deps;
}

const el = (id) => d.doc.getElementById(id);

export async function enterBrowserMode() {
  const s = d.session;
  d.forceExitAdjust();
  d.closeSpacePreview();
  if (s.pinned) {
    d.showToast('先取消置顶再回网格（Esc）', 'info', 2000);
    return false;
  }
  if (s.editMode && !(await d.confirmDiscardEdits('有未保存的编辑，切换将丢失修改，确定吗？'))) return false;
  if (s.viewerMode) {
    entering = true;
    try {
      if (!(await d.closeViewer())) return false;
    } finally {
      entering = false;
    }
  }
  if (d.browser.currentDir) d.watchDirectory(d.browser.currentDir);
  s.setBrowserMode(true);
  d.updateWindowTitle();
  el('viewer-overlay')?.setAttribute('hidden', '');
  el('image-error')?.setAttribute('hidden', '');
  el('filmstrip')?.setAttribute('hidden', '');
  d.browser.show();
  d.doc.body.classList.add('browser-mode');
  if (d.browser.cullMode) {
    d.showToast(`挑图仍开着（已挑出 ${d.browser.markedPathsInFolder().length} 张）· 点工具栏「挑图」退出`, 'info', 2600);
  }
  return true;
}

export function exitBrowserMode() {
  d.closeSpacePreview();
  d.browser.hide();
  el('viewer-overlay')?.removeAttribute('hidden');
  d.doc.body.classList.remove('browser-mode');
  d.session.setBrowserMode(false);
  d.updateWindowTitle();
}

// The folder of the launch intent or a drop, with the tree reloaded. True when the grid shows
// that folder afterwards.
export async function enterBrowser(dir) {
  const wasViewer = d.session.viewerMode;
  const switched = await enterBrowserMode();
  if (!switched || (wasViewer && d.session.viewerMode) || !d.session.browserMode) return false;
  await d.browser.openFolder(dir);
  return d.session.browserMode && samePath(d.browser.currentDir, dir);
}

// Back from the viewer: the grid at the image it showed (possibly in a sibling folder).
export async function enterBrowserAndReveal(path) {
  if (entering) return;
  if (!(await enterBrowserMode())) return;
  await d.browser.revealImage(path);
}

// The grid at its folder, or at the settings' last folder when it has none yet.
export async function enterBrowserAtLastDir() {
  if (!(await enterBrowserMode())) return;
  if (d.browser.currentDir) return;
  let dir = null;
  try {
    dir = (await d.loadSettings())?.last_dir ?? null;
  } catch {
    dir = null;
  }
  if (typeof dir === 'string' && dir && d.session.browserMode && !d.browser.currentDir) await d.browser.openFolder(dir);
}

// The viewer bar's back button: leave the grid; from the viewer, the grid at the current image;
// otherwise the grid at its folder or the last one.
export async function backButton() {
  const s = d.session;
  if (s.browserMode) {
    exitBrowserMode();
    return;
  }
  if (s.viewerMode) {
    const path = s.currentEntry()?.path ?? null;
    if (!(await d.closeViewer())) return;
    if (!s.browserMode && path) await enterBrowserAndReveal(path);
    return;
  }
  await enterBrowserAtLastDir();
}
