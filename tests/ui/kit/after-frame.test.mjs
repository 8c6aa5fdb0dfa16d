import { test } from 'node:test';
import assert from 'node:assert/strict';
import { afterFrame } from '../../../ui/kit/after-frame.js';

// A window whose frames and timers run only when the test says so.
function fakeWindow() {
  let now = 0;
  let frames = [];
  let timers = [];
  let nextId = 1;
  const win = {
    requestAnimationFrame: (fn) => frames.push(fn),
    setTimeout: (fn, ms = 0) => {
      const id = nextId++;
      timers.push({ id, at: now + ms, fn });
      return id;
    },
    clearTimeout: (id) => {
      timers = timers.filter((t) => t.id !== id);
    },
    frame() {
      const due = frames;
      frames = [];
      for (const fn of due) fn();
    },
    advance(ms) {
      now += ms;
      for (;;) {
        const t = timers.filter((x) => x.at <= now).sort((a, b) => a.at - b.at)[0];
        if (!t) break;
        timers = timers.filter((x) => x !== t);
        t.fn();
      }
    },
  };
  return win;
}

test('afterFrame runs once, in the task after the next frame, or on the fallback when no frame comes', () => {
  const cases = [
    // [what, steps, calls after each step]
    ['a frame, then its task', ['frame', 0], [0, 1]],
    ['nothing before the frame', [50, 'frame', 0], [0, 0, 1]],
    ['a frame begun cancels the fallback', ['frame', 300, 0], [0, 1, 1]],
    ['no frames: the fallback', [199, 1, 500, 'frame', 0], [0, 1, 1, 1, 1]],
    ['a late frame after the fallback runs nothing more', [200, 'frame', 0, 0], [1, 1, 1, 1]],
  ];
  for (const [what, steps, want] of cases) {
    const win = fakeWindow();
    let calls = 0;
    afterFrame(win, () => (calls += 1), 200);
    const seen = steps.map((step) => {
      if (step === 'frame') win.frame();
      else win.advance(step);
      return calls;
    });
    assert.deepEqual(seen, want, what);
  }
});
