// The maths of the single-image view: zoom about an anchor, the scroll range of long images and
// their edge memory, the transform, the zoom read-out, the display-tier thresholds and the
// neighbour choice. Values in, values out; the DOM side lives in zoom-pan.js and viewer.js.

export const MIN_SCALE = 0.05;
export const MAX_SCALE = 20;

export function clampScale(s) {
  const n = Number(s);
  if (!Number.isFinite(n)) return 1;
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, n));
}

// Additive zoom by `delta` keeping the image point under the anchor where it is. (cx, cy) is
// the anchor's distance from the centre of the image's on-screen box. Null when the scale is
// pinned at a limit and nothing would change.
export function zoomAbout(view, delta, cx, cy) {
  const old = view.scale;
  const next = clampScale(old + delta);
  if (next === old) return null;
  const k = next / old;
  return {
    scale: next,
    offsetX: view.offsetX + cx * (1 - k),
    offsetY: view.offsetY + cy * (1 - k),
  };
}

// How far a picture taller than the area may move up or down from centred.
export function verticalOverflow(renderedHeight, availableHeight) {
  return Math.max(0, (renderedHeight - availableHeight) / 2);
}

export function edgeState(offsetY, m) {
  if (!(m > 0)) return 'mid';
  if (offsetY >= m - 1) return 'top';
  if (offsetY <= -m + 1) return 'bottom';
  return 'mid';
}

// The vertical offset that keeps the reader at the same end after the area's height changed.
export function restoreEdgeOffset(edge, m, offsetY) {
  if (!(m > 0)) return 0;
  if (edge === 'top') return m;
  if (edge === 'bottom') return -m;
  return Math.min(m, Math.max(-m, offsetY));
}

// Fit-to-width clamping: no sideways motion while the width equals the area's.
export function clampFitWidth(view, m) {
  const range = Math.max(0, m);
  return {
    offsetX: view.scale <= 1.001 ? 0 : view.offsetX,
    offsetY: Math.min(range, Math.max(-range, view.offsetY)),
  };
}

// The offset at which a long image lands in 1:1: its top for "top", its bottom for "bottom".
export function landingOffset(edge, m) {
  if (!(m > 0)) return 0;
  return edge === 'bottom' ? -m : m;
}

// Rotated first, mirrored and scaled second, moved last.
export function transformCss(v) {
  const sx = v.flipH ? -1 : 1;
  const sy = v.flipV ? -1 : 1;
  const y = v.offsetY + (v.tug || 0);
  return `translate(${v.offsetX}px, ${y}px) scale(${v.scale * sx}, ${v.scale * sy}) rotate(${v.rotation || 0}deg)`;
}

// The zoom read-out, in screen pixels per pixel of the original: a preview shown in its place
// counts by the original's size. layoutWidth is the element's untransformed width in CSS pixels;
// naturalLong and originalLong are the long sides of the shown file and of the original (either
// may be unknown, then the shown file is taken for the original).
export function scaleLabel({
  loaded, layoutWidth, ratio, scale, naturalWidth, naturalLong, originalLong, fitMode, fitWidthMode,
}) {
  if (!loaded || !(naturalWidth > 0)) return { text: '—', title: '' };
  const ofOriginal = naturalLong > 0 && originalLong > 0 ? naturalLong / originalLong : 1;
  const pct = Math.round((layoutWidth * (ratio || 1) * scale / naturalWidth) * ofOriginal * 100);
  const unzoomed = Math.abs(scale - 1) < 0.001;
  if (fitMode && unzoomed) return { text: '—', title: `适应窗口（实际约 ${pct}%）· 点击切换 1:1` };
  if (fitWidthMode && unzoomed) {
    return { text: '适宽', title: `适应宽度（实际约 ${pct}%）· 滚轮上下滚动 · 点击回适应窗口` };
  }
  return { text: `${pct}%`, title: '点击 1:1 / 适应窗口' };
}

// The zoom at which a preview is swapped for the full-resolution image: 90 % of the zoom where
// one preview pixel would fill one physical screen pixel. shownLong is the unzoomed layout size
// in CSS pixels: measured on the transformed box, a view that opens already zoomed (zoom lock)
// would push the threshold out by its own zoom. Never below the first step in; null without
// sizes.
export function previewUpgradeThreshold(previewLong, shownLong, ratio) {
  if (!(shownLong > 0) || !(previewLong > 0)) return null;
  const t = (previewLong / (shownLong * (ratio || 1))) * 0.9;
  // A preview that only just covers the screen (made for the box it is fitted into, or on a
  // dense screen) is replaced by the first step in.
  return Math.max(t, 1.05);
}

// The long edge of an upright w x h picture fitted into a box of screen pixels, rounded up; never
// more than its own. The back end sizes the display pictures of a fitted viewer the same way.
export function fittedLongEdge(w, h, boxW, boxH) {
  const own = Math.max(w, h);
  if (!(w > 0) || !(h > 0) || !(boxW > 0) || !(boxH > 0)) return own;
  const scale = Math.min(boxW / w, boxH / h);
  if (scale >= 1) return own;
  return Math.min(own, Math.max(1, Math.ceil(own * scale - 1e-6)));
}

export const COMPONENT_DECODED_EXTS = Object.freeze([
  'heic', 'heif', 'avif', 'psd', 'arw', 'srf', 'sr2', 'cr2', 'cr3', 'crw', 'nef', 'nrw', 'dng', 'raf',
  'rw2', 'rwl', 'orf', 'ori', 'pef', 'srw', '3fr', 'fff',
]);

// A picture decoded through an optional component that came out clearly smaller than the file.
export function isDegradedDecode(ext, shownLong, realLong) {
  if (!COMPONENT_DECODED_EXTS.includes(ext)) return false;
  if (!(realLong > 0) || !(shownLong > 0)) return false;
  return shownLong < 0.9 * realLong;
}

// Whether the bottom bar offers the two display tiers.
export function qualityToggleVisible({ hasPreviewPath, shownLong, realLong, hdMode, editing, degraded }) {
  if (!hasPreviewPath || editing || degraded) return false;
  return hdMode || shownLong < realLong - 2;
}

// Both neighbours, wrapping round the ends: the one in the direction of travel (`direction` 1
// on, -1 back) first.
export function neighbourIndices(length, index, direction = 1) {
  if (length < 2 || index < 0) return [];
  const next = (index + 1) % length;
  const prev = (index - 1 + length) % length;
  if (next === prev) return [next];
  return direction < 0 ? [prev, next] : [next, prev];
}

// Which paging arrows show: only where paging leads somewhere. With the folder continuation on,
// the next arrow goes on into the following folder even from a folder's only image.
export function navArrowsShown(count, continuation = false) {
  const many = count > 1;
  return { prev: many, next: many || (count === 1 && Boolean(continuation)) };
}

// Double click: fit → 100 % → 2 × (about the pointer) → fit.
export function doubleClickStep(fitMode, scale) {
  if (fitMode) return 'original';
  if (scale === 1) return 'zoom';
  return 'fit';
}

// The display bound of the viewer: the long edge of the largest monitor in physical pixels, at
// least 2048. monitors: [{width, height}] in physical pixels.
export function displayBoundFor(monitors) {
  let long = 0;
  for (const m of monitors ?? []) long = Math.max(long, Number(m?.width) || 0, Number(m?.height) || 0);
  return Math.max(2048, Math.round(long));
}

// How many of the pictures decoded ahead (their decoded sizes in bytes, oldest first) go so that
// at most maxCount stay and together they take at most maxBytes; the newest always stays.
export function keptOverflow(sizes, maxCount, maxBytes) {
  const n = sizes.length;
  let drop = Math.max(0, n - maxCount);
  let total = 0;
  for (let i = drop; i < n; i++) total += Number(sizes[i]) || 0;
  while (drop < n - 1 && total > maxBytes) {
    total -= Number(sizes[drop]) || 0;
    drop += 1;
  }
  return drop;
}
