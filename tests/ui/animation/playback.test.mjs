import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createPlayback, parseSpeed, parseEnd, parseFullscreen, parseDirection, stayFrame, scrollFrame,
  advanceTarget, endAction, cutElapsed,
} from '../../../ui/animation/playback.js';

const storage = (init = {}) => {
  const m = new Map(Object.entries(init));
  return { m, getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)) };
};

test('preferences read with their defaults', () => {
  const speeds = [[null, 3], ['abc', 3], ['0', 1], ['11', 10], ['7', 7], ['4.8', 4]];
  for (const [raw, want] of speeds) assert.equal(parseSpeed(raw), want, String(raw));
  assert.deepEqual(['loop', 'pingpong', 'stop', 'bounce', null].map(parseEnd), ['loop', 'pingpong', 'stop', 'stop', 'stop']);
  assert.deepEqual(['0', '1', null, 'off'].map(parseFullscreen), [false, true, true, true]);
  assert.deepEqual(['vertical', 'horizontal', null, 'Vertical'].map(parseDirection),
    ['vertical', 'horizontal', 'horizontal', 'horizontal']);
});

test('timing rules of a stay, a scroll and the end of the list', () => {
  assert.deepEqual(stayFrame({ start: 1000, elapsed: 0, paused: false, interval: 3000 }, 2500), { elapsed: 1500, progress: 0.5, due: false });
  assert.deepEqual(stayFrame({ start: 1000, elapsed: 0, paused: false, interval: 3000 }, 4000), { elapsed: 3000, progress: 1, due: true });
  assert.deepEqual(stayFrame({ start: 0, elapsed: 1200, paused: true, interval: 3000 }, 9000), { elapsed: 1200, progress: 0.4, due: false },
    'paused: frozen');
  // speed 3 scrolls 360 px per second; a manual scroll holds it; the bottom ends the image
  const base = { pos: 100, max: 1000, lastFrame: 0, holdUntil: 0, paused: false, speed: 3 };
  assert.equal(scrollFrame(base, 1000).pos, 460);
  assert.equal(scrollFrame({ ...base, holdUntil: 1200 }, 1000).pos, 100);
  assert.equal(scrollFrame({ ...base, paused: true }, 1000).pos, 100);
  assert.deepEqual(scrollFrame({ ...base, pos: 990 }, 1000), { pos: 1000, progress: 1, due: true });
  assert.deepEqual([cutElapsed(5000, 1000), cutElapsed(500, 10000)], [1000, 500]);

  const targets = [
    [{ index: 1, count: 3, playDir: 1, continuation: false }, { go: 2 }],
    [{ index: 2, count: 3, playDir: 1, continuation: false }, { end: true }],
    [{ index: 2, count: 3, playDir: 1, continuation: true }, { continueFolder: true }],
    [{ index: 0, count: 3, playDir: -1, continuation: true }, { end: true }],
    [{ index: 0, count: 0, playDir: 1, continuation: false }, { exit: true }],
  ];
  for (const [arg, want] of targets) assert.deepEqual(advanceTarget(arg), want, JSON.stringify(arg));
  const ends = [
    [{ index: 2, count: 3, playDir: 1, mode: 'loop' }, { go: 0, playDir: 1 }],
    [{ index: 0, count: 3, playDir: -1, mode: 'loop' }, { go: 2, playDir: -1 }],
    [{ index: 2, count: 3, playDir: 1, mode: 'pingpong' }, { go: 1, playDir: -1 }],
    [{ index: 0, count: 1, playDir: 1, mode: 'pingpong' }, { stay: true, playDir: -1 }],
    [{ index: 2, count: 3, playDir: 1, mode: 'stop' }, { pause: true, playDir: 1 }],
  ];
  for (const [arg, want] of ends) assert.deepEqual(endAction(arg), want, JSON.stringify(arg));
});

// A viewer of `count` images whose moves land after `loadMs` of simulated time.
function viewer({ count = 3, prefs = {}, loadMs = 0, fullscreen = false, continuation = false, nextFolder = null } = {}) {
  const v = {
    t: 0,
    cur: 0,
    list: Array.from({ length: count }, (_, i) => ({ path: `/f/${i}` })),
    fullscreen,
    fsToggles: 0,
    shown: [],
    pending: [],
    editing: false,
  };
  const land = (i) => {
    v.cur = i;
    v.pending.push(v.t + loadMs);
  };
  const store = storage(prefs);
  const pb = createPlayback({
    storage: store,
    now: () => v.t,
    raf: () => 1,
    caf: () => {},
    setTimer: () => 1,
    clearTimer: () => {},
    viewerOpen: () => true,
    editing: () => v.editing,
    compareOpen: () => false,
    pinned: () => false,
    pureMode: () => false,
    fullscreen: () => v.fullscreen,
    toggleFullscreen: () => {
      v.fullscreen = !v.fullscreen;
      v.fsToggles += 1;
    },
    images: () => v.list,
    currentIndex: () => v.cur,
    isFeatureEnabled: (key) => key === 'folder_penetration' && continuation,
    goToIndex: async (i) => {
      v.shown.push(i);
      land(i);
    },
    navigate: async (dir) => {
      const next = v.cur + dir;
      if (next >= 0 && next < v.list.length) {
        v.shown.push(next);
        land(next);
      } else if (dir > 0 && nextFolder) {
        v.list = nextFolder;
        nextFolder = null;
        v.shown.push('next folder');
        land(0);
      }
    },
  });
  const flush = () => new Promise((r) => setImmediate(r));
  // Runs the frame loop for ms of simulated time, one frame per 10 ms, delivering loads.
  v.run = async (ms) => {
    const end = v.t + ms;
    while (v.t < end) {
      v.t += 10;
      while (v.pending.length && v.pending[0] <= v.t) {
        v.pending.shift();
        pb.pbSlideShown();
      }
      pb.tick(v.t);
      await flush();
    }
  };
  return { v, pb, store };
}

test('horizontal: each image stays 3 s from the moment it appears, however slow its load', async () => {
  const { v, pb } = viewer({ loadMs: 1000 });
  assert.equal(pb.enterPlayback(), true);
  const moves = [];
  const before = v.shown.length;
  for (let i = 0; i < 800; i += 1) {
    await v.run(10);
    if (v.shown.length > moves.length + before) moves.push(v.t);
  }
  // moves at 3 s, then 3 s after each image loaded (1 s later)
  assert.deepEqual(moves, [3000, 7000]);
});

test('end modes: pingpong turns, loop wraps, stop pauses at the end of each stay', async () => {
  const ping = viewer({ prefs: { playback_end: 'pingpong' } });
  ping.pb.enterPlayback();
  await ping.v.run(3000 * 5 + 100);
  assert.deepEqual(ping.v.shown, [1, 2, 1, 0, 1], '1, 2, 3, 2, 1, 2 counted from 1');

  const loop = viewer({ prefs: { playback_end: 'loop' } });
  loop.pb.enterPlayback();
  await loop.v.run(3000 * 4 + 100);
  assert.deepEqual(loop.v.shown, [1, 2, 0, 1]);

  const stop = viewer();
  stop.pb.enterPlayback();
  await stop.v.run(3000 * 2 + 100);
  assert.deepEqual(stop.v.shown, [1, 2]);
  await stop.v.run(3000);
  assert.equal(stop.pb.playback.paused, true, 'pauses on the last image');
  await stop.v.run(5000);
  assert.deepEqual(stop.v.shown, [1, 2], 'and stays there');
  stop.pb.togglePlaybackPause();
  assert.equal(stop.pb.playback.paused, false);
  await stop.v.run(3100);
  assert.equal(stop.pb.playback.paused, true, 'with nothing after the last it pauses again after the next stay');
});

test('a manual step backwards turns the following automatic moves', async () => {
  const { v, pb } = viewer({ count: 5 });
  v.cur = 2;
  pb.enterPlayback();
  await pb.pbManualStep(-1);
  await v.run(3100);
  assert.deepEqual(v.shown, [1, 0]);
  await v.run(3000);
  assert.equal(pb.playback.paused, true, 'the end behaviour applies going backwards too');
});

test('the speed slider cuts or extends the current stay', async () => {
  const fast = viewer({ prefs: { playback_speed: '10' } });
  fast.pb.enterPlayback();
  await fast.v.run(5000);
  assert.deepEqual(fast.v.shown, []);
  fast.pb.setSpeed(1);
  assert.equal(fast.store.m.get('playback_speed'), '1');
  await fast.v.run(20);
  assert.deepEqual(fast.v.shown, [1], 'a stay longer than the new interval moves on at once');

  const slow = viewer({ prefs: { playback_speed: '1' } });
  slow.pb.enterPlayback();
  await slow.v.run(500);
  slow.pb.setSpeed(10);
  await slow.v.run(9400);
  assert.deepEqual(slow.v.shown, []);
  await slow.v.run(200);
  assert.deepEqual(slow.v.shown, [1], '10 s in all');
});

test('entering needs a plain viewer; leaving restores fullscreen only when playback changed it', () => {
  const a = viewer();
  a.pb.enterPlayback();
  assert.deepEqual([a.v.fullscreen, a.v.fsToggles], [true, 1]);
  a.pb.exitPlayback();
  assert.deepEqual([a.v.fullscreen, a.v.fsToggles], [false, 2]);

  const b = viewer({ fullscreen: true });
  b.pb.enterPlayback();
  b.pb.exitPlayback();
  assert.deepEqual([b.v.fullscreen, b.v.fsToggles], [true, 0]);

  const c = viewer({ prefs: { playback_fullscreen: '0' } });
  c.pb.togglePlayback();
  assert.equal(c.pb.playback.active, true);
  assert.equal(c.v.fsToggles, 0);
  c.pb.togglePlayback();
  assert.equal(c.pb.playback.active, false);

  const d = viewer();
  d.v.editing = true;
  assert.equal(d.pb.enterPlayback(), false, 'not while editing');
  const e = viewer({ count: 0 });
  assert.equal(e.pb.enterPlayback(), false, 'not with an empty list');
});

test('folder continuation: playback goes on in the next folder, the end applies when none follows', async () => {
  const next = [{ path: '/g/0' }, { path: '/g/1' }];
  const { v, pb } = viewer({ count: 2, continuation: true, nextFolder: next });
  pb.enterPlayback();
  await v.run(3000 * 3 + 100);
  assert.deepEqual(v.shown, [1, 'next folder', 1]);
  await v.run(3000);
  assert.equal(pb.playback.paused, true);
});

test('vertical: scrolls at the speed, holds after a manual scroll, a short image stays for the interval', async () => {
  const layer = { hidden: true, clientHeight: 600 };
  const vimg = {
    style: {},
    height: 0,
    removeAttribute() {},
    getBoundingClientRect() { return { height: this.height }; },
    set src(url) {
      this._src = url;
      Promise.resolve().then(() => this.onload?.());
    },
  };
  const heights = { '/f/0': 1320, '/f/1': 300 };
  const ctl = viewer({ count: 2, prefs: { playback_direction: 'vertical' } });
  const { v } = ctl;
  const displayed = [];
  const pb = createPlayback({
    storage: ctl.store, now: () => v.t, raf: () => 1, caf() {}, setTimer: () => 1, clearTimer() {},
    viewerOpen: () => true, fullscreen: () => true, images: () => v.list, currentIndex: () => v.cur,
    goToIndex: async (i) => { v.cur = i; displayed.push([i, v.t]); },
    displayImage: async (path) => {
      vimg.height = heights[path] ?? 600;
      return { path: `${path}.view`, isPreview: path === '/f/1' };
    },
    layer, vimg,
  });
  pb.enterPlayback();
  const frames = async (ms) => {
    for (let end = v.t + ms; v.t < end;) {
      v.t += 10;
      pb.tick(v.t);
      await new Promise((r) => setImmediate(r));
    }
  };
  await frames(10);
  assert.equal(pb.playback.max, 720);
  assert.equal(v.list[0]._dispPath, '/f/0.view', 'the display answer is kept on the entry');
  await frames(1000);
  assert.ok(Math.abs(pb.playback.pos - 360) <= 4, `about 360 px after a second, got ${pb.playback.pos}`);
  pb.pbManualScroll(-240);
  const held = pb.playback.pos;
  await frames(1100);
  assert.equal(pb.playback.pos, held, 'a manual scroll holds the automatic one for 1.2 s');
  await frames(2000);
  assert.deepEqual(displayed.map(([i]) => i), [1], 'the bottom moves on');
  assert.equal(v.list[1]._previewPath, '/f/1.view');
  await frames(20);
  assert.equal(pb.playback.max, 0);
  const shownAt = displayed[0][1];
  while (!pb.playback.paused && v.t < shownAt + 5000) await frames(10);
  assert.ok(Math.abs(v.t - shownAt - 3000) <= 30, `a short image stays for the interval (${v.t - shownAt} ms)`);
  assert.deepEqual(displayed.map(([i]) => i), [1], 'then the end behaviour (stop) applies');
  assert.equal(layer.hidden, false);
  pb.exitPlayback();
  assert.equal(layer.hidden, true);
});
