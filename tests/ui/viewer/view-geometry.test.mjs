import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clampScale, zoomAbout, verticalOverflow, edgeState, restoreEdgeOffset, clampFitWidth, landingOffset,
  transformCss, scaleLabel, previewUpgradeThreshold, isDegradedDecode, qualityToggleVisible, fittedLongEdge,
  neighbourIndices, doubleClickStep, displayBoundFor, navArrowsShown,
  keptOverflow,
} from '../../../ui/viewer/view-geometry.js';

test('zoom keeps the image point under the anchor and stops at the limits', () => {
  // (cx, cy) is the anchor's distance from the box centre, which sits at the layout centre plus
  // the offsets. The image point under the anchor moves to newOffset + d·k; it must stay at
  // oldOffset + d.
  const v = { scale: 1.5, offsetX: 40, offsetY: -10 };
  const [cx, cy] = [100, -50];
  const z = zoomAbout(v, 1.5, cx, cy);
  assert.equal(z.scale, 3);
  const k = z.scale / v.scale;
  assert.deepEqual([z.offsetX + cx * k, z.offsetY + cy * k], [v.offsetX + cx, v.offsetY + cy]);

  // Toolbar zoom about the image centre leaves the centre (the offsets) where it is.
  assert.deepEqual(zoomAbout({ scale: 1.2, offsetX: 33, offsetY: 7 }, 0.3, 0, 0), { scale: 1.5, offsetX: 33, offsetY: 7 });
  assert.equal(zoomAbout({ scale: 20, offsetX: 1, offsetY: 2 }, 0.15, 9, 9), null);
  assert.equal(zoomAbout({ scale: 0.05, offsetX: 1, offsetY: 2 }, -0.3, 9, 9), null);
  assert.equal(zoomAbout({ scale: 19.9, offsetX: 0, offsetY: 0 }, 1, 0, 0).scale, 20);
  assert.equal(zoomAbout({ scale: 0.1, offsetX: 0, offsetY: 0 }, -0.3, 0, 0).scale, 0.05);
  assert.equal(clampScale(NaN), 1);
});

test('long images: overflow, edge memory, restoring and clamping', () => {
  assert.equal(verticalOverflow(3000, 800), 1100);
  assert.equal(verticalOverflow(500, 800), 0);
  const edges = [
    [1100, 1100, 'top'], [1099.5, 1100, 'top'], [-1100, 1100, 'bottom'], [0, 1100, 'mid'], [50, 0, 'mid'],
  ];
  for (const [y, m, want] of edges) assert.equal(edgeState(y, m), want, `${y}/${m}`);
  assert.equal(restoreEdgeOffset('top', 600, 0), 600);
  assert.equal(restoreEdgeOffset('bottom', 600, 0), -600);
  assert.equal(restoreEdgeOffset('mid', 600, 900), 600);
  assert.equal(restoreEdgeOffset('top', 0, 300), 0);
  assert.deepEqual(clampFitWidth({ scale: 1, offsetX: 30, offsetY: 5000 }, 700), { offsetX: 0, offsetY: 700 });
  assert.deepEqual(clampFitWidth({ scale: 1.5, offsetX: 30, offsetY: -5000 }, 700), { offsetX: 30, offsetY: -700 });
  assert.equal(landingOffset('top', 400), 400);
  assert.equal(landingOffset('bottom', 400), -400);
  assert.equal(landingOffset('top', 0), 0);
});

test('the transform rotates first, mirrors and scales second, moves last', () => {
  assert.equal(
    transformCss({ offsetX: 5, offsetY: 6, tug: 4, scale: 2, flipH: true, flipV: false, rotation: 90 }),
    'translate(5px, 10px) scale(-2, 2) rotate(90deg)',
  );
});

test('zoom read-out: fit and fit-width name the mode, any zoom shows the real percentage', () => {
  const base = { loaded: true, layoutWidth: 500, ratio: 2, naturalWidth: 4000 };
  const cases = [
    [{ scale: 1, fitMode: true }, '—', '适应窗口（实际约 25%）· 点击切换 1:1'],
    [{ scale: 1, fitWidthMode: true }, '适宽', '适应宽度（实际约 25%）· 滚轮上下滚动 · 点击回适应窗口'],
    [{ scale: 1.3, fitMode: false }, '33%', '点击 1:1 / 适应窗口'],
    [{ scale: 1, fitMode: false }, '25%', '点击 1:1 / 适应窗口'],
  ];
  for (const [over, text, title] of cases) assert.deepEqual(scaleLabel({ ...base, ...over }), { text, title });
  assert.equal(scaleLabel({ loaded: false }).text, '—');
});

test('zoom read-out counts the pixels of the original, not of a preview shown in its place', () => {
  // A 4608 × 3456 photo shown from its 2048 × 1536 preview.
  const preview = { loaded: true, ratio: 1, naturalWidth: 2048, naturalLong: 2048, originalLong: 4608 };
  const cases = [
    // The preview at its own size is 44 % of the original.
    [{ ...preview, layoutWidth: 2048, scale: 1 }, '44%'],
    // Stretched to the original's size it is the original's 1:1.
    [{ ...preview, layoutWidth: 4608, scale: 1 }, '100%'],
    [{ ...preview, layoutWidth: 2304, scale: 2 }, '100%'],
    [{ ...preview, layoutWidth: 1152, ratio: 2, scale: 1 }, '50%'],
    // The full-size image, or an original whose size is not known yet.
    [{ loaded: true, ratio: 1, naturalWidth: 4608, naturalLong: 4608, originalLong: 4608, layoutWidth: 4608, scale: 1 }, '100%'],
    [{ ...preview, originalLong: 0, layoutWidth: 2048, scale: 1 }, '100%'],
    // A portrait original: long sides, whichever way the picture stands.
    [{ loaded: true, ratio: 1, naturalWidth: 1536, naturalLong: 2048, originalLong: 4608, layoutWidth: 1536, scale: 1 }, '44%'],
  ];
  for (const [args, text] of cases) assert.equal(scaleLabel(args).text, text, JSON.stringify(args));
  assert.equal(scaleLabel({ ...preview, layoutWidth: 1000, scale: 1, fitMode: true }).title, '适应窗口（实际约 22%）· 点击切换 1:1');
});

test('preview upgrade threshold and the degraded-decode verdict', () => {
  // A 2048 px preview shown 800 CSS px long at ratio 1: upgrade at 0.9 × 2.56.
  assert.ok(Math.abs(previewUpgradeThreshold(2048, 800, 1) - 2.304) < 1e-9);
  assert.equal(previewUpgradeThreshold(2048, 800, 2.5), 1.05, 'already nearly 1:1 on a dense screen: the first step in');
  assert.equal(previewUpgradeThreshold(795, 795, 1), 1.05, 'made for its box');
  assert.equal(previewUpgradeThreshold(1000, 0, 1), null);
  assert.equal(isDegradedDecode('heic', 768, 4032), true);
  assert.equal(isDegradedDecode('heic', 3700, 4032), false);
  assert.equal(isDegradedDecode('jpg', 768, 4032), false);
  assert.equal(isDegradedDecode('cr2', 768, 0), false);
});

test('the tier switch appears for a preview smaller than the file or already in the HD tier', () => {
  const base = { hasPreviewPath: true, shownLong: 2048, realLong: 6000, hdMode: false, editing: false, degraded: false };
  assert.equal(qualityToggleVisible(base), true);
  assert.equal(qualityToggleVisible({ ...base, shownLong: 5999 }), false);
  assert.equal(qualityToggleVisible({ ...base, shownLong: 6000, hdMode: true }), true);
  assert.equal(qualityToggleVisible({ ...base, hasPreviewPath: false }), false);
  assert.equal(qualityToggleVisible({ ...base, editing: true }), false);
  assert.equal(qualityToggleVisible({ ...base, degraded: true }), false);
});

test('the paging arrows show only where paging leads somewhere', () => {
  const cases = [
    // count, continuation, prev, next
    [0, false, false, false],
    [1, false, false, false],
    [1, true, false, true],
    [2, false, true, true],
    [0, true, false, false],
  ];
  for (const [count, continuation, prev, next] of cases) {
    assert.deepEqual(navArrowsShown(count, continuation), { prev, next }, `${count} images, continuation ${continuation}`);
  }
});

test('neighbours wrap round, the next first; double click cycles; the display bound', () => {
  assert.deepEqual(neighbourIndices(5, 4), [0, 3]);
  assert.deepEqual(neighbourIndices(5, 0), [1, 4]);
  assert.deepEqual(neighbourIndices(5, 0, -1), [4, 1]);
  assert.deepEqual(neighbourIndices(5, 2, -1), [1, 3]);
  assert.deepEqual(neighbourIndices(2, 0, -1), [1]);
  assert.deepEqual(neighbourIndices(2, 0), [1]);
  assert.deepEqual(neighbourIndices(1, 0), []);
  assert.deepEqual(neighbourIndices(5, -1), []);
  assert.equal(doubleClickStep(true, 1), 'original');
  assert.equal(doubleClickStep(false, 1), 'zoom');
  assert.equal(doubleClickStep(false, 2), 'fit');
  assert.equal(displayBoundFor([{ width: 1920, height: 1080 }]), 2048);
  assert.equal(displayBoundFor([{ width: 1920, height: 1080 }, { width: 3840, height: 2160 }]), 3840);
  assert.equal(displayBoundFor([]), 2048);
});

test('pictures decoded ahead: bounded by count and by bytes, oldest first, the newest always kept', () => {
  const MB = 1024 * 1024;
  const cases = [
    ['within both bounds', [12 * MB, 12 * MB], 0],
    ['one over the count', [1, 2, 3, 4, 5], 1],
    ['two full-resolution pictures fill the bytes', [96 * MB, 96 * MB, 96 * MB], 1],
    ['a huge newest picture stays alone', [12 * MB, 12 * MB, 400 * MB], 2],
    ['undecoded ones count nothing yet', [0, 0, 0, 0], 0],
    ['empty', [], 0],
  ];
  for (const [what, sizes, drop] of cases) assert.equal(keptOverflow(sizes, 4, 192 * MB), drop, what);
});

test('the long edge of a picture fitted into the viewer box, as the back end makes it', () => {
  // [w, h, box w, box h, long edge]; the same figures as the back end's display tests.
  const cases = [
    [3000, 2000, 1160, 760, 1140],
    [1000, 3000, 1160, 760, 760], // a portrait fills the height
    [1200, 800, 600, 600, 600],
    [1200, 800, 900, 450, 675],
    [1200, 800, 1920, 1080, 1200], // never enlarged
    [6000, 4000, 880, 530, 795],
    [6000, 4000, 1500, 1000, 1500], // an exact fit does not round up
    [1200, 800, 0, 600, 1200],
  ];
  for (const [w, h, bw, bh, want] of cases) assert.equal(fittedLongEdge(w, h, bw, bh), want, `${w}x${h} in ${bw}x${bh}`);
});
