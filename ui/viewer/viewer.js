// The viewer's display road: from a file the user wants to see to pixels on screen, paging
// through the folder with both neighbours prepared and the one ahead decoded, the two display
// tiers with the automatic full-resolution upgrade, and the RAW+JPG pair badge. Every
// asynchronous step checks the load generation of viewer-session.js, so a late answer for a
// picture the user has left changes nothing.

import * as vs from './viewer-session.js';
import { otherPairPath, activatePairMember, extOf } from './pairing.js';
import { afterFrame } from '../kit/after-frame.js';
import { watchDirectory } from '../kit/folder-watch.js';
import { formatSize } from '../kit/format.js';
import { dirOf, nameOf } from '../kit/paths.js';
import { applyNatSize } from '../kit/pixels.js';
import { viewerFrameOf } from '../page/first-frame.js';
import { exifOrientationView } from './orient-save.js';
import { backgroundBehind } from './paging-paint.js';
import { showToast } from '../kit/toast.js';
import { isFeatureEnabled } from '../page/feature-switches.js';
import {
  neighbourIndices, previewUpgradeThreshold, isDegradedDecode, qualityToggleVisible, keptOverflow,
  fittedLongEdge,
} from './view-geometry.js';
import {
  view, setLandEdge, captureViewState, applyViewState, fitToWindow, originalSize, fitWidthView,
  clampFitWidthOffsets, restoreFitWidthEdge, naturalMaxScrollY, alignNaturalEdge, applyTransform,
  updateScaleLabel, updateSizeCaps, resetLayoutPrefs,
} from './zoom-pan.js';
import { applyImageInfo, fetchInfoFor, fillInfoPanel, failedFileInfo, formatOfName } from './image-details.js';
import {
  showLoading, showErrorPanel, hideImageError, imageErrorCard, knownErrorHeading,
} from './viewer-panels.js';
import { updateNavIndex, saveLastDir, fullResolutionPath } from './viewer-nav.js';

let d = null;
let s = null;

// Display-tier state of the main element.
let displayIsPreview = false;
let previewState = null;
let upgradeBackup = null;
let origDims = null;
let degradedToastFor = null;

// The display answers asked for ahead, by path (null for a failed one), so that each file is asked
// for once.
const askedAhead = new Map();
const ASKED_LIMIT = 400;
// Prefetched pictures stay decoded only while an element holds them: the neighbour in the
// direction of travel, and the one before it until the main element has taken it over.
const kept = new Map();
const KEPT_LIMIT = 2;
// Decoded pixels held ahead: two display pictures of a 4K monitor's bound.
const KEPT_BYTES = 96 * 1024 * 1024;
// The way the user last paged (1 on, -1 back): its neighbour is the one decoded ahead.
let travel = 1;

let returnToBrowser = false;

// deps: doc, win, invoke, convertFileSrc, state (the page's file name), appPrefs, confirmDiscardEdits,
// updateWindowTitle, hooks (optional functions of later features: tugReset, wheelRelease,
// slideBegin, slideEnd, startAnimation, stopAnimation, pbSlideShown, applyExifOrientation,
// moveCullFocusImage, tryPenetrateNextFolder, renderFilmstrip, leaveViewerExtras,
// enterBrowserAndReveal, closeSpacePreview, viewerOpened(path), imageLoaded, leaveImage,
// pagingCheck (the neighbour ahead or the picture shown changed), pagingLeave (a load begins)).
export function initViewer(deps) {
  d = deps;
  s = deps.state;
  d.hooks = d.hooks ?? {};
  const on = (id, fn) => d.doc.getElementById(id)?.addEventListener('click', fn);
  on('btn-prev', () => navigate(-1));
  on('btn-next', () => navigate(1));
  on('bar-pair', () => switchPairSide());
  for (const b of d.doc.querySelectorAll('#bar-quality .qual-btn')) {
    b.addEventListener('click', () => setDisplayQuality(b.dataset.qual));
  }
  vs.setFitBoxSource(fitBoxNow);
  const box = el('image-container');
  if (box && d.win.ResizeObserver) {
    let timer = null;
    new d.win.ResizeObserver(() => {
      d.win.clearTimeout(timer);
      timer = d.win.setTimeout(() => refitDisplay(), REFIT_DELAY_MS);
    }).observe(box);
  }
}

// How long the viewer's box stays still before a picture made for a smaller one is replaced.
const REFIT_DELAY_MS = 250;

// The box the plain viewer fits its picture into, in screen pixels; null where the picture is not
// shown fitted (1:1, fit to width, a carried-over zoom, editing, compare, pinned).
function fitBoxNow() {
  if (vs.cullMode || vs.pinned || vs.editMode) return null;
  if (view.fitWidthPreferred || view.zoomLock || d.appPrefs?.defaultZoom === '100') return null;
  const box = el('image-container');
  if (!box) return null;
  // Before its first picture the box is hidden; shown for the measure only, within this task,
  // so nothing of it is painted.
  const hidden = box.hasAttribute('hidden');
  if (hidden) box.removeAttribute('hidden');
  const r = box.getBoundingClientRect();
  if (hidden) box.setAttribute('hidden', '');
  if (!(r.width > 0) || !(r.height > 0)) return null;
  const k = d.win.devicePixelRatio || 1;
  return { width: Math.ceil(r.width * k), height: Math.ceil(r.height * k) };
}

// Whether the entry's display picture, made for a box, is too small to fill the box now.
function displayTooSmall(entry) {
  if (!entry?._dispPath || !(entry._dispLong > 0) || !(entry._srcW > 0) || !(entry._srcH > 0)) return false;
  const box = fitBoxNow();
  if (!box) return false;
  return entry._dispLong + 2 < fittedLongEdge(entry._srcW, entry._srcH, box.width, box.height);
}

function forgetDisplay(entry) {
  delete entry._dispPath;
  delete entry._dispLong;
  delete entry._dispFitted;
  askedAhead.delete(entry.path);
}

// The box has grown past what the shown picture was made for: a larger one is asked for and
// takes its place once decoded, the view unchanged.
async function refitDisplay() {
  const entry = vs.currentEntry();
  if (!entry || vs.displayedEntry !== entry || !displayIsPreview || entry._hdMode) return;
  if (!displayTooSmall(entry)) return;
  const gen = vs.generation;
  forgetDisplay(entry);
  let ans;
  try {
    ans = await d.invoke('get_display_image_cmd', vs.displayArgs(entry.path));
  } catch {
    return;
  }
  if (gen !== vs.generation || !ans?.path || entry._hdMode) return;
  storeDisplay(entry, ans);
  const url = assetUrl(ans.path, entry);
  try {
    await loadDetached(url);
  } catch {
    return;
  }
  if (gen !== vs.generation || entry._hdMode || entry._dispPath !== ans.path) return;
  displayIsPreview = Boolean(ans.isPreview);
  img().src = url;
}

const img = () => d.doc.getElementById('image-main');
const el = (id) => d.doc.getElementById(id);

export function hasCurrentImage() {
  return vs.imageList.length > 0 && vs.currentIndex >= 0 && vs.currentIndex < vs.imageList.length;
}

export function previewShown() {
  return displayIsPreview;
}

// The main element, the prefetch and the tiers load through this one function, so that the
// same file is the same URL everywhere (the web view then reuses the decoded picture), and a
// file rewritten under the same name gets a new URL.
function assetUrl(path, entry) {
  const url = d.convertFileSrc(path);
  const v = entry ? `${entry.modified ?? ''}-${entry.size ?? ''}` : '';
  return v === '-' ? url : `${url}${url.includes('?') ? '&' : '?'}v=${encodeURIComponent(v)}`;
}

function storeDisplay(entry, ans) {
  entry._dispPath = ans.path;
  entry._isPreview = Boolean(ans.isPreview);
  // The long edge a preview was bounded to, which a grown box may outgrow; and whether it was
  // made for the viewer's box (views that lay the picture out otherwise ask again).
  entry._dispLong = ans.isPreview && ans.bound > 0 ? ans.bound : 0;
  entry._dispFitted = Boolean(ans.fitted);
  if (ans.isPreview) entry._previewPath = ans.path;
  // The original's size, which the zoom read-out and 1:1 measure against.
  if (ans.srcWidth > 0 && ans.srcHeight > 0) {
    entry._srcW = ans.srcWidth;
    entry._srcH = ans.srcHeight;
  }
}

function setFileName(name) {
  s.fileName = name;
}

export async function openViewer(filePath, list = null, opts = {}) {
  if (!filePath) return false;
  if (vs.editMode && !(await d.confirmDiscardEdits('有未保存的编辑，打开其他图片将丢失修改，确定吗？'))) return false;
  if (!vs.viewerMode || (opts.rescan !== false && !opts.keepOrigin)) {
    d.hooks.closeSpacePreview?.();
    returnToBrowser = vs.browserMode;
    vs.setBrowserMode(false);
    el('browser-container')?.setAttribute('hidden', '');
    el('viewer-overlay')?.removeAttribute('hidden');
    const back = el('btn-back');
    if (back) back.title = '打开文件夹 (Esc)';
    d.hooks.viewerOpened?.(filePath);
  }
  watchDirectory(d.invoke, dirOf(filePath));
  const gen = vs.beginLoad(filePath);
  showLoading(true);
  let entry;
  let card = null;
  try {
    entry = await vs.prepareImage(filePath, list, opts.rescan === false, d.invoke, gen);
  } catch (err) {
    if (gen !== vs.generation) return false;
    vs.replaceList([], -1);
    card = {
      title: '无法打开这张图片',
      summary: '读取文件信息失败，文件可能已被删除、移动，或没有访问权限。',
      detail: String(err?.message ?? err),
    };
  }
  if (gen !== vs.generation) return false;
  if (entry) {
    // A new list: the back end starts on the neighbours while the page shows this picture.
    if (opts.rescan !== false) preloadNeighborImages({ decode: false });
    await showCurrent(opts, gen);
    return gen === vs.generation;
  }
  card ??= {
    title: '图片损坏或无法识别',
    summary: '该文件不在可显示的图片列表里，可能是扩展名与内容不符，或文件已损坏。',
    detail: '扫描目录时未能识别这个文件（可能不是图片，或文件头已损坏）',
  };
  // The display request ran beside the listing; its error tells a missing or unreadable file
  // apart from one the listing merely did not take.
  const display = await vs.takeUnlistedDisplay();
  if (gen !== vs.generation) return false;
  vs.failLoad(gen);
  showFailure({ path: filePath }, unlistedCard(card, display));
  return false;
}

function unlistedCard(card, display) {
  if (!display || display.ok) return card;
  const message = String(display.error?.message ?? display.error ?? '');
  const heading = knownErrorHeading(message);
  if (heading) return { ...heading, detail: message };
  return { ...card, detail: [card.detail, message].filter(Boolean).join('\n') };
}

// A failed open leaves the viewer on the file that failed: the previous picture goes, and the
// title, the bottom bar, the details panel and the filmstrip name the failed file (an entry of
// the list, or just its path when the listing lacks it).
function showFailure(file, card) {
  d.hooks.wheelRelease?.();
  d.hooks.tugReset?.();
  d.hooks.leaveImage?.();
  d.hooks.stopAnimation?.();
  const main = img();
  main.onload = null;
  main.onerror = null;
  main.removeAttribute('src');
  main.hidden = true;
  main.classList.remove('fading');
  applyNatSize(main, 0, 0);
  displayIsPreview = false;
  previewState = null;
  upgradeBackup = null;
  showLoading(false);
  const name = file.name || nameOf(file.path);
  showErrorPanel({ ...card, name, size: file.size, path: file.path });
  showPlaceholders(file);
  fillInfoPanel(failedFileInfo(file));
  d.updateWindowTitle();
  updatePairBadge(file === vs.currentEntry() ? file : null);
  updateQualityToggle(file);
  el('bottom-bar')?.removeAttribute('hidden');
  updateScaleLabel();
  updateNavIndex();
}

// The opening request's answer is wrapped ({ok, d}); a browser request's is plain and counts only
// when it is not a quick preview (a background conversion replaces those).
function usableDisplay(r) {
  if (!r) return null;
  if (typeof r === 'object' && 'ok' in r) return r.ok && r.d?.path ? r.d : null;
  return r.path && !r.quick ? r : null;
}

export async function showCurrent(opts = {}, load = null) {
  const entry = vs.currentEntry();
  if (!entry || vs.editMode) return;
  const gen = load ?? vs.beginLoad(entry.path);
  const locked = view.zoomLock && vs.viewerMode && !vs.editMode ? captureViewState() : null;
  setLandEdge(opts.landEdge === 'bottom' && !locked ? 'bottom' : 'top');
  const slideDir = (opts.slideDir === 1 || opts.slideDir === -1) && !locked ? opts.slideDir : 0;
  d.hooks.pagingLeave?.();
  d.hooks.tugReset?.();
  d.hooks.leaveImage?.();
  d.hooks.stopAnimation?.();
  showLoading(false);

  if (!entry._dispPath && entry._dispPromise) {
    const r = await entry._dispPromise;
    if (gen !== vs.generation) return;
    delete entry._dispPromise;
    const ans = usableDisplay(r);
    if (ans) {
      storeDisplay(entry, ans);
      showLoading(false);
    }
  }
  if (displayTooSmall(entry)) forgetDisplay(entry);
  if (!entry._dispPath) {
    showLoading(true);
    let ans;
    try {
      ans = await d.invoke('get_display_image_cmd', vs.displayArgs(entry.path));
    } catch (err) {
      if (gen === vs.generation) showFailure(entry, imageErrorCard(err));
      return;
    }
    if (gen !== vs.generation) return;
    storeDisplay(entry, ans);
    showLoading(false);
  }

  const main = img();
  const url = assetUrl(entry._dispPath, entry);
  // A neighbour decoded ahead is shown on the next frame at its own size; anything else stays
  // invisible until it has loaded, so it never shows at the previous picture's size.
  const ahead = slideDir ? null : decodedAhead(url);
  main.crossOrigin = 'anonymous';
  if (!ahead) main.classList.add('fading');
  vs.showEntry(entry);
  upgradeBackup = null;
  displayIsPreview = Boolean(entry._isPreview) && !entry._hdMode;
  if (ahead) applyNatSize(main, ahead.naturalWidth, ahead.naturalHeight);
  else applyNatSize(main, 0, 0);
  let firstLoad = true;

  main.onerror = () => {
    if (gen !== vs.generation) return;
    d.hooks.wheelRelease?.();
    main.classList.remove('fading');
    if (upgradeBackup && upgradeBackup.entry === entry && upgradeBackup.src) {
      const back = upgradeBackup.src;
      upgradeBackup = null;
      displayIsPreview = true;
      entry._hdMode = false;
      delete entry._origPath;
      delete entry._dispPath;
      main.src = back;
      updateQualityToggle(entry);
      updateScaleLabel();
      showToast('无法切换到全分辨率，已保留预览图', 'info', 2400);
      return;
    }
    showFailure(entry, imageErrorCard('WebView 无法解码这张图片的数据（显示资产加载失败）'));
  };
  main.onload = () => {
    if (gen !== vs.generation || !vs.markDecoded(gen, entry.path)) return;
    d.hooks.wheelRelease?.();
    upgradeBackup = null;
    let slid = false;
    if (firstLoad) {
      firstLoad = false;
      if (slideDir) slid = Boolean(d.hooks.slideBegin?.(slideDir));
    }
    if (!slid) main.classList.remove('fading');
    publishNatSize();
    if (view.fitWidthMode) {
      if (view.zoomLock) clampFitWidthOffsets();
      else restoreFitWidthEdge(opts.landEdge === 'bottom' ? 'bottom' : 'top');
    } else if (main.classList.contains('natural')) {
      if (view.zoomLock) {
        const m = naturalMaxScrollY();
        view.offsetY = Math.min(m, Math.max(-m, view.offsetY));
      } else {
        alignNaturalEdge();
      }
    }
    applyTransform();
    if (slid) d.hooks.slideEnd?.();
    d.hooks.startAnimation?.(entry, entry._dispPath);
    computePreviewUpgradeThreshold({ isPreview: displayIsPreview });
    // A view carried over by the zoom lock may already be past the threshold.
    maybeUpgradeToFullRes();
    updateQualityToggle(entry);
    updateScaleLabel();
    d.hooks.pbSlideShown?.();
    d.hooks.imageLoaded?.();
    d.hooks.pagingCheck?.();
  };
  main.src = url;
  main.hidden = false;

  el('image-container')?.removeAttribute('hidden');
  updateSizeCaps();
  el('empty-state')?.setAttribute('hidden', '');
  hideImageError();
  el('bottom-bar')?.removeAttribute('hidden');

  // A picture decoded ahead shows on the next frame, and the texts around it (details, title,
  // position, pair badge) follow that frame: changed in the same frame they widen what it
  // repaints, which delays the picture more than drawing it does.
  const describe = () => {
    if (entry._info) {
      applyImageInfo(entry._info);
    } else {
      showPlaceholders(entry);
      d.updateWindowTitle();
      fetchInfoFor(entry, gen);
    }
    updatePairBadge(entry);
  };
  if (!ahead) describe();
  if (entry._info) d.hooks.applyExifOrientation?.(entry._info.exif ?? null);
  if (locked) applyViewState(locked);
  else if (view.fitWidthPreferred) fitWidthView();
  else if (d.appPrefs.defaultZoom === '100') originalSize(false, true);
  else fitToWindow();
  const place = () => {
    updateNavIndex();
    saveLastDir(entry.path);
  };
  if (!ahead) {
    place();
    return;
  }
  afterFrame(d.win, () => {
    if (gen !== vs.generation) return;
    describe();
    place();
    d.hooks.pagingCheck?.();
  });
}

function showPlaceholders(entry) {
  const name = entry.name || nameOf(entry.path);
  const fn = el('info-filename');
  if (fn) {
    fn.textContent = name;
    fn.title = name;
  }
  setFileName(name);
  origDims = null;
  el('info-size').textContent = entry.size !== undefined && entry.size !== null ? formatSize(entry.size) : '';
  el('bar-dims').textContent = '';
  el('bar-format').textContent = formatOfName(name);
}

export async function navigate(direction, opts = {}) {
  const list = vs.imageList;
  if (!list.length) return false;
  if (vs.cullMode) {
    d.hooks.moveCullFocusImage?.(direction);
    return false;
  }
  const target = vs.currentIndex + direction;
  travel = direction < 0 ? -1 : 1;
  if (target < 0 || target >= list.length) {
    if (direction > 0 && isFeatureEnabled('folder_penetration', false)) await d.hooks.tryPenetrateNextFolder?.();
    return false;
  }
  return openViewer(list[target].path, null, { ...opts, rescan: false });
}

// The kept element of `url` once its picture has been decoded, else null.
function decodedAhead(url) {
  const pic = kept.get(url);
  return pic?.dataset.ready && pic.complete && pic.naturalWidth > 0 ? pic : null;
}

function keep(url) {
  if (kept.has(url)) {
    const e = kept.get(url);
    kept.delete(url);
    kept.set(url, e);
    return;
  }
  const pic = new d.win.Image();
  pic.crossOrigin = 'anonymous';
  pic.onload = () => {
    // Drawing it once decodes it the way the main element paints it (the engine's decode() makes
    // a copy that painting does not take); the main element then shares it through the page's
    // memory cache, since it loads the same URL.
    if (kept.get(url) !== pic) return;
    decoder().drawImage(pic, 0, 0, 1, 1);
    pic.dataset.ready = '1';
    trimKept();
    d.hooks.pagingCheck?.();
  };
  pic.src = url;
  kept.set(url, pic);
  trimKept();
}

let warmCanvas = null;
function decoder() {
  if (!warmCanvas) {
    warmCanvas = d.doc.createElement('canvas');
    warmCanvas.width = 1;
    warmCanvas.height = 1;
  }
  return warmCanvas.getContext('2d');
}

function trimKept() {
  const sizes = [...kept.values()].map((p) => (p.naturalWidth || 0) * (p.naturalHeight || 0) * 4);
  let drop = keptOverflow(sizes, KEPT_LIMIT, KEPT_BYTES);
  for (const [url, pic] of kept) {
    if (drop-- <= 0) break;
    pic.removeAttribute('src');
    kept.delete(url);
  }
}

// The display answer of a list entry, asked for once; the entry keeps it while it stands for the
// same path.
function askDisplay(entry) {
  const path = entry.path;
  if (askedAhead.has(path)) return askedAhead.get(path);
  if (askedAhead.size > ASKED_LIMIT) askedAhead.clear();
  const answer = Promise.resolve()
    .then(() => d.invoke('get_display_image_cmd', vs.displayArgs(path)))
    .then((ans) => {
      if (!ans?.path) return null;
      if (entry.path === path && !entry._dispPath) storeDisplay(entry, ans);
      return ans;
    })
    .catch(() => null);
  askedAhead.set(path, answer);
  return answer;
}

// Both neighbours' display pictures are asked of the back end; the one in the direction of
// travel is also decoded, unless `decode` is false (while the current picture is still to be
// shown, its decode would compete with it).
export function preloadNeighborImages({ decode = true } = {}) {
  const list = vs.imageList;
  const targets = neighbourIndices(list.length, vs.currentIndex, travel);
  for (const i of targets) {
    const entry = list[i];
    if (!entry) continue;
    const wanted = decode && i === targets[0];
    if (displayTooSmall(entry)) forgetDisplay(entry);
    if (entry._dispPath) {
      if (wanted) keep(assetUrl(entry._dispPath, entry));
      continue;
    }
    const answer = askDisplay(entry);
    if (wanted) {
      answer.then((ans) => {
        if (ans) keep(assetUrl(ans.path, entry));
      });
    }
  }
  d.hooks.pagingCheck?.();
}

// The step an arrow key would make now, for the window to paint by itself: the neighbour in the
// direction of travel, decoded ahead, shown as the engine shows it at once (a JPEG, no turn of its
// own to apply), into the plain viewer's fitted box on one opaque colour; else null.
export function pagingTarget() {
  if (!vs.viewerMode || !fitBoxNow()) return null;
  const current = vs.currentEntry();
  const main = img();
  if (!current || vs.displayedEntry !== current || !main || main.hidden) return null;
  const entry = vs.imageList[vs.currentIndex + travel];
  if (!entry?._dispPath || !/\.jpe?g$/i.test(entry._dispPath) || displayTooSmall(entry)) return null;
  const turn = exifOrientationView(entry._info?.exif ?? null);
  if (turn && Object.keys(turn).length > 0) return null;
  const pic = decodedAhead(assetUrl(entry._dispPath, entry));
  if (!pic) return null;
  const box = el('image-container');
  const frame = viewerFrameOf({
    container: box,
    layer: el('viewer-overlay'),
    body: d.doc.body,
    width: d.win.innerWidth,
    height: d.win.innerHeight,
  });
  const background = frame ? backgroundBehind(d.win, box) : null;
  if (!background) return null;
  return {
    entryPath: entry.path,
    key: travel > 0 ? 'ArrowRight' : 'ArrowLeft',
    path: entry._dispPath,
    width: pic.naturalWidth,
    height: pic.naturalHeight,
    frame,
    background,
    replaces: outerRect(main),
    uncovered: shownArrows(),
  };
}

// An element's box in whole pixels, rounded outwards, with `grow` more on every side.
function outerRect(element, grow = 0) {
  const r = element.getBoundingClientRect();
  const x = Math.floor(r.left) - grow;
  const y = Math.floor(r.top) - grow;
  return { x, y, width: Math.ceil(r.right) + grow - x, height: Math.ceil(r.bottom) + grow - y };
}

// The previous and next buttons, which show over the picture while the pointer is over it, with
// room for their shadows: the window's picture leaves them uncovered.
const ARROW_SHADOW_PX = 4;
function shownArrows() {
  if (!el('image-area')?.matches(':hover')) return [];
  return [...d.doc.querySelectorAll('.nav-arrow')]
    .filter((b) => !b.hidden && b.getClientRects().length > 0)
    .map((b) => outerRect(b, ARROW_SHADOW_PX));
}

// The entry the viewer shows, and whether its picture is fully on the page.
export function pagingStep() {
  const main = img();
  const settled = Boolean(main && !main.hidden && main.complete && main.naturalWidth > 0
    && !main.classList.contains('fading') && Number(d.win.getComputedStyle(main).opacity) >= 1);
  return { generation: vs.generation, path: vs.displayedEntry?.path ?? null, settled };
}

export async function closeViewer() {
  if (vs.editMode && !(await d.confirmDiscardEdits('有未保存的编辑，关闭将丢失修改，确定吗？'))) return false;
  await d.hooks.leaveViewerExtras?.();
  const entry = vs.currentEntry();
  vs.leaveViewer();
  resetLayoutPrefs();
  setFileName('');
  d.updateWindowTitle();
  const main = img();
  main.onload = null;
  main.onerror = null;
  main.removeAttribute('src');
  main.hidden = true;
  displayIsPreview = false;
  previewState = null;
  el('image-container')?.setAttribute('hidden', '');
  el('bottom-bar')?.setAttribute('hidden', '');
  for (const id of ['btn-prev', 'btn-next']) el(id)?.setAttribute('hidden', '');
  updatePairBadge(null);
  const fn = el('info-filename');
  if (fn) {
    fn.textContent = '未打开图片';
    fn.title = '';
  }
  const back = el('btn-back');
  if (back) back.title = '返回看图 (Esc)';
  const returnPath = returnToBrowser ? entry?.path ?? null : null;
  returnToBrowser = false;
  if (returnPath && d.hooks.enterBrowserAndReveal) {
    d.hooks.enterBrowserAndReveal(returnPath);
  } else {
    hideImageError();
    const line = d.doc.querySelector('#empty-state .empty-line');
    if (line) line.innerHTML = '拖拽图片到此处，双击空白处或按 <kbd>Ctrl</kbd>+<kbd>O</kbd> 打开';
    el('empty-state')?.removeAttribute('hidden');
    if (back) back.title = '打开文件夹';
  }
  return true;
}

// ---- Display tiers ----

export function setOrigDims(dims) {
  origDims = dims;
}

// The long side of the original picture on screen; 0 while unknown.
export function originalLong() {
  const e = vs.displayedEntry;
  if (!e) return 0;
  return longSide(e._srcW, e._srcH) || (origDims ? longSide(origDims.w, origDims.h) : 0);
}

// Publishes the main element's 1:1 size: its own, except for a preview shown at 1:1, which stands
// in at the original's size until the full-size image replaces it.
export function publishNatSize() {
  const main = img();
  const shown = longSide(main?.naturalWidth, main?.naturalHeight);
  const k = displayIsPreview && main?.classList.contains('natural') && shown > 0 ? originalLong() / shown : 1;
  if (k > 1) applyNatSize(main, main.naturalWidth * k, main.naturalHeight * k);
  else applyNatSize(main);
}

export function getOrigDims() {
  return origDims;
}

function longSide(a, b) {
  return Math.max(Number(a) || 0, Number(b) || 0);
}

export function computePreviewUpgradeThreshold(dispInfo) {
  previewState = null;
  if (!dispInfo?.isPreview) return;
  const main = img();
  // The unzoomed layout size: the transformed box would include a carried-over zoom.
  const shown = longSide(main?.clientWidth, main?.clientHeight);
  const t = previewUpgradeThreshold(longSide(main?.naturalWidth, main?.naturalHeight), shown, d.win.devicePixelRatio);
  if (t !== null) previewState = { thresholdScale: t };
}

export function maybeUpgradeToFullRes() {
  if (!previewState || view.scale < previewState.thresholdScale) return;
  previewState = null;
  swapToFullRes();
}

// Resolves once the full-resolution source is set on the main element (or nothing was done).
export async function swapToFullRes() {
  const entry = vs.currentEntry();
  if (!entry) return false;
  const gen = vs.generation;
  let full;
  try {
    full = await fullResolutionPath(entry, entry.path);
  } catch (err) {
    console.warn('全分辨率图获取失败', err);
    return false;
  }
  if (gen !== vs.generation || !full) return false;
  const main = img();
  upgradeBackup = { src: main.getAttribute('src'), entry };
  displayIsPreview = false;
  entry._hdMode = true;
  entry._origPath = full;
  entry._dispPath = full;
  previewState = null;
  main.src = assetUrl(full, entry);
  updateQualityToggle(entry);
  updateScaleLabel();
  return true;
}

export function isDegradedDisplay(entry) {
  if (!entry || displayIsPreview || vs.displayedEntry !== entry) return false;
  const ext = extOf(entry.name || entry.path);
  const info = entry._info;
  if (!info || !(info.width > 0)) return false;
  const main = img();
  return isDegradedDecode(ext, longSide(main?.naturalWidth, main?.naturalHeight), longSide(info.width, info.height));
}

export function noteDegraded(entry) {
  const degraded = isDegradedDisplay(entry);
  if (degraded && entry.path !== degradedToastFor) {
    degradedToastFor = entry.path;
    const main = img();
    const shown = longSide(main?.naturalWidth, main?.naturalHeight);
    const real = longSide(entry._info.width, entry._info.height);
    const name = entry.name || nameOf(entry.path);
    showToast(`这张图没能完整解码（${name}）：画面只有 ${shown}px，文件实际 ${real}px —— 解码组件可能需要更新（请联系作者获取新组件）`, 'error', 8000);
  }
  return degraded;
}

export function updateQualityToggle(entry) {
  const e = entry ?? vs.displayedEntry ?? vs.currentEntry();
  const bar = el('bar-quality');
  if (!bar) return;
  const main = img();
  const visible = Boolean(e) && qualityToggleVisible({
    hasPreviewPath: Boolean(e._previewPath),
    shownLong: longSide(main?.naturalWidth, main?.naturalHeight),
    realLong: origDims ? longSide(origDims.w, origDims.h) : 0,
    hdMode: Boolean(e._hdMode),
    editing: vs.editMode,
    degraded: noteDegraded(e),
  });
  bar.hidden = !visible;
  for (const b of bar.querySelectorAll('.qual-btn')) {
    b.classList.toggle('active', (b.dataset.qual === 'hd') === Boolean(e?._hdMode));
  }
}

function loadDetached(url) {
  return new Promise((resolve, reject) => {
    const pic = new d.win.Image();
    pic.crossOrigin = 'anonymous';
    pic.onload = () => resolve(pic);
    pic.onerror = () => reject(new Error('原图加载失败'));
    pic.src = url;
  });
}

export async function setDisplayQuality(qual) {
  const entry = vs.displayedEntry ?? vs.currentEntry();
  if (!entry || !vs.viewerMode || vs.editMode) return;
  // The tier already shown: reloading the same URL may fire no load and leave it faded out.
  if ((qual === 'hd') === Boolean(entry._hdMode)) return;
  const main = img();
  if (qual === 'preview') {
    if (!entry._previewPath) return;
    entry._hdMode = false;
    entry._dispPath = entry._previewPath;
    displayIsPreview = true;
    vs.showEntry(entry);
    main.classList.add('fading');
    main.src = assetUrl(entry._previewPath, entry);
    computePreviewUpgradeThreshold({ isPreview: true });
    updateQualityToggle(entry);
    updateScaleLabel();
    return;
  }
  if (qual !== 'hd') return;
  const gen = vs.generation;
  showLoading(true);
  try {
    const full = await fullResolutionPath(entry, entry.path);
    const url = assetUrl(full, entry);
    await loadDetached(url);
    if (gen !== vs.generation || vs.displayedEntry !== entry) return;
    entry._hdMode = true;
    entry._dispPath = full;
    displayIsPreview = false;
    vs.showEntry(entry);
    main.classList.add('fading');
    main.src = url;
    computePreviewUpgradeThreshold({ isPreview: false });
    updateQualityToggle(entry);
    updateScaleLabel();
  } catch (err) {
    showToast(`切换高清图失败：${err?.message ?? err}`, 'error', 2600);
  } finally {
    showLoading(false);
  }
}

// ---- RAW+JPG pairs ----

export function updatePairBadge(entry) {
  const badge = el('bar-pair');
  if (!badge) return;
  if (!entry?._pair) {
    badge.hidden = true;
    badge.textContent = '';
    return;
  }
  const raw = entry._pairActive === 'raw';
  badge.hidden = false;
  badge.textContent = raw ? 'RAW+JPG · 看 RAW' : 'RAW+JPG · 看 JPG';
  badge.title = raw ? '当前显示 RAW；点击切换到 JPG（也可右键菜单切换）' : '当前显示 JPG；点击切换到 RAW（也可右键菜单切换）';
}

export function switchPairSide() {
  if (vs.editMode) {
    showToast('先退出编辑再切换 RAW/JPG', 'info', 2200);
    return;
  }
  const entry = vs.currentEntry();
  const other = otherPairPath(entry);
  if (!other) return;
  activatePairMember(entry, other);
  updatePairBadge(entry);
  d.hooks.renderFilmstrip?.();
  showCurrent();
}
