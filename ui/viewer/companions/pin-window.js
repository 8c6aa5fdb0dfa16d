// The pinned picture window: the main window shrunk to a small always-on-top frame in the top
// right corner, with a mini bar on hover, and dragging the shown file out to other programs.
// The geometry is plain functions at the top; the window steps below them run one toggle at a
// time, because an unmaximise queued behind a size lock of another toggle stalls the shell.

import { getStartDrag } from '../../page/bridge.js';
import * as vs from '../viewer-session.js';

export const APP_MIN_SIZE = Object.freeze({ width: 600, height: 400 });
export const PIN_SCALE = 0.3;
export const PIN_MIN_WIDTH = 300;
export const DRAG_OUT_THRESHOLD_PX = 5;
// How long pinning waits for the desktop to unmaximise the window: 50 ms polls.
const UNMAXIMIZE_POLLS = 100;
const DEFAULT_RESTORE = Object.freeze({ width: 1200, height: 800 });

export function quartersOf(rotation) {
  return ((Math.round((Number(rotation) || 0) / 90) % 4) + 4) % 4;
}

// The logical size of the pinned window for an image of natural size w × h (device pixels):
// about 30 % of its 1:1 size, inside 92 % of the screen's width and 90 % of its height, at least
// 300 wide; the title bar `bar` sits above the picture.
export function pinnedWindowSize({ width, height, rotation = 0, ratio = 1, availWidth, availHeight, bar = 0 }) {
  if (!(width > 0 && height > 0)) return null;
  const r = ratio > 0 ? ratio : 1;
  let w = width / r;
  let h = height / r;
  if (quartersOf(rotation) % 2 === 1) [w, h] = [h, w];
  const availImgH = Math.max(120, availHeight * 0.9 - bar);
  let s = Math.min(PIN_SCALE, (availWidth * 0.92) / w, availImgH / h);
  if (w * s < PIN_MIN_WIDTH) s = PIN_MIN_WIDTH / w;
  return {
    wL: Math.max(60, Math.round(w * s)),
    hL: Math.max(60, Math.round(h * s)) + bar,
  };
}

export function topRightPosition({ availLeft = 0, availTop = 0, availWidth }, wL) {
  return { x: Math.round(availLeft + availWidth - wL - 12), y: Math.round(availTop + 8) };
}

export function coversScreen({ innerWidth, innerHeight }, { availWidth, availHeight }) {
  return innerWidth >= availWidth - 4 && innerHeight >= availHeight - 4;
}

// The geometry to come back to after unpinning, in physical pixels. A window that still covers
// the screen (a maximised one the desktop has not shrunk yet) would come back full-screen, so it
// gets a 1200 × 800 window centred on the screen instead.
export function geometryToRestore(win, screen, ratio = 1) {
  const r = ratio > 0 ? ratio : 1;
  const px = (v) => Math.round(v * r);
  if (coversScreen(win, screen)) {
    const w = Math.min(DEFAULT_RESTORE.width, screen.availWidth);
    const h = Math.min(DEFAULT_RESTORE.height, screen.availHeight);
    return {
      w: px(w),
      h: px(h),
      x: px((screen.availLeft ?? 0) + (screen.availWidth - w) / 2),
      y: px((screen.availTop ?? 0) + (screen.availHeight - h) / 2),
    };
  }
  return { w: px(win.innerWidth), h: px(win.innerHeight), x: px(win.screenX ?? 0), y: px(win.screenY ?? 0) };
}

// A press arms the drag-out in the pinned window unless a zoomed picture can pan (plain drags
// pan it then; Ctrl still drags out), and in the normal viewer only with Ctrl.
export function shouldArmDragOut({ pinned, canPan, ctrl, hasImage }) {
  if (!hasImage) return false;
  return pinned ? !canPan || Boolean(ctrl) : Boolean(ctrl);
}

export function dragOutStarts(from, to) {
  return Math.hypot(to.x - from.x, to.y - from.y) >= DRAG_OUT_THRESHOLD_PX;
}

// Runs every task after the previous one settled; a failing task is logged and the chain goes on.
export function createChain(warn = (...a) => console.warn(...a)) {
  let tail = Promise.resolve();
  return (task) => {
    const run = tail.then(task);
    tail = run.catch((err) => warn('置顶切换出错', err));
    return run;
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ignore = () => {};

let d = null;
let saved = null;
let placementPending = false;
let armed = null;
const chain = createChain();

// deps: doc, win, shellWin (the window operations of the shell), view (the zoom-and-pan view record), showToast, hasImage(),
// currentPath(), setTitlebarDraggable(on), updateWindowTitle(), fitToWindow(), navigate(dir),
// rotate(), zoom(delta), canPan(), closeInfoPanel(), leaveCompare(), forceExitAdjust(),
// leavePure(), leavePlayback(), animCanvas() (the animated image's canvas while a player runs,
// or null), iconSvg(name, size).
export function initPinWindow(deps) {
  d = deps;
  buildMiniBar();
  d.doc.getElementById('btn-pin')?.addEventListener('click', () => togglePin());
  wireDragOut();
}

const el = (id) => d.doc.getElementById(id);
const img = () => el('image-main');

function buildMiniBar() {
  const ui = el('pin-ui');
  if (!ui || ui.childElementCount) return;
  const zone = d.doc.createElement('div');
  zone.id = 'pin-hotzone';
  const bar = d.doc.createElement('div');
  bar.id = 'pin-minibar';
  const buttons = [
    ['pin-prev', '上一张 (←)', 'chevron-left', () => d.navigate(-1)],
    ['pin-next', '下一张 (→)', 'chevron-right', () => d.navigate(1)],
    ['pin-rotate', '旋转 (R)', 'rotate-cw', () => d.rotate()],
    ['pin-zoom-in', '放大 (Ctrl+滚轮)', 'zoom-in', () => d.zoom(0.3)],
    ['pin-zoom-out', '缩小 (Ctrl+滚轮)', 'zoom-out', () => d.zoom(-0.3)],
    ['pin-unpin', '取消置顶 (Esc)', 'pin', () => togglePin()],
  ];
  for (const [id, title, icon, run] of buttons) {
    const b = d.doc.createElement('button');
    b.id = id;
    b.type = 'button';
    b.className = 'tool-btn';
    b.title = title;
    b.innerHTML = d.iconSvg?.(icon, 18) ?? '';
    b.addEventListener('click', run);
    bar.appendChild(b);
  }
  ui.append(zone, bar);
}

export function isPinned() {
  return vs.pinned;
}

export function pinnedChromeH() {
  const bar = el('app-titlebar');
  if (!bar || bar.hidden) return 0;
  return Math.round(bar.getBoundingClientRect().height || 0);
}

export async function setAppMinSize(clear) {
  await d.shellWin.setMinSize(clear ? null : { ...APP_MIN_SIZE }, 'logical');
}

export async function ensureResizableTrue() {
  try {
    await d.shellWin.setResizable(true);
    return true;
  } catch {
    return false;
  }
}

function screenBox() {
  const sc = d.win.screen ?? {};
  return {
    availLeft: sc.availLeft ?? 0,
    availTop: sc.availTop ?? 0,
    availWidth: sc.availWidth ?? d.win.innerWidth,
    availHeight: sc.availHeight ?? d.win.innerHeight,
  };
}

export async function applyPinnedWindowSize() {
  if (!isPinned()) return null;
  const pic = img();
  if (!pic || !pic.complete || !(pic.naturalWidth > 0)) return null;
  const size = pinnedWindowSize({
    width: pic.naturalWidth,
    height: pic.naturalHeight,
    rotation: d.view.rotation,
    ratio: d.win.devicePixelRatio,
    bar: pinnedChromeH(),
    ...screenBox(),
  });
  if (!size) return null;
  try {
    await d.shellWin.setSize({ width: size.wL, height: size.hL }, 'logical');
  } catch (err) {
    console.warn('置顶缩放失败', err);
    d.showToast(`置顶缩放失败: ${err?.message ?? err}`, 'error', 3000);
  }
  return size;
}

export async function moveWindowTopRight(wL) {
  const pos = topRightPosition(screenBox(), wL);
  try {
    await d.shellWin.setPosition(pos, 'logical');
  } catch (err) {
    d.showToast(`置顶定位失败: ${err?.message ?? err}`, 'error', 3000);
  }
}

async function placePinned() {
  const size = await applyPinnedWindowSize();
  if (!size) return;
  placementPending = false;
  await moveWindowTopRight(size.wL);
}

// Called from the image's load: a window pinned before its picture arrived is placed now.
export function onPinnedImageLoad() {
  if (isPinned() && placementPending) placePinned().catch(ignore);
}

export function togglePin() {
  d.forceExitAdjust?.();
  d.leavePlayback?.();
  return chain(() => toggleOnce());
}

async function toggleOnce() {
  if (vs.cullMode) await d.leaveCompare?.();
  if (!vs.pinned && !d.hasImage()) {
    d.showToast('请先打开图片', 'info', 1500);
    return;
  }
  await d.leavePure?.();
  const pinning = !vs.pinned;
  vs.setPinned(pinning);
  d.updateWindowTitle();
  try {
    if (pinning) d.setTitlebarDraggable(false);
    await d.shellWin.setAlwaysOnTop(pinning);
    el('btn-pin')?.classList.toggle('pinned', pinning);
    el('pin-unpin')?.classList.toggle('pinned-active', pinning);
    if (pinning) await pin();
    else await unpin();
  } catch (err) {
    vs.setPinned(!pinning);
    d.updateWindowTitle();
    el('btn-pin')?.classList.toggle('pinned', vs.pinned);
    el('pin-unpin')?.classList.toggle('pinned-active', vs.pinned);
    console.warn('置顶切换失败', err);
    d.showToast(`置顶切换失败: ${err?.message ?? err}`, 'error', 3000);
    if (vs.pinned) {
      d.setTitlebarDraggable(false);
    } else {
      el('viewer-overlay')?.classList.remove('pinned');
      await d.shellWin.setAlwaysOnTop(false).catch(ignore);
      if (await ensureResizableTrue()) {
        d.setTitlebarDraggable(true);
        await setAppMinSize(false).catch(ignore);
      }
    }
  }
}

async function pin() {
  d.closeInfoPanel?.();
  if (await d.shellWin.isMaximized().catch(() => false)) {
    await d.shellWin.unmaximize().catch(ignore);
    // The desktop unmaximises in its own time, seconds on a busy one: the size to come back to
    // is only known once it has.
    for (let i = 0; i < UNMAXIMIZE_POLLS && (await d.shellWin.isMaximized().catch(() => false)); i++) {
      await sleep(50);
    }
  }
  const scr = () => screenBox();
  for (let i = 0; i < 6 && coversScreen(d.win, scr()); i++) await sleep(150);
  // The shell knows where the window really is; the page's own screenX may lag behind a move.
  const ratio = d.win.devicePixelRatio > 0 ? d.win.devicePixelRatio : 1;
  const at = await d.shellWin.outerPosition().catch(() => null);
  saved = geometryToRestore({
    innerWidth: d.win.innerWidth,
    innerHeight: d.win.innerHeight,
    screenX: at ? at.x / ratio : d.win.screenX,
    screenY: at ? at.y / ratio : d.win.screenY,
  }, scr(), ratio);
  await setAppMinSize(true);
  el('viewer-overlay')?.classList.add('pinned');
  img()?.classList.remove('natural');
  const pic = img();
  placementPending = !(pic?.complete && pic.naturalWidth > 0);
  if (!placementPending) await placePinned();
}

async function unpin() {
  el('viewer-overlay')?.classList.remove('pinned');
  placementPending = false;
  if (!(await ensureResizableTrue())) throw new Error('窗口尺寸锁没能解除');
  d.setTitlebarDraggable(true);
  await setAppMinSize(false).catch(ignore);
  if (await d.shellWin.isMaximized().catch(() => false)) {
    await d.shellWin.unmaximize().catch(ignore);
    await sleep(200);
  }
  if (saved) {
    const g = saved;
    saved = null;
    await d.shellWin.setSize({ width: g.w, height: g.h }, 'physical').catch(ignore);
    await d.shellWin.setPosition({ x: g.x, y: g.y }, 'physical').catch(ignore);
  }
  d.fitToWindow();
}

// ---- Dragging the file out ----

export function pinDragGhostDataUrl() {
  const canvasSrc = d.animCanvas?.();
  const src = canvasSrc ?? img();
  if (!src) return undefined;
  const w = Math.max(1, src.naturalWidth || src.width || 0);
  const h = Math.max(1, src.naturalHeight || src.height || 0);
  const r = Math.min(1, 160 / Math.max(w, h));
  try {
    const c = d.doc.createElement('canvas');
    c.width = Math.max(1, Math.round(w * r));
    c.height = Math.max(1, Math.round(h * r));
    c.getContext('2d').drawImage(src, 0, 0, c.width, c.height);
    return c.toDataURL('image/png');
  } catch {
    return undefined;
  }
}

export async function startPinDragOut() {
  const path = d.currentPath();
  if (!path) return;
  const startDrag = getStartDrag();
  try {
    if (!startDrag) throw new Error('桌面外壳不支持拖出');
    await startDrag({ item: [path], image: pinDragGhostDataUrl(), options: { mode: 'copy' } }, () => {});
  } catch (err) {
    d.showToast(`拖出失败：${err?.message ?? err}`, 'error', 2600);
  }
}

export function armPinDragOut(e) {
  if (armed || e.button !== 0) return false;
  if (!shouldArmDragOut({ pinned: isPinned(), canPan: d.canPan(), ctrl: e.ctrlKey, hasImage: d.hasImage() })) return false;
  armed = { x: e.clientX, y: e.clientY };
  return true;
}

function wireDragOut() {
  const area = el('image-area');
  if (!area) return;
  // Capture phase, so that an armed press does not also start a pan.
  area.addEventListener('mousedown', (e) => {
    if (e.target.closest?.('.nav-arrow, #toolbar, #bottom-bar, #filmstrip, #pin-ui, #info-panel')) return;
    if (armPinDragOut(e)) e.stopPropagation();
  }, true);
  d.win.addEventListener('mousemove', (e) => {
    if (!armed) return;
    if (!(e.buttons & 1)) {
      armed = null;
      return;
    }
    if (!dragOutStarts(armed, { x: e.clientX, y: e.clientY })) return;
    armed = null;
    startPinDragOut();
  });
  d.win.addEventListener('mouseup', () => {
    armed = null;
  });
  // The web view's own image drag would offer the picture's asset URL, not the file.
  area.addEventListener('dragstart', (e) => {
    if (e.target?.tagName === 'IMG') e.preventDefault();
  });
  area.addEventListener('contextmenu', (e) => {
    if (!isPinned()) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    d.showToast('置顶小窗：Esc 取消置顶后可操作', 'info', 2000);
  }, true);
}
