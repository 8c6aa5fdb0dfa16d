// The window paints the viewer's next step by itself the moment the arrow key goes down, before
// the engine has drawn it. The page arms it with the neighbour decoded ahead and where it lays the
// picture out, disarms it whenever the user does anything else (re-arming once things are still),
// and tells it when the page's own picture of a step the window painted is on screen, so that the
// window's goes. Every call carries a serial, since the calls may arrive out of order.

// How long the page waits after the user's last input before it arms again.
export const REARM_MS = 250;
// A painted step the page has not begun within this many frames was not taken (another layer
// had the key): the window's picture goes then.
export const UNTAKEN_FRAMES = 10;
// The page's picture of the step has this many frames to settle before the window's goes anyway.
export const MAX_FRAMES = 90;

// deps: send(args) (the viewer_paging call; failures are the caller's to ignore), raf(fn),
// setTimer(fn, ms), clearTimer(id), plain() → whether an arrow key would step a plain fitted
// viewer now, target() → {entryPath, key, path, width, height, frame, background} | null (the
// neighbour decoded ahead), step() → {generation, path, settled} (the entry the viewer shows).
export function createPagingPaint({ send, raf, setTimer, clearTimer, plain, target, step }) {
  let serial = 0;
  let armed = null;
  let timer = null;
  // The serials the window may have painted, with the entry each stands for.
  const arms = new Map();

  function disarm() {
    if (armed === null) return;
    armed = null;
    serial += 1;
    send({ serial });
  }

  function check() {
    let t = null;
    try {
      t = plain() ? target() : null;
    } catch {
      t = null;
    }
    if (!t) {
      disarm();
      return;
    }
    const { entryPath, ...ahead } = t;
    const id = JSON.stringify(t);
    if (id === armed) return;
    armed = id;
    serial += 1;
    arms.set(serial, entryPath);
    for (const old of arms.keys()) if (arms.size > 8) arms.delete(old);
    send({ serial, ...ahead });
  }

  function input() {
    disarm();
    if (timer !== null) clearTimer(timer);
    timer = setTimer(() => {
      timer = null;
      check();
    }, REARM_MS);
  }

  // The window painted the picture armed with `painted`: it goes two frames after the page shows
  // that entry settled, once another step has taken its place, or when none was begun.
  function painted(painted) {
    const entryPath = arms.get(painted);
    armed = null;
    const start = step();
    let frames = 0;
    const finish = () => raf(() => raf(() => send({ serial, painted })));
    const poll = () => {
      frames += 1;
      let now;
      try {
        now = step();
      } catch {
        finish();
        return;
      }
      const shown = now.path === entryPath && now.settled;
      const elsewhere = now.generation !== start.generation && now.path !== entryPath;
      const untaken = frames > UNTAKEN_FRAMES && now.generation === start.generation && now.path !== entryPath;
      if (shown || elsewhere || untaken || frames > MAX_FRAMES) finish();
      else raf(poll);
    };
    raf(poll);
  }

  return { check, disarm, input, painted };
}

// The colour the viewer's box shows behind its picture, as computed style writes it ("rgb(…)");
// null when what lies behind is not one opaque colour (an image, or a see-through colour over
// something else).
export function backgroundBehind(win, element) {
  for (let n = element; n; n = n.parentElement) {
    const style = win.getComputedStyle(n);
    if (style.backgroundImage && style.backgroundImage !== 'none') return null;
    const c = String(style.backgroundColor || '');
    if (!c || c === 'transparent') continue;
    const m = /^rgba?\(([^)]*)\)$/.exec(c);
    if (!m) return null;
    const parts = m[1].split(/[\s,/]+/).filter(Boolean);
    const alpha = parts.length > 3 ? Number(parts[3]) : 1;
    if (alpha === 0) continue;
    return alpha >= 1 ? `rgb(${parts.slice(0, 3).join(', ')})` : null;
  }
  return null;
}
