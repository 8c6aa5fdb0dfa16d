// The self-drawn title bar, the window controls, the native title and the window geometry that
// the page saves while the window lives. The window has no native frame, so all of this is ours.

import { createDebounce } from './first-frame.js';

export const WIDE_TITLE_PX = 920;
// The attribute by which the shell recognises the window's drag region.
export const DRAG_REGION = 'data-vistelo-drag-region';
const NO_FILE = '未打开图片';

// Title texts from plain values. s: {appName, version, newVersion, editMode, editHiRes,
// viewerMode, pinned, width, fileName}.
export function composeTitles(s) {
  const base = `${s.appName} v${s.version ?? ''}`;
  const hint = s.newVersion ? ` → 有新版本 v${s.newVersion} 发布` : '';
  const mode = s.editMode ? (s.editHiRes ? ' · 高清模式' : ' · 普通模式') : '';
  const center = [mode.trim(), hint.trim()].filter(Boolean).join('  ');
  const tail = base + hint + mode;
  const showFile = s.viewerMode && !s.pinned && s.width >= WIDE_TITLE_PX && s.fileName && s.fileName !== NO_FILE;
  return { center, native: showFile ? `${s.fileName} - ${tail}` : tail };
}

// The geometry to store: a maximised window keeps its last normal placement and only says so.
export async function readWindowBounds(win) {
  const maximized = Boolean(await win.isMaximized());
  if (maximized) return { window_maximized: true };
  const [pos, size] = await Promise.all([win.outerPosition(), win.outerSize()]);
  return {
    window_x: Math.round(pos.x),
    window_y: Math.round(pos.y),
    window_width: Math.round(size.width),
    window_height: Math.round(size.height),
    window_maximized: false,
  };
}

// deps: doc, win (the bridge's window operations), appName, getVersion(), getTitleState() (the
// parts other modules own: newVersion, editMode, editHiRes, viewerMode, fileName), isPinned(),
// togglePin() (may be absent), updateSettings, showToast, onResize() (the size-dependent work of
// the viewer), setTimer/clearTimer.
export function initWindowChrome(deps) {
  const { doc, win } = deps;
  const setTimer = deps.setTimer ?? setTimeout;
  const clearTimer = deps.clearTimer ?? clearTimeout;
  const isPinned = deps.isPinned ?? (() => false);
  const ignore = () => {};

  function updateWindowTitle() {
    const state = deps.getTitleState?.() ?? {};
    const t = composeTitles({
      ...state,
      appName: deps.appName,
      version: deps.getVersion(),
      pinned: isPinned(),
      width: doc.defaultView?.innerWidth ?? 0,
    });
    const app = doc.getElementById('titlebar-app');
    const ver = doc.getElementById('titlebar-ver');
    const center = doc.getElementById('titlebar-title');
    if (app) app.textContent = deps.appName;
    if (ver) ver.textContent = deps.getVersion() ? `v${deps.getVersion()}` : '';
    if (center) {
      center.textContent = t.center;
      center.hidden = t.center === '';
    }
    win.setTitle(t.native).catch(ignore);
  }

  async function saveWindowBounds() {
    // The small pinned window must not become the next start's size.
    if (isPinned()) return;
    try {
      await deps.updateSettings(async (s) => {
        Object.assign(s, await readWindowBounds(win));
      });
    } catch (err) {
      console.warn('saving the window geometry failed', err);
    }
  }

  const saveLater = createDebounce(saveWindowBounds, 500, { setTimer, clearTimer });
  const titleLater = createDebounce(updateWindowTitle, 200, { setTimer, clearTimer });

  function onResize() {
    try {
      deps.onResize?.();
    } finally {
      saveLater();
      titleLater();
    }
  }

  async function toggleMaximize() {
    if (isPinned() && deps.togglePin) {
      try {
        await deps.togglePin();
      } catch {
        // reported below through the pinned flag
      }
    }
    let resizable = true;
    try {
      await win.setResizable(true);
    } catch {
      resizable = false;
    }
    if (isPinned() || !resizable) {
      deps.showToast('请先退出置顶再最大化', 'info', 2000);
      return;
    }
    await win.toggleMaximize().catch(ignore);
  }

  const bar = doc.getElementById('app-titlebar');
  doc.getElementById('tb-minimize')?.addEventListener('click', () => win.minimize().catch(ignore));
  doc.getElementById('tb-maximize')?.addEventListener('click', () => toggleMaximize());
  doc.getElementById('tb-close')?.addEventListener('click', () => win.close().catch(ignore));

  // The shell moves the window from a press on the marked drag region and toggles maximise on a
  // double press. A pinned window loses the marker (so it can never be maximised that way); the
  // page then drags it itself on a single press and swallows double presses on anything still
  // marked, before the shell's own listener sees them.
  bar?.addEventListener('mousedown', (e) => {
    if (!isPinned() || e.button !== 0 || e.detail !== 1 || e.target.closest?.('button')) return;
    win.startDragging().catch(ignore);
  });
  doc.addEventListener('mousedown', (e) => {
    if (isPinned() && e.detail >= 2 && e.target.closest?.(`[${DRAG_REGION}]`)) {
      e.preventDefault();
      e.stopPropagation();
    }
  }, true);

  doc.defaultView?.addEventListener('resize', onResize);
  doc.defaultView?.addEventListener('move', () => saveLater());

  // Entering or leaving the pinned mode switches the bar's marker.
  function setTitlebarDraggable(on) {
    if (on) bar?.setAttribute(DRAG_REGION, '');
    else bar?.removeAttribute(DRAG_REGION);
  }

  return { updateWindowTitle, saveWindowBounds, onResize, toggleMaximize, setTitlebarDraggable };
}
