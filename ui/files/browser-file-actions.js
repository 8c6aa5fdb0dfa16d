// The folder browser's file actions: recycling with its question and the focus afterwards,
// copying files or their paths, pasting a clipboard picture into the folder, copying or moving
// to a folder, organising the folder into a new sub-folder, the duplicate finder with its
// review, the grid's context menu and the culling marks' delete and move. Each action ends with
// a toast, and the grid is refreshed in place afterwards.

import { nameOf } from '../kit/paths.js';
import { trashAll, deleteSummary } from '../viewer/companions/recycle.js';
import {
  expandPathsForFileOps, deleteQuestion, deleteAnchor, focusAfterDelete, organiseFolderName, organiseQuestion,
  rowsFullyDeleted,
} from './browser-file-logic.js';
import { showDuplicatesReview } from './duplicates-review.js';

const DUPLICATE_THRESHOLD = 6;
const errText = (err) => err?.message ?? String(err);

let d = null;
// The progress window of the duplicate search under way, fed by the back end's progress events.
let dupProgress = null;

// deps: browser, invoke(name, args), showToast(text, kind, ms), confirm(message, title, opts),
// showContextMenu(x, y, items), openRename(paths, {onDone}), copyMoveImages(paths, isMove) →
// the rows done, copyImagePath(paths), reveal(path), openViewer(path, list),
// showBatchProgress(title, total), subscribe(event, handler), convertFileSrc(path),
// formatSize(bytes), openBatchDialog(kind, paths), doc, win.
export function initBrowserFileActions(deps) {
  d = deps;
  const on = (name, fn) => d.win.addEventListener(name, (e) => {
    Promise.resolve().then(() => fn(e.detail ?? {})).catch((err) => console.error(name, err));
  });
  on('browser-contextmenu', ({ x, y, paths, isMultiSelect }) => showBrowserContextMenu(x, y, paths, isMultiSelect));
  on('browser-contextmenu-copy', ({ paths }) => copyImageFiles(paths));
  on('browser-organize', () => (d.browser.visible ? organiseFolder() : undefined));
  on('browser-dedupe', () => (d.browser.visible ? findDuplicates() : undefined));
  on('browser-cull-delete', ({ paths }) => deleteCullMarked(paths));
  on('browser-cull-move', ({ paths }) => moveCullMarked(paths));
  d.subscribe?.('duplicates-progress', (e) => {
    const p = e?.payload ?? {};
    if (dupProgress && !dupProgress.isCancelled() && Number(p.total) > 0) dupProgress.update(Number(p.done) || 0, Number(p.total), '分析中...');
  });
  return {
    deleteBrowserSelection: (skip) => confirmDeleteImages(d.browser.getSelectedPaths(), skip),
    renameSelection: () => renameRows(d.browser.getSelectedPaths()),
    toggleCullBrowser: () => d.browser.toggleCullMode(),
  };
}

const files = (paths) => expandPathsForFileOps(d.browser.images, paths);

// ---- Recycling ----------------------------------------------------------------------------

// Asks (unless skipped) and starts the deletion; answers {confirmed, done}, where done is the
// promise of the deletion's outcome (null when declined).
async function askAndDelete(paths, skip) {
  const list = [...(paths ?? [])];
  if (!list.length) return { confirmed: false, done: Promise.resolve(null) };
  const all = files(list);
  if (!skip && !(await d.confirm(deleteQuestion(all, list.length), '删除确认', { focusOk: true, okText: '删除' }))) {
    return { confirmed: false, done: Promise.resolve(null) };
  }
  return { confirmed: true, done: deleteFiles(all) };
}

// Resolves once the deletion has started (or the user declined).
export async function confirmDeleteImages(paths, skip = false) {
  const { done } = await askAndDelete(paths, skip);
  done.catch(() => {});
}

export function deleteImages(paths) {
  return deleteFiles(files(paths));
}

// Moves exactly `list` to the trash, refreshes the grid in place and focuses the row that
// followed the deleted ones. Answers {deleted, failed}.
async function deleteFiles(list) {
  try {
    const b = d.browser;
    const place = deleteAnchor(b.filteredImages, list);
    // Plain paths, so that each given file goes and no partner is added.
    const { deleted, failed } = await trashAll(list, d.invoke);
    if (failed.length) d.showToast(deleteSummary(deleted.length, failed.length), 'error', 3500);
    else d.showToast(deleteSummary(deleted.length, 0), 'success');
    await b.refreshGrid({ refocus: (shown) => focusAfterDelete(shown, place) });
    const focus = focusAfterDelete(b.filteredImages, place);
    if (focus) b.selectByPath(focus);
    return { deleted, failed };
  } catch (err) {
    d.showToast(`删除失败: ${errText(err)}`, 'error');
    return { deleted: [], failed: list };
  }
}

// ---- Clipboard ----------------------------------------------------------------------------

export async function copyImageFiles(paths) {
  if (!paths?.length) {
    d.showToast('请先选择图片', 'error');
    return;
  }
  const all = files(paths);
  try {
    await d.invoke('copy_files_to_clipboard', { paths: all });
    d.showToast(all.length === 1 ? '已复制图片文件' : `已复制 ${all.length} 个文件`, 'success');
  } catch (err) {
    d.showToast(`复制失败: ${errText(err)}`, 'error');
  }
}

export async function pasteFromClipboard() {
  const dir = d.browser.currentDir;
  if (!dir) {
    d.showToast('请先打开文件夹', 'error', 1500);
    return;
  }
  try {
    await d.invoke('paste_image_from_clipboard', { targetDir: dir });
    d.showToast('已从剪贴板粘贴图片', 'success');
    await d.browser.refreshGrid();
  } catch (err) {
    d.showToast(`粘贴失败: ${errText(err)}`, 'error');
  }
}

// ---- Organising -----------------------------------------------------------------------------

async function organiseFolder() {
  const b = d.browser;
  if (!b.currentDir) {
    d.showToast('请先打开文件夹', 'error');
    return;
  }
  if (!b.images.length) {
    d.showToast('当前文件夹没有图片', 'info');
    return;
  }
  const folderName = organiseFolderName(new Date());
  const question = organiseQuestion(folderName, b.images);
  if (!(await d.confirm(question, '一键收纳', { focusOk: true, okText: '收纳' }))) return;
  try {
    const reply = await d.invoke('organize_images_cmd', { dir: b.currentDir, folderName });
    const r = typeof reply === 'string' ? JSON.parse(reply) : reply;
    const failed = Array.isArray(r?.failed) ? r.failed.length : 0;
    if (failed) d.showToast(`已收纳 ${r.moved} 张，${failed} 张失败（可能被占用）`, 'error', 3500);
    else d.showToast(`已收纳 ${r.moved} 张图片 → ${nameOf(r.folder)}`, 'success', 3000);
    await b.refreshGrid({ tree: true });
  } catch (err) {
    d.showToast(`收纳失败: ${errText(err)}`, 'error');
  }
}

// ---- Duplicates -----------------------------------------------------------------------------

async function findDuplicates() {
  const b = d.browser;
  const dir = b.currentDir;
  if (!dir) {
    d.showToast('请先打开文件夹', 'error');
    return;
  }
  const total = b.filteredImages.length;
  if (total < 2) {
    d.showToast('当前文件夹图片太少，没有可比的', 'info');
    return;
  }
  // Hashing cannot be interrupted in the back end: cancelling closes the window at once and the
  // answer, when it comes, is dropped.
  const progress = d.showBatchProgress('重复图查找', total, { onCancel: () => progress?.close() });
  // The back end's events count the files it hashes, which may differ from the rows.
  dupProgress = progress;
  let hashes;
  try {
    hashes = await d.invoke('find_duplicates_cmd', { dir });
  } catch (err) {
    progress.close();
    if (!progress.isCancelled()) d.showToast(`重复图分析失败: ${errText(err)}`, 'error', 3000);
    return;
  } finally {
    if (dupProgress === progress) dupProgress = null;
  }
  if (progress.isCancelled()) return;
  progress.update(total, total, '分析完成');
  progress.finish();
  d.win.setTimeout(() => progress.close(), 600);
  const list = typeof hashes === 'string' ? JSON.parse(hashes) : hashes;
  let groups;
  try {
    groups = await d.invoke('group_duplicates_cmd', { hashes: list, threshold: DUPLICATE_THRESHOLD });
  } catch (err) {
    d.showToast(`重复图分组失败: ${errText(err)}`, 'error', 3000);
    return;
  }
  if (!Array.isArray(groups) || !groups.length) {
    d.showToast(`已比对 ${total} 张图片，未发现疑似重复`, 'success', 3200);
    return;
  }
  showDuplicatesDialog(dir, groups);
}

export function showDuplicatesDialog(dir, groups) {
  showDuplicatesReview({
    doc: d.doc,
    groups,
    images: d.browser.images,
    convertFileSrc: d.convertFileSrc,
    formatSize: d.formatSize,
    confirm: d.confirm,
    openViewer: (path) => d.openViewer(path, d.browser.filteredImages),
    // Exactly the checked files go: a checked JPEG of a RAW+JPG pair leaves its RAW.
    deleteFiles: (list) => deleteFiles(list),
  });
}

// ---- Context menu ---------------------------------------------------------------------------

// The grid's menu for the selection `paths`; for several files the processing entries say 批量.
export function browserMenuItems(paths, isMultiSelect, actions) {
  const items = [];
  const batch = isMultiSelect ? '批量' : '';
  if (isMultiSelect) {
    items.push({ label: `已选择 ${paths.length} 个文件`, disabled: true }, { separator: true });
  } else {
    items.push({ label: '打开', icon: 'image', hint: 'Enter', action: () => actions.open(paths[0]) });
  }
  items.push(
    { label: '在文件管理器中显示', icon: 'external', action: () => actions.reveal(paths[0]) },
    { label: '用默认程序打开', icon: 'external', action: () => actions.openDefault(paths[0]) },
    { separator: true },
    { label: '复制图片文件', icon: 'copy', hint: 'Ctrl+C', action: () => actions.copyFiles(paths) },
    { label: '复制文件路径', icon: 'copy', action: () => actions.copyPaths(paths) },
    { label: '粘贴剪贴板图片', icon: 'copy', action: () => actions.paste() },
    { separator: true },
    { label: '重命名', icon: 'type', hint: 'F2', action: () => actions.rename(paths) },
    { separator: true },
    { label: `${batch}转换格式...`, icon: 'convert', action: () => actions.batch('convert', paths) },
    { label: `${batch}添加水印...`, icon: 'watermark', action: () => actions.batch('watermark', paths) },
    { label: `${batch}调整尺寸...`, icon: 'maximize', action: () => actions.batch('resize', paths) },
    { label: `${batch}压缩图片...`, icon: 'minimize', action: () => actions.batch('compress', paths) },
    { separator: true },
    { label: '复制到文件夹...', icon: 'folder', action: () => actions.copyMove(paths, false) },
    { label: '移动到文件夹...', icon: 'folder-open', action: () => actions.copyMove(paths, true) },
    { separator: true },
    { label: '删除到回收站', icon: 'trash', hint: 'Delete / Shift+Delete', danger: true, action: () => actions.delete(paths) },
  );
  return items;
}

export function showBrowserContextMenu(x, y, paths, isMultiSelect) {
  const list = [...(paths ?? [])];
  if (!list.length) return;
  d.showContextMenu(x, y, browserMenuItems(list, isMultiSelect, {
    open: (p) => d.openViewer(p, d.browser.filteredImages),
    reveal: (p) => revealInFileManager(p),
    openDefault: (p) => openWithDefaultApp(p),
    copyFiles: (ps) => copyImageFiles(ps),
    copyPaths: (ps) => d.copyImagePath(ps),
    paste: () => pasteFromClipboard(),
    rename: (ps) => renameRows(ps),
    batch: (kind, ps) => d.openBatchDialog(kind, ps),
    copyMove: (ps, isMove) => d.copyMoveImages(ps, isMove),
    delete: (ps) => confirmDeleteImages(ps),
  }));
}

// The rename dialog for the rows; afterwards the grid shows the new names in place and selects
// the renamed file.
function renameRows(paths) {
  const list = [...(paths ?? [])];
  if (!list.length) return;
  d.openRename(list.length === 1 ? list[0] : list, {
    onDone: async ({ paths: touched, showPath }) => {
      await d.browser.refreshAfterWrite(touched);
      if (showPath) d.browser.selectPaths([showPath]);
    },
  });
}

async function revealInFileManager(path) {
  try {
    await d.reveal(path);
  } catch {
    d.showToast('无法打开文件管理器', 'error');
  }
}

async function openWithDefaultApp(path) {
  try {
    await d.invoke('open_with_default_app', { path });
  } catch (err) {
    d.showToast(`用默认程序打开失败：${errText(err)}`, 'error', 2600);
  }
}

// ---- Culling --------------------------------------------------------------------------------

// One question for all marked rejects; the marks of rows whose files all went are dropped, the
// others stay so that the user can try again.
async function deleteCullMarked(paths) {
  const list = [...(paths ?? [])];
  if (!list.length) return;
  try {
    const images = d.browser.images.slice();
    const { confirmed, done } = await askAndDelete(list, false);
    if (!confirmed) return;
    const result = await done;
    d.browser.removeDeletedFromCull(rowsFullyDeleted(images, list, result?.deleted ?? []));
  } catch (err) {
    d.showToast(`删除失败：${errText(err)}`, 'error', 3000);
  }
}

async function moveCullMarked(paths) {
  const list = [...(paths ?? [])];
  if (!list.length) return;
  const moved = await d.copyMoveImages(list, true);
  if (moved.length) d.browser.removeDeletedFromCull(moved);
}
