// The edit bar's controls for the photo: the crop controls (confirm, cancel, ratio, angle), the
// filter bar, the straighten panel and the hold-to-compare button. They plug into edit mode
// through its popup, escape and nudge hooks.

import { CROP_ASPECTS } from './geometry.js';
import { popupLeft } from './edit-panels.js';
import { mountFilterBar, mountStraightenPanel } from './photo-controls.js';

const ASPECT_LABELS = [['free', '自由'], ['1:1', '1:1'], ['16:9', '16:9'], ['4:3', '4:3'], ['3:2', '3:2']];

// deps: doc, win, editMode (initEditMode's answer: editor, selectEditTool, closeEditPopups,
// registerPopup, escapeSteps, setStraightenNudge).
export function initPhotoBar({ doc, win, editMode }) {
  const ed = editMode.editor;
  const el = (id) => doc.getElementById(id);
  const bar = el('edit-toolbar');
  const panelsHost = el('edit-panels') ?? doc.body;
  for (const id of ['btn-filter', 'btn-compare', 'btn-straighten']) {
    const b = el(id);
    if (b) b.hidden = false;
  }
  const cropBtn = bar.querySelector('[data-tool="crop"]');
  if (cropBtn) cropBtn.hidden = false;

  // Above the bar, centred on its button.
  const place = (node, button) => {
    const barRect = bar.getBoundingClientRect();
    node.style.bottom = `${Math.max(0, win.innerHeight - barRect.top + 8)}px`;
    const width = node.getBoundingClientRect().width;
    node.style.left = `${popupLeft(button.getBoundingClientRect(), width, win.innerWidth)}px`;
  };

  // ---- Crop controls, a strip above the bar shown in crop mode only ----
  const crop = doc.createElement('div');
  crop.id = 'crop-controls';
  crop.className = 'edit-popup edit-crop-controls';
  crop.hidden = true;
  crop.innerHTML = `
    <button type="button" class="dialog-btn dialog-btn-primary crop-confirm" title="确认裁剪 (Enter)">确认</button>
    <button type="button" class="dialog-btn dialog-btn-secondary crop-cancel" title="取消裁剪 (Esc)">取消</button>
    <span class="crop-aspects">${ASPECT_LABELS.map(([v, l]) => `<button type="button" class="crop-aspect" data-aspect="${v}">${l}</button>`).join('')}</span>
    <label class="crop-angle">角度 <input type="range" min="-45" max="45" step="0.5" value="0"><span class="crop-angle-value">0.0°</span></label>`;
  panelsHost.appendChild(crop);
  const angle = crop.querySelector('input');
  const syncCrop = () => {
    const shown = ed.cropMode && ed.active;
    if (shown && crop.hidden) {
      crop.hidden = false;
      place(crop, cropBtn ?? bar);
    } else if (!shown) {
      crop.hidden = true;
    }
    for (const b of crop.querySelectorAll('.crop-aspect')) b.classList.toggle('active', b.dataset.aspect === ed.cropAspect);
    angle.value = String(ed.straightenAngle || 0);
    crop.querySelector('.crop-angle-value').textContent = `${(ed.straightenAngle || 0).toFixed(1)}°`;
  };
  crop.querySelector('.crop-confirm').addEventListener('click', () => ed.confirmCrop());
  crop.querySelector('.crop-cancel').addEventListener('click', () => ed.cancelCrop());
  crop.querySelector('.crop-aspects').addEventListener('click', (e) => {
    const v = e.target.closest?.('[data-aspect]')?.dataset.aspect;
    if (!v || !(v in CROP_ASPECTS)) return;
    ed.cropAspect = v;
    syncCrop();
  });
  angle.addEventListener('input', () => {
    ed.setStraighten(Number(angle.value));
    syncCrop();
  });
  // Leaving crop mode by confirm, cancel, Enter or Escape hands over to the rectangle tool.
  let wasCropping = false;
  doc.addEventListener('edit-state', () => {
    if (wasCropping && !ed.cropMode && ed.currentTool === 'crop' && ed.active) {
      ed.setTool('rect');
      editMode.selectEditTool('rect');
    }
    wasCropping = ed.cropMode;
    syncCrop();
    filterBar.sync();
  });

  // ---- Filter bar ----
  const filterNode = doc.createElement('div');
  filterNode.id = 'edit-filter-bar';
  filterNode.className = 'edit-popup';
  filterNode.hidden = true;
  panelsHost.appendChild(filterNode);
  const filterBar = mountFilterBar(doc, filterNode, ed);
  const filterBtn = el('btn-filter');
  const closeFilter = () => {
    filterNode.hidden = true;
    filterBtn?.classList.remove('active');
  };
  editMode.registerPopup('filter', { node: filterNode, close: closeFilter });
  filterBtn?.addEventListener('click', () => {
    if (!filterNode.hidden) {
      closeFilter();
      return;
    }
    editMode.closeEditPopups('filter');
    filterNode.hidden = false;
    filterBtn.classList.add('active');
    filterBar.sync();
    place(filterNode, filterBtn);
    // The first preset chosen then needs only a pass over the screen-sized pixels.
    win.setTimeout(() => ed.warmFilters?.(), 0);
  });

  // ---- Straighten panel ----
  const straightenNode = doc.createElement('div');
  straightenNode.id = 'edit-straighten-panel';
  straightenNode.className = 'edit-popup';
  panelsHost.appendChild(straightenNode);
  const straightenBtn = el('btn-straighten');
  const straighten = mountStraightenPanel(doc, straightenNode, ed, {
    onOpen: () => straightenBtn?.classList.add('active'),
    onClose: () => straightenBtn?.classList.remove('active'),
  });
  editMode.registerPopup('straighten', { node: straightenNode, close: () => straighten.close(), closeOnCanvas: true });
  straightenBtn?.addEventListener('click', () => {
    if (straighten.isOpen()) {
      straighten.close();
      return;
    }
    editMode.closeEditPopups('straighten');
    straighten.open();
    place(straightenNode, straightenBtn);
  });
  editMode.escapeSteps({ straightenOpen: () => straighten.isOpen(), closeStraighten: () => straighten.close() });
  editMode.setStraightenNudge((e) => straighten.nudge(e));

  // ---- Hold to compare ----
  const compare = el('btn-compare');
  if (compare) {
    compare.addEventListener('pointerdown', () => ed.setShowOriginal(true));
    for (const type of ['pointerup', 'pointerleave', 'pointercancel']) {
      compare.addEventListener(type, () => ed.setShowOriginal(false));
    }
  }

  return { closeStraighten: () => straighten.close() };
}
