// How each annotation looks on a 2D context, and the selection frame drawn over the chosen one.
// The geometry (outlines, bounds, handles) comes from geometry.js, so what is drawn is what the
// hit tests see. `env` is the drawing environment of one render: {ctx, sf, thickness, editor,
// measureText}; the mosaic asks env.mosaicSource() for its (filtered) block picture.

import {
  arrowOutline, dashPattern, strokeWidth, contrastText, numberSide, bboxOf, capsOf, centerOf, rotateAbout, HANDLE,
  TEXT_FONT, EMOJI_FONT, DEFAULT_COLOR,
} from './geometry.js';

export const ACCENT_FALLBACK = '#8A4DFF';

function setDash(ctx, style, w) {
  const pattern = dashPattern(style, w);
  if (pattern) {
    ctx.setLineDash(pattern);
    ctx.lineCap = style === 'dotted' ? 'round' : 'butt';
  }
  return pattern;
}

function resetDash(ctx) {
  ctx.setLineDash([]);
  ctx.lineCap = 'butt';
}

function strokeOrFill(ctx, r, env) {
  if (r.filled) {
    ctx.fillStyle = r.color || DEFAULT_COLOR;
    ctx.fill();
    return;
  }
  const w = strokeWidth(r, env);
  ctx.strokeStyle = r.color || DEFAULT_COLOR;
  ctx.lineWidth = w;
  ctx.lineJoin = 'round';
  setDash(ctx, r.dash, w);
  ctx.stroke();
  resetDash(ctx);
}

function polygonPath(ctx, points) {
  ctx.beginPath();
  points.forEach((p, i) => (i ? ctx.lineTo(p.x, p.y) : ctx.moveTo(p.x, p.y)));
  ctx.closePath();
}

const along = (p, u, k) => ({ x: p.x + u.x * k, y: p.y + u.y * k });

// A solid head triangle with its tip at `tip`, pointing along u.
function headTriangle(ctx, tip, u, n, h, w) {
  const base = along(tip, u, -h);
  polygonPath(ctx, [tip, along(base, n, 2.75 * w), along(base, n, -2.75 * w)]);
  ctx.fill();
  ctx.stroke();
}

function drawTwoPoint(r, ctx, env) {
  const o = arrowOutline(r, env);
  if (!o) return;
  const { w, u, n, headLength: h } = o;
  const color = r.color || DEFAULT_COLOR;
  const e1 = { x: r.x1, y: r.y1 };
  const e2 = { x: r.x2, y: r.y2 };
  const dashed = r.dash === 'dotted' || r.dash === 'dashed';
  ctx.fillStyle = color;
  ctx.strokeStyle = color;
  const softEdge = () => {
    ctx.lineWidth = Math.max(1, 0.25 * w);
    ctx.lineCap = 'butt';
    ctx.lineJoin = 'round';
  };
  const shaft = (from, to, width) => {
    ctx.beginPath();
    ctx.moveTo(from.x, from.y);
    ctx.lineTo(to.x, to.y);
    ctx.lineWidth = width;
    ctx.stroke();
    resetDash(ctx);
  };
  if (r.type === 'arrow') {
    if (dashed) {
      const width = 1.9 * w;
      setDash(ctx, r.dash, width);
      shaft(e1, along(e2, u, -h / 2), width);
      softEdge();
      headTriangle(ctx, e2, u, n, h, w);
    } else {
      polygonPath(ctx, o.polygon);
      ctx.fill();
      softEdge();
      ctx.stroke();
    }
    return;
  }
  const sw = strokeWidth(r, env);
  if (dashed) setDash(ctx, r.dash, sw);
  else ctx.lineCap = 'round';
  shaft(along(e1, u, h / 2), along(e2, u, -h / 2), sw);
  softEdge();
  headTriangle(ctx, e2, u, n, h, w);
  headTriangle(ctx, e1, { x: -u.x, y: -u.y }, n, h, w);
  if (r.type === 'dim') {
    ctx.lineWidth = Math.max(1, sw);
    ctx.lineCap = 'round';
    for (const [a, b] of o.ticks) {
      ctx.beginPath();
      ctx.moveTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
      ctx.stroke();
    }
    ctx.lineCap = 'butt';
  }
}

function drawPen(r, ctx, env) {
  const pts = r.points;
  if (!pts || pts.length < 2) return;
  const w = strokeWidth(r, env);
  ctx.beginPath();
  ctx.moveTo(pts[0].x, pts[0].y);
  for (let i = 1; i < pts.length; i++) {
    const prev = pts[i - 1];
    const cur = pts[i];
    ctx.quadraticCurveTo(prev.x, prev.y, (prev.x + cur.x) / 2, (prev.y + cur.y) / 2);
  }
  const last = pts[pts.length - 1];
  ctx.lineTo(last.x, last.y);
  ctx.strokeStyle = r.color || DEFAULT_COLOR;
  ctx.lineWidth = w;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  const pattern = dashPattern(r.dash, w);
  if (pattern) ctx.setLineDash(pattern);
  ctx.stroke();
  resetDash(ctx);
}

function drawTextLines(ctx, lines, x, y, fs, family, bold = false) {
  ctx.font = `${bold ? 'bold ' : ''}${fs}px ${family}`;
  ctx.textBaseline = 'top';
  ctx.textAlign = 'left';
  lines.forEach((line, i) => ctx.fillText(line, x, y + 1.3 * fs * i));
}

function drawBadge(r, ctx) {
  const s = numberSide(r);
  const fill = r.color || DEFAULT_COLOR;
  ctx.fillStyle = fill;
  ctx.beginPath();
  if (r.shape === 'circle') ctx.arc(r.x + s / 2, r.y + s / 2, s / 2, 0, Math.PI * 2);
  else if (typeof ctx.roundRect === 'function') ctx.roundRect(r.x, r.y, s, s, 0.18 * s);
  else ctx.rect(r.x, r.y, s, s);
  ctx.fill();
  const text = String(r.text ?? '');
  const size = (text.length > 1 ? 0.46 : 0.58) * s;
  ctx.fillStyle = contrastText(fill);
  ctx.font = `bold ${size}px ${TEXT_FONT}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, r.x + s / 2, r.y + s / 2 + 0.04 * size);
  ctx.textAlign = 'left';
}

// The whole-pixel area of a mosaic, clipped to the canvas; null when nothing of it is inside.
export function mosaicArea(r, W, H) {
  const x = Math.max(0, Math.floor(r.x));
  const y = Math.max(0, Math.floor(r.y));
  const w = Math.min(W - x, Math.ceil(r.w));
  const h = Math.min(H - y, Math.ceil(r.h));
  return w > 0 && h > 0 ? { x, y, w, h } : null;
}

function drawMosaic(r, ctx, env) {
  const area = mosaicArea(r, ctx.canvas.width, ctx.canvas.height);
  const source = area ? env.mosaicSource?.() : null;
  if (!source) return;
  ctx.drawImage(source, area.x, area.y, area.w, area.h, area.x, area.y, area.w, area.h);
}

export const DRAWERS = {
  rect(r, ctx, env) {
    ctx.beginPath();
    ctx.rect(r.x, r.y, r.w, r.h);
    strokeOrFill(ctx, r, env);
  },
  circle(r, ctx, env) {
    ctx.beginPath();
    ctx.ellipse(r.x + r.w / 2, r.y + r.h / 2, Math.max(1, r.w / 2), Math.max(1, r.h / 2), 0, 0, Math.PI * 2);
    strokeOrFill(ctx, r, env);
  },
  blackout(r, ctx) {
    ctx.globalAlpha = r.opacity || 1;
    ctx.fillStyle = r.color || '#000000';
    ctx.fillRect(r.x, r.y, r.w, r.h);
    ctx.globalAlpha = 1;
  },
  mosaic: drawMosaic,
  arrow: drawTwoPoint,
  darrow: drawTwoPoint,
  dim: drawTwoPoint,
  pen: drawPen,
  text(r, ctx, env) {
    ctx.fillStyle = r.color || DEFAULT_COLOR;
    drawTextLines(ctx, String(r.text ?? '').split('\n'), r.x, r.y, r.fontSize * (env.sf ?? 1), TEXT_FONT);
  },
  sticker(r, ctx, env) {
    ctx.fillStyle = '#000000';
    drawTextLines(ctx, [String(r.char ?? '')], r.x, r.y, r.fontSize * (env.sf ?? 1), EMOJI_FONT);
  },
  number: drawBadge,
};

// Draws one annotation, turned about its bounds' centre when it is rotatable and rotated.
// `drawers` may hold drawers registered beside the built-in ones (the watermark layer).
export function drawRecord(r, ctx, env, drawers = DRAWERS) {
  const draw = drawers[r.type];
  if (!draw) return;
  const rot = capsOf(r).rotatable ? r.rotation || 0 : 0;
  ctx.save();
  if (rot) {
    const c = centerOf(bboxOf(r, env));
    ctx.translate(c.x, c.y);
    ctx.rotate((rot * Math.PI) / 180);
    ctx.translate(-c.x, -c.y);
  }
  draw(r, ctx, env);
  ctx.restore();
}

function handleCircle(ctx, x, y, radius, accent, sf) {
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.fillStyle = '#FFFFFF';
  ctx.fill();
  ctx.lineWidth = 2 * sf;
  ctx.strokeStyle = accent;
  ctx.stroke();
}

// The selection frame, its handles and, for a turned shape or while turning, its angle label.
export function drawSelection(r, ctx, env, { accent = ACCENT_FALLBACK, rotating = false } = {}) {
  const box = bboxOf(r, env);
  if (!box) return;
  const sf = env.sf ?? 1;
  const caps = capsOf(r);
  const rot = caps.rotatable ? r.rotation || 0 : 0;
  const c = centerOf(box);
  const off = HANDLE.frameOffset * sf;
  const half = HANDLE.half * sf;
  const fx = box.x - off;
  const fy = box.y - off;
  const fw = box.w + 2 * off;
  const fh = box.h + 2 * off;
  ctx.save();
  ctx.translate(c.x, c.y);
  ctx.rotate((rot * Math.PI) / 180);
  ctx.translate(-c.x, -c.y);
  ctx.strokeStyle = accent;
  ctx.lineWidth = 2 * sf;
  ctx.setLineDash([6 * sf, 4 * sf]);
  ctx.strokeRect(fx, fy, fw, fh);
  ctx.setLineDash([]);
  if (caps.resizable) {
    ctx.fillStyle = accent;
    for (const [x, y] of [[fx, fy], [fx + fw, fy], [fx, fy + fh], [fx + fw, fy + fh]]) {
      ctx.fillRect(x - half, y - half, 2 * half, 2 * half);
    }
  }
  if (caps.endpoints) {
    handleCircle(ctx, r.x1, r.y1, half, accent, sf);
    handleCircle(ctx, r.x2, r.y2, half, accent, sf);
  }
  let handle = null;
  if (caps.rotatable) {
    const hx = box.x + box.w / 2;
    const hy = fy - HANDLE.rotateGap * sf;
    ctx.beginPath();
    ctx.moveTo(hx, fy);
    ctx.lineTo(hx, hy);
    ctx.lineWidth = 1.5 * sf;
    ctx.strokeStyle = accent;
    ctx.stroke();
    handleCircle(ctx, hx, hy, HANDLE.rotateRadius * sf, accent, sf);
    handle = rotateAbout({ x: hx, y: hy }, c, rot);
  }
  ctx.restore();
  if (handle && (rotating || rot)) {
    const label = `${Math.round(rot)}°`;
    ctx.save();
    ctx.font = `${12 * sf}px ${TEXT_FONT}`;
    ctx.textBaseline = 'middle';
    const tw = ctx.measureText(label).width;
    const x = handle.x + (HANDLE.rotateRadius + 6) * sf;
    const padX = 5 * sf;
    const h = 18 * sf;
    ctx.fillStyle = 'rgba(0,0,0,0.62)';
    ctx.fillRect(x, handle.y - h / 2, tw + 2 * padX, h);
    ctx.fillStyle = '#FFFFFF';
    ctx.fillText(label, x + padX, handle.y);
    ctx.restore();
  }
}
