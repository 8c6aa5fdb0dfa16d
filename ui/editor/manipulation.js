// Decisions of direct manipulation that need no canvas: whether a finished drag changed
// anything worth an undo step, where a shape's label goes, where the in-place text box covers
// an annotation, and the colour text of a sampled pixel.

import { arrowOutline, bboxOf, centerOf, rotateAbout, shapeOf } from './geometry.js';

export const FONT_SIZE = 24;
export const DUPLICATE_OFFSET = 15;

// A turn of less than half a degree is a click on the handle, not a rotation.
export function rotationChanged(orig, rotation, moved) {
  return Boolean(moved) && Math.abs((rotation || 0) - (orig.rotation || 0)) >= 0.5;
}

// Text and badges change through their font size; every other shape (stickers too) must keep
// more than 5 pixels on both sides.
export function resizeChanged(record, orig, env) {
  if (record.type === 'text' || record.type === 'number') {
    return Math.abs((record.fontSize || 0) - (orig.fontSize || 0)) >= 0.5;
  }
  const box = bboxOf(record, env);
  return Boolean(box) && box.w > 5 && box.h > 5;
}

export function endDragChanged(record, orig) {
  const moved = Math.max(
    Math.abs(record.x1 - orig.x1), Math.abs(record.y1 - orig.y1),
    Math.abs(record.x2 - orig.x2), Math.abs(record.y2 - orig.y2),
  );
  return moved > 0.5 && shapeOf(record).valid(record);
}

// An angle folded into [-90, 90], so that a label never stands on its head.
export function foldAngle(deg) {
  let a = ((((deg + 180) % 360) + 360) % 360) - 180;
  if (a > 90) a -= 180;
  else if (a < -90) a += 180;
  return a;
}

// Where a label of a two-point shape or a rectangle starts and how it is turned: for a line the
// middle moved off it toward the top of the screen, for a rectangle its centre.
export function labelPlacement(record, env) {
  const sf = env.sf ?? 1;
  const rot = record.rotation || 0;
  if (record.type === 'rect') {
    return { anchor: centerOf(bboxOf(record, env)), angle: foldAngle(rot) };
  }
  const o = arrowOutline(record, env);
  const w = o ? o.w : 3 * sf;
  const dir = (Math.atan2(record.y2 - record.y1, record.x2 - record.x1) * 180) / Math.PI;
  const angle = foldAngle(dir + rot);
  const box = bboxOf(record, env);
  const mid = rotateAbout({ x: (record.x1 + record.x2) / 2, y: (record.y1 + record.y2) / 2 }, centerOf(box), rot);
  const a = (angle * Math.PI) / 180;
  // The normal pointing up the screen of a line folded into [-90, 90].
  const up = { x: Math.sin(a), y: -Math.cos(a) };
  const dist = 1.9 * 2.75 * w + 8 * sf + 1.3 * FONT_SIZE;
  return { anchor: { x: mid.x + up.x * dist, y: mid.y + up.y * dist }, angle };
}

// A label's x and y so that its top-left corner, after turning by theta about its own centre,
// lies at the anchor. hx and hy are half its measured width and height.
export function labelOrigin(anchor, theta, hx, hy) {
  const a = (theta * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  return { x: anchor.x + (hx * cos - hy * sin) - hx, y: anchor.y + (hx * sin + hy * cos) - hy };
}

// The text box over an annotation being edited: a text at its place, size and colour; a badge's
// box sits over its digits in near-black.
export function editBoxFor(record) {
  if (record.type === 'number') {
    const fs = record.fontSize || 72;
    return { x: record.x + 0.22 * fs, y: record.y + 0.26 * fs, size: 0.58 * fs, color: '#1A1D23' };
  }
  return { x: record.x, y: record.y, size: record.fontSize || FONT_SIZE, color: record.color };
}

// "#RRGGBB" of a sampled pixel.
export function hexColor(r, g, b) {
  return `#${[r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0').toUpperCase()).join('')}`;
}

// A pointer position in canvas pixels, rounded and kept inside the canvas.
export function pixelAt(p, W, H) {
  return { x: Math.min(W - 1, Math.max(0, Math.round(p.x))), y: Math.min(H - 1, Math.max(0, Math.round(p.y))) };
}

// The display size of the canvas: at most one canvas pixel per device pixel and at most the
// area, the aspect kept.
export function displaySize(W, H, ratio, areaW, areaH) {
  const r = ratio > 0 ? ratio : 1;
  let k = 1 / r;
  if (areaW > 0) k = Math.min(k, areaW / W);
  if (areaH > 0) k = Math.min(k, areaH / H);
  return { width: W * k, height: H * k };
}

// The largest canvas this web engine allocates; a larger one stays blank without an error.
export const MAX_CANVAS_AREA = 268435456;

export function canvasFits(W, H) {
  return W > 0 && H > 0 && W * H <= MAX_CANVAS_AREA;
}
