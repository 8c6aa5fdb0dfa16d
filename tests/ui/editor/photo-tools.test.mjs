import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installPhotoTools } from '../../../ui/editor/photo-tools.js';
import { AnnotationHistory } from '../../../ui/editor/editor-core.js';
import { FILTER_PRESETS } from '../../../ui/editor/color-matrix.js';

// A canvas that records what is drawn on it and answers a uniform dim grey when read.
function fakeCanvas(width = 0, height = 0) {
  const c = { width, height, draws: [] };
  c.getContext = () => new Proxy({}, {
    get(_, k) {
      if (k === 'getImageData') return (x, y, w, h) => ({ data: new Uint8ClampedArray(w * h * 4).fill(90) });
      return (...args) => c.draws.push([k, ...args]);
    },
    set: () => true,
  });
  return c;
}

// The editor's side of the plug-in interface, without a page.
function fakeEditor(W = 400, H = 300) {
  const ed = {
    doc: { createElement: () => fakeCanvas() },
    active: true,
    canvas: fakeCanvas(W, H),
    baseCanvas: fakeCanvas(W, H),
    history: new AnnotationHistory(),
    _baseRev: 1,
    tools: new Map(),
    layers: [],
    renders: 0,
    changes: 0,
    cropAspect: 'free',
    cropMode: false,
    straightenAngle: 0,
    straightenOpen: false,
    straightenPreview: 0,
    adjBrightness: 0,
    adjContrast: 0,
    adjSaturation: 0,
    selectedIdx: -1,
    filterName: 'none',
    _filterCss: 'none',
    get operations() { return this.history.operations; },
    registerTool(name, tool) { this.tools.set(name, tool); },
    addLayer(layer) { this.layers.push(layer); },
    registerDrawer() {},
    render() { this.renders++; },
    onStateChange() { this.changes++; },
    accentColor: () => '#8A4DFF',
    _env() { return { sf: 1 }; },
    drawAnnotations(g) { for (const op of this.operations) g.fillRect(op.x, op.y, op.w, op.h); },
    replaceBase(c) {
      this.baseCanvas = c;
      this._baseRev++;
      this.canvas.width = c.width;
      this.canvas.height = c.height;
    },
  };
  installPhotoTools(ed);
  return ed;
}

const box = (x, y, w = 50, h = 40) => ({ type: 'rect', x, y, w, h, color: '#CB3A3A', thickness: 4 });

function dragCrop(ed, from, to) {
  const tool = ed.tools.get('crop');
  tool.activate(ed);
  tool.pointerDown(ed, from);
  tool.pointerMove(ed, to);
  tool.pointerUp(ed, to);
}

test('a crop without an angle keeps annotations editable, moved, with their history', () => {
  const ed = fakeEditor();
  const a = ed.history.add(box(100, 100));
  ed.history.add(box(200, 150));
  dragCrop(ed, { x: 50, y: 40 }, { x: 350.4, y: 260 });
  assert.deepEqual(ed.cropRect, { x: 50, y: 40, w: 300.4, h: 220 });
  assert.equal(ed.confirmCrop(), true);
  assert.deepEqual([ed.baseCanvas.width, ed.baseCanvas.height], [301, 220]);
  assert.deepEqual(ed.baseCanvas.draws[0].slice(2), [50, 40, 301, 220, 0, 0, 301, 220]);
  assert.deepEqual(ed.operations.map((o) => [o.x, o.y]), [[50, 60], [150, 110]]);
  assert.equal(ed.cropMode, false);
  assert.equal(ed.cropRect, null);
  // Delete A, undo: A is back at its cropped place; the next undo removes B, not A.
  ed.history.removeAt(0);
  ed.history.undo();
  assert.deepEqual(ed.operations.map((o) => [o.x, o.y]), [[50, 60], [150, 110]]);
  ed.history.undo();
  assert.deepEqual(ed.operations.map((o) => [o.x, o.y]), [[50, 60]]);
  assert.notEqual(ed.operations[0], a, 'the list holds the moved record');
});

test('a crop rectangle under 10 × 10 is ignored; a crop with an angle flattens the annotations', () => {
  const ed = fakeEditor();
  ed.history.add(box(10, 10));
  dragCrop(ed, { x: 0, y: 0 }, { x: 9, y: 40 });
  assert.equal(ed.confirmCrop(), false);
  assert.equal(ed.cropMode, true);
  dragCrop(ed, { x: 0, y: 0 }, { x: 200, y: 100 });
  ed.setStraighten(60);
  assert.equal(ed.straightenAngle, 45);
  assert.equal(ed.confirmCrop(), true);
  assert.deepEqual([ed.baseCanvas.width, ed.baseCanvas.height], [200, 100]);
  assert.equal(ed.operations.length, 0);
  assert.equal(ed.history.canUndo(), false);
  assert.equal(ed.straightenAngle, 0);
});

test('straightening previews within ±15, applies as a bake of the same size, and a zero angle only closes', () => {
  const ed = fakeEditor(1000, 1000);
  ed.history.add(box(10, 10));
  ed.setStraightenPreview(5);
  assert.equal(ed.straightenPreview, 0, 'nothing while the panel is closed');
  ed.openStraighten();
  ed.setStraightenPreview(-40);
  assert.equal(ed.straightenPreview, -15);
  ed.setStraightenPreview(0);
  const rev = ed._baseRev;
  ed.applyStraighten();
  assert.equal(ed._baseRev, rev, 'a zero angle bakes nothing');
  assert.equal(ed.straightenOpen, false);
  assert.equal(ed.operations.length, 1);
  ed.openStraighten();
  ed.setStraightenPreview(10);
  ed.applyStraighten();
  assert.equal(ed._baseRev, rev + 1);
  assert.deepEqual([ed.baseCanvas.width, ed.baseCanvas.height], [1000, 1000]);
  const scale = ed.baseCanvas.draws.find(([k]) => k === 'scale');
  assert.ok(Math.abs(scale[1] - 1.158) < 1e-3, `cover ${scale[1]}`);
  assert.ok(ed.baseCanvas.draws.some(([k, x]) => k === 'fillRect' && x === 10), 'the annotation is drawn into the picture');
  assert.equal(ed.operations.length, 0);
  assert.equal(ed.history.canUndo(), false);
});

test('filters: presets, the enhancement from a sample, anything else is none; sliders clamp', () => {
  const ed = fakeEditor();
  ed.setFilter('mono');
  assert.deepEqual([ed.filterName, ed._filterCss], ['mono', FILTER_PRESETS.mono]);
  ed.setFilter('enhance');
  assert.equal(ed.filterName, 'enhance');
  assert.match(ed._filterCss, /^brightness\(1\.120\) contrast\(1\.500\) saturate\(1\.1\)$/);
  for (const bad of ['bogus', 'toString', undefined]) {
    ed.setFilter(bad);
    assert.deepEqual([ed.filterName, ed._filterCss], ['none', 'none'], String(bad));
  }
  ed.setAdjustment('contrast', 250);
  ed.setAdjustment('brightness', -30.7);
  ed.setAdjustment('hue', 10);
  assert.deepEqual(ed.adjustments(), { brightness: -30, contrast: 100, saturation: 0 });
  assert.equal(ed.activeFilter(), 'brightness(0.700) contrast(2.000)');
  ed.resetAdjustments();
  assert.equal(ed.activeFilter(), 'none');
});

test('a watermark is previewed apart, applied as an undoable annotation, and cleared from the top', () => {
  const ed = fakeEditor();
  ed.setWatermarkPreview({ text: '样张' });
  assert.equal(ed._watermarkPreview.type, 'watermark');
  assert.equal(ed.operations.length, 0);
  ed.commitWatermark({ text: '样张', tiled: true });
  assert.equal(ed._watermarkPreview, null);
  assert.deepEqual(ed.operations.map((o) => [o.type, o.text, o.tiled, o.opacity]), [['watermark', '样张', true, 0.35]]);
  ed.history.add(box(1, 1));
  ed.commitWatermark({ text: '二' });
  assert.equal(ed.clearWatermarks(), 2);
  assert.deepEqual(ed.operations.map((o) => o.type), ['rect']);
  assert.equal(ed.clearWatermarks(), 0);
  ed.history.undo();
  assert.deepEqual(ed.operations.map((o) => o.text ?? o.type), ['样张', 'rect']);
});
