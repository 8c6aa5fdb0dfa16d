// The four batch dialogs of the folder browser (convert, watermark, resize, compress): each reads
// its settings once on "开始处理" and runs one back-end command per selected file through the
// batch runner, then toasts the outcome and refreshes the grid in place.

import { formatSize } from '../kit/format.js';
import { showToast } from '../kit/toast.js';
import { openBatchDialogShell } from './dialog-frame.js';
import { runBatch, showBatchResult, errorText } from './batch-runner.js';
import {
  convertTarget, compressEstimate, resizeEstimate, checkWholeNumber, readWholeNumber, countPairs,
} from './batch-logic.js';

let deps = null;
// The open instance of each dialog by key; opening one again removes the previous first.
const openDialogs = {};

// deps: browser (the folder browser: currentDir, images, refreshGrid), invoke(name, args),
// openDialog(options) (the native open dialog), showResizeDialog(path) (the single-image one).
export function initBatchDialogs(d) {
  deps = d;
}

// Redraws the shown folder after a batch, keeping the grid's scroll, selection and thumbnails.
export function refreshBrowser() {
  const b = deps?.browser;
  if (b?.currentDir && typeof b.refreshGrid === 'function') return b.refreshGrid();
  return Promise.resolve();
}

export function pairBatchNote(paths) {
  const pairs = countPairs(paths, deps?.browser?.images);
  if (!pairs) return '';
  return `<div class="batch-note">其中 ${pairs} 组是 RAW+JPG 配对：按 1 张计数，批量处理只作用于当前显示的 JPG；删除、复制/移动到文件夹才成对处理。</div>`;
}

export async function fetchFilesMeta(paths) {
  try {
    const list = await deps.invoke('get_files_meta_cmd', { paths });
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

function frame(key, title, paths, maxWidth, bodyHtml, onConfirm) {
  openDialogs[key]?.close();
  const shell = openBatchDialogShell({
    key, title, paths, maxWidth, bodyHtml, noteHtml: pairBatchNote(paths), onConfirm: () => onConfirm(shell),
    setRef: (dlg) => {
      if (!dlg && openDialogs[key] === shell) delete openDialogs[key];
    },
  });
  openDialogs[key] = shell;
  const q = (id) => shell.dlg.querySelector(`#${id}`);
  return { shell, q };
}

// Runs the batch and reports it; a throw of the run itself gets the dialog's failure toast.
async function runAndReport(title, verb, failText, paths, operationFn) {
  try {
    const result = await runBatch(title, paths, operationFn);
    showBatchResult(verb, result);
    await refreshBrowser();
    return result;
  } catch (err) {
    showToast(`${failText}: ${errorText(err)}`, 'error', 3500);
    return null;
  }
}

// Recomputes an estimate on every move of the `inputs`, and once the size facts arrive unless the
// dialog has closed (or was opened again) meanwhile.
function liveEstimate(key, shell, paths, inputs, setMeta, refresh) {
  for (const id of inputs) shell.dlg.querySelector(`#${id}`).addEventListener('input', refresh);
  fetchFilesMeta(paths).then((list) => {
    if (openDialogs[key] !== shell) return;
    setMeta(list);
    refresh();
  });
}

const checkbox = (id, label, checked = true) =>
  `<label class="batch-check"><input type="checkbox" id="${id}"${checked ? ' checked' : ''}> ${label}</label>`;

// ---- Watermark ----

const POSITIONS = [
  ['bottom-right', '右下角'], ['bottom-center', '下中'], ['bottom-left', '左下角'],
  ['middle-right', '右中'], ['center', '居中'], ['middle-left', '左中'],
  ['top-right', '右上角'], ['top-center', '上中'], ['top-left', '左上角'],
];
const ROTATIONS = [0, -45, 45, -90, 90];

export function showBatchWatermarkDialog(paths) {
  const body = `
    <div class="batch-modes">
      <button type="button" class="dialog-btn dialog-btn-primary" data-bwm-mode="text">文字</button>
      <button type="button" class="dialog-btn dialog-btn-secondary" data-bwm-mode="image">图片 / Logo</button>
    </div>
    <div class="batch-section" data-bwm-section="text">
      <label class="batch-field">水印文字<input class="dialog-input" id="watermark-text" value="仅供个人使用" placeholder="输入水印文字"></label>
      <div class="batch-pair">
        <label class="batch-field">字号<input class="dialog-input" id="watermark-size" type="number" min="8" max="200" value="36"></label>
        <label class="batch-field">颜色<input id="watermark-color" type="color" value="#ffffff"></label>
      </div>
    </div>
    <div class="batch-section" data-bwm-section="image" hidden>
      <label class="batch-field">Logo 文件（PNG 透明背景最佳）
        <span class="batch-pair"><input class="dialog-input" id="watermark-logo-path" readonly placeholder="选择图片文件">
        <button type="button" class="dialog-btn dialog-btn-secondary" id="watermark-logo-pick">选择…</button></span></label>
      <label class="batch-field"><span id="watermark-logo-scale-label">Logo 宽度: 25%</span>
        <input id="watermark-logo-scale" type="range" min="5" max="80" step="1" value="25"></label>
    </div>
    <label class="batch-field"><span id="watermark-opacity-label">透明度: 0.5</span>
      <input id="watermark-opacity" type="range" min="0.1" max="1" step="0.1" value="0.5"></label>
    <div class="batch-pair">
      <label class="batch-field">位置<select class="dialog-input" id="watermark-position">
        ${POSITIONS.map(([v, t]) => `<option value="${v}">${t}</option>`).join('')}</select></label>
      <label class="batch-field">旋转角度<select class="dialog-input" id="watermark-rotation">
        ${ROTATIONS.map((r) => `<option value="${r}">${r}°</option>`).join('')}</select></label>
    </div>
    ${checkbox('watermark-tiled', '平铺模式（全图重复排列，防截图）', false)}
    ${checkbox('watermark-save-new', '保存为新文件（保留原图）')}`;
  let mode = 'text';
  const { q, shell } = frame('watermark', '添加水印', paths, 520, body, (s) => confirm(s));
  const modeButtons = shell.dlg.querySelectorAll('[data-bwm-mode]');
  for (const btn of modeButtons) {
    btn.addEventListener('click', () => {
      mode = btn.dataset.bwmMode;
      for (const b of modeButtons) {
        b.classList.toggle('dialog-btn-primary', b === btn);
        b.classList.toggle('dialog-btn-secondary', b !== btn);
      }
      for (const sec of shell.dlg.querySelectorAll('[data-bwm-section]')) sec.hidden = sec.dataset.bwmSection !== mode;
    });
  }
  const follow = (id, label, text) => q(id).addEventListener('input', () => {
    q(label).textContent = text(q(id).value);
  });
  follow('watermark-logo-scale', 'watermark-logo-scale-label', (v) => `Logo 宽度: ${v}%`);
  follow('watermark-opacity', 'watermark-opacity-label', (v) => `透明度: ${v}`);
  q('watermark-logo-pick').addEventListener('click', async () => {
    try {
      const chosen = await deps.openDialog({
        multiple: false, filters: [{ name: '图片', extensions: ['png', 'webp', 'jpg', 'jpeg'] }],
      });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (typeof path === 'string' && path) q('watermark-logo-path').value = path;
    } catch (err) {
      showToast(`选择 Logo 失败: ${errorText(err)}`, 'error', 3500);
    }
  });

  function confirm(s) {
    const text = q('watermark-text').value.trim();
    const logo = q('watermark-logo-path').value.trim();
    if (mode === 'text' && !text) return showToast('请输入水印文字', 'error', 3500);
    if (mode === 'image' && !logo) return showToast('请选择 Logo 图片', 'error', 3500);
    const size = checkWholeNumber(q('watermark-size').value, 8, 200, {
      missing: '请输入有效的字号（8 到 200）', range: '字号需在 8 到 200 之间',
    });
    if (mode === 'text' && size.error) return showToast(size.error, 'error', 3500);
    const logoScale = Number(q('watermark-logo-scale').value);
    const args = {
      text,
      fontSize: size.value ?? 36,
      opacity: Number(q('watermark-opacity').value),
      color: q('watermark-color').value,
      position: q('watermark-position').value,
      saveAsNew: q('watermark-save-new').checked,
      rotation: Number(q('watermark-rotation').value),
      tiled: q('watermark-tiled').checked,
      logoPath: mode === 'image' ? logo : null,
      logoScale: Number.isFinite(logoScale) ? logoScale : 25,
    };
    s.close();
    return runAndReport('添加水印', '添加水印', '添加水印失败', paths,
      (path) => deps.invoke('add_watermark_cmd', { path, ...args }));
  }
  return shell;
}

// ---- Compress ----

export function showBatchCompressDialog(paths) {
  const body = `
    <div class="batch-row"><span class="batch-label">当前总大小</span><span id="batch-compress-current">读取中…</span></div>
    <div class="batch-row"><span class="batch-label">压缩后预计</span><span id="batch-compress-est">—</span></div>
    <label class="batch-field">缩放比例
      <input id="compress-scale" type="range" min="10" max="100" step="10" value="100">
      <span class="batch-scale-labels"><span>10%</span><span id="compress-scale-value">100%</span><span>100%</span></span></label>
    <label class="batch-field"><span>质量: <span id="compress-quality-value">90</span>%</span>
      <input id="compress-quality" type="range" min="50" max="100" step="5" value="90"></label>
    ${checkbox('compress-save-new', '保存为新文件（保留原图）')}`;
  let meta = null;
  const { q, shell } = frame('compress', '压缩图片', paths, 500, body, (s) => {
    const args = {
      scale: Number(q('compress-scale').value) / 100,
      quality: Number(q('compress-quality').value),
      saveAsNew: q('compress-save-new').checked,
    };
    s.close();
    return runAndReport('压缩', '压缩', '压缩失败', paths,
      (path) => deps.invoke('compress_image_cmd', { path, ...args }));
  });
  const refresh = () => {
    q('compress-scale-value').textContent = `${q('compress-scale').value}%`;
    q('compress-quality-value').textContent = q('compress-quality').value;
    if (!meta) return;
    if (!meta.length) {
      q('batch-compress-current').textContent = '—';
      return;
    }
    const { current, estimate } = compressEstimate(meta, q('compress-scale').value, Number(q('compress-quality').value));
    q('batch-compress-current').textContent = formatSize(current);
    q('batch-compress-est').textContent = `约 ${formatSize(estimate)}`;
  };
  liveEstimate('compress', shell, paths, ['compress-scale', 'compress-quality'], (list) => {
    meta = list;
  }, refresh);
  return shell;
}

// ---- Resize ----

const RESIZE_PRESETS = [
  ['1920', 'longest', 1920], ['4K', 'longest', 3840], ['2560', 'longest', 2560],
  ['1280', 'longest', 1280], ['4K宽', 'width', 3840],
];

export function showBatchResizeDialog(paths) {
  if (paths.length === 1 && deps?.showResizeDialog) return deps.showResizeDialog(paths[0]);
  const body = `
    <div class="batch-row"><span class="batch-label">当前总大小</span><span id="br-current-size">读取中…</span></div>
    <div class="batch-row"><span class="batch-label">调整后预计</span><span id="br-est-size">—</span></div>
    <div class="batch-note" id="br-unknown-hint" hidden></div>
    <div class="batch-modes">
      <button type="button" class="dialog-btn br-mode-btn active" data-mode="longest">按最长边</button>
      <button type="button" class="dialog-btn br-mode-btn" data-mode="width">按宽度</button>
      <button type="button" class="dialog-btn br-mode-btn" data-mode="height">按高度</button>
    </div>
    <label class="batch-field">目标尺寸 (像素)<input class="dialog-input" id="br-value" type="number" min="1" max="50000" value="1920"></label>
    <div class="batch-presets">${RESIZE_PRESETS.map(([label, m, v]) =>
    `<button type="button" class="dialog-btn br-preset-btn" data-mode="${m}" data-value="${v}">${label}</button>`).join('')}</div>
    <label class="batch-field"><span>JPEG 质量: <span id="br-quality-val">92</span></span>
      <input id="br-quality" type="range" min="60" max="100" step="1" value="92"></label>
    ${checkbox('br-save-new', '另存为新文件（保留原图，自动加 _resized 后缀）')}`;
  let mode = 'longest';
  let meta = null;
  const { q, shell } = frame('resize', '调整尺寸', paths, 460, body, (s) => {
    const checked = checkWholeNumber(q('br-value').value, 1, 50000, {
      missing: '请输入有效的尺寸', range: '目标尺寸需在 1 到 50000 像素之间',
    });
    if (checked.error) return showToast(checked.error, 'error');
    const args = {
      mode, value: checked.value, quality: Number(q('br-quality').value), saveAsNew: q('br-save-new').checked,
    };
    s.close();
    return runAndReport('调整尺寸', '调整尺寸', '处理失败', paths,
      (path) => deps.invoke('resize_image_cmd', { path, ...args }));
  });
  const setMode = (m) => {
    mode = m;
    for (const b of shell.dlg.querySelectorAll('.br-mode-btn')) b.classList.toggle('active', b.dataset.mode === m);
  };
  const refresh = () => {
    q('br-quality-val').textContent = q('br-quality').value;
    if (!meta) return;
    const value = readWholeNumber(q('br-value').value);
    const r = resizeEstimate(meta, mode, value, Number(q('br-quality').value));
    q('br-current-size').textContent = formatSize(r.current);
    q('br-est-size').textContent = r.estimate === null ? '—' : `约 ${formatSize(r.estimate)}`;
    const hint = q('br-unknown-hint');
    hint.hidden = !(r.unknown > 0 && value > 0);
    hint.textContent = hint.hidden ? '' : `其中 ${r.unknown} 张无法读取尺寸，未计入预估`;
  };
  for (const b of shell.dlg.querySelectorAll('.br-mode-btn')) {
    b.addEventListener('click', () => {
      setMode(b.dataset.mode);
      refresh();
    });
  }
  for (const b of shell.dlg.querySelectorAll('.br-preset-btn')) {
    b.addEventListener('click', () => {
      q('br-value').value = b.dataset.value;
      setMode(b.dataset.mode);
      refresh();
    });
  }
  liveEstimate('resize', shell, paths, ['br-value', 'br-quality'], (list) => {
    meta = list;
  }, refresh);
  return shell;
}

// ---- Convert ----

export function showBatchConvertDialog(paths) {
  const body = `
    <label class="batch-field">目标格式<select class="dialog-input" id="convert-format">
      <option value="jpg">JPG</option><option value="png">PNG</option><option value="webp">WebP</option></select></label>
    <label class="batch-field" id="convert-quality-section"><span>编码质量: <span id="convert-quality-val">92</span></span>
      <input id="convert-quality" type="range" min="60" max="100" step="1" value="92"></label>
    ${checkbox('convert-save-new', '保存到新文件（保留原图）')}`;
  const { q, shell } = frame('convert', '转换格式', paths, 500, body, (s) => {
    const format = q('convert-format').value;
    const quality = Number(q('convert-quality').value);
    const keep = q('convert-save-new').checked;
    s.close();
    return runAndReport('转换', '转换', '转换失败', paths, (path) => {
      const { targetPath, saveAsNew } = convertTarget(path, format, keep);
      return deps.invoke('convert_image_cmd', { sourcePath: path, targetPath, saveAsNew, format, quality });
    });
  });
  q('convert-format').addEventListener('change', () => {
    q('convert-quality-section').hidden = q('convert-format').value === 'png';
  });
  q('convert-quality').addEventListener('input', () => {
    q('convert-quality-val').textContent = q('convert-quality').value;
  });
  return shell;
}

const DIALOGS = {
  convert: showBatchConvertDialog,
  watermark: showBatchWatermarkDialog,
  resize: showBatchResizeDialog,
  compress: showBatchCompressDialog,
};

// The entry of the grid's menus: kind is "convert", "watermark", "resize" or "compress".
export function openBatchDialog(kind, paths) {
  const list = (paths ?? []).filter((p) => typeof p === 'string' && p);
  const open = DIALOGS[kind];
  if (!open || !list.length) return null;
  return open(list);
}

