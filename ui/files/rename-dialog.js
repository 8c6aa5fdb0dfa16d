// The rename dialog: one image, a RAW+JPG pair, or a batch by a name template, with a live
// preview. The whole batch is checked before the first file is renamed; renames then run one at
// a time in list order. The arithmetic lives in rename-logic.js; this module owns the markup.

import { buildRenameGroups, renameMode, previewLines, planRenames, hasToken, numberOptions } from './rename-logic.js';
import { mapLimit } from '../kit/map-limit.js';
import { dirOf, nameOf, uniquePaths } from '../kit/paths.js';

// Capture times are read at most this many at a time: each read opens and parses a whole file.
export const EXIF_PARALLEL = 6;

const IDS = {
  overlay: 'rename-dialog', title: 'rename-title', input: 'rename-input', tokenHint: 'rename-token-hint',
  touch: 'rename-touch-mtime', batch: 'batch-options', numberRow: 'rename-number-row',
  start: 'number-start', digits: 'number-digits', preview: 'rename-preview', error: 'rename-error',
  cancel: 'rename-cancel', confirm: 'rename-confirm',
};

let d = null;
let el = null;
// The open dialog: {groups, activePath, onDone}; null while closed.
let current = null;
let busy = false;
// path → the EXIF capture time text, or null when the file has none or it could not be read.
const exifTimes = new Map();
let exifRun = null;

// deps: doc, invoke(name, args), showToast(text, kind, ms), lists() → the lists whose entries
// describe the paths (the grid's images, then the viewer's list), activePath() → the path of the
// image on screen or null, invalidateThumbs(paths), afterRename(result) (used when the opener
// gives no onDone).
export function initRenameDialog(deps) {
  d = deps;
  const doc = deps.doc ?? globalThis.document;
  el = {};
  for (const [key, id] of Object.entries(IDS)) el[key] = doc.getElementById(id);
  if (!el.overlay) return;
  el.input?.addEventListener('input', () => drawPreview());
  el.start?.addEventListener('input', () => drawPreview());
  el.digits?.addEventListener('change', () => drawPreview());
  el.cancel?.addEventListener('click', () => closeRenameDialog());
  el.confirm?.addEventListener('click', () => confirmRename());
}

export function isRenameDialogOpen() {
  return current !== null;
}

// Opens the dialog for one path or several. options.onDone(result) runs after a successful
// rename instead of the page's default follow-up; result: {renames: [{oldPath, newPath}],
// paths (every old and new path), showPath (the file to show or select afterwards, or null)}.
export function showRenameDialog(pathOrPaths, options = {}) {
  if (!el?.overlay) return false;
  const paths = [].concat(pathOrPaths ?? []).filter((p) => typeof p === 'string' && p);
  const groups = buildRenameGroups(paths, d.lists?.() ?? []);
  if (!groups.length) return false;
  current = { groups, activePath: d.activePath?.() ?? null, onDone: options.onDone ?? null };
  exifTimes.clear();
  const mode = renameMode(groups);
  setError(null);
  el.title.textContent = mode.title;
  el.batch.hidden = !mode.showPreview;
  el.numberRow.hidden = !mode.showNumbers;
  el.tokenHint.hidden = !mode.showPreview;
  el.input.value = groups[0].baseName;
  el.overlay.classList.add('show');
  if (mode.showPreview) drawPreview();
  const opened = current;
  setTimeout(() => {
    if (current !== opened) return;
    el.input.focus();
    el.input.select();
  }, 100);
  return true;
}

export { showRenameDialog as openRenameDialog };

export function closeRenameDialog() {
  if (!el?.overlay) return;
  el.overlay.classList.remove('show');
  el.input.value = '';
  el.preview.replaceChildren();
  setError(null);
  current = null;
  el.touch.checked = false;
  el.start.value = '1';
  el.digits.value = '3';
}

// While the dialog is open it takes the keys first: Escape closes it, Enter confirms (a focused
// button keeps its own Enter), the rest goes to the focused field only. True when it took the key.
export function renameDialogHandleKey(e) {
  if (!current) return false;
  if (e.key === 'Escape') {
    e.preventDefault();
    if (!busy) closeRenameDialog();
  } else if (e.key === 'Enter' && !e.isComposing) {
    const tag = String(e.target?.tagName ?? '').toUpperCase();
    if (tag !== 'BUTTON') {
      e.preventDefault();
      confirmRename();
    }
  }
  return true;
}

function setError(text) {
  if (!el.error) return;
  el.error.textContent = text ?? '';
  el.error.hidden = !text;
}

function options() {
  return {
    ...numberOptions(el.start.value, el.digits.value),
    exifTimes,
    activePath: current?.activePath ?? null,
  };
}

function fetchExifTimes(groups) {
  if (exifRun) return exifRun;
  const missing = groups.map((g) => g.basePath).filter((p) => !exifTimes.has(p));
  if (!missing.length) return Promise.resolve();
  exifRun = mapLimit(missing, EXIF_PARALLEL, (path) => Promise.resolve()
    .then(() => d.invoke('get_image_info_cmd', { path }))
    .then((info) => exifTimes.set(path, info?.exif?.taken_at ?? null), () => exifTimes.set(path, null)))
    .finally(() => {
      exifRun = null;
    });
  return exifRun;
}

function drawPreview() {
  const open = current;
  if (!open) return;
  const { groups } = open;
  if (groups.length < 2 && !groups.some((g) => g.members.length > 1)) return;
  const template = el.input.value;
  if (hasToken(template, 'exif') && !exifRun) {
    fetchExifTimes(groups).then(() => {
      if (current === open) drawPreview();
    });
  }
  const doc = el.preview.ownerDocument;
  const { message, lines } = previewLines(groups, template, options());
  if (message) {
    const line = doc.createElement('div');
    line.className = 'rename-preview-line rename-preview-empty';
    line.textContent = message;
    el.preview.replaceChildren(line);
    return;
  }
  el.preview.replaceChildren(...lines.map(({ from, to }) => {
    const line = doc.createElement('div');
    line.className = 'rename-preview-line';
    line.title = `${from} → ${to}`;
    const arrow = doc.createElement('span');
    arrow.className = 'rename-preview-arrow';
    arrow.textContent = '→';
    line.append(from, arrow, to);
    return line;
  }));
  el.preview.firstElementChild?.scrollIntoView?.({ block: 'nearest' });
}

// The names already taken in the folders the batch writes into, so that a clash is found before
// anything moves. A folder that cannot be listed leaves the check to the rename itself.
async function takenPaths(groups) {
  const dirs = uniquePaths(groups.flatMap((g) => g.members.map((m) => dirOf(m.path))));
  const lists = await Promise.all(dirs.map((dirPath) => Promise.resolve()
    .then(() => d.invoke('scan_folder', { dirPath, watch: false }))
    .catch(() => [])));
  return lists.flatMap((list) => (Array.isArray(list) ? list.map((e) => e?.path).filter(Boolean) : []));
}

// A file renamed before a later one failed keeps its new name; the group remembers it, so that
// the dialog, still open, describes the files as they now are.
function recordRenamed(groups, oldPath, newPath) {
  for (const g of groups) {
    for (const m of g.members) {
      if (m.path !== oldPath) continue;
      m.path = newPath;
      m.name = nameOf(newPath);
      if (g.basePath !== oldPath) continue;
      g.basePath = newPath;
      if (exifTimes.has(oldPath)) exifTimes.set(newPath, exifTimes.get(oldPath));
    }
  }
}

export async function confirmRename() {
  const open = current;
  if (!open || busy) return null;
  busy = true;
  const done = [];
  try {
    const template = el.input.value.trim();
    if (!template) {
      setError('文件名不能为空');
      return null;
    }
    if (hasToken(template, 'exif')) {
      await exifRun;
      await fetchExifTimes(open.groups);
    }
    const existing = await takenPaths(open.groups);
    if (current !== open) return null;
    const plan = planRenames(open.groups, template, { ...options(), existing });
    if (plan.error) {
      setError(plan.error);
      return null;
    }
    const touchMtime = Boolean(el.touch.checked);
    try {
      for (const r of plan.renames) {
        await d.invoke('rename_image_cmd', { oldPath: r.oldPath, newPath: r.newPath, touchMtime });
        done.push(r);
        recordRenamed(open.groups, r.oldPath, r.newPath);
      }
    } catch (err) {
      setError(`重命名失败: ${err?.message ?? err}`);
      if (done.length) finish(open, done, null);
      return null;
    }
    d.showToast?.(plan.renames.length > 1 ? `已重命名 ${plan.renames.length} 个文件` : '重命名成功', 'success');
    closeRenameDialog();
    return finish(open, done, plan.showPath);
  } finally {
    busy = false;
  }
}

function finish(open, renames, showPath) {
  const paths = uniquePaths(renames.flatMap((r) => [r.oldPath, r.newPath]));
  const result = { renames, paths, showPath };
  Promise.resolve()
    .then(() => d.invalidateThumbs?.(paths))
    .then(() => (open.onDone ? open.onDone(result) : d.afterRename?.(result)))
    .catch((err) => console.error(err));
  return result;
}
