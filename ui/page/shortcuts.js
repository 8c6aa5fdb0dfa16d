// Every keyboard shortcut of the main window lives in SHORTCUTS: the key dispatcher, the quick
// reference and the settings dialog's key pane are all generated from it, so a key cannot work
// without being documented or be documented without working. The actions are the page's own
// functions, handed in through the context object; a row knows them only by name, so a row
// whose feature is missing simply does nothing.

import { lsGet, lsSet } from '../kit/storage.js';

export const OVERRIDES_KEY = 'quorvant.key_overrides_v1';
export const COMPARE_TOGGLE_MS = 250;
export const MODES = Object.freeze(['empty', 'viewer', 'edit', 'browser']);
const ALL = MODES;
const VIEWER = ['viewer'];
const EDIT = ['edit'];
const BROWSER = ['browser'];
const ARROWS = ['arrowleft', 'arrowright', 'arrowup', 'arrowdown'];

// Calls a context action by name; a missing one is a feature not built into this page.
function call(ctx, name, ...args) {
  const fn = ctx?.[name];
  return typeof fn === 'function' ? fn.apply(ctx, args) : undefined;
}

// Most rows run an action and keep the key's default (scrolling, focus moves, printing) away.
function act(name, ...args) {
  return (ctx, e) => {
    e?.preventDefault?.();
    return call(ctx, name, ...args);
  };
}

function browserAct(method, ...args) {
  return (ctx, e) => {
    e?.preventDefault?.();
    const b = ctx?.browser;
    return typeof b?.[method] === 'function' ? b[method](...args) : undefined;
  };
}

function editorAct(method, ...args) {
  return (ctx, e) => {
    e?.preventDefault?.();
    const ed = ctx?.editor;
    return typeof ed?.[method] === 'function' ? ed[method](...args) : undefined;
  };
}

const selectionSize = (ctx) => ctx?.browser?.selectedPaths?.size ?? 0;
const inGrid = (ctx) => Boolean(call(ctx, 'inGrid'));
const gridWithSelection = (ctx) => inGrid(ctx) && selectionSize(ctx) > 0;
const oneSelected = (ctx) => selectionSize(ctx) === 1;
const animActive = (ctx) => Boolean(call(ctx, 'animActive'));

function goToOffset(delta) {
  return (ctx, e) => {
    e?.preventDefault?.();
    const count = Number(call(ctx, 'imageCount')) || 0;
    if (count <= 0) return undefined;
    const cur = Number(call(ctx, 'currentIndex')) || 0;
    return call(ctx, 'goToImage', Math.min(count - 1, Math.max(0, cur + delta)));
  };
}

function goToEnd(last) {
  return (ctx, e) => {
    e?.preventDefault?.();
    const count = Number(call(ctx, 'imageCount')) || 0;
    if (count <= 0) return undefined;
    return call(ctx, 'goToImage', last ? count - 1 : 0);
  };
}

// The compare toggle ignores a second press within COMPARE_TOGGLE_MS, so a double press does not
// close and reopen it. The mark is kept per context.
const compareMarks = new WeakMap();
function toggleCompare(ctx, e) {
  e?.preventDefault?.();
  const now = typeof ctx?.now === 'function' ? ctx.now() : Date.now();
  const last = compareMarks.get(ctx);
  if (last !== undefined && now - last < COMPARE_TOGGLE_MS) return undefined;
  compareMarks.set(ctx, now);
  return call(ctx, 'toggleCullViewer');
}

function editArrow(ctx, e) {
  if (call(ctx, 'straightenNudge', e)) {
    e?.preventDefault?.();
    return undefined;
  }
  const ed = ctx?.editor;
  if (!ed || !(ed.selectedIdx >= 0) || typeof ed.nudgeSelected !== 'function') return undefined;
  e?.preventDefault?.();
  const step = e.shiftKey ? 10 : 1;
  const key = String(e.key).toLowerCase();
  const dx = key === 'arrowleft' ? -step : key === 'arrowright' ? step : 0;
  const dy = key === 'arrowup' ? -step : key === 'arrowdown' ? step : 0;
  return ed.nudgeSelected(dx, dy);
}

function confirmCropIfCropping(ctx, e) {
  const ed = ctx?.editor;
  if (!ed?.cropMode) return undefined;
  e?.preventDefault?.();
  return ed.confirmCrop?.();
}

function showOriginal(ctx, e) {
  e?.preventDefault?.();
  if (e?.repeat) return undefined;
  return ctx?.editor?.setShowOriginal?.(true);
}

// Ctrl+C copies the file's picture in the viewer and the edited picture in the editor.
function copyPicture(ctx, e) {
  return act(call(ctx, 'mode') === 'edit' ? 'copyEditedImage' : 'copyCurrentImage')(ctx, e);
}

const help = (section, keys, desc) => ({ section, keys, desc });
const V = '查看模式';
const E = '编辑模式';
const M = '主界面';

const TABLE = [
  /* 0 */ { keys: ['arrowleft'], modes: VIEWER, run: act('navigate', -1),
    help: help(V, '← / → 或滚轮', '上一张 / 下一张（双图对比里＝只换焦点那一侧）') },
  /* 1 */ { keys: ['arrowright'], modes: VIEWER, run: act('navigate', 1) },
  /* 2 */ { keys: ['pageup'], modes: VIEWER, run: goToOffset(-10), help: help(V, 'PgUp / PgDn', '快翻 10 张') },
  /* 3 */ { keys: ['pagedown'], modes: VIEWER, run: goToOffset(10) },
  /* 4 */ { keys: ['home'], modes: VIEWER, run: goToEnd(false), help: help(V, 'Home / End', '跳到首张 / 末张') },
  /* 5 */ { keys: ['end'], modes: VIEWER, run: goToEnd(true) },
  /* 6 */ { help: help(V, 'Ctrl + 滚轮', '缩放（双击 适应↔100%↔2x）') },
  /* 7 */ { help: help(V, 'Ctrl + 拖动', '把当前图片拖进其他程序（聊天窗口、文档、文件管理器等）') },
  /* 8 */ { help: help(V, '鼠标侧键', '上一张 / 下一张') },
  /* 9 */ { help: help(V, '右键工具条', '自定义工具条：单击隐藏/显示、拖动排序（Esc 问保存/放弃）') },
  /* 10 */ { keys: ['0'], ctrl: true, modes: VIEWER, run: act('fitToWindow', true),
    help: help(V, 'Ctrl + 0 / 1', '适应窗口 / 原始大小') },
  /* 11 */ { keys: ['1'], ctrl: true, modes: VIEWER, run: act('originalSize', true) },
  /* 12 */ { keys: ['w'], modes: VIEWER, run: act('fitWidth'), noRepeat: true,
    help: help(V, 'W', '适应宽度（长图纵向滚动，滚到顶/底再翻页）') },
  /* 13 */ { keys: ['l'], modes: VIEWER, run: act('toggleZoomLock'), noRepeat: true,
    help: help(V, 'L', '缩放锁定（翻页保持当前倍率与位置）') },
  /* 14 */ { keys: [' '], modes: VIEWER, when: animActive, run: act('animToggle'), noRepeat: true,
    help: help(V, '空格 / , .', '动图：暂停播放 / 上一帧 / 下一帧') },
  /* 15 */ { keys: [','], modes: VIEWER, when: animActive, run: act('animStep', -1) },
  /* 16 */ { keys: ['.'], modes: VIEWER, when: animActive, run: act('animStep', 1) },
  /* 17 */ { keys: ['+', '='], ctrl: true, modes: VIEWER, run: act('zoom', 0.3),
    help: help(V, 'Ctrl + + / -', '放大 / 缩小') },
  /* 18 */ { keys: ['-'], ctrl: true, modes: VIEWER, run: act('zoom', -0.3) },
  /* 19 */ { keys: ['o'], ctrl: true, modes: ['empty', 'viewer', 'browser'], run: act('openFileDialog'), noRepeat: true,
    help: help(V, 'Ctrl + O', '打开图片（空态 / 网格 / 看图都可用）') },
  /* 20 */ { keys: ['delete'], modes: VIEWER, run: (ctx, e) => act('deleteCurrentImage', Boolean(e?.shiftKey))(ctx, e),
    help: help(V, 'Delete', '删除到回收站（Shift + Delete 直接删除，免确认；双图对比里删焦点那张，删完那格留空）') },
  /* 21 */ { keys: ['f2'], modes: VIEWER, run: act('renameCurrent'), help: help(V, 'F2', '重命名') },
  /* 22 */ { keys: ['c'], ctrl: true, modes: ['viewer', 'edit'], run: copyPicture, help: help(V, 'Ctrl + C', '复制图片') },
  /* 23 */ { keys: ['p'], ctrl: true, modes: VIEWER, run: act('printCurrentImage'), noRepeat: true,
    help: help(V, 'Ctrl + P', '打印当前图片') },
  /* 24 */ { keys: ['c'], modes: VIEWER, run: toggleCompare, noRepeat: true,
    help: help(V, 'C', '双图对比（任选两个图片进行细节比对；每格右下角可直接删掉那张）') },
  /* 25 */ { keys: ['f11'], modes: ALL, run: act('toggleFullscreen'), noRepeat: true,
    help: help(V, 'F11', '全屏（界面自动隐藏，悬停浮现）') },
  /* 26 */ { keys: ['tab'], modes: VIEWER, run: act('toggleImmersive'), noRepeat: true,
    help: help(V, 'Tab', '纯净模式（全屏 + 界面彻底隐藏，只看图）') },
  /* 27 */ { keys: ['e'], modes: VIEWER, run: act('enterEditMode'), noRepeat: true,
    help: help(V, 'E', '进入编辑模式（等同点编辑按钮）') },
  /* 28 */ { keys: ['p'], modes: VIEWER, when: (ctx) => !call(ctx, 'playbackActive'), run: act('togglePlayback'),
    noRepeat: true, help: help(V, 'P', '播放：横向逐张 / 纵向滚动（空格暂停 · Esc 退出并还原全屏）') },
  /* 29 */ { keys: ['escape'], modes: ALL, run: act('escapeLayers'), noRepeat: true,
    help: help(V, 'Esc', '分层退出：识别→置顶→纯净→全屏→回文件夹网格/关闭图片') },
  /* 30 */ { keys: ['b'], modes: EDIT, run: showOriginal, keyup: (ctx) => ctx?.editor?.setShowOriginal?.(false),
    help: help(E, 'B (按住)', '查看原图对比') },
  /* 31 */ { keys: ['z'], ctrl: true, modes: EDIT, run: editorAct('undo'), help: help(E, 'Ctrl + Z', '撤销（含删除恢复）') },
  /* 32 */ { keys: ['d'], ctrl: true, modes: EDIT, run: editorAct('duplicateSelected'),
    help: help(E, 'Ctrl + D', '复制选中元素') },
  /* 33 */ { keys: ARROWS, modes: EDIT, when: (ctx) => !ctx?.editor?.textInput, run: editArrow,
    help: help(E, '方向键', '微移选中元素（Shift 大步）；拉直面板打开时微调角度 0.1°') },
  /* 34 */ { keys: ['delete'], modes: EDIT, run: editorAct('deleteSelected'), help: help(E, 'Delete', '删除选中元素') },
  /* 35 */ { keys: ['s'], ctrl: true, modes: EDIT, run: act('saveImageAs'), noRepeat: true,
    help: help(E, 'Ctrl + S', '保存（另存为面板）') },
  /* 36 */ { keys: ['s'], ctrl: true, modes: VIEWER, run: act('saveViewerOrientation'), noRepeat: true,
    help: help(V, 'Ctrl + S', '旋转/翻转后保存（覆盖原图或另存为）') },
  /* 37 */ { keys: ['enter'], modes: EDIT, run: confirmCropIfCropping, help: help(E, 'Enter / Esc', '裁剪模式下的确认/取消') },
  /* 38 */ { help: help(E, '右键工具条', '自定义编辑条：单击隐藏/显示、拖动排序（同看图条）') },
  /* 39 */ { keys: ['a'], ctrl: true, modes: BROWSER, when: inGrid, run: browserAct('selectAll'),
    help: help(M, 'Ctrl + A', '全选') },
  /* 40 */ { keys: ['c'], ctrl: true, modes: BROWSER, when: inGrid, run: browserAct('copySelectedFiles'),
    help: help(M, 'Ctrl + C', '复制图片文件（文件管理器可粘贴）') },
  /* 41 */ { keys: ['delete'], modes: BROWSER, when: gridWithSelection,
    run: (ctx, e) => act('deleteBrowserSelection', Boolean(e?.shiftKey))(ctx, e),
    help: help(M, 'Delete', '删除选中到回收站（Shift + Delete 免确认）') },
  /* 42 */ { keys: ['enter'], modes: BROWSER, when: oneSelected, run: browserAct('openSelected'), noRepeat: true,
    help: help(M, 'Enter / V', '打开选中进看图') },
  /* 43 */ { keys: ['v'], modes: BROWSER, when: oneSelected, run: browserAct('openSelected'), noRepeat: true },
  /* 44 */ { keys: ['e'], modes: BROWSER, when: oneSelected, run: act('openSelectionInEdit'), noRepeat: true,
    help: help(M, 'E', '打开选中并进编辑') },
  /* 45 */ { keys: ['pageup'], modes: BROWSER, when: inGrid, run: browserAct('moveSelection', 'pageup'),
    help: help(M, 'PgUp / PgDn / Home / End', '翻页 / 跳首尾') },
  /* 46 */ { keys: ['pagedown'], modes: BROWSER, when: inGrid, run: browserAct('moveSelection', 'pagedown') },
  /* 47 */ { keys: ['home'], modes: BROWSER, when: inGrid, run: browserAct('moveSelection', 'home') },
  /* 48 */ { keys: ['end'], modes: BROWSER, when: inGrid, run: browserAct('moveSelection', 'end') },
  /* 49 */ { keys: ['f2'], modes: BROWSER, when: gridWithSelection, run: act('renameSelection'),
    help: help(M, 'F2', '重命名') },
  /* 50 */ { keys: ['c'], modes: BROWSER, run: act('toggleCullBrowser'), noRepeat: true,
    help: help(M, 'C', '挑图（点缩略图挑出不要的 / 想要的，挑完一起删或移走）') },
  /* 51 */ { keys: ARROWS, modes: BROWSER, when: inGrid,
    run: (ctx, e) => browserAct('moveSelection', String(e?.key).toLowerCase())(ctx, e),
    help: help(M, '方向键', '移动选中（网格按行列）') },
  /* 52 */ { keys: [' '], modes: BROWSER, when: inGrid, run: act('toggleSpacePreview'), noRepeat: true,
    help: help(M, '空格', '预览指针那张（再按关闭；浮层里 ←/→ 换张）') },
  /* 53 */ { help: help(M, 'Ctrl + 滚轮', '缩略图大小（连续调，记住上次）') },
  /* 54 */ { keys: [','], ctrl: true, modes: ALL, run: act('openSettingsDialog'), help: help(M, 'Ctrl + ,', '设置') },
  /* 55 */ { keys: ['f1'], modes: ALL, run: act('openShortcutsHelp'), noRepeat: true, help: help(M, 'F1 / ?', '快捷键速查') },
  /* 56 */ { keys: ['?'], modes: ALL, run: act('openShortcutsHelp'), noRepeat: true },
];

export const SHORTCUTS = Object.freeze(TABLE.map((row, index) => Object.freeze({ ...row, index })));

// --- Overrides ------------------------------------------------------------------------------

// Parses the stored overrides; anything unreadable counts as none, a malformed entry is skipped.
export function parseOverrides(text) {
  let raw = null;
  try {
    raw = text ? JSON.parse(text) : null;
  } catch {
    raw = null;
  }
  const out = new Map();
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out;
  for (const [name, v] of Object.entries(raw)) {
    if (!/^\d+$/.test(name) || !v || typeof v !== 'object' || !Array.isArray(v.keys)) continue;
    const keys = v.keys.filter((k) => typeof k === 'string' && k.length > 0).map((k) => k.toLowerCase());
    if (keys.length === 0) continue;
    out.set(Number(name), { keys, ctrl: v.ctrl === true, shift: v.shift === true });
  }
  return out;
}

function serializeOverrides(map) {
  const obj = {};
  for (const [index, b] of [...map.entries()].sort((a, b) => a[0] - b[0])) {
    obj[String(index)] = { keys: [...b.keys], ctrl: b.ctrl, shift: b.shift };
  }
  return JSON.stringify(obj);
}

function readOverrides(storage) {
  return parseOverrides(lsGet(OVERRIDES_KEY, storage ?? undefined));
}

// --- Matching -------------------------------------------------------------------------------

export function normalizeKey(key) {
  return typeof key === 'string' ? key.toLowerCase() : '';
}

const ctrlHeld = (e) => Boolean(e?.ctrlKey || e?.metaKey);

// Modifiers as a row declares them: Ctrl (Meta counts as Ctrl) exactly as declared, Shift only
// when declared, and Alt only together with Ctrl.
export function modifiersFit(binding, e) {
  const ctrl = ctrlHeld(e);
  if (ctrl !== (binding.ctrl === true)) return false;
  if (binding.shift !== undefined && Boolean(e?.shiftKey) !== binding.shift) return false;
  if (e?.altKey && !ctrl) return false;
  return true;
}

function overrideFits(ov, e) {
  const ctrl = ctrlHeld(e);
  if (ctrl !== ov.ctrl || Boolean(e?.shiftKey) !== ov.shift) return false;
  if (e?.altKey && !ctrl) return false;
  return ov.keys.includes(normalizeKey(e?.key));
}

const isBound = (row) => Array.isArray(row.keys) && row.keys.length > 0 && typeof row.run === 'function';
const holds = (row, ctx) => typeof row.when !== 'function' || Boolean(row.when(ctx));

// The row that handles a key press in a mode, or null. An overridden row answers only to its
// override; a default row whose key some override claims is only the fallback.
export function findShortcut(table, overrides, mode, e, ctx) {
  const key = normalizeKey(e?.key);
  const claimed = [...overrides.values()].some((ov) => ov.ctrl === ctrlHeld(e) && ov.keys.includes(key));
  let fallback = null;
  for (const row of table) {
    if (!isBound(row) || !row.modes.includes(mode)) continue;
    const ov = overrides.get(row.index);
    if (ov) {
      if (overrideFits(ov, e) && holds(row, ctx)) return row;
      continue;
    }
    if (!modifiersFit(row, e) || !row.keys.includes(key) || !holds(row, ctx)) continue;
    if (!claimed) return row;
    fallback = row;
  }
  return fallback;
}

function modeOf(ctx) {
  const m = call(ctx, 'mode');
  return MODES.includes(m) ? m : 'empty';
}

// The mode of the page from its state, most specific first.
export function pageMode({ editing, browserShown, viewerOpen }) {
  if (editing) return 'edit';
  if (browserShown) return 'browser';
  if (viewerOpen) return 'viewer';
  return 'empty';
}

export function matchShortcut(ctx, e) {
  return findShortcut(SHORTCUTS, readOverrides(ctx?.storage), modeOf(ctx), e, ctx);
}

// The release action of a hold-to-show key, or null.
export function matchKeyUp(ctx, e, table = SHORTCUTS) {
  const overrides = readOverrides(ctx?.storage);
  const mode = modeOf(ctx);
  const key = normalizeKey(e?.key);
  for (const row of table) {
    if (typeof row.keyup !== 'function' || !isBound(row) || !row.modes.includes(mode)) continue;
    const ov = overrides.get(row.index);
    const fits = ov ? overrideFits(ov, e) : modifiersFit(row, e) && row.keys.includes(key);
    if (fits) return row;
  }
  return null;
}

// Text fields keep their keys, unless marked as letting global keys through (the sliders).
export function isTypingTarget(el) {
  if (!el || typeof el !== 'object') return false;
  if (typeof el.hasAttribute === 'function' && el.hasAttribute('data-allow-global')) return false;
  const tag = String(el.tagName || '').toUpperCase();
  return tag === 'INPUT' || tag === 'TEXTAREA' || el.isContentEditable === true;
}

// One key press through the dispatcher; returns the row that ran, or null.
export function dispatchKeyDown(ctx, e) {
  if (isTypingTarget(e?.target)) return null;
  if (call(ctx, 'preDispatch', e)) return null;
  const row = matchShortcut(ctx, e);
  if (!row) return null;
  if (row.noRepeat && e?.repeat) return null;
  row.run(ctx, e);
  return row;
}

export function dispatchKeyUp(ctx, e) {
  if (isTypingTarget(e?.target)) return null;
  const row = matchKeyUp(ctx, e);
  if (row) row.keyup(ctx, e);
  return row;
}

// --- Quick reference, key pane, duplicate check ---------------------------------------------

export function comboText({ keys, ctrl, shift }) {
  const names = keys.map((k) => ([...k].length === 1 ? k.toUpperCase() : k));
  return `${ctrl ? 'Ctrl+' : ''}${shift ? 'Shift+' : ''}${names.join(' / ')}`;
}

const helpList = (row) => (Array.isArray(row.help) ? row.help : row.help ? [row.help] : []);

export function shortcutHelpRows(storage, table = SHORTCUTS) {
  const overrides = readOverrides(storage);
  const out = [];
  for (const row of table) {
    const rows = helpList(row);
    const ov = overrides.get(row.index);
    if (ov && isBound(row) && rows.length === 1) {
      const def = comboText({ keys: row.keys, ctrl: row.ctrl === true, shift: row.shift === true });
      out.push({ ...rows[0], keys: `${comboText(ov)}（原 ${def}）` });
    } else {
      for (const h of rows) out.push({ ...h });
    }
  }
  return out;
}

// Sections in the order they first appear, each with its rows.
export function groupHelpRows(rows) {
  const sections = [];
  for (const r of rows) {
    let s = sections.find((x) => x.section === r.section);
    if (!s) sections.push((s = { section: r.section, rows: [] }));
    s.rows.push(r);
  }
  return sections;
}

export function bindableList(storage, table = SHORTCUTS) {
  const overrides = readOverrides(storage);
  return table
    .filter((row) => isBound(row) && helpList(row).length > 0 && !row.keys.some((k) => ARROWS.includes(k)))
    .map((row) => {
      const h = helpList(row)[0];
      return {
        index: row.index,
        keys: [...row.keys],
        ctrl: row.ctrl === true,
        shift: row.shift,
        desc: h.desc || row.keys.join('/'),
        section: h.section || '其他',
        overridden: overrides.has(row.index),
      };
    });
}

export function currentBinding(index, storage, table = SHORTCUTS) {
  const row = table[index];
  if (!row || !isBound(row)) return null;
  const ov = readOverrides(storage).get(index);
  if (ov) return { keys: [...ov.keys], ctrl: ov.ctrl, shift: ov.shift };
  return { keys: [...row.keys], ctrl: row.ctrl === true, shift: row.shift === true };
}

// A failed write is ignored: the page then reads the old store, so the change lasts nowhere.
export function setBinding(index, binding, storage) {
  const map = readOverrides(storage);
  const keys = (binding?.keys ?? []).filter((k) => typeof k === 'string' && k).map((k) => k.toLowerCase());
  if (!Number.isInteger(index) || index < 0 || keys.length === 0) return false;
  map.set(index, { keys, ctrl: binding.ctrl === true, shift: binding.shift === true });
  return lsSet(OVERRIDES_KEY, serializeOverrides(map), storage ?? undefined);
}

export function resetBinding(index, storage) {
  if (index === undefined || index === null) {
    try {
      (storage ?? globalThis.localStorage).removeItem(OVERRIDES_KEY);
      return true;
    } catch {
      return false;
    }
  }
  const map = readOverrides(storage);
  map.delete(index);
  return lsSet(OVERRIDES_KEY, serializeOverrides(map), storage ?? undefined);
}

export function checkRegistry(table = SHORTCUTS) {
  const rows = table.filter(isBound);
  const describe = (r) => `${r.keys.join('/')}${r.ctrl ? ' + Ctrl' : ''}`;
  const problems = [];
  for (let i = 0; i < rows.length; i += 1) {
    for (let j = i + 1; j < rows.length; j += 1) {
      const a = rows[i];
      const b = rows[j];
      if ((a.ctrl === true) !== (b.ctrl === true) || a.shift !== b.shift) continue;
      if (!a.keys.some((k) => b.keys.includes(k))) continue;
      if (!a.modes.some((m) => b.modes.includes(m))) continue;
      problems.push(`${describe(a)} vs ${describe(b)}`);
    }
  }
  return problems;
}

// --- Modal layers and Escape ----------------------------------------------------------------

const PLAYBACK_SCROLL_PX = 240;

// The layers that take every key while open, in order: the confirm dialog, the space-bar peek,
// playback. deps: confirmHandleKey(e) → bool, peekOpen(), closePeek(), peekStep(dir),
// playbackActive(), playbackVertical(), exitPlayback(), togglePlaybackPause(), pbManualStep(dir),
// pbManualScroll(px). Returns preDispatch(e) → true when a layer consumed the key.
export function createPreDispatch(deps) {
  const has = (name) => typeof deps?.[name] === 'function';
  const run = (name, ...args) => (has(name) ? deps[name](...args) : undefined);
  return function preDispatch(e) {
    if (has('confirmHandleKey') && deps.confirmHandleKey(e)) return true;
    const key = String(e?.key ?? '');
    if (run('peekOpen')) {
      if (e?.repeat) return true;
      e?.preventDefault?.();
      if (key === ' ' || key === 'Escape') run('closePeek');
      else if (key === 'ArrowLeft') run('peekStep', -1);
      else if (key === 'ArrowRight') run('peekStep', 1);
      return true;
    }
    if (run('playbackActive')) {
      const lower = key.toLowerCase();
      const handled = ['escape', ' ', 'p', 'arrowleft', 'arrowright', 'arrowup', 'arrowdown'];
      if (handled.includes(lower)) e?.preventDefault?.();
      if (lower === 'escape' || lower === 'p') {
        if (!e?.repeat) run('exitPlayback');
      } else if (key === ' ') {
        if (!e?.repeat) run('togglePlaybackPause');
      } else if (lower === 'arrowleft' || lower === 'arrowright') {
        run('pbManualStep', lower === 'arrowleft' ? -1 : 1);
      } else if ((lower === 'arrowup' || lower === 'arrowdown') && !e?.repeat && run('playbackVertical')) {
        run('pbManualScroll', lower === 'arrowup' ? -PLAYBACK_SCROLL_PX : PLAYBACK_SCROLL_PX);
      }
      return true;
    }
    return false;
  };
}

export const ESCAPE_LAYERS = Object.freeze([
  'toolbarCustomize', 'colorPickWait', 'peek', 'compare', 'edit', 'colorPickPanel', 'ocrRegion',
  'ocrResult', 'pinned', 'pure', 'fullscreen', 'grid', 'viewer',
]);

// The first open layer of ESCAPE_LAYERS, or null. layers: {name: {active(), leave()}}; a missing
// layer is never open.
export function topLayer(layers) {
  for (const name of ESCAPE_LAYERS) {
    const layer = layers?.[name];
    if (layer && typeof layer.active === 'function' && layer.active()) return name;
  }
  return null;
}

// Leaves the first open layer, one per Escape; when nothing is open nothing happens (only closing
// the window ends the program). Returns the name of the layer left, or null.
export function leaveOneLayer(layers) {
  const name = topLayer(layers);
  if (name) layers[name].leave?.();
  return name;
}

// The editor's own steps back: the watermark panel, crop, the straighten panel, typed text
// (the input handles Escape itself), else leaving the editor. deps: editor, watermarkOpen(),
// closeWatermark(), straightenOpen(), closeStraighten(), exitEditMode().
export function leaveEditStep(deps) {
  const ed = deps?.editor;
  if (deps?.watermarkOpen?.()) {
    deps.closeWatermark?.();
    return 'watermark';
  }
  if (ed?.cropMode) {
    ed.cancelCrop?.();
    return 'crop';
  }
  if (deps?.straightenOpen?.()) {
    deps.closeStraighten?.();
    return 'straighten';
  }
  if (ed?.textInput) return 'text';
  deps?.exitEditMode?.();
  return 'exit';
}

// --- Installation ---------------------------------------------------------------------------

// ctx: the context object of the page shell (state readers, actions, editor, browser,
// preDispatch, storage, now); ctx.doc defaults to the page's document.
export function installShortcuts(ctx) {
  const problems = checkRegistry();
  if (problems.length > 0) console.warn(`[shortcuts] 重复绑定：${problems.join('；')}`);
  const doc = ctx?.doc ?? globalThis.document;
  doc?.addEventListener?.('keydown', (e) => dispatchKeyDown(ctx, e));
  doc?.addEventListener?.('keyup', (e) => dispatchKeyUp(ctx, e));
  return problems;
}

export { installShortcuts as init };
