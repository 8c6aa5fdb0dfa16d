// The folder browser's rules as plain functions over plain values: the name order, filtering and
// sorting, the status bar's texts, keyboard moves, the custom order, the sidebar groups and the
// pane bounds. No DOM, so Node's test runner loads this module as it stands.

import { formatSize } from '../kit/format.js';
import { dirOf, nameOf, samePath } from '../kit/paths.js';

export const SORT_MODES = Object.freeze([
  { key: 'name-natural', label: '名称', dir: 1 },
  { key: 'size', label: '大小', dir: -1 },
  { key: 'modified', label: '修改时间', dir: -1 },
  { key: 'taken', label: '拍摄时间', dir: -1 },
  { key: 'custom', label: '自定义（拖拽）', dir: 1 },
]);
const SORT_KEYS = SORT_MODES.map((m) => m.key);

export const SORT_MODE_KEY = 'quorvant.sort_mode';
export const SORT_DIR_KEY = 'quorvant.sort_dir';
export const SIDEBAR_WIDTH_KEY = 'quorvant.sidebar-width';
export const SPLITTER_KEY = 'quorvant.splitter-content-width';
export const GRID_CARD_KEY = 'quorvant.grid_card';
export const OLD_DENSITY_KEY = 'quorvant.grid_density';

export const GRID_CHUNK = 100;
export const MAX_COLS = 20;
export const CARD_MIN = 100;
export const CARD_MAX = 360;
export const CARD_DEFAULT = 180;
export const SIDEBAR_DEFAULT = 220;
export const SIDEBAR_MIN = 160;
export const SPLIT_MIN = 200;

const collator = new Intl.Collator(undefined);
const localeCompare = (a, b) => collator.compare(a, b);

function runsOf(text) {
  return String(text).match(/\d+|\D+/g) ?? [];
}

// Digit runs compare as numbers and come before text runs at the same place; text runs follow
// the locale's collation. 7 and 007 are equal, so such names keep their relative order.
export function naturalCompare(a, b) {
  const ra = runsOf(a);
  const rb = runsOf(b);
  const n = Math.min(ra.length, rb.length);
  for (let i = 0; i < n; i++) {
    const da = /^\d/.test(ra[i]);
    const db = /^\d/.test(rb[i]);
    const na = da ? Number(ra[i]) : Infinity;
    const nb = db ? Number(rb[i]) : Infinity;
    const diff = na - nb;
    if (diff && !Number.isNaN(diff)) return diff;
    const c = localeCompare(da ? '' : ra[i], db ? '' : rb[i]);
    if (c) return c;
  }
  return ra.length - rb.length;
}

// An extension is the text after the last "." of the name, lower-cased; a name whose only "."
// is its first character has none.
export function extOfName(name) {
  const s = String(name ?? '');
  const i = s.lastIndexOf('.');
  return i > 0 ? s.slice(i + 1).toLowerCase() : '';
}

// A RAW+JPG pair has the extensions of all its files.
export function entryExts(entry) {
  const paths = Array.isArray(entry?._pairPaths) && entry._pairPaths.length ? entry._pairPaths : null;
  const exts = paths ? paths.map((p) => extOfName(nameOf(p))) : [extOfName(entry?.name ?? nameOf(entry?.path))];
  return [...new Set(exts.filter(Boolean))];
}

function matchesQuery(entry, q) {
  if (String(entry.name ?? '').toLowerCase().includes(q)) return true;
  return (entry._pairPaths ?? []).some((p) => nameOf(p).toLowerCase().includes(q));
}

function compareBy(mode, a, b) {
  switch (mode) {
    case 'name-natural':
      return naturalCompare(String(a.name ?? '').toLowerCase(), String(b.name ?? '').toLowerCase());
    case 'size':
      return (Number(a.size) || 0) - (Number(b.size) || 0);
    case 'modified':
      return (Number(a.modified) || 0) - (Number(b.modified) || 0);
    case 'taken':
      return localeCompare(a.taken_at ?? '', b.taken_at ?? '');
    default:
      return 0;
  }
}

// filteredImages from images: search, the date and type filters, then the sort (stable).
// filters: {dateFrom, dateTo: Date | null, formats: Set of lower-case extensions}.
export function filterAndSort(images, { query = '', filters = {}, sortBy = 'name-natural', sortDir = 1, customOrder = [] } = {}) {
  let list = Array.isArray(images) ? images.slice() : [];
  const q = String(query ?? '').trim().toLowerCase();
  if (q) list = list.filter((e) => matchesQuery(e, q));
  const from = filters.dateFrom ?? null;
  const to = filters.dateTo ?? null;
  const formats = filters.formats ?? new Set();
  if (from || to || formats.size) {
    list = list.filter((e) => {
      if (from || to) {
        if (e.modified === null || e.modified === undefined) return false;
        const t = Number(e.modified) * 1000;
        if (from && t < from.getTime()) return false;
        if (to && t > to.getTime()) return false;
      }
      return !formats.size || entryExts(e).some((x) => formats.has(x));
    });
  }
  if (sortBy === 'custom') {
    if (customOrder.length) {
      const pos = new Map(customOrder.map((p, i) => [p, i]));
      const rank = (e) => (pos.has(e.path) ? pos.get(e.path) : Infinity);
      list = list
        .map((e, i) => ({ e, i, r: rank(e) }))
        .sort((x, y) => (x.r === y.r ? x.i - y.i : x.r < y.r ? -1 : 1))
        .map((x) => x.e);
    }
    return list;
  }
  const dir = sortDir === -1 ? -1 : 1;
  return list.sort((a, b) => compareBy(sortBy, a, b) * dir);
}

export function sortModeOf(key) {
  return SORT_MODES.find((m) => m.key === key) ?? null;
}

// The stored mode and direction; anything unreadable gives the defaults.
export function readSortPrefs(get) {
  let mode = null;
  let dir = null;
  try {
    mode = get(SORT_MODE_KEY);
    dir = get(SORT_DIR_KEY);
  } catch {
    // storage unavailable: defaults
  }
  return { sortBy: SORT_KEYS.includes(mode) ? mode : 'name-natural', sortDir: dir === '-1' ? -1 : 1 };
}

// Choosing the active mode (other than custom) reverses it; another mode starts at its default.
export function chooseSortMode(current, key) {
  const mode = sortModeOf(key);
  if (!mode) return current;
  if (current.sortBy === key && key !== 'custom') return { sortBy: key, sortDir: -current.sortDir };
  return { sortBy: key, sortDir: mode.dir };
}

export function sortButtonLabel(sortBy, sortDir) {
  const mode = sortModeOf(sortBy);
  if (!mode) return '排序';
  if (sortBy === 'custom') return mode.label;
  return `${mode.label} ${sortDir === -1 ? '↓' : '↑'}`;
}

// Sizes of the browser: "—" for none.
export function formatBrowserSize(bytes) {
  const b = Number(bytes) || 0;
  return b > 0 ? formatSize(b) : '—';
}

const pad2 = (n) => String(n).padStart(2, '0');

export function formatBrowserDate(seconds) {
  if (seconds === null || seconds === undefined || !Number.isFinite(Number(seconds))) return '—';
  const d = new Date(Number(seconds) * 1000);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

const entrySize = (e) => Number(e?._pairSize ?? e?.size) || 0;

export function statusText({ images, filtered, selected }) {
  const sel = selected ?? new Set();
  if (sel.size > 1) {
    const total = (images ?? []).filter((e) => sel.has(e.path)).reduce((s, e) => s + entrySize(e), 0);
    return `已选中 ${sel.size}/${(filtered ?? []).length} 张图片，共 ${formatBrowserSize(total)}`;
  }
  const list = filtered ?? [];
  return `${list.length} 张图片，共 ${formatBrowserSize(list.reduce((s, e) => s + entrySize(e), 0))}`;
}

// The index a keyboard move selects, or null when the key moves nothing.
export function moveSelectionIndex({ dir, count, cur = -1, cols = 1, list = false }) {
  if (!(count > 0)) return null;
  const last = count - 1;
  const focused = cur >= 0;
  const base = focused ? cur : 0;
  const row = list ? 1 : Math.max(1, cols);
  const page = list ? 5 : 3 * row;
  let next;
  switch (dir) {
    case 'home': next = 0; break;
    case 'end': next = last; break;
    case 'arrowleft': next = focused ? base - 1 : 0; break;
    case 'arrowright': next = focused ? base + 1 : 0; break;
    case 'arrowup': next = focused ? base - row : 0; break;
    case 'arrowdown': next = focused ? base + row : 0; break;
    case 'pageup': next = base - page; break;
    case 'pagedown': next = base + page; break;
    default: return null;
  }
  return Math.min(last, Math.max(0, next));
}

// The custom order after dropping `moved` before or after `target`; null when nothing changes.
export function reorder(order, moved, target, after) {
  if (samePath(moved, target)) return null;
  const from = order.indexOf(moved);
  if (from < 0 || order.indexOf(target) < 0) return null;
  const next = order.slice();
  next.splice(from, 1);
  const at = next.indexOf(target) + (after ? 1 : 0);
  next.splice(at, 0, moved);
  return next;
}

// A saved order keeps only the paths that still exist, in saved order.
export function restoreOrder(saved, images) {
  if (!Array.isArray(saved) || !saved.length) return null;
  const present = new Set((images ?? []).map((e) => e.path));
  return saved.filter((p) => typeof p === 'string' && present.has(p));
}

const MONTHS = ['1月', '2月', '3月', '4月', '5月', '6月', '7月', '8月', '9月', '10月', '11月', '12月'];

// Month groups by local modification time, newest first; an entry without a time counts in the
// current month.
export function dateGroups(images, now = new Date()) {
  const counts = new Map();
  for (const e of images ?? []) {
    const d = e.modified === null || e.modified === undefined ? now : new Date(Number(e.modified) * 1000);
    const key = `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts.keys()].sort().reverse().map((key) => {
    const [y, m] = key.split('-').map(Number);
    return { key, year: y, month: m, label: `${y}年${MONTHS[m - 1]}`, count: counts.get(key) };
  });
}

// The first and last instant of a month, local time.
export function monthBounds(year, month) {
  return { dateFrom: new Date(year, month - 1, 1, 0, 0, 0), dateTo: new Date(year, month, 0, 23, 59, 59) };
}

export function typeGroups(images) {
  const counts = new Map();
  for (const e of images ?? []) {
    for (const x of entryExts(e)) counts.set(x, (counts.get(x) ?? 0) + 1);
  }
  // Map keeps first-seen order and Array#sort is stable, so ties stay in that order.
  return [...counts.entries()].map(([ext, count]) => ({ ext, count })).sort((a, b) => b.count - a.count);
}

// The settings record of a folder's filter, and the filter it restores.
export function filterRecord(filters) {
  const formats = [...(filters.formats ?? [])];
  return {
    enabled: Boolean(formats.length || filters.dateFrom || filters.dateTo),
    formats,
    date_from: filters.dateFrom ? filters.dateFrom.toISOString() : null,
    date_to: filters.dateTo ? filters.dateTo.toISOString() : null,
  };
}

export function filtersFromRecord(rec) {
  const date = (t) => {
    if (typeof t !== 'string' || !t) return null;
    const d = new Date(t);
    return Number.isNaN(d.getTime()) ? null : d;
  };
  return {
    dateFrom: date(rec?.date_from),
    dateTo: date(rec?.date_to),
    formats: new Set(Array.isArray(rec?.formats) ? rec.formats.filter((x) => typeof x === 'string').map((x) => x.toLowerCase()) : []),
  };
}

export const filterKey = (dir) => `filter:${dir}`;
export const customOrderKey = (dir) => `customOrder:${dir}`;

export function clampSidebarWidth(px, windowWidth) {
  const n = Number(px);
  const max = Math.max(SIDEBAR_MIN, Math.floor((Number(windowWidth) || 0) / 3));
  const w = Number.isFinite(n) ? Math.round(n) : SIDEBAR_DEFAULT;
  return Math.min(max, Math.max(SIDEBAR_MIN, w));
}

export function clampSplit(px, wrapperWidth) {
  return Math.min(Math.max(SPLIT_MIN, wrapperWidth - SPLIT_MIN), Math.max(SPLIT_MIN, px));
}

export function readCardWidth(stored) {
  const n = Number(stored);
  if (stored === null || stored === undefined || stored === '' || !Number.isFinite(n)) return CARD_DEFAULT;
  return Math.min(CARD_MAX, Math.max(CARD_MIN, Math.round(n)));
}

// One Ctrl+wheel notch: {width, edge} where edge is "max" / "min" when clamping kept the width.
export function densityStep(current, up) {
  const step = Math.max(8, Math.round(current * 0.08));
  const width = Math.min(CARD_MAX, Math.max(CARD_MIN, current + (up ? step : -step)));
  return width === current ? { width, edge: up ? 'max' : 'min' } : { width, edge: null };
}

export function columnsFor(contentWidth, cardMin) {
  return Math.min(MAX_COLS, Math.max(1, Math.floor((Number(contentWidth) || 0) / cardMin)));
}

// The position text of a preview: 31.230416, 121.473701 gives "31.23°N 121.5°E".
export function positionText(lat, lon) {
  const fmt = (v) => String(Number(Math.abs(v).toPrecision(4)));
  return `${fmt(lat)}°${lat >= 0 ? 'N' : 'S'} ${fmt(lon)}°${lon >= 0 ? 'E' : 'W'}`;
}

// Whether a written path lies directly in the folder shown (exact comparison, "/" only).
export function liesIn(path, dir) {
  const strip = (p) => (p.length > 1 ? p.replace(/\/+$/, '') : p);
  return typeof path === 'string' && typeof dir === 'string' && samePath(strip(dirOf(path)), strip(dir));
}

// The multi-selection summary: the extensions in first-seen order with counts.
export function formatDistribution(entries) {
  const counts = new Map();
  for (const e of entries) {
    const x = extOfName(e.name ?? nameOf(e.path)).toUpperCase();
    counts.set(x, (counts.get(x) ?? 0) + 1);
  }
  return [...counts.entries()].map(([x, n]) => `${x}: ${n}`).join(', ');
}

// The tag on a card: the extension in upper case when it is 1 to 5 letters or digits.
export function typeTag(name) {
  const s = String(name ?? '');
  const i = s.lastIndexOf('.');
  if (i < 0) return '';
  const x = s.slice(i + 1);
  return /^[A-Za-z0-9]{1,5}$/.test(x) ? x.toUpperCase() : '';
}
