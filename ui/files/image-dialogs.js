// The viewer's dialogs for the picture on screen (or one file of the grid): conversion through
// the save dialog, the resize dialog and the EXIF text editor.

import { closeOnBackdropClick, takeEscape } from '../kit/confirm.js';
import { showContextMenu } from '../kit/context-menu.js';
import { escHtml, formatSize } from '../kit/format.js';
import { dirOf, nameOf } from '../kit/paths.js';
import { showToast } from '../kit/toast.js';
import { errorText } from './batch-runner.js';
import {
  stemOf, singleResizeDims, singleResizeEstimate, singleResizeRequest, valueAfterModeSwitch,
  currentExifTexts, changedExifFields, EXIF_FIELDS,
} from './batch-logic.js';

let deps = null;

// deps: doc, win, invoke(name, args), currentPath() (the shown picture's path or null),
// saveDialog(options), reopen(path) (shows the path again with fresh information).
export function initImageDialogs(d) {
  deps = d;
}

// The file name a conversion proposes: the name without its last extension, then the format.
export function convertedName(path, format) {
  return `${stemOf(nameOf(path))}.${format}`;
}

export async function convertImageFormat(targetFormat, srcPath) {
  const source = srcPath || deps.currentPath();
  if (!source) return;
  const upper = String(targetFormat).toUpperCase();
  let chosen;
  try {
    // With its folder the chooser opens beside the source rather than in the working folder.
    const folder = dirOf(source);
    const name = convertedName(source, targetFormat);
    chosen = await deps.saveDialog({
      defaultPath: folder ? `${folder === '/' ? '' : folder}/${name}` : name,
      filters: [{ name: upper, extensions: [targetFormat] }],
    });
  } catch (err) {
    showToast(`转换失败: ${errorText(err)}`, 'error');
    return;
  }
  if (typeof chosen !== 'string' || !chosen) return;
  showToast('正在转换...', 'info', 1500);
  try {
    // No saveAsNew: the save dialog has already asked before replacing an existing file.
    const written = await deps.invoke('convert_image_cmd', {
      sourcePath: source, targetPath: chosen, format: targetFormat, quality: 92,
    });
    showToast(`已转换为 ${upper}: ${typeof written === 'string' ? written : chosen}`, 'success');
  } catch (err) {
    showToast(`转换失败: ${errorText(err)}`, 'error');
  }
}

// Where the format menu opens: under an element's left edge, or at a mouse event's pointer.
export function convertMenuPoint(anchor) {
  if (anchor && typeof anchor.getBoundingClientRect === 'function') {
    const r = anchor.getBoundingClientRect();
    return { x: r.left, y: r.bottom + 6 };
  }
  return { x: Number(anchor?.clientX) || 0, y: Number(anchor?.clientY) || 0 };
}

// The format menu of the picture on screen.
export function showViewerConvertMenu(anchor) {
  const { x, y } = convertMenuPoint(anchor);
  showContextMenu(x, y, [['jpg', 'JPG'], ['png', 'PNG'], ['webp', 'WebP']].map(([format, label]) => ({
    label: `转换为 ${label}`, icon: 'image', action: () => convertImageFormat(format),
  })));
}

// One dialog of this module at a time: its overlay and the key handler it installed.
let openOne = null;

function closeOpen() {
  if (!openOne) return;
  const { overlay, releaseEscape } = openOne;
  openOne = null;
  overlay.remove();
  releaseEscape();
}

function dialog(id, width, title, bodyHtml, footerHtml) {
  closeOpen();
  const doc = deps.doc;
  const overlay = doc.createElement('div');
  overlay.className = 'dialog-overlay';
  overlay.id = id;
  overlay.innerHTML = `
    <div class="dialog" style="max-width:${width}px;width:calc(100% - 48px)">
      <div class="dialog-header"><span>${escHtml(title)}</span>
        <button class="dialog-close" type="button" data-close aria-label="关闭">×</button></div>
      <div class="dialog-body">${bodyHtml}</div>
      <div class="dialog-footer">${footerHtml}</div>
    </div>`;
  // Escape closes this dialog only; it is taken before any other handler.
  openOne = { overlay, releaseEscape: takeEscape(deps.win ?? globalThis, closeOpen) };
  for (const b of overlay.querySelectorAll('[data-close]')) b.addEventListener('click', () => closeOpen());
  closeOnBackdropClick(overlay, () => closeOpen());
  doc.body.appendChild(overlay);
  return { overlay, q: (sel) => overlay.querySelector(sel), isOpen: () => openOne?.overlay === overlay };
}

const RESIZE_MODES = [['longest', '最长边'], ['width', '宽度'], ['height', '高度'], ['percent', '比例']];

export async function showResizeDialog(path) {
  const target = path || deps.currentPath();
  if (!target) return;
  let W = 0;
  let H = 0;
  let S = 0;
  try {
    const info = await deps.invoke('get_image_info_cmd', { path: target });
    W = Number(info?.width) || 0;
    H = Number(info?.height) || 0;
    S = Number(info?.file_size) || 0;
  } catch {
    // no facts: no presets, no result line
  }
  const presets = W > 0 ? [
    ['25%', 'percent', 25], ['50%', 'percent', 50], ['75%', 'percent', 75],
    [`宽${W}px`, 'width', W], [`高${H}px`, 'height', H],
    ['最长边 1920', 'longest', 1920], ['最长边 1280', 'longest', 1280], ['最长边 800', 'longest', 800],
  ] : [];
  const original = W > 0 ? `<div class="resize-line" id="resize-original">原始: ${W} × ${H} px${S > 0 ? ` · ${formatSize(S)}` : ''}</div>
    <div class="resize-line">调整后: <span id="resize-result"></span></div>` : '';
  const body = `${original}
    <div class="batch-modes">${RESIZE_MODES.map(([m, t]) =>
    `<button type="button" class="dialog-btn resize-mode-btn${m === 'longest' ? ' active' : ''}" data-mode="${m}">${t}</button>`).join('')}</div>
    <label class="batch-field"><span id="resize-value-label">目标尺寸 (像素)</span>
      <input class="dialog-input" id="resize-value" type="number" min="1" max="50000" value="${W > 0 ? Math.max(W, H) : 1920}"></label>
    ${presets.length ? `<div class="batch-label">快捷预设</div><div class="batch-presets">${presets.map(([label, m, v]) =>
    `<button type="button" class="dialog-btn resize-preset-btn" data-mode="${m}" data-value="${v}">${escHtml(label)}</button>`).join('')}</div>` : ''}
    <label class="batch-field"><span>JPEG 质量: <span id="resize-quality-val">92</span></span>
      <input id="resize-quality" type="range" min="60" max="100" step="1" value="92"></label>
    <label class="batch-check"><input type="checkbox" id="resize-new" checked> 另存为新文件（保留原图）</label>`;
  const footer = `<button class="dialog-btn dialog-btn-secondary" type="button" data-close>取消</button>
    <button class="dialog-btn dialog-btn-primary" type="button" id="resize-confirm">确认</button>`;
  const { q, overlay } = dialog('resize-dialog', 420, '调整图片尺寸', body, footer);
  const field = q('#resize-value');
  let mode = 'longest';
  const refresh = () => {
    q('#resize-quality-val').textContent = q('#resize-quality').value;
    const line = q('#resize-result');
    if (!line) return;
    const dims = singleResizeDims(mode, Number(field.value), W, H);
    if (!dims) {
      line.textContent = '';
      return;
    }
    const est = singleResizeEstimate(target, S, dims, W, H, Number(q('#resize-quality').value));
    line.textContent = `${dims[0]} × ${dims[1]} px${est > 0 ? ` · 约 ${formatSize(est)}` : ''}`;
  };
  const setMode = (m) => {
    mode = m;
    for (const b of overlay.querySelectorAll('.resize-mode-btn')) b.classList.toggle('active', b.dataset.mode === m);
    const percent = m === 'percent';
    q('#resize-value-label').textContent = percent ? '缩放比例 (%)' : '目标尺寸 (像素)';
    field.max = percent ? '400' : '50000';
    field.value = String(valueAfterModeSwitch(m, field.value, W));
    refresh();
  };
  for (const b of overlay.querySelectorAll('.resize-mode-btn')) b.addEventListener('click', () => setMode(b.dataset.mode));
  for (const b of overlay.querySelectorAll('.resize-preset-btn')) {
    b.addEventListener('click', () => {
      field.value = b.dataset.value;
      setMode(b.dataset.mode);
      field.value = b.dataset.value;
      refresh();
    });
  }
  field.addEventListener('input', refresh);
  field.addEventListener('wheel', (e) => e.preventDefault(), { passive: false });
  q('#resize-quality').addEventListener('input', refresh);
  refresh();

  q('#resize-confirm').addEventListener('click', async () => {
    const req = singleResizeRequest(mode, field.value, W);
    if (req.error) {
      showToast(req.error, 'error');
      return;
    }
    const args = {
      path: target, mode: req.mode, value: req.value,
      quality: Number(q('#resize-quality').value), saveAsNew: q('#resize-new').checked,
    };
    closeOpen();
    showToast('正在调整尺寸...', 'info', 1500);
    try {
      const written = await deps.invoke('resize_image_cmd', args);
      showToast(`已保存: ${written}`, 'success');
    } catch (err) {
      showToast(`调整失败: ${errorText(err)}`, 'error');
    }
  });
}

// Writes the fields one after the other, each awaited; stops at the first failure and answers
// {tag, error} for it (the fields before it stay written), or null when all were written.
export async function writeExifFields(invoke, path, writes, onWritten = () => {}) {
  for (const [tag, value] of writes) {
    try {
      await invoke('modify_exif_cmd', { path, tag, value });
    } catch (err) {
      return { tag, error: errorText(err) };
    }
    onWritten(tag, value);
  }
  return null;
}

const EXIF_FORM = {
  'ef-taken': ['拍摄时间', '如: 2024:01:15 10:30:00', '格式: YYYY:MM:DD HH:MM:SS'],
  'ef-artist': ['作者 / 艺术家', '如: 张三'],
  'ef-copyright': ['版权声明', '如: Copyright 2024'],
  'ef-desc': ['图片描述', '描述...'],
};

export async function showExifEditDialog() {
  const path = deps.currentPath();
  if (!path) return;
  let info;
  try {
    info = await deps.invoke('get_image_info_cmd', { path });
  } catch {
    showToast('读取图片信息失败', 'error');
    return;
  }
  const initial = currentExifTexts(info?.exif ?? {});
  const body = EXIF_FIELDS.map(([id]) => {
    const [label, placeholder, hint] = EXIF_FORM[id];
    const input = id === 'ef-desc'
      ? `<textarea class="dialog-input" id="${id}" rows="3" placeholder="${escHtml(placeholder)}"></textarea>`
      : `<input class="dialog-input" id="${id}" placeholder="${escHtml(placeholder)}">`;
    return `<label class="batch-field">${label}${input}${hint ? `<span class="batch-note">${hint}</span>` : ''}</label>`;
  }).join('') + '<div class="batch-note">提示：清空字段值可删除对应 EXIF 项。仅 JPEG 格式支持 EXIF 编辑。</div>';
  const footer = `<button class="dialog-btn dialog-btn-secondary" type="button" data-close>取消</button>
    <button class="dialog-btn dialog-btn-primary" type="button" id="ef-save">保存</button>`;
  const { q, isOpen } = dialog('exif-dialog', 440, '编辑 EXIF 信息', body, footer);
  // Values go in as properties, so markup in a tag shows as it is.
  for (const [id, tag] of EXIF_FIELDS) q(`#${id}`).value = initial[tag];

  let saving = false;
  q('#ef-save').addEventListener('click', async () => {
    if (saving) return;
    const edited = Object.fromEntries(EXIF_FIELDS.map(([id, tag]) => [tag, q(`#${id}`).value]));
    // Only what the user changed is written, so a field is never rewritten from its display.
    const writes = changedExifFields(initial, edited);
    saving = true;
    const failed = await writeExifFields(deps.invoke, path, writes, (tag, value) => {
      initial[tag] = value;
    }).finally(() => {
      saving = false;
    });
    if (failed) {
      showToast(`修改失败 (${failed.tag}): ${failed.error}`, 'error');
      return;
    }
    if (isOpen()) closeOpen();
    showToast('EXIF 已保存', 'success');
    await deps.reopen(path);
  });
}
