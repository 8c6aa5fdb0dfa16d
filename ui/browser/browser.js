// The folder browser: one folder's images as a grid or list beside the folder tree, with
// selection, a preview pane, search, filters, sort modes and a custom order. Every asynchronous
// step compares the generation it started under with the current one, so that a late answer for
// a folder the user has left changes nothing.

import { watchDirectory } from '../kit/folder-watch.js';
import { mapLimit } from '../kit/map-limit.js';
import { dirOf, samePath, uniquePaths } from '../kit/paths.js';
import { lsGet, lsSet } from '../kit/storage.js';
import { groupRawJpgPairs, indexOfPathInList, canonicalPathInList } from '../viewer/pairing.js';
import {
  SORT_MODES, SORT_MODE_KEY, SORT_DIR_KEY, filterAndSort, readSortPrefs, chooseSortMode,
  sortButtonLabel, statusText, moveSelectionIndex, reorder, restoreOrder, filterRecord,
  filtersFromRecord, filterKey, customOrderKey, liesIn,
} from './browser-logic.js';
import { layoutHtml, initPanes } from './browser-layout.js';
import {
  initGrid, renderGrid, clearGrid, renderUpTo, invalidateThumbCache, layoutColumns,
} from './browser-grid.js';
import {
  initSidebar, loadTree, refreshTree, renderTree, renderDateGroups, renderTypeGroups, clearDateHighlight,
} from './browser-sidebar.js';
import { updatePreview, previewFollow, showMultiSummary, initPreviewWheel } from './browser-preview.js';
import {
  initCull, toggleCullMode, setCullMode, setCullIntent, applyCull, toggleCullMark, removeDeletedFromCull,
  markedPaths, storeMarks, restoreMarks, drawCullBadges, refreshCullDisplay,
} from './browser-cull.js';

const SEARCH_DELAY_MS = 300;
const TAKEN_LIMIT = 6;
const ignore = () => {};
const noFilters = () => ({ dateFrom: null, dateTo: null, formats: new Set() });

// A transparent 1 × 1 picture: the page's own drag image stays invisible, the native drag out of
// the window shows its own.
const EMPTY_GIF = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

export class Browser {
  // options: invoke, convertFileSrc, container, onOpenImage(path, list), and the page's services:
  // loadSettings(), updateSettings(mutate), chooseFolder() → path | null, startDrag(paths) →
  // promise, doc, win, storage (local storage unless given).
  constructor({ invoke, convertFileSrc, container, onOpenImage, loadSettings, updateSettings, chooseFolder, startDrag, doc, win, storage }) {
    this.invoke = invoke;
    this.convertFileSrc = convertFileSrc;
    this.container = container;
    this.onOpenImage = onOpenImage;
    this.loadSettings = loadSettings;
    this.updateSettings = updateSettings;
    this._chooseFolder = chooseFolder;
    this._startDrag = startDrag;
    this.doc = doc ?? container.ownerDocument;
    this.win = win ?? this.doc.defaultView;

    this.currentDir = null;
    this.images = [];
    this.filteredImages = [];
    this.folderTree = null;
    this.expandedFolders = new Set();
    this.selectedPath = null;
    this.selectedPaths = new Set();
    this.lastSelectedIndex = -1;
    this.viewMode = 'grid';
    const prefs = readSortPrefs((k) => lsGet(k));
    this.sortBy = prefs.sortBy;
    this.sortDir = prefs.sortDir;
    this.customOrder = [];
    this._customOrderDirty = false;
    this.searchQuery = '';
    this.filters = noFilters();
    this.cullMode = false;
    this.cullIntent = null;
    this.cullMarks = new Set();
    // Where the culling marks are kept between runs: the page's local storage.
    this.storage = storage ?? undefined;
    this._folderGenId = 0;
    this._scanGeneration = 0;
    this._previewGen = 0;
    this._scanning = false;
    this._scanPromise = null;
    this._restoreFilter = false;
    this._drag = null;

    this.container.innerHTML = layoutHtml();
    this.container.classList.add('browser');
    initGrid(this);
    initSidebar(this);
    initPanes(this);
    initPreviewWheel(this);
    initCull(this);
    this._bindEvents();
    this._updateSortButton();
    this._restoreViewMode();
  }

  el(id) {
    return this.doc.getElementById(id);
  }

  _emit(name, detail) {
    this.win.dispatchEvent(new CustomEvent(name, detail === undefined ? undefined : { detail }));
  }

  show() {
    this.container.removeAttribute('hidden');
    this.container.style.display = 'flex';
    layoutColumns(this);
  }

  hide() {
    this.container.setAttribute('hidden', '');
    this.container.style.display = 'none';
  }

  get visible() {
    return !this.container.hasAttribute('hidden');
  }

  // ---- Opening and listing ----------------------------------------------------------------

  async openFolder(dirPath, skipTreeReload = false) {
    if (!dirPath) return;
    this._emit('browser-folder-opening');
    if (this.currentDir) storeMarks(this);
    const changed = !samePath(this.currentDir, dirPath);
    this.currentDir = dirPath;
    watchDirectory(this.invoke, dirPath);
    Promise.resolve().then(() => this.invoke('capture_set_current_dir', { dir: dirPath })).catch(ignore);
    this.invalidateThumbCache();
    this._thumbGenId += 1;
    const gen = ++this._folderGenId;
    this.selectedPaths = new Set();
    this.selectedPath = null;
    this.lastSelectedIndex = -1;
    this.filters = noFilters();
    clearDateHighlight(this);
    if (changed) {
      this.images = [];
      this.filteredImages = [];
      updatePreview(this, null);
      clearGrid(this);
      this._updateStatusBar();
    }
    this._restoreFilter = true;
    let scan = this._loadImages(dirPath);
    await scan;
    while (this._scanPromise && this._scanPromise !== scan && gen === this._folderGenId) {
      scan = this._scanPromise;
      await scan;
    }
    if (gen !== this._folderGenId) return;
    this.customOrder = [];
    this._customOrderDirty = false;
    if (this.sortBy === 'custom') {
      this.customOrder = this.images.map((e) => e.path);
      const restored = await this._loadCustomOrder();
      if (gen !== this._folderGenId) return;
      if (restored && !this._drag) this._refilter();
    }
    if (!skipTreeReload) {
      this.expandedFolders.clear();
      await loadTree(this, dirPath);
      if (gen !== this._folderGenId) return;
    } else {
      renderTree(this);
    }
    renderDateGroups(this);
    restoreMarks(this);
    if (this.filteredImages.length) {
      const first = this.filteredImages[0].path;
      this.selectedPaths = new Set([first]);
      this.selectedPath = first;
      this.lastSelectedIndex = 0;
      this._redrawSelection();
      updatePreview(this, first);
      this._updateStatusBar();
    }
  }

  _loadImages(dirPath, { inPlace = false } = {}) {
    const p = this._scanImages(dirPath, inPlace);
    this._scanPromise = p;
    p.finally(() => {
      if (this._scanPromise === p) this._scanPromise = null;
    }).catch(ignore);
    return p;
  }

  // inPlace: the grid keeps its scroll position and the cards of unchanged entries.
  async _scanImages(dirPath, inPlace = false) {
    const scanGen = ++this._scanGeneration;
    const current = () => scanGen === this._scanGeneration && samePath(this.currentDir, dirPath);
    this._scanning = true;
    try {
      const reply = await this.invoke('scan_folder', { dirPath, watch: false });
      const list = groupRawJpgPairs(Array.isArray(reply) ? reply : []);
      if (!current()) return false;
      const restoring = this._restoreFilter;
      let settings = null;
      if (restoring) {
        settings = await Promise.resolve().then(() => this.loadSettings()).catch(() => null);
        if (!current()) return false;
      }
      this._keepDisplayFacts(list);
      this.images = list;
      if (restoring) {
        const rec = settings?._filter_states?.[filterKey(dirPath)];
        if (rec) this.filters = filtersFromRecord(rec);
        this._restoreFilter = false;
      }
      this._scanning = false;
      this._applyFilter();
      renderGrid(this, { keepScroll: inPlace, reuseCards: inPlace });
      this._updateStatusBar();
      renderTypeGroups(this);
      // The shooting times arrive later; until then the list stands in name order.
      if (this.sortBy === 'taken') this._resortWhenTaken(current);
      return true;
    } catch (err) {
      if (!current()) return false;
      console.error('scan_folder error:', err);
      this._scanning = false;
      this.images = [];
      this.filteredImages = [];
      renderGrid(this);
      this._updateStatusBar();
      return false;
    } finally {
      if (scanGen === this._scanGeneration) this._scanning = false;
    }
  }

  // A rescan keeps what the old entries already learnt (shooting times, display paths).
  _keepDisplayFacts(list) {
    if (!this.images.length) return;
    const old = new Map(this.images.map((e) => [e.path, e]));
    for (const e of list) {
      const o = old.get(e.path);
      if (!o || o.modified !== e.modified || o.size !== e.size) continue;
      for (const k of ['taken_at', '_dispPath', '_isPreview']) if (o[k] !== undefined) e[k] = o[k];
    }
  }

  // A rescan that leaves everything else as it is: the tree, the scroll position and the
  // thumbnails already shown. Reopening would reload every thumbnail of a large folder after
  // one file went.
  // tree: the folder tree is read again too. refocus(list) → path: where the focus goes when the
  // focused entry is gone (a delete knows better than "the first one still selected"), so the
  // preview pane does not close and reopen around it.
  async refreshGrid({ tree = false, refocus = null } = {}) {
    if (!this.currentDir) return;
    try {
      const ok = await this._loadImages(this.currentDir, { inPlace: true });
      if (!ok) return;
      if (tree) await refreshTree(this);
      const present = new Set(this.images.map((e) => e.path));
      this.selectedPaths = new Set([...this.selectedPaths].filter((p) => present.has(p)));
      const instead = this.selectedPath && !present.has(this.selectedPath) ? refocus?.(this.filteredImages) : null;
      if (instead && present.has(instead)) {
        this.selectedPaths = new Set([instead]);
        this.selectedPath = instead;
        this.lastSelectedIndex = indexOfPathInList(this.filteredImages, instead);
        updatePreview(this, instead);
      } else if (this.selectedPath && !present.has(this.selectedPath)) {
        this.selectedPath = this.selectedPaths.values().next().value ?? null;
        this.lastSelectedIndex = this.selectedPath ? indexOfPathInList(this.filteredImages, this.selectedPath) : -1;
        updatePreview(this, this.selectedPath);
      }
      this._redrawSelection();
      this._updateStatusBar();
      refreshCullDisplay(this);
    } catch {
      // a refresh never disturbs the file operation that asked for it
    }
  }

  refreshAfterWrite(paths) {
    this.invalidateThumbCache(paths);
    if (!this.currentDir) return Promise.resolve();
    const list = paths ? [...paths] : null;
    if (list && !list.some((p) => liesIn(p, this.currentDir))) return Promise.resolve();
    return this.refreshGrid();
  }

  invalidateThumbCache(paths) {
    invalidateThumbCache(this, paths);
  }

  async revealImage(path) {
    if (!path) return;
    this.show();
    const dir = dirOf(path);
    if (!samePath(this.currentDir, dir)) await this.openFolder(dir);
    const i = indexOfPathInList(this.filteredImages, path);
    if (i >= 0) this._selectIndex(i, { scroll: true });
  }

  chooseFolder() {
    return Promise.resolve()
      .then(() => this._chooseFolder())
      .then((dir) => {
        if (typeof dir === 'string' && dir) return this.openFolder(dir);
        return undefined;
      })
      .catch((err) => console.error('choose folder error:', err));
  }

  // ---- Filter, sort, status ---------------------------------------------------------------

  _applyFilter() {
    this.filteredImages = filterAndSort(this.images, {
      query: this.searchQuery,
      filters: this.filters,
      sortBy: this.sortBy,
      sortDir: this.sortDir,
      customOrder: this.customOrder,
    });
  }

  _refilter({ keepScroll = false } = {}) {
    this._applyFilter();
    renderGrid(this, { keepScroll });
    this._updateStatusBar();
  }

  _updateStatusBar() {
    this.el('br-statusbar').textContent = this.currentDir || this.images.length
      ? statusText({ images: this.images, filtered: this.filteredImages, selected: this.selectedPaths })
      : '';
  }

  _afterGroupClick() {
    this._refilter();
    this._saveFilterState();
  }

  _saveFilterState() {
    const dir = this.currentDir;
    if (!dir) return;
    const rec = filterRecord(this.filters);
    Promise.resolve().then(() => this.updateSettings((s) => {
      s._filter_states = { ...(s._filter_states ?? {}), [filterKey(dir)]: rec };
    })).catch(ignore);
  }

  _applyFilterState(saved) {
    this.filters = filtersFromRecord(saved);
  }

  async _loadExifTakenTimes(images, current) {
    const missing = images.filter((e) => e.taken_at === undefined);
    await mapLimit(missing, TAKEN_LIMIT, async (e) => {
      if (!current()) return;
      try {
        const inf = await this.invoke('get_image_info_cmd', { path: e.path });
        e.taken_at = inf?.exif?.taken_at ?? null;
      } catch {
        e.taken_at = null;
      }
    });
  }

  async _resortWhenTaken(current) {
    const before = this.images;
    await this._loadExifTakenTimes(before, current);
    if (!current() || this.images !== before || this.sortBy !== 'taken' || this._drag) return;
    this._refilter({ keepScroll: true });
  }

  _updateSortButton() {
    this.el('br-sort').querySelector('.br-sort-label').textContent = sortButtonLabel(this.sortBy, this.sortDir);
  }

  _storeSort() {
    lsSet(SORT_MODE_KEY, this.sortBy);
    lsSet(SORT_DIR_KEY, String(this.sortDir));
  }

  _toggleSortMenu() {
    const menu = this.el('br-sort-menu');
    if (!menu.hidden) {
      menu.hidden = true;
      return;
    }
    const items = SORT_MODES.map((m) => {
      const active = m.key === this.sortBy;
      const mark = active ? (m.key === 'custom' ? '✓' : `${this.sortDir === -1 ? '↓' : '↑'} ✓`) : '';
      return `<div class="item${active ? ' active' : ''}" data-sort="${m.key}"><span>${m.label}</span><span class="hint">${mark}</span></div>`;
    });
    if (this.sortBy !== 'custom') {
      items.push('<div class="sep"></div>', `<div class="item" data-sort="toggle"><span>切换升降序</span><span class="hint">当前 ${this.sortDir === -1 ? '降序 ↓' : '升序 ↑'}</span></div>`);
    }
    menu.innerHTML = items.join('');
    menu.hidden = false;
    const r = this.el('br-sort').getBoundingClientRect();
    const mw = menu.offsetWidth;
    const mh = menu.offsetHeight;
    const left = Math.max(8, r.right - mw);
    const top = r.bottom + 4 + mh > this.win.innerHeight ? r.top - 4 - mh : r.bottom + 4;
    menu.style.left = `${left}px`;
    menu.style.top = `${Math.max(0, top)}px`;
  }

  async _chooseSort(key) {
    this.el('br-sort-menu').hidden = true;
    if (key === 'toggle') {
      this.sortDir = -this.sortDir;
      this._storeSort();
      this._updateSortButton();
      this._refilter();
      return;
    }
    const next = chooseSortMode({ sortBy: this.sortBy, sortDir: this.sortDir }, key);
    this.sortBy = next.sortBy;
    this.sortDir = next.sortDir;
    this._storeSort();
    let loading = null;
    if (this.sortBy === 'custom' && !this.customOrder.length) {
      this.customOrder = this.images.map((e) => e.path);
      loading = this._loadCustomOrder();
    }
    this._updateSortButton();
    this._refilter();
    if (this.sortBy === 'taken') {
      const gen = this._folderGenId;
      this._resortWhenTaken(() => gen === this._folderGenId);
    }
    if (loading && (await loading) && this.sortBy === 'custom' && !this._drag) this._refilter({ keepScroll: true });
  }

  // ---- Custom order -----------------------------------------------------------------------

  // True when a saved order was taken in.
  async _loadCustomOrder() {
    const dir = this.currentDir;
    if (!dir) return false;
    const gen = this._folderGenId;
    let s;
    try {
      s = await this.loadSettings();
    } catch {
      return false;
    }
    if (gen !== this._folderGenId || this.sortBy !== 'custom' || this._customOrderDirty) return false;
    const order = restoreOrder(s?._custom_orders?.[customOrderKey(dir)], this.images);
    if (!order) return false;
    this.customOrder = order;
    return true;
  }

  _saveCustomOrder() {
    const dir = this.currentDir;
    if (!dir || !this._customOrderDirty) return;
    this._customOrderDirty = false;
    const order = this.customOrder.slice();
    Promise.resolve().then(() => this.updateSettings((s) => {
      s._custom_orders = { ...(s._custom_orders ?? {}), [customOrderKey(dir)]: order };
    })).catch(ignore);
  }

  // ---- Selection --------------------------------------------------------------------------

  _redrawSelection(nodes) {
    const list = nodes ?? this._cards.values();
    for (const n of list) n.classList.toggle('selected', this.selectedPaths.has(n.dataset.path));
  }

  getSelectedPaths() {
    return [...this.selectedPaths];
  }

  handleSelection(path, e) {
    const index = this.filteredImages.findIndex((x) => x.path === path);
    if (index < 0) return;
    const ctrl = Boolean(e?.ctrlKey || e?.metaKey);
    const shift = Boolean(e?.shiftKey);
    if (this.cullMode && !ctrl && !shift) {
      toggleCullMark(this, path);
      this._selectOnly(index);
      previewFollow(this, path);
      return;
    }
    if (shift && this.lastSelectedIndex >= 0) {
      const lo = Math.min(this.lastSelectedIndex, index);
      const hi = Math.max(this.lastSelectedIndex, index);
      for (let i = lo; i <= hi; i++) this.selectedPaths.add(this.filteredImages[i].path);
      this.selectedPath = path;
    } else if (ctrl) {
      if (this.selectedPaths.has(path)) this.selectedPaths.delete(path);
      else this.selectedPaths.add(path);
      this.lastSelectedIndex = index;
      this.selectedPath = path;
    } else {
      this.selectedPaths = new Set([path]);
      this.lastSelectedIndex = index;
      this.selectedPath = path;
    }
    this._redrawSelection();
    this._updateStatusBar();
    if (this.selectedPaths.size === 1) previewFollow(this, [...this.selectedPaths][0]);
    else if (this.selectedPaths.size > 1) showMultiSummary(this);
    else updatePreview(this, null);
  }

  selectAll() {
    this.selectedPaths = new Set(this.filteredImages.map((e) => e.path));
    this.lastSelectedIndex = this.filteredImages.length ? 0 : -1;
    this.selectedPath = this.filteredImages[0]?.path ?? null;
    this._redrawSelection();
    this._updateStatusBar();
  }

  selectPaths(paths, { focusLast = false, keepIfMissing = false } = {}) {
    const found = uniquePaths((paths ?? [])
      .filter((p) => indexOfPathInList(this.images, p) >= 0)
      .map((p) => canonicalPathInList(this.images, p)));
    if (!found.length && keepIfMissing) return 0;
    this.selectedPaths = new Set(found);
    this.selectedPath = found.length ? found[focusLast ? found.length - 1 : 0] : null;
    this.lastSelectedIndex = this.selectedPath ? indexOfPathInList(this.filteredImages, this.selectedPath) : -1;
    if (this.lastSelectedIndex >= 0) renderUpTo(this, this.lastSelectedIndex);
    this._redrawSelection();
    this._updateStatusBar();
    updatePreview(this, this.selectedPath);
    if (this.lastSelectedIndex >= 0) this._scrollIntoView(this.selectedPath);
    return found.length;
  }

  selectByPath(path) {
    const i = this.filteredImages.findIndex((e) => e.path === path);
    if (i < 0) return false;
    this._selectIndex(i, { scroll: true });
    return true;
  }

  _selectOnly(i) {
    const path = this.filteredImages[i].path;
    this.selectedPaths = new Set([path]);
    this.selectedPath = path;
    this.lastSelectedIndex = i;
    this._redrawSelection();
    this._updateStatusBar();
  }

  _selectIndex(i, { scroll = false } = {}) {
    renderUpTo(this, i);
    this._selectOnly(i);
    previewFollow(this, this.selectedPath);
    if (scroll) this._scrollIntoView(this.selectedPath);
  }

  _scrollIntoView(path) {
    const card = this._cards.get(path);
    card?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }

  moveSelection(dir) {
    const cur = this.selectedPath ? this.filteredImages.findIndex((e) => e.path === this.selectedPath) : -1;
    const next = moveSelectionIndex({
      dir: String(dir).toLowerCase(),
      count: this.filteredImages.length,
      cur,
      cols: this._gridCols,
      list: this.viewMode === 'list',
    });
    if (next === null) return;
    this._selectIndex(next, { scroll: true });
  }

  openSelected() {
    if (this.selectedPaths.size !== 1 || !this.selectedPath) return;
    this.onOpenImage(this.selectedPath, this.filteredImages);
  }

  copySelectedFiles() {
    this._emit('browser-contextmenu-copy', { paths: this.getSelectedPaths() });
  }

  handleRightClick(e, path) {
    if (!this.selectedPaths.has(path)) {
      const i = this.filteredImages.findIndex((x) => x.path === path);
      if (i >= 0) this._selectOnly(i);
    }
    this._emit('browser-contextmenu', {
      x: e.clientX, y: e.clientY, paths: this.getSelectedPaths(), isMultiSelect: this.selectedPaths.size > 1,
    });
  }

  // ---- Culling ----------------------------------------------------------------------------

  toggleCullMode() {
    toggleCullMode(this);
  }

  setCullMode(on) {
    setCullMode(this, on);
  }

  setCullIntent(intent) {
    setCullIntent(this, intent);
  }

  applyCull() {
    applyCull(this);
  }

  toggleCullMark(path) {
    toggleCullMark(this, path);
  }

  removeDeletedFromCull(paths) {
    removeDeletedFromCull(this, paths);
  }

  markedPaths() {
    return markedPaths(this);
  }

  markedPathsInFolder() {
    return markedPaths(this);
  }

  _drawCullBadges(nodes) {
    drawCullBadges(this, nodes);
  }

  // ---- View mode --------------------------------------------------------------------------

  _setViewMode(mode, store = true) {
    this.viewMode = mode === 'list' ? 'list' : 'grid';
    this.el('br-grid').classList.toggle('active', this.viewMode === 'grid');
    this.el('br-list').classList.toggle('active', this.viewMode === 'list');
    renderGrid(this);
    if (store) {
      const m = this.viewMode;
      Promise.resolve().then(() => this.updateSettings((s) => {
        s.browser_view_mode = m;
      })).catch(ignore);
    }
  }

  async _restoreViewMode() {
    try {
      const s = await this.loadSettings();
      if (s?.browser_view_mode === 'list' && this.viewMode !== 'list') this._setViewMode('list', false);
    } catch {
      // the grid stays
    }
  }

  // ---- Events -----------------------------------------------------------------------------

  _bindEvents() {
    const on = (id, type, fn) => this.el(id).addEventListener(type, fn);
    on('br-grid', 'click', () => this._setViewMode('grid'));
    on('br-list', 'click', () => this._setViewMode('list'));
    on('br-sort', 'click', (e) => {
      e.stopPropagation();
      this._toggleSortMenu();
    });
    on('br-sort-menu', 'click', (e) => {
      e.stopPropagation();
      const item = e.target.closest('[data-sort]');
      if (item) this._chooseSort(item.dataset.sort);
    });
    this.doc.addEventListener('click', (e) => {
      const menu = this.el('br-sort-menu');
      if (!menu.hidden && !menu.contains(e.target)) menu.hidden = true;
    });
    this.doc.addEventListener('keydown', (e) => {
      const menu = this.el('br-sort-menu');
      if (e.key !== 'Escape' || menu.hidden) return;
      menu.hidden = true;
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
    on('br-organize', 'click', () => {
      if (!this.cullMode) this._emit('browser-organize');
    });
    on('br-dedupe', 'click', () => this._emit('browser-dedupe'));
    on('br-cull', 'click', () => this.toggleCullMode());
    on('br-theme-toggle', 'click', () => this._emit('toggle-theme'));
    on('br-settings', 'click', () => this._emit('open-settings'));
    on('br-shortcuts', 'click', () => this._emit('open-shortcuts'));
    on('br-empty-open', 'click', () => this.chooseFolder());

    const search = this.el('br-search');
    const clear = this.el('br-search-clear');
    let timer = null;
    search.addEventListener('input', () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        this.searchQuery = search.value;
        clear.hidden = !search.value;
        this._refilter();
      }, SEARCH_DELAY_MS);
    });
    clear.addEventListener('click', () => {
      clearTimeout(timer);
      search.value = '';
      this.searchQuery = '';
      clear.hidden = true;
      this._refilter();
      search.focus();
    });

    const content = this.el('br-content');
    const itemOf = (e) => e.target.closest?.('.thumb-card, .list-row');
    // A thumbnail shown anew under the pointer between press and release takes the pressed
    // element out of the page, and the web view then sends no click: a release over the same item
    // stands for it.
    let pressed = null;
    let releaseClicked = false;
    content.addEventListener('mousedown', (e) => {
      pressed = e.button === 0 ? { target: e.target, item: itemOf(e) } : null;
      releaseClicked = false;
    });
    content.addEventListener('mouseup', (e) => {
      const p = pressed;
      pressed = null;
      if (!p?.item || e.button !== 0 || p.target.isConnected || itemOf(e) !== p.item) return;
      releaseClicked = true;
      this.handleSelection(p.item.dataset.path, e);
    });
    content.addEventListener('click', (e) => {
      if (releaseClicked) {
        releaseClicked = false;
        return;
      }
      const item = itemOf(e);
      if (item) this.handleSelection(item.dataset.path, e);
    });
    content.addEventListener('dblclick', (e) => {
      const item = itemOf(e);
      if (item) this.onOpenImage(item.dataset.path, this.filteredImages);
      else if (!e.target.closest('button')) this.chooseFolder();
    });
    content.addEventListener('contextmenu', (e) => {
      const item = itemOf(e);
      if (!item) return;
      e.preventDefault();
      this.handleRightClick(e, item.dataset.path);
    });
    this._bindDrag(content);
  }

  // The path the space-bar peek looks at: the card under the pointer, else the focused one.
  peekTarget() {
    const hovered = this.el('br-content').querySelector('.thumb-card:hover, .list-row:hover');
    return hovered?.dataset.path ?? this.selectedPath;
  }

  _bindDrag(content) {
    const emptyImg = new Image();
    emptyImg.src = EMPTY_GIF;
    const clearMarks = () => {
      for (const c of content.querySelectorAll('.drop-before, .drop-after')) c.classList.remove('drop-before', 'drop-after');
    };
    content.addEventListener('dragstart', (e) => {
      const card = e.target.closest?.('.thumb-card');
      if (!card) return;
      const path = card.dataset.path;
      const many = (e.ctrlKey || e.shiftKey) && this.selectedPaths.size > 1;
      this._drag = { card, path, paths: many ? this.getSelectedPaths() : [path] };
      card.classList.add('dragging');
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', path);
      e.dataTransfer.setDragImage(emptyImg, 0, 0);
      if (this.sortBy !== 'custom') {
        if (!this.customOrder.length) {
          this.customOrder = this.images.map((x) => x.path);
          this._loadCustomOrder();
        }
        this.sortBy = 'custom';
        this._updateSortButton();
      }
    });
    content.addEventListener('dragend', () => {
      this._drag?.card.classList.remove('dragging');
      this._drag = null;
      clearMarks();
    });
    content.addEventListener('dragover', (e) => {
      const card = e.target.closest?.('.thumb-card');
      if (!card || !this._drag) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      const r = card.getBoundingClientRect();
      const before = e.clientX < r.left + r.width / 2;
      for (const c of content.querySelectorAll('.drop-before, .drop-after')) if (c !== card) c.classList.remove('drop-before', 'drop-after');
      card.classList.toggle('drop-before', before);
      card.classList.toggle('drop-after', !before);
    });
    content.addEventListener('dragleave', (e) => {
      const card = e.target.closest?.('.thumb-card');
      if (card && !card.contains(e.relatedTarget)) card.classList.remove('drop-before', 'drop-after');
    });
    content.addEventListener('drop', (e) => {
      const card = e.target.closest?.('.thumb-card');
      clearMarks();
      if (!card) return;
      e.preventDefault();
      const moved = e.dataTransfer.getData('text/plain');
      const r = card.getBoundingClientRect();
      const next = reorder(this.customOrder, moved, card.dataset.path, e.clientX >= r.left + r.width / 2);
      if (!next) return;
      this.customOrder = next;
      this._customOrderDirty = true;
      this._refilter({ keepScroll: true });
      this._saveCustomOrder();
    });
    // The pointer left the window during a card drag: the system's file drag takes over. The web
    // view enters the next element before it leaves the last one and names no related target,
    // so the window is left when the element entered last is left. That leave is heard on the
    // element itself: one taken out of the page under the pointer (a thumbnail shown, a card
    // drawn anew) no longer passes its events up to the window.
    let entered = null;
    const left = (e) => {
      if (e.target !== e.currentTarget) return;
      e.target.removeEventListener('dragleave', left);
      if (e.target !== entered || !this._drag) return;
      entered = null;
      const { paths, card } = this._drag;
      card.classList.remove('dragging');
      this._drag = null;
      Promise.resolve().then(() => this._startDrag(paths)).catch((err) => console.warn('start_drag failed:', err));
    };
    this.win.addEventListener('dragstart', () => {
      entered = null;
    }, true);
    this.win.addEventListener('dragenter', (e) => {
      entered = e.target;
      entered.addEventListener('dragleave', left);
    }, true);
  }
}
