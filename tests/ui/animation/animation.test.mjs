import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  AnimationController, animTypeOf, frameDelayMs, hasAnimationChunk, nextTick, stepIndex, MAX_ANIM_BYTES,
} from '../../../ui/animation/animation.js';

test('types by extension, the acTL probe and frame arithmetic', () => {
  const types = [['/a/b.GIF', 'image/gif'], ['x.webp', 'image/webp'], ['/p/q.r.png', 'image/png'],
    ['/a/.gif', null], ['/a.gif/b', null], ['c.jpg', null], ['noext', null]];
  for (const [path, want] of types) assert.equal(animTypeOf(path), want, path);

  const png = new Uint8Array(70 * 1024);
  assert.equal(hasAnimationChunk(png), false);
  png.set([0x61, 0x63, 0x54, 0x4c], 64 * 1024 - 4);
  assert.equal(hasAnimationChunk(png), true, 'acTL ending at 64 KiB');
  png.fill(0);
  png.set([0x61, 0x63, 0x54, 0x4c], 64 * 1024 - 2);
  assert.equal(hasAnimationChunk(png), false, 'acTL crossing 64 KiB is not seen');

  assert.deepEqual([nextTick(1, 3, false), nextTick(2, 3, false), nextTick(2, 3, true)],
    [{ index: 2, stop: false }, { index: 2, stop: true }, { index: 0, stop: false }]);
  assert.deepEqual([stepIndex(0, -1, 5), stepIndex(4, 1, 5), stepIndex(2, 1, 5)], [4, 0, 3]);
});

// --- A page of fakes: elements, a decoder with per-frame durations, timers run by hand.
function element(extra = {}) {
  return { style: {}, dataset: {}, title: '', innerHTML: '', textContent: '', checked: false, ...extra };
}

function page({ frames = 3, durations = [], fetchResult = 'ok', size = 16, decodeFails = [] } = {}) {
  const timers = [];
  const log = { decoders: 0, closed: 0 };
  const container = {
    children: [],
    appendChild(c) {
      this.children.push(c);
      c.remove = () => {
        this.children = this.children.filter((x) => x !== c);
      };
    },
  };
  const img = element({ clientWidth: 200, clientHeight: 100, offsetLeft: 7, offsetTop: 9 });
  img.style.transform = 'scale(2)';
  img.style.transition = 'transform 0.07s ease-out';
  const barEls = { '#anim-play': element(), '#anim-count': element(), '#anim-loop': element() };
  const bar = { hidden: true, querySelector: (sel) => barEls[sel] ?? null };
  const doc = {
    createElement: () => element({
      width: 0, height: 0, draws: [],
      getContext() {
        const c = this;
        return { clearRect() {}, drawImage: (image) => c.draws.push(image.frame) };
      },
    }),
  };
  let release = null;
  const gate = { hold: false, holdDecodes: false };
  const heldDecodes = [];
  const releaseDecodes = () => {
    gate.holdDecodes = false;
    heldDecodes.splice(0).forEach((r) => r());
  };
  const fetch = async () => {
    if (fetchResult === 'throw') throw new TypeError('refused');
    if (gate.hold) await new Promise((r) => { release = r; });
    return { ok: fetchResult === 'ok', arrayBuffer: async () => new ArrayBuffer(size) };
  };
  const createDecoder = () => {
    log.decoders += 1;
    return {
      animated: frames >= 2,
      frameCount: frames,
      close: () => { log.closed += 1; },
      decode: async (i) => {
        if (gate.holdDecodes) await new Promise((r) => heldDecodes.push(r));
        if (decodeFails.includes(i)) throw new Error('decode');
        return { image: { frame: i }, duration: durations[i] ?? 0, displayWidth: 40, displayHeight: 20 };
      },
    };
  };
  const player = new AnimationController({
    container, img, bar, doc, fetch, createDecoder,
    setTimer: (fn, ms) => {
      const t = { fn, ms };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => {
      const i = timers.indexOf(t);
      if (i >= 0) timers.splice(i, 1);
    },
  });
  const fire = async () => {
    const t = timers.shift();
    assert.ok(t, 'a timer is armed');
    await t.fn();
    return t.ms;
  };
  return {
    player, container, img, bar, barEls, timers, fire, log, gate, release: () => release?.(), releaseDecodes,
  };
}

const untouched = (p) => {
  assert.equal(p.player.active, false);
  assert.equal(p.container.children.length, 0, 'no overlay');
  assert.equal(p.bar.hidden, true, 'no bar');
  assert.equal(p.img.style.visibility, '', 'the image element shows');
};

test('frame delays: at least 20 ms, 100 ms without a positive duration', () => {
  const cases = [[undefined, 100], [0, 100], [-5, 100], [5000, 20], [20000, 20], [70000, 70], [1500000, 1500]];
  for (const [us, ms] of cases) assert.equal(frameDelayMs(us), ms, String(us));
});

test('failed take-overs leave the image element in charge', async () => {
  const cases = [
    ['an extension never taken over', {}, '/a/b.jpg'],
    ['a refused fetch', { fetchResult: 'throw' }, '/a/b.gif'],
    ['a non-OK answer', { fetchResult: 'bad' }, '/a/b.gif'],
    ['a still PNG', {}, '/a/b.png'],
    ['one frame', { frames: 1 }, '/a/b.gif'],
    ['too large', { size: MAX_ANIM_BYTES + 1 }, '/a/b.webp'],
    ['the first frame fails to decode', { decodeFails: [0] }, '/a/b.gif'],
  ];
  for (const [what, opts, path] of cases) {
    const p = page(opts);
    assert.equal(await p.player.load(path, 'asset://x'), false, what);
    untouched(p);
    assert.equal(p.log.closed, p.log.decoders, `${what}: every decoder closed`);
  }
});

test('a take-over opens paused on frame 1 over the image, and dispose gives it back', async () => {
  const p = page({ frames: 4 });
  assert.equal(await p.player.load('/a/b.gif', 'asset://x'), true);
  assert.equal(p.player.active, true);
  assert.equal(p.player.playing, false);
  assert.equal(p.barEls['#anim-count'].textContent, '1/4');
  assert.equal(p.barEls['#anim-play'].title, '播放（空格）');
  assert.equal(p.barEls['#anim-loop'].checked, true);
  assert.equal(p.bar.hidden, false);
  const c = p.container.children[0];
  assert.equal(c.className, 'anim-overlay');
  assert.deepEqual([c.width, c.height, c.draws], [40, 20, [0]]);
  assert.deepEqual(c.style, {
    left: '7px', top: '9px', width: '200px', height: '100px', transform: 'scale(2)', transition: 'transform 0.07s ease-out',
  });
  assert.equal(p.img.style.visibility, 'hidden');
  p.player.sync(null, 'translate(3px, 4px) rotate(90deg)');
  assert.equal(c.style.transform, 'translate(3px, 4px) rotate(90deg)');
  p.player.dispose();
  untouched(p);
  assert.equal(p.log.closed, 1);
});

test('stepping wraps round and pauses; playing follows each frame\'s delay', async () => {
  const p = page({ frames: 3, durations: [0, 5000, 70000] });
  await p.player.load('/a/b.webp', 'asset://x');
  await p.player.step(-1);
  assert.equal(p.barEls['#anim-count'].textContent, '3/3', '"," on frame 1 shows the last');
  await p.player.step(1);
  assert.equal(p.player.index, 0, '"." on the last shows frame 1');

  p.player.toggle();
  assert.equal(p.barEls['#anim-play'].dataset.state, 'playing');
  assert.equal(p.barEls['#anim-play'].title, '暂停（空格）');
  const delays = [];
  for (let i = 0; i < 4; i += 1) delays.push(await p.fire());
  // frame 0 without duration: 100 ms; 5 ms counts as 20 ms; 70 ms; looping back to frame 0
  assert.deepEqual(delays, [100, 20, 70, 100]);
  assert.equal(p.player.index, 1);
  await p.player.step(1);
  assert.equal(p.player.playing, false, 'stepping pauses');
  assert.equal(p.timers.length, 0, 'and cancels the pending tick');
});

test('steps asked while a frame still decodes are drawn after it, each counted', async () => {
  // On opening: a step pressed before the first frame is drawn.
  let p = page({ frames: 5 });
  p.gate.holdDecodes = true;
  const opened = p.player.load('/a/b.gif', 'asset://x');
  await new Promise((r) => setImmediate(r));
  const stepped = p.player.step(1);
  p.releaseDecodes();
  assert.equal(await opened, true, 'the picture still opens');
  await stepped;
  assert.equal(p.player.index, 1);

  // Quick presses: each counts from the frame the one before it reached.
  p = page({ frames: 5 });
  await p.player.load('/a/b.gif', 'asset://x');
  p.gate.holdDecodes = true;
  const presses = [p.player.step(1), p.player.step(1), p.player.step(1), p.player.step(-1)];
  await new Promise((r) => setImmediate(r));
  p.releaseDecodes();
  await Promise.all(presses);
  assert.equal(p.player.index, 2);
  assert.equal(p.barEls['#anim-count'].textContent, '3/5');

  // A step left waiting when another picture opens draws nothing on the new one.
  p = page({ frames: 5 });
  await p.player.load('/a/b.gif', 'asset://x');
  p.gate.holdDecodes = true;
  const stale = p.player.step(1);
  await new Promise((r) => setImmediate(r));
  const reopened = p.player.load('/a/c.gif', 'asset://y');
  p.releaseDecodes();
  assert.equal(await stale, false);
  assert.equal(await reopened, true);
  assert.equal(p.player.index, 0);
});

test('without looping the run stops on the last frame; play starts again from frame 1', async () => {
  const p = page({ frames: 3 });
  await p.player.load('/a/b.gif', 'asset://x');
  p.player.setLoop(false);
  p.player.play();
  await p.fire();
  await p.fire();
  assert.equal(p.player.index, 2);
  await p.fire();
  assert.equal(p.player.playing, false);
  assert.equal(p.player.index, 2, 'stays on the last frame');
  assert.equal(p.timers.length, 0);
  p.player.play();
  await new Promise((r) => setImmediate(r));
  assert.equal(p.player.index, 0);
  assert.equal(p.player.playing, true);

  p.player.pause();
  p.player.setLoop(true);
  assert.equal(p.player.playing, true, 'switching the loop on while paused plays');
});

test('a decode error while playing stops on the last drawn frame', async () => {
  const p = page({ frames: 3, decodeFails: [2] });
  await p.player.load('/a/b.gif', 'asset://x');
  p.player.play();
  await p.fire();
  await p.fire();
  assert.deepEqual([p.player.playing, p.player.index, p.timers.length], [false, 1, 0]);
});

test('an image change during the fetch leaves no overlay behind', async () => {
  const p = page({ frames: 5 });
  p.gate.hold = true;
  const pending = p.player.load('/a/big.gif', 'asset://big');
  await new Promise((r) => setImmediate(r));
  p.player.dispose();
  p.release();
  assert.equal(await pending, false);
  untouched(p);
  assert.equal(p.log.decoders, 0, 'the stale file is never decoded');

  p.gate.hold = true;
  const first = p.player.load('/a/big.gif', 'asset://big');
  await new Promise((r) => setImmediate(r));
  const releaseFirst = p.release;
  p.gate.hold = false;
  assert.equal(await p.player.load('/a/next.gif', 'asset://next'), true);
  releaseFirst();
  assert.equal(await first, false);
  assert.equal(p.container.children.length, 1, 'only the new overlay');
});
