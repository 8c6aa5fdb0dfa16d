// The edit bar's style popups: colour, line, arrow variant, badge and stickers. Each popup is an
// element of #edit-panels built once; the edit mode decides when they open (edit-mode.js).

import { contrastText, dashPattern } from './geometry.js';

export const SWATCHES = Object.freeze([
  ['#CB3A3A', '红色'], ['#FFC53D', '黄色'], ['#2D8A56', '绿色'], ['#9B6FCE', '紫色'], ['#1A1D23', '黑色'], ['#FFFFFF', '白色'],
]);

export const ARROW_VARIANTS = Object.freeze({
  darrow: Object.freeze({ label: '双箭头', title: '双向箭头（两端实心箭头，无竖线）', icon: 'move-horizontal' }),
  dim: Object.freeze({ label: '尺寸线', title: '尺寸标注线（两端带竖线，用于距离/尺寸标注）', icon: 'dimension' }),
});

export const NUMBER_SHAPE_LABELS = Object.freeze({ square: '方形', circle: '圆形' });

export const DASH_LABELS = Object.freeze({ solid: '实线', dotted: '点线', dashed: '虚线' });

export const STICKERS = Object.freeze([
  '😀', '😂', '😍', '😎', '🤩', '😝', '😅', '🥺', '😴', '😭', '😡', '😵', '💤', '👍', '👎', '👌', '✌️', '🤝', '🙏', '👏',
  '❤️', '💔', '💯', '🔥', '⭐', '💥', '✅', '❌', '⭕', '❎', '⚠️', '❓', '❗', '🉑', '🎉', '🎁', '🚀', '🎯', '🎵', '💡',
  '📌', '💰', '☕', '🍉', '🌹', '🐶', '🐱', '🚨', '⏰', '🔒',
]);

export const VARIANT_KEY = 'edit_arrow_variant';

export function readVariant(stored) {
  return stored === 'dim' ? 'dim' : 'darrow';
}

// Where a popup of `width` opened from a button goes: centred on the button, kept 8 pixels
// inside the window, or centred in the window when it is wider than the window less 16.
export function popupLeft(buttonRect, width, windowWidth) {
  if (width > windowWidth - 16) return Math.max(0, (windowWidth - width) / 2);
  const centre = buttonRect.left + buttonRect.width / 2;
  return Math.min(windowWidth - 8 - width, Math.max(8, centre - width / 2));
}

// The next-number field: an empty or unreadable value means automatic numbering.
export function readNextNumber(text) {
  const t = String(text ?? '').trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n <= 9999 ? n : null;
}

function el(doc, tag, props = {}, children = []) {
  const node = doc.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'dataset') Object.assign(node.dataset, v);
    else if (k === 'text') node.textContent = v;
    else node[k] = v;
  }
  for (const c of children) node.appendChild(c);
  return node;
}

// A short line on a small canvas, drawn with the editor's own dash pattern.
export function drawLineSample(canvas, { color, dash, width }) {
  const g = canvas.getContext('2d');
  if (!g) return;
  const w = Math.max(1, width);
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.strokeStyle = color;
  g.lineWidth = w;
  const pattern = dashPattern(dash, w);
  g.setLineDash(pattern ?? []);
  g.lineCap = dash === 'dotted' ? 'round' : 'butt';
  const y = canvas.height / 2;
  g.beginPath();
  g.moveTo(w / 2 + 2, y);
  g.lineTo(canvas.width - w / 2 - 2, y);
  g.stroke();
}

// Builds the five popups into `host`. handlers: color(c), pick(), thickness(v), dash(style),
// variant(name), numberShape(shape), nextNumber(n | null), sticker(char).
export function buildPanels(doc, host, handlers) {
  const swatches = SWATCHES.map(([color, name]) => el(doc, 'button', {
    type: 'button', className: 'edit-swatch', title: name, dataset: { color },
  }));
  for (const s of swatches) {
    s.style.background = s.dataset.color;
    s.addEventListener('click', () => handlers.color(s.dataset.color));
  }
  const field = el(doc, 'input', { type: 'color', className: 'edit-color-field' });
  field.addEventListener('input', () => handlers.color(field.value));
  const dropper = el(doc, 'button', { type: 'button', className: 'edit-dropper', title: '从图片取色（点一下画布采样）' });
  dropper.addEventListener('click', () => handlers.pick());
  const color = el(doc, 'div', { id: 'edit-color-panel', className: 'edit-popup edit-color-panel', hidden: true },
    [...swatches, field, dropper]);

  const slider = el(doc, 'input', { type: 'range', min: '1', max: '12', step: '1', className: 'edit-thickness-slider' });
  const value = el(doc, 'span', { className: 'edit-thickness-value' });
  slider.addEventListener('input', () => handlers.thickness(Number(slider.value)));
  const samples = Object.entries(DASH_LABELS).map(([dash, label]) => {
    const b = el(doc, 'button', { type: 'button', className: 'edit-dash', title: label, dataset: { dash } },
      [el(doc, 'canvas', { width: 56, height: 16 }), el(doc, 'span', { text: label })]);
    b.addEventListener('click', () => handlers.dash(dash));
    return b;
  });
  const line = el(doc, 'div', { id: 'edit-line-panel', className: 'edit-popup edit-line-panel', hidden: true }, [
    el(doc, 'div', { className: 'edit-row' }, [el(doc, 'span', { className: 'edit-row-label', text: '粗细' }), slider, value]),
    el(doc, 'div', { className: 'edit-row' }, [el(doc, 'span', { className: 'edit-row-label', text: '线型' }), ...samples]),
  ]);

  const variants = Object.entries(ARROW_VARIANTS).map(([name, v]) => {
    const b = el(doc, 'button', { type: 'button', className: 'edit-variant', title: v.title, dataset: { variant: name } },
      [el(doc, 'span', { className: 'edit-label', text: v.label })]);
    b.addEventListener('click', () => handlers.variant(name));
    return b;
  });
  const variant = el(doc, 'div', { id: 'edit-variant-panel', className: 'edit-popup edit-variant-panel', hidden: true }, variants);

  const shapes = Object.entries(NUMBER_SHAPE_LABELS).map(([shape, label]) => {
    const b = el(doc, 'button', { type: 'button', className: 'edit-number-shape', dataset: { shape } },
      [el(doc, 'span', { className: `edit-badge-sample ${shape}`, text: '1' }), el(doc, 'span', { text: label })]);
    b.addEventListener('click', () => handlers.numberShape(shape));
    return b;
  });
  const next = el(doc, 'input', { type: 'number', min: '0', max: '9999', step: '1', className: 'edit-next-number' });
  next.addEventListener('input', () => handlers.nextNumber(readNextNumber(next.value)));
  const number = el(doc, 'div', { id: 'edit-number-panel', className: 'edit-popup edit-number-panel', hidden: true }, [
    ...shapes, el(doc, 'label', { className: 'edit-row' }, [el(doc, 'span', { className: 'edit-row-label', text: '下一个' }), next]),
  ]);

  const stickers = STICKERS.map((char) => {
    const b = el(doc, 'button', { type: 'button', className: 'edit-sticker', title: '点击放置', text: char });
    b.addEventListener('click', () => handlers.sticker(char));
    return b;
  });
  const sticker = el(doc, 'div', { id: 'edit-sticker-panel', className: 'edit-popup edit-sticker-panel', hidden: true }, stickers);

  for (const p of [color, line, variant, number, sticker]) host.appendChild(p);
  return {
    color, line, variant, number, sticker,
    swatches, field, dropper, slider, value, samples, variants, shapes, next,
  };
}

// Shows the editor's style in the panels and the bar's colour dot and line sample.
export function refreshPanels(p, { color, thickness, dash, numberShape, nextNumber, dot, lineSample }) {
  if (dot) dot.style.background = color;
  if (/^#[0-9A-F]{6}$/i.test(color)) p.field.value = color.toLowerCase();
  for (const s of p.swatches) s.classList.toggle('active', s.dataset.color.toUpperCase() === color.toUpperCase());
  if (lineSample) drawLineSample(lineSample, { color, dash, width: Math.min(thickness, 9) });
  p.slider.value = String(thickness);
  p.value.textContent = String(thickness);
  for (const b of p.samples) {
    drawLineSample(b.querySelector('canvas'), { color, dash: b.dataset.dash, width: Math.max(3, thickness) });
    b.classList.toggle('active', b.dataset.dash === dash);
  }
  for (const b of p.shapes) {
    b.classList.toggle('active', b.dataset.shape === numberShape);
    const sample = b.querySelector('.edit-badge-sample');
    sample.style.background = color;
    sample.style.color = contrastText(color);
  }
  if (p.next.ownerDocument.activeElement !== p.next) p.next.value = String(nextNumber);
}
