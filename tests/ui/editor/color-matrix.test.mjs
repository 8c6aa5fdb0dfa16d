import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FILTER_PRESETS, filterMatrix, applyFilter, applyColorMatrix, composeMatrices, parseFilter,
  activeFilterText, enhanceFilterText, clampAdjustment, IDENTITY,
} from '../../../ui/editor/color-matrix.js';

const pixel = (r, g, b, a = 255) => new Uint8ClampedArray([r, g, b, a]);
const filtered = (text, px) => [...applyFilter(pixel(...px), text)];

test('filter functions on a known pixel', () => {
  const cases = [
    ['grayscale(1)', [200, 100, 50], [118, 118, 118, 255]],
    ['grayscale(0)', [200, 100, 50], [200, 100, 50, 255]],
    ['sepia(1)', [200, 100, 50], [165, 147, 114, 255]],
    ['brightness(2)', [200, 100, 50, 128], [255, 200, 100, 128]],
    ['contrast(0)', [200, 10, 50], [128, 128, 128, 255]],
    ['saturate(0)', [255, 0, 0], [54, 54, 54, 255]],
    ['hue-rotate(0deg)', [12, 34, 56], [12, 34, 56, 255]],
    ['grayscale(100%)', [200, 100, 50], [118, 118, 118, 255]],
    ['none', [1, 2, 3, 4], [1, 2, 3, 4]],
  ];
  for (const [text, px, want] of cases) assert.deepEqual(filtered(text, px), want, text);
  // A full turn of the hue leaves a colour as it was.
  assert.deepEqual(filtered('hue-rotate(360deg)', [200, 100, 50]), [200, 100, 50, 255]);
  // A grey pixel stays grey under every preset's saturation and hue terms.
  assert.deepEqual(filtered('saturate(1.35) hue-rotate(12deg)', [90, 90, 90]), [90, 90, 90, 255]);
});

test('a chain is one matrix applied in order, left term first', () => {
  assert.deepEqual(filtered('brightness(2) contrast(0.5)', [100, 100, 100]), [164, 164, 164, 255]);
  assert.notDeepEqual(filtered('contrast(0.5) brightness(2)', [100, 100, 100]), [164, 164, 164, 255]);
  const chained = filterMatrix(FILTER_PRESETS.mono);
  const byHand = composeMatrices(filterMatrix('contrast(1.06)'), filterMatrix('grayscale(1)'));
  chained.forEach((v, i) => assert.ok(Math.abs(v - byHand[i]) < 1e-12));
  // Several pixels in one pass, each on its own.
  const data = new Uint8ClampedArray([200, 100, 50, 255, 0, 0, 0, 0, 255, 255, 255, 255]);
  applyColorMatrix(data, filterMatrix('grayscale(1)'));
  assert.deepEqual([...data], [118, 118, 118, 255, 0, 0, 0, 0, 255, 255, 255, 255]);
  assert.deepEqual(filterMatrix('blur(3px) bogus(1)'), IDENTITY);
  assert.deepEqual(parseFilter(FILTER_PRESETS.cool), [['saturate', 1.12], ['hue-rotate', 12], ['brightness', 1.02]]);
});

test('the active filter text joins the preset and the non-zero sliders', () => {
  const cases = [
    ['none', {}, 'none'],
    ['none', { brightness: 0, contrast: 0, saturation: 0 }, 'none'],
    [FILTER_PRESETS.mono, {}, 'grayscale(1) contrast(1.06)'],
    [FILTER_PRESETS.mono, { contrast: -25 }, 'grayscale(1) contrast(1.06) contrast(0.750)'],
    ['none', { brightness: 10, saturation: -100 }, 'brightness(1.100) saturate(0.000)'],
  ];
  for (const [base, adj, want] of cases) assert.equal(activeFilterText(base, adj), want);
  for (const [v, want] of [[12.9, 12], [-12.9, -12], [250, 100], [-101, -100], ['x', 0]]) {
    assert.equal(clampAdjustment(v), want, String(v));
  }
});

test('enhancement stretches a dim, flat picture within its limits', () => {
  const sample = (lum) => {
    const data = new Uint8ClampedArray(64 * 64 * 4);
    for (let i = 0; i < 64 * 64; i++) data.set([lum(i), lum(i), lum(i), 255], i * 4);
    return data;
  };
  // Dim and flat: luminance between 40 and 80.
  assert.equal(enhanceFilterText(sample((i) => 40 + (i % 41))), 'brightness(1.120) contrast(1.500) saturate(1.1)');
  // Full range around the middle: the 2 % tails give only a slight stretch.
  assert.equal(enhanceFilterText(sample((i) => i % 256)), 'brightness(1.000) contrast(1.020) saturate(1.1)');
  assert.equal(enhanceFilterText(new Uint8ClampedArray(0)), 'none');
});
