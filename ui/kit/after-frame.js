// Work that should wait for the next frame to reach the screen, so that it adds nothing to that
// frame: a task queued from an animation-frame callback runs after that frame's rendering.

// Runs `fn` once, just after the next frame is painted. A view that paints no frames (hidden or
// unmapped) calls no animation frames, so when none has begun after `fallbackMs` a timer runs it.
export function afterFrame(win, fn, fallbackMs = 200) {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    fn();
  };
  const fallback = win.setTimeout(run, fallbackMs);
  win.requestAnimationFrame(() => {
    win.clearTimeout(fallback);
    win.setTimeout(run, 0);
  });
}
