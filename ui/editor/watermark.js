// Watermarks in the editor: the settings and their defaults, where a text block or a logo lands
// (once at a chosen place or tiled over the whole picture), and the drawing of a watermark onto
// a transparent layer of the canvas's size. The layer is drawn again only when its key changes,
// so a tiled watermark costs one copy per render.

import { TEXT_FONT } from './geometry.js';

export const WATERMARK_DEFAULTS = Object.freeze({
  mode: 'text',
  text: '仅供个人使用',
  fontSize: 48,
  opacity: 0.35,
  color: '#FFFFFF',
  position: 'bottom-right',
  rotation: -30,
  tiled: false,
  bold: false,
  outline: true,
  density: 100,
  logoPath: '',
  logoScale: 25,
});

export const WATERMARK_STORAGE_KEY = 'edit_watermark_cfg_v2';

export const POSITIONS = Object.freeze([
  ['top-left', '左上'], ['top-center', '上中'], ['top-right', '右上'],
  ['middle-left', '左中'], ['center', '居中'], ['middle-right', '右中'],
  ['bottom-left', '左下'], ['bottom-center', '下中'], ['bottom-right', '右下'],
]);

export const TEXT_PRESETS = Object.freeze(['仅供个人使用', '内部资料，请勿外传']);

export const WM_STYLE_PRESETS = Object.freeze({
  经典斜角: { color: '#FFFFFF', opacity: 0.35, bold: false, outline: true, position: 'bottom-right', rotation: -30, tiled: true },
  隐形防截图: { color: '#FFFFFF', opacity: 0.15, bold: false, outline: false, rotation: -30, tiled: true },
  黑色签名: { color: '#1A1D23', opacity: 0.5, bold: false, outline: false, position: 'bottom-right', rotation: 0, tiled: true },
  红色警示: { color: '#CB3A3A', opacity: 0.6, bold: true, outline: true, position: 'center', rotation: 0, tiled: true },
  灰色密铺: { color: '#5F6672', opacity: 0.12, bold: false, outline: false, rotation: -45, tiled: true },
});

export const COLOR_DOTS = Object.freeze([
  ['#FFFFFF', '白色'], ['#1A1D23', '黑色'], ['#5F6672', '灰色'],
  ['#CB3A3A', '红色'], ['#2E7BB5', '蓝色'], ['#F5A623', '黄色'],
]);

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const num = (v, fallback) => (Number.isFinite(Number(v)) && v !== null && v !== '' ? Number(v) : fallback);

// The stored settings over the defaults; anything unreadable gives the defaults.
export function readStoredWatermark(storage) {
  try {
    const raw = storage?.getItem(WATERMARK_STORAGE_KEY);
    const parsed = raw ? JSON.parse(raw) : null;
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed)
      ? { ...WATERMARK_DEFAULTS, ...parsed }
      : { ...WATERMARK_DEFAULTS };
  } catch {
    return { ...WATERMARK_DEFAULTS };
  }
}

export function storeWatermark(storage, settings) {
  try {
    storage?.setItem(WATERMARK_STORAGE_KEY, JSON.stringify(settings));
  } catch {
    // a full storage keeps the previous settings
  }
}

// A style preset replaces only its own fields; the text and the size stay.
export function applyStylePreset(settings, name) {
  const p = WM_STYLE_PRESETS[name];
  return p ? { ...settings, ...p } : { ...settings };
}

export function watermarkLines(text) {
  return String(text ?? '').split(/\r?\n/).filter((l) => l !== '');
}

export function watermarkAlpha(s) {
  return clamp(num(s.opacity, 0.35), 0.05, 1);
}

// Spacing factor of a tiled watermark: density 200 halves the gaps of density 100.
export function tileGap(s) {
  return 100 / clamp(num(s.density, 100), 50, 200);
}

// Top-left corner of a placed block of size w × h on a W × H canvas, margin m.
export function placedOrigin(position, W, H, w, h, m) {
  const pos = String(position || 'bottom-right');
  const x = pos.includes('left') ? m : pos.includes('right') ? W - w - m : (W - w) / 2;
  const y = pos.startsWith('top') ? m : pos.startsWith('bottom') ? H - h - m : (H - h) / 2;
  return { x, y };
}

// Centres of the tiles of a grid laid around (0, 0) with steps sx, sy, reaching R each way;
// odd rows shift right by half a step.
export function tileCentres(sx, sy, R) {
  const out = [];
  let row = 0;
  for (let y = -R; y <= R; y += sy, row++) {
    const shift = row % 2 ? sx / 2 : 0;
    for (let x = -R; x <= R + sx; x += sx) out.push({ x: x + shift, y });
  }
  return out;
}

export function textFont(s) {
  return `${s.bold ? 'bold ' : ''}${num(s.fontSize, 48)}px ${TEXT_FONT}`;
}

// The text block's measures: lines, line height, width (the widest line) and height.
export function textBlock(s, measure) {
  const lines = watermarkLines(s.text);
  const fs = num(s.fontSize, 48);
  const lh = 1.3 * fs;
  const w = lines.reduce((m, l) => Math.max(m, measure(l)), 0);
  return { lines, fs, lh, w, h: lines.length * lh };
}

// The logo's drawn size on a canvas of width W.
export function logoSize(s, W, picture) {
  const lw = Math.max(1, (W * clamp(num(s.logoScale, 25), 1, 100)) / 100);
  const lh = Math.max(1, (lw * picture.height) / picture.width);
  return { lw, lh };
}

function drawBlock(g, s, block, x0, y0) {
  block.lines.forEach((line, i) => {
    const y = y0 + i * block.lh;
    if (s.outline) {
      g.lineJoin = 'round';
      g.lineWidth = Math.max(2, 0.1 * block.fs);
      g.strokeStyle = 'rgba(0,0,0,0.45)';
      g.strokeText(line, x0, y);
    }
    g.fillStyle = s.color || '#FFFFFF';
    g.fillText(line, x0, y);
  });
}

function drawText(g, s, W, H) {
  g.font = textFont(s);
  g.textBaseline = 'top';
  const block = textBlock(s, (l) => g.measureText(l).width);
  if (!block.lines.length) return;
  const rot = (num(s.rotation, 0) * Math.PI) / 180;
  if (s.tiled) {
    const gap = tileGap(s);
    const sx = (block.w + 1.6 * block.fs) * gap;
    const sy = (block.h + 2.0 * block.fs) * gap;
    const R = Math.hypot(W, H) / 2 + Math.max(sx, sy);
    g.translate(W / 2, H / 2);
    g.rotate(rot);
    for (const c of tileCentres(sx, sy, R)) drawBlock(g, s, block, c.x - block.w / 2, c.y - block.h / 2);
    return;
  }
  const o = placedOrigin(s.position, W, H, block.w, block.h, 0.6 * block.fs);
  g.translate(o.x + block.w / 2, o.y + block.h / 2);
  g.rotate(rot);
  drawBlock(g, s, block, -block.w / 2, -block.h / 2);
}

function drawLogo(g, s, W, H, picture) {
  const { lw, lh } = logoSize(s, W, picture);
  const rot = (num(s.rotation, 0) * Math.PI) / 180;
  const one = (cx, cy) => {
    g.save();
    g.translate(cx, cy);
    g.rotate(rot);
    g.drawImage(picture, -lw / 2, -lh / 2, lw, lh);
    g.restore();
  };
  if (s.tiled) {
    const gap = tileGap(s);
    const sx = 1.6 * lw * gap;
    const sy = 2.0 * lh * gap;
    const R = Math.hypot(W, H) / 2 + Math.max(sx, sy);
    for (const c of tileCentres(sx, sy, R)) one(W / 2 + c.x, H / 2 + c.y);
    return;
  }
  const m = Math.max(8, 0.02 * W);
  const pos = String(s.position || 'bottom-right');
  const cx = pos.includes('left') ? m + lw / 2 : pos.includes('right') ? W - m - lw / 2 : W / 2;
  const cy = pos.startsWith('top') ? m + lh / 2 : pos.startsWith('bottom') ? H - m - lh / 2 : H / 2;
  one(cx, cy);
}

// Draws watermark settings `s` onto context g of a W × H layer. A logo is drawn only when the
// loaded picture belongs to its path; false when there was nothing to draw yet for that reason.
export function drawWatermark(g, s, W, H, logo = null) {
  g.save();
  g.globalAlpha = watermarkAlpha(s);
  try {
    if (s.logoPath) {
      const pic = logo && logo.path === s.logoPath ? logo.picture : null;
      if (!pic?.width || !pic?.height) return false;
      drawLogo(g, s, W, H, pic);
    } else {
      drawText(g, s, W, H);
    }
    return true;
  } finally {
    g.restore();
  }
}

// The layers of the watermark annotations, each rendered again only when the canvas size, the
// logo revision or the annotation changed.
export class WatermarkLayers {
  constructor(makeCanvas) {
    this.makeCanvas = makeCanvas;
    this.cache = new WeakMap();
    this.logo = null; // {path, picture}
    this.logoRev = 0;
  }

  setLogo(path, picture) {
    this.logo = path ? { path, picture } : null;
    this.logoRev++;
  }

  layerFor(record, W, H) {
    const key = `${W}x${H}|${this.logoRev}|${JSON.stringify(record)}`;
    const hit = this.cache.get(record);
    if (hit?.key === key) return hit.canvas;
    const canvas = hit?.canvas?.width === W && hit.canvas.height === H ? hit.canvas : this.makeCanvas(W, H);
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, W, H);
    drawWatermark(g, record, W, H, this.logo);
    this.cache.set(record, { key, canvas });
    return canvas;
  }

  draw(g, record, W, H) {
    g.drawImage(this.layerFor(record, W, H), 0, 0);
  }
}
