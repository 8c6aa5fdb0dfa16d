// The viewer's mouse wheel: scrolling long images, paging through the folder, and zooming with
// Ctrl (or always, by preference). Wheels with detents are told from touchpads so that one
// detent, or one touchpad stroke with its inertia tail, pages exactly one image. WebKitGTK
// scales a detent's pixel delta with the view's height, so detents are recognised by the
// legacy tick value (120 per detent), not by a pixel size. At the end of a long image the first
// push only tugs the picture (a short pull and spring back) and the next one pages.

export const WHEEL_NOTCH_MS = 70;
export const WHEEL_GESTURE_MS = 80;
export const TUG_EDGE_PX = 34;
export const NAV_SLIDE_PX = 120;
export const PLAYBACK_WHEEL_STEP_MS = 150;
export const WHEEL_BUSY_MS = 1500;
export const TUG_WINDOW_MS = 400;
export const TUG_OUT_MS = 70;
export const TUG_BACK_MS = 320;
export const ZOOM_STEP = 0.15;
const SCROLL_MIN_PX = 2;

// --- Classification -------------------------------------------------------------------------

export function wheelStep(e) {
  return e.deltaY !== 0 ? Number(e.deltaY) || 0 : Number(e.deltaX) || 0;
}

// A detent of a mouse wheel: a line or page delta; whole ticks of 120 (also after the display
// scaling divided them); or a pixel step that is a multiple of 100.
export function isWheelNotch(e, dpr = 1) {
  if (e.momentum === true) return false;
  if (e.deltaMode === 1 || e.deltaMode === 2) return true;
  const raw = e.deltaY !== 0 ? e.wheelDeltaY : e.wheelDeltaX;
  const ticks = Math.abs(Number(raw) || 0) / 120;
  const scaled = ticks * (Number(dpr) || 1);
  if (ticks > 0 && (Number.isInteger(ticks) || (scaled >= 0.98 && Math.abs(scaled - Math.round(scaled)) < 0.02))) {
    return true;
  }
  const step = Math.abs(wheelStep(e));
  return step > 0 && step % 100 === 0;
}

// One event's place in a gesture. lastContinuousAt is the time of the previous continuous
// (pixel) event, or null; the answer carries the value to keep for the next event.
export function classifyWheel(e, { dpr = 1, now, lastContinuousAt }) {
  const inertia = e.momentum === true;
  const notch = !inertia && isWheelNotch(e, dpr);
  const newGesture = notch
    || (!inertia && (lastContinuousAt === null || lastContinuousAt === undefined || now - lastContinuousAt >= WHEEL_GESTURE_MS));
  return { step: wheelStep(e), inertia, notch, newGesture, lastContinuousAt: notch ? null : now };
}

// Scrolling a long image by a wheel step within ±m; `moved` is false at its end.
export function scrollBy(offsetY, step, m) {
  const next = Math.min(m, Math.max(-m, offsetY - step));
  return { offsetY: next, moved: next !== offsetY };
}

// The push count at the edge: a new gesture adds a push; the rest of the gesture that reached
// the edge counts as that first push.
export function nextPushCount(count, newGesture) {
  return newGesture ? count + 1 : Math.max(count, 1);
}

// --- Controller -----------------------------------------------------------------------------

// deps: state (the view state: offsetY, rotation, fitWidthMode, edgePush, renderOffsetY as the
// tug offset), isEditing(), playback() → {active, direction}, pbManualScroll(dy), pbManualStep(dir),
// zoom(delta, x, y), wheelAction() → "zoom" | "navigate", isNatural() (the 1:1 layout),
// fitWidthMaxScroll(), naturalMaxScrollY(), updateFitWidthEdge(), applyTransform(),
// setImgTransition(value, restoreMs), handTransitionBack(), navigate(dir, {landEdge, slideDir}),
// compareOpen(), currentIndex(), imageCount(), currentPath(), isFeatureEnabled(key, default),
// img() → the main image element, devicePixelRatio(), now(), setTimer/clearTimer.
export function createViewerWheel(deps) {
  const d = deps;
  const s = d.state;
  const now = d.now ?? (() => performance.now());
  const setTimer = d.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = d.clearTimer ?? ((t) => clearTimeout(t));
  const feature = (key, def) => (d.isFeatureEnabled ? Boolean(d.isFeatureEnabled(key, def)) : def);
  const transition = (value, ms = 0) => d.setImgTransition?.(value, ms);

  const w = {
    lastPlaybackStepAt: -Infinity,
    lastPageAt: -Infinity,
    lastContinuousAt: null,
    busy: false,
    busyTimer: null,
    tugUntil: 0,
    tugTimer: null,
    slideDir: 0,
  };

  function canNavigate(dir) {
    if (d.compareOpen?.()) return true;
    const next = (d.currentIndex?.() ?? 0) + dir;
    if (next >= 0 && next < (d.imageCount?.() ?? 0)) return true;
    return dir > 0 && next >= (d.imageCount?.() ?? 0) && feature('folder_penetration', false);
  }

  function releaseBusy() {
    w.busy = false;
    if (w.busyTimer !== null) clearTimer(w.busyTimer);
    w.busyTimer = null;
  }

  async function navigateWheel(dir) {
    if (w.busy) return;
    w.busy = true;
    w.lastPageAt = now();
    s.edgePush = 0;
    const compare = Boolean(d.compareOpen?.());
    const before = compare ? null : d.currentPath?.();
    tugReset();
    w.busyTimer = setTimer(() => {
      w.busyTimer = null;
      w.busy = false;
    }, WHEEL_BUSY_MS);
    try {
      await d.navigate?.(dir, { landEdge: dir < 0 ? 'bottom' : 'top', slideDir: dir });
    } catch (err) {
      console.warn('wheel paging failed', err);
      releaseBusy();
      return;
    }
    if (compare || d.currentPath?.() === before) releaseBusy();
  }

  function tugEdge(dir) {
    if (!feature('viewer_edge_tug', true)) return;
    const t = now();
    if (t < w.tugUntil) return;
    w.tugUntil = t + TUG_WINDOW_MS;
    transition('transform 0.07s ease-out');
    s.renderOffsetY = -dir * TUG_EDGE_PX;
    d.applyTransform?.();
    if (w.tugTimer !== null) clearTimer(w.tugTimer);
    w.tugTimer = setTimer(() => {
      w.tugTimer = null;
      s.renderOffsetY = 0;
      transition('transform 0.28s cubic-bezier(0.34, 1.45, 0.64, 1)', TUG_BACK_MS);
      d.applyTransform?.();
    }, TUG_OUT_MS);
  }

  function tugReset() {
    w.tugUntil = 0;
    if (w.tugTimer !== null) {
      clearTimer(w.tugTimer);
      w.tugTimer = null;
      // Else the next image would keep the tug's transition and lose its fade-in.
      if (d.handTransitionBack) d.handTransitionBack();
      else transition('');
    }
    if (s.renderOffsetY !== 0) {
      s.renderOffsetY = 0;
      d.applyTransform?.();
    }
  }

  // Another image is shown: its ends have not been pushed yet.
  function imageChanged() {
    s.edgePush = 0;
    tugReset();
  }

  function pokeLongEdge(step, newGesture) {
    if (w.busy) return;
    const dir = step < 0 ? -1 : 1;
    s.edgePush = nextPushCount(s.edgePush || 0, newGesture);
    tugEdge(dir);
    if (s.edgePush < 2) return;
    if (!canNavigate(dir)) {
      s.edgePush = 1;
      return;
    }
    navigateWheel(dir);
  }

  // Scrolls a long image, or pushes at its end; false when the image has no scroll range.
  function scrollOrPush(step, newGesture, m, withEdgeMemory) {
    if (!(m > SCROLL_MIN_PX)) return false;
    const r = scrollBy(s.offsetY, step, m);
    if (r.moved) {
      s.offsetY = r.offsetY;
      if (withEdgeMemory) d.updateFitWidthEdge?.();
      s.edgePush = 0;
      tugReset();
      d.applyTransform?.();
    } else {
      pokeLongEdge(step, newGesture);
    }
    return true;
  }

  function handleViewerWheel(e) {
    if (d.isEditing?.()) return;
    const pb = d.playback?.();
    if (pb?.active) {
      e.preventDefault?.();
      if (pb.direction === 'vertical') {
        d.pbManualScroll?.(e.deltaY);
      } else {
        const t = now();
        if (t - w.lastPlaybackStepAt >= PLAYBACK_WHEEL_STEP_MS) {
          w.lastPlaybackStepAt = t;
          d.pbManualStep?.(e.deltaY < 0 ? -1 : 1);
        }
      }
      return;
    }
    e.preventDefault?.();
    const zoomStep = e.deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP;
    if (e.ctrlKey || e.metaKey) {
      d.zoom?.(zoomStep, e.clientX, e.clientY);
      return;
    }
    const natural0 = Boolean(d.isNatural?.()) && (s.rotation || 0) === 0;
    if (d.wheelAction?.() === 'zoom' && !s.fitWidthMode && !natural0) {
      d.zoom?.(zoomStep, e.clientX, e.clientY);
      return;
    }
    const t = now();
    const c = classifyWheel(e, { dpr: d.devicePixelRatio?.() ?? 1, now: t, lastContinuousAt: w.lastContinuousAt });
    if (c.step === 0) return;
    w.lastContinuousAt = c.lastContinuousAt;
    if (s.fitWidthMode && scrollOrPush(c.step, c.newGesture, d.fitWidthMaxScroll?.() ?? 0, true)) return;
    if (natural0 && scrollOrPush(c.step, c.newGesture, d.naturalMaxScrollY?.() ?? 0, false)) return;
    if (!c.newGesture) return;
    if (c.notch && t - w.lastPageAt < WHEEL_NOTCH_MS) return;
    const dir = c.step < 0 ? -1 : 1;
    if (!canNavigate(dir)) return;
    navigateWheel(dir);
  }

  function slideBegin(dir) {
    if (NAV_SLIDE_PX === 0) return false;
    if (dir === 1 || dir === -1) w.slideDir = dir;
    transition('none');
    return true;
  }

  // The offset is added after the new image is positioned; added before, the image would fly
  // in from where the previous one was.
  function slideEnd(dir = w.slideDir) {
    const img = d.img?.();
    s.renderOffsetY = dir * NAV_SLIDE_PX;
    d.applyTransform?.();
    void img?.offsetHeight;
    s.renderOffsetY = 0;
    img?.classList?.remove('fading');
    transition('transform 0.2s cubic-bezier(0.22, 0.61, 0.36, 1), opacity 0.2s ease', 240);
    d.applyTransform?.();
    w.slideDir = 0;
  }

  return {
    handleViewerWheel, canNavigate, navigateWheel, pokeLongEdge, tugEdge, tugReset, imageChanged, slideBegin,
    slideEnd, releaseBusy, state: w,
  };
}

// Creates the handler and registers it, non-passive, on the image area and on the recognition
// box layer above it. deps as for createViewerWheel, plus doc and the two targets.
export function initViewerWheel(deps) {
  const doc = deps.doc ?? globalThis.document;
  const wheel = createViewerWheel({
    img: () => doc?.getElementById('image-main') ?? null,
    devicePixelRatio: () => globalThis.devicePixelRatio || 1,
    ...deps,
  });
  const targets = deps.targets ?? [doc?.getElementById('image-container'), doc?.getElementById('ocr-overlay')];
  for (const t of targets) t?.addEventListener('wheel', wheel.handleViewerWheel, { passive: false });
  return wheel;
}

export { initViewerWheel as init };
