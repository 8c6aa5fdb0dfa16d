// The photo through the active filter, as the editor draws it. Reading and writing back the
// pixels of a big canvas is slow here (a 24-megapixel picture takes most of a second), so while
// editing the filter runs once per change on a copy no larger than the screen, and the full-size
// result is computed only for an export, band by band so that progress can be shown.

import { applyColorMatrix, filterMatrix, isIdentity } from './color-matrix.js';

// Bands of about this many pixels: small enough to show progress, big enough to cost little.
export const BAND_PIXELS = 1 << 20;

// The size of the copy used while editing: the picture scaled down, never up, to fit max.
export function proxySize(width, height, maxWidth, maxHeight) {
  const k = Math.min(1, maxWidth / width, maxHeight / height);
  return { width: Math.max(1, Math.round(width * k)), height: Math.max(1, Math.round(height * k)) };
}

// Row bands [y, rows] covering a picture of `height` rows, each of at most `bandPixels` pixels.
export function bandRows(width, height, bandPixels = BAND_PIXELS) {
  const rows = Math.max(1, Math.floor(bandPixels / Math.max(1, width)));
  const bands = [];
  for (let y = 0; y < height; y += rows) bands.push([y, Math.min(rows, height - y)]);
  return bands;
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// Draws `src` through `matrix` into `dst` (same size), one band at a time. onProgress receives
// the fraction done after each band; between bands the page gets to paint it.
export async function filterInBands(src, dst, matrix, { bandPixels = BAND_PIXELS, onProgress, pause = nextTask } = {}) {
  const from = src.getContext('2d', { willReadFrequently: true });
  const to = dst.getContext('2d');
  const bands = bandRows(src.width, src.height, bandPixels);
  for (const [i, [y, rows]] of bands.entries()) {
    const part = from.getImageData(0, y, src.width, rows);
    applyColorMatrix(part.data, matrix);
    to.putImageData(part, 0, y);
    onProgress?.((i + 1) / bands.length);
    if (i + 1 < bands.length) await pause();
  }
  return dst;
}

// The filtered photo for one editor. makeCanvas(w, h) gives a fresh canvas; the caches are keyed
// by the base's revision and the filter text, so a change of either computes once more.
export class FilterLayer {
  constructor(makeCanvas) {
    this.makeCanvas = makeCanvas;
    this._plain = null; // {key, data}: the scaled base's pixels
    this._preview = null; // {key, canvas}
    this._full = null; // {key, canvas}
    this._pending = null; // {key, promise}
  }

  static key(rev, text, w, h) {
    return `${rev}|${w}x${h}|${text}`;
  }

  // What the screen frame draws, scaled to the canvas: the base itself when the filter does
  // nothing, else the filtered copy of at most max size.
  preview(base, rev, text, maxWidth, maxHeight) {
    const m = filterMatrix(text);
    if (isIdentity(m)) return base;
    const size = proxySize(base.width, base.height, maxWidth, maxHeight);
    const key = FilterLayer.key(rev, text, size.width, size.height);
    if (this._full?.key === FilterLayer.key(rev, text, base.width, base.height)) return this._full.canvas;
    if (this._preview?.key === key) return this._preview.canvas;
    const plain = this._scaledPixels(base, rev, size);
    const c = this.makeCanvas(size.width, size.height);
    const g = c.getContext('2d', { willReadFrequently: true });
    const px = g.getImageData(0, 0, size.width, size.height);
    px.data.set(plain);
    applyColorMatrix(px.data, m);
    g.putImageData(px, 0, 0);
    this._preview = { key, canvas: c };
    return c;
  }

  // Reads the scaled pixels ahead of the first filter change (when the filter bar opens).
  warm(base, rev, maxWidth, maxHeight) {
    this._scaledPixels(base, rev, proxySize(base.width, base.height, maxWidth, maxHeight));
  }

  // The unfiltered pixels of the base scaled to `size`, read once per revision and size, so that
  // a filter change costs only a pass over the small copy.
  _scaledPixels(base, rev, size) {
    const key = FilterLayer.key(rev, '', size.width, size.height);
    if (this._plain?.key === key) return this._plain.data;
    const c = this.makeCanvas(size.width, size.height);
    const g = c.getContext('2d', { willReadFrequently: true });
    g.imageSmoothingQuality = 'high';
    g.drawImage(base, 0, 0, size.width, size.height);
    this._plain = { key, data: g.getImageData(0, 0, size.width, size.height).data };
    return this._plain.data;
  }

  // The full-size filtered base when it is ready for this revision and text, else null.
  fullIfReady(base, rev, text) {
    const m = filterMatrix(text);
    if (isIdentity(m)) return base;
    return this._full?.key === FilterLayer.key(rev, text, base.width, base.height) ? this._full.canvas : null;
  }

  // Computes the full-size filtered base (once per revision and text) for an export.
  async full(base, rev, text, onProgress) {
    const m = filterMatrix(text);
    if (isIdentity(m)) return base;
    const key = FilterLayer.key(rev, text, base.width, base.height);
    if (this._full?.key === key) return this._full.canvas;
    if (this._pending?.key === key) return this._pending.promise;
    const promise = filterInBands(base, this.makeCanvas(base.width, base.height), m, { onProgress }).then((canvas) => {
      if (this._pending?.key === key) {
        this._pending = null;
        this._full = { key, canvas };
      }
      return canvas;
    }, (err) => {
      if (this._pending?.key === key) this._pending = null;
      throw err;
    });
    this._pending = { key, promise };
    return promise;
  }

  drop() {
    this._plain = null;
    this._preview = null;
    this._full = null;
    this._pending = null;
  }
}
