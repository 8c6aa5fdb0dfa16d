// The strip of thumbnails under the viewer: an item per list entry, built only for the entries
// near the strip's viewport (two spacers stand for the rest, so the scroll range is the whole
// list's), the current one marked and centred, thumbnails near it first and the rest as they
// scroll into view, a grip to make it taller, sideways wheel and drag scrolling. The windowing
// rules are plain functions at the top.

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
// Items built beyond each side of the viewport, so that scrolling finds them ready.
export const FS_OVERSCAN = 24;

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

// The entries [first, last] whose items are built: those the viewport shows (items `step` apart,
// the first `pad` from the strip's start), `overscan` more on each side, and always `keep` (the
// current entry). Empty (first > last) for an empty list.
export function windowRange({ count, scrollLeft, viewWidth, pad, step, overscan = FS_OVERSCAN, keep = -1 }) {
  if (!(count > 0)) return { first: 0, last: -1 };
  const s = step > 0 ? step : 1;
  const from = Math.floor((Math.max(0, scrollLeft) - pad) / s);
  const to = Math.ceil((Math.max(0, scrollLeft) + Math.max(0, viewWidth) - pad) / s);
  let first = Math.max(0, Math.min(count - 1, from - overscan));
  let last = Math.max(0, Math.min(count - 1, to + overscan));
  if (keep >= 0 && keep < count) {
    first = Math.min(first, keep);
    last = Math.max(last, keep);
  }
  return { first, last };
}

// The width that stands for `n` unbuilt items (`step` apart, `gap` between): the spacer is one
// flex item itself, so one gap less.
export function spacerWidth(n, step, gap) {
  return n > 0 ? n * step - gap : 0;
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
// The built items by entry index, and what the strip stands for.
let built = new Map();
let builtCount = 0;
let lead = null;
let trail = null;
let windowQueued = false;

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
  strip.addEventListener('scroll', () => queueWindow(strip), { passive: true });
  d.win.addEventListener('resize', () => queueWindow(strip));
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
  built = new Map();
  builtCount = 0;
  lead = null;
  trail = null;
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
  if (sig !== lastSig || builtCount !== list.length) rebuild(strip, list, cur, sig);
  else moveActive(strip, cur);
  markPaired(strip, d.cullActive() ? d.cullSlots().slots.filter(Boolean) : []);
  requestAnimationFrame(() => {
    const m = metrics(strip);
    const i = d.index();
    if (i >= 0 && i < builtCount) strip.scrollLeft = centredScrollLeft(m.pad + i * m.step, m.width, strip.clientWidth);
    updateWindow(strip);
  });
}

// The item's width, the distance from one item to the next, the gap and the padding, in CSS
// pixels; every item has the same size.
function metrics(strip) {
  const cs = d.win.getComputedStyle(strip);
  const gap = parseFloat(cs.columnGap) || 0;
  const pad = parseFloat(cs.paddingLeft) || 0;
  const sample = built.values().next().value;
  const width = sample?.offsetWidth || Math.max(1, strip.clientHeight - 12);
  return { width, gap, pad, step: width + gap };
}

function queueWindow(strip) {
  if (windowQueued) return;
  windowQueued = true;
  d.win.requestAnimationFrame(() => {
    windowQueued = false;
    updateWindow(strip);
  });
}

function itemFor(entry, i) {
  const item = d.doc.createElement('div');
  item.className = 'filmstrip-item';
  item.dataset.path = entry.path;
  item.dataset.index = String(i);
  item.title = entry.name || entry.path;
  const url = urlCache.get(entry.path);
  if (url) {
    item.appendChild(thumbImg(url));
    item.dataset.loaded = '1';
  } else {
    const ph = d.doc.createElement('span');
    ph.className = 'fs-loading';
    ph.textContent = '…';
    item.appendChild(ph);
  }
  if (i === activeIdx) item.classList.add('active');
  return item;
}

// Builds the items the viewport is near and drops the others; the spacers keep every item's
// place in the scroll range.
function updateWindow(strip) {
  const list = d.list();
  if (strip.hidden || !lead || builtCount !== list.length) return;
  const m = metrics(strip);
  const { first, last } = windowRange({
    count: builtCount, scrollLeft: strip.scrollLeft, viewWidth: strip.clientWidth, pad: m.pad, step: m.step, keep: activeIdx,
  });
  for (const [i, item] of built) {
    if (i < first || i > last) {
      observer?.unobserve(item);
      pairedItems.delete(item);
      item.remove();
      built.delete(i);
    }
  }
  let before = lead;
  for (let i = first; i <= last; i++) {
    let item = built.get(i);
    if (!item) {
      item = itemFor(list[i], i);
      before.after(item);
      built.set(i, item);
      if (!item.dataset.loaded) observer?.observe(item);
    }
    before = item;
  }
  setSpacer(lead, first, m);
  setSpacer(trail, builtCount - 1 - last, m);
  markPaired(strip, d.cullActive() ? d.cullSlots().slots.filter(Boolean) : []);
}

function setSpacer(spacer, n, m) {
  spacer.hidden = n <= 0;
  spacer.style.width = `${spacerWidth(n, m.step, m.gap)}px`;
}

function spacer() {
  const s = d.doc.createElement('div');
  s.className = 'fs-spacer';
  s.hidden = true;
  return s;
}

function markPaired(strip, inSlots) {
  const next = new Set();
  if (inSlots.length) {
    for (const item of built.values()) {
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
  observer = typeof d.win.IntersectionObserver === 'function'
    ? new d.win.IntersectionObserver((seen) => {
      for (const e of seen) {
        if (e.isIntersecting) loadThumb(Number(e.target.dataset.index), gen);
      }
    }, { root: strip, rootMargin: `0px ${FS_LAZY_MARGIN_PX}px` })
    : null;
  built = new Map();
  builtCount = list.length;
  activeIdx = cur;
  lead = spacer();
  trail = spacer();
  strip.replaceChildren(lead, trail);
  pairedItems = new Set();
  // The first window: the current entry and its near neighbours; the viewport's follows once
  // the strip has its size.
  const from = Math.max(0, cur - FS_EAGER_RADIUS);
  const to = Math.min(list.length - 1, Math.max(0, cur) + FS_EAGER_RADIUS);
  let before = lead;
  for (let i = from; i <= to; i++) {
    const item = itemFor(list[i], i);
    before.after(item);
    built.set(i, item);
    if (!item.dataset.loaded) observer?.observe(item);
    before = item;
  }
  const m = metrics(strip);
  setSpacer(lead, from, m);
  setSpacer(trail, list.length - 1 - to, m);
  for (const i of eagerIndices(list.length, cur)) loadThumb(i, gen);
}

function moveActive(strip, cur) {
  if (activeIdx === cur) return;
  built.get(activeIdx)?.classList.remove('active');
  activeIdx = cur;
  if (!built.has(cur)) updateWindow(strip);
  built.get(cur)?.classList.add('active');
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

function thumbImg(url) {
  const pic = d.doc.createElement('img');
  pic.draggable = false;
  pic.alt = '';
  pic.src = url;
  return pic;
}

async function loadThumb(i, gen) {
  const item = built.get(i);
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
  if (gen !== generation || !item.isConnected) return;
  item.replaceChildren(thumbImg(url));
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
