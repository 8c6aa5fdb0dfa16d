// Where a rectangle of the recognised picture stands on screen, and which fraction of the
// picture a point on screen falls on, whatever the view's zoom, pan, rotation and flips. The
// transform is the image element's computed one (about its centre); values in, values out.

// [a, b, c, d, e, f] of a computed CSS transform ("none", matrix(...) or a flat matrix3d(...)).
export function parseCssMatrix(css) {
  const m = /^matrix(3d)?\(([^)]*)\)$/.exec(String(css ?? '').trim());
  if (!m) return [1, 0, 0, 1, 0, 0];
  const v = m[2].split(',').map(Number);
  if (v.some((n) => !Number.isFinite(n))) return [1, 0, 0, 1, 0, 0];
  return m[1] ? [v[0], v[1], v[4], v[5], v[12], v[13]] : v.slice(0, 6);
}

// The view of one picture: m the matrix, (cx, cy) the centre of the element's untransformed
// layout box in the coordinates the result is wanted in, (w, h) that box's size, and the size of
// the recognised picture in its pixels.
export function imageView({ matrix, cx, cy, w, h, imageW, imageH }) {
  return { m: matrix, cx, cy, w, h, sx: w / imageW, sy: h / imageH };
}

// The on-screen point of the picture's pixel (x, y).
export function mapImagePoint(v, x, y) {
  const [a, b, c, d, e, f] = v.m;
  const px = x * v.sx - v.w / 2;
  const py = y * v.sy - v.h / 2;
  return { x: v.cx + a * px + c * py + e, y: v.cy + b * px + d * py + f };
}

// The screen box around a picture rectangle {x, y, w, h}: the bounds of its four corners; null
// for an empty rectangle or one smaller than a pixel on screen.
export function rectOnScreen(v, r) {
  if (!(r?.w > 0) || !(r?.h > 0)) return null;
  const pts = [[r.x, r.y], [r.x + r.w, r.y], [r.x, r.y + r.h], [r.x + r.w, r.y + r.h]]
    .map(([x, y]) => mapImagePoint(v, x, y));
  const xs = pts.map((p) => p.x);
  const ys = pts.map((p) => p.y);
  const left = Math.min(...xs);
  const top = Math.min(...ys);
  const width = Math.max(...xs) - left;
  const height = Math.max(...ys) - top;
  if (!(width >= 1) || !(height >= 1)) return null;
  return { left, top, width, height };
}

// The fraction {x, y} of the untransformed picture under the point (px, py), or null when the
// element has no size or the transform cannot be undone.
export function pointToFraction(v, px, py) {
  if (!(v.w > 0) || !(v.h > 0)) return null;
  const [a, b, c, d, e, f] = v.m;
  const det = a * d - b * c;
  if (!det) return null;
  const qx = px - v.cx - e;
  const qy = py - v.cy - f;
  const x = (d * qx - c * qy) / det;
  const y = (-b * qx + a * qy) / det;
  return { x: (x + v.w / 2) / v.w, y: (y + v.h / 2) / v.h };
}

// The region a drag from p to q selects: both corners clamped to the picture first, so a drag
// that leaves the picture ends at its edge; null for a stray click (less than half a percent
// either way).
export function dragRegion(p, q) {
  const clamp = (n) => Math.min(1, Math.max(0, n));
  const x = clamp(Math.min(p.x, q.x));
  const y = clamp(Math.min(p.y, q.y));
  const w = clamp(Math.max(p.x, q.x)) - x;
  const h = clamp(Math.max(p.y, q.y)) - y;
  if (w < 0.005 || h < 0.005) return null;
  return { x, y, w, h };
}
