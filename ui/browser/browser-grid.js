// The grid and the list: cards made in chunks as the user scrolls, the column count and card
// size, and the thumbnails of the rendered cards with an in-memory cache of object URLs.

import { getIconSVG } from '../kit/icons.js';
import { escHtml } from '../kit/format.js';
import { lsGet, lsSet } from '../kit/storage.js';
import { thumbMaxForPx } from '../kit/pixels.js';
import { showToast } from '../kit/toast.js';
import { createThumbQueue } from './thumb-queue.js';
import {
  GRID_CHUNK, GRID_CARD_KEY, OLD_DENSITY_KEY, columnsFor, densityStep, readCardWidth,
  formatBrowserSize, formatBrowserDate, typeTag,
} from './browser-logic.js';

const SCROLL_THRESHOLD = 800;
const GRID_GAP = 12;

export function initGrid(b) {
  try {
    localStorage.removeItem(OLD_DENSITY_KEY);
  } catch {
    // storage unavailable: nothing to remove
  }
  b._cardMin = readCardWidth(lsGet(GRID_CARD_KEY));
  b._gridCols = 1;
  b._renderedCount = 0;
  b._thumbMaxUsed = 0;
  b._thumbGenId = 0;
  b.thumbCache = new Map();
  b.thumbCacheSizes = new Map();
  b._cards = new Map();
  b._thumbQueue = createThumbQueue({ generation: () => b._thumbGenId, run: (job) => fetchThumb(b, job) });
  b._imgIcon = getIconSVG('image', 28);

  const content = b.el('br-content');
  content.addEventListener('scroll', () => {
    if (b._renderedCount >= b.filteredImages.length) return;
    if (content.scrollTop + content.clientHeight >= content.scrollHeight - SCROLL_THRESHOLD) appendGridChunk(b);
  }, { passive: true });
  // Laid out in the next frame: new columns change the content's size, which would otherwise
  // report to this observer again within the same frame.
  let pending = false;
  new ResizeObserver(() => {
    if (pending) return;
    pending = true;
    b.win.requestAnimationFrame(() => {
      pending = false;
      layoutColumns(b);
    });
  }).observe(content);

  let edgeShown = null;
  let storeTimer = null;
  content.addEventListener('wheel', (e) => {
    if (!e.ctrlKey) return;
    e.preventDefault();
    const { width, edge } = densityStep(b._cardMin, e.deltaY < 0);
    if (edge) {
      if (edgeShown !== edge) showToast(edge === 'max' ? '缩略图已到最大' : '缩略图已到最小', 'info', 1400);
      edgeShown = edge;
      return;
    }
    edgeShown = null;
    b._cardMin = width;
    layoutColumns(b);
    clearTimeout(storeTimer);
    storeTimer = setTimeout(() => lsSet(GRID_CARD_KEY, b._cardMin), 200);
  }, { passive: false });
}

export function layoutColumns(b) {
  b._gridMetrics = null;
  const content = b.el('br-content');
  const cols = columnsFor(content.clientWidth - 24, b._cardMin);
  b._gridCols = cols;
  b.el('br-grid-container').style.setProperty('--br-cols', String(cols));
  clearTimeout(b._sizeCheckTimer);
  b._sizeCheckTimer = setTimeout(() => {
    if (!b.currentDir || !b.filteredImages.length || content.clientWidth <= 0 || b.viewMode !== 'grid') return;
    if (thumbSizeForGrid(b) > b._thumbMaxUsed) loadThumbnails(b, true);
  }, 300);
}

// What a card shows of its entry; a card whose entry still has the same facts can stay.
function cardSignature(e) {
  return [e.name, e.size, e.modified, e._pairSize ?? '', e._pair ? e._pair.raw : ''].join('|');
}

function cardHtml(b, e) {
  const name = escHtml(e.name);
  const pair = e._pair ? '<span class="thumb-pair" title="RAW + JPG 配对，看图时可切换">RAW+JPG</span>' : '';
  const tag = typeTag(e.name);
  const title = e._pair ? `${name}（RAW+JPG 配对）` : name;
  const path = escHtml(e.path);
  return `<div class="thumb-card" data-path="${path}" data-sig="${escHtml(cardSignature(e))}" draggable="true" title="${title}">`
    + `<div class="thumb-img" data-path="${path}"><span class="thumb-loading"></span></div>`
    + `<div class="thumb-name">${name}</div>`
    + `<div class="thumb-meta"><span class="thumb-size">${formatBrowserSize(e._pairSize ?? e.size)}</span>${pair}`
    + `${tag ? `<span class="thumb-type">${tag}</span>` : ''}</div></div>`;
}

function rowHtml(b, e) {
  const name = escHtml(e.name);
  const pair = e._pair ? '<span class="thumb-pair" title="RAW + JPG 配对，看图时可切换">RAW+JPG</span>' : '';
  return `<div class="list-row" data-path="${escHtml(e.path)}" data-sig="${escHtml(cardSignature(e))}" title="${name}">`
    + `<span class="list-icon">${b._listIcon ??= getIconSVG('image', 15)}</span>`
    + `<span class="list-name">${name}${pair}</span>`
    + `<span class="list-size">${formatBrowserSize(e._pairSize ?? e.size)}</span>`
    + `<span class="list-date">${formatBrowserDate(e.modified)}</span></div>`;
}

// reuseCards: the cards of entries that did not change are moved into the new grid as they are,
// with their thumbnails already decoded.
export function renderGrid(b, { keepScroll = false, reuseCards = false } = {}) {
  const content = b.el('br-content');
  const grid = b.el('br-grid-container');
  const list = b.el('br-list-container');
  const top = content.scrollTop;
  b._reusable = reuseCards ? new Map(b._cards) : null;
  // A chunk off screen is not laid out and counts with its estimated size; new chunks take the
  // sizes of the ones they replace, so neither the scroll position nor the panes' widths move.
  b._chunkSizes = keepScroll ? [...grid.children, ...list.children].map((c) => [c.offsetWidth, c.offsetHeight]) : null;
  try {
    fillGrid(b, { content, grid, list, top, keepScroll });
  } finally {
    b._reusable = null;
    b._chunkSizes = null;
  }
}

function fillGrid(b, { content, grid, list, top, keepScroll }) {
  b._gridMetrics = null;
  b._renderedCount = 0;
  b._cards.clear();
  grid.replaceChildren();
  list.replaceChildren();
  if (!b.filteredImages.length) {
    grid.hidden = true;
    list.hidden = true;
    b.el('br-empty').hidden = b._scanning;
    return;
  }
  b.el('br-empty').hidden = true;
  grid.hidden = b.viewMode !== 'grid';
  list.hidden = b.viewMode !== 'list';
  content.scrollTop = 0;
  appendGridChunk(b);
  if (keepScroll && top > 0) {
    while (b._renderedCount < b.filteredImages.length && content.scrollHeight < top + content.clientHeight * 2) {
      appendGridChunk(b);
    }
    content.scrollTop = top;
  }
  b._redrawSelection();
}

// Clears the grid at once, without the empty state: a folder being listed.
export function clearGrid(b) {
  b._renderedCount = 0;
  b._cards.clear();
  b.el('br-grid-container').replaceChildren();
  b.el('br-list-container').replaceChildren();
  b.el('br-empty').hidden = true;
}

export function appendGridChunk(b) {
  const start = b._renderedCount;
  const end = Math.min(b.filteredImages.length, start + GRID_CHUNK);
  if (end <= start) return;
  const grid = b.viewMode === 'grid';
  const items = b.filteredImages.slice(start, end);
  // Each chunk of cards is a grid of its own: a thumbnail arriving lays out its chunk only, not
  // every card of a folder of thousands.
  const chunk = b.doc.createElement('div');
  chunk.className = grid ? 'br-chunk' : 'br-list-chunk';
  const box = b.el(grid ? 'br-grid-container' : 'br-list-container');
  const [width, height] = b._chunkSizes?.[box.children.length] ?? [0, 0];
  if (width > 0 && height > 0) chunk.style.containIntrinsicSize = `auto ${width}px auto ${height}px`;
  chunk.innerHTML = items.map((e) => (grid ? cardHtml(b, e) : rowHtml(b, e))).join('');
  const nodes = [...chunk.children];
  if (b._reusable) {
    const kind = grid ? 'thumb-card' : 'list-row';
    nodes.forEach((fresh, i) => {
      const old = b._reusable.get(items[i].path);
      if (!old || !old.classList.contains(kind) || old.dataset.sig !== fresh.dataset.sig) return;
      if (grid && !b.thumbCache.has(items[i].path)) return;
      chunk.replaceChild(old, fresh);
      nodes[i] = old;
    });
  }
  nodes.forEach((n, i) => b._cards.set(items[i].path, n));
  box.append(chunk);
  b._renderedCount = end;
  if (grid) loadThumbnails(b);
  b._redrawSelection(nodes);
  b._drawCullBadges?.(nodes);
}

export function renderUpTo(b, index) {
  while (b._renderedCount <= index && b._renderedCount < b.filteredImages.length) appendGridChunk(b);
}

// The size step and the row height, measured once per layout: measuring forces a layout, which
// a chunk appended while scrolling must not pay again.
function gridMetrics(b, boxes) {
  if (b._gridMetrics) return b._gridMetrics;
  const first = boxes[0]?.parentElement;
  const rowH = first ? first.offsetHeight + GRID_GAP : 0;
  const m = { need: thumbSizeForGrid(b), rowH, top: first?.offsetTop ?? 0 };
  if (rowH > 0) b._gridMetrics = m;
  return m;
}

export function thumbSizeForGrid(b) {
  const grid = b.el('br-grid-container');
  let width = grid.querySelector('.thumb-card')?.getBoundingClientRect().width ?? 0;
  if (!(width > 0)) width = (grid.clientWidth - GRID_GAP * (b._gridCols - 1)) / b._gridCols;
  if (!(width > 0)) return 512;
  return thumbMaxForPx(width - 4, b.win.devicePixelRatio);
}

function showThumb(box, url) {
  const img = box.ownerDocument.createElement('img');
  img.alt = '';
  img.draggable = false;
  img.decoding = 'async';
  img.src = url;
  box.replaceChildren(img);
}

// The index of the first card in view, so that the boxes the user sees are asked first.
function firstVisibleIndex(b, boxes, { rowH, top }) {
  if (!(rowH > 0)) return 0;
  const rowsAbove = Math.floor(Math.max(0, b.el('br-content').scrollTop - top) / rowH);
  return Math.min(boxes.length - 1, rowsAbove * b._gridCols);
}

export function loadThumbnails(b, refresh = false) {
  const boxes = [...b.el('br-grid-container').querySelectorAll('.thumb-img')];
  const gen = ++b._thumbGenId;
  b._thumbQueue.prune();
  if (!boxes.length) return;
  const metrics = gridMetrics(b, boxes);
  const need = metrics.need;
  let all = refresh;
  if (need > b._thumbMaxUsed) {
    all = true;
    b._thumbMaxUsed = need;
    for (const box of boxes) delete box.dataset.thumbFilled;
  }
  const start = firstVisibleIndex(b, boxes, metrics);
  const ordered = start > 0 ? boxes.slice(start).concat(boxes.slice(0, start)) : boxes;
  const jobs = [];
  for (const box of ordered) {
    const filled = box.dataset.thumbFilled === '1';
    if (filled && Number(box.dataset.thumbMax) >= need && !all) continue;
    if (Number(box.dataset.thumbLoading) >= need) continue;
    const path = box.dataset.path;
    const cached = b.thumbCache.get(path);
    const size = b.thumbCacheSizes.get(path) ?? 0;
    if (cached && size >= need) {
      if (!filled || all) showThumb(box, cached);
      box.dataset.thumbFilled = '1';
      box.dataset.thumbMax = String(size);
      continue;
    }
    jobs.push({ gen, box, path, need, skip: () => box.dataset.thumbFilled === '1' && Number(box.dataset.thumbMax) >= need });
  }
  b._thumbQueue.push(jobs);
}

async function fetchThumb(b, { box, path, need, gen }) {
  box.dataset.thumbLoading = String(need);
  let bytes;
  try {
    bytes = await b.invoke('generate_thumbnail', { path, maxSize: need });
  } catch (err) {
    if (gen === b._thumbGenId || box.isConnected) {
      box.dataset.thumbFilled = '1';
      box.dataset.thumbMax = String(need);
      box.innerHTML = `<span class="thumb-error" title="${escHtml(`缩略图生成失败：${err?.message ?? err}`)}">${b._imgIcon}</span>`;
    }
    return;
  } finally {
    delete box.dataset.thumbLoading;
  }
  if (!box.isConnected) return;
  const url = URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'image/jpeg' }));
  const old = b.thumbCache.get(path);
  if (old) URL.revokeObjectURL(old);
  b.thumbCache.set(path, url);
  b.thumbCacheSizes.set(path, need);
  showThumb(box, url);
  box.dataset.thumbFilled = '1';
  box.dataset.thumbMax = String(need);
}

export function invalidateThumbCache(b, paths) {
  const list = paths ? [...paths] : [...b.thumbCache.keys()];
  for (const p of list) {
    const url = b.thumbCache.get(p);
    if (url) URL.revokeObjectURL(url);
    b.thumbCache.delete(p);
    b.thumbCacheSizes.delete(p);
  }
}
