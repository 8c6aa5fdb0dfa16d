// The watermark panel docked on the right in edit mode: text or logo, presets, size, colour,
// opacity, position, rotation and tiling, previewed live on the canvas; 应用水印 adds the
// watermark to the picture as an annotation and remembers the settings.

import { showToast } from '../kit/toast.js';
import { nameOf } from '../kit/paths.js';
import {
  COLOR_DOTS, POSITIONS, TEXT_PRESETS, WM_STYLE_PRESETS, applyStylePreset, readStoredWatermark, storeWatermark,
} from './watermark.js';

let d = null;
let panel = null;
let logoLoad = null; // {path, promise}
let loadedLogo = null; // the path whose picture the editor holds

const $ = (sel) => panel.querySelector(sel);

// deps: doc, storage, editMode (initEditMode's answer), openDialog(options) → path(s) | null,
// fileUrl(path) → the URL a picture file loads from.
export function initWatermarkPanel(deps) {
  d = deps;
  d.doc.getElementById('btn-watermark-top')?.addEventListener('click', () => openWatermarkPanel());
  d.editMode.escapeSteps({ watermarkOpen: () => isWatermarkOpen(), closeWatermark: () => cancelPanel() });
  d.editMode.onLeave(() => hide());
}

export const isWatermarkOpen = () => Boolean(panel && !panel.hidden);

export async function openWatermarkPanel() {
  try {
    if (!d.editMode.editor.active && !(await d.editMode.enterEditMode())) return;
    if (isWatermarkOpen()) return;
    build();
    fill(readStoredWatermark(d.storage));
    panel.hidden = false;
    preview();
  } catch (err) {
    showToast(`打开水印面板失败: ${err?.message ?? err}`, 'error', 3000);
  }
}

function build() {
  if (panel) return;
  const doc = d.doc;
  panel = doc.createElement('div');
  panel.id = 'watermark-panel';
  panel.className = 'watermark-panel';
  panel.hidden = true;
  panel.innerHTML = `
    <div class="wm-head"><span>水印</span><button type="button" class="dialog-close wm-close" title="关闭">×</button></div>
    <div class="wm-modes"><button type="button" data-mode="text">文字</button><button type="button" data-mode="image">图片 / Logo</button></div>
    <div class="wm-text-controls">
      <textarea class="wm-text" rows="2" placeholder="水印文字，Enter 换行"></textarea>
      <div class="wm-chips">${TEXT_PRESETS.map((t) => `<button type="button" class="wm-chip" data-text="${t}">${t}</button>`).join('')}</div>
      <div class="wm-chips">${Object.keys(WM_STYLE_PRESETS).map((n) => `<button type="button" class="wm-chip" data-style="${n}">${n}</button>`).join('')}</div>
      <label class="wm-row">大小 <input type="number" class="wm-size" min="8" max="500" step="1"></label>
      <div class="wm-row wm-colors">${COLOR_DOTS.map(([c, n]) => `<button type="button" class="wm-dot" data-color="${c}" title="${n}" style="background:${c}"></button>`).join('')}
        <input type="text" class="wm-color" maxlength="7"></div>
      <div class="wm-row"><label><input type="checkbox" class="wm-bold"> 加粗</label><label><input type="checkbox" class="wm-outline"> 描边</label></div>
    </div>
    <div class="wm-logo-controls">
      <div class="wm-row"><input type="text" class="wm-logo-path" readonly placeholder="选择 PNG（透明背景最佳）"><button type="button" class="wm-logo-pick">选择…</button></div>
      <label class="wm-row">Logo 宽度 <input type="range" class="wm-logo-scale" min="5" max="80" step="1"><span class="wm-logo-scale-value"></span></label>
    </div>
    <label class="wm-row">透明度 <input type="range" class="wm-opacity" min="5" max="100" step="5"><span class="wm-opacity-value"></span></label>
    <div class="wm-grid">${POSITIONS.map(([p, l]) => `<button type="button" data-pos="${p}">${l}</button>`).join('')}</div>
    <label class="wm-row">旋转 <input type="range" class="wm-rotation" min="-180" max="180" step="5"><span class="wm-rotation-value"></span></label>
    <label class="wm-row"><input type="checkbox" class="wm-tiled"> 平铺模式（全图重复排列，防截图）</label>
    <label class="wm-row wm-density-row">平铺密度 <input type="range" class="wm-density" min="50" max="200" step="10"><span class="wm-density-value"></span></label>
    <div class="wm-actions"><button type="button" class="dialog-btn dialog-btn-secondary wm-cancel">取消</button>
      <button type="button" class="dialog-btn dialog-btn-primary wm-apply">应用水印</button></div>`;
  (doc.getElementById('viewer-overlay') ?? doc.body).appendChild(panel);

  panel.addEventListener('click', (e) => {
    const t = e.target.closest?.('button');
    if (!t) return;
    if (t.dataset.mode) setMode(t.dataset.mode);
    else if (t.dataset.text) $('.wm-text').value = t.dataset.text;
    else if (t.dataset.style) fill(applyStylePreset(read(), t.dataset.style));
    else if (t.dataset.color) $('.wm-color').value = t.dataset.color;
    else if (t.dataset.pos) panel.dataset.position = t.dataset.pos;
    else if (t.classList.contains('wm-logo-pick')) pickLogo();
    else if (t.classList.contains('wm-apply')) apply();
    else if (t.classList.contains('wm-cancel') || t.classList.contains('wm-close')) cancelPanel();
    else return;
    changed();
  });
  panel.addEventListener('input', changed);
  panel.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    cancelPanel();
  });
}

function setMode(mode) {
  panel.dataset.mode = mode === 'image' ? 'image' : 'text';
}

function fill(s) {
  setMode(s.mode);
  $('.wm-text').value = s.text ?? '';
  $('.wm-size').value = String(s.fontSize);
  $('.wm-color').value = s.color;
  $('.wm-bold').checked = Boolean(s.bold);
  $('.wm-outline').checked = Boolean(s.outline);
  $('.wm-logo-path').value = s.logoPath ?? '';
  $('.wm-logo-scale').value = String(s.logoScale);
  $('.wm-opacity').value = String(Math.round(Number(s.opacity) * 100));
  panel.dataset.position = s.position;
  $('.wm-rotation').value = String(s.rotation);
  $('.wm-tiled').checked = Boolean(s.tiled);
  $('.wm-density').value = String(s.density);
  labels();
}

// The controls as settings; a logo path counts only in image mode.
function read() {
  const size = Number.parseInt($('.wm-size').value, 10);
  const mode = panel.dataset.mode;
  return {
    mode,
    text: $('.wm-text').value.replace(/\r/g, ''),
    fontSize: Number.isFinite(size) ? Math.min(500, Math.max(8, size)) : 48,
    opacity: Number($('.wm-opacity').value) / 100,
    color: /^#[0-9a-f]{6}$/i.test($('.wm-color').value) ? $('.wm-color').value : '#FFFFFF',
    position: panel.dataset.position || 'bottom-right',
    rotation: Number($('.wm-rotation').value),
    tiled: $('.wm-tiled').checked,
    bold: $('.wm-bold').checked,
    outline: $('.wm-outline').checked,
    density: Number($('.wm-density').value),
    logoPath: mode === 'image' ? $('.wm-logo-path').value : '',
    logoScale: Number($('.wm-logo-scale').value),
  };
}

function labels() {
  $('.wm-opacity-value').textContent = `${$('.wm-opacity').value}%`;
  $('.wm-rotation-value').textContent = `${$('.wm-rotation').value}°`;
  $('.wm-density-value').textContent = `${$('.wm-density').value}%`;
  $('.wm-logo-scale-value').textContent = `${$('.wm-logo-scale').value}%`;
  $('.wm-density-row').hidden = !$('.wm-tiled').checked;
  const color = $('.wm-color').value.toLowerCase();
  for (const b of panel.querySelectorAll('.wm-dot')) b.classList.toggle('active', b.dataset.color.toLowerCase() === color);
  for (const b of panel.querySelectorAll('[data-pos]')) b.classList.toggle('active', b.dataset.pos === panel.dataset.position);
  for (const b of panel.querySelectorAll('[data-mode]')) b.classList.toggle('active', b.dataset.mode === panel.dataset.mode);
}

function changed() {
  if (!isWatermarkOpen()) return;
  labels();
  preview();
}

async function preview() {
  const s = read();
  const ed = d.editMode.editor;
  if (!s.logoPath) {
    ed.setWatermarkPreview(s);
    return;
  }
  const ok = await loadLogo(s.logoPath);
  if (ok && isWatermarkOpen() && read().logoPath === s.logoPath) ed.setWatermarkPreview(read());
}

// The logo picture for a path, set in the editor: shared while the same path loads, and only
// the newest load may set it.
function loadLogo(path) {
  const ed = d.editMode.editor;
  if (!path) {
    ed.setLogoImage('', null);
    loadedLogo = null;
    return Promise.resolve(false);
  }
  if (loadedLogo === path) return Promise.resolve(true);
  if (logoLoad?.path === path) return logoLoad.promise;
  const promise = new Promise((resolve) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = d.fileUrl(path);
  }).then((img) => {
    if (logoLoad?.path !== path) return false;
    logoLoad = null;
    if (!img) {
      ed.setLogoImage('', null);
      loadedLogo = null;
      showToast(`Logo 读取失败：${nameOf(path)}`, 'error', 2600);
      return false;
    }
    ed.setLogoImage(path, img);
    loadedLogo = path;
    return true;
  });
  logoLoad = { path, promise };
  return promise;
}

async function pickLogo() {
  try {
    const chosen = await d.openDialog({ multiple: false, filters: [{ name: '图片', extensions: ['png', 'webp', 'jpg', 'jpeg'] }] });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path || !isWatermarkOpen()) return;
    $('.wm-logo-path').value = String(path);
    changed();
  } catch (err) {
    showToast(`选择 Logo 失败: ${err?.message ?? err}`, 'error', 3000);
  }
}

async function apply() {
  const s = read();
  if (s.mode === 'text' && !s.text.trim()) {
    showToast('请输入水印文字', 'error');
    return;
  }
  if (s.mode === 'image') {
    if (!s.logoPath) {
      showToast('请选择 Logo 图片', 'error');
      return;
    }
    if (!(await loadLogo(s.logoPath)) || !isWatermarkOpen()) return;
  }
  storeWatermark(d.storage, s);
  d.editMode.editor.commitWatermark(s);
  hide();
  showToast('已应用水印 · Ctrl+S 保存 / Esc 退出编辑', 'info', 2200);
}

function hide() {
  if (!panel || panel.hidden) return;
  panel.hidden = true;
  d.editMode.editor.setWatermarkPreview?.(null);
}

// 取消, ×, and Escape: the panel goes, then edit mode (which asks about unsaved edits).
function cancelPanel() {
  hide();
  d.editMode.exitEditMode();
}
