import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pinnedWindowSize, topRightPosition, geometryToRestore, coversScreen, shouldArmDragOut, dragOutStarts,
  createChain, quartersOf,
} from '../../../../ui/viewer/companions/pin-window.js';

const screen1080 = { availLeft: 0, availTop: 0, availWidth: 1920, availHeight: 1080 };

test('pinned size: 30 % of 1:1 within the screen, at least 300 wide, title bar on top', () => {
  const cases = [
    // A 4000 × 3000 photo on a 1920 × 1080 screen: 30 % is 1200 × 900 when it fits, else the
    // height is capped at 90 % of the screen less the title bar.
    { img: [4000, 3000], bar: 32, want: { wL: 1200, hL: 900 + 32 } },
    { img: [4000, 3000], bar: 100, want: { wL: 1163, hL: 872 + 100 } },
    { img: [4000, 3000], bar: 0, screen: { availWidth: 3840, availHeight: 2160 }, want: { wL: 1200, hL: 900 } },
    // Small images are enlarged to 300 wide.
    { img: [200, 100], bar: 30, want: { wL: 300, hL: 150 + 30 } },
    // Device pixels count at the screen's ratio: a 2× screenshot is 30 % of its logical size.
    { img: [3840, 2160], ratio: 2, bar: 0, want: { wL: 576, hL: 324 } },
    // A quarter turn swaps the sides.
    { img: [3000, 4000], rotation: 90, bar: 0, screen: { availWidth: 3840, availHeight: 2160 }, want: { wL: 1200, hL: 900 } },
    { img: [3000, 4000], rotation: -270, bar: 0, screen: { availWidth: 3840, availHeight: 2160 }, want: { wL: 1200, hL: 900 } },
  ];
  for (const c of cases) {
    const got = pinnedWindowSize({
      width: c.img[0], height: c.img[1], rotation: c.rotation ?? 0, ratio: c.ratio ?? 1, bar: c.bar,
      ...screen1080, ...(c.screen ?? {}),
    });
    assert.deepEqual(got, c.want, JSON.stringify(c));
  }
  assert.equal(pinnedWindowSize({ width: 0, height: 10, availWidth: 100, availHeight: 100 }), null);
  assert.deepEqual([0, 90, 180, 270, 360, -90, 450].map(quartersOf), [0, 1, 2, 3, 0, 3, 1]);
});

test('the pinned window sits 12 px from the right and 8 px from the top of the work area', () => {
  assert.deepEqual(topRightPosition(screen1080, 300), { x: 1608, y: 8 });
  assert.deepEqual(topRightPosition({ availLeft: 1920, availTop: 30, availWidth: 1280 }, 400), { x: 2788, y: 38 });
});

test('the geometry to restore: the unmaximised window, never a screen-covering one', () => {
  // A normal window: its own inner size and place, in physical pixels.
  assert.deepEqual(
    geometryToRestore({ innerWidth: 1000, innerHeight: 700, screenX: 50, screenY: 60 }, screen1080, 1.5),
    { w: 1500, h: 1050, x: 75, y: 90 },
  );
  // Still covering the screen after the unmaximise: 1200 × 800 centred instead.
  const covering = { innerWidth: 1918, innerHeight: 1078, screenX: 0, screenY: 0 };
  assert.ok(coversScreen(covering, screen1080));
  assert.deepEqual(geometryToRestore(covering, screen1080, 1), { w: 1200, h: 800, x: 360, y: 140 });
  assert.deepEqual(geometryToRestore(covering, { ...screen1080, availTop: 40 }, 2), { w: 2400, h: 1600, x: 720, y: 360 });
});

test('drag-out arms on a fitted pinned image, with Ctrl elsewhere, and starts past 5 px', () => {
  const cases = [
    [{ pinned: true, canPan: false, ctrl: false, hasImage: true }, true],
    [{ pinned: true, canPan: true, ctrl: false, hasImage: true }, false],
    [{ pinned: true, canPan: true, ctrl: true, hasImage: true }, true],
    [{ pinned: false, canPan: false, ctrl: false, hasImage: true }, false],
    [{ pinned: false, canPan: true, ctrl: true, hasImage: true }, true],
    [{ pinned: true, canPan: false, ctrl: true, hasImage: false }, false],
  ];
  for (const [input, want] of cases) assert.equal(shouldArmDragOut(input), want, JSON.stringify(input));
  assert.equal(dragOutStarts({ x: 10, y: 10 }, { x: 13, y: 10 }), false);
  assert.equal(dragOutStarts({ x: 10, y: 10 }, { x: 13, y: 13 }), false);
  assert.equal(dragOutStarts({ x: 10, y: 10 }, { x: 15, y: 10 }), true);
});

test('toggles run one after the other and a failing one does not break the chain', async () => {
  const warned = [];
  const chain = createChain((...a) => warned.push(a));
  const log = [];
  const step = (name, ms, fail = false) => () => new Promise((resolve, reject) => setTimeout(() => {
    log.push(name);
    if (fail) reject(new Error(name));
    else resolve(name);
  }, ms));
  const a = chain(step('pin', 30));
  const b = chain(step('broken', 1, true));
  const c = chain(step('unpin', 1));
  assert.equal(await a, 'pin');
  await assert.rejects(b, /broken/);
  assert.equal(await c, 'unpin');
  assert.deepEqual(log, ['pin', 'broken', 'unpin']);
  assert.equal(warned.length, 1);
});
