// The viewer's slideshow. Horizontal shows one image after another on a timer; vertical lays each
// image out at the window's width and scrolls it up at a steady speed, moving on at its bottom.
// One animation-frame loop times both directions; the stay of an image counts from the moment it
// is really on screen, so a slow decode never skips an image. The timing rules are pure
// functions below; the controller applies them to the page.

import { lsGet, lsSet } from '../kit/storage.js';

export const PANEL_HIDE_MS = 3000;
export const MANUAL_SCROLL_HOLD_MS = 1200;
export const SCROLL_PX_PER_MS_PER_SPEED = 0.12;
export const END_MODES = Object.freeze(['stop', 'loop', 'pingpong']);

// --- Preferences --------------------------------------------------------------------------

export function parseSpeed(raw) {
  const n = Number.parseInt(raw, 10);
  if (!Number.isFinite(n)) return 3;
  return Math.min(10, Math.max(1, n));
}
export const parseEnd = (raw) => (END_MODES.includes(raw) ? raw : 'stop');
export const parseFullscreen = (raw) => raw !== '0';
export const parseDirection = (raw) => (raw === 'vertical' ? 'vertical' : 'horizontal');

export const getPlaybackSpeed = (storage) => parseSpeed(lsGet('playback_speed', storage));
export const getPlaybackEnd = (storage) => parseEnd(lsGet('playback_end', storage));
export const getPlaybackFullscreen = (storage) => parseFullscreen(lsGet('playback_fullscreen', storage));
export const getPlaybackDirection = (storage) => parseDirection(lsGet('playback_direction', storage));

// --- Timing -------------------------------------------------------------------------------

// One frame of a timed stay: the elapsed time (frozen while paused), the progress and whether the
// stay is over.
export function stayFrame({ start, elapsed, paused, interval }, now) {
  const e = paused ? elapsed : Math.max(0, now - start);
  return { elapsed: e, progress: interval > 0 ? Math.min(1, e / interval) : 1, due: !paused && e >= interval };
}

// One frame of vertical scrolling: the position grows by the time since the previous frame ×
// speed × 0.12 px, unless paused or held after a manual scroll; at the bottom the image is done.
export function scrollFrame({ pos, max, lastFrame, holdUntil, paused, speed }, now) {
  let p = pos;
  if (!paused && now >= holdUntil) p = Math.min(max, p + Math.max(0, now - lastFrame) * speed * SCROLL_PX_PER_MS_PER_SPEED);
  return { pos: p, progress: max > 0 ? p / max : 1, due: !paused && p >= max };
}

// Cutting the interval: a stay already longer than the new interval ends at the next frame.
export function cutElapsed(elapsed, interval) {
  return Math.min(elapsed, interval);
}

// Where an automatic move goes: {go: index} inside the list, {continueFolder: true} past the last
// image with the folder continuation on, else {end: true}.
export function advanceTarget({ index, count, playDir, continuation }) {
  if (count <= 0) return { exit: true };
  const next = index + playDir;
  if (next >= 0 && next < count) return { go: next };
  if (playDir > 0 && continuation) return { continueFolder: true };
  return { end: true };
}

// What the end of the list does: loop to the first (or last), turn round, or pause.
export function endAction({ index, count, playDir, mode }) {
  if (mode === 'loop') return { go: playDir > 0 ? 0 : count - 1, playDir };
  if (mode === 'pingpong') {
    const dir = -playDir;
    const next = index + dir;
    return next >= 0 && next < count ? { go: next, playDir: dir } : { stay: true, playDir: dir };
  }
  return { pause: true, playDir };
}

// --- Controller ---------------------------------------------------------------------------

// deps (live state and actions of the viewer): viewerOpen(), editing(), compareOpen(), pinned(),
// pureMode(), fullscreen(), images() → list entries, currentIndex(); navigate(dir) and
// goToIndex(i) → promises; toggleFullscreen(); leavePureMode(); leaveToolbarCustomize();
// isFeatureEnabled(key); displayImage(path) → the display reply; convertFileSrc(path); the
// elements overlay, panel, progress, layer, vimg, playButton; icon(name); raf/caf, now,
// setTimer/clearTimer, storage.
export function createPlayback(deps) {
  const d = deps;
  const now = d.now ?? (() => performance.now());
  const raf = d.raf ?? ((fn) => requestAnimationFrame(fn));
  const caf = d.caf ?? ((h) => cancelAnimationFrame(h));
  const setTimer = d.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = d.clearTimer ?? ((t) => clearTimeout(t));
  const storage = d.storage;
  const icon = d.icon ?? (() => '');
  const list = () => d.images?.() ?? [];

  const playback = {
    active: false,
    paused: false,
    direction: 'horizontal',
    playDir: 1,
    enteredFs: false,
    frame: null,
    start: 0,
    elapsed: 0,
    interval: 3000,
    pos: 0,
    max: 0,
    lastFrame: 0,
    holdUntil: 0,
    advancing: false,
    sliding: false,
    hideTimer: null,
    slideGen: 0,
  };

  const el = (name) => d[name] ?? null;

  function readInterval() {
    playback.interval = getPlaybackSpeed(storage) * 1000;
  }

  function restartStay(t = now()) {
    playback.elapsed = 0;
    playback.start = t;
  }

  function enterPlayback() {
    if (playback.active) return false;
    if (!d.viewerOpen?.() || d.editing?.() || d.compareOpen?.() || d.pinned?.()) return false;
    const items = list();
    const cur = d.currentIndex?.() ?? -1;
    if (items.length === 0 || !items[cur]) return false;
    d.leaveToolbarCustomize?.();
    if (d.pureMode?.()) d.leavePureMode?.();
    Object.assign(playback, { active: true, paused: false, playDir: 1, advancing: false });
    playback.direction = getPlaybackDirection(storage);
    readInterval();
    el('overlay')?.classList?.add('playback-on');
    playback.enteredFs = false;
    if (getPlaybackFullscreen(storage) && !d.fullscreen?.()) {
      playback.enteredFs = true;
      d.toggleFullscreen?.();
    }
    setHidden(el('progress'), false);
    pbShowPanel();
    syncPlaybackUI();
    el('playButton')?.classList?.add('active');
    playback.frame = raf(loop);
    if (playback.direction === 'vertical') pbStartVerticalSlide();
    else restartStay();
    return true;
  }

  function exitPlayback() {
    if (!playback.active) return;
    Object.assign(playback, { active: false, paused: false, advancing: false, sliding: false });
    playback.slideGen += 1;
    if (playback.hideTimer !== null) clearTimer(playback.hideTimer);
    playback.hideTimer = null;
    if (playback.frame !== null) caf(playback.frame);
    playback.frame = null;
    el('overlay')?.classList?.remove('playback-on');
    const panel = el('panel');
    setHidden(panel, true);
    setHidden(el('progress'), true);
    // A focused slider would keep global keys from working.
    const focused = d.activeElement?.();
    if (focused && panel?.contains?.(focused)) focused.blur?.();
    hideLayer();
    el('playButton')?.classList?.remove('active');
    if (playback.enteredFs && d.fullscreen?.()) d.toggleFullscreen?.();
    playback.enteredFs = false;
  }

  function togglePlayback() {
    if (playback.active) exitPlayback();
    else enterPlayback();
  }

  function togglePlaybackPause() {
    if (!playback.active) return;
    playback.paused = !playback.paused;
    if (!playback.paused) {
      const t = now();
      playback.start = t - playback.elapsed;
      playback.lastFrame = t;
    }
    pbShowPanel();
    syncPlaybackUI();
  }

  function loop() {
    if (!playback.active) return;
    tick(now());
    if (playback.active) playback.frame = raf(loop);
  }

  // One frame of the loop at time t.
  function tick(t) {
    // While a vertical slide loads there is nothing on screen to time.
    if (!playback.active || playback.sliding) return;
    let step;
    if (playback.direction === 'vertical' && playback.max > 0) {
      step = scrollFrame({ ...playback, speed: getPlaybackSpeed(storage) }, t);
      playback.pos = step.pos;
      playback.lastFrame = t;
      if (el('vimg')?.style) el('vimg').style.transform = `translateY(${-playback.pos}px)`;
    } else {
      step = stayFrame(playback, t);
      playback.elapsed = step.elapsed;
    }
    setProgress(step.progress);
    if (step.due && !playback.advancing) {
      playback.advancing = true;
      restartStay(t);
      Promise.resolve()
        .then(pbAdvance)
        .catch((err) => console.warn('playback advance failed', err))
        .finally(() => {
          playback.advancing = false;
        });
    }
  }

  async function pbAdvance() {
    const items = list();
    const index = d.currentIndex?.() ?? -1;
    const target = advanceTarget({
      index, count: items.length, playDir: playback.playDir,
      continuation: Boolean(d.isFeatureEnabled?.('folder_penetration', false)),
    });
    if (target.exit) {
      exitPlayback();
      return;
    }
    if (target.go !== undefined) {
      await d.goToIndex?.(target.go);
      if (playback.active && playback.direction === 'vertical') await pbStartVerticalSlide();
      return;
    }
    if (target.continueFolder) {
      const before = items;
      await d.navigate?.(1);
      if (d.currentIndex?.() !== index || list() !== before) {
        if (playback.active && playback.direction === 'vertical') await pbStartVerticalSlide();
        return;
      }
    }
    await pbEndReached();
  }

  async function pbEndReached() {
    if (!playback.active) return;
    const items = list();
    const act = endAction({
      index: d.currentIndex?.() ?? 0, count: items.length, playDir: playback.playDir, mode: getPlaybackEnd(storage),
    });
    playback.playDir = act.playDir;
    if (act.pause) {
      playback.paused = true;
      syncPlaybackUI();
      pbShowPanel();
      return;
    }
    if (act.go !== undefined) {
      await d.goToIndex?.(act.go);
      if (playback.active && playback.direction === 'vertical') await pbStartVerticalSlide();
    }
  }

  async function pbManualStep(dir) {
    if (!playback.active) return;
    playback.playDir = dir < 0 ? -1 : 1;
    const index = d.currentIndex?.();
    const before = list();
    await d.navigate?.(playback.playDir);
    if (playback.active && playback.direction === 'vertical' && (d.currentIndex?.() !== index || list() !== before)) {
      await pbStartVerticalSlide();
    }
  }

  function pbManualScroll(delta) {
    if (!playback.active || playback.direction !== 'vertical') return;
    playback.pos = Math.min(playback.max, Math.max(0, playback.pos + Number(delta || 0)));
    playback.holdUntil = now() + MANUAL_SCROLL_HOLD_MS;
  }

  function pbSlideShown() {
    if (!playback.active || playback.direction !== 'horizontal') return;
    readInterval();
    restartStay();
    syncPlaybackUI();
  }

  function applyPlaybackInterval() {
    readInterval();
    playback.elapsed = cutElapsed(playback.elapsed, playback.interval);
    playback.start = now() - playback.elapsed;
  }

  function hideLayer() {
    setHidden(el('layer'), true);
    const vimg = el('vimg');
    if (vimg) {
      vimg.removeAttribute?.('src');
      vimg.onload = null;
      vimg.onerror = null;
    }
  }

  async function pbStartVerticalSlide() {
    const gen = ++playback.slideGen;
    const items = list();
    const entry = items[d.currentIndex?.() ?? -1];
    if (!entry) {
      exitPlayback();
      return;
    }
    playback.sliding = true;
    try {
      await loadVerticalSlide(gen, entry);
    } finally {
      if (gen === playback.slideGen) playback.sliding = false;
    }
  }

  async function loadVerticalSlide(gen, entry) {
    setHidden(el('layer'), false);
    // Laid out across the width, not fitted into the viewer's box.
    let path = entry._dispFitted ? null : entry._dispPath;
    if (!path) {
      let reply = null;
      try {
        reply = await d.displayImage?.(entry.path, { fitted: false });
      } catch {
        reply = null;
      }
      if (!playback.active || gen !== playback.slideGen) return;
      if (!reply?.path) {
        await pbEndReached();
        return;
      }
      entry._dispPath = reply.path;
      entry._dispLong = reply.isPreview && reply.bound > 0 ? reply.bound : 0;
      entry._dispFitted = false;
      entry._isPreview = Boolean(reply.isPreview);
      if (reply.isPreview) entry._previewPath = reply.path;
      path = reply.path;
    }
    const vimg = el('vimg');
    if (!vimg) return;
    if (vimg.style) vimg.style.transform = 'translateY(0px)';
    const loaded = await new Promise((resolve) => {
      vimg.onload = () => resolve(true);
      vimg.onerror = () => resolve(false);
      vimg.src = d.convertFileSrc ? d.convertFileSrc(path) : path;
    });
    if (!playback.active || gen !== playback.slideGen) return;
    if (!loaded) {
      await pbEndReached();
      return;
    }
    pbMeasureVertical(true);
  }

  // Measures the scroll range; a fresh slide starts at its top, a re-measure keeps the position.
  function pbMeasureVertical(fresh = false) {
    const vimg = el('vimg');
    const layer = el('layer');
    const imgH = vimg?.getBoundingClientRect?.().height ?? vimg?.clientHeight ?? 0;
    const layerH = layer?.clientHeight ?? 0;
    playback.max = Math.max(0, imgH - layerH);
    const t = now();
    if (fresh) {
      playback.pos = 0;
      playback.lastFrame = t;
      restartStay(t);
    } else {
      playback.pos = Math.min(playback.pos, playback.max);
    }
    syncPlaybackUI();
  }

  function setDirection(dir) {
    const next = parseDirection(dir);
    if (!playback.active || next === playback.direction) return;
    lsSet('playback_direction', next, storage);
    playback.direction = next;
    playback.paused = false;
    playback.elapsed = 0;
    playback.slideGen += 1;
    playback.sliding = false;
    hideLayer();
    syncPlaybackUI();
    pbShowPanel();
    if (next === 'vertical') pbStartVerticalSlide();
    else {
      readInterval();
      restartStay();
    }
  }

  function setSpeed(value) {
    lsSet('playback_speed', String(parseSpeed(value)), storage);
    applyPlaybackInterval();
    syncPlaybackUI();
  }

  function pbShowPanel() {
    const panel = el('panel');
    setHidden(panel, false);
    panel?.classList?.remove('pb-hidden');
    if (playback.hideTimer !== null) clearTimer(playback.hideTimer);
    playback.hideTimer = null;
    if (!playback.paused && playback.active) {
      playback.hideTimer = setTimer(() => {
        playback.hideTimer = null;
        if (playback.active && !playback.paused) panel?.classList?.add('pb-hidden');
      }, PANEL_HIDE_MS);
    }
  }

  function setProgress(p) {
    const fill = el('progressFill');
    if (fill?.style) fill.style.width = `${(Math.max(0, Math.min(1, p)) * 100).toFixed(2)}%`;
  }

  function syncPlaybackUI() {
    const find = (id) => el('panel')?.querySelector?.(`#${id}`) ?? null;
    const items = list();
    const pos = find('pb-pos');
    if (pos) pos.textContent = `${(d.currentIndex?.() ?? 0) + 1} / ${items.length}`;
    const toggle = find('pb-toggle');
    if (toggle) {
      toggle.innerHTML = icon(playback.paused ? 'play' : 'pause');
      toggle.title = playback.paused ? '继续（空格）' : '暂停（空格）';
    }
    find('pb-dir-h')?.classList?.toggle('active', playback.direction === 'horizontal');
    find('pb-dir-v')?.classList?.toggle('active', playback.direction === 'vertical');
    const speed = getPlaybackSpeed(storage);
    const slider = find('pb-speed');
    if (slider) slider.value = String(speed);
    const label = find('pb-speed-label');
    if (label) label.textContent = playback.direction === 'vertical' ? `${speed} 档` : `${speed} 秒/张`;
    setHidden(el('progress'), !playback.active);
  }

  return {
    playback, enterPlayback, exitPlayback, togglePlayback, togglePlaybackPause, pbManualStep,
    pbManualScroll, pbSlideShown, pbStartVerticalSlide, pbMeasureVertical, applyPlaybackInterval,
    pbShowPanel, syncPlaybackUI, setDirection, setSpeed, tick,
    getPlaybackSpeed: () => getPlaybackSpeed(storage),
    getPlaybackEnd: () => getPlaybackEnd(storage),
    getPlaybackFullscreen: () => getPlaybackFullscreen(storage),
  };
}

function setHidden(node, hidden) {
  if (node) node.hidden = hidden;
}

// Fills an empty panel with its controls; a panel the page already laid out is kept.
function ensurePanelMarkup(panel, icon) {
  if (!panel || panel.childElementCount > 0) return;
  panel.innerHTML = `
    <button id="pb-toggle" type="button" title="暂停（空格）">${icon('pause')}</button>
    <span class="pb-seg">
      <button id="pb-dir-h" type="button" title="横向：定时逐张切换">横向</button>
      <button id="pb-dir-v" type="button" title="纵向：按宽度铺满从上往下滚，滚到底换下一张">纵向</button>
    </span>
    <input id="pb-speed" type="range" min="1" max="10" step="1" title="播放速度" data-allow-global>
    <span id="pb-speed-label"></span>
    <span id="pb-pos"></span>
    <button id="pb-exit" type="button" title="退出播放 (Esc)">${icon('x')}</button>`;
}

// Creates the slideshow and wires its panel, the window resize and the mouse over the viewer.
// deps as for createPlayback; the elements default to the page's.
export function initPlayback(deps = {}) {
  const doc = deps.doc ?? globalThis.document;
  const byId = (id) => doc?.getElementById(id) ?? null;
  const icon = deps.icon ?? (() => '');
  const panel = deps.panel ?? byId('playback-panel');
  ensurePanelMarkup(panel, icon);
  const progress = deps.progress ?? byId('playback-progress');
  let progressFill = deps.progressFill ?? progress?.querySelector?.('.playback-progress-fill') ?? null;
  if (progress && !progressFill && doc) {
    progressFill = doc.createElement('div');
    progressFill.className = 'playback-progress-fill';
    progress.appendChild(progressFill);
  }
  const layer = deps.layer ?? byId('playback-layer') ?? byId('playback-vertical');
  let vimg = deps.vimg ?? byId('playback-vimg');
  if (layer && !vimg && doc) {
    vimg = doc.createElement('img');
    vimg.id = 'playback-vimg';
    vimg.alt = '';
    layer.appendChild(vimg);
  }
  const overlay = deps.overlay ?? byId('viewer-overlay');
  const pb = createPlayback({
    ...deps,
    icon,
    panel,
    progress,
    progressFill,
    layer,
    vimg,
    overlay,
    playButton: deps.playButton ?? byId('btn-play'),
    activeElement: deps.activeElement ?? (() => doc?.activeElement ?? null),
  });
  const on = (id, type, fn) => panel?.querySelector?.(`#${id}`)?.addEventListener(type, fn);
  on('pb-toggle', 'click', () => pb.togglePlaybackPause());
  on('pb-exit', 'click', () => pb.exitPlayback());
  on('pb-dir-h', 'click', () => pb.setDirection('horizontal'));
  on('pb-dir-v', 'click', () => pb.setDirection('vertical'));
  on('pb-speed', 'input', (e) => pb.setSpeed(e.target.value));
  overlay?.addEventListener?.('mousemove', () => {
    if (pb.playback.active) pb.pbShowPanel();
  });
  globalThis.addEventListener?.('resize', () => {
    if (pb.playback.active && pb.playback.direction === 'vertical') pb.pbMeasureVertical(false);
  });
  return pb;
}

export { initPlayback as init };
