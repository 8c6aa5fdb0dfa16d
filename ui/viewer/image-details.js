// The image's facts in the bottom bar and the details panel, the full EXIF list and the RGB
// histogram. The pure parts (what each row shows, the histogram's outlines) come first so that
// Node tests them; the DOM filling follows.

import { formatSize, formatLabel } from '../kit/format.js';
import { nameOf } from '../kit/paths.js';

const EXIF_ROWS = [
  ['camera', 'camera'], ['lens', 'lens'], ['aperture', 'aperture'], ['shutter', 'shutter'],
  ['iso', 'iso'], ['focal', 'focal_length'], ['taken', 'taken_at'],
];
const EXIF_EDITABLE = new Set(['jpeg', 'jpg', 'heic', 'heif']);

const present = (v) => v !== null && v !== undefined && v !== '';
const dims = (info) => (info?.width > 0 ? `${info.width} × ${info.height}` : '');

// What the details panel shows for an ImageInfo: {id: value} for the fixed rows and
// {id: value | null} for the optional ones (null = row hidden).
export function infoPanelModel(info) {
  const exif = info?.exif ?? null;
  const optional = {
    mp: present(info?.megapixels) ? info.megapixels : null,
    aspect: present(info?.aspect_ratio) ? info.aspect_ratio : null,
    color: present(info?.color_type) ? info.color_type : null,
    bit: info?.bit_depth ? `${info.bit_depth} bit` : null,
  };
  for (const [id, key] of EXIF_ROWS) optional[id] = exif && present(exif[key]) ? String(exif[key]) : null;
  const raw = Array.isArray(exif?.raw_exif) ? exif.raw_exif : [];
  return {
    name: info?.file_name ?? '',
    format: formatLabel(info),
    dims: dims(info) || '—',
    size: present(info?.file_size) ? formatSize(info.file_size) : '—',
    modified: info?.modified || '—',
    optional,
    exifShown: Boolean(exif),
    editExif: !info?.failed && EXIF_EDITABLE.has(String(info?.format ?? '').toLowerCase()),
    raw,
  };
}

// The format a file's name gives: the text after its last dot, upper-cased (the whole name when
// it has none).
export function formatOfName(name) {
  const text = String(name ?? '');
  const dot = text.lastIndexOf('.');
  return (dot >= 0 ? text.slice(dot + 1) : text).toUpperCase();
}

// What the details panel shows of a file that did not open ({path, name?, size?}): the facts the
// folder listing gave, the format its name gives, nothing of the picture.
export function failedFileInfo(file) {
  const name = file?.name || nameOf(file?.path ?? '');
  return {
    file_name: name, file_size: file?.size ?? null, format: formatOfName(name), width: 0, height: 0, exif: null, failed: true,
  };
}

export const HIST_COLORS = ['rgba(255,60,60,0.7)', 'rgba(60,200,80,0.7)', 'rgba(60,120,255,0.7)'];

// One closed outline per channel, all on the scale of the single largest count; null when
// there is nothing to draw.
export function histogramOutlines(hist, W, H) {
  if (!Array.isArray(hist) || hist.length !== 3) return null;
  let max = 0;
  for (const ch of hist) for (const c of ch ?? []) if (c > max) max = c;
  if (!(max > 0)) return null;
  return hist.map((ch) => {
    const pts = [[0, H]];
    for (let i = 0; i < 256; i++) pts.push([(i / 255) * W, H - ((ch?.[i] ?? 0) / max) * H]);
    pts.push([W, H]);
    return pts;
  });
}

export function drawHistogram(ctx, hist, W, H) {
  const outlines = histogramOutlines(hist, W, H);
  if (!outlines) return false;
  ctx.clearRect(0, 0, W, H);
  ctx.globalCompositeOperation = 'screen';
  outlines.forEach((pts, c) => {
    ctx.fillStyle = HIST_COLORS[c];
    ctx.beginPath();
    ctx.moveTo(pts[0][0], pts[0][1]);
    for (let i = 1; i < pts.length; i++) ctx.lineTo(pts[i][0], pts[i][1]);
    ctx.closePath();
    ctx.fill();
  });
  ctx.globalCompositeOperation = 'source-over';
  return true;
}

let d = null;
let histGen = 0;

// deps: doc, invoke, generation() (the viewer's load generation), currentEntry(),
// infoPanelVisible(), applyExifOrientation(exif) (may be absent), setOrigDims({w, h} | null),
// updateQualityToggle(), updateWindowTitle(), setFileName(name), editExif() (the EXIF editor).
export function initImageDetails(deps) {
  d = deps;
  const doc = d.doc;
  doc.getElementById('dp-raw-toggle')?.addEventListener('click', () => {
    const list = doc.getElementById('dp-raw-list');
    if (list) list.hidden = !list.hidden;
  });
  doc.getElementById('btn-edit-exif')?.addEventListener('click', () => d.editExif?.());
}

const el = (id) => d.doc.getElementById(id);
function setText(id, text) {
  const e = el(id);
  if (e) e.textContent = text;
}

export async function fetchInfoFor(entry, gen) {
  let info;
  try {
    info = await d.invoke('get_image_info_cmd', { path: entry.path });
  } catch {
    return;
  }
  if (gen !== d.generation()) return;
  entry._info = info;
  if (d.currentEntry() === entry) {
    applyImageInfo(info);
    d.applyExifOrientation?.(info?.exif ?? null);
  }
}

export function applyImageInfo(info) {
  const name = info?.file_name ?? '';
  const fn = el('info-filename');
  if (fn) {
    fn.textContent = name;
    fn.title = name;
  }
  d.setFileName(name);
  d.setOrigDims(info?.width > 0 ? { w: info.width, h: info.height } : null);
  d.updateQualityToggle();
  setText('info-size', formatSize(info?.file_size));
  setText('bar-dims', dims(info));
  setText('bar-format', formatLabel(info));
  fillInfoPanel(info);
  d.updateWindowTitle();
}

export function fillInfoPanel(info) {
  const m = infoPanelModel(info);
  setText('dp-name', m.name);
  setText('dp-format', m.format);
  setText('dp-dims', m.dims);
  setText('dp-size', m.size);
  setText('dp-modified', m.modified);
  for (const [id, value] of Object.entries(m.optional)) {
    const row = el(`dp-row-${id}`);
    if (!row) continue;
    row.hidden = value === null;
    if (value !== null) setText(`dp-${id}`, value);
  }
  const exifTitle = el('dp-exif-title');
  if (exifTitle) exifTitle.hidden = !m.exifShown;
  const edit = el('btn-edit-exif');
  if (edit) edit.hidden = !m.editExif;
  fillRawExif(m.raw);
  if (d.infoPanelVisible()) loadHistogram();
}

// Names and values come from the file: inserted as text, never as markup.
function fillRawExif(pairs) {
  const toggle = el('dp-raw-toggle');
  const list = el('dp-raw-list');
  if (!toggle || !list) return;
  list.replaceChildren();
  list.hidden = true;
  toggle.hidden = pairs.length === 0;
  if (!pairs.length) return;
  setText('dp-raw-count', `(${pairs.length})`);
  for (const [name, value] of pairs) {
    const row = d.doc.createElement('div');
    row.className = 'dp-raw-row';
    const k = d.doc.createElement('span');
    k.className = 'dp-raw-name';
    k.textContent = String(name ?? '');
    const v = d.doc.createElement('span');
    v.className = 'dp-raw-value';
    v.textContent = String(value ?? '');
    row.append(k, v);
    list.appendChild(row);
  }
}

export async function loadHistogram() {
  const canvas = el('dp-histogram');
  if (!canvas) return;
  const mine = ++histGen;
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  // Off the list (a failed file its folder lacks) there is no picture to count.
  const entry = d.currentEntry();
  if (!entry) return;
  let hist;
  try {
    hist = await d.invoke('get_histogram_cmd', { path: entry.path });
  } catch {
    return;
  }
  if (mine !== histGen) return;
  drawHistogram(ctx, hist, canvas.width, canvas.height);
}
