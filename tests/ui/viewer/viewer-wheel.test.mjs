import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  isWheelNotch, classifyWheel, scrollBy, nextPushCount, createViewerWheel, TUG_EDGE_PX,
} from '../../../ui/viewer/viewer-wheel.js';

// WebKitGTK's notch: the pixel delta depends on the view's height, the tick value does not.
const notch = (down = true, extra = {}) => ({ deltaY: down ? 71.4 : -71.4, deltaX: 0, deltaMode: 0, wheelDeltaY: down ? -120 : 120, ...extra });
const pad = (dy, extra = {}) => ({ deltaY: dy, deltaX: 0, deltaMode: 0, wheelDeltaY: -dy * 1.7, ...extra });

test('detents are told from touchpad input by the tick rule', () => {
  const cases = [
    ['one tick of 120', notch(), 1, true],
    ['two ticks at once', notch(true, { deltaY: 142.8, wheelDeltaY: -240 }), 1, true],
    ['a tick divided by the display scaling (1.25)', notch(true, { deltaY: 57, wheelDeltaY: -96 }), 1.25, true],
    ['0.8 tick without that scaling', notch(true, { deltaY: 57, wheelDeltaY: -96 }), 1, false],
    ['line mode', { deltaY: 3, deltaX: 0, deltaMode: 1, wheelDeltaY: -7 }, 1, true],
    ['a pixel step that is a multiple of 100', { deltaY: -200, deltaX: 0, deltaMode: 0, wheelDeltaY: 0 }, 1, true],
    ['touchpad pixels', pad(13), 1, false],
    ['inertia never counts as a notch', notch(true, { momentum: true }), 1, false],
    ['horizontal ticks when there is no vertical delta', { deltaY: 0, deltaX: 40, deltaMode: 0, wheelDeltaX: -120, wheelDeltaY: 0 }, 1, true],
  ];
  for (const [what, e, dpr, want] of cases) assert.equal(isWheelNotch(e, dpr), want, what);

  // A touchpad stroke: only its first event (or one after an 80 ms pause) begins a gesture.
  let last = null;
  const begins = [];
  for (const [t, e] of [[0, pad(5)], [10, pad(9)], [20, pad(4, { momentum: true })], [100, pad(3)], [110, notch()], [115, pad(2)]]) {
    const c = classifyWheel(e, { now: t, lastContinuousAt: last });
    last = c.lastContinuousAt;
    begins.push(c.newGesture);
  }
  assert.deepEqual(begins, [true, false, false, true, true, true], 'a notch begins a gesture and clears the continuous time');

  assert.deepEqual(scrollBy(0, 50, 100), { offsetY: -50, moved: true });
  assert.deepEqual(scrollBy(-100, 50, 100), { offsetY: -100, moved: false });
  assert.deepEqual(scrollBy(-80, -500, 100), { offsetY: 100, moved: true });
  assert.deepEqual([nextPushCount(0, true), nextPushCount(1, true), nextPushCount(0, false), nextPushCount(2, false)], [1, 2, 1, 2]);
});

// A viewer with `count` images; navigation lands at once and the display road releases the busy
// flag when told to (loaded()).
function viewer({ count = 5, index = 0, fitWidthMax = 0, natural = 0, edgeTug = true, continuation = false,
  wheelAction = 'navigate', playback = null } = {}) {
  const v = { t: 0, index, pages: [], zooms: [], transforms: 0, transitions: [], timers: [], pbCalls: [] };
  const state = { offsetY: 0, rotation: 0, fitWidthMode: fitWidthMax > 0, edgePush: 0, renderOffsetY: 0 };
  const wheel = createViewerWheel({
    state,
    now: () => v.t,
    setTimer: (fn, ms) => {
      const timer = { fn, at: v.t + ms };
      v.timers.push(timer);
      return timer;
    },
    clearTimer: (timer) => {
      v.timers = v.timers.filter((x) => x !== timer);
    },
    isEditing: () => false,
    playback: () => playback ?? { active: false },
    pbManualScroll: (dy) => v.pbCalls.push(['scroll', dy]),
    pbManualStep: (dir) => v.pbCalls.push(['step', dir]),
    zoom: (delta) => v.zooms.push(delta),
    wheelAction: () => wheelAction,
    isNatural: () => natural > 0,
    fitWidthMaxScroll: () => fitWidthMax,
    naturalMaxScrollY: () => natural,
    updateFitWidthEdge: () => {},
    applyTransform: () => {
      v.transforms += 1;
    },
    setImgTransition: (value, ms) => v.transitions.push([value, ms]),
    compareOpen: () => false,
    currentIndex: () => v.index,
    imageCount: () => count,
    currentPath: () => `/f/${v.index}`,
    isFeatureEnabled: (key, def) => (key === 'viewer_edge_tug' ? edgeTug : key === 'folder_penetration' ? continuation : def),
    navigate: async (dir, opts) => {
      const next = v.index + dir;
      v.pages.push([dir, opts.landEdge]);
      if (next >= 0 && next < count) {
        v.index = next;
        state.offsetY = 0;
      }
    },
  });
  const flush = () => new Promise((r) => setImmediate(r));
  v.at = async (t, e) => {
    v.advance(t);
    const ev = { preventDefault() { this.prevented = true; }, ...e };
    wheel.handleViewerWheel(ev);
    await flush();
    return ev;
  };
  v.advance = (t) => {
    v.t = t;
    for (const timer of [...v.timers].sort((a, b) => a.at - b.at)) {
      if (timer.at <= t && v.timers.includes(timer)) {
        v.timers = v.timers.filter((x) => x !== timer);
        timer.fn();
      }
    }
  };
  v.loaded = () => wheel.releaseBusy();
  return { v, wheel, state };
}

test('a short image pages once per accepted notch', async () => {
  const a = viewer();
  await a.v.at(0, notch());
  await a.v.at(50, notch());
  assert.deepEqual(a.v.pages, [[1, 'top']], 'two notches 50 ms apart page once');

  const b = viewer();
  await b.v.at(0, notch());
  b.v.loaded();
  await b.v.at(80, notch());
  assert.equal(b.v.pages.length, 2, '80 ms apart with the image loaded in between: twice');

  const c = viewer();
  await c.v.at(0, notch());
  await c.v.at(80, notch());
  assert.equal(c.v.pages.length, 1, 'while the first page loads, the second notch is ignored');
  await c.v.at(1600, notch());
  assert.equal(c.v.pages.length, 2, 'the busy mark gives way after 1.5 s');

  const back = viewer({ index: 2 });
  await back.v.at(0, notch(false));
  assert.deepEqual(back.v.pages, [[-1, 'bottom']], 'going back lands at the bottom');

  const first = viewer({ index: 0 });
  await first.v.at(0, notch(false));
  assert.deepEqual(first.v.pages, [], 'nothing before the first image');
  const last = viewer({ count: 3, index: 2, continuation: true });
  await last.v.at(0, notch());
  assert.deepEqual(last.v.pages, [[1, 'top']], 'folder continuation pages past the last image');
});

test('a touchpad stroke with a long inertia tail pages exactly once', async () => {
  const { v } = viewer();
  let t = 0;
  for (const dy of [4, 8, 12, 10]) await v.at((t += 10), pad(dy));
  v.loaded();
  for (let i = 0; i < 40; i += 1) await v.at((t += 15), pad(3, { momentum: true }));
  assert.equal(v.pages.length, 1);
  await v.at(t + 100, pad(6));
  assert.equal(v.pages.length, 2, 'the next stroke pages again');
});

test('a long image scrolls, bounces at its end, then pages', async () => {
  const { v, state } = viewer({ fitWidthMax: 100, count: 2 });
  state.offsetY = 100;
  await v.at(0, notch());
  await v.at(200, notch());
  await v.at(400, notch());
  assert.equal(state.offsetY, -100, 'scrolled to the bottom');
  assert.deepEqual(v.pages, []);
  await v.at(600, notch());
  assert.equal(state.renderOffsetY, -TUG_EDGE_PX, 'pushing down pulls the image up');
  assert.deepEqual(v.transitions.at(-1), ['transform 0.07s ease-out', 0]);
  v.advance(670);
  assert.equal(state.renderOffsetY, 0, 'and it springs back after 70 ms');
  assert.deepEqual(v.transitions.at(-1), ['transform 0.28s cubic-bezier(0.34, 1.45, 0.64, 1)', 320]);
  assert.deepEqual(v.pages, [], 'the first push only bounces');
  await v.at(1200, notch());
  assert.deepEqual(v.pages, [[1, 'top']], 'the second push pages');
  assert.equal(state.edgePush, 0);

  // At the last image every further push bounces and the count stays at 1.
  v.loaded();
  state.offsetY = -100;
  for (const t of [2000, 2500, 3000]) await v.at(t, notch());
  assert.equal(state.edgePush, 1);
  assert.equal(v.pages.length, 1);
});

test('a push at the end of one image does not count on the next', async () => {
  const { v, wheel, state } = viewer({ fitWidthMax: 100, count: 3, index: 1 });
  state.offsetY = -100;
  await v.at(0, notch());
  assert.equal(state.edgePush, 1);
  // Shown by key or button: the display road tells the wheel that the image changed.
  v.index = 2;
  wheel.imageChanged();
  state.offsetY = 100;
  await v.at(1000, notch(false));
  assert.deepEqual(v.pages, [], 'the first push at the top of the next image only bounces');
  assert.equal(state.edgePush, 1);
});

test('without the edge tug the edge is silent, yet the second push pages', async () => {
  const { v, state } = viewer({ fitWidthMax: 50, edgeTug: false });
  state.offsetY = -50;
  await v.at(0, notch());
  assert.equal(state.renderOffsetY, 0);
  assert.equal(v.transitions.length, 0);
  await v.at(500, notch());
  assert.equal(v.pages.length, 1);
});

test('the rest of the gesture that reached the edge is its first push', async () => {
  const { v, state } = viewer({ natural: 60 });
  let t = 0;
  for (let i = 0; i < 10; i += 1) await v.at((t += 10), pad(20));
  assert.equal(state.offsetY, -60);
  assert.equal(state.edgePush, 1);
  assert.deepEqual(v.pages, [], 'one stroke reaching the end does not page');
  for (let i = 0; i < 3; i += 1) await v.at((t += 200), pad(20));
  assert.equal(v.pages.length, 1, 'the next stroke does');
});

test('zooming: Ctrl in every layout, the zoom preference only on short images', async () => {
  const a = viewer({ wheelAction: 'zoom' });
  await a.v.at(0, notch(false));
  await a.v.at(10, notch(true, { ctrlKey: true }));
  assert.deepEqual(a.v.zooms, [0.15, -0.15]);
  assert.deepEqual(a.v.pages, []);

  const b = viewer({ wheelAction: 'zoom', fitWidthMax: 100 });
  await b.v.at(0, notch());
  assert.deepEqual(b.v.zooms, [], 'a long image in fit to width still scrolls');
  assert.equal(b.state.offsetY, -71.4);
});

test('during playback the wheel steps at most once per 150 ms, or scrolls', async () => {
  const h = viewer({ playback: { active: true, direction: 'horizontal' } });
  for (const [t, down] of [[0, true], [100, false], [150, false], [200, true], [290, true], [310, true]]) await h.v.at(t, notch(down));
  assert.deepEqual(h.v.pbCalls, [['step', 1], ['step', -1], ['step', 1]]);
  const vert = viewer({ playback: { active: true, direction: 'vertical' } });
  const e = await vert.v.at(0, notch(false));
  assert.deepEqual(vert.v.pbCalls, [['scroll', -71.4]]);
  assert.equal(e.prevented, true);
  assert.deepEqual(vert.v.pages, []);
});

test('tugReset cancels the pending pull and the slide-in comes from the paging side', async () => {
  const { v, wheel, state } = viewer({ fitWidthMax: 10 });
  state.offsetY = -10;
  await v.at(0, notch());
  assert.equal(state.renderOffsetY, -TUG_EDGE_PX);
  wheel.tugReset();
  assert.equal(state.renderOffsetY, 0);
  assert.deepEqual(v.transitions.at(-1), ['', 0], 'the transition is handed back at once');
  assert.equal(v.timers.filter((t) => t.at === 70).length, 0, 'the 70 ms step is cancelled');

  const img = { classList: { removed: [], remove(c) { this.removed.push(c); } }, offsetHeight: 1 };
  const offsets = [];
  const s = { renderOffsetY: 0 };
  const slide = createViewerWheel({
    state: s, img: () => img, applyTransform: () => offsets.push(s.renderOffsetY), setImgTransition: (x, ms) => offsets.push([x, ms]),
  });
  assert.equal(slide.slideBegin(1), true);
  slide.slideEnd();
  assert.deepEqual(offsets, [['none', 0], 120, ['transform 0.2s cubic-bezier(0.22, 0.61, 0.36, 1), opacity 0.2s ease', 240], 0]);
  assert.deepEqual(img.classList.removed, ['fading']);
});
