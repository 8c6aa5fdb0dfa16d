// What changes the photo itself, installed into the editor (editor.use(installPhotoTools)): the
// crop tool with its mask and optional angle, the straighten preview and its bake, the colour
// filters (drawn from a screen-sized copy while editing, at full size for an export) and the
// watermark annotations with their cached layers.

import { activeFilterText, clampAdjustment, enhanceFilterText, FILTER_PRESETS } from './color-matrix.js';
import { coverFactor, cropArea, cropDragRect } from './geometry.js';
import { FilterLayer } from './filter-layer.js';
import { WatermarkLayers, WATERMARK_DEFAULTS } from './watermark.js';

const CROP_LIMIT = 45;
const STRAIGHTEN_LIMIT = 15;
const ENHANCE_SAMPLE = 64;
const ADJ_FIELD = { brightness: 'adjBrightness', contrast: 'adjContrast', saturation: 'adjSaturation' };

const clampTo = (v, limit) => Math.min(limit, Math.max(-limit, Number(v) || 0));

function makeCanvas(doc, w, h) {
  const c = doc.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

// Draws the base and the annotations turned by deg about the centre and enlarged to cover, on
// a canvas of the base's size: the picture a straighten or an angled crop keeps.
function bakeTurned(ed, deg) {
  const base = ed.baseCanvas;
  const W = base.width;
  const H = base.height;
  const out = makeCanvas(ed.doc, W, H);
  const g = out.getContext('2d');
  g.imageSmoothingEnabled = true;
  g.imageSmoothingQuality = 'high';
  const k = coverFactor(W, H, deg);
  g.translate(W / 2, H / 2);
  g.rotate((deg * Math.PI) / 180);
  g.scale(k, k);
  g.translate(-W / 2, -H / 2);
  g.drawImage(base, 0, 0);
  const env = { ...ed._env(), ctx: g };
  const preview = ed._watermarkPreview;
  ed._watermarkPreview = null;
  try {
    ed.drawAnnotations(g, env);
  } finally {
    ed._watermarkPreview = preview;
  }
  return out;
}

function area(canvas, a, doc) {
  const out = makeCanvas(doc, a.w, a.h);
  out.getContext('2d').drawImage(canvas, a.x, a.y, a.w, a.h, 0, 0, a.w, a.h);
  return out;
}

// ---- Crop ------------------------------------------------------------------------------------

const cropTool = {
  cursor: 'crosshair',
  activate(ed) {
    ed.cropMode = true;
    ed.cropRect = null;
    ed.straightenAngle = 0;
    ed.selectedIdx = -1;
  },
  deactivate(ed) {
    ed.cropMode = false;
    ed.cropRect = null;
    ed.straightenAngle = 0;
    ed._cropStart = null;
  },
  pointerDown(ed, p) {
    if (!ed.cropMode) return false;
    ed._cropStart = p;
    ed.cropRect = { x: p.x, y: p.y, w: 0, h: 0 };
    ed.render();
    return true;
  },
  pointerMove(ed, p) {
    if (!ed._cropStart) return;
    ed.cropRect = cropDragRect(ed._cropStart, p, ed.cropAspect);
    ed.render();
  },
  pointerUp(ed, p) {
    if (!ed._cropStart) return;
    ed.cropRect = cropDragRect(ed._cropStart, p, ed.cropAspect);
    ed._cropStart = null;
    ed.render();
  },
};

function drawCropMask(ed, ctx) {
  const r = ed.cropRect;
  if (!ed.cropMode || !r) return;
  const W = ed.canvas.width;
  const H = ed.canvas.height;
  ctx.fillStyle = 'rgba(0,0,0,0.5)';
  ctx.fillRect(0, 0, W, r.y);
  ctx.fillRect(0, r.y + r.h, W, H - r.y - r.h);
  ctx.fillRect(0, r.y, r.x, r.h);
  ctx.fillRect(r.x + r.w, r.y, W - r.x - r.w, r.h);
  ctx.strokeStyle = 'rgba(255,255,255,0.35)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (const f of [1 / 3, 2 / 3]) {
    ctx.moveTo(r.x + r.w * f, r.y);
    ctx.lineTo(r.x + r.w * f, r.y + r.h);
    ctx.moveTo(r.x, r.y + r.h * f);
    ctx.lineTo(r.x + r.w, r.y + r.h * f);
  }
  ctx.stroke();
  ctx.strokeStyle = ed.accentColor();
  ctx.lineWidth = 2;
  ctx.strokeRect(r.x, r.y, r.w, r.h);
}

function drawStraightenGrid(ed, ctx, env) {
  if (!ed.straightenOpen || !ed.straightenGrid) return;
  const W = ed.canvas.width;
  const H = ed.canvas.height;
  const lines = () => {
    ctx.beginPath();
    for (const f of [1 / 3, 2 / 3]) {
      ctx.moveTo(W * f, 0);
      ctx.lineTo(W * f, H);
      ctx.moveTo(0, H * f);
      ctx.lineTo(W, H * f);
    }
    ctx.stroke();
  };
  ctx.strokeStyle = 'rgba(0,0,0,0.5)';
  ctx.lineWidth = Math.max(1.25, 2.5 * env.sf);
  lines();
  ctx.strokeStyle = 'rgba(255,255,255,0.92)';
  ctx.lineWidth = Math.max(1.25, 1.25 * env.sf);
  lines();
}

// ---- Installation ----------------------------------------------------------------------------

export function installPhotoTools(ed) {
  const filters = new FilterLayer((w, h) => makeCanvas(ed.doc, w, h));
  const watermarks = new WatermarkLayers((w, h) => makeCanvas(ed.doc, w, h));
  ed.filterLayer = filters;
  ed.watermarkLayers = watermarks;

  ed.registerTool('crop', cropTool);
  ed.addLayer({ screenOnly: true, draw: drawCropMask });
  ed.addLayer({ screenOnly: true, draw: drawStraightenGrid });
  ed.registerDrawer('watermark', (record, ctx) => watermarks.draw(ctx, record, ed.canvas.width, ed.canvas.height));

  const changed = () => {
    ed.render();
    ed.onStateChange();
  };

  // The photo as the frame draws it: the screen-sized filtered copy while editing, the full-size
  // one in an exported frame (prepareExport computes it first; without it, computed here).
  // The largest copy the screen shows: the canvas's displayed size in device pixels.
  const screenSize = () => {
    const ratio = ed.win?.devicePixelRatio || 1;
    const rect = ed.canvas.getBoundingClientRect?.();
    const screen = ed.win?.screen;
    return [
      Math.ceil((rect?.width > 0 ? rect.width : screen?.width || 1920) * ratio),
      Math.ceil((rect?.height > 0 ? rect.height : screen?.height || 1080) * ratio),
    ];
  };
  ed.filteredBase = () => {
    const base = ed.baseCanvas;
    const text = ed.filterText();
    if (ed._cleanRender) return filters.fullIfReady(base, ed._baseRev, text) ?? ed._filteredCopy('base', base, ed._baseRev);
    return filters.preview(base, ed._baseRev, text, ...screenSize());
  };
  ed.warmFilters = () => {
    if (ed.active && ed.baseCanvas) filters.warm(ed.baseCanvas, ed._baseRev, ...screenSize());
  };
  ed.prepareExport = (onProgress) => (ed.baseCanvas ? filters.full(ed.baseCanvas, ed._baseRev, ed.filterText(), onProgress) : Promise.resolve());

  ed.confirmCrop = () => {
    if (!ed.active || !ed.cropMode) return false;
    const base = ed.baseCanvas;
    const a = cropArea(ed.cropRect, base.width, base.height);
    if (!a) return false;
    const angle = ed.straightenAngle || 0;
    if (angle) {
      const turned = bakeTurned(ed, angle);
      ed.history.bake();
      ed.replaceBase(area(turned, a, ed.doc));
    } else {
      ed.history.crop(a.x, a.y);
      ed.replaceBase(area(base, a, ed.doc));
    }
    ed.selectedIdx = -1;
    ed.cropRect = null;
    ed.cropMode = false;
    ed.straightenAngle = 0;
    filters.drop();
    changed();
    return true;
  };
  ed.cancelCrop = () => {
    ed.cropRect = null;
    ed.cropMode = false;
    ed.straightenAngle = 0;
    changed();
  };
  ed.setStraighten = (deg) => {
    if (!ed.cropMode) return;
    ed.straightenAngle = clampTo(deg, CROP_LIMIT);
    ed.render();
  };

  ed.openStraighten = () => {
    ed.straightenOpen = true;
    ed.straightenPreview = 0;
    ed.selectedIdx = -1;
    ed.render();
  };
  ed.setStraightenPreview = (deg) => {
    if (!ed.straightenOpen) return;
    ed.straightenPreview = clampTo(deg, STRAIGHTEN_LIMIT);
    ed.render();
  };
  ed.closeStraighten = () => {
    if (!ed.straightenOpen && !ed.straightenPreview) return;
    ed.straightenOpen = false;
    ed.straightenPreview = 0;
    ed.render();
  };
  ed.setStraightenGrid = (on) => {
    ed.straightenGrid = Boolean(on);
    if (ed.straightenOpen) ed.render();
  };
  ed.applyStraighten = () => {
    const deg = ed.straightenPreview || 0;
    if (!deg || !ed.active) {
      ed.closeStraighten();
      return;
    }
    const turned = bakeTurned(ed, deg);
    ed.straightenOpen = false;
    ed.straightenPreview = 0;
    // Undoing an older change after the bake would bring back annotations at coordinates that
    // no longer match the picture.
    ed.history.bake();
    ed.replaceBase(turned);
    filters.drop();
    changed();
  };

  ed.setFilter = (name) => {
    if (name === 'enhance') {
      ed.filterName = 'enhance';
      ed._filterCss = enhancementOf(ed);
    } else if (Object.hasOwn(FILTER_PRESETS, name) && name !== 'none') {
      ed.filterName = name;
      ed._filterCss = FILTER_PRESETS[name];
    } else {
      ed.filterName = 'none';
      ed._filterCss = 'none';
    }
    changed();
  };
  ed.setAdjustment = (kind, value) => {
    const field = ADJ_FIELD[kind];
    if (!field) return;
    ed[field] = clampAdjustment(value);
    changed();
  };
  ed.resetAdjustments = () => {
    ed.adjBrightness = 0;
    ed.adjContrast = 0;
    ed.adjSaturation = 0;
    changed();
  };
  ed.adjustments = () => ({ brightness: ed.adjBrightness, contrast: ed.adjContrast, saturation: ed.adjSaturation });
  ed.activeFilter = () => activeFilterText(ed.filterName === 'none' ? 'none' : ed._filterCss, ed.adjustments());

  ed.setWatermarkPreview = (s) => {
    ed._watermarkPreview = s ? { ...WATERMARK_DEFAULTS, ...s, type: 'watermark' } : null;
    ed.render();
  };
  ed.commitWatermark = (s) => {
    if (!ed.active) return;
    ed._watermarkPreview = null;
    ed.history.add({ ...WATERMARK_DEFAULTS, ...s, type: 'watermark' });
    changed();
  };
  ed.clearWatermarks = () => {
    let removed = 0;
    for (let i = ed.operations.length - 1; i >= 0; i--) {
      if (ed.operations[i].type !== 'watermark') continue;
      ed.history.removeAt(i);
      removed++;
    }
    if (!removed) return 0;
    ed.selectedIdx = -1;
    changed();
    return removed;
  };
  ed.setLogoImage = (path, picture) => {
    watermarks.setLogo(path, picture);
    if (ed.active) ed.render();
  };
}

// The enhancement's filter text from a 64 × 64 sample of the base; "none" when the pixels
// cannot be read.
function enhancementOf(ed) {
  try {
    const c = makeCanvas(ed.doc, ENHANCE_SAMPLE, ENHANCE_SAMPLE);
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(ed.baseCanvas, 0, 0, ENHANCE_SAMPLE, ENHANCE_SAMPLE);
    return enhanceFilterText(g.getImageData(0, 0, ENHANCE_SAMPLE, ENHANCE_SAMPLE).data);
  } catch {
    return 'none';
  }
}
