// Edit mode of the viewer: entering hands the shown picture to the editor with the viewer's turn
// and flips baked in, shows the edit bar docked at the bottom and wires its buttons and popups;
// leaving asks about unsaved edits first.
//
// What other features plug in here (initEditMode's answer):
//   setOutput({save, copy})      the bar's 保存 and 复制 buttons, Ctrl+S and Ctrl+C in edit mode;
//                                each is a function of no arguments; a button shows once set;
//   registerPopup(name, {close, closeOnCanvas?})   a popup above the bar that closeEditPopups
//                                closes (closeOnCanvas: a press on the picture closes it too);
//   onLeave(fn)                  fn() runs at every end of edit mode, after the editor's exit;
//   escapeSteps({watermarkOpen, closeWatermark, straightenOpen, closeStraighten})   what the
//                                Escape key steps back through before leaving;
//   setStraightenNudge(fn)       fn(key event) → true when it took an arrow key.
// Every refresh of the bar (the editor's onStateChange) also sends the document event
// "edit-state" with {cropMode}, for controls that show only in some states.

import { Editor } from './editor.js';
import {
  buildPanels, refreshPanels, popupLeft, readVariant, ARROW_VARIANTS, VARIANT_KEY,
} from './edit-panels.js';
import { leaveEditStep } from '../page/shortcuts.js';
import { lsGet, lsSet } from '../kit/storage.js';

export const TOOLBAR_FALLBACK_H = 76;

let d = null;
let editor = null;
let panels = null;
let hd = null;
let arrowVariant = 'darrow';
const output = { save: null, copy: null };
const popups = new Map();
const leaveHooks = [];
let steps = {};
let nudge = null;

const el = (id) => d.doc.getElementById(id);
const bar = () => el('edit-toolbar');
const toolButtons = () => [...bar().querySelectorAll('[data-tool]')];

// deps: doc, win, session (the viewer session), icon(name, size), showToast, confirm(message,
// title, options), natSize(el, w, h), viewer: {previewShown(), view, resetTransform(),
// updateWindowTitle(), leaveCompare() → promise, compareOpen(), waitForDecode(path) → promise,
// stopSlideshow(), pinned(), stopAnimation() → whether one was playing, leavePure() → promise,
// clearOcr(), settle(), closeAdjust(), cancelScreenPick(), forceExitAdjust()}.
export function initEditMode(deps) {
  d = deps;
  arrowVariant = readVariant(lsGet(VARIANT_KEY));
  editor = new Editor({
    imgEl: el('image-main'),
    imageContainer: el('image-container'),
    editToolbar: bar(),
    natSize: deps.natSize,
    doc: deps.doc,
    win: deps.win,
    onStateChange: () => refreshToolbar(),
    onExit: () => afterExit(),
  });
  fillIcons();
  panels = buildPanels(deps.doc, el('edit-panels'), {
    color: (c) => {
      editor.setColor(c);
      refreshStyle();
    },
    pick: () => startEyedropper(),
    thickness: (v) => {
      editor.setThickness(v);
      refreshStyle();
    },
    dash: (style) => {
      editor.setDash(style);
      refreshStyle();
    },
    variant: (name) => chooseVariant(name),
    numberShape: (shape) => {
      editor.setNumberShape(shape);
      refreshStyle();
    },
    nextNumber: (n) => editor.setNextNumber(n),
    sticker: (char) => editor.addSticker(char),
  });
  // A press on the picture closes every style popup but the badge panel, whose clicks place badges.
  for (const name of ['color', 'line', 'variant', 'number', 'sticker']) {
    const node = panels[name];
    popups.set(name, { close: () => hidePopup(node), node, closeOnCanvas: name !== 'number' });
  }
  for (const b of panels.variants) {
    b.insertAdjacentHTML('afterbegin', deps.icon(ARROW_VARIANTS[b.dataset.variant].icon, 16));
  }
  panels.dropper.innerHTML = deps.icon('dropper', 16);
  wireToolbar();
  refreshVariantButton();
  el('btn-edit')?.addEventListener('click', () => (d.session.editMode ? exitEditMode() : enterEditMode()));
  el('image-area')?.addEventListener('pointerdown', (e) => onImageAreaPress(e), true);
  deps.win.addEventListener('resize', () => {
    if (!d.session.editMode) return;
    reserveToolbar();
    editor._applyCanvasNatSize();
    editor.render();
  });
  return api;
}

const api = {
  get editor() {
    return editor;
  },
  enterEditMode: () => enterEditMode(),
  exitEditMode: () => exitEditMode(),
  selectEditTool: (tool) => selectEditTool(tool),
  closeEditPopups: (except) => closeEditPopups(except),
  get hd() {
    return hd;
  },
  setOutput(actions) {
    for (const name of ['save', 'copy']) {
      if (typeof actions?.[name] !== 'function') continue;
      output[name] = actions[name];
      const btn = el(name === 'save' ? 'edit-save' : 'edit-copy');
      if (btn) btn.hidden = false;
    }
  },
  registerPopup(name, popup) {
    popups.set(name, popup);
  },
  onLeave(fn) {
    leaveHooks.push(fn);
  },
  escapeSteps(s) {
    steps = { ...steps, ...s };
  },
  setStraightenNudge(fn) {
    nudge = fn;
  },
  // For the key table.
  saveImageAs: () => (d.session.editMode ? output.save?.() : undefined),
  copyEditedImage: () => (d.session.editMode ? output.copy?.() : undefined),
  straightenNudge: (e) => Boolean(nudge?.(e)),
  escapeLayer: {
    active: () => d.session.editMode,
    leave: () => {
      if (editor.picking) {
        editor.cancelPickColor();
        return;
      }
      leaveEditStep({ editor, ...steps, exitEditMode: () => exitEditMode() });
    },
  },
  // For the page's discard guard: {isActive, hasEdits, snapshot, exit}.
  guard: {
    isActive: () => editor.active,
    hasEdits: () => editor.hasEdits,
    snapshot: () => editor.captureSaveState(),
    exit: () => editor.exit(),
  },
};

function fillIcons() {
  for (const node of bar().querySelectorAll('[data-icon]')) {
    node.insertAdjacentHTML('afterbegin', d.icon(node.dataset.icon, 18));
  }
}

function wireToolbar() {
  for (const b of toolButtons()) {
    b.addEventListener('click', () => onToolButton(b.dataset.tool));
  }
  const on = (id, fn) => el(id)?.addEventListener('click', fn);
  on('edit-undo', () => editor.undo());
  on('edit-redo', () => editor.redo());
  on('edit-cancel', () => exitEditMode());
  on('edit-save', () => output.save?.());
  on('edit-copy', () => output.copy?.());
  on('btn-color', () => togglePopup('color', el('btn-color')));
  on('btn-thickness', () => togglePopup('line', el('btn-thickness')));
  for (const b of bar().querySelectorAll('[data-fill]')) {
    b.addEventListener('click', () => {
      editor.setFill(b.dataset.fill === 'on');
      refreshFill();
    });
  }
}

function onToolButton(tool) {
  if (tool === 'darrow') {
    editor.setTool(arrowVariant);
    selectEditTool(arrowVariant);
    togglePopup('variant', el('btn-darrow'));
    return;
  }
  if (tool === 'number') {
    if (editor.currentTool === 'number' && isOpen('number')) {
      hidePopup(panels.number);
      editor.setTool('select');
      selectEditTool('select');
      return;
    }
    editor.setTool('number');
    selectEditTool('number');
    togglePopup('number', el('btn-number'));
    return;
  }
  if (tool === 'sticker' && editor.currentTool === 'sticker' && isOpen('sticker')) {
    editor.setTool('select');
    selectEditTool('select');
    return;
  }
  editor.setTool(tool);
  selectEditTool(tool);
}

// The single place that shows which tool is active and which panel belongs to it.
function selectEditTool(tool) {
  for (const b of toolButtons()) {
    const t = b.dataset.tool;
    b.classList.toggle('active', t === tool || (t === 'darrow' && tool === 'dim'));
  }
  if (tool === 'sticker') openPopup('sticker', bar().querySelector('[data-tool="sticker"]'));
  else hidePopup(panels.sticker);
  if (tool !== 'darrow' && tool !== 'dim') hidePopup(panels.variant);
  if (tool !== 'number') hidePopup(panels.number);
  popups.get('straighten')?.close();
}

const isOpen = (name) => {
  const p = popups.get(name);
  return p?.node ? !p.node.hidden : Boolean(p?.isOpen?.());
};

function hidePopup(node) {
  if (node) node.hidden = true;
}

// Every popup but `except` closes.
function closeEditPopups(except = null) {
  for (const [name, p] of popups) if (name !== except) p.close();
}

function openPopup(name, button) {
  closeEditPopups(name);
  const node = popups.get(name)?.node;
  if (!node) return;
  if (name === 'sticker') node.classList.add('grid');
  node.hidden = false;
  placePopup(node, button);
}

function togglePopup(name, button) {
  if (isOpen(name)) popups.get(name).close();
  else openPopup(name, button);
}

// Above the bar, centred on its button.
function placePopup(node, button) {
  const win = d.win;
  const barRect = bar().getBoundingClientRect();
  node.style.bottom = `${Math.max(0, win.innerHeight - barRect.top + 8)}px`;
  const width = node.getBoundingClientRect().width;
  const rect = button ? button.getBoundingClientRect() : { left: (win.innerWidth - width) / 2, width };
  node.style.left = `${popupLeft(rect, width, win.innerWidth)}px`;
}

function chooseVariant(name) {
  arrowVariant = readVariant(name);
  lsSet(VARIANT_KEY, arrowVariant);
  editor.setTool(arrowVariant);
  selectEditTool(arrowVariant);
  hidePopup(panels.variant);
  refreshVariantButton();
}

function refreshVariantButton() {
  const btn = el('btn-darrow');
  if (!btn) return;
  const v = ARROW_VARIANTS[arrowVariant];
  btn.title = `${v.title}（点击切换变体）`;
  btn.querySelector('svg')?.remove();
  btn.insertAdjacentHTML('afterbegin', d.icon(v.icon, 18));
  btn.querySelector('.edit-label').textContent = v.label;
}

function startEyedropper() {
  if (!d.session.editMode) {
    d.showToast('请先进入编辑模式', 'info', 1800);
    return;
  }
  hidePopup(panels.color);
  const armed = editor.startPickColor(() => refreshStyle());
  if (armed) d.showToast('点一下图片取色（Esc 取消）', 'info', 2000);
}

function onImageAreaPress(e) {
  if (!d.session.editMode || e.target.closest?.('.text-edit-input')) return;
  if (editor.currentTool === 'sticker') {
    editor.setTool('select');
    selectEditTool('select');
  }
  for (const [, p] of popups) if (p.closeOnCanvas) p.close();
}

function refreshFill() {
  for (const b of bar().querySelectorAll('[data-fill]')) {
    b.classList.toggle('active', (b.dataset.fill === 'on') === editor.fillMode);
  }
}

function refreshStyle() {
  refreshPanels(panels, {
    color: editor.currentColor,
    thickness: editor.currentThickness,
    dash: editor.currentDash,
    numberShape: editor.numberShape,
    nextNumber: editor.peekNextNumber(),
    dot: el('edit-color-dot'),
    lineSample: el('edit-line-sample'),
  });
  refreshFill();
}

function refreshToolbar() {
  const undo = el('edit-undo');
  const redo = el('edit-redo');
  if (undo) undo.disabled = !editor.canUndo();
  if (redo) redo.disabled = !editor.canRedo();
  if (panels) refreshStyle();
  d.doc.dispatchEvent(new CustomEvent('edit-state', { detail: { cropMode: editor.cropMode } }));
}

function reserveToolbar() {
  const h = bar().getBoundingClientRect().height;
  el('viewer-overlay')?.style.setProperty('--edit-toolbar-h', `${h > 0 ? Math.ceil(h) : TOOLBAR_FALLBACK_H}px`);
}

export async function enterEditMode() {
  const v = d.viewer;
  v.closeAdjust?.();
  v.cancelScreenPick?.();
  const s = d.session;
  const entry = s.currentEntry();
  if (s.editMode || !s.viewerMode || !entry) return false;
  if (v.compareOpen?.()) {
    await v.leaveCompare();
    if (!(await v.waitForDecode(entry.path))) return false;
  }
  const img = el('image-main');
  if (!s.isDecoded(entry.path) || !(img?.naturalWidth > 0)) {
    d.showToast('图片就绪后即可编辑', 'info');
    return false;
  }
  v.stopSlideshow?.();
  if (v.pinned?.()) {
    d.showToast('置顶小窗不能编辑，先取消置顶（Esc）', 'info');
    return false;
  }
  api.editingAnimation = Boolean(v.stopAnimation?.());
  hd = !v.previewShown();
  await v.leavePure?.();
  v.clearOcr?.();
  v.settle?.();
  v.forceExitAdjust?.();
  if (!s.beginEdit(entry.path)) {
    hd = null;
    return false;
  }
  v.updateWindowTitle();
  const overlay = el('viewer-overlay');
  overlay?.classList.add('editing');
  const { rotation, flipH, flipV } = v.view;
  let refusal = null;
  try {
    editor.enter();
  } catch (err) {
    refusal = err;
  }
  if (!editor.active) {
    s.endEdit();
    overlay?.classList.remove('editing');
    hd = null;
    v.updateWindowTitle();
    const why = refusal?.message ? `无法进入编辑：${refusal.message}` : '无法进入编辑：图片未就绪或解码失败';
    d.showToast(why, 'error', 2000);
    return false;
  }
  editor.bakeOrientation(rotation, flipH, flipV);
  editor.markSaved();
  v.resetTransform();
  reserveToolbar();
  editor._applyCanvasNatSize();
  editor.render();
  selectEditTool('select');
  refreshVariantButton();
  refreshStyle();
  return true;
}

let leaving = false;

export async function exitEditMode() {
  if (!d.session.editMode || leaving) return false;
  if (editor.hasEdits) {
    leaving = true;
    let agreed = false;
    try {
      agreed = await d.confirm('有未保存的编辑，确定放弃吗？', '未保存提示', { focusOk: false });
    } finally {
      leaving = false;
    }
    if (!agreed || !d.session.editMode) return false;
  }
  closeEditPopups();
  editor.setShowOriginal(false);
  editor.exit();
  return true;
}

// Every end of edit mode comes here through the editor's exit.
function afterExit() {
  closeEditPopups();
  d.session.endEdit();
  el('viewer-overlay')?.classList.remove('editing');
  hd = null;
  d.viewer.updateWindowTitle();
  d.viewer.resetTransform();
  for (const b of toolButtons()) b.classList.remove('active');
  for (const fn of leaveHooks) {
    try {
      fn();
    } catch (err) {
      console.error(err);
    }
  }
}

export { api as editMode };
