import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  enterSlots, pickIntoSlot, moveFocusTarget, shouldStack, exitTarget, slotsAfterDelete, anchorInPane,
} from '../../../../ui/viewer/companions/compare.js';
import { groupRawJpgPairs } from '../../../../ui/viewer/pairing.js';

const list = Array.from({ length: 10 }, (_, i) => ({ path: `/p/${i}.jpg`, name: `${i}.jpg` }));
const p = (i) => `/p/${i}.jpg`;

test('entering on image 5 puts it left with the focus right; → fills the right with 6, then 7', () => {
  let { slots, focus } = enterSlots(p(5));
  assert.deepEqual({ slots, focus }, { slots: [p(5), null], focus: 1 });
  let next = moveFocusTarget(list, slots, focus, 1);
  assert.equal(next, 6);
  slots = [p(5), p(6)];
  next = moveFocusTarget(list, slots, focus, 1);
  assert.equal(next, 7);
  assert.deepEqual(enterSlots(null), { slots: [null, null], focus: 0 });
});

test('moving the focused side: starting from the other side, skipping it, stopping at the ends', () => {
  const cases = [
    // [slots, focus, delta, want]
    [[null, p(3)], 0, -1, 2],
    [[null, p(3)], 0, 1, 4],
    [[p(4), p(5)], 0, 1, 6],
    [[p(6), p(5)], 0, -1, 4],
    [[p(9), p(2)], 0, 1, -1],
    [[p(8), p(9)], 0, 1, -1],
    [[p(0), p(5)], 0, -1, -1],
    [[null, null], 0, 1, 0],
    [[null, null], 1, -1, 9],
    [[p(1), p(0)], 0, -1, -1],
  ];
  for (const [slots, focus, delta, want] of cases) {
    assert.equal(moveFocusTarget(list, slots, focus, delta), want, JSON.stringify({ slots, focus, delta }));
  }
});

test('filmstrip picks: the other side\'s image is refused, the focused side\'s moves the focus on', () => {
  const refused = pickIntoSlot({ slots: [p(1), p(2)], focus: 1 }, p(1));
  assert.equal(refused.render, false);
  assert.equal(refused.error, '「左」侧已经是这张了——两边不能放同一张');
  assert.deepEqual(refused.slots, [p(1), p(2)]);
  assert.match(pickIntoSlot({ slots: [p(1), p(2)], focus: 0 }, p(2)).error, /^「右」侧/);
  assert.deepEqual(pickIntoSlot({ slots: [p(1), null], focus: 0 }, p(1)), { slots: [p(1), null], focus: 1, render: true });
  assert.deepEqual(pickIntoSlot({ slots: [null, null], focus: 0 }, p(4)), { slots: [p(4), null], focus: 1, render: true });
  assert.deepEqual(pickIntoSlot({ slots: [p(3), p(4)], focus: 1 }, p(7)), { slots: [p(3), p(7)], focus: 1, render: true });
});

test('a landscape pair in a tall area is stacked, a portrait pair in a wide one side by side', () => {
  assert.equal(shouldStack(4000, 3000, 800, 1000), true);
  assert.equal(shouldStack(3000, 4000, 1600, 900), false);
  assert.equal(shouldStack(1600, 900, 1600, 900), true);
  assert.equal(shouldStack(0, 0, 800, 1000), false);
  assert.equal(shouldStack(100, 100, 800, 0), false);
});

test('leaving and deleting: the image to come back to, emptied slots, the whole pair counted', () => {
  assert.equal(exitTarget([p(1), p(2)], 1), p(2));
  assert.equal(exitTarget([p(1), null], 1), p(1));
  assert.equal(exitTarget([null, p(2)], 0), p(2));
  assert.equal(exitTarget([null, null], 0), null);
  const [pair] = groupRawJpgPairs([
    { path: '/c/IMG_1.jpg', name: 'IMG_1.jpg' }, { path: '/c/IMG_1.cr2', name: 'IMG_1.cr2' },
  ]);
  // The slot held the RAW side; the deletion reported both files.
  assert.deepEqual(slotsAfterDelete(['/c/IMG_1.cr2', p(2)], pair._pairPaths), [null, p(2)]);
  assert.deepEqual(slotsAfterDelete([p(1), p(2)], [p(3)]), [p(1), p(2)]);
});

test('the zoom anchor is the pointer\'s offset from the pane centre', () => {
  assert.deepEqual(anchorInPane(150, 120, { left: 100, top: 100, width: 200, height: 100 }), { dx: -50, dy: -30 });
});
