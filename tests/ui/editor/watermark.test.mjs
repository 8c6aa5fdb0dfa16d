import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  WATERMARK_DEFAULTS, WATERMARK_STORAGE_KEY, readStoredWatermark, storeWatermark, applyStylePreset, watermarkLines,
  watermarkAlpha, tileGap, placedOrigin, tileCentres, textBlock, logoSize, drawWatermark,
} from '../../../ui/editor/watermark.js';

const close = (a, b, eps = 1e-9) => assert.ok(Math.abs(a - b) < eps, `${a} ≈ ${b}`);

test('lines, clamped opacity and density, logo size', () => {
  assert.deepEqual(watermarkLines('一\n\n三'), ['一', '三']);
  assert.deepEqual(watermarkLines('a\r\nb'), ['a', 'b']);
  const cases = [[{ opacity: 0.02 }, 0.05], [{ opacity: 3 }, 1], [{}, 0.35], [{ opacity: 0.5 }, 0.5]];
  for (const [s, a] of cases) assert.equal(watermarkAlpha(s), a);
  assert.equal(tileGap({ density: 300 }), 0.5);
  assert.equal(tileGap({ density: 200 }), tileGap({ density: 100 }) / 2);
  assert.equal(tileGap({}), 1);
  assert.deepEqual(logoSize({ logoScale: 0 }, 1000, { width: 200, height: 100 }), { lw: 10, lh: 5 });
  assert.deepEqual(logoSize({}, 1000, { width: 200, height: 100 }), { lw: 250, lh: 125 });
});

test('a placed block at each position of a 1000 × 800 canvas', () => {
  // One line of width 300 at size 48: block height 62.4, margin 28.8.
  const block = textBlock({ text: 'x', fontSize: 48 }, () => 300);
  close(block.h, 62.4);
  const cases = [
    ['bottom-right', 671.2, 708.8], ['top-left', 28.8, 28.8], ['center', 350, 368.8],
    ['top-center', 350, 28.8], ['middle-left', 28.8, 368.8], ['bottom-center', 350, 708.8],
  ];
  for (const [pos, x, y] of cases) {
    const o = placedOrigin(pos, 1000, 800, block.w, block.h, 0.6 * 48);
    close(o.x, x);
    close(o.y, y);
  }
});

test('tiles alternate by half a step and cover the picture at any rotation', () => {
  const c = tileCentres(10, 10, 20);
  const rows = [...new Set(c.map((p) => p.y))];
  assert.deepEqual(rows, [-20, -10, 0, 10, 20]);
  assert.equal(c.find((p) => p.y === -20).x, -20);
  assert.equal(c.find((p) => p.y === -10).x, -15);
  // Every point of a very wide picture, turned by any angle, lies within a step of a tile.
  const W = 4000;
  const H = 300;
  const sx = 120;
  const sy = 90;
  const R = Math.hypot(W, H) / 2 + Math.max(sx, sy);
  const tiles = tileCentres(sx, sy, R);
  for (const deg of [0, -30, 45, 90, 180]) {
    const a = (deg * Math.PI) / 180;
    for (const [px, py] of [[-W / 2, -H / 2], [W / 2, H / 2], [W / 2, -H / 2], [0, 0]]) {
      // The corner in the grid's own (turned) frame.
      const gx = px * Math.cos(a) + py * Math.sin(a);
      const gy = -px * Math.sin(a) + py * Math.cos(a);
      assert.ok(tiles.some((t) => Math.abs(t.x - gx) <= sx && Math.abs(t.y - gy) <= sy), `${deg}° ${px},${py}`);
    }
  }
});

test('stored settings merge over the defaults; presets keep the text and size', () => {
  const store = new Map();
  const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) };
  assert.deepEqual(readStoredWatermark(storage), WATERMARK_DEFAULTS);
  storeWatermark(storage, { text: '内部', fontSize: 20 });
  assert.deepEqual(readStoredWatermark(storage), { ...WATERMARK_DEFAULTS, text: '内部', fontSize: 20 });
  for (const bad of ['{', '[1]', 'null', '"x"']) {
    store.set(WATERMARK_STORAGE_KEY, bad);
    assert.deepEqual(readStoredWatermark(storage), WATERMARK_DEFAULTS, bad);
  }
  const red = applyStylePreset({ ...WATERMARK_DEFAULTS, text: '样张', fontSize: 80, tiled: false }, '红色警示');
  assert.deepEqual([red.text, red.fontSize, red.tiled, red.color, red.position, red.bold], ['样张', 80, true, '#CB3A3A', 'center', true]);
  const hidden = applyStylePreset({ ...WATERMARK_DEFAULTS, position: 'top-left' }, '隐形防截图');
  assert.equal(hidden.position, 'top-left');
});

test('drawing: one fill per line, outline first; a logo only once its picture has loaded', () => {
  const calls = [];
  const g = new Proxy({ measureText: (l) => ({ width: l.length * 10 }) }, {
    get(target, k) {
      if (k in target) return target[k];
      return (...args) => calls.push([k, ...args]);
    },
    set(target, k, v) { calls.push([`=${String(k)}`, v]); return true; },
  });
  assert.equal(drawWatermark(g, { ...WATERMARK_DEFAULTS, text: '甲\n\n乙', opacity: 0.02 }, 1000, 800), true);
  const drawn = calls.filter(([k]) => k === 'fillText' || k === 'strokeText').map(([k, t]) => `${k}:${t}`);
  assert.deepEqual(drawn, ['strokeText:甲', 'fillText:甲', 'strokeText:乙', 'fillText:乙']);
  assert.ok(calls.some(([k, v]) => k === '=globalAlpha' && v === 0.05));
  calls.length = 0;
  const logo = { ...WATERMARK_DEFAULTS, logoPath: '/l.png' };
  assert.equal(drawWatermark(g, logo, 100, 100, { path: '/other.png', picture: { width: 5, height: 5 } }), false);
  assert.equal(calls.some(([k]) => k === 'drawImage'), false);
  assert.equal(drawWatermark(g, logo, 100, 100, { path: '/l.png', picture: { width: 5, height: 5 } }), true);
  assert.equal(calls.filter(([k]) => k === 'drawImage').length, 1);
});
