// The page's shell: the start sequence, the first-frame report, the heartbeat, the close flow and
// the shared state that the feature modules plug into. Every statement below runs once while the
// module is evaluated, after the document has been parsed.

import * as session from '../viewer/viewer-session.js';
import { getIconSVG } from '../kit/icons.js';
import { customConfirm, confirmHandleKey, closeOnBackdropClick } from '../kit/confirm.js';
import { initContextMenu, showContextMenu, isContextMenuOpen } from '../kit/context-menu.js';
import { initFileOps, copyMoveImages, copyImagePath } from '../files/file-ops.js';
import {
  initViewerActions, copyCurrentImage, printCurrentImage, syncImageButtons,
} from '../files/viewer-actions.js';
import { applyNatSize } from '../kit/pixels.js';
import { lsSet, lsGet } from '../kit/storage.js';
import { dirOf } from '../kit/paths.js';
import { showToast } from '../kit/toast.js';
import {
  getInvoke, getConvertFileSrc, getListen, appVersion, currentWindow, shellDisplayBound,
  getClipboardWriteText, getRevealItemInDir, getSaveDialog, getOpenDialog, getStartDrag, getPrintPage,
  openUrl,
} from './bridge.js';
import {
  initUpdateCheck, getLatestVersion, getAppVersion, checkForUpdate, renderAboutUpdateHint,
} from '../update/update-check.js';
import { createTheme, ACCENT_PRESETS } from './theme.js';
import { loadSettings, updateSettings } from './settings-store.js';
import { syncFlatUi, isFeatureEnabled } from './feature-switches.js';
import { initBossKey, getBossKeyConfig, setBossKeyConfig } from './boss-key.js';
import {
  createFirstFrameReporter, startHeartbeat, createDiscardGuard, createDebounce, waitImageReady as waitReady,
  createWheelActionPref, createPictureHandOver, viewerFrameOf,
} from './first-frame.js';
import { initWindowChrome } from './window-chrome.js';
import { setRawExts, groupRawJpgPairs, indexOfPathInList, pairPathsOf, RAW_EXTS } from '../viewer/pairing.js';
import { displayBoundFor } from '../viewer/view-geometry.js';
import {
  initViewer, openViewer, closeViewer, navigate, hasCurrentImage, previewShown, swapToFullRes, switchPairSide,
  originalLong, publishNatSize,
  maybeUpgradeToFullRes, preloadNeighborImages, setOrigDims, updateQualityToggle, showCurrent,
  pagingTarget, pagingStep,
} from '../viewer/viewer.js';
import {
  view, initZoomPan, zoom, fitToWindow, userOriginalSize, fitWidthView, toggleZoomLock,
  syncOriginalBtn, applyTransform, canPan, restoreFitWidthEdge, setImgTransition, fitWidthMaxScroll,
  naturalMaxScrollY, clampFitWidthOffsets,
} from '../viewer/zoom-pan.js';
import { initImageDetails, loadHistogram, applyImageInfo, fetchInfoFor } from '../viewer/image-details.js';
import {
  initViewerPanels, infoPanelVisible, toggleInfoPanel, closeRightPanelsExcept, showLoading, showError,
} from '../viewer/viewer-panels.js';
import { initViewerNav, goToImage, updateNavIndex } from '../viewer/viewer-nav.js';
import { installShortcuts, leaveOneLayer, topLayer, createPreDispatch } from './shortcuts.js';
import { createPagingPaint } from '../viewer/paging-paint.js';
import { initAnimation } from '../animation/animation.js';
import {
  initOrientSave, saveViewerOrientation, applyExifOrientation, refreshViewerListAfterSave,
} from '../viewer/orient-save.js';
import {
  initToolbarCustomization, isToolbarAdjusting, requestAdjustExit, forceExitAdjust,
} from '../viewer/toolbars.js';
import {
  initViewerModes, toggleFullscreen, toggleImmersive, exitImmersive, fullscreenOn, immersiveOn,
  toggleSpacePreview, openSpacePreview, closeSpacePreview, spacePreviewOpen, spacePreviewStep,
  setPeekSource,
} from '../viewer/viewer-modes.js';
import {
  initColorPick, exitPickColorMode, pickModeActive, closePickPanel, pickPanelOpen,
} from '../viewer/color-pick.js';
import { initViewerMotion } from '../viewer/viewer-motion.js';
import {
  initViewerExtras, viewerHooks, compareView, renderFilmstrip, togglePin,
} from '../viewer/viewer-extras.js';
import { fullResolutionPath, refreshBrowser } from '../viewer/viewer-nav.js';
import { watchDirectory } from '../kit/folder-watch.js';
import { Browser } from '../browser/browser.js';
import { formatBrowserSize } from '../browser/browser-logic.js';
import { initBrowserFileActions } from '../files/browser-file-actions.js';
import {
  initBrowserMode, enterBrowser, enterBrowserAndReveal, enterBrowserAtLastDir, backButton,
} from './browser-mode.js';
import {
  initLaunch, applyCliIntent, maybeShowOnboarding, handleDrop, openSelectionInEdit, ASSOC_EXTS,
} from './launch.js';
import { showBatchProgress } from '../files/batch-progress.js';
import {
  initOcrPanel, clearOcr, hasOcrResult, isOcrSelectMode, setOcrSelectMode, refreshOcrOverlay,
  refreshOcrAvailability,
} from '../ocr/ocr-panel.js';
import { FEATURE_SWITCHES, setFeatureEnabled } from './feature-switches.js';
import { getPlaybackSpeed, getPlaybackEnd, getPlaybackFullscreen } from '../animation/playback.js';
import { isFilmstripEnabled, setFilmstripEnabled } from '../viewer/companions/filmstrip.js';
import { formatSize } from '../kit/format.js';
import { createLazyArea, loadOnEvent, loadOnPress } from './lazy-area.js';

export const APP_NAME = '秀览Vistelo';

// The application icon as markup, `size` CSS pixels square.
export function APP_ICON_HTML(size) {
  const s = Number(size) || 72;
  return `<img class="app-icon" src="app-icon.png" width="${s}" height="${s}" alt="" draggable="false">`;
}

const doc = document;
const root = doc.documentElement;
const ignore = () => {};

// 1. Theme and accent; the background report waits for the bridge.
const darkQuery = window.matchMedia?.('(prefers-color-scheme: dark)') ?? null;
const theme = createTheme({
  root,
  getComputedStyle: (el) => window.getComputedStyle(el),
  get: (k) => lsGet(k),
  set: (k, v) => lsSet(k, v),
  prefersDark: () => Boolean(darkQuery?.matches),
});
theme.applyTheme();
darkQuery?.addEventListener?.('change', () => theme.onSystemSchemeChange());

// 2. The bridge.
const invoke = getInvoke();
export const convertFileSrc = getConvertFileSrc();
if (invoke) theme.bindBridge(invoke);

// 3. Without the bridge the page cannot do anything; the back end shows the window by itself.
if (!invoke) {
  doc.body.innerHTML = '';
  doc.body.className = 'fatal';
  const line = doc.createElement('div');
  line.className = 'fatal-line';
  line.textContent = `${APP_NAME} 初始化失败：桌面外壳的脚本桥不可用，页面无法与程序通信。`;
  doc.body.appendChild(line);
  throw new Error('script bridge unavailable');
}

const call = (name, args) => Promise.resolve().then(() => invoke(name, args ?? {}));
const listen = getListen();
function subscribe(event, handler) {
  if (!listen) return;
  Promise.resolve()
    .then(() => listen(event, handler))
    .catch((err) => console.warn(`listen ${event} failed`, err));
}

// 4. Names.
doc.title = APP_NAME;
const emptyTitle = doc.getElementById('empty-title');
if (emptyTitle) emptyTitle.textContent = APP_NAME;

// 5. State shared with the viewer modules. The view of the image (scale, rotation, offsets, flips,
// layout mode, zoom lock) is zoom-pan.js's `view`; the mode flags (viewer, edit, compare, pinned,
// browser) are the viewer session's.
export const state = {
  infoPanelOpen: lsGet('info_panel_open') !== '0',
  fileName: '',
  errorPath: null,
  errorCopyText: '',
};
export const appPrefs = { defaultZoom: 'fit' };
const wheelPref = createWheelActionPref({ get: (k) => localStorage.getItem(k), set: (k, v) => lsSet(k, v) });
export const getWheelAction = () => wheelPref.get();
export const setWheelAction = (a) => wheelPref.set(a);
// Resolves when the main image shows decoded pixels or after the time-out.
export function waitImageReady(timeoutMs = 4000) {
  return waitReady(doc.getElementById('image-main'), timeoutMs);
}
let appVersionText = '';
// The editor plugs in here once it exists: {isActive, hasEdits, snapshot, exit}.
let editor = null;
// The edit mode of the viewer (ui/editor/edit-mode.js), set up once the viewer is.
let editPage = null;
export function setEditor(e) {
  editor = e;
}

// 6. Icons of the fixed controls; a control that is not on the page yet is skipped.
const CONTROL_ICONS = [
  ['btn-open', 'folder-open'], ['btn-back', 'grid'], ['btn-cull', 'compare'],
  ['btn-filmstrip', 'panel-bottom'], ['btn-edit', 'pencil'], ['btn-watermark-top', 'watermark'],
  ['btn-convert', 'convert'], ['btn-ocr', 'ocr'], ['btn-resize', 'scale'],
  ['btn-rotate', 'rotate-cw'], ['pin-rotate', 'rotate-cw'], ['btn-rotate-left', 'rotate-ccw'],
  ['btn-flip-h', 'flip-h'], ['btn-flip-v', 'flip-v'], ['btn-zoom-out', 'zoom-out'],
  ['btn-zoom-in', 'zoom-in'], ['pin-zoom-out', 'zoom-out'], ['pin-zoom-in', 'zoom-in'],
  ['btn-fit-width', 'fit-width'], ['btn-play', 'play'], ['btn-print', 'printer'],
  ['btn-screen-pick', 'dropper'], ['btn-fullscreen', 'fullscreen'], ['btn-pin', 'pin'],
  ['pin-unpin', 'pin'], ['btn-info', 'info'], ['btn-overflow', 'more-horizontal'],
  ['btn-prev', 'chevron-left'], ['pin-prev', 'chevron-left'], ['btn-next', 'chevron-right'],
  ['pin-next', 'chevron-right'],
];
for (const [id, icon] of CONTROL_ICONS) {
  const el = doc.getElementById(id);
  if (el) el.innerHTML = getIconSVG(icon, 18);
}
doc.getElementById('btn-edit')?.insertAdjacentHTML('beforeend', '<span class="key-hint">E</span>');
const zoomLockBtn = doc.getElementById('btn-zoom-lock');
if (zoomLockBtn) zoomLockBtn.innerHTML = getIconSVG(view.zoomLock ? 'lock' : 'unlock', 15);
const logo = doc.getElementById('titlebar-logo');
if (logo) logo.innerHTML = getIconSVG('image', 18);
syncFlatUi(doc);
const emptyIcon = doc.getElementById('empty-icon');
if (emptyIcon) emptyIcon.innerHTML = APP_ICON_HTML(72);
for (const btn of doc.querySelectorAll('.info-panel-close')) {
  if (!btn.querySelector('svg')) btn.innerHTML = getIconSVG('x', 14);
}

// The close flow and every other road that would lose unsaved edits.
const guard = createDiscardGuard({ getEditor: () => editor, confirm: customConfirm });
export const confirmDiscardEdits = guard.confirmDiscardEdits;

async function exitApp() {
  await call('exit_app').catch(ignore);
}

// 8. Modules that need the shell's state.
initBossKey({
  minimize: () => call('boss_key_hide').catch(ignore),
  exit: async () => {
    if (await confirmDiscardEdits('有未保存的编辑，退出将丢失修改，确定吗？')) await exitApp();
  },
});

// 9. Title bar, window controls and geometry.
function applyNatSizes() {
  for (const id of ['image-main', 'cull-img-a', 'cull-img-b', 'space-preview-img']) {
    const el = doc.getElementById(id);
    if (el) applyNatSize(el);
  }
  if (session.editMode) editPage?.editor._applyCanvasNatSize();
}
const chrome = initWindowChrome({
  doc,
  win: currentWindow,
  appName: APP_NAME,
  getVersion: () => appVersionText,
  getTitleState: () => ({
    newVersion: getLatestVersion(),
    editMode: session.editMode,
    editHiRes: Boolean(editPage?.hd),
    viewerMode: !session.browserMode && Boolean(state.fileName),
    fileName: state.fileName,
  }),
  isPinned: () => session.pinned,
  togglePin: () => togglePin(),
  updateSettings,
  showToast,
  onResize: applyNatSizes,
});
export const updateWindowTitle = chrome.updateWindowTitle;
export const saveWindowBounds = chrome.saveWindowBounds;
// The update check keeps the title's "new version" hint; its silent check runs a few seconds in.
initUpdateCheck({ updateWindowTitle: () => updateWindowTitle(), confirmDiscardEdits, appIconHtml: APP_ICON_HTML, closeOnBackdropClick });
appVersion()
  .then((v) => {
    appVersionText = String(v ?? '');
    updateWindowTitle();
  })
  .catch(() => updateWindowTitle());

// 9b. The viewer. It asks the display command for pictures no larger than the largest screen:
// the web view decodes an <img> at its full size, so a 24 MP photo would cost seconds and close
// to a gigabyte for pixels nobody can see; the full-resolution tier is fetched when zoomed.
const scr = window.screen;
const ratio = window.devicePixelRatio || 1;
// A shell that knows every monitor may say so (`displayBound`, the largest long edge in physical
// pixels), so that the page's requests meet the launch pre-render of the back end in its cache.
const shellBound = shellDisplayBound();
session.setDisplayBound(shellBound > 0 ? displayBoundFor([{ width: shellBound, height: 0 }])
  : displayBoundFor([{ width: (scr?.width ?? 0) * ratio, height: (scr?.height ?? 0) * ratio }]));
export { openViewer, closeViewer, navigate, goToImage, hasCurrentImage };
const isViewer = () => session.viewerMode;
const player = initAnimation({ doc, icon: (name) => getIconSVG(name, 16) });
const isEditing = () => session.editMode;
// The folder grid: the page's base layer, shown in browser mode.
// The desktop's open and save dialogs: the chosen path(s), or null when cancelled.
const openDialog = (options) => {
  const open = getOpenDialog();
  return open ? open(options) : Promise.reject(new Error('open dialog unavailable'));
};
const saveDialog = (options) => {
  const save = getSaveDialog();
  return save ? save(options) : Promise.reject(new Error('save dialog unavailable'));
};
const startDrag = getStartDrag();
export const browser = new Browser({
  invoke: call,
  convertFileSrc: (path) => convertFileSrc(path),
  container: doc.getElementById('browser-container'),
  onOpenImage: (path, list) => openViewer(path, list),
  loadSettings,
  updateSettings,
  chooseFolder: () => openDialog({ directory: true, title: '选择文件夹' }),
  startDrag: (paths) => (startDrag
    ? startDrag({ item: paths, options: { mode: 'copy' } }, () => {})
    : Promise.reject(new Error('桌面外壳不支持拖出'))),
  doc,
  win: window,
});
browser.hide();
// The shell's clipboard where it has one: the web view's own refuses writes without a gesture.
function writeClipboardText(text) {
  const write = getClipboardWriteText();
  return write ? write(text) : navigator.clipboard.writeText(text);
}
initViewerPanels({
  doc,
  state,
  onInfoPanelShown: () => loadHistogram(),
  revealFile: (path) => {
    const reveal = getRevealItemInDir();
    Promise.resolve()
      .then(() => (reveal ? reveal(path) : Promise.reject(new Error('opener unavailable'))))
      .catch(() => showToast('无法打开文件管理器', 'error', 2400));
  },
  writeClipboardText: (text) => writeClipboardText(text),
  clearOcr: () => clearOcr(),
});
initImageDetails({
  doc,
  invoke: call,
  generation: () => session.generation,
  currentEntry: () => session.currentEntry(),
  infoPanelVisible,
  setOrigDims,
  updateQualityToggle: () => updateQualityToggle(),
  updateWindowTitle: () => updateWindowTitle(),
  setFileName: (name) => {
    state.fileName = name;
  },
  editExif: () => showExifEditDialog(),
});
initViewerNav({
  doc,
  invoke: call,
  updateSettings,
  list: () => session.imageList,
  index: () => session.currentIndex,
  openAt: (path) => openViewer(path, null, { rescan: false }),
  browser: () => browser,
  preloadNeighbors: () => preloadNeighborImages(),
  renderFilmstrip: () => renderFilmstrip(),
});
initZoomPan({
  doc,
  win: window,
  appPrefs,
  updateSettings,
  isViewer,
  isEditing,
  isBrowser: () => session.browserMode,
  hasImage: () => hasCurrentImage(),
  previewShown: () => previewShown(),
  generation: () => session.generation,
  swapToFullRes: () => swapToFullRes(),
  originalLong: () => originalLong(),
  publishNatSize: () => publishNatSize(),
  maybeUpgradeToFullRes: () => maybeUpgradeToFullRes(),
  waitImageReady: (ms) => waitImageReady(ms),
  navigate: (dir) => navigate(dir),
  tugReset: () => motion.wheel.tugReset(),
  ...compareView,
  onTransform: (css) => {
    if (player.active) player.sync(null, css);
    refreshOcrOverlay();
  },
});
// The slideshow and the wheel; their hooks join the viewer's below.
const motion = initViewerMotion({
  doc,
  view,
  compareOpen: () => session.cullMode,
  pinned: () => session.pinned,
  icon: (name) => getIconSVG(name, 16),
  invoke: call,
  convertFileSrc: (path) => convertFileSrc(path),
  viewerOpen: () => session.viewerMode,
  editing: () => session.editMode,
  images: () => session.imageList,
  currentIndex: () => session.currentIndex,
  currentPath: () => session.currentEntry()?.path ?? null,
  navigate: (dir, opts) => navigate(dir, opts),
  goToIndex: (i) => goToImage(i),
  displayArgs: (path, opts) => session.displayArgs(path, opts),
  zoom: (delta, x, y) => zoom(delta, x, y),
  wheelAction: () => getWheelAction(),
  isFeatureEnabled,
  applyTransform,
  setImgTransition,
  fitWidthMaxScroll,
  naturalMaxScrollY,
  clampFitWidthOffsets,
  fullscreen: () => fullscreenOn(),
  toggleFullscreen: () => toggleFullscreen(),
  pureMode: () => immersiveOn(),
  leavePureMode: () => exitImmersive(),
  leaveToolbarCustomize: () => forceExitAdjust(),
});
// The arrow key's step that the window paints by itself (set up with the hand-over below).
let paging = null;
initViewer({
  doc,
  win: window,
  invoke: call,
  convertFileSrc: (path) => convertFileSrc(path),
  state,
  appPrefs,
  confirmDiscardEdits,
  updateWindowTitle: () => updateWindowTitle(),
  hooks: {
    ...viewerHooks,
    ...motion.hooks,
    // An animated picture is handed to the frame player, which draws over the element and
    // waits on the first frame for the play button or the space bar.
    startAnimation: (entry, dispPath) => {
      if (session.editMode || !entry || !dispPath) return;
      const img = doc.getElementById('image-main');
      player.load(entry.path, convertFileSrc(dispPath))
        .then((ok) => {
          if (!ok || session.currentEntry() !== entry) return;
          player.sync(img, img.style.transform);
        })
        .catch((err) => console.error(err))
        .finally(() => syncImageButtons());
    },
    stopAnimation: () => {
      player.dispose();
      syncImageButtons();
    },
    applyExifOrientation: (exif) => applyExifOrientation(exif),
    closeSpacePreview: () => closeSpacePreview(),
    enterBrowserAndReveal: (path) => enterBrowserAndReveal(path),
    viewerOpened: (path) => {
      doc.body.classList.remove('browser-mode');
      viewerHooks.viewerOpened(path);
    },
    leaveImage: () => {
      exitPickColorMode();
      clearOcr();
      syncImageButtons();
    },
    imageLoaded: () => syncImageButtons(),
    pagingCheck: () => paging?.check(),
    pagingLeave: () => paging?.disarm(),
    leaveViewerExtras: async () => {
      forceExitAdjust();
      await motion.leaveViewer();
      player.dispose();
      exitPickColorMode();
      clearOcr();
      if (immersiveOn()) await exitImmersive();
      if (fullscreenOn()) await toggleFullscreen();
      await viewerHooks.leaveViewerExtras();
      syncImageButtons();
    },
  },
});
const extras = initViewerExtras({
  doc,
  win: window,
  view,
  invoke: call,
  convertFileSrc: (path) => convertFileSrc(path),
  session,
  openViewer,
  closeViewer,
  showCurrent,
  fitToWindow,
  applyTransform,
  zoom: (delta) => zoom(delta, undefined, undefined, true),
  canPan,
  navigate: (dir) => navigate(dir),
  shellWin: currentWindow,
  setTitlebarDraggable: (on) => chrome.setTitlebarDraggable(on),
  updateWindowTitle: () => updateWindowTitle(),
  confirm: customConfirm,
  fullResolutionPath,
  closeInfoPanel: () => {
    if (infoPanelVisible()) toggleInfoPanel();
  },
  showToast,
  iconSvg: getIconSVG,
  showInfo: (entry) => (entry._info ? applyImageInfo(entry._info) : fetchInfoFor(entry, session.generation)),
  leavePlayback: () => motion.playback.exitPlayback(),
  stopAnimation: () => player.dispose(),
  leavePure: () => (immersiveOn() ? exitImmersive() : undefined),
  animCanvas: () => (player.active ? player.canvas : null),
  refreshBrowser: () => refreshBrowser(),
  fadeOutPicture: async (ms) => {
    const box = doc.getElementById('image-container');
    box?.classList.add('deleting');
    await new Promise((resolve) => setTimeout(resolve, ms));
    box?.classList.remove('deleting');
  },
  rescanViewer: () => rescanViewerList(),
  showViewerError: (text) => showError(text),
  updateNavIndex: () => updateNavIndex(),
  afterWrite: (paths) => browser.refreshAfterWrite(paths),
  dropCullMark: (path) => browser.removeDeletedFromCull([path]),
});
// Edit mode: the editor takes the picture the viewer shows. Its modules load on first use (the
// edit and watermark buttons, E, a launch into edit mode), so that the first picture does not wait
// for them and a viewing that never edits never holds them.
export { editPage };
const editArea = createLazyArea(() => Promise.all([
  import('../editor/edit-mode.js'), import('../editor/editor-tools.js'),
])
  .then(([{ initEditMode }, { initEditorTools }]) => {
    const page = initEditMode({
      doc,
      win: window,
      session,
      icon: getIconSVG,
      showToast,
      confirm: (message, title, options) => customConfirm(message, title, options),
      natSize: (el, w, h) => applyNatSize(el, w, h),
      viewer: {
        previewShown: () => previewShown(),
        view,
        resetTransform: () => fitToWindow(),
        updateWindowTitle: () => updateWindowTitle(),
        compareOpen: () => session.cullMode,
        leaveCompare: async () => extras.escapeLayers.compare?.leave(),
        waitForDecode: (path) => session.waitForDecode(path, doc.getElementById('image-main')),
        stopSlideshow: () => (motion.playback.playback.active ? motion.playback.exitPlayback() : undefined),
        pinned: () => session.pinned,
        stopAnimation: () => {
          const playing = Boolean(player.active);
          player.dispose();
          return playing;
        },
        leavePure: () => (immersiveOn() ? exitImmersive() : undefined),
        clearOcr: () => clearOcr(),
        settle: () => motion.wheel.tugReset(),
        cancelScreenPick: () => exitPickColorMode(),
        forceExitAdjust: () => forceExitAdjust(),
      },
    });
    initEditorTools(page, {
      doc,
      win: window,
      session,
      storage: window.localStorage,
      confirm: (message, title) => customConfirm(message, title),
      saveDialog,
      openDialog,
      fileUrl: (path) => convertFileSrc(path),
      refreshAfterSave: (paths) => refreshViewerListAfterSave(paths),
      showCurrent: () => showCurrent(),
    });
    editPage = page;
    setEditor(page.guard);
    return page;
  }));
const loadEditMode = () => editArea.load();
const enterEditMode = () => loadEditMode().then((page) => page.enterEditMode());
loadOnPress(doc, ['btn-edit', 'btn-watermark-top'], editArea, (err) => console.error(err));
initLaunch({
  doc,
  invoke: call,
  appName: APP_NAME,
  appIconHtml: APP_ICON_HTML,
  openViewer: (path, list) => openViewer(path, list),
  isRequested: (path) => session.isRequested(path),
  isViewer,
  loadSettings,
  updateSettings,
  openSpacePreview: (path) => openSpacePreview(path),
  enterBrowser: (dir) => enterBrowser(dir),
  selectInBrowser: (paths, options) => browser.selectPaths(paths, options),
  isEditing,
  waitForDecode: (path) => session.waitForDecode(path, doc.getElementById('image-main')),
  enterEditMode,
  browserSelection: () => ({
    active: session.browserMode,
    paths: [...browser.selectedPaths],
    list: browser.filteredImages,
  }),
});
initOrientSave({
  doc,
  view,
  invoke: call,
  session,
  applyTransform: () => applyTransform(),
  fitToWindow: () => fitToWindow(),
  isCompare: () => session.cullMode,
  isPinned: () => session.pinned,
  animPlaying: () => Boolean(player.active),
  showCurrent: () => showCurrent(),
  saveDialog,
  updateNavIndex: () => updateNavIndex(),
  renderFilmstrip: () => renderFilmstrip(),
  afterSaveRefresh: (paths) => browser.refreshAfterWrite(paths),
  win: window,
  setWindowSize: (size, unit) => currentWindow.setSize(size, unit),
});
initViewerModes({
  doc,
  win: window,
  invoke: call,
  convertFileSrc: (path) => convertFileSrc(path),
  windowOps: currentWindow,
  isPinned: () => session.pinned,
  unpin: () => togglePin(),
  playbackActive: () => motion.playback.playback.active,
  exitPlayback: () => motion.leaveViewer(),
  forceExitAdjust: () => forceExitAdjust(),
  infoPanelVisible: () => infoPanelVisible(),
  toggleInfoPanel: () => toggleInfoPanel(),
  clearOcr: () => clearOcr(),
  afterLayoutChange: () => {
    if (view.fitWidthMode) restoreFitWidthEdge();
    applyTransform();
  },
});
setPeekSource({
  target: () => browser.peekTarget(),
  list: () => browser.filteredImages.map((e) => e.path),
});
initBrowserMode({
  doc,
  session,
  browser,
  closeSpacePreview: () => closeSpacePreview(),
  forceExitAdjust: () => forceExitAdjust(),
  confirmDiscardEdits: (message) => confirmDiscardEdits(message),
  closeViewer: () => closeViewer(),
  watchDirectory: (dir) => watchDirectory(call, dir),
  updateWindowTitle: () => updateWindowTitle(),
  showToast,
  loadSettings,
});
initColorPick({
  doc,
  invoke: call,
  icon: getIconSVG,
  canPick: () => session.viewerMode && !session.editMode && hasCurrentImage()
    && Boolean(doc.getElementById('image-main')?.getAttribute('src')),
  closeRightPanelsExcept: (which) => closeRightPanelsExcept(which),
  writeClipboardText: (text) => writeClipboardText(text),
});
initOcrPanel({
  viewerState: {
    get viewerMode() { return session.viewerMode; },
    get editMode() { return session.editMode; },
    get imageList() { return session.imageList; },
    get currentIndex() { return session.currentIndex; },
    get cullViewActive() { return session.cullMode; },
  },
  imgEl: doc.getElementById('image-main'),
  imageArea: doc.getElementById('image-area'),
  viewerOverlay: doc.getElementById('viewer-overlay'),
  exitCullView: () => extras.escapeLayers.compare?.leave(),
  hasCurrentImage: () => hasCurrentImage(),
  syncOcrPanelOffset: () => {
    for (const id of ['ocr-panel', 'pick-panel']) {
      const panel = doc.getElementById(id);
      if (panel) panel.style.right = '16px';
    }
  },
  onPanelOpen: () => closeRightPanelsExcept('ocr'),
});
initContextMenu({ icon: getIconSVG });
// The rename dialog, loaded on first use; the grid passes its own follow-up (onDone), the viewer
// uses this one: the grid under the viewer learns of the new names and the viewer shows the
// renamed file.
const renameArea = createLazyArea(() => import('../files/rename-dialog.js').then((rename) => {
  rename.initRenameDialog({
    doc,
    invoke: call,
    showToast,
    lists: () => [browser.images ?? [], session.imageList],
    activePath: () => (session.viewerMode && hasCurrentImage() ? session.currentEntry()?.path ?? null : null),
    invalidateThumbs: (paths) => browser.invalidateThumbCache(paths),
    afterRename: async ({ paths, showPath }) => {
      if (session.viewerMode && showPath) {
        if (browser.currentDir) browser.refreshAfterWrite(paths).catch(ignore);
        await openViewer(showPath, null, { keepOrigin: true });
      } else {
        await refreshBrowser();
      }
    },
  });
  return rename;
}));
export const showRenameDialog = (pathOrPaths, options) => renameArea.load()
  .then((rename) => rename.showRenameDialog(pathOrPaths, options), (err) => console.error(err));
// The files a row path stands for: both files of a RAW+JPG pair, wherever the pair is listed.
function filesOfPath(path) {
  for (const list of [browser.images ?? [], session.imageList]) {
    const i = indexOfPathInList(list, path);
    if (i >= 0) return pairPathsOf(list[i]);
  }
  return [path];
}
initFileOps({
  invoke: call,
  showToast,
  pickFolder: (title, startDir) => openDialog({ directory: true, title, ...(startDir ? { defaultPath: startDir } : {}) }),
  filesOf: filesOfPath,
  writeText: (text) => writeClipboardText(text),
  refresh: () => refreshBrowser(),
});
initViewerActions({
  doc,
  win: window,
  invoke: call,
  showToast,
  convertFileSrc: (path) => convertFileSrc(path),
  session,
  hasImage: () => hasCurrentImage(),
  view,
  animPlaying: () => Boolean(player.active),
  canPick: () => session.viewerMode && !session.editMode && hasCurrentImage()
    && Boolean(doc.getElementById('image-main')?.getAttribute('src')),
  fullResolutionPath: (entry) => fullResolutionPath(entry),
  showLoading,
  printPage: () => {
    const print = getPrintPage();
    return print ? print() : Promise.reject(new Error('桌面外壳不支持打印'));
  },
  copyMoveImages,
  copyImagePath,
  reveal: (path) => {
    const reveal = getRevealItemInDir();
    Promise.resolve()
      .then(() => (reveal ? reveal(path) : Promise.reject(new Error('opener unavailable'))))
      .catch(() => showToast('无法打开文件管理器', 'error'));
  },
  switchPairSide: () => switchPairSide(),
  rename: (path) => showRenameDialog(path),
  deleteCurrentImage: (skip) => extras.keyActions.deleteCurrentImage(skip),
  closeViewer: () => closeViewer(),
  renderFilmstrip: () => renderFilmstrip(),
  showCurrent: () => showCurrent(),
  showConvertMenu: (e) => showViewerConvertMenu(e),
  showResizeDialog: (path) => showResizeDialog(path),
  enterEditMode,
});
// The settings dialog and the key quick reference load on first use (their keys, the browser's
// buttons, the events that open them); until then neither is open, so neither takes a key.
const settingsArea = createLazyArea(() => Promise.all([
  import('../settings/settings-dialog.js'), import('../settings/shortcuts-help.js'),
  import('../settings/settings-logic.js'),
]).then(([dialog, help, logic]) => {
  dialog.initSettingsDialog({
    appName: APP_NAME,
    appIconHtml: APP_ICON_HTML,
    themeState: {
      presets: ACCENT_PRESETS,
      getMode: () => theme.getMode(),
      setMode: (m) => theme.setMode(m),
      setAccent: (id) => theme.setAccent(id),
      applyTheme: () => theme.applyTheme(),
      applyAccentColor: () => theme.applyAccentColor(),
      syncAppearanceSettingsUI: () => theme.syncAppearanceSettingsUI(),
    },
    appPrefs,
    syncOriginalBtn: () => syncOriginalBtn(),
    getWheelAction,
    setWheelAction,
    isFilmstripEnabled: () => isFilmstripEnabled(),
    setFilmstripEnabled: (on) => setFilmstripEnabled(on),
    featureSwitches: {
      list: FEATURE_SWITCHES,
      isEnabled: (key, defaultOn) => isFeatureEnabled(key, defaultOn),
      setEnabled: (key, on) => setFeatureEnabled(key, on),
    },
    getPlaybackSpeed: () => getPlaybackSpeed(),
    getPlaybackEnd: () => getPlaybackEnd(),
    getPlaybackFullscreen: () => getPlaybackFullscreen(),
    captureKeys: { fields: logic.CAPTURE_FIELDS, buildAccel: logic.buildAccel, prettyAccel: logic.prettyAccel },
    pickPathOf: logic.pickPathOf,
    getBossKeyConfig: () => getBossKeyConfig(),
    setBossKeyConfig: (patch) => setBossKeyConfig(patch),
    refreshOcrAvailability: () => refreshOcrAvailability(),
    getAppVersion: () => getAppVersion(),
    checkForUpdate: (manual) => checkForUpdate(manual),
    renderAboutUpdateHint: () => renderAboutUpdateHint(),
    openUrl: (url) => openUrl(url),
    openDialog,
    formatSize,
    assocExts: ASSOC_EXTS,
  });
  return { ...dialog, ...help };
}));
loadOnEvent(window, ['open-settings', 'open-shortcuts'], settingsArea, (err) => console.error(err));
initToolbarCustomization({
  doc,
  win: window,
  icon: getIconSVG,
  confirm: (message, title, options) => customConfirm(message, title, options),
});

// The image dialogs: the batch ones of the grid and those of the picture on screen (resize,
// conversion, EXIF). They load on first use.
const dialogArea = createLazyArea(() => Promise.all([
  import('../files/image-dialogs.js'), import('../files/batch-dialogs.js'),
]).then(([image, batch]) => {
  image.initImageDialogs({
    doc,
    win: window,
    invoke: call,
    currentPath: () => (hasCurrentImage() ? session.currentEntry()?.path ?? null : null),
    saveDialog,
    reopen: (path) => openViewer(path, null, { keepOrigin: true }),
  });
  batch.initBatchDialogs({
    browser,
    invoke: call,
    openDialog,
    showResizeDialog: (path) => image.showResizeDialog(path),
  });
  return { ...image, ...batch };
}));
const withDialogs = (use) => dialogArea.load().then(use, (err) => console.error(err));
const showResizeDialog = (path) => withDialogs((d) => d.showResizeDialog(path));
const showExifEditDialog = () => withDialogs((d) => d.showExifEditDialog());
const showViewerConvertMenu = (anchor) => withDialogs((d) => d.showViewerConvertMenu(anchor));
export const openBatchDialog = (kind, paths) => withDialogs((d) => d.openBatchDialog(kind, paths));

// The grid's file actions, reached through the browser's window events and the key table.
const browserFileActions = initBrowserFileActions({
  browser,
  invoke: call,
  showToast,
  confirm: (message, title, options) => customConfirm(message, title, options),
  showContextMenu,
  openRename: (paths, options) => showRenameDialog(paths, options),
  copyMoveImages,
  copyImagePath,
  reveal: (path) => {
    const reveal = getRevealItemInDir();
    return reveal ? reveal(path) : Promise.reject(new Error('opener unavailable'));
  },
  openViewer: (path, list) => openViewer(path, list),
  showBatchProgress: (title, total, options) => showBatchProgress(title, total, { doc, ...options }),
  subscribe,
  convertFileSrc: (path) => convertFileSrc(path),
  formatSize: formatBrowserSize,
  openBatchDialog: (kind, paths) => openBatchDialog(kind, paths),
  doc,
  win: window,
});

// What the key table calls (ui/shortcuts.js).
export const viewerKeyActions = {
  mode: () => (session.editMode ? 'edit' : session.browserMode ? 'browser' : session.viewerMode ? 'viewer' : 'empty'),
  currentIndex: () => session.currentIndex,
  imageCount: () => session.imageList.length,
  navigate: (dir) => navigate(dir),
  goToImage: (i) => goToImage(i),
  zoom: (delta) => zoom(delta),
  fitToWindow: (animate) => fitToWindow(animate),
  originalSize: () => userOriginalSize(true),
  fitWidth: () => {
    if (session.viewerMode && !session.editMode && !session.cullMode) fitWidthView(true);
  },
  toggleZoomLock: () => toggleZoomLock(),
  closeViewer: () => closeViewer(),
  animActive: () => player.active,
  animToggle: () => player.toggle(),
  animStep: (delta) => player.step(delta),
  saveViewerOrientation: () => saveViewerOrientation(),
  toggleFullscreen: () => toggleFullscreen(),
  toggleImmersive: () => toggleImmersive(),
  toggleSpacePreview: () => toggleSpacePreview(),
  openFileDialog: () => openFileDialog(),
  copyCurrentImage: () => copyCurrentImage(),
  printCurrentImage: () => printCurrentImage(),
  renameCurrent: () => {
    if (session.viewerMode && hasCurrentImage() && !session.cullMode) showRenameDialog(session.currentEntry().path);
  },
  openSettingsDialog: () => settingsArea.load().then((area) => area.openSettingsDialog(), (err) => console.error(err)),
  openShortcutsHelp: () => settingsArea.load().then((area) => area.openShortcutsHelp(), (err) => console.error(err)),
  inGrid: () => session.browserMode && !session.editMode
    && !doc.activeElement?.closest?.('input, textarea, [contenteditable="true"]'),
  get editor() { return editPage?.editor; },
  enterEditMode,
  saveImageAs: () => editPage?.saveImageAs(),
  copyEditedImage: () => editPage?.copyEditedImage(),
  straightenNudge: (e) => Boolean(editPage?.straightenNudge(e)),
  openSelectionInEdit: () => openSelectionInEdit(),
};
// The layers above the viewer, in the order Escape leaves them.
const openLayers = () => ({
  toolbarCustomize: { active: () => isToolbarAdjusting(), leave: () => requestAdjustExit() },
  colorPickWait: { active: () => pickModeActive(), leave: () => exitPickColorMode() },
  peek: { active: () => spacePreviewOpen(), leave: () => closeSpacePreview() },
  colorPickPanel: { active: () => pickPanelOpen(), leave: () => closePickPanel() },
  ocrRegion: { active: () => isOcrSelectMode(), leave: () => setOcrSelectMode(false) },
  ocrResult: { active: () => hasOcrResult(), leave: () => clearOcr() },
  pure: { active: () => immersiveOn(), leave: () => exitImmersive() },
  fullscreen: { active: () => fullscreenOn(), leave: () => toggleFullscreen() },
  ...extras.escapeLayers,
  edit: editPage?.escapeLayer ?? { active: () => false, leave: ignore },
  viewer: { active: () => session.viewerMode, leave: () => closeViewer() },
});
installShortcuts({
  ...viewerKeyActions,
  ...browserFileActions,
  ...motion.keyActions,
  ...extras.keyActions,
  // The editor as it is when a key comes (it is built on first use); the spreads above copy values.
  get editor() { return editPage?.editor; },
  browser,
  doc,
  preDispatch: createPreDispatch({
    // The settings dialog and the key quick reference take the keyboard while open.
    confirmHandleKey: (e) => Boolean(settingsArea.area?.settingsHandleKey(e)
      || settingsArea.area?.shortcutsHelpHandleKey(e)),
    peekOpen: () => spacePreviewOpen(),
    closePeek: () => closeSpacePreview(),
    peekStep: (dir) => spacePreviewStep(dir),
    ...motion.playbackLayer,
  }),
  escapeLayers: () => leaveOneLayer(openLayers()),
});

// The confirm dialog, and under it the rename dialog, take every key while open.
doc.addEventListener('keydown', (e) => {
  if (confirmHandleKey(e) || renameArea.area?.renameDialogHandleKey(e)) e.stopImmediatePropagation();
}, true);

// A right-click opens only the page's own menus; where none is drawn, nothing opens.
doc.addEventListener('contextmenu', (e) => e.preventDefault());

// 10. A retired editor colour is forgotten, so the editor, built on first use, starts from its
// default red.
const editColor = lsGet('edit_color');
if (editColor && ['#F5A623', '#2FB9B0', '#2E7BB5'].includes(editColor.toUpperCase())) {
  try {
    localStorage.removeItem('edit_color');
  } catch {
    // storage unavailable: nothing was kept either
  }
}

// 11. A change of the display scaling may change the ratio without a resize.
function watchPixelRatio() {
  const q = window.matchMedia?.(`(resolution: ${window.devicePixelRatio}dppx)`);
  q?.addEventListener?.('change', () => {
    applyNatSizes();
    watchPixelRatio();
  }, { once: true });
}
watchPixelRatio();

// 12. Preferences from the settings file.
export async function loadAppPrefs() {
  try {
    const s = await loadSettings();
    if (s && (s.default_zoom === 'fit' || s.default_zoom === '100')) appPrefs.defaultZoom = s.default_zoom;
  } catch {
    // keep "fit"
  }
  syncOriginalBtn();
}
loadAppPrefs();
call('get_raw_exts_cmd')
  .then((list) => setRawExts(list))
  .catch(ignore);
// The window may be showing the launch picture itself above the page; it goes once the viewer
// shows the picture (or the launch has ended without one), and the viewer's frame goes with the
// report so that the next launch paints at the same place.
function currentViewerFrame() {
  return viewerFrameOf({
    container: doc.getElementById('image-container'),
    layer: doc.getElementById('viewer-overlay'),
    body: doc.body,
    width: window.innerWidth,
    height: window.innerHeight,
  });
}
function launchPictureSettled() {
  const picture = doc.getElementById('image-main');
  if (!session.viewerMode || !picture || picture.hidden || !picture.getAttribute('src')) return true;
  if (!picture.complete || !(picture.naturalWidth > 0) || picture.classList.contains('fading')) return false;
  return Number(getComputedStyle(picture).opacity) >= 1;
}
const handOver = createPictureHandOver({
  raf: (fn) => requestAnimationFrame(fn),
  settled: launchPictureSettled,
  report: () => call('viewer_picture_shown', { frame: currentViewerFrame() }),
});
// A layout that changed later (filmstrip, details panel) is where the next launch paints.
const reportFrame = createDebounce(() => {
  const frame = currentViewerFrame();
  if (frame && handOver.done) call('viewer_picture_shown', { frame }).catch(ignore);
}, 1000);
const frameWatch = new MutationObserver(() => {
  reportFrame();
  paging.input();
});
for (const node of [doc.body, doc.getElementById('viewer-overlay')]) {
  if (node) frameWatch.observe(node, { attributes: true, attributeFilter: ['class'] });
}
window.addEventListener('resize', () => reportFrame());

// An arrow key's step is painted by the window itself the moment the key goes down, when the
// key would step the plain fitted viewer: no layer above it, no dialog, menu or typing.
const TYPING = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';
// (Editing, compare and pinned are layers too, and the viewer's target is only a fitted one.)
function pagingPlain() {
  if (motion.playback.playback.active || topLayer(openLayers()) !== 'viewer' || isContextMenuOpen()) return false;
  if (doc.activeElement?.matches?.(TYPING)) return false;
  return ![...doc.querySelectorAll('.dialog-overlay, .onboarding-overlay')].some((n) => n.getClientRects().length > 0);
}
paging = createPagingPaint({
  send: (args) => call('viewer_paging', args).catch(ignore),
  raf: (fn) => requestAnimationFrame(fn),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (id) => clearTimeout(id),
  plain: pagingPlain,
  target: () => pagingTarget(),
  step: () => pagingStep(),
});
// Whatever the user does may change what a key does: the window forgets its step until things
// are still again. Dialogs and menus arrive as new children of the body.
for (const type of ['keydown', 'pointerdown', 'wheel', 'contextmenu', 'resize']) {
  window.addEventListener(type, () => paging.input(), { capture: true, passive: true });
}
new MutationObserver(() => paging.input()).observe(doc.body, { childList: true });
// The previous and next buttons show while the pointer is over the picture; the window's picture
// leaves them uncovered.
for (const type of ['mouseenter', 'mouseleave']) doc.getElementById('image-area')?.addEventListener(type, () => paging.check());
subscribe('viewer-paging-painted', (e) => paging.painted(Number(e?.payload?.serial)));

Promise.resolve()
  .then(() => applyCliIntent())
  .catch(ignore)
  .then(() => handOver.start())
  .then(() => maybeShowOnboarding())
  .catch(ignore);
subscribe('cli-open', () => applyCliIntent());
if (listen) subscribe('file-drop', (e) => handleDrop(e?.payload));
else console.warn('拖放不可用：桌面外壳没有事件通道');

// 13. Messages from the capture windows.
subscribe('capture-toast', (e) => {
  const p = e?.payload ?? {};
  if (p.message) showToast(String(p.message), p.kind || 'info', 2600);
});

// 14. Starting state: the viewer layer with its empty state, outside viewer mode.
doc.getElementById('browser-container')?.setAttribute('hidden', '');
doc.getElementById('viewer-overlay')?.removeAttribute('hidden');

// 15. The back end never closes the window itself; it asks here.
subscribe('close-requested', async () => {
  if (await confirmDiscardEdits('有未保存的编辑，关闭将丢失修改，确定吗？')) await exitApp();
});

// 16. Heartbeat: the back end reloads a page whose heartbeat stays away.
startHeartbeat({ beat: () => call('ui_heartbeat'), setRepeating: (fn, ms) => setInterval(fn, ms) });

// 17. A note after the back end restarted a frozen program.
call('self_heal_note')
  .then((note) => {
    if (typeof note === 'string' && note.trim()) showToast(note, 'info', 5000);
  })
  .catch(ignore);

// 18. A changed folder on disk; the browser and the viewer refresh through these hooks.
export const dirChangedHooks = [];
const onDirChanged = createDebounce(() => {
  if (session.editMode) return;
  for (const hook of dirChangedHooks) {
    Promise.resolve().then(hook).catch(ignore);
  }
}, 300);
// In the viewer: the list follows the folder; a deleted current image gives way to the first
// remaining one, an emptied folder closes the viewer.
async function rescanViewerList() {
  if (!session.viewerMode || session.editMode || !hasCurrentImage()) return;
  const stillCurrent = session.beginScan();
  const path = session.currentEntry().path;
  const reply = await call('scan_directory_from_file', { filePath: path, watch: false });
  if (!stillCurrent()) return;
  const list = groupRawJpgPairs(Array.isArray(reply) ? reply[0] : [], path);
  const idx = indexOfPathInList(list, path);
  session.replaceList(list, idx);
  if (idx >= 0) updateNavIndex();
  else if (list.length) await openViewer(list[0].path, null, { rescan: false });
  else await closeViewer();
}
dirChangedHooks.push(rescanViewerList);
dirChangedHooks.push(async () => {
  if (session.browserMode && browser.currentDir) await browser.refreshGrid();
});
subscribe('dir-changed', () => onDirChanged());

window.addEventListener('toggle-theme', () => {
  const mode = theme.toggle();
  showToast(mode === 'light' ? '浅色模式' : '深色模式', 'info', 1200);
});

// 18b. The grid's own messages, and the roads into the grid and to the open dialog.
window.addEventListener('browser-toast', (e) => {
  if (e.detail?.text) showToast(String(e.detail.text), e.detail.type || 'info', 2600);
});
window.addEventListener('browser-folder-opening', () => closeSpacePreview());

// The open dialog for one image, shown in the viewer.
async function openFileDialog() {
  try {
    // The chooser starts in the folder of the image on screen; its recent-files view would not
    // take a typed path.
    const here = hasCurrentImage() ? dirOf(session.currentEntry().path) : '';
    const chosen = await openDialog({
      multiple: false,
      ...(here ? { defaultPath: here } : {}),
      filters: [{ name: '图片', extensions: [...new Set([...ASSOC_EXTS, ...RAW_EXTS])] }],
    });
    if (typeof chosen === 'string' && chosen) await openViewer(chosen, null);
  } catch (err) {
    showToast(`打开文件失败: ${err?.message ?? err}`, 'error', 3000);
  }
}
const onClick = (id, fn) => doc.getElementById(id)?.addEventListener('click', fn);
onClick('btn-open', () => openFileDialog());
onClick('btn-resize', () => {
  if (hasCurrentImage()) showResizeDialog();
  else showToast('请先打开图片', 'info', 1500);
});
onClick('btn-convert', (e) => {
  if (hasCurrentImage()) showViewerConvertMenu(e.currentTarget);
  else showToast('请先打开图片', 'info', 1500);
});
onClick('empty-open', () => openFileDialog());
onClick('btn-back', () => backButton().catch((err) => console.error(err)));
onClick('empty-browser', () => enterBrowserAtLastDir().catch((err) => console.error(err)));
doc.getElementById('image-area')?.addEventListener('dblclick', (e) => {
  if (session.viewerMode || session.editMode || doc.getElementById('empty-state')?.hidden) return;
  if (e.target.closest?.('.empty-actions, button')) return;
  openFileDialog();
});

// 19. Ask to be shown once this frame has been painted.
const firstFrame = createFirstFrameReporter({
  raf: (fn) => requestAnimationFrame(fn),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (t) => clearTimeout(t),
  report: () => call('show_main_window'),
});
firstFrame.start();

export { theme };
