// The strip of thumbnails under the viewer: one item per list entry, the current one marked and
// centred, thumbnails near it first and the rest as they scroll into view, a grip to make it
// taller, sideways wheel and drag scrolling. The windowing rules are plain functions at the top.

import { samePath } from '../../kit/paths.js';
import { thumbMaxForPx } from '../../kit/pixels.js';
import { lsGet, lsSet } from '../../kit/storage.js';
import { showToast } from '../../kit/toast.js';

export const FS_H_MIN = 92;
export const FS_H_MAX = Math.round(92 * 1.5);
export const FS_EAGER_RADIUS = 6;
export const FS_CACHE_MAX = 2000;
export const FS_DRAG_PX = 6;
export const FS_LAZY_MARGIN_PX = 120;

export function filmstripSignature(list) {
  const n = Array.isArray(list) ? list.length : 0;
  return n ? `${n}|${list[0].path}|${list[n - 1].path}` : '';
}

export function eagerIndices(count, current, radius = FS_EAGER_RADIUS) {
  const out = [];
  if (!(count > 0) || current < 0) return out;
  for (let i = Math.max(0, current - radius); i <= Math.min(count - 1, current + radius); i++) out.push(i);
  return out;
}

// Above `max` entries the oldest (size − max + 500) go, in insertion order; returns their keys.
export function trimCache(cache, revoke = () => {}, max = FS_CACHE_MAX) {
  if (cache.size <= max) return [];
  const drop = [...cache.keys()].slice(0, cache.size - max + 500);
  for (const k of drop) {
    revoke(cache.get(k));
    cache.delete(k);
  }
  return drop;
}

export function clampStripHeight(h) {
  const n = Number(h);
  if (!Number.isFinite(n)) return FS_H_MIN;
  return Math.round(Math.min(FS_H_MAX, Math.max(FS_H_MIN, n)));
}

export function storedStripHeight(stored) {
  const n = Number.parseInt(stored ?? '', 10);
  return Number.isFinite(n) ? clampStripHeight(n) : FS_H_MIN;
}

// The thumbnail size to ask for: the item's width less its border, in device pixels, stepped.
export function stripThumbSize(itemWidth, ratio) {
  return itemWidth > 0 ? thumbMaxForPx(itemWidth - 4, ratio) : 320;
}

// The scroll position that puts the item's centre at the strip's centre.
export function centredScrollLeft(itemLeft, itemWidth, stripWidth) {
  return Math.max(0, Math.round(itemLeft + itemWidth / 2 - stripWidth / 2));
}

export function isFilmstripEnabledValue(stored) {
  return stored !== '0';
}

let d = null;
const urlCache = new Map();
let generation = 0;
let lastSig = null;
let activeIdx = -1;
let observer = null;
// The items that carry the compare mark, so a large strip is not walked on every change.
let pairedItems = new Set();

// deps: doc, win, invoke, state, viewerMode(), list(), index(), cullActive(), cullSlots(),
// pickIntoCullSlot(path), openAt(path), afterLayoutChange() (may be absent).
export function initFilmstrip(deps) {
  d = deps;
  const strip = el('filmstrip');
  if (!strip) return;
  let grip = el('filmstrip-grip');
  if (!grip) {
    grip = d.doc.createElement('div');
    grip.id = 'filmstrip-grip';
    grip.className = 'filmstrip-grip';
    grip.hidden = true;
    grip.title = '往上拖：加高胶片条（最高 1.5 倍）';
    strip.after(grip);
  }
  setStripHeight(storedStripHeight(lsGet('filmstrip_height')));
  wireGestures(strip, grip);
  // One listener for every item: a folder of thousands would otherwise hold as many closures.
  strip.addEventListener('click', (e) => {
    const item = e.target.closest?.('.filmstrip-item');
    if (item && item.parentElement === strip) onItemClick(item);
  });
  el('btn-filmstrip')?.addEventListener('click', () => setFilmstripEnabled(!isFilmstripEnabled()));
  syncFilmstripButton();
}

const el = (id) => d.doc.getElementById(id);

// The viewer overlay carries the variable: the strip, the thumbnails, the bottom bar and the
// grip all follow it.
function setStripHeight(h) {
  el('viewer-overlay')?.style.setProperty('--fs-h', `${h}px`);
}

export function isFilmstripEnabled() {
  return isFilmstripEnabledValue(lsGet('filmstrip_enabled'));
}

export function syncFilmstripButton() {
  const on = isFilmstripEnabled();
  const btn = el('btn-filmstrip');
  if (btn) {
    btn.classList.toggle('active', on);
    btn.title = on ? '底部缩略图条：显示中（点一下隐藏，会记住）' : '底部缩略图条：已隐藏（点一下显示，会记住）';
  }
  d.doc.body?.classList.toggle('no-filmstrip', !on);
}

export function setFilmstripEnabled(on, toast = true) {
  lsSet('filmstrip_enabled', on ? '1' : '0');
  if (d.viewerMode()) renderFilmstrip();
  syncFilmstripButton();
  requestAnimationFrame(() => d.afterLayoutChange?.());
  if (toast) showToast(on ? '底部缩略图条：显示' : '底部缩略图条：隐藏', 'info', 1600);
}

function hide(strip) {
  strip.replaceChildren();
  strip.hidden = true;
  const grip = el('filmstrip-grip');
  if (grip) grip.hidden = true;
  el('viewer-overlay')?.classList.remove('filmstrip-on');
  lastSig = null;
  activeIdx = -1;
  pairedItems = new Set();
  observer?.disconnect();
}

export function renderFilmstrip() {
  if (!d) return;
  syncFilmstripButton();
  const strip = el('filmstrip');
  if (!strip) return;
  const list = d.list();
  if (!d.viewerMode() || !list.length || !isFilmstripEnabled()) {
    hide(strip);
    return;
  }
  strip.hidden = false;
  const grip = el('filmstrip-grip');
  if (grip) grip.hidden = false;
  el('viewer-overlay')?.classList.add('filmstrip-on');
  const sig = filmstripSignature(list);
  const cur = d.index();
  if (sig !== lastSig || strip.childElementCount !== list.length) rebuild(strip, list, cur, sig);
  else moveActive(strip, cur);
  markPaired(strip, d.cullActive() ? d.cullSlots().slots.filter(Boolean) : []);
  requestAnimationFrame(() => {
    const item = strip.children[d.index()];
    if (item) strip.scrollLeft = centredScrollLeft(item.offsetLeft, item.offsetWidth, strip.clientWidth);
  });
}

function markPaired(strip, inSlots) {
  const next = new Set();
  if (inSlots.length) {
    for (const item of strip.children) {
      if (inSlots.some((p) => samePath(p, item.dataset.path))) next.add(item);
    }
  }
  for (const item of pairedItems) if (!next.has(item)) item.classList.remove('paired');
  for (const item of next) item.classList.add('paired');
  pairedItems = next;
}

function rebuild(strip, list, cur, sig) {
  generation += 1;
  const gen = generation;
  lastSig = sig;
  observer?.disconnect();
  const items = list.map((entry, i) => {
    const item = d.doc.createElement('div');
    item.className = 'filmstrip-item';
    item.dataset.path = entry.path;
    item.dataset.index = String(i);
    item.title = entry.name || entry.path;
    const ph = d.doc.createElement('span');
    ph.className = 'fs-loading';
    ph.textContent = '…';
    item.appendChild(ph);
    return item;
  });
  strip.replaceChildren(...items);
  activeIdx = cur;
  items[cur]?.classList.add('active');
  for (const i of eagerIndices(items.length, cur)) loadThumb(i, gen);
  if (typeof d.win.IntersectionObserver === 'function') {
    observer = new d.win.IntersectionObserver((seen) => {
      for (const e of seen) {
        if (e.isIntersecting) loadThumb(Number(e.target.dataset.index), gen);
      }
    }, { root: strip, rootMargin: `0px ${FS_LAZY_MARGIN_PX}px` });
    for (const item of items) observer.observe(item);
  }
}

function moveActive(strip, cur) {
  if (activeIdx === cur) return;
  strip.children[activeIdx]?.classList.remove('active');
  strip.children[cur]?.classList.add('active');
  activeIdx = cur;
  loadThumb(cur, generation);
}

function onItemClick(item) {
  const path = item.dataset.path;
  if (d.cullActive()) {
    d.pickIntoCullSlot(path);
    return;
  }
  if (Number(item.dataset.index) === d.index()) return;
  d.openAt(path);
}

async function loadThumb(i, gen) {
  const strip = el('filmstrip');
  const item = strip?.children[i];
  if (gen !== generation || !item || item.dataset.loaded || item.dataset.loading) return;
  const path = item.dataset.path;
  let url = urlCache.get(path);
  if (!url) {
    item.dataset.loading = '1';
    try {
      const size = stripThumbSize(item.clientWidth, d.win.devicePixelRatio);
      const bytes = await d.invoke('generate_thumbnail', { path, maxSize: size });
      url = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'image/jpeg' }));
      urlCache.set(path, url);
      trimCache(urlCache, (u) => URL.revokeObjectURL(u));
    } catch {
      const ph = item.querySelector('.fs-loading');
      const name = item.title || '';
      if (ph) ph.textContent = name ? name.charAt(0).toUpperCase() : '?';
      return;
    } finally {
      delete item.dataset.loading;
    }
  }
  if (gen !== generation) return;
  const pic = d.doc.createElement('img');
  pic.draggable = false;
  pic.alt = '';
  pic.src = url;
  item.replaceChildren(pic);
  item.dataset.loaded = '1';
  observer?.unobserve(item);
}

export function invalidateFilmstripThumb(path) {
  const url = urlCache.get(path);
  if (url) URL.revokeObjectURL(url);
  urlCache.delete(path);
}

export function invalidateThumbCaches(paths) {
  for (const p of paths ?? []) invalidateFilmstripThumb(p);
  d.invalidateGridThumbs?.(paths);
  lastSig = null;
}

function wireGestures(strip, grip) {
  strip.addEventListener('wheel', (e) => {
    e.preventDefault();
    const delta = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
    strip.scrollLeft += 2.5 * delta;
  }, { passive: false });
  let drag = null;
  strip.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    drag = { x: e.clientX, left: strip.scrollLeft, moved: false };
  });
  d.win.addEventListener('mousemove', (e) => {
    if (!drag) return;
    if (!drag.moved && Math.abs(e.clientX - drag.x) <= FS_DRAG_PX) return;
    drag.moved = true;
    strip.style.cursor = 'grabbing';
    strip.scrollLeft = drag.left - (e.clientX - drag.x);
  });
  d.win.addEventListener('mouseup', () => {
    if (!drag) return;
    if (drag.moved) {
      strip.style.removeProperty('cursor');
      // The click that ends a drag opens nothing.
      const swallow = (ev) => {
        ev.stopPropagation();
        ev.preventDefault();
      };
      strip.addEventListener('click', swallow, { capture: true, once: true });
      setTimeout(() => strip.removeEventListener('click', swallow, { capture: true }), 0);
    }
    drag = null;
  });
  let resize = null;
  grip.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    resize = { y: e.clientY, h: strip.getBoundingClientRect().height };
    d.doc.body.style.cursor = 'ns-resize';
  });
  d.win.addEventListener('mousemove', (e) => {
    if (!resize) return;
    const h = clampStripHeight(resize.h - (e.clientY - resize.y));
    setStripHeight(h);
  });
  d.win.addEventListener('mouseup', () => {
    if (!resize) return;
    resize = null;
    d.doc.body.style.removeProperty('cursor');
    const h = clampStripHeight(strip.getBoundingClientRect().height);
    setStripHeight(h);
    lsSet('filmstrip_height', String(h));
  });
}
