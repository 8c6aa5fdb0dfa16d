// Shape geometry of the annotation editor: creation by a drag, bounds, hit tests, moves, the
// shift a crop applies, handles, and the crop and straighten maths. No DOM: text widths come
// from env.measureText so Node can test everything here.

export const THICKNESS_MIN = 1;
export const THICKNESS_MAX = 12;
export const THICKNESS_DEFAULT = 4;
export const HIT_PADDING = 10;
export const DEFAULT_COLOR = '#CB3A3A';
export const NUM_SIZE = 72;

const WORD_THICKNESS = { thin: 2, medium: 4, thick: 8 };

export function thicknessPx(v) {
  if (typeof v === 'string' && v in WORD_THICKNESS) return WORD_THICKNESS[v];
  if (v === '' || v === null || v === undefined) return THICKNESS_DEFAULT;
  const n = Number(v);
  if (!Number.isFinite(n)) return THICKNESS_DEFAULT;
  return Math.min(THICKNESS_MAX, Math.max(THICKNESS_MIN, n));
}

// Segment list for a stroke of width w, or null for a solid line.
export function dashPattern(style, w) {
  const ww = Math.max(1, w);
  if (style === 'dotted') return [Math.max(0.01, 0.02 * ww), Math.max(2, 2.2 * ww)];
  if (style === 'dashed') return [Math.max(2, 3.2 * ww), Math.max(1.5, 1.9 * ww)];
  return null;
}

export function contrastText(color) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(color ?? '').trim());
  if (!m) return '#FFFFFF';
  const n = parseInt(m[1], 16);
  const lum = (0.299 * (n >> 16) + 0.587 * ((n >> 8) & 255) + 0.114 * (n & 255)) / 255;
  return lum > 0.6 ? '#1A1D23' : '#FFFFFF';
}

// Stroke width in canvas pixels: stored thickness is in screen pixels.
export function strokeWidth(record, env) {
  return thicknessPx(record.thickness ?? env.thickness) * (env.sf ?? 1);
}

export function rotateAbout(p, c, deg) {
  const a = (deg * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  const dx = p.x - c.x;
  const dy = p.y - c.y;
  return { x: c.x + dx * cos - dy * sin, y: c.y + dx * sin + dy * cos };
}

export function distToSegment(p, a, b) {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

export function pointInPolygon(p, poly) {
  let inside = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const a = poly[i];
    const b = poly[j];
    if (a.y > p.y !== b.y > p.y && p.x < ((b.x - a.x) * (p.y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

function boundsOf(points) {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
}

function inBox(p, b, tol) {
  return p.x >= b.x - tol && p.x <= b.x + b.w + tol && p.y >= b.y - tol && p.y <= b.y + b.h + tol;
}

const add = (p, v, k) => ({ x: p.x + v.x * k, y: p.y + v.y * k });

const CAPS = {
  box: { colorable: true, thicknessable: true, dashable: true, fillable: true, resizable: true, rotatable: true },
  point: { colorable: true, thicknessable: true, dashable: true, rotatable: true, endpoints: true },
  pen: { colorable: true, thicknessable: true, dashable: true, rotatable: true },
  text: { colorable: true, resizable: true, rotatable: true },
  number: { colorable: true, resizable: true, rotatable: true },
  privacy: { thicknessable: true, resizable: true },
  none: {},
};

const boxShape = (caps, fields) => ({
  caps,
  create: (p, style) => ({ ...fields(style), x: p.x, y: p.y, w: 0, h: 0 }),
  update(r, start, p) {
    r.x = Math.min(start.x, p.x);
    r.y = Math.min(start.y, p.y);
    r.w = Math.abs(p.x - start.x);
    r.h = Math.abs(p.y - start.y);
  },
  bbox: (r) => ({ x: r.x, y: r.y, w: r.w, h: r.h }),
  hit: (r, p, tol) => inBox(p, r, tol),
  move(r, dx, dy) {
    r.x += dx;
    r.y += dy;
  },
  shift(r, dx, dy) {
    const c = { ...r, x: r.x + dx, y: r.y + dy };
    return c.x + c.w < 0 || c.y + c.h < 0 ? null : c;
  },
  valid: (r) => r.w > 5 && r.h > 5,
});

const stroked = (style) => ({ color: style.color, thickness: style.thickness, dash: style.dash });

// Outline of an arrow, double arrow or dimension line, in canvas pixels; null when too short.
export function arrowOutline(r, env) {
  const w = Math.max(strokeWidth(r, env), 3 * (env.sf ?? 1));
  const e1 = { x: r.x1, y: r.y1 };
  const e2 = { x: r.x2, y: r.y2 };
  const L = Math.hypot(e2.x - e1.x, e2.y - e1.y);
  if (L < 1) return null;
  const u = { x: (e2.x - e1.x) / L, y: (e2.y - e1.y) / L };
  const n = { x: -u.y, y: u.x };
  if (r.type === 'arrow') {
    const h = Math.min(5.8 * w, 0.7 * L);
    const b = add(e2, u, -h);
    const polygon = [
      add(e1, n, 0.38 * w), add(b, n, 1.4 * w), add(b, n, 2.75 * w), e2,
      add(b, n, -2.75 * w), add(b, n, -1.4 * w), add(e1, n, -0.38 * w),
    ];
    return { w, u, n, headLength: h, polygon, ticks: [] };
  }
  const h = Math.min(5.8 * w, 0.45 * L);
  const a = add(e1, u, h);
  const b = add(e2, u, -h);
  const polygon = [
    add(a, n, 2.75 * w), add(a, n, 1.4 * w), add(b, n, 1.4 * w), add(b, n, 2.75 * w), e2,
    add(b, n, -2.75 * w), add(b, n, -1.4 * w), add(a, n, -1.4 * w), add(a, n, -2.75 * w), e1,
  ];
  const reach = 1.9 * 2.75 * w;
  const ticks = r.type === 'dim'
    ? [e1, e2].map((e) => [add(e, n, reach), add(e, n, -reach)])
    : [];
  return { w, u, n, headLength: h, polygon, ticks };
}

const twoPoint = {
  caps: CAPS.point,
  create: (p, style) => ({ ...stroked(style), x1: p.x, y1: p.y, x2: p.x, y2: p.y }),
  update(r, _start, p) {
    r.x2 = p.x;
    r.y2 = p.y;
  },
  bbox(r, env) {
    const o = arrowOutline(r, env);
    if (!o) return { x: Math.min(r.x1, r.x2), y: Math.min(r.y1, r.y2), w: 0, h: 0 };
    return boundsOf([...o.polygon, ...o.ticks.flat()]);
  },
  hit(r, p, tol, env) {
    const o = arrowOutline(r, env);
    if (!o) return false;
    const e1 = { x: r.x1, y: r.y1 };
    const e2 = { x: r.x2, y: r.y2 };
    if (distToSegment(p, e1, e2) < 1.4 * o.w + 1.5 * tol) return true;
    if (pointInPolygon(p, o.polygon)) return true;
    return o.ticks.some(([a, b]) => distToSegment(p, a, b) <= tol);
  },
  move(r, dx, dy) {
    r.x1 += dx;
    r.y1 += dy;
    r.x2 += dx;
    r.y2 += dy;
  },
  shift(r, dx, dy) {
    const c = { ...r };
    twoPoint.move(c, dx, dy);
    return c;
  },
  valid: (r) => Math.abs(r.x2 - r.x1) > 5 || Math.abs(r.y2 - r.y1) > 5,
};

const pen = {
  caps: CAPS.pen,
  create: (p, style) => ({ ...stroked(style), points: [{ x: p.x, y: p.y }] }),
  update(r, _start, p) {
    const last = r.points[r.points.length - 1];
    if (Math.hypot(p.x - last.x, p.y - last.y) > 1.5) r.points.push({ x: p.x, y: p.y });
  },
  bbox: (r) => boundsOf(r.points),
  hit(r, p, tol) {
    for (let i = 1; i < r.points.length; i++) {
      if (distToSegment(p, r.points[i - 1], r.points[i]) < 2 * tol) return true;
    }
    return false;
  },
  move(r, dx, dy) {
    for (const q of r.points) {
      q.x += dx;
      q.y += dy;
    }
  },
  shift: (r, dx, dy) => ({ ...r, points: r.points.map((q) => ({ x: q.x + dx, y: q.y + dy })) }),
  valid: (r) => r.points.length >= 2,
};

// The page's own stacks: the Noto faces that render Chinese and emoji on this system come first.
export const TEXT_FONT = '"Noto Sans CJK SC", "Segoe UI", "Microsoft YaHei", sans-serif';
export const EMOJI_FONT = '"Noto Color Emoji", "Segoe UI Emoji", sans-serif';

function moveXY(r, dx, dy) {
  r.x += dx;
  r.y += dy;
}

const textLike = (family, linesOf) => ({
  caps: CAPS.text,
  bbox(r, env) {
    const fs = r.fontSize * (env.sf ?? 1);
    const lines = linesOf(r);
    const font = `${fs}px ${family}`;
    const width = Math.max(0, ...lines.map((line) => env.measureText(line, font)));
    return { x: r.x, y: r.y, w: width, h: lines.length * 1.3 * fs };
  },
  hit(r, p, tol, env) {
    return inBox(p, this.bbox(r, env), tol);
  },
  move: moveXY,
  shift: (r, dx, dy) => ({ ...r, x: r.x + dx, y: r.y + dy }),
  valid: () => true,
});

export function numberSide(r) {
  return Math.max(10, r.fontSize || NUM_SIZE);
}

const number = {
  caps: CAPS.number,
  bbox(r) {
    const s = numberSide(r);
    return { x: r.x, y: r.y, w: s, h: s };
  },
  hit: (r, p, tol) => inBox(p, number.bbox(r), tol),
  move: moveXY,
  shift: (r, dx, dy) => ({ ...r, x: r.x + dx, y: r.y + dy }),
  valid: () => true,
};

// The watermark re-anchors to the canvas itself, so a crop keeps it as it is.
const watermark = {
  caps: CAPS.none,
  move() {},
  shift: (r) => ({ ...r }),
  valid: () => true,
};

const boxStyle = (style) => ({ ...stroked(style), filled: !!style.filled });

export const SHAPES = {
  rect: boxShape(CAPS.box, boxStyle),
  circle: boxShape(CAPS.box, boxStyle),
  mosaic: boxShape(CAPS.privacy, (style) => ({ thickness: style.thickness })),
  blackout: boxShape(CAPS.privacy, (style) => ({ color: style.color, opacity: 1.0 })),
  arrow: twoPoint,
  darrow: twoPoint,
  dim: twoPoint,
  pen,
  text: textLike(TEXT_FONT, (r) => String(r.text ?? '').split('\n')),
  sticker: textLike(EMOJI_FONT, (r) => [String(r.char ?? '')]),
  number,
  watermark,
};

export function shapeOf(record) {
  return SHAPES[record.type] ?? watermark;
}

export function capsOf(record) {
  return shapeOf(record).caps;
}

export function createRecord(type, point, style) {
  return { type, ...SHAPES[type].create(point, style) };
}

export function bboxOf(record, env) {
  const shape = shapeOf(record);
  return shape.bbox ? shape.bbox(record, env) : null;
}

export function centerOf(box) {
  return { x: box.x + box.w / 2, y: box.y + box.h / 2 };
}

// A rotated annotation is tested with the pointer turned back about its bounds' centre.
function localPoint(record, p, env) {
  const rot = capsOf(record).rotatable ? record.rotation || 0 : 0;
  if (!rot) return p;
  return rotateAbout(p, centerOf(bboxOf(record, env)), -rot);
}

export function hitRecord(record, p, env) {
  const shape = shapeOf(record);
  if (!shape.hit || !shape.bbox) return false;
  return shape.hit(record, localPoint(record, p, env), HIT_PADDING * (env.sf ?? 1), env);
}

// Index of the topmost annotation under p, or -1.
export function topmostHit(records, p, env) {
  for (let i = records.length - 1; i >= 0; i--) if (hitRecord(records[i], p, env)) return i;
  return -1;
}

export const HANDLE = { frameOffset: 6, hitRadius: 10, half: 5, rotateRadius: 7, rotateGap: 26 };

// Which handle of the selected annotation lies under p: "rotate", "end1", "end2", a corner
// ("nw", "ne", "sw", "se") or null.
export function handleAt(record, p, env) {
  const sf = env.sf ?? 1;
  const caps = capsOf(record);
  const box = bboxOf(record, env);
  if (!box) return null;
  const q = localPoint(record, p, env);
  const off = HANDLE.frameOffset * sf;
  const r = HANDLE.hitRadius * sf;
  if (caps.rotatable) {
    const hx = box.x + box.w / 2;
    const hy = box.y - off - HANDLE.rotateGap * sf;
    if (Math.hypot(q.x - hx, q.y - hy) <= 1.4 * r) return 'rotate';
  }
  if (caps.endpoints) {
    if (Math.hypot(q.x - record.x1, q.y - record.y1) <= r) return 'end1';
    if (Math.hypot(q.x - record.x2, q.y - record.y2) <= r) return 'end2';
  }
  if (caps.resizable) {
    const corners = {
      nw: [box.x - off, box.y - off],
      ne: [box.x + box.w + off, box.y - off],
      sw: [box.x - off, box.y + box.h + off],
      se: [box.x + box.w + off, box.y + box.h + off],
    };
    for (const [name, [cx, cy]] of Object.entries(corners)) {
      if (Math.abs(q.x - cx) <= r && Math.abs(q.y - cy) <= r) return name;
    }
  }
  return null;
}

const SNAP_ANGLES = [-180, -90, -45, 0, 45, 90, 180];

// A rotation being dragged: steps of 15 with Shift, else a snap to the nearby main angles,
// then brought into [-180, 180).
export function snapRotation(angle, shift) {
  let a = angle;
  if (shift) a = Math.round(a / 15) * 15;
  else {
    const snap = SNAP_ANGLES.find((s) => Math.abs(a - s) < 2);
    if (snap !== undefined) a = snap;
  }
  return (((a + 180) % 360) + 360) % 360 - 180;
}

// Enlargement that leaves no empty corner when the picture is turned by deg about its centre.
export function coverFactor(w, h, deg) {
  const a = (deg * Math.PI) / 180;
  const c = Math.abs(Math.cos(a));
  const s = Math.abs(Math.sin(a));
  return Math.max(1, (w * c + h * s) / w, (w * s + h * c) / h);
}

export const CROP_ASPECTS = { free: null, '1:1': 1, '16:9': 16 / 9, '4:3': 4 / 3, '3:2': 3 / 2 };

// The crop rectangle while dragging from start to p; the larger side leads for a fixed ratio.
export function cropDragRect(start, p, aspect = 'free') {
  let w = Math.abs(p.x - start.x);
  let h = Math.abs(p.y - start.y);
  const ratio = CROP_ASPECTS[aspect] ?? null;
  if (ratio) {
    if (w >= h) h = w / ratio;
    else w = h * ratio;
  }
  return { x: Math.min(start.x, p.x), y: Math.min(start.y, p.y), w, h };
}

// The whole-pixel area a crop keeps inside a W x H canvas, or null when the rectangle is
// smaller than 10 x 10 or lies outside the picture.
export function cropArea(rect, W, H) {
  if (!rect || rect.w < 10 || rect.h < 10) return null;
  const x = Math.max(0, Math.floor(rect.x));
  const y = Math.max(0, Math.floor(rect.y));
  const w = Math.min(W - x, Math.ceil(rect.w));
  const h = Math.min(H - y, Math.ceil(rect.h));
  return w > 0 && h > 0 ? { x, y, w, h } : null;
}

// The transform of a straighten or an angled crop as a 2D matrix [a, b, c, d, e, f] (canvas
// order): turn by deg about the centre and enlarge by the cover factor.
export function straightenMatrix(w, h, deg) {
  const k = coverFactor(w, h, deg);
  const a = (deg * Math.PI) / 180;
  const cos = Math.cos(a) * k;
  const sin = Math.sin(a) * k;
  const cx = w / 2;
  const cy = h / 2;
  return [cos, sin, -sin, cos, cx - cos * cx + sin * cy, cy - sin * cx - cos * cy];
}

export function applyMatrix(m, p) {
  return { x: m[0] * p.x + m[2] * p.y + m[4], y: m[1] * p.x + m[3] * p.y + m[5] };
}

// Geometry snapshot taken when a resize, rotation or end drag starts.
export function geometrySnapshot(record, env) {
  const snap = { ...bboxOf(record, env) };
  if ('fontSize' in record) snap.fontSize = record.fontSize;
  if (capsOf(record).rotatable) snap.rotation = record.rotation || 0;
  if (capsOf(record).endpoints) Object.assign(snap, { x1: record.x1, y1: record.y1, x2: record.x2, y2: record.y2 });
  return snap;
}

const OPPOSITE = { nw: 'se', ne: 'sw', sw: 'ne', se: 'nw' };

function corner(box, name) {
  return { x: name.endsWith('e') ? box.x + box.w : box.x, y: name.startsWith('s') ? box.y + box.h : box.y };
}

// The fields a corner drag gives: the opposite corner stays where it is on screen, also for a
// turned annotation. Text, stickers and badges scale through their font size.
export function resizeFields(record, orig, handle, p) {
  const rot = orig.rotation || 0;
  const c0 = centerOf(orig);
  const anchor = rotateAbout(corner(orig, OPPOSITE[handle]), c0, rot);
  const local = rotateAbout(p, anchor, -rot);
  const v = { x: local.x - anchor.x, y: local.y - anchor.y };
  const w = Math.abs(v.x);
  const h = Math.abs(v.y);
  const c = rotateAbout({ x: anchor.x + v.x / 2, y: anchor.y + v.y / 2 }, anchor, rot);
  const out = { x: c.x - w / 2, y: c.y - h / 2 };
  if (['text', 'sticker', 'number'].includes(record.type)) {
    if (orig.h > 0) out.fontSize = Math.min(300, Math.max(8, Math.round((orig.fontSize * h) / orig.h)));
  } else {
    out.w = w;
    out.h = h;
  }
  return out;
}

// Ends of a two-point shape while end `which` (1 or 2) is dragged to p: the other end keeps its
// place on screen, the rotation is kept.
export function endpointFields(orig, which, p) {
  const rot = orig.rotation || 0;
  const c0 = centerOf(orig);
  const other = which === 1 ? { x: orig.x2, y: orig.y2 } : { x: orig.x1, y: orig.y1 };
  const fixed = rotateAbout(other, c0, rot);
  const c = { x: (p.x + fixed.x) / 2, y: (p.y + fixed.y) / 2 };
  const moved = rotateAbout(p, c, -rot);
  const kept = rotateAbout(fixed, c, -rot);
  const [e1, e2] = which === 1 ? [moved, kept] : [kept, moved];
  return { x1: e1.x, y1: e1.y, x2: e2.x, y2: e2.y };
}

// The rotation while the handle is dragged from `start` to p about `center`.
export function dragRotation(rot0, center, start, p, shift) {
  const ang = (q) => (Math.atan2(q.y - center.y, q.x - center.x) * 180) / Math.PI;
  return snapRotation(rot0 + ang(p) - ang(start), shift);
}
