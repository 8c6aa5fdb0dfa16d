// Quarter turns and mirrors of the shown picture, and writing the turned picture to disk with
// Ctrl+S. Turning only changes the view state that the display transform draws; the file is
// touched only by the back end's oriented save, which decodes, turns and re-encodes it.

import { takeEscape } from '../kit/confirm.js';
import { samePath, nameOf, dirOf } from '../kit/paths.js';
import { showToast } from '../kit/toast.js';
import { groupRawJpgPairs, indexOfPathInList } from './pairing.js';

// ---- The arithmetic ---------------------------------------------------------------------

export const OVERWRITABLE_EXTS = Object.freeze(['jpg', 'jpeg', 'png', 'webp']);

export function normRotation(deg) {
  const r = Math.round(Number(deg) || 0);
  return ((r % 360) + 360) % 360;
}

// One quarter turn: dir 1 clockwise, -1 counter-clockwise.
export function nextRotation(rotation, dir) {
  return normRotation(normRotation(rotation) + (dir < 0 ? -90 : 90));
}

export function hasOrientationChange(v) {
  return normRotation(v?.rotation) !== 0 || Boolean(v?.flipH) || Boolean(v?.flipV);
}

export function orientationLabel(v) {
  const parts = [];
  const r = normRotation(v?.rotation);
  if (r !== 0) parts.push(`旋转 ${r}°`);
  if (v?.flipH) parts.push('左右翻转');
  if (v?.flipV) parts.push('上下翻转');
  return parts.join(' + ');
}

export function canOverwriteOriginal(ext, animated) {
  return !animated && OVERWRITABLE_EXTS.includes(String(ext ?? '').toLowerCase());
}

export function orientSaveNote({ overwritable, animated, ext }) {
  if (overwritable) return '覆盖后原文件会被按新方向重新编码（JPG 会保留拍摄信息，质量 92）。';
  if (animated) return '另存将导出一帧静态图片。';
  return `该格式（.${ext || '?'}）不能覆盖原图，请选择另存为。`;
}

// The proposed name of a turned copy: photo.jpeg → photo_rotated.jpg; formats the writer cannot
// produce become PNG. A name whose only dot is its first character keeps its whole name as base.
export function rotatedCopyName(fileName) {
  const name = String(fileName ?? '') || 'image';
  const dot = name.lastIndexOf('.');
  const base = dot > 0 ? name.slice(0, dot) : name;
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  const out = ext === 'jpeg' || ext === 'jpg' ? 'jpg' : ext === 'png' || ext === 'webp' ? ext : 'png';
  return `${base}_rotated.${out}`;
}

// The view's rotation and mirrors for an EXIF orientation; null when there is nothing to set.
// Only the named values are given: the caller sets them on top of the view as it is.
const EXIF_VIEW = Object.freeze({
  1: {},
  2: { flipH: true },
  3: { rotation: 180 },
  4: { flipH: true, rotation: 180 },
  5: { flipH: true, rotation: 90 },
  6: { rotation: 90 },
  7: { flipH: true, rotation: 270 },
  8: { rotation: 270 },
});

export function exifOrientationView(exif) {
  const o = Number(exif?.orientation);
  if (!o) return null;
  return EXIF_VIEW[o] ?? null;
}

// The pinned window's new size after a turn: the picture area's width and height trade places and
// the title bar stays on top; null when the aspect did not change.
export function pinnedSwapSize({ rotation, innerWidth, innerHeight, bar }) {
  const quarters = ((Math.round((Number(rotation) || 0) / 90) % 4) + 4) % 4;
  if (quarters % 2 === 0) return null;
  const b = Math.round(Number(bar) || 0);
  const h0 = Math.max(60, innerHeight - b);
  return { width: h0, height: innerWidth + b };
}

// ---- The page -----------------------------------------------------------------------------

let d = null;

const SAVE_FILTERS = [
  { name: 'PNG', extensions: ['png'] },
  { name: 'JPEG', extensions: ['jpg', 'jpeg'] },
  { name: 'WebP', extensions: ['webp'] },
];

// deps: doc, view (the zoom-and-pan view record), invoke, session (viewer-session.js), applyTransform(), fitToWindow(),
// isCompare(), isPinned(), animPlaying() (may be absent), showCurrent(), saveDialog(options) →
// path | null, afterSaveRefresh(paths) (the browser's refresh, may be absent),
// renderFilmstrip() (may be absent), updateNavIndex(), win (innerWidth, innerHeight),
// setWindowSize(size, unit) (the shell's window).
export function initOrientSave(deps) {
  d = deps;
  const on = (id, fn) => d.doc.getElementById(id)?.addEventListener('click', fn);
  on('btn-rotate', () => rotate());
  on('btn-rotate-left', () => rotateLeft());
  on('btn-flip-h', () => flipHorizontal());
  on('btn-flip-v', () => flipVertical());
}

const img = () => d.doc.getElementById('image-main');

function leaveFitWidth() {
  if (d.view.fitWidthMode) d.fitToWindow();
}

function turn(dir) {
  const s = d.view;
  leaveFitWidth();
  if (img()?.classList.contains('natural')) {
    s.offsetX = 0;
    s.offsetY = 0;
  }
  s.rotation = nextRotation(s.rotation, dir);
  d.applyTransform();
  applyPinnedRotateSwap();
}

// Only while pinned and the image has loaded: the user's own window size is kept, turned.
function applyPinnedRotateSwap() {
  if (!d.isPinned()) return;
  const el = img();
  if (!el?.complete || !el.naturalWidth) return;
  const bar = d.doc.getElementById('app-titlebar')?.getBoundingClientRect().height ?? 0;
  const size = pinnedSwapSize({ rotation: d.view.rotation, innerWidth: d.win.innerWidth, innerHeight: d.win.innerHeight, bar });
  if (!size) return;
  Promise.resolve()
    .then(() => d.setWindowSize(size, 'logical'))
    .catch(() => {});
}

export const rotate = () => turn(1);
export const rotateLeft = () => turn(-1);

function mirror(key) {
  leaveFitWidth();
  d.view[key] = !d.view[key];
  d.applyTransform();
}

export const flipHorizontal = () => mirror('flipH');
export const flipVertical = () => mirror('flipV');

export function applyExifOrientation(exif) {
  const view = exifOrientationView(exif);
  if (!view) return;
  Object.assign(d.view, view);
  d.applyTransform();
}

// The dialog that asks how to save; resolves to "overwrite", "copy" or null.
export function showOrientationSaveDialog({ label, note, overwritable }) {
  const doc = d.doc;
  return new Promise((resolve) => {
    const overlay = doc.createElement('div');
    overlay.className = 'dialog-overlay show orient-save-overlay';
    overlay.innerHTML = `
      <div class="dialog orient-save-box" role="dialog" aria-modal="true">
        <div class="dialog-header"><span>保存旋转 / 翻转</span></div>
        <div class="dialog-body">
          <p class="orient-line"></p>
          <p class="orient-note"></p>
        </div>
        <div class="dialog-footer">
          <button class="dialog-btn dialog-btn-secondary" type="button" data-answer="cancel">取消</button>
          <button class="dialog-btn dialog-btn-secondary" type="button" data-answer="copy">另存为…</button>
          <button class="dialog-btn" type="button" data-answer="overwrite">覆盖原图</button>
        </div>
      </div>`;
    overlay.querySelector('.orient-line').textContent = `当前画面：${label}`;
    overlay.querySelector('.orient-note').textContent = note;
    const overwriteBtn = overlay.querySelector('[data-answer="overwrite"]');
    overwriteBtn.disabled = !overwritable;
    let timer = null;
    let releaseEscape = () => {};
    const finish = (answer) => {
      clearTimeout(timer);
      releaseEscape();
      overlay.remove();
      resolve(answer);
    };
    overlay.addEventListener('click', (e) => {
      if (e.target === overlay) {
        finish(null);
        return;
      }
      const btn = e.target.closest?.('[data-answer]');
      if (!btn || btn.disabled) return;
      const a = btn.dataset.answer;
      finish(a === 'cancel' ? null : a);
    });
    releaseEscape = takeEscape(doc, () => finish(null));
    doc.body.appendChild(overlay);
    timer = setTimeout(() => {
      if (!overwriteBtn.disabled) overwriteBtn.focus();
    }, 30);
  });
}

// Ctrl+S in the viewer.
export async function saveViewerOrientation() {
  const vs = d.session;
  if (vs.editMode) return;
  if (!vs.viewerMode || d.isCompare() || d.isPinned() || vs.browserMode) return;
  const s = d.view;
  const view = { rotation: normRotation(s.rotation), flipH: Boolean(s.flipH), flipV: Boolean(s.flipV) };
  if (!hasOrientationChange(view)) {
    showToast('当前没有旋转或翻转需要保存', 'info', 1800);
    return;
  }
  const entry = vs.currentEntry();
  if (!entry) return;
  const src = entry.path;
  const name = nameOf(src);
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  const gen = vs.generation;
  const animated = Boolean(d.animPlaying?.()) || ext === 'gif';
  const overwritable = canOverwriteOriginal(ext, animated);
  const answer = await showOrientationSaveDialog({
    label: orientationLabel(view),
    note: orientSaveNote({ overwritable, animated, ext }),
    overwritable,
  });
  if (!answer) return;
  let dest = src;
  if (answer === 'copy') {
    const dir = dirOf(src);
    const proposed = rotatedCopyName(name);
    let chosen = null;
    try {
      chosen = await d.saveDialog({ defaultPath: dir ? `${dir}/${proposed}` : proposed, filters: SAVE_FILTERS });
    } catch (err) {
      console.warn('save dialog failed', err);
    }
    if (!chosen) return;
    dest = String(chosen);
  }
  try {
    await d.invoke('save_oriented_image', { src, dest, ...view, quality: 92 });
  } catch (err) {
    console.warn('oriented save failed', err);
    showToast(`保存失败: ${err?.message ?? err}`, 'error', 3000);
    return;
  }
  const stillHere = () => vs.generation === gen && vs.viewerMode && !vs.editMode;
  if (samePath(dest, src) && stillHere()) {
    s.rotation = 0;
    s.flipH = false;
    s.flipV = false;
    await refreshViewerListAfterSave([dest]);
    if (stillHere()) await d.showCurrent();
    showToast('已覆盖保存', 'success', 2000);
    return;
  }
  await refreshViewerListAfterSave([dest]);
  showToast(`已另存为: ${dest}`, 'success', 2600);
}

// After a file was written: the viewer's list is read again (the shown picture keeps its place),
// then the folder browser refreshes those paths when it has a folder open.
let listing = 0;
export async function refreshViewerListAfterSave(paths) {
  const vs = d.session;
  const entry = vs.currentEntry();
  if (entry) {
    const mine = ++listing;
    const path = entry.path;
    try {
      const reply = await d.invoke('scan_directory_from_file', { filePath: path, watch: false });
      const still = mine === listing && vs.viewerMode && samePath(vs.currentEntry()?.path, path);
      if (still) {
        const list = groupRawJpgPairs(Array.isArray(reply) ? reply[0] : [], path);
        const idx = indexOfPathInList(list, path);
        if (idx >= 0) {
          vs.replaceList(list, idx);
          d.updateNavIndex?.();
          d.renderFilmstrip?.();
        }
      }
    } catch (err) {
      console.warn('refresh after save failed', err);
    }
  }
  try {
    await d.afterSaveRefresh?.(paths);
  } catch {
    // the browser refreshes on its own folder watch too
  }
}
