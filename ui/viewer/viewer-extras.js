// Wires the viewer's companions into the page: the compare view, the filmstrip, the pinned
// window with drag-out, the trash deletion and the folder continuation. The page shell hands in
// what they share; the viewer gets back the hooks it calls, the key table the actions it binds.

import {
  initCompare, isCullActive, cullSlots, toggleCullView, exitCullView, hideCullView, pickIntoCullSlot,
  moveCullFocusImage, cullDeleteFocused, paneImages, focusedPaneImage, setCullNatural,
} from './companions/compare.js';
import { initFilmstrip, renderFilmstrip } from './companions/filmstrip.js';
import { forceExitAdjust } from './toolbars.js';
import { initPinWindow, togglePin, onPinnedImageLoad } from './companions/pin-window.js';
import { initRecycle, deleteImages, deleteCurrentImage, confirmDeleteImages } from './companions/recycle.js';
import {
  initFolderContinuation, tryPenetrateNextFolder, noteViewerOpened, noteViewerClosed,
} from './folder-continuation.js';

export { renderFilmstrip, togglePin, deleteImages, confirmDeleteImages };

// The hooks exist before the modules are wired, so the viewer can be set up with them first.
export const viewerHooks = {
  viewerOpened: (path) => noteViewerOpened(path),
  imageLoaded: () => onPinnedImageLoad(),
  moveCullFocusImage: (delta) => moveCullFocusImage(delta),
  tryPenetrateNextFolder: () => tryPenetrateNextFolder(),
  renderFilmstrip: () => renderFilmstrip(),
  leaveViewerExtras: async () => {
    if (viewerSession?.pinned) await togglePin();
    hideCullView();
    noteViewerClosed();
    // The viewer leaves its mode right after this returns; the strip hides then.
    setTimeout(() => renderFilmstrip(), 0);
  },
};

// What zoom-pan.js measures and writes while comparing.
export const compareView = {
  compareImages: () => paneImages(),
  focusedCompareImage: () => focusedPaneImage(),
  setCompareNatural: (on) => setCullNatural(on),
};

// The session of the viewer, for the pinned flag when the viewer closes.
let viewerSession = null;

// deps: doc, win, view (the zoom-and-pan view record), invoke, convertFileSrc(path), session (viewer-session.js), openViewer,
// closeViewer, showCurrent, fitToWindow, applyTransform, zoom(delta), canPan(), navigate(dir),
// shellWin, setTitlebarDraggable(on), updateWindowTitle(), confirm, fullResolutionPath,
// closeInfoPanel(), showToast, iconSvg(name, size), showInfo(entry), leavePlayback(),
// stopAnimation(), leavePure(), animCanvas(), refreshBrowser(), dropCullMark(path) (the grid's
// culling mark of a deleted file), and for the viewer's deletion fadeOutPicture(ms),
// rescanViewer(), showViewerError(text), updateNavIndex(), afterWrite(paths).
export function initViewerExtras(deps) {
  const { session: vs } = deps;
  viewerSession = vs;
  const list = () => vs.imageList;
  const index = () => vs.currentIndex;
  const openAt = (path) => deps.openViewer(path, null, { rescan: false });
  initRecycle({
    invoke: deps.invoke,
    refreshBrowser: deps.refreshBrowser,
    cullActive: () => isCullActive(),
    cullDeleteFocused: (skip) => cullDeleteFocused(skip),
    currentEntry: () => vs.currentEntry(),
    removeEntry: (e) => vs.removeEntry(e),
    list,
    index,
    openAt,
    fade: deps.fadeOutPicture,
    rescan: deps.rescanViewer,
    showEmpty: deps.showViewerError,
    updateNav: deps.updateNavIndex,
    afterWrite: deps.afterWrite,
  });
  initCompare({
    doc: deps.doc,
    win: deps.win,
    invoke: deps.invoke,
    convertFileSrc: deps.convertFileSrc,
    viewerMode: () => vs.viewerMode,
    list,
    index,
    selectIndex: (i) => vs.selectIndex(i),
    removeEntry: (e) => vs.removeEntry(e),
    fitToWindow: () => deps.fitToWindow(),
    applyTransform: () => deps.applyTransform(),
    showCurrent: () => deps.showCurrent(),
    closeViewer: () => deps.closeViewer(),
    renderFilmstrip: () => renderFilmstrip(),
    fullResolutionPath: (entry, path) => deps.fullResolutionPath(entry, path),
    deletePaths: (entry) => deleteImages([entry]),
    dropCullMark: (path) => deps.dropCullMark?.(path),
    confirm: deps.confirm,
    iconSvg: deps.iconSvg,
    showInfo: deps.showInfo,
    leavePlayback: () => deps.leavePlayback?.(),
    stopAnimation: () => deps.stopAnimation?.(),
  });
  initFilmstrip({
    doc: deps.doc,
    win: deps.win,
    invoke: deps.invoke,
    viewerMode: () => vs.viewerMode,
    list,
    index,
    cullActive: () => isCullActive(),
    cullSlots: () => cullSlots(),
    pickIntoCullSlot: (path) => pickIntoCullSlot(path),
    openAt,
    afterLayoutChange: () => deps.applyTransform(),
  });
  initPinWindow({
    doc: deps.doc,
    win: deps.win,
    shellWin: deps.shellWin,
    view: deps.view,
    // Pinning keeps a toolbar being adjusted as it stands.
    forceExitAdjust: () => forceExitAdjust(),
    showToast: deps.showToast,
    hasImage: () => Boolean(vs.currentEntry()),
    currentPath: () => vs.currentEntry()?.path ?? null,
    setTitlebarDraggable: (on) => deps.setTitlebarDraggable(on),
    updateWindowTitle: () => deps.updateWindowTitle(),
    fitToWindow: () => deps.fitToWindow(),
    navigate: (dir) => deps.navigate(dir),
    rotate: () => deps.doc.getElementById('btn-rotate')?.click(),
    zoom: (delta) => deps.zoom(delta),
    canPan: () => deps.canPan(),
    closeInfoPanel: () => deps.closeInfoPanel?.(),
    leaveCompare: () => exitCullView(),
    leavePlayback: () => deps.leavePlayback?.(),
    leavePure: () => deps.leavePure?.(),
    animCanvas: () => deps.animCanvas?.() ?? null,
    iconSvg: deps.iconSvg,
  });
  initFolderContinuation({
    invoke: deps.invoke,
    viewerMode: () => vs.viewerMode,
    cullActive: () => isCullActive(),
    generation: () => vs.generation,
    currentPath: () => vs.currentEntry()?.path ?? null,
    openWithList: (path, l) => deps.openViewer(path, l, { keepOrigin: true }),
  });
  return {
    keyActions: {
      deleteCurrentImage: (skip) => deleteCurrentImage(skip),
      toggleCullViewer: () => toggleCullView(),
      togglePin: () => togglePin(),
    },
    escapeLayers: {
      compare: { active: () => isCullActive(), leave: () => exitCullView() },
      pinned: { active: () => vs.pinned, leave: () => togglePin() },
    },
  };
}
