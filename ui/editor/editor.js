// The annotation editor: the picture shown in the viewer becomes a canvas in the page, with the
// annotation list and its history (editor-core.js) drawn over the photo. One instance serves the
// whole page. The canvas stack is the visible canvas (CSS class `edit-canvas`) and the off-screen
// base (the photo); crops, straightening and the orientation bake replace the base.
//
// Features beyond the annotations plug in through a small interface instead of editing this file:
//   editor.use(install)                 install(editor) once at page start;
//   editor.registerTool(name, tool)     tool = {cursor?, activate?(ed), deactivate?(ed),
//                                        pointerDown(ed, p, e), pointerMove?(ed, p, e),
//                                        pointerUp?(ed, p, e)}; a tool's pointerDown that answers
//                                        true owns the gesture until the pointer is released;
//   editor.registerDrawer(type, fn)     fn(record, ctx, env) draws records of that type;
//   editor.addLayer({draw(ed, ctx, env), screenOnly?})   drawn after the annotations; a
//                                        screen-only layer is left out of exported frames;
//   editor.addPointerBlock(fn)          while fn() is true the canvas ignores the pointer;
//   editor.replaceBase(canvas)          a new photo (crop, straighten): size, revision, render;
//   editor.history                      the AnnotationHistory; push through it, then render().
// The base is drawn through the filter text of filterName/_filterCss and the three adjustments
// (a feature may take this over with editor.filteredBase() → the canvas to draw, at any size),
// and the whole frame is turned by the preview angle of cropMode/straightenAngle or
// straightenOpen/straightenPreview, so features only set those fields and render.

import {
  AnnotationHistory, copyRecord, editSignature, hasEdits, peekNextNumber, badgeOrigin, stickerOrigin,
  STICKER_SIZE,
} from './editor-core.js';
import {
  SHAPES, shapeOf, capsOf, createRecord, bboxOf, centerOf, topmostHit, handleAt, geometrySnapshot,
  resizeFields, endpointFields, dragRotation, coverFactor, thicknessPx, strokeWidth,
  dashPattern, DEFAULT_COLOR, NUM_SIZE, TEXT_FONT, THICKNESS_DEFAULT,
} from './geometry.js';
import { DRAWERS, drawRecord, drawSelection, ACCENT_FALLBACK } from './shape-draw.js';
import { activeFilterText, filterMatrix, isIdentity, applyColorMatrix } from './color-matrix.js';
import {
  FONT_SIZE, DUPLICATE_OFFSET, rotationChanged, resizeChanged, endDragChanged, labelPlacement, labelOrigin,
  editBoxFor, hexColor, pixelAt, displaySize, canvasFits,
} from './manipulation.js';
import { lsGet, lsSet } from '../kit/storage.js';

export const TOOLS = Object.freeze([
  'select', 'rect', 'circle', 'arrow', 'darrow', 'dim', 'pen', 'text', 'number', 'sticker', 'mosaic',
  'blackout', 'crop',
]);
export const DASHES = Object.freeze(['solid', 'dotted', 'dashed']);
export const NUMBER_SHAPES = Object.freeze(['square', 'circle']);
export const MOSAIC_BLOCK = 12;
const DRAG_TOOLS = new Set(['rect', 'circle', 'arrow', 'darrow', 'dim', 'pen', 'mosaic', 'blackout']);
const LABELLED = new Set(['arrow', 'darrow', 'dim', 'rect']);
const STORE = { color: 'edit_color', thickness: 'edit_thickness', dash: 'edit_dash', shape: 'edit_number_shape' };

export const TOO_LARGE_TEXT = (w, h) => `图片过大（${w} × ${h}），超出编辑画布的上限，无法编辑`;
const BLANK_TEXT = '编辑画布创建失败（图片过大或内存不足）';
const TAINTED_TEXT = '图片来源不允许读取像素，无法编辑';

function newCanvas(doc, w, h) {
  const c = doc.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

// A canvas the engine could not allocate stays blank and throws nothing: a pixel written and
// read back tells.
export function canvasAllocated(canvas) {
  const g = canvas.getContext('2d');
  if (!g) return false;
  g.fillStyle = '#010203';
  g.fillRect(canvas.width - 1, canvas.height - 1, 1, 1);
  const px = g.getImageData(canvas.width - 1, canvas.height - 1, 1, 1).data;
  g.clearRect(canvas.width - 1, canvas.height - 1, 1, 1);
  return px[3] === 255;
}

function assertAllocated(canvas) {
  if (!canvasAllocated(canvas)) throw new Error(BLANK_TEXT);
  return canvas.getContext('2d');
}

export class Editor {
  // imgEl, imageContainer, editToolbar: the page's elements; onExit(), onStateChange();
  // natSize(el, w, h): publishes the canvas's one-to-one size (the page's natural-size function).
  constructor({ imgEl, imageContainer, editToolbar, onExit, onStateChange, natSize, doc, win, storage }) {
    this.imgEl = imgEl;
    this.imageContainer = imageContainer;
    this.editToolbar = editToolbar;
    this.onExit = onExit ?? (() => {});
    this.onStateChange = onStateChange ?? (() => {});
    this._natSize = natSize ?? (() => {});
    this.doc = doc ?? globalThis.document;
    this.win = win ?? globalThis.window;
    this._storage = storage;

    this.canvas = null;
    this.ctx = null;
    this.baseCanvas = null;
    this._pixelated = null;
    this.history = new AnnotationHistory();
    this.currentTool = 'select';
    this.currentColor = this._stored(STORE.color, (v) => (/^#[0-9a-f]{6}$/i.test(v) ? v.toUpperCase() : null)) ?? DEFAULT_COLOR;
    this.currentThickness = thicknessPx(this._stored(STORE.thickness, (v) => v) ?? THICKNESS_DEFAULT);
    this.currentDash = this._stored(STORE.dash, (v) => (DASHES.includes(v) ? v : null)) ?? 'solid';
    this.numberShape = this._stored(STORE.shape, (v) => (NUMBER_SHAPES.includes(v) ? v : null)) ?? 'square';
    this.fillMode = false;
    this.numberSeq = null;
    this.isDrawing = false;
    this.startPt = null;
    this.currentOp = null;
    this._resetTransientState();
    this.selectedIdx = -1;
    this.textInput = null;
    this.active = false;
    this._baseRev = 0;
    this._savedSig = null;
    this._cleanRender = false;
    this._stickerCount = 0;
    this._pick = null;
    this._drag = null;
    this._gestureTool = null;
    this._watermarkPreview = null;
    this._frame = null;

    this._tools = new Map();
    this._drawers = { ...DRAWERS };
    this._layers = [];
    this._blocks = [];
    this._filtered = { base: null, mosaic: null };

    this._onDown = (e) => this._pointerDown(e);
    this._onMove = (e) => this._pointerMove(e);
    this._onUp = (e) => this._pointerUp(e);
    this._onDbl = (e) => this._doubleClick(e);
  }

  // ---- Extension points ----------------------------------------------------------------

  use(install) {
    install(this);
    return this;
  }

  registerTool(name, tool) {
    this._tools.set(name, tool);
  }

  registerDrawer(type, fn) {
    this._drawers[type] = fn;
  }

  addLayer(layer) {
    this._layers.push(layer);
  }

  addPointerBlock(fn) {
    this._blocks.push(fn);
  }

  get operations() {
    return this.history.operations;
  }

  get _history() {
    return this.history._history;
  }

  get _redoHistory() {
    return this.history._redoHistory;
  }

  // ---- Style memory ----------------------------------------------------------------------

  _stored(key, read) {
    const v = lsGet(key, this._storage);
    return v === null || v === undefined ? null : read(v);
  }

  _remember(key, value) {
    lsSet(key, value, this._storage);
  }

  _resetTransientState() {
    this.cropMode = false;
    this.cropRect = null;
    this.cropAspect = this.cropAspect ?? 'free';
    this.straightenAngle = 0;
    this.straightenOpen = false;
    this.straightenPreview = 0;
    this.straightenGrid = this.straightenGrid ?? false;
    this.filterName = 'none';
    this._filterCss = 'none';
    this.adjBrightness = 0;
    this.adjContrast = 0;
    this.adjSaturation = 0;
    this.showOriginal = false;
  }

  // ---- Life cycle ------------------------------------------------------------------------

  enter() {
    const img = this.imgEl;
    if (this.active || !img || !(img.naturalWidth > 0)) return;
    for (const old of this.imageContainer.querySelectorAll('canvas.edit-canvas')) old.remove();
    this._pick = null;
    this._resetTransientState();
    this.active = true;
    try {
      const W = img.naturalWidth;
      const H = img.naturalHeight;
      if (!canvasFits(W, H)) throw new Error(TOO_LARGE_TEXT(W, H));
      this._baseRev += 1;
      this.canvas = newCanvas(this.doc, W, H);
      this.canvas.className = 'edit-canvas';
      this.ctx = assertAllocated(this.canvas);
      this.baseCanvas = newCanvas(this.doc, W, H);
      const g = assertAllocated(this.baseCanvas);
      g.drawImage(img, 0, 0, W, H);
      // A tainted base would fail every save later; reading one pixel now says so at once.
      try {
        g.getImageData(0, 0, 1, 1);
      } catch {
        throw new Error(TAINTED_TEXT);
      }
      img.hidden = true;
      this.imageContainer.appendChild(this.canvas);
      this._applyCanvasNatSize();
    } catch (err) {
      this.exit();
      throw err;
    }
    if (this.editToolbar) this.editToolbar.hidden = false;
    this.canvas.addEventListener('pointerdown', this._onDown);
    this.canvas.addEventListener('dblclick', this._onDbl);
    this.win.addEventListener('pointermove', this._onMove);
    this.win.addEventListener('pointerup', this._onUp);
    this._setCursor();
    this.render();
    this.onStateChange();
    this._savedSig = this._signature();
  }

  exit() {
    this.active = false;
    if (this.canvas) {
      this.canvas.removeEventListener('pointerdown', this._onDown);
      this.canvas.removeEventListener('dblclick', this._onDbl);
      this.canvas.remove();
    }
    this.win?.removeEventListener?.('pointermove', this._onMove);
    this.win?.removeEventListener?.('pointerup', this._onUp);
    this._closeTextInput(false);
    this._tools.get(this.currentTool)?.deactivate?.(this);
    this.canvas = null;
    this.ctx = null;
    this.baseCanvas = null;
    this._pixelated = null;
    this._filtered = { base: null, mosaic: null };
    this._drag = null;
    this._gestureTool = null;
    this.isDrawing = false;
    this.currentOp = null;
    this._pick = null;
    this._watermarkPreview = null;
    if (this.imgEl) this.imgEl.hidden = false;
    if (this.editToolbar) this.editToolbar.hidden = true;
    this.history.bake();
    this.numberSeq = null;
    this._resetTransientState();
    this.currentTool = 'select';
    this.selectedIdx = -1;
    this._savedSig = null;
    this.onStateChange();
    this.onExit();
  }

  // Turns and mirrors the base as the viewer showed it: turned first, then mirrored along the
  // screen axes.
  bakeOrientation(rotation, flipH, flipV) {
    if (!this.active) return;
    const r = (((Math.round((rotation || 0) / 90) * 90) % 360) + 360) % 360;
    if (r === 0 && !flipH && !flipV) return;
    const old = this.baseCanvas;
    const swap = r === 90 || r === 270;
    const W = swap ? old.height : old.width;
    const H = swap ? old.width : old.height;
    const next = newCanvas(this.doc, W, H);
    const g = next.getContext('2d');
    g.translate(W / 2, H / 2);
    g.scale(flipH ? -1 : 1, flipV ? -1 : 1);
    g.rotate((r * Math.PI) / 180);
    g.drawImage(old, -old.width / 2, -old.height / 2);
    this.replaceBase(next);
  }

  // A new photo: the canvas takes its size, the mosaic and filter caches go.
  replaceBase(canvas) {
    this.baseCanvas = canvas;
    this._baseRev += 1;
    this._pixelated = null;
    this._filtered = { base: null, mosaic: null };
    if (this.canvas.width !== canvas.width || this.canvas.height !== canvas.height) {
      this.canvas.width = canvas.width;
      this.canvas.height = canvas.height;
    }
    this._applyCanvasNatSize();
    this.render();
  }

  _applyCanvasNatSize() {
    const c = this.canvas;
    if (!c) return;
    const ratio = this.win?.devicePixelRatio || 1;
    const rect = this.imageContainer.getBoundingClientRect?.();
    const size = displaySize(c.width, c.height, ratio, rect?.width ?? 0, rect?.height ?? 0);
    c.style.width = `${size.width}px`;
    c.style.height = `${size.height}px`;
    this._natSize(c, c.width, c.height);
  }

  // ---- History and saved state -------------------------------------------------------

  canUndo() {
    return this.history.canUndo();
  }

  canRedo() {
    return this.history.canRedo();
  }

  undo() {
    if (!this.history.undo()) return;
    this.selectedIdx = -1;
    this.render();
    this.onStateChange();
  }

  redo() {
    if (!this.history.redo()) return;
    this.selectedIdx = -1;
    this.render();
    this.onStateChange();
  }

  _signature() {
    return editSignature({
      baseRev: this._baseRev,
      w: this.canvas?.width ?? 0,
      h: this.canvas?.height ?? 0,
      operations: this.operations,
      filterName: this.filterName,
      adj: [this.adjBrightness, this.adjContrast, this.adjSaturation],
    });
  }

  captureSaveState() {
    return { canvas: this.canvas, signature: this._signature() };
  }

  markSaved(state = this.captureSaveState()) {
    if (!this.active || !state || state.canvas !== this.canvas) return;
    this._savedSig = state.signature;
  }

  get hasEdits() {
    return hasEdits({
      active: this.active, savedSig: this._savedSig, signature: this._signature(), operations: this.operations,
    });
  }

  // ---- Rendering ---------------------------------------------------------------------

  get sf() {
    const c = this.canvas;
    const w = c?.getBoundingClientRect?.().width;
    return c && w > 0 ? c.width / w : 1;
  }

  _env() {
    const ctx = this.ctx;
    const sf = this.sf;
    return {
      editor: this,
      ctx,
      sf,
      thickness: this.currentThickness,
      filterText: this.filterText(),
      measureText: (line, font) => {
        ctx.save();
        ctx.font = font;
        const w = ctx.measureText(line).width;
        ctx.restore();
        return w;
      },
      strokeWidth: (r) => strokeWidth(r, { sf, thickness: this.currentThickness }),
      dashPattern,
      mosaicSource: () => this._mosaicSource(),
    };
  }

  filterText() {
    const base = this.filterName === 'none' ? 'none' : this._filterCss;
    return activeFilterText(base, {
      brightness: this.adjBrightness, contrast: this.adjContrast, saturation: this.adjSaturation,
    });
  }

  // `source` with the filter run over its pixels, computed once per source revision and filter.
  _filteredCopy(slot, source, rev) {
    const text = this.filterText();
    const m = filterMatrix(text);
    if (isIdentity(m)) return source;
    const key = `${rev}|${text}`;
    const cached = this._filtered[slot];
    if (cached && cached.key === key) return cached.canvas;
    const out = newCanvas(this.doc, source.width, source.height);
    const g = out.getContext('2d');
    g.drawImage(source, 0, 0);
    const data = g.getImageData(0, 0, out.width, out.height);
    applyColorMatrix(data.data, m);
    g.putImageData(data, 0, 0);
    this._filtered[slot] = { key, canvas: out };
    return out;
  }

  // The base in blocks of MOSAIC_BLOCK aligned to the picture's own grid, so that neighbouring
  // mosaics fit together; seen through the current filter like the photo around it. The filter
  // runs over the small picture before it is enlarged: a per-pixel change commutes with the
  // block enlargement, at 1/144 of the cost.
  _mosaicSource() {
    const base = this.baseCanvas;
    if (!base) return null;
    const W = base.width;
    const H = base.height;
    if (!this._pixelated || this._pixelated.rev !== this._baseRev) {
      const small = newCanvas(this.doc, Math.max(1, Math.ceil(W / MOSAIC_BLOCK)), Math.max(1, Math.ceil(H / MOSAIC_BLOCK)));
      const sg = small.getContext('2d');
      sg.imageSmoothingEnabled = true;
      sg.drawImage(base, 0, 0, small.width, small.height);
      this._pixelated = { rev: this._baseRev, small, key: null, canvas: null };
    }
    const px = this._pixelated;
    const small = this._filteredCopy('mosaic', px.small, px.rev);
    const key = `${px.rev}|${this.filterText()}`;
    if (px.key !== key) {
      const big = newCanvas(this.doc, W, H);
      const bg = big.getContext('2d');
      bg.imageSmoothingEnabled = false;
      bg.drawImage(small, 0, 0, small.width * MOSAIC_BLOCK, small.height * MOSAIC_BLOCK);
      px.key = key;
      px.canvas = big;
    }
    return px.canvas;
  }

  previewAngle() {
    if (this.cropMode) return this.straightenAngle || 0;
    if (this.straightenOpen) return this.straightenPreview || 0;
    return 0;
  }

  accentColor() {
    const v = this.win?.getComputedStyle?.(this.doc.documentElement).getPropertyValue('--color-brand').trim();
    return v || ACCENT_FALLBACK;
  }

  render() {
    const ctx = this.ctx;
    if (!this.active || !ctx || !this.baseCanvas) return;
    const W = this.canvas.width;
    const H = this.canvas.height;
    const env = this._env();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, W, H);
    if (this.showOriginal && !this._cleanRender) {
      ctx.drawImage(this.baseCanvas, 0, 0);
      this._drawOriginalBadge(ctx, env.sf);
      return;
    }
    const angle = this.previewAngle();
    ctx.save();
    if (angle) {
      const k = coverFactor(W, H, angle);
      ctx.translate(W / 2, H / 2);
      ctx.rotate((angle * Math.PI) / 180);
      ctx.scale(k, k);
      ctx.translate(-W / 2, -H / 2);
    }
    const photo = this.filteredBase ? this.filteredBase() : this._filteredCopy('base', this.baseCanvas, this._baseRev);
    ctx.drawImage(photo, 0, 0, W, H);
    this.drawAnnotations(ctx, env);
    ctx.restore();
    if (!this._cleanRender && this.selectedIdx >= 0 && this.operations[this.selectedIdx]) {
      drawSelection(this.operations[this.selectedIdx], ctx, env, {
        accent: this.accentColor(), rotating: this._drag?.kind === 'rotate',
      });
    }
    for (const layer of this._layers) {
      if (layer.screenOnly && this._cleanRender) continue;
      ctx.save();
      layer.draw(this, ctx, env);
      ctx.restore();
    }
  }

  // Every annotation, the one being drawn and the watermark preview, in the current transform.
  drawAnnotations(ctx, env) {
    for (const op of this.operations) drawRecord(op, ctx, env, this._drawers);
    if (this.currentOp) drawRecord(this.currentOp, ctx, env, this._drawers);
    if (this._watermarkPreview) drawRecord(this._watermarkPreview, ctx, env, this._drawers);
  }

  _drawOriginalBadge(ctx, sf) {
    const m = 14 * sf;
    const w = 64 * sf;
    const h = 26 * sf;
    ctx.fillStyle = 'rgba(0,0,0,0.55)';
    ctx.fillRect(m, m, w, h);
    ctx.fillStyle = '#FFFFFF';
    ctx.font = `${13 * sf}px ${TEXT_FONT}`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText('原图', m + w / 2, m + h / 2);
    ctx.textAlign = 'left';
  }

  // A clean frame (no selection, crop mask, grid or comparison) handed to the encoder; the
  // pixels are taken at once, so the screen frame comes back right after.
  toBlob(callback, format = 'image/png', quality = 0.92) {
    if (!this.canvas) {
      callback(null);
      return;
    }
    const compare = this.showOriginal;
    this._cleanRender = true;
    this.showOriginal = false;
    this.render();
    try {
      this.canvas.toBlob((blob) => callback(blob ?? null), format, quality);
    } catch {
      callback(null);
    } finally {
      this._cleanRender = false;
      this.showOriginal = compare;
      this.render();
    }
  }

  toDataURL(format = 'image/png', quality = 0.92) {
    if (!this.canvas) return '';
    const compare = this.showOriginal;
    this._cleanRender = true;
    this.showOriginal = false;
    this.render();
    try {
      return this.canvas.toDataURL(format, quality);
    } finally {
      this._cleanRender = false;
      this.showOriginal = compare;
      this.render();
    }
  }

  setShowOriginal(on) {
    this.showOriginal = Boolean(on);
    this.render();
  }

  // ---- Tools and styles --------------------------------------------------------------

  setTool(tool) {
    const name = TOOLS.includes(tool) || this._tools.has(tool) ? tool : 'select';
    const previous = this.currentTool;
    if (previous !== name) this._tools.get(previous)?.deactivate?.(this);
    this.currentTool = name;
    this._stickerCount = 0;
    if (name === 'number' && this.numberSeq === null) this.numberSeq = peekNextNumber(this.operations);
    this._closeTextInput(false);
    if (name !== 'select') this.selectedIdx = -1;
    this._drag = null;
    if (previous !== name || name === 'crop') this._tools.get(name)?.activate?.(this);
    this._setCursor();
    this.render();
    this.onStateChange();
  }

  _setCursor(cursor) {
    if (!this.canvas) return;
    const tool = this._tools.get(this.currentTool);
    this.canvas.style.cursor = cursor ?? tool?.cursor ?? (this.currentTool === 'select' ? 'default' : 'crosshair');
  }

  _selected() {
    return this.selectedIdx >= 0 ? this.operations[this.selectedIdx] ?? null : null;
  }

  _restyle(cap, apply) {
    const op = this._selected();
    if (op && capsOf(op)[cap]) {
      apply(op);
      this.render();
    }
  }

  setColor(color) {
    const c = String(color ?? '').toUpperCase();
    if (!/^#[0-9A-F]{6}$/.test(c)) return;
    this.currentColor = c;
    this._remember(STORE.color, c);
    this._restyle('colorable', (op) => {
      op.color = c;
    });
  }

  setThickness(v) {
    this.currentThickness = thicknessPx(v);
    this._remember(STORE.thickness, this.currentThickness);
    this._restyle('thicknessable', (op) => {
      op.thickness = this.currentThickness;
    });
  }

  setDash(style) {
    this.currentDash = DASHES.includes(style) ? style : 'solid';
    this._remember(STORE.dash, this.currentDash);
    this._restyle('dashable', (op) => {
      op.dash = this.currentDash;
    });
  }

  setFill(on) {
    this.fillMode = Boolean(on);
    this._restyle('fillable', (op) => {
      op.filled = this.fillMode;
    });
  }

  setNumberShape(shape) {
    this.numberShape = NUMBER_SHAPES.includes(shape) ? shape : 'square';
    this._remember(STORE.shape, this.numberShape);
    const op = this._selected();
    if (op?.type === 'number') {
      op.shape = this.numberShape;
      this.render();
    }
  }

  _style() {
    return { color: this.currentColor, thickness: this.currentThickness, dash: this.currentDash, filled: this.fillMode };
  }

  // ---- Placed annotations and selection commands ---------------------------------------

  peekNextNumber() {
    return peekNextNumber(this.operations, this.numberSeq);
  }

  setNextNumber(n) {
    const v = Number(n);
    this.numberSeq = String(n ?? '').trim() !== '' && Number.isInteger(v) && v >= 0 ? v : null;
    this.onStateChange();
  }

  addNumber(p) {
    if (!this.canvas) return;
    const n = this.peekNextNumber();
    this.numberSeq = n + 1;
    const at = badgeOrigin(p, this.canvas.width, this.canvas.height, NUM_SIZE);
    this.history.add({
      type: 'number', x: at.x, y: at.y, text: String(n), shape: this.numberShape, color: this.currentColor, fontSize: NUM_SIZE,
    });
    this.render();
    this.onStateChange();
  }

  addSticker(char) {
    if (!this.canvas) return;
    const probe = { type: 'sticker', x: 0, y: 0, char: String(char), fontSize: STICKER_SIZE };
    const box = bboxOf(probe, this._env());
    const at = stickerOrigin(this._stickerCount, this.canvas.width, this.canvas.height, box);
    this._stickerCount += 1;
    this.history.add({ ...probe, x: at.x, y: at.y });
    this.selectedIdx = this.operations.length - 1;
    this.render();
    this.onStateChange();
  }

  deleteSelected() {
    if (this.selectedIdx < 0 || !this._selected()) return;
    this.history.removeAt(this.selectedIdx);
    this.selectedIdx = -1;
    this.render();
    this.onStateChange();
  }

  duplicateSelected() {
    const op = this._selected();
    if (!op || !shapeOf(op).bbox) return;
    const copy = copyRecord(op);
    shapeOf(copy).move(copy, DUPLICATE_OFFSET, DUPLICATE_OFFSET);
    this.history.add(copy);
    this.selectedIdx = this.operations.length - 1;
    this.render();
    this.onStateChange();
  }

  nudgeSelected(dx, dy) {
    const op = this._selected();
    if (!op) return;
    shapeOf(op).move(op, dx, dy);
    this.render();
  }

  startPickColor(callback) {
    if (!this.canvas) return false;
    this._pick = callback ?? (() => {});
    this._setCursor('copy');
    return true;
  }

  cancelPickColor() {
    this._pick = null;
    this._setCursor();
  }

  get picking() {
    return this._pick !== null;
  }

  // ---- Pointer input -----------------------------------------------------------------

  // The pointer in canvas pixels.
  pointOf(e) {
    const rect = this.canvas.getBoundingClientRect();
    const kx = this.canvas.width / (rect.width || 1);
    const ky = this.canvas.height / (rect.height || 1);
    return { x: (e.clientX - rect.left) * kx, y: (e.clientY - rect.top) * ky };
  }

  _blocked() {
    return this.straightenOpen || this._blocks.some((fn) => fn(this));
  }

  _pointerDown(e) {
    if (!this.active || !this.canvas || (e.button !== undefined && e.button !== 0)) return;
    if (this._blocked()) return;
    const p = this.pointOf(e);
    if (this._pick) {
      this._pickAt(p);
      return;
    }
    const tool = this.currentTool;
    if (tool === 'text') {
      e.preventDefault();
      this._openNewText(p);
      return;
    }
    if (tool === 'sticker') return;
    if (tool === 'number') {
      this.addNumber(p);
      return;
    }
    const custom = this._tools.get(tool);
    if (custom) {
      if (custom.pointerDown?.(this, p, e)) {
        this.isDrawing = true;
        this.startPt = p;
        this._gestureTool = custom;
      }
      return;
    }
    this.isDrawing = true;
    this.startPt = p;
    if (tool === 'select') {
      this._selectAt(p);
      return;
    }
    if (!DRAG_TOOLS.has(tool)) {
      this.isDrawing = false;
      return;
    }
    this.selectedIdx = -1;
    this.currentOp = createRecord(tool, p, this._style());
  }

  _selectAt(p) {
    const before = this.selectedIdx;
    const env = this._env();
    const sel = this._selected();
    const handle = sel ? handleAt(sel, p, env) : null;
    if (handle) {
      const orig = geometrySnapshot(sel, env);
      if (handle === 'rotate') {
        const center = centerOf(orig);
        this._drag = { kind: 'rotate', op: sel, orig, center, start: p, rot0: sel.rotation || 0, moved: false };
        this._setCursor('grabbing');
      } else if (handle === 'end1' || handle === 'end2') {
        this._drag = { kind: 'endpoint', which: handle === 'end1' ? 1 : 2, op: sel, orig };
        this._setCursor('crosshair');
      } else {
        this._drag = { kind: 'resize', handle, op: sel, orig };
      }
      return;
    }
    const hit = topmostHit(this.operations, p, env);
    this.selectedIdx = hit;
    if (hit >= 0) {
      this._drag = { kind: 'move', last: p };
      this._setCursor('grabbing');
    } else {
      this._drag = null;
      this.isDrawing = false;
    }
    if (hit !== before) {
      this.render();
      this.onStateChange();
    }
  }

  _pointerMove(e) {
    if (!this.active || !this.canvas || this._blocked()) return;
    const p = this.pointOf(e);
    if (!this.isDrawing) {
      if (this.currentTool === 'select' && !this._pick) this._hover(p);
      return;
    }
    if (this._gestureTool) {
      this._gestureTool.pointerMove?.(this, p, e);
      return;
    }
    const d = this._drag;
    if (d?.kind === 'rotate') {
      const rot = dragRotation(d.rot0, d.center, d.start, p, e.shiftKey);
      d.moved = d.moved || Math.abs(rot - d.rot0) > 0.01;
      d.op.rotation = rot;
    } else if (d?.kind === 'resize') {
      Object.assign(d.op, resizeFields(d.op, d.orig, d.handle, p));
    } else if (d?.kind === 'endpoint') {
      Object.assign(d.op, endpointFields(d.orig, d.which, p));
    } else if (d?.kind === 'move') {
      const op = this._selected();
      if (op) shapeOf(op).move(op, p.x - d.last.x, p.y - d.last.y);
      d.last = p;
    } else if (this.currentOp) {
      SHAPES[this.currentOp.type].update(this.currentOp, this.startPt, p);
    } else {
      return;
    }
    this._renderSoon();
  }

  // Pointer moves come faster than frames; a large canvas is drawn once per frame.
  _renderSoon() {
    const raf = this.win?.requestAnimationFrame?.bind(this.win);
    if (!raf) {
      this.render();
      return;
    }
    if (this._frame) return;
    this._frame = raf(() => {
      this._frame = null;
      this.render();
    });
  }

  _hover(p) {
    const env = this._env();
    const sel = this._selected();
    const handle = sel ? handleAt(sel, p, env) : null;
    const cursors = { rotate: 'grab', end1: 'crosshair', end2: 'crosshair', nw: 'nwse-resize', se: 'nwse-resize', ne: 'nesw-resize', sw: 'nesw-resize' };
    if (handle) this._setCursor(cursors[handle]);
    else this._setCursor(topmostHit(this.operations, p, env) >= 0 ? 'move' : 'default');
  }

  _pointerUp(e) {
    if (!this.active || !this.isDrawing) return;
    this.isDrawing = false;
    const p = this.canvas ? this.pointOf(e) : this.startPt;
    if (this._gestureTool) {
      const tool = this._gestureTool;
      this._gestureTool = null;
      tool.pointerUp?.(this, p, e);
      return;
    }
    const d = this._drag;
    this._drag = null;
    const env = this._env();
    if (d && d.kind !== 'move') {
      const after = geometrySnapshot(d.op, env);
      const changed = d.kind === 'rotate' ? rotationChanged(d.orig, d.op.rotation, d.moved)
        : d.kind === 'resize' ? resizeChanged(d.op, d.orig, env) : endDragChanged(d.op, d.orig);
      const before = this._fieldsOf(d.op, d.orig);
      if (changed) this.history.modify(d.op, before, this._fieldsOf(d.op, after));
      else Object.assign(d.op, before);
      this._setCursor(d.kind === 'resize' ? undefined : 'move');
      this.render();
      this.onStateChange();
      return;
    }
    if (d?.kind === 'move') {
      this._setCursor('move');
      return;
    }
    const op = this.currentOp;
    this.currentOp = null;
    if (op && SHAPES[op.type].valid(op)) {
      this.history.add(op);
      this.selectedIdx = this.operations.length - 1;
    }
    this.render();
    this.onStateChange();
  }

  // The record's own fields that a geometry snapshot stands for: box shapes keep x, y, w, h;
  // text, stickers and badges x, y and the font size; two-point shapes their ends.
  _fieldsOf(op, snap) {
    const out = {};
    if (capsOf(op).endpoints) Object.assign(out, { x1: snap.x1, y1: snap.y1, x2: snap.x2, y2: snap.y2 });
    else if ('fontSize' in op) Object.assign(out, { x: snap.x, y: snap.y, fontSize: snap.fontSize });
    else if ('w' in op) Object.assign(out, { x: snap.x, y: snap.y, w: snap.w, h: snap.h });
    if (capsOf(op).rotatable) out.rotation = snap.rotation || 0;
    return out;
  }

  _pickAt(p) {
    const callback = this._pick;
    this._pick = null;
    this._setCursor();
    const at = pixelAt(p, this.canvas.width, this.canvas.height);
    const px = this.ctx.getImageData(at.x, at.y, 1, 1).data;
    const color = hexColor(px[0], px[1], px[2]);
    this.setColor(color);
    callback(color);
  }

  // ---- Text box ----------------------------------------------------------------------

  _doubleClick(e) {
    if (!this.active || this.currentTool !== 'select' || this._blocked()) return;
    const p = this.pointOf(e);
    const env = this._env();
    const i = topmostHit(this.operations, p, env);
    const op = i >= 0 ? this.operations[i] : null;
    if (!op) return;
    this.isDrawing = false;
    this._drag = null;
    if (op.type === 'text' || op.type === 'number') this._openEditText(op);
    else if (LABELLED.has(op.type)) this._openLabel(op, env);
  }

  _openNewText(p) {
    this._openTextInput({
      x: p.x, y: p.y, size: FONT_SIZE, color: this.currentColor, text: '',
      commit: (text) => {
        if (!text.trim()) return;
        this.history.add({ type: 'text', x: p.x, y: p.y, text, color: this.currentColor, fontSize: FONT_SIZE });
      },
    });
  }

  _openEditText(op) {
    const box = editBoxFor(op);
    const pivot = centerOf(bboxOf(op, this._env()));
    this._openTextInput({
      ...box, text: String(op.text ?? ''), rotation: op.rotation || 0, pivot,
      commit: (text) => {
        const i = this.operations.indexOf(op);
        if (i < 0) return;
        if (!text.trim()) {
          this.history.removeAt(i);
          if (this.selectedIdx === i) this.selectedIdx = -1;
        } else if (text !== op.text) {
          this.history.modify(op, { text: op.text }, { text });
        }
      },
    });
  }

  _openLabel(op, env) {
    const { anchor, angle } = labelPlacement(op, env);
    const color = op.color || this.currentColor;
    this._openTextInput({
      x: anchor.x, y: anchor.y, size: FONT_SIZE, color, text: '', rotation: angle, pivot: anchor,
      commit: (raw) => {
        const text = raw.trim();
        if (!text) return;
        const rec = { type: 'text', x: 0, y: 0, text, color, fontSize: FONT_SIZE, rotation: angle };
        const box = bboxOf(rec, this._env());
        const at = labelOrigin(anchor, angle, box.w / 2, box.h / 2);
        this.history.add({ ...rec, x: at.x, y: at.y });
      },
    });
  }

  // One text area over the canvas; Enter breaks the line, Ctrl+Enter commits, Escape cancels,
  // losing the focus commits.
  _openTextInput({ x, y, size, color, text, rotation = 0, pivot = null, commit }) {
    this._closeTextInput(false);
    const rect = this.canvas.getBoundingClientRect();
    const k = rect.width / this.canvas.width;
    const ta = this.doc.createElement('textarea');
    ta.className = 'text-edit-input';
    ta.rows = 1;
    ta.placeholder = '输入文字，Enter 换行';
    ta.value = text;
    Object.assign(ta.style, {
      left: `${rect.left + x * k}px`,
      top: `${rect.top + y * k}px`,
      fontSize: `${size * k}px`,
      color,
      borderColor: color,
    });
    if (rotation) {
      const px = pivot ? (pivot.x - x) * k : 0;
      const py = pivot ? (pivot.y - y) * k : 0;
      ta.style.transformOrigin = `${px}px ${py}px`;
      ta.style.transform = `rotate(${rotation}deg)`;
    }
    // The box follows its text in both directions; lines never wrap.
    const grow = () => {
      ta.style.height = 'auto';
      ta.style.width = '0';
      ta.style.width = `${Math.max(80, ta.scrollWidth + 4)}px`;
      ta.style.height = `${ta.scrollHeight}px`;
    };
    const state = { el: ta, commit, cancelled: false };
    ta.addEventListener('input', grow);
    ta.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        state.cancelled = true;
        this._closeTextInput(false);
      } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        this._closeTextInput(true);
      }
    });
    ta.addEventListener('blur', () => {
      if (this.textInput === state) this._closeTextInput(!state.cancelled);
    });
    this.textInput = state;
    this.doc.body.appendChild(ta);
    grow();
    ta.focus();
  }

  _closeTextInput(commit) {
    const state = this.textInput;
    if (!state) return;
    this.textInput = null;
    state.el.remove();
    if (commit && this.active) {
      state.commit(state.el.value.replace(/\r/g, ''));
      this.render();
      this.onStateChange();
    }
  }
}
