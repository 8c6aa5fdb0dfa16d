// Picking a colour off the shown picture: a click samples the screen pixel under the pointer (the
// colour as displayed, through the back end) and the result panel shows it as HEX, RGB, HSL and
// HSB, each copyable.

import { showToast } from '../kit/toast.js';

// {hex, rgb, hsl, hsb, swatchText} for "#RRGGBB"; null for anything else.
export function colorValues(hexText) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hexText ?? '').trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  const r = (n >> 16) & 255;
  const g = (n >> 8) & 255;
  const b = n & 255;
  const max = Math.max(r, g, b) / 255;
  const min = Math.min(r, g, b) / 255;
  const dd = max - min;
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  if (dd !== 0) {
    s = l > 0.5 ? dd / (2 - max - min) : dd / (max + min);
    const [rf, gf, bf] = [r / 255, g / 255, b / 255];
    if (max === rf) h = (gf - bf) / dd + (gf < bf ? 6 : 0);
    else if (max === gf) h = (bf - rf) / dd + 2;
    else h = (rf - gf) / dd + 4;
    h *= 60;
  }
  const H = Math.round(h);
  const hsbS = max === 0 ? 0 : Math.round((dd / max) * 100);
  const lum = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
  return {
    hex: `#${m[1].toUpperCase()}`,
    rgb: `rgb(${r},${g},${b})`,
    hsl: `hsl(${H},${Math.round(s * 100)}%,${Math.round(l * 100)}%)`,
    hsb: `hsb(${H},${hsbS}%,${Math.round(max * 100)}%)`,
    swatchText: lum > 0.62 ? 'rgba(0,0,0,.72)' : 'rgba(255,255,255,.92)',
  };
}

export function copyAllText(v) {
  return [['HEX', v.hex], ['RGB', v.rgb], ['HSL', v.hsl], ['HSB', v.hsb]].map(([k, x]) => `${k}：${x}`).join('\n');
}

// Whether a point lies in a box {left, top, right, bottom}.
export const insideBox = (box, x, y) => Boolean(box) && x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;

let d = null;
const icon = (name, size) => (typeof d?.icon === 'function' ? d.icon(name, size) : '');
let waiting = false;
let values = null;

const ROWS = [['hex', 'HEX'], ['rgb', 'RGB'], ['hsl', 'HSL'], ['hsb', 'HSB']];

// deps: doc, invoke, icon(name, size) → markup, canPick() (viewer open, not editing, an image with
// a source),
// closeRightPanelsExcept(which), writeClipboardText(text).
export function initColorPick(deps) {
  d = deps;
  buildPanel();
  d.doc.getElementById('btn-screen-pick')?.addEventListener('click', () => enterPickColorMode());
  const box = d.doc.getElementById('image-container');
  box?.addEventListener('mousemove', (e) => {
    if (!waiting) return;
    box.style.cursor = insideBox(imageBox(), e.clientX, e.clientY) ? 'crosshair' : 'default';
  });
  // Capture phase: while waiting, the click is the pick's and nothing else's.
  box?.addEventListener('click', (e) => {
    if (!waiting) return;
    e.preventDefault();
    e.stopPropagation();
    pickAt(e.clientX, e.clientY);
  }, true);
}

const el = (id) => d.doc.getElementById(id);
const imageBox = () => {
  const img = el('image-main');
  return img && !img.hidden ? img.getBoundingClientRect() : null;
};

function buildPanel() {
  const panel = el('pick-panel');
  if (!panel || panel.childElementCount) return;
  panel.innerHTML = `
    <div class="drawer-head"><span>取色结果</span><button class="info-panel-close pick-close" type="button" title="关闭"></button></div>
    <div class="drawer-body">
      <div id="pick-swatch" class="pick-swatch"></div>
      <div class="pick-rows"></div>
      <div class="pick-actions">
        <button id="pick-again-btn" class="dialog-btn dialog-btn-secondary" type="button">重新取色</button>
        <button id="pick-copy-all" class="dialog-btn dialog-btn-primary" type="button">一键复制全部</button>
      </div>
    </div>`;
  panel.querySelector('.pick-close').innerHTML = icon('x', 14);
  panel.querySelector('.pick-close').addEventListener('click', () => closePickPanel());
  const rows = panel.querySelector('.pick-rows');
  for (const [key, name] of ROWS) {
    const row = d.doc.createElement('button');
    row.type = 'button';
    row.className = 'pick-row';
    row.dataset.key = key;
    row.title = `复制 ${name} 值`;
    row.innerHTML = '<span class="pick-name"></span><span class="pick-value"></span><span class="pick-copied" hidden>已复制</span>';
    row.querySelector('.pick-name').textContent = name;
    row.addEventListener('click', () => copyRow(row, key));
    rows.appendChild(row);
  }
  el('pick-again-btn').addEventListener('click', () => enterPickColorMode());
  el('pick-copy-all').addEventListener('click', () => copyAll());
}

export function pickModeActive() {
  return waiting;
}

export function enterPickColorMode() {
  if (!d.canPick()) {
    showToast('先打开一张图片再取色', 'info', 1800);
    return;
  }
  if (waiting) return;
  waiting = true;
  el('viewer-overlay')?.classList.add('pick-color-mode');
  el('btn-screen-pick')?.classList.add('active');
  showToast('点击图片上的位置取色 · Esc 取消', 'info', 2400);
}

export function exitPickColorMode() {
  if (!waiting) return;
  waiting = false;
  el('viewer-overlay')?.classList.remove('pick-color-mode');
  el('btn-screen-pick')?.classList.remove('active');
  const box = el('image-container');
  if (box) box.style.cursor = '';
}

async function pickAt(x, y) {
  if (!insideBox(imageBox(), x, y)) {
    showToast('请点图片内的位置', 'info', 1600);
    return;
  }
  let hex;
  try {
    hex = await d.invoke('pick_pixel_at', { x, y });
  } catch (err) {
    showToast(`取色失败：${err?.message ?? err}`, 'error', 2400);
    return;
  }
  if (!hex) return;
  exitPickColorMode();
  showPickPanel(String(hex));
}

export function showPickPanel(hex) {
  const v = colorValues(hex);
  if (!v) return;
  values = v;
  const sw = el('pick-swatch');
  if (sw) {
    sw.style.background = v.hex;
    sw.style.color = v.swatchText;
    sw.textContent = v.hex;
  }
  for (const row of d.doc.querySelectorAll('#pick-panel .pick-row')) {
    row.querySelector('.pick-value').textContent = v[row.dataset.key];
  }
  d.closeRightPanelsExcept('pick');
  el('pick-panel')?.classList.add('open');
}

export function closePickPanel() {
  el('pick-panel')?.classList.remove('open');
}

export function pickPanelOpen() {
  return Boolean(el('pick-panel')?.classList.contains('open'));
}

export function pickedValues() {
  return values ? { ...values } : null;
}

async function copy(text) {
  try {
    await d.writeClipboardText(text);
    return true;
  } catch (err) {
    showToast(`复制失败：${err?.message ?? err}`, 'error', 2400);
    return false;
  }
}

async function copyRow(row, key) {
  if (!values || !(await copy(values[key]))) return;
  const mark = row.querySelector('.pick-copied');
  mark.hidden = false;
  setTimeout(() => {
    mark.hidden = true;
  }, 900);
}

async function copyAll() {
  if (!values || !(await copy(copyAllText(values)))) return;
  const btn = el('pick-copy-all');
  btn.textContent = '已复制全部 ✓';
  setTimeout(() => {
    btn.textContent = '一键复制全部';
  }, 900);
}
