// The page's frame, as plain factories over injected timers and calls so that each piece runs in
// Node: the first-frame report, the heartbeat, the unsaved-edits guard and a restartable timer.

// Reports the first painted frame once. Normally the second of two nested animation frames (the
// frame has really been painted); a hidden window may throttle frames, hence the timer.
export function createFirstFrameReporter({ raf, setTimer, clearTimer, report, fallbackMs = 250 }) {
  let revealed = false;
  let timer = null;
  function reveal() {
    if (revealed) return;
    revealed = true;
    if (timer !== null) clearTimer(timer);
    timer = null;
    Promise.resolve().then(report).catch(() => {});
  }
  return {
    start() {
      raf(() => raf(reveal));
      timer = setTimer(reveal, fallbackMs);
    },
    reveal,
    get revealed() {
      return revealed;
    },
  };
}

// Tells the back end once that the viewer shows the launch picture, so that the window's own
// picture above the page can go: when settled() holds (the picture fully shown, or nothing left to
// wait for), two painted frames later. After maxFrames frames it reports anyway, so that a
// picture that never settles cannot keep the page covered.
export function createPictureHandOver({ raf, settled, report, maxFrames = 90 }) {
  let done = false;
  function finish() {
    if (done) return;
    done = true;
    raf(() => raf(() => Promise.resolve().then(report).catch(() => {})));
  }
  function poll(left) {
    if (done) return;
    let ready = false;
    try {
      ready = Boolean(settled());
    } catch {
      ready = true;
    }
    if (ready || left <= 0) finish();
    else raf(() => poll(left - 1));
  }
  return {
    start() {
      poll(maxFrames);
    },
    get done() {
      return done;
    },
  };
}

// Where the viewer lays out a fitted picture, as distances from the window's edges in CSS
// pixels; null outside the plain viewer (full screen, pure, editing, pinned or playing lay it out
// elsewhere, and a launch never opens in those).
export function viewerFrameOf({ container, layer, body, width, height }) {
  if (!container || !layer || layer.hidden || !(width > 0) || !(height > 0)) return null;
  const off = ['fullscreen', 'no-titlebar'].some((c) => body?.classList.contains(c))
    || ['editing', 'pinned', 'playback-on', 'fullscreen'].some((c) => layer.classList.contains(c));
  if (off) return null;
  const r = container.getBoundingClientRect();
  if (!(r.width > 0) || !(r.height > 0)) return null;
  return {
    top: Math.round(r.top),
    right: Math.round(width - r.right),
    bottom: Math.round(height - r.bottom),
    left: Math.round(r.left),
  };
}

// Tells the back end the page is alive: once now, then every periodMs; failures are ignored.
export function startHeartbeat({ beat, setRepeating, periodMs = 5000 }) {
  const once = () => Promise.resolve().then(beat).catch(() => {});
  once();
  return setRepeating(once, periodMs);
}

// The guard of every road that would lose unsaved edits. deps.getEditor() returns the editor or
// null: {isActive(), hasEdits(), snapshot() -> {canvas, signature}, exit()}; deps.confirm is the
// confirm dialog. A second request while the prompt is open is refused, not queued.
export function createDiscardGuard({ getEditor, confirm }) {
  let promptOpen = false;
  async function confirmDiscardEdits(message) {
    if (promptOpen) return false;
    const editor = getEditor();
    if (editor && editor.isActive() && editor.hasEdits()) {
      const before = editor.snapshot();
      promptOpen = true;
      let agreed = false;
      try {
        agreed = await confirm(message, '未保存提示', { focusOk: false });
      } finally {
        promptOpen = false;
      }
      if (!agreed) return false;
      // The picture changed while the prompt was open: that is not what the user agreed to drop.
      const after = editor.snapshot();
      if (after.canvas !== before.canvas || after.signature !== before.signature) return false;
    }
    if (editor && editor.isActive()) editor.exit();
    return true;
  }
  return {
    confirmDiscardEdits,
    get promptOpen() {
      return promptOpen;
    },
  };
}

// A timer that every call restarts; fires fn once the calls stop for ms.
export function createDebounce(fn, ms, { setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  let t = null;
  const run = (...args) => {
    if (t !== null) clearTimer(t);
    t = setTimer(() => {
      t = null;
      fn(...args);
    }, ms);
  };
  run.cancel = () => {
    if (t !== null) clearTimer(t);
    t = null;
  };
  return run;
}

// Resolves once the image element holds decoded pixels, or when the time-out ends; never rejects.
export function waitImageReady(img, timeoutMs = 4000, { setTimer = setTimeout, clearTimer = clearTimeout } = {}) {
  return new Promise((resolve) => {
    if (!img || (img.complete && img.naturalWidth > 0)) {
      resolve();
      return;
    }
    let timer = null;
    const done = () => {
      clearTimer(timer);
      img.removeEventListener('load', done);
      resolve();
    };
    img.addEventListener('load', done);
    timer = setTimer(done, timeoutMs);
  });
}

// What the mouse wheel does in the viewer: read once, then kept in memory.
export function createWheelActionPref({ get, set }) {
  let cached = null;
  return {
    get() {
      if (cached === null) {
        let stored = null;
        try {
          stored = get('wheel_action');
        } catch {
          stored = null;
        }
        cached = stored === 'zoom' ? 'zoom' : 'navigate';
      }
      return cached;
    },
    set(action) {
      cached = action === 'zoom' ? 'zoom' : 'navigate';
      set('wheel_action', cached);
    },
  };
}
