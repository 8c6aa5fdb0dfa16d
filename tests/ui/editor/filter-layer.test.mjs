import { test } from 'node:test';
import assert from 'node:assert/strict';
import { proxySize, bandRows, filterInBands, FilterLayer } from '../../../ui/editor/filter-layer.js';
import { applyFilter, filterMatrix } from '../../../ui/editor/color-matrix.js';

// A canvas of RGBA bytes with the few context calls the filter layer makes; drawImage copies
// with nearest-neighbour scaling.
function fakeCanvas(width, height, fill = null) {
  const data = new Uint8ClampedArray(width * height * 4);
  if (fill) for (let i = 0; i < data.length; i += 4) data.set(fill(i / 4 % width, Math.floor(i / 4 / width)), i);
  const c = { width, height, data, reads: 0 };
  c.getContext = () => ({
    getImageData(x, y, w, h) {
      c.reads++;
      const out = new Uint8ClampedArray(w * h * 4);
      for (let r = 0; r < h; r++) out.set(data.subarray(((y + r) * width + x) * 4, ((y + r) * width + x + w) * 4), r * w * 4);
      return { data: out, width: w, height: h };
    },
    putImageData(img, x, y) {
      for (let r = 0; r < img.height; r++) data.set(img.data.subarray(r * img.width * 4, (r + 1) * img.width * 4), ((y + r) * width + x) * 4);
    },
    drawImage(src, dx, dy, dw, dh) {
      for (let y = 0; y < dh; y++) for (let x = 0; x < dw; x++) {
        const sx = Math.floor((x * src.width) / dw);
        const sy = Math.floor((y * src.height) / dh);
        data.set(src.data.subarray((sy * src.width + sx) * 4, (sy * src.width + sx) * 4 + 4), ((dy + y) * width + dx + x) * 4);
      }
    },
  });
  return c;
}
const px = (c, x, y) => [...c.data.subarray((y * c.width + x) * 4, (y * c.width + x) * 4 + 4)];
const filtered = (text, rgba) => applyFilter(new Uint8ClampedArray(rgba), text);
const colourful = (x, y) => [200, 100 + (x % 50), 50 + (y % 100), 255];

test('the editing copy fits the screen, never grows, and keeps the aspect', () => {
  const cases = [
    [6000, 4000, 1920, 1080, { width: 1620, height: 1080 }],
    [4000, 6000, 1920, 1080, { width: 720, height: 1080 }],
    [800, 600, 1920, 1080, { width: 800, height: 600 }],
    [100000, 10, 1000, 1000, { width: 1000, height: 1 }],
  ];
  for (const [w, h, mw, mh, want] of cases) assert.deepEqual(proxySize(w, h, mw, mh), want, `${w}x${h}`);
});

test('bands cover every row once, each within the pixel budget', () => {
  for (const [w, h, budget] of [[10, 7, 30], [6000, 4000, 1 << 20], [5, 5, 1], [3, 1, 1000]]) {
    const bands = bandRows(w, h, budget);
    let next = 0;
    for (const [y, rows] of bands) {
      assert.equal(y, next);
      assert.ok(rows >= 1 && (rows === 1 || rows * w <= budget));
      next = y + rows;
    }
    assert.equal(next, h, `${w}x${h}`);
  }
});

test('the full-size result is the filter on every pixel, with progress up to 1', async () => {
  const src = fakeCanvas(7, 9, colourful);
  const dst = fakeCanvas(7, 9);
  const seen = [];
  await filterInBands(src, dst, filterMatrix('grayscale(1)'), { bandPixels: 14, onProgress: (f) => seen.push(f), pause: async () => {} });
  assert.equal(seen.length, 5);
  assert.equal(seen.at(-1), 1);
  for (let y = 0; y < 9; y++) for (let x = 0; x < 7; x++) {
    const [r, g, b, a] = px(dst, x, y);
    assert.ok(r === g && g === b && a === 255, `${x},${y}`);
    const [r0, g0, b0] = colourful(x, y);
    assert.ok(Math.abs(r - (0.2126 * r0 + 0.7152 * g0 + 0.0722 * b0)) <= 1);
  }
  assert.deepEqual(px(src, 3, 3), [...colourful(3, 3)], 'the source is left alone');
});

test('the layer computes once per revision and filter text, and returns the base for no filter', async () => {
  const made = [];
  const layer = new FilterLayer((w, h) => { const c = fakeCanvas(w, h); made.push(c); return c; });
  const base = fakeCanvas(40, 20, colourful);
  assert.equal(layer.preview(base, 1, 'none', 10, 10), base);
  assert.equal(layer.preview(base, 1, 'saturate(1)', 10, 10), base, 'a filter that changes nothing');
  const p = layer.preview(base, 1, 'grayscale(1)', 10, 10);
  assert.deepEqual([p.width, p.height], [10, 5]);
  assert.equal(layer.preview(base, 1, 'grayscale(1)', 10, 10), p);
  const [r, g, b] = px(p, 2, 2);
  assert.ok(r === g && g === b);
  assert.equal(made.length, 2, 'the scaled base and its filtered copy');
  // Another filter on the same picture filters the scaled pixels again without scaling the base.
  const sepia = layer.preview(base, 1, 'sepia(1)', 10, 10);
  assert.notEqual(sepia, p);
  assert.equal(made.length, 3);
  assert.deepEqual(px(sepia, 2, 2).slice(0, 3), [...filtered('sepia(1)', px(base, 8, 8))].slice(0, 3));
  assert.notEqual(layer.preview(base, 2, 'grayscale(1)', 10, 10), p, 'a new base computes again');
  assert.equal(made.length, 5);

  assert.equal(layer.fullIfReady(base, 2, 'grayscale(1)'), null);
  const [f1, f2] = await Promise.all([layer.full(base, 2, 'grayscale(1)'), layer.full(base, 2, 'grayscale(1)')]);
  assert.equal(f1, f2, 'one computation for two callers');
  assert.deepEqual([f1.width, f1.height], [40, 20]);
  assert.equal(layer.fullIfReady(base, 2, 'grayscale(1)'), f1);
  assert.equal(layer.preview(base, 2, 'grayscale(1)', 10, 10), f1, 'the full result serves the screen too');
  assert.equal(layer.fullIfReady(base, 2, 'sepia(1)'), null);
  assert.equal(made.length, 6);
});
