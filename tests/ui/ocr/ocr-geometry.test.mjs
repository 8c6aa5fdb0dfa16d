import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseCssMatrix, imageView, mapImagePoint, rectOnScreen, pointToFraction, dragRegion,
} from '../../../ui/ocr/ocr-geometry.js';

const near = (a, b) => assert.ok(Math.abs(a - b) < 1e-9, `${a} vs ${b}`);

// The matrix of translate(tx, ty) scale(s * fx, s * fy) rotate(deg), as the viewer writes it.
function viewMatrix({ tx = 0, ty = 0, s = 1, flipH = false, flipV = false, deg = 0 }) {
  const r = (deg * Math.PI) / 180;
  const [cos, sin] = [Math.cos(r), Math.sin(r)];
  const sx = s * (flipH ? -1 : 1);
  const sy = s * (flipV ? -1 : 1);
  return [sx * cos, sy * sin, -sx * sin, sy * cos, tx, ty];
}

test('computed transforms are read as 2-D matrices', () => {
  assert.deepEqual(parseCssMatrix('none'), [1, 0, 0, 1, 0, 0]);
  assert.deepEqual(parseCssMatrix('matrix(0, 2, -2, 0, 10, -5)'), [0, 2, -2, 0, 10, -5]);
  assert.deepEqual(parseCssMatrix('matrix3d(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 7, 8, 0, 1)'), [2, 0, 0, 3, 7, 8]);
  assert.deepEqual(parseCssMatrix('matrix(nope)'), [1, 0, 0, 1, 0, 0]);
});

test('picture rectangles land on their place on screen under zoom, rotation, flips and pan', () => {
  // A 2000 x 1000 picture shown 400 x 200 with its layout centre at (500, 300).
  const base = { cx: 500, cy: 300, w: 400, h: 200, imageW: 2000, imageH: 1000 };
  const word = { x: 1500, y: 250, w: 200, h: 100 }; // layout box 300..340 x 50..70
  const cases = [
    { view: {}, want: { left: 600, top: 250, width: 40, height: 20 } },
    { view: { s: 2 }, want: { left: 700, top: 200, width: 80, height: 40 } },
    // 90° clockwise: layout point (dx, dy) from the centre goes to (-dy, dx).
    { view: { deg: 90 }, want: { left: 530, top: 400, width: 20, height: 40 } },
    { view: { deg: 90, s: 1.5, tx: 30, ty: -20 }, want: { left: 575, top: 430, width: 30, height: 60 } },
    { view: { flipH: true }, want: { left: 360, top: 250, width: 40, height: 20 } },
    { view: { flipV: true }, want: { left: 600, top: 330, width: 40, height: 20 } },
  ];
  for (const { view, want } of cases) {
    const got = rectOnScreen(imageView({ matrix: viewMatrix(view), ...base }), word);
    for (const k of Object.keys(want)) near(got[k], want[k]);
  }
  const v = imageView({ matrix: viewMatrix({}), ...base });
  assert.equal(rectOnScreen(v, { x: 0, y: 0, w: 0, h: 10 }), null);
  assert.equal(rectOnScreen(v, { x: 0, y: 0, w: 4, h: 10 }), null); // under a pixel wide on screen
  assert.deepEqual(mapImagePoint(v, 1000, 500), { x: 500, y: 300 });
});

test('a point on screen gives the fraction of the untransformed picture', () => {
  const base = { cx: 500, cy: 300, w: 400, h: 200, imageW: 2000, imageH: 1000 };
  for (const view of [{}, { deg: 90, s: 1.5, tx: 30, ty: -20 }, { deg: 270, flipH: true, s: 0.5 }, { deg: 180, flipV: true }]) {
    const v = imageView({ matrix: viewMatrix(view), ...base });
    for (const [fx, fy] of [[0, 0], [0.25, 0.75], [1, 1], [-0.2, 0.5]]) {
      const p = mapImagePoint(v, fx * 2000, fy * 1000);
      const f = pointToFraction(v, p.x, p.y);
      near(f.x, fx);
      near(f.y, fy);
    }
  }
  assert.equal(pointToFraction(imageView({ matrix: [0, 0, 0, 0, 0, 0], ...base }), 1, 1), null);
  assert.equal(pointToFraction(imageView({ matrix: viewMatrix({}), ...base, w: 0 }), 1, 1), null);
});

test('a drag is clamped to the picture and a stray click selects nothing', () => {
  const cases = [
    [{ x: 0.6, y: 0.8 }, { x: 0.2, y: 0.3 }, { x: 0.2, y: 0.3, w: 0.4, h: 0.5 }],
    [{ x: -0.5, y: 0.5 }, { x: 0.5, y: 1.4 }, { x: 0, y: 0.5, w: 0.5, h: 0.5 }],
  ];
  for (const [p, q, want] of cases) {
    const got = dragRegion(p, q);
    for (const k of ['x', 'y', 'w', 'h']) near(got[k], want[k]);
  }
  assert.equal(dragRegion({ x: 0.5, y: 0.5 }, { x: 0.504, y: 0.9 }), null);
  assert.equal(dragRegion({ x: 1.2, y: 0.1 }, { x: 1.5, y: 0.9 }), null); // wholly beside the picture
});
