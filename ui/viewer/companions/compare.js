// The compare view: two images side by side (or stacked), each in its own pane, sharing the
// viewer's one zoom, pan, rotation and mirroring. Slots hold paths; the focused side is where
// navigation, filmstrip clicks and Delete act. The slot rules are plain functions at the top.

import { indexOfPathInList } from '../pairing.js';
import * as vs from '../viewer-session.js';
import { deleteQuestion } from './recycle.js';
import { nameOf, samePath } from '../../kit/paths.js';
import { applyNatSize } from '../../kit/pixels.js';
import { showToast } from '../../kit/toast.js';

export const CULL_PANE_MAX_LONG = 3000;
export const CULL_HINT = '点下面的缩略图放进焦点那侧 · ←/→ 换焦点那侧 · 点图右下角删除 · Esc 退出';
const SIDE_NAMES = ['左', '右'];

export function enterSlots(currentPath) {
  return currentPath ? { slots: [currentPath, null], focus: 1 } : { slots: [null, null], focus: 0 };
}

// A filmstrip click while comparing. Returns the new {slots, focus}, `render` when anything
// changed, or `error` (the toast) when the other side already shows the image.
export function pickIntoSlot({ slots, focus }, path) {
  const other = 1 - focus;
  if (samePath(slots[other], path)) {
    return { slots, focus, render: false, error: `「${SIDE_NAMES[other]}」侧已经是这张了——两边不能放同一张` };
  }
  if (samePath(slots[focus], path)) {
    if (!slots[other]) return { slots, focus: other, render: true };
    return { slots, focus, render: false };
  }
  const next = slots.slice();
  next[focus] = path;
  return { slots: next, focus: slots[other] ? focus : other, render: true };
}

// The list index the focused side moves to by `delta` (±1), skipping the other side's image;
// -1 at either end of the list (no wrap-round).
export function moveFocusTarget(list, slots, focus, delta) {
  const n = Array.isArray(list) ? list.length : 0;
  const other = indexOfPathInList(list, slots[1 - focus]);
  let base = indexOfPathInList(list, slots[focus]);
  if (base < 0) base = other >= 0 ? other - delta : delta > 0 ? -1 : n;
  let next = base + delta;
  if (next === other) next += delta;
  return next >= 0 && next < n ? next : -1;
}

// Stacked (one above the other) when the image is at least as wide, relative to its height, as
// the image area; otherwise side by side. Without a loaded image, side by side.
export function shouldStack(imgW, imgH, areaW, areaH) {
  if (!(imgW > 0 && imgH > 0)) return false;
  return imgW / imgH >= areaW / Math.max(1, areaH);
}

export function exitTarget(slots, focus) {
  return slots[focus] ?? slots[0] ?? slots[1] ?? null;
}

// Every slot showing one of the deleted files becomes empty; the focus stays.
export function slotsAfterDelete(slots, paths) {
  return slots.map((p) => (p && paths.some((q) => samePath(p, q)) ? null : p));
}

// The pointer's offset from the pane's centre: the shared zoom keeps the image point under the
// pointer in the pane it is over, and so at the same spot of the other pane.
export function anchorInPane(x, y, rect) {
  return { dx: x - (rect.left + rect.width / 2), dy: y - (rect.top + rect.height / 2) };
}

let d = null;
let slots = [null, null];
let focus = 0;

// deps: doc, win, invoke, convertFileSrc(path), list(), index(), selectIndex(i),
// removeEntry(entry), fitToWindow(), applyTransform(), showCurrent(), closeViewer(),
// renderFilmstrip(), fullResolutionPath(entry, path), deletePaths(entry) → {deleted},
// confirm(message, title, options), leavePlayback(), stopAnimation(), dropCullMark(path),
// iconSvg(name, size), showInfo(entry).
export function initCompare(deps) {
  d = deps;
  build();
}

const el = (id) => d.doc.getElementById(id);
const SIDES = ['a', 'b'];

function make(tag, props) {
  return Object.assign(d.doc.createElement(tag), props);
}

function build() {
  const view = el('cull-view');
  if (!view || view.childElementCount) return;
  const panes = make('div', { id: 'cull-panes' });
  SIDES.forEach((k, i) => {
    const pane = make('div', { id: `cull-pane-${k}`, className: 'cull-pane empty' });
    const pic = make('img', { id: `cull-img-${k}`, className: 'cull-img', alt: '', draggable: false });
    const tag = make('div', { id: `cull-tag-${k}`, className: 'cull-tag' });
    const del = make('button', {
      id: `cull-del-${k}`, type: 'button', className: 'cull-del', title: '删除这张（移到回收站）', innerHTML: d.iconSvg?.('trash', 16) ?? '',
    });
    del.addEventListener('click', (e) => {
      e.stopPropagation();
      if (focus !== i) setFocus(i);
      cullDeleteFocused(e.shiftKey);
    });
    pane.addEventListener('mousedown', (e) => {
      if (e.target === del || focus === i) return;
      setFocus(i);
    });
    pane.append(pic, tag, del);
    panes.appendChild(pane);
  });
  const bar = make('div', { id: 'cull-bar' });
  const hint = make('span', { id: 'cull-hint' });
  const exit = make('button', { id: 'cull-exit', type: 'button', textContent: '退出双图对比' });
  exit.addEventListener('click', () => exitCullView());
  bar.append(hint, exit);
  view.append(panes, bar);
  el('btn-cull')?.addEventListener('click', () => toggleCullView());
  d.win.addEventListener('resize', () => {
    if (vs.cullMode) layout();
  });
}

export function isCullActive() {
  return Boolean(vs.cullMode);
}

export function cullSlots() {
  return { slots: slots.slice(), focus };
}

export function toggleCullView() {
  return vs.cullMode ? exitCullView() : enterCullView();
}

export function enterCullView() {
  if (vs.cullMode || !d.viewerMode()) return;
  d.leavePlayback?.();
  d.stopAnimation?.();
  const cur = d.list()[d.index()];
  ({ slots, focus } = enterSlots(cur?.path ?? null));
  vs.setCullMode(true);
  el('cull-view')?.removeAttribute('hidden');
  el('image-container')?.setAttribute('hidden', '');
  el('bottom-bar')?.setAttribute('hidden', '');
  el('btn-cull')?.classList.add('active');
  render(true);
}

// The focused side's image is the viewer's current one: the details panel, the context menu
// and Delete act on it.
function selectFocused() {
  const idx = indexOfPathInList(d.list(), slots[focus]);
  if (idx < 0) return;
  d.selectIndex(idx);
  d.showInfo?.(d.list()[idx]);
}

function setFocus(i) {
  focus = i;
  selectFocused();
  markFocus();
  d.renderFilmstrip?.();
}

function markFocus() {
  SIDES.forEach((k, i) => el(`cull-pane-${k}`)?.classList.toggle('focused', i === focus));
}

export function paneImages() {
  return SIDES.map((k) => el(`cull-img-${k}`)).filter(Boolean);
}

export function focusedPaneImage() {
  return el(`cull-img-${SIDES[focus]}`);
}

function render(reset) {
  selectFocused();
  SIDES.forEach((k, i) => loadPane(k, slots[i]));
  markFocus();
  layout();
  const hint = el('cull-hint');
  if (hint) hint.textContent = CULL_HINT;
  d.renderFilmstrip?.();
  if (reset) d.fitToWindow();
  else d.applyTransform();
}

function entryFor(path) {
  const list = d.list();
  const i = indexOfPathInList(list, path);
  return i >= 0 ? list[i] : null;
}

function setSrc(pic, path) {
  const url = d.convertFileSrc(path);
  if (pic.getAttribute('src') !== url) pic.src = url;
}

function releasePane(k) {
  const pic = el(`cull-img-${k}`);
  if (pic) {
    pic.removeAttribute('src');
    delete pic.dataset.path;
    pic.classList.remove('natural', 'cull-img-error');
    pic.onload = null;
    pic.onerror = null;
    applyNatSize(pic, 0, 0);
  }
}

function loadPane(k, path) {
  const pane = el(`cull-pane-${k}`);
  const pic = el(`cull-img-${k}`);
  const tag = el(`cull-tag-${k}`);
  if (!pane || !pic) return;
  if (!path) {
    releasePane(k);
    if (tag) tag.textContent = '';
    pane.classList.add('empty');
    return;
  }
  pane.classList.remove('empty');
  const entry = entryFor(path);
  const name = entry?.name || nameOf(path);
  if (tag) tag.textContent = name;
  if (pic.dataset.path === path && pic.getAttribute('src')) return;
  pic.dataset.path = path;
  pic.classList.remove('cull-img-error');
  pic.onload = () => {
    if (pic.dataset.path !== path) return;
    applyNatSize(pic);
    layout();
  };
  pic.onerror = () => {
    if (pic.dataset.path !== path) return;
    pic.classList.add('cull-img-error');
    if (tag) tag.textContent = `${name}（无法预览）`;
  };
  paneDisplayPath(entry, path).then((shown) => {
    if (pic.dataset.path === path) setSrc(pic, shown);
  });
}

// The pane's own display picture (long side 3000, light), cached on the entry beside the
// viewer's own; the original file when none can be made.
async function paneDisplayPath(entry, path) {
  if (entry?._cullDispPath && samePath(entry.path, path)) return entry._cullDispPath;
  try {
    const ans = await d.invoke('get_display_image_cmd', { path, maxLong: CULL_PANE_MAX_LONG, light: true });
    if (ans?.path) {
      if (entry && samePath(entry.path, path)) entry._cullDispPath = ans.path;
      return ans.path;
    }
  } catch {
    // the original below
  }
  return path;
}

function layout() {
  const holder = el('cull-panes');
  if (!holder) return;
  const [a, b] = paneImages();
  const shown = [a, b].find((p) => p && p.dataset.path && p.naturalWidth > 0);
  holder.classList.toggle('stacked', Boolean(shown)
    && shouldStack(shown.naturalWidth, shown.naturalHeight, holder.clientWidth, holder.clientHeight));
}

// 1:1 and fit for both panes: at 1:1 the full-resolution picture, at fit the pane's own.
export function setCullNatural(on) {
  for (const pic of paneImages()) pic.classList.toggle('natural', Boolean(on));
  setCullPanesQuality(Boolean(on));
}

export function setCullPanesQuality(full) {
  if (!vs.cullMode) return;
  for (const pic of paneImages()) {
    const path = pic.dataset.path;
    if (!path) continue;
    const entry = entryFor(path);
    const pick = full ? d.fullResolutionPath(entry, path) : paneDisplayPath(entry, path);
    Promise.resolve(pick).then((p) => {
      if (p && pic.dataset.path === path) setSrc(pic, p);
    }, () => {});
  }
}

export function pickIntoCullSlot(path) {
  if (!vs.cullMode) return;
  const r = pickIntoSlot({ slots, focus }, path);
  if (r.error) {
    showToast(r.error, 'error', 2200);
    return;
  }
  slots = r.slots;
  focus = r.focus;
  if (r.render) render(false);
}

export function moveCullFocusImage(delta) {
  if (!vs.cullMode) return;
  const list = d.list();
  const next = moveFocusTarget(list, slots, focus, delta);
  if (next < 0) return;
  slots = slots.slice();
  slots[focus] = list[next].path;
  d.selectIndex(next);
  render(false);
}

export async function cullDeleteFocused(skipConfirm = false) {
  if (!vs.cullMode) return;
  const path = slots[focus];
  if (!path) {
    showToast('这一侧还没有图——先点下面的缩略图放一张', 'info', 2200);
    return;
  }
  const entry = entryFor(path) ?? { path, name: nameOf(path) };
  if (!skipConfirm) {
    const box = el(`cull-pane-${SIDES[focus]}`)?.getBoundingClientRect();
    const anchor = box ? { x: box.left + box.width / 2, y: box.top + box.height / 2 } : null;
    const ok = await d.confirm(deleteQuestion(entry), '删除确认', { focusOk: true, okText: '删除', anchor });
    if (!ok) return;
  }
  const result = await d.deletePaths(entry);
  if (!result?.deleted?.length) return;
  d.dropCullMark?.(path);
  if (entryFor(path)) d.removeEntry(entryFor(path));
  slots = slotsAfterDelete(slots, [path, ...result.deleted]);
  if (!d.list().length) {
    await exitCullView();
    return;
  }
  render(false);
}

// Closing the viewer hides the view without showing anything in its place.
export function hideCullView() {
  if (!vs.cullMode) return;
  releaseView();
}

function releaseView() {
  vs.setCullMode(false);
  slots = [null, null];
  focus = 0;
  el('cull-view')?.setAttribute('hidden', '');
  el('btn-cull')?.classList.remove('active');
  SIDES.forEach((k) => {
    releasePane(k);
    el(`cull-pane-${k}`)?.classList.remove('focused', 'empty');
  });
}

export async function exitCullView() {
  if (!vs.cullMode) return;
  const back = exitTarget(slots, focus) ?? d.list()[d.index()]?.path ?? null;
  releaseView();
  const idx = back ? indexOfPathInList(d.list(), back) : -1;
  if (idx >= 0) d.selectIndex(idx);
  el('image-container')?.removeAttribute('hidden');
  el('bottom-bar')?.removeAttribute('hidden');
  d.fitToWindow();
  if (!d.list().length) {
    await d.closeViewer();
    return;
  }
  await d.showCurrent();
  d.renderFilmstrip?.();
}
