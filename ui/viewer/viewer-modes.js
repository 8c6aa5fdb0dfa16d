// The window's viewing modes: fullscreen (F11), pure mode (Tab: fullscreen with every control
// gone), and the space-bar peek of the folder grid.

import { nameOf, samePath } from '../kit/paths.js';
import { applyNatSize } from '../kit/pixels.js';
import { showToast } from '../kit/toast.js';

let d = null;
let isFullscreen = false;
let wasMaximized = false;
let isImmersive = false;
let immersiveMadeFullscreen = false;

const MAXIMIZE_SETTLE_MS = 200;

// deps: doc, win, invoke, convertFileSrc(path), win ops {isMaximized, maximize, unmaximize,
// setFullscreen(on)}, isPinned(), unpin() (may be absent), playbackActive(), exitPlayback(),
// forceExitAdjust(), infoPanelVisible(), toggleInfoPanel(), clearOcr() (may be absent),
// afterLayoutChange() (the fit-width edge, the transform and the animation overlay),
// peekTarget() → path | null, peekList() → paths (the grid's filtered images; may be absent).
export function initViewerModes(deps) {
  d = deps;
  const on = (id, fn) => d.doc.getElementById(id)?.addEventListener('click', fn);
  on('btn-fullscreen', () => {
    if (d.playbackActive?.()) d.exitPlayback?.();
    toggleFullscreen();
  });
  on('btn-pure', () => toggleImmersive());
  buildPeek();
}

const el = (id) => d.doc.getElementById(id);
const wait = (ms) => new Promise((r) => setTimeout(r, ms));

export const fullscreenOn = () => isFullscreen;
export const immersiveOn = () => isImmersive;

function markFullscreen(on) {
  el('viewer-overlay')?.classList.toggle('fullscreen', on);
  d.doc.body.classList.toggle('no-titlebar', on);
  d.doc.body.classList.toggle('fullscreen', on);
}

export async function toggleFullscreen() {
  if (isImmersive) {
    await exitImmersive();
    return;
  }
  if (d.isPinned?.() && !isFullscreen) await d.unpin?.();
  const entering = !isFullscreen;
  const w = d.windowOps;
  try {
    if (entering) {
      let max = false;
      try {
        max = Boolean(await w.isMaximized());
      } catch {
        max = false;
      }
      if (max) {
        wasMaximized = true;
        // A maximised window switched to fullscreen would keep its work-area size.
        await Promise.resolve(w.unmaximize()).catch(() => {});
        await wait(MAXIMIZE_SETTLE_MS);
      }
    }
    isFullscreen = entering;
    await w.setFullscreen(entering);
    markFullscreen(entering);
    if (!entering && wasMaximized) {
      wasMaximized = false;
      await Promise.resolve(w.maximize()).catch(() => {});
    }
    requestAnimationFrame(() => d.afterLayoutChange?.());
  } catch (err) {
    console.warn('fullscreen switch failed', err);
    isFullscreen = !entering;
    markFullscreen(isFullscreen);
    if (wasMaximized) {
      wasMaximized = false;
      Promise.resolve(w.maximize()).catch(() => {});
    }
    showToast('全屏切换失败', 'error');
  }
}

export async function toggleImmersive() {
  d.forceExitAdjust?.();
  if (d.playbackActive?.()) d.exitPlayback?.();
  if (isImmersive) {
    await exitImmersive();
    return;
  }
  if (d.infoPanelVisible?.()) d.toggleInfoPanel?.();
  d.clearOcr?.();
  immersiveMadeFullscreen = !isFullscreen;
  if (immersiveMadeFullscreen) await toggleFullscreen();
  isImmersive = true;
  el('viewer-overlay')?.classList.add('immersive');
  showToast('纯净模式：按 Tab 或 Esc 退出', 'info');
}

export async function exitImmersive() {
  if (!isImmersive) return;
  isImmersive = false;
  el('viewer-overlay')?.classList.remove('immersive');
  if (immersiveMadeFullscreen && isFullscreen) {
    immersiveMadeFullscreen = false;
    await toggleFullscreen();
  }
  immersiveMadeFullscreen = false;
}

// ---- The space-bar peek ----

let peekPath = null;
let peekSeq = 0;

function buildPeek() {
  const box = el('space-preview');
  if (!box || box.childElementCount) return;
  box.innerHTML = '<img id="space-preview-img" alt="" draggable="false"><div id="space-preview-caption" class="space-preview-caption"></div>';
  box.addEventListener('click', () => closeSpacePreview());
  const img = el('space-preview-img');
  img.addEventListener('load', () => {
    if (!peekPath || !img.getAttribute('src')) return;
    applyNatSize(img);
    const name = nameOf(peekPath);
    const cap = el('space-preview-caption');
    if (cap) cap.textContent = img.naturalWidth ? `${name} · ${img.naturalWidth}×${img.naturalHeight}` : name;
  });
}

function clearPeekImage() {
  const img = el('space-preview-img');
  if (!img) return;
  img.removeAttribute('src');
  applyNatSize(img, 0, 0);
}

export const spacePreviewOpen = () => peekPath !== null;

// The folder grid says what the peek looks at: target() → the path under the pointer or the
// selected one, list() → the grid's filtered image paths in order.
export function setPeekSource({ target, list } = {}) {
  if (typeof target === 'function') d.peekTarget = target;
  if (typeof list === 'function') d.peekList = list;
}

export function toggleSpacePreview() {
  if (spacePreviewOpen()) {
    closeSpacePreview();
    return;
  }
  const target = d.peekTarget?.() ?? null;
  if (!target) {
    showToast('把鼠标移到缩略图上再按空格', 'info', 1800);
    return;
  }
  openSpacePreview(target);
}

export async function openSpacePreview(path) {
  const seq = ++peekSeq;
  peekPath = path;
  el('space-preview')?.removeAttribute('hidden');
  clearPeekImage();
  const name = nameOf(path);
  const cap = el('space-preview-caption');
  if (cap) cap.textContent = `${name} · 载入中…`;
  let shown;
  try {
    shown = await d.invoke('get_viewable_path_cmd', { path });
  } catch (err) {
    if (seq === peekSeq && cap) cap.textContent = `${name} · 打不开：${err?.message ?? err}`;
    return;
  }
  if (seq !== peekSeq) return;
  const img = el('space-preview-img');
  if (img) img.src = d.convertFileSrc(shown || path);
  if (cap) cap.textContent = name;
}

export function closeSpacePreview() {
  if (!spacePreviewOpen()) return;
  peekSeq += 1;
  peekPath = null;
  el('space-preview')?.setAttribute('hidden', '');
  clearPeekImage();
}

export function spacePreviewStep(delta) {
  const list = d.peekList?.() ?? [];
  if (!list.length || !peekPath) return;
  const i = list.findIndex((p) => samePath(p, peekPath));
  if (i < 0) {
    closeSpacePreview();
    return;
  }
  const next = list[(((i + delta) % list.length) + list.length) % list.length];
  if (!samePath(next, peekPath)) openSpacePreview(next);
}
