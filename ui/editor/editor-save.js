// Saving and copying the edited picture: the save panel (format, quality, an exact size estimate,
// a copy or the source overwritten), the desktop's save dialog for a copy, and the hand-over of
// the encoded clean frame to the back end through the canvas-export protocol.

import { closeOnBackdropClick, takeEscape } from '../kit/confirm.js';
import { showToast } from '../kit/toast.js';
import { dirOf, samePath } from '../kit/paths.js';
import { exportCanvasBlob } from './canvas-export.js';
import {
  BAD_TARGET_TEXT, QUALITY_DEFAULT, QUALITY_MAX, QUALITY_MIN, checkEncoded, defaultSaveFormat, editedCopyName,
  effectiveEncoding, extOf, mimeForTarget, overwriteConfirmText, overwritePolicy, overwriteSizeNote, previewHint,
  saveDialogFilter, sizeEstimateText,
} from './save-rules.js';

// Quality changes wait this long for the slider to settle before the estimate runs again.
const ESTIMATE_SETTLE_MS = 260;

let d = null;
let saving = false;
let panelOpen = null; // the promise of the open panel
let reloadOnExit = null; // the overwritten source, reloaded when edit mode is left

// deps: doc, editor (active, canvas, captureSaveState(), markSaved(state), toBlob(cb, mime, q),
// prepareExport(onProgress) → promise, optional), closeStraighten() (the panel and its unapplied
// preview), editMode() → bool, currentPath() → the path the viewer shows, source() → {path,
// width, height (0 when unknown), animated, raw, preview: the edit began on the viewer's
// preview}, saveDialog(options) → path | null, confirm(message, title) → bool,
// refreshAfterSave(paths), leaveEditMode() (without the unsaved-edits question),
// reloadCurrent() (the viewer shows its picture again from disk).
export function initEditorSave(deps) {
  d = deps;
}

const encodeCanvas = (canvas, mime, quality) =>
  new Promise((resolve) => {
    try {
      canvas.toBlob(resolve, mime, quality);
    } catch {
      resolve(null);
    }
  });

const encodeClean = (mime, quality) =>
  new Promise((resolve) => {
    try {
      d.editor.toBlob(resolve, mime, quality);
    } catch {
      resolve(null);
    }
  });

// The note under the progress of a full-size filter; shown only once work has started.
function progressShower() {
  let el = null;
  return {
    update(fraction) {
      if (!el) {
        el = d.doc.createElement('div');
        el.className = 'editor-progress';
        d.doc.body.appendChild(el);
      }
      el.textContent = `正在应用滤镜… ${Math.round(fraction * 100)}%`;
    },
    done() {
      el?.remove();
      el = null;
    },
  };
}

// The full-size filtered photo, computed once for this picture and filter, with its progress.
async function prepareFullSize() {
  const progress = progressShower();
  try {
    await d.editor.prepareExport?.((f) => progress.update(f));
  } finally {
    progress.done();
  }
}

async function cleanFrame(mime, quality) {
  await prepareFullSize();
  return encodeClean(mime, quality);
}

function sourceFacts() {
  const s = d.source() ?? {};
  return {
    path: s.path ?? '',
    ext: extOf(s.path ?? ''),
    size: s.width > 0 && s.height > 0 ? { width: s.width, height: s.height } : null,
    animated: Boolean(s.animated),
    raw: Boolean(s.raw),
    preview: Boolean(s.preview),
  };
}

// ---- The panel -----------------------------------------------------------------------------

const FORMAT_LABELS = [['jpg', 'JPG'], ['png', 'PNG'], ['webp', 'WebP']];
const MODE_LABELS = [['copy', '另存为副本'], ['overwrite', '覆盖原图']];

function segmented(name, items) {
  return `<div class="save-seg" data-seg="${name}">${items
    .map(([v, label]) => `<button type="button" class="save-seg-btn" data-value="${v}">${label}</button>`)
    .join('')}</div>`;
}

// Resolves to {format, quality, overwrite} or null; a second call while it is open answers the
// same promise, so Ctrl+S pressed twice opens one panel.
export function showSavePanel() {
  if (panelOpen) return panelOpen;
  panelOpen = openPanel().finally(() => {
    panelOpen = null;
  });
  return panelOpen;
}

function openPanel() {
  const doc = d.doc;
  const src = sourceFacts();
  const canvas = d.editor.canvas;
  const canvasSize = canvas ? { width: canvas.width, height: canvas.height } : null;
  const policy = overwritePolicy(src);
  const state = { format: defaultSaveFormat(src.ext), quality: QUALITY_DEFAULT, overwrite: false };

  return new Promise((resolve) => {
    const overlay = doc.createElement('div');
    overlay.className = 'dialog-overlay show save-panel-overlay';
    overlay.innerHTML = `
      <div class="dialog save-panel" role="dialog" aria-modal="true">
        <div class="dialog-header"><span>保存编辑结果</span></div>
        <div class="dialog-body">
          <div class="save-row"><span class="save-label">格式</span>${segmented('format', FORMAT_LABELS)}</div>
          <div class="save-row save-quality-row"><span class="save-label">质量</span>
            <input type="range" class="save-quality" min="${QUALITY_MIN}" max="${QUALITY_MAX}" step="1">
            <span class="save-quality-value"></span></div>
          <div class="save-row"><span class="save-label">导出尺寸</span><span class="save-dims"></span></div>
          <div class="save-row"><span class="save-label">预计大小</span>
            <span class="save-estimate" title="按当前格式与质量编码后的实际大小（等于将写出的文件）"></span></div>
          <div class="save-row"><span class="save-label">保存方式</span>${segmented('mode', MODE_LABELS)}</div>
          <p class="save-note" hidden></p>
          <p class="save-hint" hidden></p>
        </div>
        <div class="dialog-footer">
          <button class="dialog-btn dialog-btn-secondary save-cancel" type="button">取消</button>
          <button class="dialog-btn dialog-btn-primary save-ok" type="button">保存</button>
        </div>
      </div>`;
    const $ = (sel) => overlay.querySelector(sel);
    const slider = $('.save-quality');
    slider.value = String(state.quality);
    $('.save-dims').textContent = canvasSize ? `${canvasSize.width} × ${canvasSize.height}` : '—';
    // Only an edit that began on the viewer's preview is one; a crop also leaves fewer pixels.
    const hint = src.preview ? previewHint(src.size, canvasSize) : '';
    $('.save-hint').hidden = !hint;
    $('.save-hint').textContent = hint;
    const overwriteBtn = $('[data-seg="mode"] [data-value="overwrite"]');
    if (!policy.allowed) {
      overwriteBtn.disabled = true;
      overwriteBtn.title = policy.tooltip;
    }

    let estimateId = 0;
    let settleTimer = null;
    let closed = false;
    const estimate = async () => {
      clearTimeout(settleTimer);
      const mine = ++estimateId;
      const out = $('.save-estimate');
      if (!canvas) {
        out.textContent = '—';
        return;
      }
      out.textContent = '计算中…';
      const { mime, quality } = effectiveEncoding({ ...state, overwriteAllowed: policy.allowed, sourceExt: src.ext });
      // While editing, a filter is drawn from a screen-sized copy; the estimate must be the size
      // of the file, so the screen frame is drawn once from the full-size result first.
      await prepareFullSize();
      if (closed || mine !== estimateId) return;
      d.editor.render();
      const blob = await encodeCanvas(canvas, mime, quality);
      if (closed || mine !== estimateId) return;
      out.textContent = sizeEstimateText(blob ? blob.size : null);
    };

    const refresh = () => {
      for (const b of overlay.querySelectorAll('[data-seg="format"] .save-seg-btn')) {
        b.classList.toggle('active', b.dataset.value === state.format);
      }
      for (const b of overlay.querySelectorAll('[data-seg="mode"] .save-seg-btn')) {
        b.classList.toggle('active', b.dataset.value === (state.overwrite ? 'overwrite' : 'copy'));
      }
      const png = state.format === 'png';
      slider.disabled = png;
      $('.save-quality-row').classList.toggle('dimmed', png);
      $('.save-quality-value').textContent = String(state.quality);
      const note = policy.allowed ? (state.overwrite ? overwriteSizeNote(src.size, canvasSize) : '') : policy.note;
      $('.save-note').hidden = !note;
      $('.save-note').textContent = note;
    };

    let releaseEscape = () => {};
    const finish = (answer) => {
      if (closed) return;
      closed = true;
      clearTimeout(settleTimer);
      releaseEscape();
      overlay.remove();
      resolve(answer);
    };
    overlay.addEventListener('click', (e) => {
      const seg = e.target.closest?.('.save-seg-btn');
      if (seg && !seg.disabled) {
        if (seg.parentElement.dataset.seg === 'format') state.format = seg.dataset.value;
        else state.overwrite = seg.dataset.value === 'overwrite';
        refresh();
        estimate();
      }
    });
    slider.addEventListener('input', () => {
      state.quality = Number(slider.value);
      refresh();
      clearTimeout(settleTimer);
      settleTimer = setTimeout(estimate, ESTIMATE_SETTLE_MS);
    });
    $('.save-cancel').addEventListener('click', () => finish(null));
    $('.save-ok').addEventListener('click', () => {
      finish({ format: state.format, quality: state.format === 'png' ? 1 : state.quality / 100, overwrite: state.overwrite });
    });
    closeOnBackdropClick(overlay, () => finish(null));
    releaseEscape = takeEscape(doc, () => finish(null));
    doc.body.appendChild(overlay);
    refresh();
    estimate();
    $('.save-ok').focus();
  });
}

// ---- Saving --------------------------------------------------------------------------------

export async function saveImageAs() {
  if (!d?.editMode() || saving) return;
  saving = true;
  try {
    await runSave();
  } catch (err) {
    showToast(`保存失败: ${err?.message ?? err}`, 'error', 3200);
  } finally {
    saving = false;
  }
}

async function runSave() {
  const ed = d.editor;
  const canvas = ed.canvas;
  const src = sourceFacts();
  const sameEdit = () => d.editMode() && ed.canvas === canvas && samePath(d.currentPath(), src.path);
  d.closeStraighten?.();
  const choice = await showSavePanel();
  if (!choice || !sameEdit()) return;

  const policy = overwritePolicy(src);
  let target;
  let mime;
  if (choice.overwrite && policy.allowed) {
    const message = overwriteConfirmText(src.path, src.size, { width: canvas.width, height: canvas.height });
    if (!(await d.confirm(message, '覆盖确认'))) return;
    target = src.path;
    mime = mimeForTarget(target);
  } else {
    const dir = dirOf(src.path);
    const name = editedCopyName(src.path, choice.format);
    const chosen = await d.saveDialog({ defaultPath: dir ? `${dir}/${name}` : name, filters: [saveDialogFilter(choice.format)] });
    if (!chosen) return;
    target = String(chosen);
    mime = mimeForTarget(target);
  }
  if (!sameEdit()) return;
  if (!mime) throw new Error(BAD_TARGET_TEXT);

  const state = ed.captureSaveState();
  const blob = checkEncoded(await cleanFrame(mime, choice.quality), mime);
  await exportCanvasBlob(blob, { action: 'save', path: target, exifSource: src.path });
  ed.markSaved(state);

  const overwrote = samePath(target, src.path);
  if (overwrote && sameEdit()) reloadOnExit = src.path;
  await d.refreshAfterSave([target]);
  if (overwrote && !d.editMode() && samePath(d.currentPath(), src.path)) await d.reloadCurrent();
  showToast(`保存成功: ${target}`, 'success', 2600);
}

// The page's edit-mode exit asks this: the source file written over during the edit, to be
// shown again from disk now that the canvas is gone; null when there is none.
export function takeReloadAfterExit() {
  const path = reloadOnExit;
  reloadOnExit = null;
  return path;
}

// ---- Copying -------------------------------------------------------------------------------

export async function copyToClipboard() {
  if (!d?.editMode()) return;
  const ed = d.editor;
  try {
    d.closeStraighten?.();
    const state = ed.captureSaveState();
    const blob = await cleanFrame('image/png', 0.92);
    if (!blob) throw new Error('toBlob failed');
    await exportCanvasBlob(blob, { action: 'copy' });
    showToast('已复制到剪贴板，可直接粘贴', 'success', 2200);
    // The copy completes the edit, unless the picture changed while it ran.
    const now = ed.captureSaveState();
    if (d.editMode() && now.canvas === state.canvas && now.signature === state.signature) d.leaveEditMode();
  } catch (err) {
    showToast(`复制失败: ${err?.message ?? err}`, 'error', 3200);
  }
}
