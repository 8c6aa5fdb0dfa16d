// The file actions on the image the viewer shows: copying its picture, copying or moving its
// files to a folder, printing it, the state of the print button and the viewer's right-click
// menu. Pure helpers first; the DOM is touched only inside the functions.

import { showContextMenu } from '../kit/context-menu.js';
import { nameOf } from '../kit/paths.js';
import { pairPathsOf } from '../viewer/pairing.js';

// The print raster's long side: the print system scales it to the paper anyway, and a 100 MP
// canvas would cost gigabytes in the web process.
export const PRINT_MAX_SIDE = 6000;

// The printed raster for a picture of w × h shown at `rotation` degrees: the output size (sides
// swapped for a quarter turn), the scale k that caps its long side, and the canvas size.
export function printRaster(w, h, rotation) {
  const rot = ((Math.round(Number(rotation) || 0) % 360) + 360) % 360;
  const quarter = rot === 90 || rot === 270;
  const outW = quarter ? h : w;
  const outH = quarter ? w : h;
  const k = Math.min(1, PRINT_MAX_SIDE / Math.max(outW, outH, 1));
  return {
    rot,
    k,
    width: Math.max(1, Math.round(outW * k)),
    height: Math.max(1, Math.round(outH * k)),
  };
}

// The items of the viewer's menu for the entry on screen (or none), in order. `act` names the
// functions the items call.
export function viewerMenuItems(entry, act) {
  const none = !entry;
  const items = [];
  if (entry?._pair) {
    const raw = entry._pairActive === 'raw';
    items.push({ label: raw ? '切换到 JPG' : '切换到 RAW', icon: 'compare', action: act.switchPair });
  }
  items.push(
    { label: '编辑', icon: 'pencil', disabled: none, action: act.edit },
    { label: '重命名', icon: 'type', hint: 'F2', disabled: none, action: act.rename },
    { label: '转换格式...', icon: 'convert', disabled: none, action: act.convert },
    { label: '调整尺寸...', icon: 'maximize', disabled: none, action: act.resize },
    { separator: true },
    { label: '复制图片', icon: 'copy', hint: 'Ctrl+C', disabled: none, action: act.copyImage },
    { label: '复制文件路径', icon: 'copy', disabled: none, action: act.copyPath },
    { label: '在文件管理器中显示', icon: 'external', disabled: none, action: act.reveal },
    { label: '用默认程序打开', icon: 'external', disabled: none, action: act.openDefault },
    { separator: true },
    { label: '复制到文件夹...', icon: 'folder', disabled: none, action: act.copyTo },
    { label: '移动到文件夹...', icon: 'folder-open', disabled: none, action: act.moveTo },
    { separator: true },
    { label: '删除到回收站', icon: 'trash', hint: 'Delete / Shift+Delete', danger: true, disabled: none, action: act.delete },
  );
  return items;
}

// The print button's state: no printing while an animation plays.
export function printButtonState(animationPlaying) {
  return animationPlaying
    ? { disabled: true, title: '动图不支持打印' }
    : { disabled: false, title: '打印 (Ctrl+P)' };
}

let d = null;
const ignore = () => {};

// deps: doc, win, invoke, showToast, convertFileSrc(path), session (the viewer session: viewerMode,
// editMode, cullMode, pinned, generation, currentEntry(), imageList, removeEntry(entry)),
// hasImage(), view ({rotation, flipH, flipV}), animPlaying(), canPick(), fullResolutionPath(entry),
// showLoading(on), printPage() → a promise that settles when printing has ended, copyMoveImages(paths, isMove), copyImagePath(paths), reveal(path),
// switchPairSide(), rename(path), deleteCurrentImage(skip), closeViewer(), renderFilmstrip(),
// showCurrent(), showConvertMenu(event), showResizeDialog(path), enterEditMode().
export function initViewerActions(deps) {
  d = deps;
  const area = deps.doc.getElementById('image-area');
  area?.addEventListener('contextmenu', (e) => showViewerContextMenu(e));
  deps.doc.getElementById('btn-print')?.addEventListener('click', () => printCurrentImage());
  syncImageButtons();
}

const current = () => (d.hasImage() ? d.session.currentEntry() : null);

export function showViewerContextMenu(e) {
  const s = d.session;
  if (!s.viewerMode || s.editMode || s.pinned) return;
  e.preventDefault();
  const entry = current();
  const path = entry?.path;
  showContextMenu(e.clientX, e.clientY, viewerMenuItems(entry, {
    switchPair: () => d.switchPairSide(),
    edit: () => d.enterEditMode(),
    rename: () => d.rename(path),
    convert: () => d.showConvertMenu(e),
    resize: () => d.showResizeDialog(path),
    copyImage: () => copyCurrentImage(),
    copyPath: () => d.copyImagePath([path]),
    reveal: () => d.reveal(path),
    openDefault: () => openWithDefaultApp(path),
    copyTo: () => d.copyMoveImages(pairPathsOf(entry), false),
    moveTo: () => moveCurrentImageToFolder(),
    delete: () => d.deleteCurrentImage(false),
  }));
}

export async function openWithDefaultApp(path = current()?.path) {
  if (!path) return;
  try {
    await d.invoke('open_with_default_app', { path });
  } catch (err) {
    d.showToast(`用默认程序打开失败：${err?.message ?? err}`, 'error', 2600);
  }
}

export async function copyCurrentImage() {
  const entry = current();
  if (!entry) return;
  try {
    await d.invoke('copy_file_image_to_clipboard', { path: entry.path });
    d.showToast('已复制图片到剪贴板', 'success');
  } catch (err) {
    d.showToast(`复制失败: ${err?.message ?? err}`, 'error');
  }
}

// Moves the files of the entry on screen; once they are gone from here the entry leaves the list
// and the viewer shows the image that took its place (or closes on an emptied list).
export async function moveCurrentImageToFolder() {
  const entry = current();
  if (!entry) return;
  const files = pairPathsOf(entry);
  const moved = await d.copyMoveImages(files, true);
  if (!moved.some((p) => files.includes(p))) return;
  d.session.removeEntry(entry);
  if (!d.session.imageList.length) {
    await d.closeViewer();
    return;
  }
  d.renderFilmstrip();
  await d.showCurrent();
}

// The colour pick works only on a picture the viewer shows outside edit mode.
export function pickButtonState(canPick) {
  return canPick
    ? { disabled: false, title: '图片取色 — 点击图片上的位置取色（只取图片内）' }
    : { disabled: true, title: '先打开一张图片再取色' };
}

export function syncImageButtons() {
  if (!d) return;
  const states = [
    ['btn-print', printButtonState(Boolean(d.animPlaying()))],
    ['btn-screen-pick', pickButtonState(Boolean(d.canPick()))],
  ];
  for (const [id, state] of states) {
    const btn = d.doc.getElementById(id);
    if (!btn) continue;
    btn.disabled = state.disabled;
    btn.title = state.title;
  }
}

function loadPicture(src) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('图片加载失败'));
    img.src = src;
  });
}

export async function printCurrentImage() {
  const s = d.session;
  if (!s.viewerMode || s.editMode || s.cullMode || s.pinned) return;
  if (d.animPlaying()) {
    d.showToast('动图不支持打印', 'info', 2000);
    return;
  }
  const entry = current();
  if (!entry) {
    d.showToast('没有可打印的图片', 'info', 2000);
    return;
  }
  const gen = s.generation;
  // The pause goes out before anything waits, so that a long stay in the dialog is never taken
  // for a frozen page.
  const paused = d.invoke('ui_watchdog_pause').catch(ignore);
  d.showLoading(true);
  try {
    const full = await d.fullResolutionPath(entry);
    if (s.generation !== gen) return;
    const img = await loadPicture(d.convertFileSrc(full));
    if (s.generation !== gen || s.currentEntry() !== entry) return;
    d.showLoading(false);
    await paused;
    await printImageElement(img, entry);
  } catch (err) {
    d.showToast(`打印失败: ${err?.message ?? err}`, 'error', 2600);
  } finally {
    d.showLoading(false);
    d.invoke('ui_watchdog_resume').catch(ignore);
  }
}

// Prints the picture as the view shows it (rotation and flips, which include the EXIF
// orientation). The print style sheet lays out only the sheet made here, so the page around it
// stays off the paper. The sheet stays until the shell reports the end of printing: a dialog
// left open for an hour must still print the picture, not an empty page.
export async function printImageElement(img, entry) {
  const doc = d.doc;
  const { rot, k, width, height } = printRaster(img.naturalWidth, img.naturalHeight, d.view.rotation);
  doc.getElementById('print-sheet')?.remove();
  const sheet = doc.createElement('div');
  sheet.id = 'print-sheet';
  sheet.setAttribute('aria-hidden', 'true');
  const canvas = doc.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  ctx.translate(width / 2, height / 2);
  ctx.scale(d.view.flipH ? -1 : 1, d.view.flipV ? -1 : 1);
  ctx.rotate((rot * Math.PI) / 180);
  const w = img.naturalWidth * k;
  const h = img.naturalHeight * k;
  ctx.drawImage(img, -w / 2, -h / 2, w, h);
  sheet.appendChild(canvas);
  doc.body.appendChild(sheet);
  // The print queue names the job after the document.
  const title = doc.title;
  doc.title = entry?.name || nameOf(entry?.path ?? '') || '图片';
  try {
    await d.printPage();
  } finally {
    doc.title = title;
    sheet.remove();
  }
}
