// Colour filters on pixel data. This web engine draws canvases without the context's `filter`,
// so the editor turns a filter text ("grayscale(1) contrast(1.06)") into one 4 x 5 colour matrix
// and runs it once over the RGBA bytes. The matrices are the usual filter-function ones, on
// unpremultiplied sRGB values in 0..1; the offsets (fifth column) are in that range too.

export const FILTER_PRESETS = {
  none: 'none',
  mono: 'grayscale(1) contrast(1.06)',
  vintage: 'sepia(0.42) contrast(0.92) brightness(1.06) saturate(0.85)',
  cool: 'saturate(1.12) hue-rotate(12deg) brightness(1.02)',
  warm: 'sepia(0.2) saturate(1.22) brightness(1.04)',
  vivid: 'saturate(1.35) contrast(1.08)',
};

export const IDENTITY = [1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0];

function rgbMatrix(m9, offset = 0) {
  return [
    m9[0], m9[1], m9[2], 0, offset,
    m9[3], m9[4], m9[5], 0, offset,
    m9[6], m9[7], m9[8], 0, offset,
    0, 0, 0, 1, 0,
  ];
}

function saturateMatrix(s) {
  return rgbMatrix([
    0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s,
  ]);
}

const clamp01 = (v) => Math.min(1, Math.max(0, v));

// Grayscale and sepia move from the identity towards their full matrix by the amount (0..1).
function towards(full9, amount) {
  const t = clamp01(amount);
  return rgbMatrix(full9.map((v, i) => (i % 4 === 0 ? 1 - t : 0) + v * t));
}

// Each builder takes the function's argument as written (a number, or degrees for hue-rotate).
const BUILDERS = {
  grayscale: (v) => towards([0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722], v),
  sepia: (v) => towards([0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131], v),
  saturate: (v) => saturateMatrix(Math.max(0, v)),
  'hue-rotate'(deg) {
    const r = (deg * Math.PI) / 180;
    const c = Math.cos(r);
    const s = Math.sin(r);
    return rgbMatrix([
      0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928,
      0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.14, 0.072 - c * 0.072 - s * 0.283,
      0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715, 0.072 + c * 0.928 + s * 0.072,
    ]);
  },
  brightness: (v) => rgbMatrix([Math.max(0, v), 0, 0, 0, Math.max(0, v), 0, 0, 0, Math.max(0, v)]),
  contrast(v) {
    const c = Math.max(0, v);
    return rgbMatrix([c, 0, 0, 0, c, 0, 0, 0, c], 0.5 - 0.5 * c);
  },
};

// after ∘ before: the matrix that applies `before` first.
export function composeMatrices(after, before) {
  const out = new Array(20);
  for (let r = 0; r < 4; r++) {
    for (let c = 0; c < 5; c++) {
      let v = c === 4 ? after[r * 5 + 4] : 0;
      for (let k = 0; k < 4; k++) v += after[r * 5 + k] * before[k * 5 + c];
      out[r * 5 + c] = v;
    }
  }
  return out;
}

// Parses "name(arg) name(arg)..." into [[name, value]]; percentages count as fractions.
export function parseFilter(text) {
  const terms = [];
  if (!text || text.trim() === 'none') return terms;
  const re = /([a-z-]+)\(\s*(-?[\d.]+)(%|deg)?\s*\)/g;
  let m;
  while ((m = re.exec(text)) !== null) {
    if (!(m[1] in BUILDERS)) continue;
    const n = Number(m[2]);
    if (!Number.isFinite(n)) continue;
    terms.push([m[1], m[3] === '%' ? n / 100 : n]);
  }
  return terms;
}

export function filterMatrix(text) {
  return parseFilter(text).reduce((m, [name, v]) => composeMatrices(BUILDERS[name](v), m), IDENTITY);
}

export function isIdentity(m) {
  return m.every((v, i) => Math.abs(v - IDENTITY[i]) < 1e-9);
}

// Runs the matrix over RGBA bytes in place; the alpha row is left alone when it is the identity.
export function applyColorMatrix(data, m) {
  if (isIdentity(m)) return data;
  const o0 = m[4] * 255;
  const o1 = m[9] * 255;
  const o2 = m[14] * 255;
  const alphaKept = m[15] === 0 && m[16] === 0 && m[17] === 0 && m[18] === 1 && m[19] === 0;
  for (let i = 0; i < data.length; i += 4) {
    const r = data[i];
    const g = data[i + 1];
    const b = data[i + 2];
    const a = data[i + 3];
    data[i] = m[0] * r + m[1] * g + m[2] * b + m[3] * a + o0;
    data[i + 1] = m[5] * r + m[6] * g + m[7] * b + m[8] * a + o1;
    data[i + 2] = m[10] * r + m[11] * g + m[12] * b + m[13] * a + o2;
    if (!alphaKept) data[i + 3] = m[15] * r + m[16] * g + m[17] * b + m[18] * a + m[19] * 255;
  }
  return data;
}

export function applyFilter(data, text) {
  return applyColorMatrix(data, filterMatrix(text));
}

const ADJ_TERMS = [['brightness', 'brightness'], ['contrast', 'contrast'], ['saturation', 'saturate']];

export function clampAdjustment(v) {
  const n = Math.trunc(Number(v));
  return Number.isFinite(n) ? Math.min(100, Math.max(-100, n)) : 0;
}

// The filter text in force: the preset's or the enhancement's, then one term per non-zero
// slider; "none" when nothing applies.
export function activeFilterText(baseText, adj = {}) {
  const parts = [];
  if (baseText && baseText !== 'none') parts.push(baseText);
  for (const [kind, fn] of ADJ_TERMS) {
    const v = adj[kind] || 0;
    if (v) parts.push(`${fn}(${(1 + v / 100).toFixed(3)})`);
  }
  return parts.length ? parts.join(' ') : 'none';
}

// Automatic enhancement from a 64 x 64 (or any size) RGBA sample of the picture.
export function enhanceFilterText(data) {
  const count = data.length / 4;
  if (!count) return 'none';
  const bins = new Array(256).fill(0);
  for (let i = 0; i < data.length; i += 4) {
    bins[Math.floor((299 * data[i] + 587 * data[i + 1] + 114 * data[i + 2]) / 1000)]++;
  }
  const edge = 0.02 * count;
  let lo = 0;
  for (let run = 0; lo < 255; lo++) if ((run += bins[lo]) >= edge) break;
  let hi = 255;
  for (let run = 0; hi > 0; hi--) if ((run += bins[hi]) >= edge) break;
  const range = Math.max(1, hi - lo) / 255;
  const contrast = Math.min(1.5, Math.max(1, 0.98 / range));
  const mid = (lo + hi) / 2 / 255;
  const brightness = Math.min(1.12, Math.max(0.9, 0.5 / Math.max(0.15, mid)));
  return `brightness(${brightness.toFixed(3)}) contrast(${contrast.toFixed(3)}) saturate(1.1)`;
}
