import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  thicknessPx, dashPattern, contrastText, arrowOutline, createRecord, SHAPES, bboxOf, hitRecord,
  topmostHit, handleAt, snapRotation, coverFactor, cropDragRect, cropArea, straightenMatrix,
  applyMatrix, rotateAbout, geometrySnapshot, resizeFields, endpointFields, dragRotation, centerOf,
} from '../../../ui/editor/geometry.js';

const close = (a, b, eps = 1e-3) => assert.ok(Math.abs(a - b) < eps, `${a} ≈ ${b}`);
// Every character is half the font size wide, so text bounds are known in advance.
const env = { sf: 1, thickness: 4, measureText: (line, font) => line.length * parseFloat(font) * 0.5 };
const style = { color: '#CB3A3A', thickness: 4, dash: 'solid', filled: false };

test('style values: thickness words and clamps, dash patterns, badge text colour', () => {
  for (const [v, want] of [['thick', 8], ['thin', 2], ['0', 1], ['15', 12], ['', 4], ['x', 4], [6.5, 6.5]]) {
    assert.equal(thicknessPx(v), want, String(v));
  }
  assert.deepEqual(dashPattern('dotted', 4).map((v) => +v.toFixed(3)), [0.08, 8.8]);
  assert.deepEqual(dashPattern('dashed', 4).map((v) => +v.toFixed(3)), [12.8, 7.6]);
  assert.equal(dashPattern('solid', 4), null);
  assert.equal(dashPattern('wavy', 4), null);
  for (const [c, want] of [['#FFC53D', '#1A1D23'], ['#CB3A3A', '#FFFFFF'], ['ffffff', '#1A1D23'], ['red', '#FFFFFF']]) {
    assert.equal(contrastText(c), want, c);
  }
});

test('drags create boxes from any direction and keep only those above 5 pixels', () => {
  const cases = [
    // type, start, end, box, valid
    ['rect', [50, 50], [10, 20], { x: 10, y: 20, w: 40, h: 30 }, true],
    ['circle', [0, 0], [5, 40], { x: 0, y: 0, w: 5, h: 40 }, false],
    ['mosaic', [0, 0], [6, 6], { x: 0, y: 0, w: 6, h: 6 }, true],
    ['blackout', [3, 3], [3, 3], { x: 3, y: 3, w: 0, h: 0 }, false],
  ];
  for (const [type, s, e, box, valid] of cases) {
    const start = { x: s[0], y: s[1] };
    const r = createRecord(type, start, style);
    SHAPES[type].update(r, start, { x: e[0], y: e[1] });
    assert.deepEqual(bboxOf(r, env), box, type);
    assert.equal(SHAPES[type].valid(r), valid, type);
  }
  const arrow = createRecord('arrow', { x: 0, y: 0 }, style);
  SHAPES.arrow.update(arrow, null, { x: 5, y: -5 });
  assert.equal(SHAPES.arrow.valid(arrow), false);
  SHAPES.arrow.update(arrow, null, { x: 0, y: 6 });
  assert.equal(SHAPES.arrow.valid(arrow), true);
  const pen = createRecord('pen', { x: 0, y: 0 }, style);
  SHAPES.pen.update(pen, null, { x: 1, y: 1 });
  assert.equal(pen.points.length, 1, 'a step of 1.5 pixels or less adds no point');
  SHAPES.pen.update(pen, null, { x: 2, y: 0 });
  assert.equal(SHAPES.pen.valid(pen), true);
});

test('arrow heads shorten on short arrows; bounds cover heads and dimension ticks', () => {
  const short = arrowOutline({ type: 'arrow', x1: 0, y1: 0, x2: 10, y2: 0, thickness: 4 }, env);
  close(short.headLength, 7);
  const long = arrowOutline({ type: 'arrow', x1: 0, y1: 0, x2: 200, y2: 0, thickness: 4 }, env);
  close(long.headLength, 23.2);
  assert.equal(long.polygon.length, 7);
  const darrow = { type: 'darrow', x1: 0, y1: 0, x2: 200, y2: 0, thickness: 4 };
  assert.equal(arrowOutline(darrow, env).polygon.length, 10);
  const b = bboxOf(darrow, env);
  close(b.y, -11);
  close(b.h, 22);
  const dim = bboxOf({ ...darrow, type: 'dim' }, env);
  close(dim.y, -1.9 * 2.75 * 4);
  // A point arrow has no outline: its bounds collapse to the lower end.
  assert.deepEqual(bboxOf({ type: 'arrow', x1: 5, y1: 5, x2: 5.5, y2: 5, thickness: 4 }, env), { x: 5, y: 5, w: 0, h: 0 });
});

test('hit tests with the padding, rotation and per-shape outlines', () => {
  const rect = { type: 'rect', x: 0, y: 0, w: 100, h: 20 };
  const turned = { ...rect, rotation: 90 };
  const line = { type: 'darrow', x1: 0, y1: 0, x2: 200, y2: 0, thickness: 4 };
  const text = { type: 'text', x: 0, y: 0, text: 'ab\nabcd', fontSize: 20, color: '#000000' };
  const cases = [
    [rect, [50, 10], true], [rect, [109, 29], true], [rect, [111, 10], false],
    // Rotated about its centre (50, 10): the pointer is turned back before testing.
    [turned, [50, 50], true], [turned, [95, 10], false],
    [line, [100, 20], true], [line, [100, 25], false],
    [{ ...line, type: 'dim' }, [0, -30], true], [line, [0, -30], false],
    [{ type: 'pen', points: [{ x: 0, y: 0 }, { x: 100, y: 0 }] }, [50, 19], true],
    [{ type: 'pen', points: [{ x: 0, y: 0 }, { x: 100, y: 0 }] }, [50, 21], false],
    [text, [45, 60], true], [text, [45, 63], false],
    [{ type: 'number', x: 0, y: 0, text: '1' }, [80, 80], true],
    [{ type: 'watermark' }, [0, 0], false],
    // Mosaic never rotates: a stored rotation is ignored.
    [{ type: 'mosaic', x: 0, y: 0, w: 100, h: 20, rotation: 90 }, [95, 10], true],
  ];
  for (const [r, [x, y], want] of cases) assert.equal(hitRecord(r, { x, y }, env), want, `${r.type} at ${x},${y}`);
  assert.equal(hitRecord(rect, { x: 115, y: 10 }, { ...env, sf: 2 }), true, 'padding grows with sf');
  assert.deepEqual(bboxOf(text, { ...env, sf: 2 }), { x: 0, y: 0, w: 80, h: 104 });
  const stack = [rect, { type: 'rect', x: 40, y: 0, w: 20, h: 20 }, line];
  assert.equal(topmostHit(stack, { x: 50, y: 10 }, env), 2);
  assert.equal(topmostHit(stack, { x: 50, y: -35 }, env), -1);
});

test('handles: rotation above the frame, arrow ends, corners pushed out', () => {
  const rect = { type: 'rect', x: 100, y: 100, w: 200, h: 100 };
  const arrow = { type: 'arrow', x1: 0, y1: 100, x2: 200, y2: 100, thickness: 4 };
  const cases = [
    [rect, [200, 70], 'rotate'], [rect, [96, 96], 'nw'], [rect, [304, 204], 'se'],
    [rect, [304, 96], 'ne'], [rect, [200, 150], null],
    [arrow, [2, 101], 'end1'], [arrow, [199, 99], 'end2'], [arrow, [100, 100], null],
    [{ type: 'mosaic', x: 100, y: 100, w: 200, h: 100 }, [200, 70], null],
    [{ ...rect, rotation: 180 }, [200, 230], 'rotate'],
  ];
  for (const [r, [x, y], want] of cases) assert.equal(handleAt(r, { x, y }, env), want, `${r.type} ${x},${y}`);
});

test('rotation snapping and wrapping', () => {
  const cases = [[43, false, 43], [43.5, false, 45], [183, false, -177], [181, false, -180], [-44, false, -45],
    [187, true, -180], [22, true, 15], [89, false, 90], [360, false, 0]];
  for (const [a, shift, want] of cases) close(snapRotation(a, shift), want);
});

test('crop rectangle, kept area and straightening cover', () => {
  assert.deepEqual(cropDragRect({ x: 0, y: 0 }, { x: 320, y: 50 }, '16:9'), { x: 0, y: 0, w: 320, h: 180 });
  const tall = cropDragRect({ x: 0, y: 0 }, { x: 50, y: 320 }, '16:9');
  close(tall.w, 568.889);
  assert.deepEqual(cropDragRect({ x: 100, y: 100 }, { x: 0, y: 40 }), { x: 0, y: 40, w: 100, h: 60 });
  assert.equal(cropArea({ x: 0, y: 0, w: 9, h: 40 }, 100, 100), null);
  assert.deepEqual(cropArea({ x: 0, y: 0, w: 10, h: 10 }, 100, 100), { x: 0, y: 0, w: 10, h: 10 });
  assert.deepEqual(cropArea({ x: -5.5, y: 2.2, w: 50.2, h: 50 }, 40, 40), { x: 0, y: 2, w: 40, h: 38 });
  assert.equal(cropArea({ x: 200, y: 0, w: 50, h: 50 }, 100, 100), null);

  close(coverFactor(1000, 1000, 10), 1.158);
  assert.equal(coverFactor(800, 600, 0), 1);
  for (const [W, H, deg] of [[1000, 1000, 10], [1000, 600, -30], [600, 1000, 45]]) {
    const m = straightenMatrix(W, H, deg);
    const c = applyMatrix(m, { x: W / 2, y: H / 2 });
    close(c.x, W / 2);
    close(c.y, H / 2);
    // Each canvas corner, taken back into the turned and enlarged picture, lies inside it.
    const k = coverFactor(W, H, deg);
    for (const p of [{ x: 0, y: 0 }, { x: W, y: 0 }, { x: 0, y: H }, { x: W, y: H }]) {
      const back = rotateAbout(p, { x: W / 2, y: H / 2 }, -deg);
      const sx = W / 2 + (back.x - W / 2) / k;
      const sy = H / 2 + (back.y - H / 2) / k;
      assert.ok(sx >= -1e-6 && sx <= W + 1e-6 && sy >= -1e-6 && sy <= H + 1e-6, `${W}x${H}@${deg}: ${sx},${sy}`);
    }
  }
});

test('a crop shifts shapes and drops boxes left wholly above or left of it', () => {
  const cases = [
    [{ type: 'rect', x: 0, y: 0, w: 40, h: 40 }, null],
    [{ type: 'rect', x: 0, y: 80, w: 60, h: 40 }, { x: -50, y: 30 }],
    [{ type: 'blackout', x: 300, y: 300, w: 10, h: 10 }, { x: 250, y: 250 }],
    [{ type: 'arrow', x1: 0, y1: 0, x2: 10, y2: 10 }, { x1: -50, y1: -50, x2: -40, y2: -40 }],
    [{ type: 'text', x: 0, y: 0, text: 'a', fontSize: 24 }, { x: -50, y: -50 }],
    [{ type: 'number', x: 0, y: 0, text: '1' }, { x: -50, y: -50 }],
    [{ type: 'watermark', text: 'w' }, { text: 'w' }],
  ];
  for (const [r, want] of cases) {
    const before = JSON.stringify(r);
    const got = SHAPES[r.type].shift(r, -50, -50);
    assert.equal(JSON.stringify(r), before, 'shift leaves the original alone');
    if (want === null) assert.equal(got, null, r.type);
    else for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${r.type}.${k}`);
  }
  const pen = { type: 'pen', points: [{ x: 60, y: 60 }, { x: 70, y: 80 }] };
  assert.deepEqual(SHAPES.pen.shift(pen, -50, -50).points, [{ x: 10, y: 10 }, { x: 20, y: 30 }]);
  assert.deepEqual(pen.points[0], { x: 60, y: 60 });
});

// Where a point of the record lies on screen once its rotation is applied about its bounds.
const onScreen = (r, p) => rotateAbout(p, { x: r.x + r.w / 2, y: r.y + r.h / 2 }, r.rotation || 0);

test('a corner drag keeps the opposite corner still on screen and scales text by its font', () => {
  for (const rotation of [0, 30, -120]) {
    const r = { type: 'rect', x: 100, y: 100, w: 200, h: 100, rotation };
    const orig = geometrySnapshot(r, env);
    const anchorBefore = onScreen(r, { x: 100, y: 100 });
    // The pointer goes down and right in the shape's own frame, so nw stays the anchor.
    Object.assign(r, resizeFields(r, orig, 'se', onScreen(r, { x: 420, y: 350 })));
    const anchorAfter = onScreen(r, { x: r.x, y: r.y });
    close(anchorAfter.x, anchorBefore.x);
    close(anchorAfter.y, anchorBefore.y);
    if (!rotation) assert.deepEqual([r.w, r.h], [320, 250]);
  }
  const text = { type: 'text', x: 0, y: 0, text: 'ab', fontSize: 100, color: '#000000' };
  const orig = geometrySnapshot(text, env);
  assert.equal(resizeFields(text, orig, 'se', { x: 100, y: 520 }).fontSize, 300, 'the font stops at 300');
  assert.equal(resizeFields(text, orig, 'se', { x: 100, y: 1 }).fontSize, 8);
  assert.equal(resizeFields(text, orig, 'se', { x: 100, y: 65 }).fontSize, 50);
});

test('dragging one end of a turned arrow keeps the other end still on screen', () => {
  const arrow = { type: 'arrow', x1: 0, y1: 0, x2: 200, y2: 0, thickness: 4, rotation: 30 };
  const orig = geometrySnapshot(arrow, env);
  const screenEnd = (r, k) => rotateAbout({ x: r[`x${k}`], y: r[`y${k}`] }, centerOf(bboxOf(r, env)), r.rotation);
  const fixedBefore = screenEnd(arrow, 1);
  const target = { x: 150, y: 180 };
  Object.assign(arrow, endpointFields(orig, 2, target));
  // After the drag the record's bounds are centred between the two screen ends.
  const mid = { x: (fixedBefore.x + target.x) / 2, y: (fixedBefore.y + target.y) / 2 };
  const e1 = rotateAbout({ x: arrow.x1, y: arrow.y1 }, mid, 30);
  const e2 = rotateAbout({ x: arrow.x2, y: arrow.y2 }, mid, 30);
  close(e1.x, fixedBefore.x);
  close(e1.y, fixedBefore.y);
  close(e2.x, target.x);
  close(e2.y, target.y);
  close(dragRotation(0, { x: 0, y: 0 }, { x: 10, y: 0 }, { x: 0, y: 10 }, false), 90);
  close(dragRotation(170, { x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 5 }, false), -163.43, 0.01);
  close(dragRotation(0, { x: 0, y: 0 }, { x: 10, y: 0 }, { x: 10, y: 3.5 }, true), 15);
});
