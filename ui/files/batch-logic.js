// The arithmetic of the image dialogs: output names of a conversion, target sizes, size
// estimates and the reading of the number fields. Values in, values out.

import { estimateOutSize } from '../kit/format.js';
import { dirOf, nameOf, samePath } from '../kit/paths.js';

// The stem: the name before its last dot, unless that dot is the first character.
export function stemOf(name) {
  const s = String(name ?? '');
  const dot = s.lastIndexOf('.');
  return dot > 0 ? s.slice(0, dot) : s;
}

function extensionOf(name) {
  const s = String(name ?? '');
  const dot = s.lastIndexOf('.');
  return dot > 0 ? s.slice(dot + 1).toLowerCase() : '';
}

const SAME_FORMAT = { jpg: ['jpg', 'jpeg'], png: ['png'], webp: ['webp'] };

// The target of a batch conversion and the `saveAsNew` it is sent with. Kept source: beside it as
// "{stem}_converted.{format}", numbered by the back end when taken. Replaced source: only the
// source itself is ever replaced (a file already in the format keeps its own name, letter case
// included); when the target is another name it goes out numbered, so an unrelated file of that
// name survives.
export function convertTarget(path, format, keepSource) {
  const name = nameOf(path);
  const folder = dirOf(path);
  const stem = stemOf(name);
  const join = (file) => (folder === '/' ? `/${file}` : folder ? `${folder}/${file}` : file);
  if (keepSource) return { targetPath: join(`${stem}_converted.${format}`), saveAsNew: true };
  if ((SAME_FORMAT[format] ?? [format]).includes(extensionOf(name))) return { targetPath: path, saveAsNew: false };
  return { targetPath: join(`${stem}.${format}`), saveAsNew: true };
}

// A whole number typed into a field, or null for anything else ("", "12.5", "abc").
export function readWholeNumber(text) {
  const s = String(text ?? '').trim();
  if (!/^[+-]?\d+$/.test(s)) return null;
  const n = Number(s);
  return Number.isSafeInteger(n) ? n : null;
}

// The value of a field that must be a whole number in [min, max]: {value} or {error}. `missing`
// is the text for an empty or non-positive entry, `range` for one beyond the bounds.
export function checkWholeNumber(text, min, max, { missing, range }) {
  const n = readWholeNumber(text);
  if (n === null || n < 1) return { error: missing };
  if (n < min || n > max) return { error: range };
  return { value: n };
}

function isJpegPath(path) {
  return /\.(jpe?g)$/i.test(String(path ?? ''));
}

// The size of a file after compression, in bytes (never below 1 KB), or 0 when unknown.
function clampedEstimate(size, areaRatio, quality, lossless) {
  const e = estimateOutSize(size, areaRatio, quality, lossless);
  return e > 0 ? Math.max(1024, e) : 0;
}

// The compress dialog's totals over [{path, size}] at `scalePercent` and `quality`.
export function compressEstimate(meta, scalePercent, quality) {
  const scale = (Number(scalePercent) || 0) / 100;
  let current = 0;
  let estimate = 0;
  for (const m of meta ?? []) {
    const size = Number(m?.size) || 0;
    current += size;
    estimate += clampedEstimate(size, scale * scale, quality, /\.png$/i.test(String(m?.path ?? '')));
  }
  return { current, estimate };
}

// The page's target size of a batch resize: [width, height], never a side below 1.
export function batchResizeDims(mode, value, w, h) {
  if (mode === 'width') return [value, Math.max(1, Math.round((h * value) / w))];
  if (mode === 'height') return [Math.max(1, Math.round((w * value) / h)), value];
  const s = value / Math.max(w, h);
  return [Math.max(1, Math.round(w * s)), Math.max(1, Math.round(h * s))];
}

// The batch resize dialog's totals over [{path, size, width, height}]: `estimate` is null
// without a positive value; `unknown` counts the files whose size could not be read.
export function resizeEstimate(meta, mode, value, quality) {
  let current = 0;
  let estimate = 0;
  let unknown = 0;
  const v = Number(value);
  const valid = Number.isFinite(v) && v > 0;
  for (const m of meta ?? []) {
    const size = Number(m?.size) || 0;
    const w = Number(m?.width) || 0;
    const h = Number(m?.height) || 0;
    current += size;
    if (!(w > 0 && h > 0)) {
      unknown++;
      continue;
    }
    if (!valid) continue;
    const [tw, th] = batchResizeDims(mode, v, w, h);
    estimate += clampedEstimate(size, (tw * th) / (w * h), quality, !isJpegPath(m.path));
  }
  return { current, estimate: valid ? estimate : null, unknown };
}

// The single-image resize dialog's result for value `v` in `mode` on a W × H picture, or null
// when the value is not positive, the size is unknown or a side would fall below 1.
export function singleResizeDims(mode, v, W, H) {
  if (!(v > 0) || !(W > 0) || !(H > 0)) return null;
  let tw;
  let th;
  if (mode === 'percent') {
    tw = Math.round((W * v) / 100);
    th = Math.round((H * v) / 100);
  } else if (mode === 'width') {
    tw = v;
    th = Math.round((H * v) / W);
  } else if (mode === 'height') {
    th = v;
    tw = Math.round((W * v) / H);
  } else {
    const s = v / Math.max(W, H);
    tw = Math.round(W * s);
    th = Math.round(H * s);
  }
  return tw >= 1 && th >= 1 ? [tw, th] : null;
}

// The estimated output size of a single-image resize, or 0 when the file size is unknown.
export function singleResizeEstimate(path, S, dims, W, H, quality) {
  if (!(S > 0) || !dims) return 0;
  return Math.max(1024, estimateOutSize(S, (dims[0] * dims[1]) / (W * H), quality || 92, !isJpegPath(path)));
}

// Bounds of the single-image resize field per mode.
export const RESIZE_BOUNDS = { percent: [1, 400], pixels: [1, 50000] };

// The field's value after switching to `mode`: to percent a value above 400 becomes 50; to a
// pixel mode a value of 400 or less becomes the picture's width when it is known.
export function valueAfterModeSwitch(mode, value, W) {
  const v = Number(value);
  if (mode === 'percent') return v > 400 ? 50 : value;
  if (Number.isFinite(v) && v <= 400 && W > 0) return W;
  return value;
}

// The request of a confirmed single-image resize, or {error}. Percent goes out as width.
export function singleResizeRequest(mode, text, W) {
  const [min, max] = mode === 'percent' ? RESIZE_BOUNDS.percent : RESIZE_BOUNDS.pixels;
  const n = readWholeNumber(text);
  if (n === null || n < 1) return { error: '请输入有效的数值' };
  if (n < min || n > max) {
    return { error: mode === 'percent' ? '缩放比例需在 1% 到 400% 之间' : '目标尺寸需在 1 到 50000 像素之间' };
  }
  if (mode !== 'percent') return { mode, value: n };
  if (!(W > 0)) return { error: '无法读取原图尺寸，请改用其他模式' };
  return { mode: 'width', value: Math.max(1, Math.round((W * n) / 100)) };
}

// The EXIF texts the dialog edits, in the order they are saved: [field id, tag sent].
export const EXIF_FIELDS = [
  ['ef-taken', 'datetimeoriginal'],
  ['ef-artist', 'artist'],
  ['ef-copyright', 'copyright'],
  ['ef-desc', 'imagedescription'],
];
const RAW_NAMES = { artist: 'Artist', copyright: 'Copyright', imagedescription: 'ImageDescription' };

// The current text of each edited tag from the picture's information record.
export function currentExifTexts(exif) {
  const raw = Array.isArray(exif?.raw_exif) ? exif.raw_exif : [];
  const find = (name) => {
    const hit = raw.find((pair) => Array.isArray(pair) && pair[0] === name);
    return hit ? String(hit[1] ?? '') : '';
  };
  const out = { datetimeoriginal: String(exif?.taken_at ?? '') };
  for (const [tag, name] of Object.entries(RAW_NAMES)) out[tag] = find(name);
  return out;
}

// The writes a save sends: [tag, value] for each field the user changed, in field order; an
// emptied field goes out empty, which removes the tag.
export function changedExifFields(initial, edited) {
  const out = [];
  for (const [, tag] of EXIF_FIELDS) {
    const before = String(initial?.[tag] ?? '').trim();
    const after = String(edited?.[tag] ?? '').trim();
    if (after !== before) out.push([tag, after]);
  }
  return out;
}

// How many distinct RAW+JPG pairs of the folder's `images` the selected paths touch.
export function countPairs(paths, images) {
  const keys = new Set();
  for (const path of paths ?? []) {
    const hit = (images ?? []).find((e) => e?._pair
      && (samePath(e.path, path) || (e._pairPaths ?? []).some((p) => samePath(p, path))));
    if (hit) keys.add(String(hit.path).toLowerCase());
  }
  return keys.size;
}
