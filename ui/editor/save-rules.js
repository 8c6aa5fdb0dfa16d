// What the save panel and the save of an edited picture decide from plain values: the format a
// file calls for, the proposed name of a copy, whether the source may be rewritten in place, and
// the texts that explain it. No DOM here, so Node loads this module as it is.

import { extOf, stemOf } from '../viewer/pairing.js';

export { extOf, stemOf };

export const SAVE_FORMATS = Object.freeze(['jpg', 'png', 'webp']);
export const QUALITY_MIN = 40;
export const QUALITY_MAX = 100;
export const QUALITY_DEFAULT = 92;

const MIME_BY_EXT = Object.freeze({ jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', webp: 'image/webp' });
const FILTER_BY_FORMAT = Object.freeze({
  jpg: { name: 'JPEG', extensions: ['jpg', 'jpeg'] },
  png: { name: 'PNG', extensions: ['png'] },
  webp: { name: 'WebP', extensions: ['webp'] },
});
// Sources whose EXIF a copy cannot carry: the writer copies EXIF only from a JPEG.
const EXIF_LOST_EXTS = new Set(['heic', 'heif', 'avif']);

export const BAD_TARGET_TEXT = '请选择 JPG、PNG 或 WebP 文件名';

export function defaultSaveFormat(sourceExt) {
  const ext = String(sourceExt ?? '').toLowerCase();
  return ext === 'png' || ext === 'webp' ? ext : 'jpg';
}

// The MIME type the target's extension asks for, or null for any other extension.
export function mimeForTarget(path) {
  return MIME_BY_EXT[extOf(path)] ?? null;
}

export function editedCopyName(sourcePath, format) {
  return `${stemOf(sourcePath)}_edited.${format}`;
}

export function saveDialogFilter(format) {
  const f = FILTER_BY_FORMAT[format] ?? FILTER_BY_FORMAT.jpg;
  return { name: f.name, extensions: [...f.extensions] };
}

// Whether the source may be rewritten in place, and the button's tooltip and the panel's note.
// source: {ext, animated, raw}.
export function overwritePolicy({ ext, animated = false, raw = false }) {
  const e = String(ext ?? '').toLowerCase();
  const allowed = !animated && Object.hasOwn(MIME_BY_EXT, e);
  if (allowed) return { allowed, tooltip: '', note: '' };
  const tooltip = `${e ? e.toUpperCase() : '该'} 格式不能在原文件里重新编码，请另存为`;
  if (animated) return { allowed, tooltip, note: '动图编辑结果仅能另存为静态图片。' };
  let note = '原文件格式不支持写回（RAW / HEIC / TIFF 等，写回会破坏文件），已改为「另存为副本」。';
  if (raw || EXIF_LOST_EXTS.has(e)) note += ' 注意：另存副本不会保留拍摄信息（EXIF）。';
  return { allowed, tooltip, note };
}

const knownSize = (s) => Boolean(s) && s.width > 0 && s.height > 0;
const sameSize = (a, b) => a.width === b.width && a.height === b.height;

// The note under the mode row when overwriting is allowed and the pixel size changes.
export function overwriteSizeNote(source, canvas) {
  if (!knownSize(source) || !knownSize(canvas) || sameSize(source, canvas)) return '';
  return `覆盖后原图将从 ${source.width} × ${source.height} 变为 ${canvas.width} × ${canvas.height}（像素变化不可恢复）。`;
}

// Shown when the canvas holds under 90 % of the source's pixels: the edit runs on a preview.
export function previewHint(source, canvas) {
  if (!knownSize(source) || !knownSize(canvas)) return '';
  if (canvas.width * canvas.height >= 0.9 * source.width * source.height) return '';
  return `当前编辑的是预览画面（原图 ${source.width} × ${source.height}）。需要原图分辨率请退出后用工具条的「高清编辑」重新进入。`;
}

export function overwriteConfirmText(path, source, canvas) {
  let text = `确定覆盖原文件吗？\n${path}`;
  if (knownSize(source) && knownSize(canvas) && !sameSize(source, canvas)) {
    text += `\n尺寸：${source.width} × ${source.height} → ${canvas.width} × ${canvas.height}`;
  }
  return text;
}

// The encoding the panel's choice leads to: overwriting takes the source's own format (the
// panel's format is then ignored), a copy takes the chosen one; PNG is always at quality 1.
export function effectiveEncoding({ format, quality, overwrite, overwriteAllowed, sourceExt }) {
  const mime = overwrite && overwriteAllowed ? MIME_BY_EXT[String(sourceExt).toLowerCase()] : MIME_BY_EXT[format];
  const q = format === 'png' ? 1 : Math.min(QUALITY_MAX, Math.max(QUALITY_MIN, Math.round(quality))) / 100;
  return { mime: mime ?? 'image/jpeg', quality: q };
}

export function sizeEstimateText(bytes) {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes)) return '—';
  const mb = bytes / 1048576;
  if (mb < 0.01) return '< 0.01 MB';
  return `${mb < 10 ? mb.toFixed(2) : mb.toFixed(1)} MB`;
}

// The encoded blob for a MIME type, checked: none is an error; so is one of another type than
// asked, except that a WebP target takes PNG or JPEG bytes, which the back end encodes as WebP
// (this web view answers PNG when asked for WebP).
const WEBP_STAND_INS = new Set(['image/png', 'image/jpeg']);

export function checkEncoded(blob, mime) {
  if (!blob) throw new Error('图片编码失败');
  const type = blob.type || mime;
  if (type === mime || (mime === 'image/webp' && WEBP_STAND_INS.has(type))) return blob;
  throw new Error('当前环境不支持所选编码格式');
}
