import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  rotationChanged, resizeChanged, endDragChanged, foldAngle, labelPlacement, labelOrigin, editBoxFor, hexColor,
  pixelAt, displaySize, canvasFits, MAX_CANVAS_AREA,
} from '../../../ui/editor/manipulation.js';
import { popupLeft, readNextNumber, readVariant, STICKERS, SWATCHES } from '../../../ui/editor/edit-panels.js';
import { rotateAbout } from '../../../ui/editor/geometry.js';

const close = (a, b, eps = 1e-6) => assert.ok(Math.abs(a - b) < eps, `${a} ≈ ${b}`);
const env = { sf: 1, thickness: 4, measureText: (line, font) => line.length * parseFloat(font) * 0.5 };

test('which finished drags count as a change', () => {
  const cases = [
    ['turn of 0.4 degree', rotationChanged({ rotation: 10 }, 10.4, true), false],
    ['turn of 0.5 degree', rotationChanged({ rotation: 10 }, 10.5, true), true],
    ['turned back to the start', rotationChanged({ rotation: 0 }, 30, false), false],
    ['text font change of 0.4', resizeChanged({ type: 'text', fontSize: 24.4 }, { fontSize: 24 }, env), false],
    ['badge font change of 1', resizeChanged({ type: 'number', fontSize: 73 }, { fontSize: 72 }, env), true],
    ['box of 6 × 6', resizeChanged({ type: 'rect', x: 0, y: 0, w: 6, h: 6 }, {}, env), true],
    ['box 5 wide', resizeChanged({ type: 'rect', x: 0, y: 0, w: 5, h: 60 }, {}, env), false],
    ['sticker shrunk to nothing', resizeChanged({ type: 'sticker', x: 0, y: 0, char: '', fontSize: 64 }, { fontSize: 100 }, env), false],
    ['end moved 0.5', endDragChanged({ type: 'arrow', x1: 0, y1: 0, x2: 100.5, y2: 0 }, { x1: 0, y1: 0, x2: 100, y2: 0 }), false],
    ['end moved 2', endDragChanged({ type: 'arrow', x1: 0, y1: 0, x2: 102, y2: 0 }, { x1: 0, y1: 0, x2: 100, y2: 0 }), true],
    ['ends pulled together', endDragChanged({ type: 'arrow', x1: 0, y1: 0, x2: 3, y2: 3 }, { x1: 0, y1: 0, x2: 100, y2: 0 }), false],
  ];
  for (const [what, got, want] of cases) assert.equal(got, want, what);
});

test('labels stay upright and their turned corner lands on the anchor', () => {
  for (const [deg, want] of [[0, 0], [90, 90], [100, -80], [-100, 80], [180, 0], [270, -90], [-45, -45]]) {
    close(foldAngle(deg), want);
  }
  for (const theta of [0, 30, -60, 90]) {
    const anchor = { x: 200, y: 100 };
    const hx = 40;
    const hy = 15;
    const o = labelOrigin(anchor, theta, hx, hy);
    const corner = rotateAbout(o, { x: o.x + hx, y: o.y + hy }, theta);
    close(corner.x, anchor.x);
    close(corner.y, anchor.y);
  }
  // A horizontal arrow drawn right to left: the label reads left to right above the line.
  const arrow = { type: 'arrow', x1: 300, y1: 300, x2: 100, y2: 300, thickness: 4 };
  const { anchor, angle } = labelPlacement(arrow, env);
  close(angle, 0);
  close(anchor.x, 200);
  close(anchor.y, 300 - (1.9 * 2.75 * 4 + 8 + 1.3 * 24));
  // A vertical line: the label runs along it, on the side toward the top of the screen.
  const down = labelPlacement({ type: 'darrow', x1: 100, y1: 0, x2: 100, y2: 200, thickness: 4 }, env);
  close(down.angle, 90);
  assert.ok(down.anchor.x > 100);
  const rect = labelPlacement({ type: 'rect', x: 0, y: 0, w: 100, h: 40, rotation: 200 }, env);
  assert.deepEqual(rect, { anchor: { x: 50, y: 20 }, angle: 20 });
});

test('the text box over an edited annotation; sampled colours; the canvas display size', () => {
  const badgeBox = editBoxFor({ type: 'number', x: 10, y: 20, fontSize: 100 });
  assert.deepEqual([badgeBox.x, badgeBox.y, Math.round(badgeBox.size * 1e6) / 1e6, badgeBox.color], [32, 46, 58, '#1A1D23']);
  assert.deepEqual(editBoxFor({ type: 'text', x: 10, y: 20, fontSize: 30, color: '#FFFFFF' }), { x: 10, y: 20, size: 30, color: '#FFFFFF' });
  assert.equal(hexColor(203, 58, 58), '#CB3A3A');
  assert.equal(hexColor(0, 15, 255), '#000FFF');
  assert.deepEqual(pixelAt({ x: -3, y: 99.6 }, 100, 100), { x: 0, y: 99 });
  const cases = [
    // W, H, ratio, area → CSS size
    [4000, 3000, 1, 1000, 1000, [1000, 750]],
    [400, 300, 2, 1000, 1000, [200, 150]],
    [400, 300, 1, 1000, 1000, [400, 300]],
    [300, 3000, 1, 1000, 600, [60, 600]],
  ];
  for (const [W, H, r, aw, ah, want] of cases) {
    const s = displaySize(W, H, r, aw, ah);
    assert.deepEqual([s.width, s.height], want, `${W}x${H}@${r}`);
  }
  assert.equal(canvasFits(16384, 16384), true);
  assert.equal(canvasFits(16384, 16385), false);
  assert.equal(MAX_CANVAS_AREA, 16384 * 16384);
  assert.equal(canvasFits(0, 10), false);
});

test('popups stay inside the window; the next-number field and the arrow variant read defensively', () => {
  const cases = [
    [{ left: 500, width: 40 }, 200, 1200, 420],
    [{ left: 0, width: 40 }, 200, 1200, 8],
    [{ left: 1180, width: 20 }, 200, 1200, 992],
    [{ left: 100, width: 40 }, 500, 510, 5],
  ];
  for (const [rect, w, win, want] of cases) assert.equal(popupLeft(rect, w, win), want, JSON.stringify(rect));
  for (const [text, want] of [['7', 7], [' 12 ', 12], ['', null], ['-1', null], ['3.5', null], ['abc', null], ['10000', null], ['0', 0]]) {
    assert.equal(readNextNumber(text), want, text);
  }
  assert.deepEqual([readVariant('dim'), readVariant('darrow'), readVariant('x'), readVariant(null)], ['dim', 'darrow', 'darrow', 'darrow']);
  assert.equal(STICKERS.length, 50);
  assert.equal(new Set(STICKERS).size, 50);
  assert.deepEqual(SWATCHES.map(([c]) => c), ['#CB3A3A', '#FFC53D', '#2D8A56', '#9B6FCE', '#1A1D23', '#FFFFFF']);
});
