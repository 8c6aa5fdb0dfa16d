// The user's own layout of the viewer bar and the edit bar: which items show and in what order.
// The module never creates or clones buttons; it moves the page's own elements (so every click
// handler stays), hides them through an attribute of its own that leaves the page's disabling and
// mode classes alone, and draws the separators between groups itself. Items whose element is not
// on the page (a feature not built into this page) are skipped wherever they stand.

import { lsGet, lsSet } from '../kit/storage.js';
import { showToast } from '../kit/toast.js';
import { showContextMenu } from '../kit/context-menu.js';

export const STORE_KEY = 'toolbar_custom_v1';
const FIXED_TIP = '固定项 · 不可调整';
const DRAG_SLOP_PX = 5;

const item = (id, group, fixed = null, find = null) => Object.freeze({ id, group, fixed, find });

export const VIEWER_ITEMS = Object.freeze([
  item('btn-open', 'file', 'start'), item('btn-back', 'file', 'start'), item('btn-cull', 'file', 'start'),
  item('btn-filmstrip', 'file', 'start'), item('btn-edit', 'file', 'start'),
  item('btn-ocr', 'process'), item('btn-watermark-top', 'process'), item('btn-convert', 'process'),
  item('btn-resize', 'process'),
  item('btn-rotate', 'transform'), item('btn-rotate-left', 'transform'), item('btn-flip-h', 'transform'),
  item('btn-flip-v', 'transform'),
  item('btn-zoom-out', 'zoom'), item('btn-zoom-in', 'zoom'), item('btn-original', 'zoom'),
  item('btn-fit-width', 'zoom'), item('btn-zoom-lock', 'zoom'),
  item('btn-play', 'view'), item('btn-fullscreen', 'view'), item('btn-pure', 'view'), item('btn-print', 'view'),
  item('btn-screen-pick', 'view'), item('btn-pin', 'view'), item('btn-info', 'view'),
]);

const tool = (name) => `[data-tool="${name}"]`;
const byId = (id) => `#${id}`;
export const EDIT_ITEMS = Object.freeze([
  item('select', 'tools', 'start', tool('select')),
  item('rect', 'tools', null, tool('rect')), item('circle', 'tools', null, tool('circle')),
  item('arrow', 'tools', null, tool('arrow')), item('darrow', 'tools', null, byId('btn-darrow')),
  item('pen', 'tools', null, tool('pen')), item('text', 'tools', null, tool('text')),
  item('number', 'tools', null, byId('btn-number')), item('sticker', 'tools', null, tool('sticker')),
  item('mosaic', 'tools', null, tool('mosaic')), item('blackout', 'tools', null, tool('blackout')),
  item('filter', 'tools', null, byId('btn-filter')), item('compare', 'tools', null, byId('btn-compare')),
  item('crop', 'crop', null, tool('crop')), item('straighten', 'crop', null, byId('btn-straighten')),
  item('undo', 'history', null, byId('edit-undo')), item('redo', 'history', null, byId('edit-redo')),
  item('color', 'attrs', null, byId('btn-color')), item('thickness', 'attrs', null, byId('btn-thickness')),
  item('fill', 'fill', null, byId('fill-picker')),
  item('copy', 'output', 'end', byId('edit-copy')), item('save', 'output', 'end', byId('edit-save')),
  item('cancel', 'cancel', 'end', byId('edit-cancel')),
]);
export const CROP_FOLLOWERS = Object.freeze([
  'crop-confirm', 'crop-cancel', 'crop-aspect-sep', 'crop-aspect-picker', 'crop-angle-picker',
]);

export const BARS = Object.freeze({
  viewer: Object.freeze({ name: 'viewer', elementId: 'toolbar', items: VIEWER_ITEMS, sepClass: 'tool-separator' }),
  edit: Object.freeze({ name: 'edit', elementId: 'edit-toolbar', items: EDIT_ITEMS, sepClass: 'edit-separator' }),
});

// ---- Layout arithmetic (pure) -------------------------------------------------------------

const movable = (items) => items.filter((it) => !it.fixed);

function cleanList(list, known) {
  const out = [];
  if (!Array.isArray(list)) return out;
  for (const id of list) {
    if (typeof id === 'string' && known.has(id) && !out.includes(id)) out.push(id);
  }
  return out;
}

// A stored layout made fit for this version of the bar: unknown, fixed and repeated names go;
// the user's order is kept as it is; an item the store does not name (new in this version) goes
// right after its nearest default predecessor that is placed, else after the last placed item
// of its group, else at the end.
export function sanitizeLayout(items, stored) {
  const mov = movable(items);
  const known = new Set(mov.map((it) => it.id));
  const order = cleanList(stored?.order, known);
  mov.forEach((it, i) => {
    if (order.includes(it.id)) return;
    let at = -1;
    for (let j = i - 1; j >= 0 && at < 0; j -= 1) at = order.indexOf(mov[j].id);
    if (at < 0) {
      for (let k = order.length - 1; k >= 0; k -= 1) {
        if (mov.find((m) => m.id === order[k]).group === it.group) {
          at = k;
          break;
        }
      }
    }
    if (at < 0) order.push(it.id);
    else order.splice(at + 1, 0, it.id);
  });
  return { order, hidden: cleanList(stored?.hidden, known) };
}

export const defaultLayout = (items) => sanitizeLayout(items, null);

export function sameLayout(a, b) {
  const eq = (x, y) => x.length === y.length && x.every((v, i) => v === y[i]);
  const sorted = (l) => [...l].sort();
  return eq(a.order, b.order) && eq(sorted(a.hidden), sorted(b.hidden));
}

export const isDefaultLayout = (items, layout) => sameLayout(defaultLayout(items), layout);

// The bar's contents in order: {kind: 'item', item, hidden} and {kind: 'sep'}. `present(id)` says
// whether an item's element is on the page. A separator stands between two neighbouring present
// items of different groups; a hidden item is present only while adjusting (dimmed in its place).
export function layoutSequence(items, layout, adjusting, present = () => true) {
  const byName = new Map(items.map((it) => [it.id, it]));
  const ids = [
    ...items.filter((it) => it.fixed === 'start').map((it) => it.id),
    ...layout.order,
    ...items.filter((it) => it.fixed === 'end').map((it) => it.id),
  ];
  const hidden = new Set(layout.hidden);
  const out = [];
  let lastGroup = null;
  for (const id of ids) {
    const it = byName.get(id);
    if (!it || !present(id)) continue;
    const isHidden = hidden.has(id);
    const shows = !isHidden || adjusting;
    if (shows) {
      if (lastGroup !== null && lastGroup !== it.group) out.push({ kind: 'sep' });
      lastGroup = it.group;
    }
    out.push({ kind: 'item', item: it, hidden: isHidden });
  }
  return out;
}

export function toggleHidden(layout, id) {
  const hidden = layout.hidden.includes(id) ? layout.hidden.filter((h) => h !== id) : [...layout.hidden, id];
  return { order: [...layout.order], hidden };
}

// Where a dragged item lands: the index among `boxes` (the visible movable items other than the
// dragged one, in order, each {left, right, midY}) before which it goes; boxes.length means after
// the last of them.
export function nearestGap(boxes, x, y) {
  if (boxes.length === 0) return 0;
  let best = 0;
  let bestDist = Infinity;
  boxes.forEach((b, i) => {
    const dist = (b.left - x) ** 2 + (b.midY - y) ** 2;
    if (dist < bestDist) {
      bestDist = dist;
      best = i;
    }
  });
  const last = boxes[boxes.length - 1];
  if ((last.right - x) ** 2 + (last.midY - y) ** 2 < bestDist) return boxes.length;
  return best;
}

export function parseStore(text) {
  try {
    const v = text ? JSON.parse(text) : null;
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

// ---- The page -----------------------------------------------------------------------------

let d = null;
const icon = (name, size) => (typeof d?.icon === 'function' ? d.icon(name, size) : '');
const layouts = { viewer: null, edit: null };
let adjust = null; // {bar, work, strip, onClick, onDown, onResize}
let drag = null;
let swallowClick = false;

const barEl = (bar) => d.doc.getElementById(bar.elementId);

function findItemEl(bar, it) {
  const root = barEl(bar);
  if (!root) return null;
  if (!it.find) return d.doc.getElementById(it.id);
  return root.querySelector(it.find) ?? d.doc.querySelector(it.find);
}

function store() {
  lsSet(STORE_KEY, JSON.stringify({ v: 1, viewer: layouts.viewer, edit: layouts.edit }));
}

// deps: doc, win, icon(name, size) → markup,
// confirm(message, title, options) → Promise<boolean>.
export function initToolbarCustomization(deps) {
  d = deps;
  const saved = parseStore(lsGet(STORE_KEY));
  for (const bar of Object.values(BARS)) {
    layouts[bar.name] = sanitizeLayout(bar.items, saved[bar.name]);
    layoutBar(bar);
    barEl(bar)?.addEventListener('contextmenu', (e) => onContextMenu(bar, e));
  }
}

export function isToolbarAdjusting() {
  return adjust !== null;
}

export function currentLayout(name) {
  return layouts[name] ? { order: [...layouts[name].order], hidden: [...layouts[name].hidden] } : null;
}

// Lays a bar out again, for a page module that has just put its buttons into it.
export function relayoutToolbar(name) {
  if (BARS[name]) layoutBar(BARS[name]);
}

function layoutBar(bar) {
  const root = barEl(bar);
  if (!root) return;
  const adjusting = adjust?.bar === bar;
  const layout = adjusting ? adjust.work : layouts[bar.name];
  const els = new Map();
  for (const it of bar.items) {
    const el = findItemEl(bar, it);
    if (el) els.set(it.id, el);
  }
  const seq = layoutSequence(bar.items, layout, adjusting, (id) => els.has(id));
  const oldSeps = [...root.querySelectorAll(`:scope > .${bar.sepClass}`)].filter((s) => !s.id);
  const lastCrop = [...seq].reverse().find((x) => x.kind === 'item' && x.item.group === 'crop');
  for (const entry of seq) {
    if (entry.kind === 'sep') {
      const sep = oldSeps.shift() ?? d.doc.createElement('div');
      sep.className = bar.sepClass;
      root.appendChild(sep);
      continue;
    }
    const { item: it, hidden } = entry;
    const el = els.get(it.id);
    root.appendChild(el);
    el.dataset.custId = it.id;
    if (it.fixed) el.dataset.custFixed = '';
    else delete el.dataset.custFixed;
    if (adjusting && it.fixed) {
      if (el.dataset.custTitle === undefined) el.dataset.custTitle = el.getAttribute('title') ?? '';
      el.title = FIXED_TIP;
    } else if (el.dataset.custTitle !== undefined) {
      el.title = el.dataset.custTitle;
      delete el.dataset.custTitle;
    }
    el.toggleAttribute('data-cust-hidden', hidden && !adjusting);
    el.classList.toggle('cust-dim', hidden && adjusting);
    if (bar.name === 'edit' && entry === lastCrop) {
      for (const id of CROP_FOLLOWERS) {
        const f = d.doc.getElementById(id);
        if (f) root.appendChild(f);
      }
    }
  }
  for (const s of oldSeps) s.remove();
  if (adjusting) placeStrip();
}

// ---- Context menu ----

function onContextMenu(bar, e) {
  e.preventDefault();
  if (adjust) return;
  const items = [
    { label: '自定义工具条…', icon: 'settings', action: () => enterAdjust(bar) },
    {
      label: '恢复默认布局', icon: 'rotate-ccw', disabled: isDefaultLayout(bar.items, layouts[bar.name]),
      action: () => {
        restoreDefaults(bar);
        showToast('已恢复默认布局', 'success');
      },
    },
  ];
  showContextMenu(e.clientX, e.clientY, items);
}

// ---- Adjust mode ----

function restoreDefaults(bar) {
  layouts[bar.name] = defaultLayout(bar.items);
  store();
  if (adjust?.bar === bar) adjust.work = defaultLayout(bar.items);
  layoutBar(bar);
}

function enterAdjust(bar) {
  if (adjust) return;
  const root = barEl(bar);
  if (!root) return;
  adjust = { bar, work: currentLayout(bar.name), strip: null };
  root.classList.add('cust-adjust');
  d.doc.getElementById('viewer-overlay')?.classList.add('cust-adjusting');
  adjust.onClick = (e) => onAdjustClick(bar, e);
  adjust.onDown = (e) => onPress(bar, e);
  adjust.onResize = () => placeStrip();
  root.addEventListener('click', adjust.onClick, true);
  root.addEventListener('mousedown', adjust.onDown);
  d.win.addEventListener('resize', adjust.onResize);
  buildStrip(bar);
  layoutBar(bar);
}

function buildStrip(bar) {
  const doc = d.doc;
  const strip = doc.createElement('div');
  strip.className = `cust-helper cust-helper-${bar.name}`;
  const hint = doc.createElement('span');
  hint.className = 'cust-hint';
  hint.textContent = '拖动排序 · 单击隐藏 / 显示 · 固定项不可调整';
  const reset = doc.createElement('button');
  reset.type = 'button';
  reset.className = 'dialog-btn dialog-btn-secondary cust-reset';
  reset.innerHTML = icon('rotate-ccw', 14);
  reset.append('恢复默认');
  reset.addEventListener('click', () => restoreDefaults(bar));
  const done = doc.createElement('button');
  done.type = 'button';
  done.className = 'dialog-btn dialog-btn-primary cust-done';
  done.textContent = '完成';
  done.addEventListener('click', () => {
    commit();
    leaveAdjust();
    showToast('工具条布局已保存', 'success');
  });
  strip.append(hint, reset, done);
  doc.body.appendChild(strip);
  adjust.strip = strip;
}

function placeStrip() {
  const strip = adjust?.strip;
  const root = adjust && barEl(adjust.bar);
  if (!strip || !root) return;
  const r = root.getBoundingClientRect();
  const sr = strip.getBoundingClientRect();
  const w = d.win.innerWidth;
  let left = r.left + r.width / 2 - sr.width / 2;
  left = Math.max(8, Math.min(left, w - sr.width - 8));
  let top = adjust.bar.name === 'viewer' ? r.bottom + 8 : r.top - sr.height - 8;
  top = Math.max(8, top);
  strip.style.left = `${Math.round(left)}px`;
  strip.style.top = `${Math.round(top)}px`;
}

const itemOf = (bar, target) => {
  const el = target?.closest?.('[data-cust-id]');
  return el && barEl(bar)?.contains(el) ? el : null;
};

function onAdjustClick(bar, e) {
  e.preventDefault();
  e.stopPropagation();
  if (swallowClick) {
    swallowClick = false;
    return;
  }
  const el = itemOf(bar, e.target);
  if (!el || el.dataset.custFixed !== undefined) return;
  adjust.work = toggleHidden(adjust.work, el.dataset.custId);
  layoutBar(bar);
}

function onPress(bar, e) {
  if (e.button !== 0) return;
  const el = itemOf(bar, e.target);
  if (!el || el.dataset.custFixed !== undefined) return;
  e.preventDefault();
  const doc = d.doc;
  drag = { bar, el, x: e.clientX, y: e.clientY, started: false, ph: null };
  drag.onMove = (ev) => onMove(ev);
  drag.onUp = (ev) => onRelease(ev);
  doc.addEventListener('mousemove', drag.onMove);
  doc.addEventListener('mouseup', drag.onUp, true);
}

function onMove(e) {
  if (!drag) return;
  if (!drag.started) {
    if (Math.hypot(e.clientX - drag.x, e.clientY - drag.y) <= DRAG_SLOP_PX) return;
    drag.started = true;
    const r = drag.el.getBoundingClientRect();
    const ph = d.doc.createElement('div');
    ph.className = 'cust-placeholder';
    ph.style.width = `${r.width}px`;
    ph.style.height = `${r.height}px`;
    drag.el.before(ph);
    drag.el.hidden = true;
    drag.ph = ph;
    d.doc.body.classList.add('cust-dragging');
  }
  const root = barEl(drag.bar);
  const others = [...root.querySelectorAll('[data-cust-id]')].filter(
    (el) => el !== drag.el && el.dataset.custFixed === undefined && !el.hasAttribute('data-cust-hidden') && !el.hidden,
  );
  const boxes = others.map((el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, right: r.right, midY: r.top + r.height / 2 };
  });
  const gap = nearestGap(boxes, e.clientX, e.clientY);
  if (gap < others.length) others[gap].before(drag.ph);
  else placeAtEnd(drag.bar, root, others, drag.ph);
}

// The gap after the last movable item: the end of the viewer bar, or before the edit bar's
// fixed end items.
function placeAtEnd(bar, root, others, ph) {
  if (bar.name === 'edit') {
    const firstEnd = [...root.querySelectorAll('[data-cust-fixed]')].find((el) => {
      const it = bar.items.find((x) => x.id === el.dataset.custId);
      return it?.fixed === 'end';
    });
    if (firstEnd) {
      firstEnd.before(ph);
      return;
    }
  }
  const last = others[others.length - 1];
  if (last) last.after(ph);
  else root.appendChild(ph);
}

function onRelease() {
  const g = drag;
  drag = null;
  if (!g) return;
  d.doc.removeEventListener('mousemove', g.onMove);
  d.doc.removeEventListener('mouseup', g.onUp, true);
  if (!g.started) return;
  swallowClick = true;
  setTimeout(() => {
    swallowClick = false;
  }, 0);
  g.ph.replaceWith(g.el);
  g.el.hidden = false;
  d.doc.body.classList.remove('cust-dragging');
  if (!adjust || adjust.bar !== g.bar) return;
  const order = [...barEl(g.bar).querySelectorAll('[data-cust-id]')]
    .filter((el) => el.dataset.custFixed === undefined)
    .map((el) => el.dataset.custId);
  // Items whose element is not on the page keep their place after their stored predecessor.
  adjust.work = sanitizeLayout(g.bar.items, { order: mergeOrder(adjust.work.order, order), hidden: adjust.work.hidden });
  layoutBar(g.bar);
}

// The new order of the items on the page, with the absent ones kept right after the item that
// preceded them before.
export function mergeOrder(previous, shown) {
  const onPage = new Set(shown);
  const out = [...shown];
  previous.forEach((id, i) => {
    if (onPage.has(id)) return;
    let at = -1;
    for (let j = i - 1; j >= 0 && at < 0; j -= 1) at = out.indexOf(previous[j]);
    out.splice(at + 1, 0, id);
  });
  return out;
}

function commit() {
  if (!adjust) return;
  layouts[adjust.bar.name] = sanitizeLayout(adjust.bar.items, adjust.work);
  store();
}

function leaveAdjust() {
  if (!adjust) return;
  const { bar, strip } = adjust;
  const root = barEl(bar);
  if (drag) onRelease();
  strip?.remove();
  root?.classList.remove('cust-adjust');
  d.doc.getElementById('viewer-overlay')?.classList.remove('cust-adjusting');
  root?.removeEventListener('click', adjust.onClick, true);
  root?.removeEventListener('mousedown', adjust.onDown);
  d.win.removeEventListener('resize', adjust.onResize);
  adjust = null;
  layoutBar(bar);
}

// Escape: without changes leave at once; with changes ask whether to keep them.
export async function requestAdjustExit() {
  if (!adjust) return;
  const session = adjust;
  if (sameLayout(session.work, layouts[session.bar.name])) {
    leaveAdjust();
    return;
  }
  const keep = await d.confirm('保存工具条的修改吗？', '自定义工具条', {
    okText: '保存', cancelText: '放弃', focusOk: true,
  });
  if (adjust !== session) return;
  if (keep) commit();
  leaveAdjust();
}

// The bars are about to disappear or change: keep the changes silently.
export function forceExitAdjust() {
  if (!adjust) return;
  commit();
  leaveAdjust();
}
