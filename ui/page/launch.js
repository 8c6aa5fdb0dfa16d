// The three roads of the user's first request into the page: the launch intent (command line,
// second launch), files dropped on the window, and the first-run card.

import { closeOnBackdropClick, takeEscape } from '../kit/confirm.js';
import { dirOf, nameOf, samePath } from '../kit/paths.js';
import { showToast } from '../kit/toast.js';

// Extensions registered as the default viewer. No RAW or PSD: those need an optional component,
// and an association would turn a double-click into an error.
export const ASSOC_EXTS = Object.freeze([
  'jpg', 'jpeg', 'png', 'bmp', 'gif', 'webp', 'tiff', 'tif', 'ico', 'svg', 'heic', 'heif', 'jxl',
]);

// The `file-drop` payload as a list of {path, isDir, isImage}; a bare string that is no JSON is
// one image path.
export function dropItemsOf(payload) {
  if (payload && typeof payload === 'object' && Array.isArray(payload.items)) return payload.items;
  if (typeof payload === 'string') {
    try {
      const parsed = JSON.parse(payload);
      return Array.isArray(parsed?.items) ? parsed.items : [];
    } catch {
      return payload ? [{ path: payload, isDir: false, isImage: true }] : [];
    }
  }
  return [];
}

// What a drop asks for: {kind: "folder", path} | {kind: "image", path, note?} |
// {kind: "select", dir, paths} | {kind: "unsupported", name} | {kind: "nothing"}.
export function planDrop(items) {
  const list = (items ?? []).filter((it) => it && typeof it.path === 'string' && it.path);
  if (!list.length) return { kind: 'nothing', silent: true };
  if (list.length === 1) {
    const it = list[0];
    if (it.isDir) return { kind: 'folder', path: it.path };
    if (!it.isImage) return { kind: 'unsupported', name: nameOf(it.path) };
    return { kind: 'image', path: it.path };
  }
  const images = list.filter((it) => it.isImage && !it.isDir).map((it) => it.path);
  if (images.length === 1) return { kind: 'image', path: images[0] };
  if (images.length > 1) {
    const dir = dirOf(images[0]);
    if (images.every((p) => samePath(dirOf(p), dir))) return { kind: 'select', dir, paths: images };
    return { kind: 'image', path: images[0], note: '已打开第一张；跨文件夹的多张暂不支持一起打开' };
  }
  const folder = list.find((it) => it.isDir);
  if (folder) return { kind: 'folder', path: folder.path };
  return { kind: 'nothing' };
}

// Parses the intent text; null for nothing usable.
export function parseIntent(text) {
  if (typeof text !== 'string' || !text) return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' ? v : null;
  } catch {
    return null;
  }
}

let d = null;

// Views that later parts of the program bring; until then the user hears that they are not
// there yet instead of nothing happening.
const NOT_YET = {
  browse: '文件夹浏览暂未开放，已忽略文件夹',
  peek: '快速预览暂未开放',
};

// deps: doc, invoke, appName, appIconHtml(size), openViewer(path, list), isRequested(path),
// isViewer(), loadSettings(), updateSettings(mutate), enterBrowser(dir) → true when the grid
// shows that folder, selectInBrowser(paths, options) → the number selected, openSpacePreview(path),
// and for edit mode isEditing(), waitForDecode(path) → true once the viewer shows it decoded,
// enterEditMode(), browserSelection() → {active, paths, list} of the folder grid.
export function initLaunch(deps) {
  d = deps;
}

export async function openPathInMode(path, mode = 'view', list = null) {
  if (!(d.isViewer() && d.isRequested(path))) {
    const shown = await d.openViewer(path, list);
    if (!shown) return false;
  }
  if (mode === 'edit' && d.enterEditMode && !d.isEditing?.()) {
    if (await d.waitForDecode(path)) await d.enterEditMode();
  }
  return true;
}

// The grid's edit key: exactly one selected image opens in the viewer and goes on into the editor.
export async function openSelectionInEdit() {
  try {
    const sel = d.browserSelection?.();
    if (!sel?.active || sel.paths.length !== 1) return false;
    return await openPathInMode(sel.paths[0], 'edit', sel.list);
  } catch (err) {
    console.error(err);
    return false;
  }
}

// A folder of the launch intent selects its `select` entries and says how many; a drop of
// several images keeps a selection the listing does not show and focuses the last.
async function openFolder(path, select, { drop = false } = {}) {
  if (!d.enterBrowser) {
    showToast(NOT_YET.browse, 'info', 2600);
    return false;
  }
  if (!(await d.enterBrowser(path))) return false;
  if (!Array.isArray(select) || !select.length) return true;
  if (drop) {
    d.selectInBrowser(select, { focusLast: true, keepIfMissing: true });
  } else {
    const n = d.selectInBrowser(select, {});
    showToast(`已打开文件夹并选中 ${n} 张`, 'info', 2400);
  }
  return true;
}

export async function applyCliIntent() {
  let text;
  try {
    text = await d.invoke('take_cli_intent');
  } catch {
    return;
  }
  const intent = parseIntent(text);
  if (!intent) return;
  // The back end opened a name it could not pass on as it stands (bytes that are not UTF-8).
  if (typeof intent.notice === 'string' && intent.notice) showToast(intent.notice, 'info', 3200);
  try {
    if (intent.folder) {
      await openFolder(intent.folder, Array.isArray(intent.select) ? intent.select : []);
      return;
    }
    if (intent.path) {
      if (intent.mode === 'peek') {
        if (d.openSpacePreview) d.openSpacePreview(intent.path);
        else showToast(NOT_YET.peek, 'info', 2400);
        return;
      }
      await openPathInMode(intent.path, intent.mode === 'edit' ? 'edit' : 'view');
    }
  } catch (err) {
    showToast(`命令行参数处理失败：${err?.message ?? err}`, 'error', 3000);
  }
}

export async function handleDrop(payload) {
  try {
    const plan = planDrop(dropItemsOf(payload));
    switch (plan.kind) {
      case 'folder':
        await openFolder(plan.path, []);
        break;
      case 'unsupported':
        showToast(`不支持的文件类型：${plan.name}`, 'error', 2500);
        break;
      case 'image':
        await d.openViewer(plan.path, null);
        if (plan.note) showToast(plan.note, 'info', 2600);
        break;
      case 'select':
        // Without the folder grid the selection opens its first image in the viewer.
        if (d.enterBrowser) await openFolder(plan.dir, plan.paths, { drop: true });
        else await d.openViewer(plan.paths[0], null);
        break;
      default:
        if (!plan.silent) showToast('拖入的内容里没有可打开的图片或文件夹', 'info', 2200);
    }
  } catch (err) {
    showToast(`拖入处理失败：${err?.message ?? err}`, 'error', 3000);
  }
}

const ONBOARD_KEYS = [
  ['翻页', ['←', '→'], ' '],
  ['编辑标注', ['顶栏「编辑」按钮']],
  ['缩放', ['Ctrl', '滚轮'], ' + '],
  ['全屏', ['F11']],
  ['纯净看图', ['Tab']],
  ['删除到回收站', ['Delete']],
  ['全部快捷键', ['F1']],
];

function buildCard(doc) {
  const overlay = doc.createElement('div');
  overlay.className = 'onboarding-overlay';
  const card = doc.createElement('div');
  card.className = 'onboarding-card';
  card.innerHTML = d.appIconHtml(56);
  const h = doc.createElement('h2');
  h.textContent = `欢迎使用 ${d.appName}`;
  const line = doc.createElement('p');
  line.className = 'onboarding-line';
  line.textContent = '小巧快速的本地看图工具，看完就能顺手标注';
  const rows = doc.createElement('div');
  rows.className = 'onboarding-rows';
  for (const [label, keys, joiner = ' + '] of ONBOARD_KEYS) {
    const row = doc.createElement('div');
    row.className = 'onboarding-row';
    const l = doc.createElement('span');
    l.textContent = label;
    const k = doc.createElement('span');
    keys.forEach((key, i) => {
      if (i) k.append(joiner);
      const cap = doc.createElement('kbd');
      cap.textContent = key;
      k.append(cap);
    });
    row.append(l, k);
    rows.appendChild(row);
  }
  const assoc = doc.createElement('button');
  assoc.type = 'button';
  assoc.className = 'dialog-btn dialog-btn-primary onboarding-assoc';
  assoc.textContent = '设为默认看图程序';
  const skip = doc.createElement('button');
  skip.type = 'button';
  skip.className = 'dialog-btn dialog-btn-secondary onboarding-skip';
  skip.textContent = '暂不，直接开始使用';
  const actions = doc.createElement('div');
  actions.className = 'onboarding-actions';
  actions.append(assoc, skip);
  const foot = doc.createElement('p');
  foot.className = 'onboarding-foot';
  foot.textContent = '纯本地处理 · 不联网 · 无广告';
  card.append(h, line, rows, actions, foot);
  overlay.appendChild(card);
  return { overlay, assoc, skip };
}

export async function maybeShowOnboarding() {
  let settings;
  try {
    settings = await d.loadSettings();
  } catch {
    return;
  }
  if (!settings || settings.first_run_done === true) return;
  const doc = d.doc;
  const { overlay, assoc, skip } = buildCard(doc);
  let closed = false;
  let releaseEscape = () => {};
  function close() {
    if (closed) return;
    closed = true;
    overlay.remove();
    releaseEscape();
    Promise.resolve()
      .then(() => d.updateSettings((r) => {
        r.first_run_done = true;
      }))
      .catch(() => {});
  }
  releaseEscape = takeEscape(doc, close);
  assoc.addEventListener('click', async () => {
    try {
      await d.invoke('set_file_association', { extensions: [...ASSOC_EXTS] });
      showToast('已设为默认看图程序', 'success');
    } catch (err) {
      showToast(`设置关联失败: ${err?.message ?? err}`, 'error');
    }
    close();
  });
  skip.addEventListener('click', close);
  closeOnBackdropClick(overlay, close);
  doc.body.appendChild(overlay);
}
