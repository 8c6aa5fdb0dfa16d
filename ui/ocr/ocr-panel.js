// The viewer's text-recognition drawer: the text and table tabs, whole-image and region
// recognition, and the boxes drawn over the picture that follow its zoom, pan, rotation and
// flips. The table tab and its copy formats are at the end of the file.

import { invoke, getClipboardWriteText, getClipboardWriteHtml } from '../page/bridge.js';
import { showToast } from '../kit/toast.js';
import { parseCssMatrix, imageView, rectOnScreen, pointToFraction, dragRegion } from './ocr-geometry.js';
import { placeCells, tableToHtml, tableToMarkdown, tableToDelimited } from './table-format.js';

const LINE_BATCH = 120;
const NO_OCR_TOAST = '此系统未安装 OCR 组件（需安装 tesseract-ocr-chi-sim 等语言包）';

let _ocrResult = null;
let _ocrBoxesVisible = true;
let _ocrTab = 'text';
let _ocrTableIndex = 0;
let _ocrCellSel = null;
let _ocrRun = 0;
let _ocrSelectMode = false;
let _ocrMarqueeStart = null;
let _ocrOverlayRaf = 0;
let _deps = {};
// Advanced whenever the body is rendered again or cleared, so a batch of lines still queued
// stops.
let _bodyRender = 0;

const doc = () => globalThis.document;
const el = (id) => doc()?.getElementById(id) ?? null;
const vs = () => _deps.viewerState ?? {};
const raf = (fn) => globalThis.requestAnimationFrame(fn);
const errText = (err) => String(err?.message ?? err);

function writeText(text) {
  const write = getClipboardWriteText();
  return Promise.resolve().then(() => (write ? write(text) : navigator.clipboard.writeText(text)));
}

function writeHtml(html, alt) {
  const write = getClipboardWriteHtml();
  return Promise.resolve().then(() => {
    if (!write) throw new Error('clipboard unavailable');
    return write(html, alt);
  });
}

export function hasOcrResult() {
  return _ocrResult !== null;
}

export function isOcrSelectMode() {
  return _ocrSelectMode;
}

// deps: viewerState {viewerMode, editMode, imageList, currentIndex, cullViewActive} (read live),
// imgEl, imageArea, viewerOverlay, exitCullView(), hasCurrentImage(), syncOcrPanelOffset(),
// onPanelOpen() (optional).
export function initOcrPanel(deps) {
  _deps = deps ?? {};
  const on = (id, type, fn) => el(id)?.addEventListener(type, fn);
  on('btn-ocr', 'click', () => runOcr());
  on('ocr-full-btn', 'click', () => runOcr());
  on('ocr-region-btn', 'click', () => {
    if (!_deps.hasCurrentImage?.()) {
      showToast('请先打开图片', 'info', 1500);
      return;
    }
    setOcrSelectMode(!_ocrSelectMode);
  });
  on('ocr-cancel-btn', 'click', () => {
    _ocrBoxesVisible = false;
    const overlay = el('ocr-overlay');
    if (overlay) overlay.textContent = '';
  });
  on('ocr-copy-all', 'click', () => {
    const lines = _ocrResult?.lines ?? [];
    if (!lines.length) return;
    writeText(lines.map((l) => l.text ?? '').join('\n'))
      .then(() => showToast('已复制全部文本', 'success', 1500))
      .catch(() => showToast('复制失败', 'error'));
  });
  on('ocr-close', 'click', () => clearOcr());
  for (const id of ['ocr-tab-text', 'ocr-tab-table']) {
    on(id, 'click', (e) => {
      const tab = e.currentTarget.dataset.tab === 'table' ? 'table' : 'text';
      if (tab === _ocrTab) return;
      _ocrTab = tab;
      _ocrCellSel = null;
      renderOcrPanel();
      refreshOcrOverlay();
      if (tab === 'table') loadOcrTables();
    });
  }
  const body = el('ocr-body');
  body?.addEventListener('click', (e) => {
    const line = e.target.closest?.('.ocr-line');
    if (line) selectOcrLine(Number(line.dataset.idx));
    const cell = e.target.closest?.('[data-ci]');
    if (cell) selectOcrTableCell(cell.dataset.ti, Number(cell.dataset.ci));
  });
  body?.addEventListener('dblclick', (e) => {
    const line = e.target.closest?.('.ocr-line');
    const text = line ? _ocrResult?.lines?.[Number(line.dataset.idx)]?.text : '';
    if (!text) return;
    writeText(text)
      .then(() => showToast('已复制该行', 'success', 1200))
      .catch(() => showToast('复制失败', 'error'));
  });
  body?.addEventListener('change', (e) => {
    if (!e.target.classList?.contains('ocr-table-pick')) return;
    _ocrTableIndex = Number.parseInt(e.target.value, 10) || 0;
    _ocrCellSel = null;
    renderOcrTable();
    refreshOcrOverlay();
  });
  el('ocr-overlay')?.addEventListener('click', (e) => {
    const box = e.target.closest?.('.ocr-box');
    if (box) selectOcrLine(Number(box.dataset.idx));
    const cell = e.target.closest?.('.ocr-cell-box');
    if (cell) selectOcrTableCell(cell.dataset.ti, Number(cell.dataset.ci));
  });
  on('ocr-copy-table', 'click', () => copyOcrTable());
  // Region mode takes the primary button before the view's panning sees it.
  _deps.imageArea?.addEventListener('mousedown', (e) => {
    if (!_ocrSelectMode || e.button !== 0) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    startOcrMarquee(e);
  }, true);
  globalThis.addEventListener?.('resize', () => refreshOcrOverlay());
  // The view animates its transform; the boxes settle where the picture comes to rest.
  _deps.imgEl?.addEventListener('transitionend', () => refreshOcrOverlay());
}

function runOcr() {
  if (!_deps.hasCurrentImage?.()) {
    showToast('请先打开图片', 'info', 1500);
    return;
  }
  if (vs().cullViewActive) {
    _deps.exitCullView?.();
    showToast('已退出双图对比，识别的是当前这张', 'info', 1600);
  }
  if (_ocrSelectMode) setOcrSelectMode(false);
  clearOcr();
  renderOcrPanel();
  doOcr(null);
}

async function doOcr(region) {
  const gen = ++_ocrRun;
  try {
    const avail = await invoke('ocr_available_cmd');
    if (_ocrRun !== gen) return;
    if (!avail) {
      clearOcr();
      showToast(NO_OCR_TOAST, 'error', 2800);
      return;
    }
    const entry = vs().imageList?.[vs().currentIndex];
    const r = await invoke('ocr_image_cmd', { path: entry?.path, region });
    if (_ocrRun !== gen || !vs().viewerMode) return;
    _ocrResult = r;
    _ocrBoxesVisible = true;
    renderOcrPanel();
    refreshOcrOverlay();
    if (_ocrTab === 'table') loadOcrTables();
    if (r.fallback) showToast(r.fallback, 'info', 3200);
    const n = r.lines?.length ?? 0;
    if (n > 0) showToast(`识别到 ${n} 行文字${r.prep ? `（已${r.prep}）` : ''}`, 'success', 2000);
    else showToast('未识别到文字', 'info', 2000);
  } catch (err) {
    if (_ocrRun !== gen) return;
    clearOcr();
    console.error('text recognition failed', err);
    showToast(`识别失败: ${errText(err)}`, 'error', 2600);
  }
}

export function clearOcr() {
  _ocrRun += 1;
  _bodyRender += 1;
  if (_ocrSelectMode) setOcrSelectMode(false);
  _ocrResult = null;
  _ocrTab = 'text';
  _ocrTableIndex = 0;
  _ocrCellSel = null;
  const panel = el('ocr-panel');
  if (panel) panel.style.display = 'none';
  const tools = el('ocr-table-tools');
  if (tools) tools.style.display = 'none';
  const overlay = el('ocr-overlay');
  if (overlay) overlay.textContent = '';
}

function emptyNote(text, second) {
  const d = doc();
  const box = d.createElement('div');
  box.className = 'ocr-empty';
  box.textContent = text;
  if (second) {
    const small = d.createElement('div');
    small.className = 'ocr-empty-sub';
    small.textContent = second;
    box.appendChild(small);
  }
  return box;
}

function renderOcrTabs() {
  const tables = _ocrResult?.tables;
  el('ocr-tab-text')?.classList.toggle('active', _ocrTab === 'text');
  const tableTab = el('ocr-tab-table');
  if (tableTab) {
    tableTab.classList.toggle('active', _ocrTab === 'table');
    tableTab.textContent = '表格';
    if (Array.isArray(tables) && tables.length > 0) {
      const count = doc().createElement('span');
      count.className = 'ocr-tab-count';
      count.textContent = String(tables.length);
      tableTab.appendChild(count);
    }
  }
  const tools = el('ocr-table-tools');
  if (tools) tools.style.display = _ocrTab === 'table' && Array.isArray(tables) && tables.length > 0 ? 'flex' : 'none';
}

function renderOcrPanel() {
  const panel = el('ocr-panel');
  if (!panel) return;
  panel.style.display = 'flex';
  _deps.onPanelOpen?.();
  _deps.syncOcrPanelOffset?.();
  const title = el('ocr-title');
  if (title) title.textContent = _ocrResult?.lang ? `文本识别 · ${_ocrResult.lang}` : '文本识别';
  renderOcrTabs();
  renderOcrBody();
}

function renderOcrBody() {
  const body = el('ocr-body');
  if (!body) return;
  const token = ++_bodyRender;
  body.textContent = '';
  const r = _ocrResult;
  if (!r) {
    body.appendChild(emptyNote('识别中...'));
    return;
  }
  if (_ocrTab === 'table') {
    if (!Array.isArray(r.tables)) body.appendChild(emptyNote('正在分析表格结构…'));
    else renderOcrTable();
    return;
  }
  const lines = r.lines ?? [];
  if (!lines.length) {
    body.appendChild(emptyNote('未识别到文字'));
    return;
  }
  // Long documents show their first lines at once and the rest frame by frame.
  let next = 0;
  const batch = () => {
    if (token !== _bodyRender) return;
    const frag = doc().createDocumentFragment();
    for (const end = Math.min(next + LINE_BATCH, lines.length); next < end; next += 1) {
      const line = doc().createElement('div');
      line.className = 'ocr-line';
      line.dataset.idx = String(next);
      line.title = '单击与图上框联动，双击复制该行';
      line.textContent = lines[next].text || ' ';
      frag.appendChild(line);
    }
    body.appendChild(frag);
    if (next < lines.length) raf(batch);
  };
  batch();
}

function loadOcrTables() {
  const r = _ocrResult;
  if (!r || Array.isArray(r.tables) || r._tablesPromise) return;
  r._tablesPromise = invoke('ocr_tables_cmd', { tableToken: r.table_token })
    .then((answer) => {
      if (_ocrResult === r) r.tables = Array.isArray(answer) ? answer : [];
    })
    .catch((err) => {
      if (_ocrResult !== r) return;
      // Kept empty, so switching tabs does not ask again for this result.
      r.tables = [];
      console.error('table analysis failed', err);
      showToast(`表格分析失败：${errText(err)}`, 'error', 2600);
    })
    .finally(() => {
      delete r._tablesPromise;
      if (_ocrResult !== r) return;
      renderOcrTabs();
      if (_ocrTab === 'table') renderOcrBody();
      refreshOcrOverlay();
    });
}

// ---- boxes over the picture -------------------------------------------------------------

function imageReady(img) {
  return Boolean(img && !img.hidden && img.getAttribute('src') && img.complete && img.naturalWidth > 0);
}

// The view of the shown picture in client coordinates, or null when it has no layout size.
function currentView(imageW, imageH) {
  const img = _deps.imgEl;
  const w = img?.offsetWidth ?? 0;
  const h = img?.offsetHeight ?? 0;
  if (!(w > 0) || !(h > 0)) return null;
  const matrix = parseCssMatrix(globalThis.getComputedStyle(img).transform);
  // A transform about the centre moves the box's centre by its translation only.
  const box = img.getBoundingClientRect();
  const cx = box.left + box.width / 2 - matrix[4];
  const cy = box.top + box.height / 2 - matrix[5];
  return imageView({ matrix, cx, cy, w, h, imageW: imageW || w, imageH: imageH || h });
}

export function screenToImageFraction(clientX, clientY) {
  const v = currentView();
  return v ? pointToFraction(v, clientX, clientY) : null;
}

export function refreshOcrOverlay() {
  if (_ocrOverlayRaf) return;
  _ocrOverlayRaf = raf(() => {
    _ocrOverlayRaf = 0;
    drawOcrOverlay();
  });
}

function placeBox(parent, cls, r, v, base) {
  const s = rectOnScreen(v, r);
  if (!s) return null;
  const box = doc().createElement('div');
  box.className = cls;
  box.style.left = `${s.left - base.left}px`;
  box.style.top = `${s.top - base.top}px`;
  box.style.width = `${s.width}px`;
  box.style.height = `${s.height}px`;
  parent.appendChild(box);
  return box;
}

function drawOcrOverlay() {
  const overlay = el('ocr-overlay');
  if (!overlay) return;
  overlay.textContent = '';
  const r = _ocrResult;
  const state = vs();
  if (!r || !state.viewerMode || state.editMode || !_ocrBoxesVisible || !imageReady(_deps.imgEl)) return;
  const v = currentView(r.width, r.height);
  if (!v) return;
  const base = overlay.getBoundingClientRect();
  if (_ocrTab === 'text') {
    (r.lines ?? []).forEach((line, i) => {
      const box = placeBox(overlay, 'ocr-box', line, v, base);
      if (box) box.dataset.idx = String(i);
    });
    return;
  }
  const t = Array.isArray(r.tables) ? r.tables[_ocrTableIndex] : null;
  if (!t) return;
  placeBox(overlay, 'ocr-table-frame', t, v, base);
  t.cells.forEach((cell, ci) => {
    const box = placeBox(overlay, 'ocr-cell-box', cell, v, base);
    if (!box) return;
    box.dataset.ti = String(_ocrTableIndex);
    box.dataset.ci = String(ci);
    if (_ocrCellSel?.ti === _ocrTableIndex && _ocrCellSel?.ci === ci) box.classList.add('highlight');
  });
}

function selectOcrLine(idx) {
  for (const line of el('ocr-body')?.querySelectorAll('.ocr-line') ?? []) {
    const on = Number(line.dataset.idx) === idx;
    line.classList.toggle('active', on);
    if (on) line.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }
  for (const box of el('ocr-overlay')?.querySelectorAll('.ocr-box') ?? []) {
    box.classList.toggle('highlight', Number(box.dataset.idx) === idx);
  }
}

// ---- region recognition -----------------------------------------------------------------

export function setOcrSelectMode(on) {
  _ocrSelectMode = Boolean(on);
  const marquee = el('ocr-marquee');
  if (marquee) {
    marquee.hidden = !_ocrSelectMode;
    for (const rect of marquee.querySelectorAll('.marquee-rect')) rect.remove();
  }
  const overlay = el('ocr-overlay');
  if (overlay) overlay.hidden = _ocrSelectMode;
  if (!_ocrSelectMode && _ocrBoxesVisible) refreshOcrOverlay();
  _deps.viewerOverlay?.classList.toggle('ocr-selecting', _ocrSelectMode);
  const btn = el('ocr-region-btn');
  if (btn) btn.textContent = _ocrSelectMode ? '取消框选' : '框选识别';
}

export function startOcrMarquee(e) {
  const start = { x: e.clientX, y: e.clientY };
  _ocrMarqueeStart = start;
  const base = _deps.viewerOverlay?.getBoundingClientRect() ?? { left: 0, top: 0 };
  const rect = doc().createElement('div');
  rect.className = 'marquee-rect';
  el('ocr-marquee')?.appendChild(rect);
  const span = (x, y) => {
    rect.style.left = `${Math.min(start.x, x) - base.left}px`;
    rect.style.top = `${Math.min(start.y, y) - base.top}px`;
    rect.style.width = `${Math.abs(x - start.x)}px`;
    rect.style.height = `${Math.abs(y - start.y)}px`;
  };
  span(start.x, start.y);
  const move = (ev) => span(ev.clientX, ev.clientY);
  const up = (ev) => {
    globalThis.removeEventListener('mousemove', move, true);
    globalThis.removeEventListener('mouseup', up, true);
    _ocrMarqueeStart = null;
    const a = screenToImageFraction(start.x, start.y);
    const b = screenToImageFraction(ev.clientX, ev.clientY);
    setOcrSelectMode(false);
    if (!a || !b) return;
    const region = dragRegion(a, b);
    if (!region) return;
    clearOcr();
    renderOcrPanel();
    doOcr(region);
  };
  globalThis.addEventListener('mousemove', move, true);
  globalThis.addEventListener('mouseup', up, true);
}

export function refreshOcrAvailability() {
  return invoke('ocr_available_cmd')
    .then((ok) => {
      const btn = el('btn-ocr');
      if (!btn) return;
      btn.disabled = !ok;
      btn.title = ok ? '文本识别（识别引擎可在设置-插件中切换）' : '系统未安装 OCR 组件（需安装 tesseract-ocr-chi-sim 等语言包）';
    })
    .catch(() => {});
}

// ---- the table tab ----------------------------------------------------------------------

export function renderOcrTable() {
  const body = el('ocr-body');
  if (!body) return;
  _bodyRender += 1;
  body.textContent = '';
  const tables = Array.isArray(_ocrResult?.tables) ? _ocrResult.tables : [];
  if (!tables.length) {
    body.appendChild(emptyNote('未识别到表格', '有框线的表格最准；无框线表按文字对齐推算'));
    return;
  }
  if (_ocrTableIndex >= tables.length) _ocrTableIndex = 0;
  const d = doc();
  if (tables.length > 1) {
    const pick = d.createElement('select');
    pick.id = 'ocr-table-pick';
    pick.className = 'ocr-table-pick';
    tables.forEach((tb, i) => {
      const opt = d.createElement('option');
      opt.value = String(i);
      opt.textContent = `表格 ${i + 1} · ${tb.rows}行×${tb.cols}列`;
      opt.selected = i === _ocrTableIndex;
      pick.appendChild(opt);
    });
    body.appendChild(pick);
  }
  const t = tables[_ocrTableIndex];
  if (t.kind === 'clustered') {
    const hint = d.createElement('div');
    hint.className = 'ocr-table-hint';
    hint.textContent = '无框线表格：按文字对齐推算，合并单元格可能识别不全';
    body.appendChild(hint);
  }
  const wrap = d.createElement('div');
  wrap.className = 'ocr-table-wrap';
  wrap.appendChild(buildOcrTableEl(t, _ocrTableIndex));
  body.appendChild(wrap);
}

export function buildOcrTableEl(t, ti) {
  const d = doc();
  const table = d.createElement('table');
  table.className = 'ocr-table';
  for (const row of placeCells(t)) {
    const tr = d.createElement('tr');
    for (const e of row) {
      const td = d.createElement('td');
      if (e.empty) {
        td.className = 'ocr-table-empty';
      } else {
        if (e.rs > 1) td.rowSpan = e.rs;
        if (e.cs > 1) td.colSpan = e.cs;
        td.textContent = e.cell.text ?? '';
        td.dataset.ti = String(ti);
        td.dataset.ci = String(e.index);
        td.title = '单击与图上格子联动';
      }
      tr.appendChild(td);
    }
    table.appendChild(tr);
  }
  return table;
}

export function selectOcrTableCell(tiRaw, ci) {
  if (!_ocrResult) return;
  const ti = Number.parseInt(tiRaw, 10) || 0;
  _ocrCellSel = { ti, ci };
  const match = (node) => Number(node.dataset.ti) === ti && Number(node.dataset.ci) === ci;
  for (const td of el('ocr-body')?.querySelectorAll('td[data-ci]') ?? []) {
    const on = match(td);
    td.classList.toggle('active', on);
    if (on) td.scrollIntoView?.({ block: 'nearest' });
  }
  for (const box of el('ocr-overlay')?.querySelectorAll('.ocr-cell-box') ?? []) {
    box.classList.toggle('highlight', match(box));
  }
}

async function copyOcrTable() {
  const t = _ocrResult?.tables?.[_ocrTableIndex];
  if (!t) return;
  const format = el('ocr-table-format')?.value ?? 'html';
  try {
    if (format === 'html') {
      await writeHtml(tableToHtml(t), tableToDelimited(t, '\t'));
      showToast('已复制表格（可直接粘到 Excel / Word）', 'success', 1800);
      return;
    }
    const text = format === 'markdown' ? tableToMarkdown(t)
      : format === 'csv' ? tableToDelimited(t, ',') : tableToDelimited(t, '\t');
    await writeText(text);
    showToast('已复制表格（合并格按左上格输出）', 'success', 2200);
  } catch (err) {
    console.error('copying the table failed', err);
    showToast('复制表格失败', 'error');
  }
}

if (globalThis.document) refreshOcrAvailability();
