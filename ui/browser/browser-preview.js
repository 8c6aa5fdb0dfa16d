// The preview pane: the focused image with its facts, or a summary of a multi-selection. The file
// itself shows at once; a display path (RAW, HEIC...) replaces it when the back end has one.

import { escHtml, formatLabel } from '../kit/format.js';
import { nameOf, samePath } from '../kit/paths.js';
import { indexOfPathInList } from '../viewer/pairing.js';
import { formatBrowserSize, formatDistribution, positionText } from './browser-logic.js';

const FOLLOW_UP_MS = 1200;
const FOLLOW_UP_TRIES = 8;
const WHEEL_GAP_MS = 80;

const entryOf = (b, path) => b.images[indexOfPathInList(b.images, path)] ?? null;

function requestDisplay(b, entry) {
  if (entry._dispPromise) return entry._dispPromise;
  const p = Promise.resolve()
    .then(() => b.invoke('get_display_image_cmd', { path: entry.path, light: true }))
    .then((ans) => {
      if (ans?.path && !ans.quick) {
        entry._dispPath = ans.path;
        entry._isPreview = Boolean(ans.isPreview);
      }
      return ans ?? null;
    }, () => null)
    .finally(() => {
      if (entry._dispPromise === p) delete entry._dispPromise;
    });
  entry._dispPromise = p;
  return p;
}

function putImage(b, gen, path, direct) {
  if (gen !== b._previewGen) return;
  const url = b.convertFileSrc(path);
  if (url === direct) return;
  const box = b.el('br-preview-img');
  const img = b.doc.createElement('img');
  img.alt = '';
  img.draggable = false;
  img.src = url;
  box.replaceChildren(img);
}

function followUp(b, gen, entry, tries = 0) {
  if (tries >= FOLLOW_UP_TRIES) return;
  setTimeout(async () => {
    if (gen !== b._previewGen || entry._dispPath) return;
    let ans = null;
    try {
      ans = await b.invoke('get_display_image_cmd', { path: entry.path, light: true });
    } catch {
      ans = null;
    }
    if (gen !== b._previewGen) return;
    if (ans?.path && !ans.quick) {
      entry._dispPath = ans.path;
      entry._isPreview = Boolean(ans.isPreview);
      putImage(b, gen, ans.path, null);
      return;
    }
    followUp(b, gen, entry, tries + 1);
  }, FOLLOW_UP_MS);
}

export function previewFollow(b, path) {
  if (!path || samePath(b.el('br-preview-img').dataset.path, path)) return;
  updatePreview(b, path);
}

export function updatePreview(b, path) {
  const gen = ++b._previewGen;
  const pane = b.el('br-preview');
  const box = b.el('br-preview-img');
  const info = b.el('br-preview-info');
  if (!path) {
    pane.hidden = true;
    b.el('br-splitter').hidden = true;
    box.dataset.path = '';
    box.replaceChildren();
    info.replaceChildren();
    return;
  }
  pane.hidden = false;
  b.el('br-splitter').hidden = false;
  box.dataset.path = path;
  const direct = b.convertFileSrc(path);
  const img = b.doc.createElement('img');
  img.alt = '';
  img.draggable = false;
  img.addEventListener('error', () => {
    if (gen !== b._previewGen || !img.isConnected) return;
    const wait = b.doc.createElement('div');
    wait.className = 'preview-decoding';
    wait.textContent = '解码中…';
    img.replaceWith(wait);
  });
  img.src = direct;
  box.replaceChildren(img);

  const entry = entryOf(b, path);
  if (entry) {
    if (entry._dispPath) {
      putImage(b, gen, entry._dispPath, direct);
    } else {
      const shared = Boolean(entry._dispPromise);
      requestDisplay(b, entry).then((ans) => {
        if (!ans?.path) return;
        putImage(b, gen, ans.path, direct);
        if (ans.quick && !shared) followUp(b, gen, entry);
      });
    }
    const i = indexOfPathInList(b.filteredImages, path);
    for (const n of i < 0 ? [] : [b.filteredImages[i - 1], b.filteredImages[i + 1]]) {
      if (n && !n._dispPath && !n._dispPromise) requestDisplay(b, n);
    }
  }
  loadFacts(b, gen, path);
}

async function loadFacts(b, gen, path) {
  let inf;
  try {
    inf = await b.invoke('get_image_info_cmd', { path });
  } catch (err) {
    if (gen === b._previewGen) console.error('preview info error:', err);
    return;
  }
  if (gen !== b._previewGen) return;
  const row = (label, value, cls = '') => `<div class="pv-row"><span class="pv-label">${label}</span><span class="pv-value${cls}">${escHtml(value)}</span></div>`;
  const rows = [
    row('文件名', nameOf(path), ' mono'),
    row('格式', formatLabel(inf)),
    row('尺寸', inf?.width > 0 ? `${inf.width} × ${inf.height}` : '—'),
    row('大小', formatBrowserSize(inf?.file_size)),
    row('修改', inf?.modified || '—'),
  ];
  const ex = inf?.exif;
  const gps = ex?.gps;
  if (gps && typeof gps.latitude === 'number' && typeof gps.longitude === 'number') {
    rows.push(row('GPS', `📍 ${positionText(gps.latitude, gps.longitude)}`));
  }
  const exifRows = [['相机', 'camera'], ['镜头', 'lens'], ['光圈', 'aperture'], ['快门', 'shutter'], ['ISO', 'iso'], ['焦距', 'focal_length']]
    .filter(([, k]) => ex?.[k] !== null && ex?.[k] !== undefined && ex?.[k] !== '')
    .map(([label, k]) => row(label, String(ex[k])));
  if (exifRows.length) rows.push('<div class="pv-title">EXIF</div>', ...exifRows);
  b.el('br-preview-info').innerHTML = rows.join('');
}

export function showMultiSummary(b) {
  ++b._previewGen;
  b.el('br-preview').hidden = false;
  b.el('br-splitter').hidden = false;
  const box = b.el('br-preview-img');
  box.replaceChildren();
  box.dataset.path = '';
  const sel = b.images.filter((e) => b.selectedPaths.has(e.path));
  const total = sel.reduce((s, e) => s + (Number(e.size) || 0), 0);
  b.el('br-preview-info').innerHTML = `<div class="pv-title pv-multi">已选中 ${b.selectedPaths.size} 张图片</div>`
    + `<div class="pv-row"><span class="pv-label">总大小</span><span class="pv-value">${escHtml(formatBrowserSize(total))}</span></div>`
    + `<div class="pv-row"><span class="pv-label">格式分布</span><span class="pv-value">${escHtml(formatDistribution(sel))}</span></div>`;
}

export function initPreviewWheel(b) {
  let last = 0;
  b.el('br-preview').addEventListener('wheel', (e) => {
    const list = b.filteredImages;
    if (!list.length) return;
    e.preventDefault();
    const now = Date.now();
    if (now - last < WHEEL_GAP_MS) return;
    last = now;
    const cur = indexOfPathInList(list, b.selectedPath);
    const next = cur < 0 ? 0 : (cur + (e.deltaY > 0 ? 1 : -1) + list.length) % list.length;
    b._selectOnly(next);
    previewFollow(b, list[next].path);
  }, { passive: false });
}
