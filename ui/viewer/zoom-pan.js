// The geometry of the single-image view on the page: fit to window, true 1:1, fit to width for
// long images, zoom about a point, panning by drag, the zoom lock, the zoom read-out and the
// mouse gestures. The arithmetic is in view-geometry.js; this module measures and writes.

import { getIconSVG } from '../kit/icons.js';
import { showToast } from '../kit/toast.js';
import {
  clampScale, zoomAbout, verticalOverflow, edgeState, restoreEdgeOffset, clampFitWidth,
  landingOffset, transformCss, scaleLabel, doubleClickStep,
} from './view-geometry.js';
import * as vs from './viewer-session.js';

// The view of the single image, owned here: the scale, the rotation and flips, the offsets (with
// the wheel's edge tug drawn on top and its push count at an edge), the layout mode (fit, fit to
// width and whether the user prefers it) and the zoom lock. The other modules take this record.
export const view = {
  scale: 1,
  rotation: 0,
  offsetX: 0,
  offsetY: 0,
  renderOffsetY: 0,
  edgePush: 0,
  flipH: false,
  flipV: false,
  fitMode: true,
  fitWidthMode: false,
  fitWidthPreferred: false,
  zoomLock: false,
};

let d = null;
const s = view;
let panning = false;
let panStart = null;
let landEdge = 'top';
let fitWidthEdge = 'mid';
let restoreTimer = null;

const FULL_RES_WAIT_MS = 2000;

// deps: doc, win, appPrefs, updateSettings, isViewer(),
// isEditing(), isBrowser(), hasImage(), previewShown(), generation(), swapToFullRes() → promise
// that settles once the full-resolution source is set, maybeUpgradeToFullRes(), waitImageReady(ms),
// navigate(dir), originalLong() (the original's long side, 0 while unknown), publishNatSize()
// (the picture's 1:1 size onto the element), afterLayoutChange() (animation overlay, may be absent), compareImages(),
// focusedCompareImage(), setCompareNatural(on) (the compare view, may be absent).
export function initZoomPan(deps) {
  d = deps;
  wireControls();
  wirePointer();
  wireSizeCaps();
  syncOriginalBtn();
  syncZoomLockBtn();
  updateScaleLabel();
}

const img = () => d.doc.getElementById('image-main');
const container = () => d.doc.getElementById('image-container');
const inCompare = () => vs.cullMode;

export function setLandEdge(edge) {
  landEdge = edge === 'bottom' ? 'bottom' : 'top';
}

export function applyTransform() {
  const el = img();
  const css = transformCss({ ...s, tug: s.renderOffsetY });
  if (el) el.style.transform = css;
  // The compare panes share the one transform.
  if (inCompare()) for (const pane of d.compareImages?.() ?? []) pane.style.transform = css;
  d.onTransform?.(css);
  updateScaleLabel();
}

// The picture zoom and pan measure: the focused compare pane while comparing.
const viewImg = () => (inCompare() && d.focusedCompareImage?.()) || img();

// A motion's transition, handed back to the stylesheet after restoreMs. A new one cancels the
// pending hand-back, so a finishing animation never wipes the "none" of a drag just begun.
export function setImgTransition(value, restoreMs = 0) {
  const el = img();
  if (!el) return;
  if (restoreTimer !== null) clearTimeout(restoreTimer);
  restoreTimer = null;
  el.style.transition = value;
  if (restoreMs > 0) {
    restoreTimer = setTimeout(() => {
      restoreTimer = null;
      el.style.removeProperty('transition');
      updateScaleLabel();
    }, restoreMs);
  }
}

function handTransitionBack() {
  if (restoreTimer !== null) clearTimeout(restoreTimer);
  restoreTimer = null;
  img()?.style.removeProperty('transition');
}

// The container's content box in pixels (never percent: a percentage limit collapses the flex
// layout to 0 × 0 when the window is lower than the picture).
function contentBox() {
  const c = container();
  if (!c || !c.clientWidth || !c.clientHeight) return null;
  const cs = d.win.getComputedStyle(c);
  const w = c.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
  const h = c.clientHeight - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom);
  return w > 0 && h > 0 ? { w, h } : null;
}

export function updateSizeCaps() {
  const box = contentBox();
  const c = container();
  if (!box || !c) return;
  c.style.setProperty('--img-max-w', `${box.w}px`);
  c.style.setProperty('--img-max-h', `${box.h}px`);
  // A fitted picture's zoom moves with the room it has.
  updateScaleLabel();
}

function wireSizeCaps() {
  const again = () => {
    updateSizeCaps();
    d.win.requestAnimationFrame(updateSizeCaps);
    setTimeout(updateSizeCaps, 200);
  };
  d.win.addEventListener('resize', () => {
    again();
    onResize();
  });
  if (typeof d.win.ResizeObserver === 'function' && container()) {
    new d.win.ResizeObserver(() => updateSizeCaps()).observe(container());
  }
  again();
}

function onResize() {
  if (!d.hasImage()) return;
  if (s.fitMode) fitToWindow();
  else if (img()?.classList.contains('natural') && !s.rotation && !s.fitWidthMode) {
    const m = naturalMaxScrollY();
    s.offsetY = Math.min(m, Math.max(-m, s.offsetY));
    applyTransform();
  }
  if (s.fitWidthMode) {
    d.win.requestAnimationFrame(() => {
      restoreFitWidthEdge(fitWidthEdge);
      applyTransform();
      d.afterLayoutChange?.();
    });
  }
}

function availableHeight() {
  return contentBox()?.h ?? 0;
}

function renderedHeight() {
  return (img()?.offsetHeight ?? 0) * s.scale;
}

export function fitWidthMaxScroll() {
  if (!s.fitWidthMode) return 0;
  return verticalOverflow(renderedHeight(), availableHeight());
}

export function naturalMaxScrollY() {
  const el = img();
  const turned = ((s.rotation % 180) + 180) % 180 === 90;
  if (!el?.classList.contains('natural') || turned) return 0;
  return verticalOverflow(renderedHeight(), availableHeight());
}

export function fitWidthEdgeState() {
  return s.fitWidthMode ? edgeState(s.offsetY, fitWidthMaxScroll()) : 'mid';
}

export function restoreFitWidthEdge(edge = fitWidthEdge) {
  const m = fitWidthMaxScroll();
  s.offsetY = restoreEdgeOffset(edge, m, s.offsetY);
  fitWidthEdge = m > 0 ? edge : 'mid';
}

export function clampFitWidthOffsets() {
  if (!s.fitWidthMode) return;
  const c = clampFitWidth(s, fitWidthMaxScroll());
  s.offsetX = c.offsetX;
  s.offsetY = c.offsetY;
  fitWidthEdge = fitWidthEdgeState();
}

// A long image in 1:1 lands at its top (or, paging backwards by wheel, its bottom).
export function alignNaturalEdge() {
  s.offsetY = landingOffset(landEdge, naturalMaxScrollY());
}

function resetView() {
  s.scale = 1;
  s.rotation = 0;
  s.offsetX = 0;
  s.offsetY = 0;
  s.flipH = false;
  s.flipV = false;
}

// Measured before and after a change of the layout size; the picture then slides from its old
// look to the new one on the compositor.
function animateZoomToggle(apply) {
  const el = img();
  if (!el || ((s.rotation % 360) + 360) % 360 !== 0 || s.flipH || s.flipV) {
    apply();
    return;
  }
  const before = el.getBoundingClientRect();
  handTransitionBack();
  el.style.transition = 'none';
  apply();
  applyTransform();
  const after = el.getBoundingClientRect();
  if (before.width > 0 && after.width > 0 && Math.abs(before.width - after.width) > 0.5) {
    const k = before.width / after.width;
    const dx = before.left + before.width / 2 - (after.left + after.width / 2);
    const dy = before.top + before.height / 2 - (after.top + after.height / 2);
    // The target's own form with the old box's centre and size: it looks as before.
    el.style.transform = transformCss({
      ...s, offsetX: s.offsetX + dx, offsetY: s.offsetY + dy, scale: s.scale * k, tug: s.renderOffsetY,
    });
    void el.offsetWidth;
    setImgTransition('transform 0.18s cubic-bezier(0.22, 0.61, 0.36, 1)', 260);
  } else {
    el.style.removeProperty('transition');
  }
  applyTransform();
}

export function fitToWindow(animate = false) {
  const apply = () => {
    resetView();
    s.fitMode = true;
    s.fitWidthMode = false;
    s.fitWidthPreferred = false;
    img()?.classList.remove('natural', 'fit-width');
    if (inCompare()) d.setCompareNatural?.(false);
    syncFitWidthBtn();
  };
  if (animate && !inCompare()) {
    animateZoomToggle(apply);
    return;
  }
  apply();
  setImgTransition('transform 0.2s ease', 250);
  applyTransform();
}

function applyOriginalSize() {
  resetView();
  s.fitMode = false;
  s.fitWidthMode = false;
  s.fitWidthPreferred = false;
  const el = img();
  el?.classList.remove('fit-width');
  el?.classList.add('natural');
  if (inCompare()) d.setCompareNatural?.(true);
  syncFitWidthBtn();
  if (d.previewShown()) {
    // Until the full-size image has arrived the preview stands in at the original's size, so
    // that 1:1 is the original's at once.
    d.publishNatSize?.();
    const gen = d.generation();
    Promise.resolve(d.swapToFullRes())
      .then(() => d.waitImageReady(FULL_RES_WAIT_MS))
      .then(() => {
        if (gen !== d.generation() || !img()?.classList.contains('natural')) return;
        alignNaturalEdge();
        applyTransform();
      })
      .catch(() => {});
  }
  alignNaturalEdge();
  applyTransform();
}

export async function originalSize(animate = false, fromLoad = false) {
  if (!fromLoad) landEdge = 'top';
  if (animate && d.previewShown()) {
    const gen = d.generation();
    try {
      await d.swapToFullRes();
      await d.waitImageReady(FULL_RES_WAIT_MS);
    } catch {
      // keep the preview; 1:1 still applies
    }
    if (gen !== d.generation()) return;
    const el = img();
    const ready = el?.complete && el.naturalWidth > 0 && !d.previewShown();
    if (ready && !inCompare()) animateZoomToggle(applyOriginalSize);
    else applyOriginalSize();
    return;
  }
  if (animate && !inCompare()) animateZoomToggle(applyOriginalSize);
  else applyOriginalSize();
}

// Ctrl+1: 1:1, and 1:1 becomes the default for every image opened.
export function userOriginalSize(animate = true) {
  originalSize(animate);
  storeDefaultZoom('100');
}

function storeDefaultZoom(value) {
  if (d.appPrefs.defaultZoom === value) return;
  d.appPrefs.defaultZoom = value;
  syncOriginalBtn();
  showToast(`已记住：打开图片默认${value === '100' ? '原始大小' : '适应窗口'}`, 'info', 1800);
  Promise.resolve()
    .then(() => d.updateSettings((r) => {
      r.default_zoom = value;
    }))
    .catch(() => {});
}

export function syncOriginalBtn() {
  const b = d.doc.getElementById('btn-original');
  if (!b) return;
  const on = d.appPrefs.defaultZoom === '100';
  b.classList.toggle('active', on);
  b.title = on
    ? '原始大小 1:1（Ctrl+1）· 已选为打开默认：图片按真 1:1 打开（长图从顶端开始）；再点取消，回适应窗口'
    : '原始大小 1:1（Ctrl+1）· 点选后：打开图片默认按真 1:1（长图从顶端开始）';
}

function syncFitWidthBtn() {
  d.doc.getElementById('btn-fit-width')?.classList.toggle('active', Boolean(s.fitWidthMode));
}

export function fitWidthView(animate = false) {
  resetView();
  s.fitMode = false;
  s.fitWidthMode = true;
  s.fitWidthPreferred = true;
  const el = img();
  el?.classList.remove('natural');
  el?.classList.add('fit-width');
  syncFitWidthBtn();
  const m = fitWidthMaxScroll();
  if (s.scale <= 1.001) s.offsetX = 0;
  s.offsetY = m;
  fitWidthEdge = fitWidthEdgeState();
  if (animate) setImgTransition('transform 0.18s ease-out', 220);
  applyTransform();
}

export function captureViewState() {
  const el = img();
  if (!el || !el.naturalWidth || !el.clientWidth) return null;
  const mode = s.fitWidthMode ? 'fitWidth' : el.classList.contains('natural') ? 'natural' : 'fit';
  return { mode, scale: s.scale, offsetX: s.offsetX, offsetY: s.offsetY };
}

export function applyViewState(view) {
  const el = img();
  if (!view || !el || !d.hasImage()) return;
  s.fitWidthMode = view.mode === 'fitWidth';
  s.fitMode = view.mode === 'fit' && Math.abs((view.scale ?? 1) - 1) < 0.001;
  el.classList.toggle('natural', view.mode === 'natural');
  el.classList.toggle('fit-width', s.fitWidthMode);
  syncFitWidthBtn();
  s.rotation = 0;
  s.flipH = false;
  s.flipV = false;
  s.scale = clampScale(view.scale ?? 1);
  s.offsetX = view.offsetX ?? 0;
  s.offsetY = view.offsetY ?? 0;
  if (view.mode === 'natural' && d.previewShown()) Promise.resolve(d.swapToFullRes()).catch(() => {});
  if (s.fitWidthMode && el.naturalWidth > 0) clampFitWidthOffsets();
  applyTransform();
}

export function toggleZoomLock() {
  if (!d.isViewer() || d.isEditing() || inCompare()) return;
  s.zoomLock = !s.zoomLock;
  if (s.zoomLock) s.fitWidthPreferred = false;
  syncZoomLockBtn();
  showToast(s.zoomLock ? '缩放已锁定：翻页保持当前倍率与位置' : '已取消缩放锁定', 'info', 1800);
}

export function syncZoomLockBtn() {
  const b = d.doc.getElementById('btn-zoom-lock');
  if (!b) return;
  b.innerHTML = getIconSVG(s.zoomLock ? 'lock' : 'unlock', 15);
  b.classList.toggle('active', Boolean(s.zoomLock));
  b.title = s.zoomLock
    ? '缩放已锁定：翻页保持当前倍率与位置（点一下取消，L）'
    : '锁定缩放 (L) — 翻页保持当前倍率与位置';
}

// Closing the viewer forgets fit to width, its preference and the lock.
export function resetLayoutPrefs() {
  s.fitWidthMode = false;
  s.fitWidthPreferred = false;
  s.zoomLock = false;
  syncFitWidthBtn();
  syncZoomLockBtn();
}

// Steps are additive; the image point under the anchor stays under it.
export function zoom(delta, centerX, centerY, centerOnImage = false) {
  d.tugReset?.();
  const el = viewImg();
  if (!el) return;
  const box = el.getBoundingClientRect();
  let ax = centerX;
  let ay = centerY;
  if (ax === undefined || ay === undefined || ax === null || ay === null) {
    if (centerOnImage) {
      ax = box.left + box.width / 2;
      ay = box.top + box.height / 2;
    } else {
      ax = d.win.innerWidth / 2;
      ay = d.win.innerHeight / 2;
    }
  }
  const next = zoomAbout(s, delta, ax - (box.left + box.width / 2), ay - (box.top + box.height / 2));
  if (!next) return;
  Object.assign(s, next);
  s.fitMode = false;
  s.fitWidthPreferred = false;
  clampFitWidthOffsets();
  applyTransform();
  d.maybeUpgradeToFullRes();
}

export function canPan() {
  if (d.isEditing()) return false;
  if (s.fitWidthMode) return fitWidthMaxScroll() > 1 || s.scale > 1.001;
  const el = viewImg();
  const area = inCompare() ? viewImg()?.parentElement : d.doc.getElementById('image-area');
  if (!el || !area) return false;
  const box = el.getBoundingClientRect();
  if (!box.width || !box.height) return false;
  return box.width > area.clientWidth + 1 || box.height > area.clientHeight + 1;
}

export function updateScaleLabel() {
  const label = d?.doc.getElementById('bar-scale');
  if (!label) return;
  const el = img();
  const loaded = Boolean(el && el.getAttribute('src') && el.naturalWidth > 0 && d.hasImage());
  const r = scaleLabel({
    loaded,
    layoutWidth: el?.clientWidth ?? 0,
    ratio: d.win.devicePixelRatio,
    scale: s.scale,
    naturalWidth: el?.naturalWidth ?? 0,
    naturalLong: Math.max(el?.naturalWidth ?? 0, el?.naturalHeight ?? 0),
    originalLong: d.originalLong?.() ?? 0,
    fitMode: s.fitMode,
    fitWidthMode: s.fitWidthMode,
  });
  label.textContent = r.text;
  label.title = r.title;
}

function toggleFitOriginal() {
  if (s.fitMode) originalSize(true);
  else fitToWindow(true);
}

function wireControls() {
  const on = (id, fn) => d.doc.getElementById(id)?.addEventListener('click', fn);
  on('btn-zoom-in', () => zoom(0.3, undefined, undefined, true));
  on('btn-zoom-out', () => zoom(-0.3, undefined, undefined, true));
  on('btn-original', () => {
    if (d.appPrefs.defaultZoom === '100') {
      storeDefaultZoom('fit');
      fitToWindow(true);
    } else {
      storeDefaultZoom('100');
      originalSize(true);
    }
  });
  on('btn-fit-width', () => {
    if (!d.isViewer() || d.isEditing() || inCompare()) return;
    if (s.fitWidthMode) fitToWindow(true);
    else fitWidthView(true);
  });
  on('btn-zoom-lock', () => toggleZoomLock());
  on('bar-scale', () => {
    if (d.isViewer() && !d.isEditing()) toggleFitOriginal();
  });
}

// Presses on these float over the picture and keep their own meaning.
const FLOATING = '.nav-arrow, #toolbar, #bottom-bar, #info-panel, #ocr-panel, #filmstrip, #pin-ui, #cull-bar, .cull-del';

function wirePointer() {
  const area = d.doc.getElementById('image-area');
  if (!area) return;
  area.addEventListener('mousedown', (e) => {
    if (d.isEditing() || e.target.closest?.(FLOATING)) return;
    if (e.button === 1) {
      e.preventDefault();
      if (d.isViewer() && d.hasImage()) toggleFitOriginal();
      return;
    }
    if (!d.hasImage() || !canPan()) return;
    d.tugReset?.();
    panning = true;
    panStart = { x: e.clientX - s.offsetX, y: e.clientY - s.offsetY };
    area.style.cursor = 'grabbing';
    handTransitionBack();
    const el = img();
    if (el) el.style.transition = 'none';
  });
  d.win.addEventListener('mousemove', (e) => {
    if (!panning) return;
    s.offsetX = e.clientX - panStart.x;
    s.offsetY = e.clientY - panStart.y;
    clampFitWidthOffsets();
    applyTransform();
  });
  d.win.addEventListener('mouseup', (e) => {
    if (panning) {
      panning = false;
      area.style.removeProperty('cursor');
      handTransitionBack();
    }
    // Side buttons page through the folder instead of walking the page history.
    if (e.button === 3 || e.button === 4) {
      e.preventDefault();
      if (d.isViewer() && !d.isBrowser() && !d.isEditing()) d.navigate(e.button === 3 ? -1 : 1);
    }
  });
  d.win.addEventListener('mousedown', (e) => {
    if (e.button === 3 || e.button === 4) e.preventDefault();
  }, true);
  area.addEventListener('auxclick', (e) => {
    if (e.button === 1) e.preventDefault();
  });
  area.addEventListener('dblclick', (e) => {
    if (d.isEditing() || e.target.closest?.('.nav-arrow, #toolbar, #filmstrip, #info-panel')) return;
    if (!d.isViewer() || !d.hasImage()) return;
    const step = doubleClickStep(s.fitMode, s.scale);
    if (step === 'original') originalSize(true);
    else if (step === 'zoom') zoom(1, e.clientX, e.clientY);
    else fitToWindow(true);
  });
}
