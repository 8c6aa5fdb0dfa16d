// Sizes in device pixels: thumbnail requests and an image's one-to-one size.

export const THUMB_STEP = 64;

function pixelRatio(ratio) {
  const r = ratio ?? globalThis.devicePixelRatio;
  return typeof r === 'number' && r > 0 ? r : 1;
}

// Long edge in device pixels to ask of the thumbnail command for a cell `cssPx` wide. Stepped so
// that a window resize does not ask (and cache) a new size every few pixels.
export function thumbMaxForPx(cssPx, ratio) {
  const need = Math.ceil(cssPx * pixelRatio(ratio));
  const stepped = Math.ceil(need / THUMB_STEP) * THUMB_STEP;
  return Math.min(1024, Math.max(128, stepped));
}

// Publishes an image's physical size as CSS upper bounds, so that 100 % is one image pixel per
// screen pixel. A missing size clears them, so a new image never starts at the old one's size.
export function applyNatSize(el, w, h, ratio) {
  if (!el || !el.style) return;
  const width = w ?? el.naturalWidth ?? el.width;
  const height = h ?? el.naturalHeight ?? el.height;
  if (!width || !height) {
    el.style.removeProperty('--img-nat-w');
    el.style.removeProperty('--img-nat-h');
    return;
  }
  const r = pixelRatio(ratio);
  el.style.setProperty('--img-nat-w', `${width / r}px`);
  el.style.setProperty('--img-nat-h', `${height / r}px`);
}
