// The page's controls for changing the photo itself: the filter bar (enhancement, presets and
// three sliders) and the straighten panel (slider, number box, grid). They only call the
// editor; the editor keeps the state and renders.

import { FILTER_PRESETS } from './color-matrix.js';

export const STRAIGHTEN_LIMIT = 15;
export const PRESET_LABELS = Object.freeze([
  ['mono', '黑白'], ['vintage', '复古'], ['cool', '冷调'], ['warm', '暖调'], ['vivid', '鲜艳'],
]);
const ADJUSTMENTS = [['brightness', '亮度'], ['contrast', '对比'], ['saturation', '饱和']];

const clampAngle = (v) => Math.min(STRAIGHTEN_LIMIT, Math.max(-STRAIGHTEN_LIMIT, v));
const oneDecimal = (v) => Math.round(v * 10) / 10;

// A value typed into the number box, while typing: null for a box that holds no number yet
// ("", "-", ".", "-."), else the number clamped to ±15.
export function typedAngle(text) {
  const t = String(text ?? '').trim();
  if (t === '' || t === '-' || t === '.' || t === '-.') return null;
  const n = Number(t);
  return Number.isFinite(n) ? clampAngle(n) : null;
}

// The committed box: clamped and written back with one decimal; an unreadable box counts as 0.
export function committedAngle(text) {
  const v = oneDecimal(typedAngle(text) ?? 0);
  return { value: v, text: v.toFixed(1) };
}

// An arrow key while the panel is open: 0.1 degree, 1 with Shift; null for other keys.
export function nudgedAngle(current, key, shift) {
  const dir = key === 'ArrowLeft' ? -1 : key === 'ArrowRight' ? 1 : 0;
  if (!dir) return null;
  return clampAngle(oneDecimal((Number(current) || 0) + dir * (shift ? 1 : 0.1)));
}

// ---- Filter bar ----------------------------------------------------------------------------

// Builds the bar into `host`; answers {sync()} to follow the editor's filter state.
export function mountFilterBar(doc, host, editor) {
  host.classList.add('editor-filter-bar');
  host.innerHTML = `
    <button type="button" class="filter-btn filter-enhance" data-filter="enhance">✨ 一键增强</button>
    ${PRESET_LABELS.map(([name, label]) => `<button type="button" class="filter-btn" data-filter="${name}">${label}</button>`).join('')}
    ${ADJUSTMENTS.map(([kind, label]) => `
      <label class="filter-adj"><span>${label}</span>
        <input type="range" min="-100" max="100" step="1" value="0" data-adj="${kind}">
        <span class="filter-adj-value" data-adj-value="${kind}">0</span></label>`).join('')}
    <button type="button" class="filter-btn filter-reset">恢复</button>`;
  const sync = () => {
    for (const b of host.querySelectorAll('[data-filter]')) b.classList.toggle('active', b.dataset.filter === editor.filterName);
    for (const [kind] of ADJUSTMENTS) {
      const v = editor.adjustments?.()[kind] ?? 0;
      host.querySelector(`[data-adj="${kind}"]`).value = String(v);
      host.querySelector(`[data-adj-value="${kind}"]`).textContent = String(v);
    }
  };
  host.addEventListener('click', (e) => {
    const b = e.target.closest?.('button');
    if (!b) return;
    if (b.classList.contains('filter-reset')) {
      editor.setFilter('none');
      editor.resetAdjustments();
    } else if (b.dataset.filter && (b.dataset.filter === 'enhance' || b.dataset.filter in FILTER_PRESETS)) {
      editor.setFilter(b.dataset.filter);
    }
    sync();
  });
  host.addEventListener('input', (e) => {
    const kind = e.target.dataset?.adj;
    if (!kind) return;
    editor.setAdjustment(kind, Number(e.target.value));
    host.querySelector(`[data-adj-value="${kind}"]`).textContent = e.target.value;
  });
  sync();
  return { sync };
}

// ---- Straighten panel ----------------------------------------------------------------------

// Builds the panel into `host`; answers {open(), close(), isOpen(), nudge(keyEvent) → bool}.
export function mountStraightenPanel(doc, host, editor, { onOpen, onClose } = {}) {
  host.classList.add('editor-straighten-panel');
  host.hidden = true;
  host.innerHTML = `
    <div class="straighten-row">
      <input type="range" class="straighten-slider" min="-15" max="15" step="0.1" value="0" data-allow-global>
      <input type="number" class="straighten-box" min="-15" max="15" step="0.1" value="0.0"><span>°</span>
    </div>
    <div class="straighten-row">
      <label><input type="checkbox" class="straighten-grid"> 参考网格</label>
      <button type="button" class="dialog-btn dialog-btn-secondary straighten-zero">归零</button>
      <button type="button" class="dialog-btn dialog-btn-primary straighten-apply">应用</button>
    </div>`;
  const slider = host.querySelector('.straighten-slider');
  const box = host.querySelector('.straighten-box');
  const show = (v, write = true) => {
    slider.value = String(v);
    if (write) box.value = oneDecimal(v).toFixed(1);
    editor.setStraightenPreview(v);
  };
  const commitBox = () => {
    const { value, text } = committedAngle(box.value);
    box.value = text;
    show(value, false);
  };
  slider.addEventListener('input', () => show(Number(slider.value)));
  box.addEventListener('input', () => {
    const v = typedAngle(box.value);
    if (v !== null) show(v, false);
  });
  box.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    commitBox();
    box.blur();
  });
  box.addEventListener('change', commitBox);
  box.addEventListener('wheel', (e) => e.preventDefault(), { passive: false });
  host.querySelector('.straighten-grid').addEventListener('change', (e) => editor.setStraightenGrid(e.target.checked));
  host.querySelector('.straighten-zero').addEventListener('click', () => show(0));
  const panel = {
    isOpen: () => !host.hidden,
    open() {
      editor.openStraighten();
      host.hidden = false;
      show(0);
      onOpen?.();
    },
    close() {
      if (host.hidden) return;
      host.hidden = true;
      editor.closeStraighten();
      onClose?.();
    },
    nudge(e) {
      if (host.hidden || e.ctrlKey || e.altKey || e.metaKey) return false;
      const v = nudgedAngle(Number(slider.value), e.key, e.shiftKey);
      if (v === null) return false;
      e.preventDefault?.();
      show(v);
      return true;
    },
  };
  host.querySelector('.straighten-apply').addEventListener('click', () => {
    editor.applyStraighten();
    host.hidden = true;
    onClose?.();
  });
  return panel;
}
