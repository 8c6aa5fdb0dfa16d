import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  nextRotation, hasOrientationChange, orientationLabel, canOverwriteOriginal, orientSaveNote, rotatedCopyName,
  exifOrientationView, pinnedSwapSize,
} from '../../../ui/viewer/orient-save.js';

test('quarter turns stay within 0..270', () => {
  let r = 0;
  for (let i = 0; i < 4; i += 1) r = nextRotation(r, 1);
  assert.equal(r, 0);
  assert.equal(nextRotation(0, -1), 270);
  assert.equal(nextRotation(270, 1), 0);
  assert.equal(nextRotation(-90, -1), 180);
  assert.equal(nextRotation(450, 1), 180);
});

test('what the dialog says about the view and the file', () => {
  assert.equal(hasOrientationChange({ rotation: 360, flipH: false, flipV: false }), false);
  assert.equal(hasOrientationChange({ rotation: 0, flipV: true }), true);
  assert.equal(orientationLabel({ rotation: 90, flipH: true, flipV: true }), '旋转 90° + 左右翻转 + 上下翻转');
  assert.equal(orientationLabel({ rotation: 0, flipV: true }), '上下翻转');
  const cases = [
    ['jpg', false, true], ['JPEG', false, true], ['png', false, true], ['webp', false, true],
    ['webp', true, false], ['png', true, false], ['gif', false, false], ['bmp', false, false], ['tif', false, false], ['', false, false],
  ];
  for (const [ext, animated, want] of cases) assert.equal(canOverwriteOriginal(ext, animated), want, `${ext} ${animated}`);
  assert.match(orientSaveNote({ overwritable: true }), /质量 92/);
  assert.equal(orientSaveNote({ overwritable: false, animated: true, ext: 'gif' }), '另存将导出一帧静态图片。');
  assert.equal(orientSaveNote({ overwritable: false, animated: false, ext: 'bmp' }), '该格式（.bmp）不能覆盖原图，请选择另存为。');
  assert.equal(orientSaveNote({ overwritable: false, animated: false, ext: '' }), '该格式（.?）不能覆盖原图，请选择另存为。');
});

test('the proposed copy name', () => {
  const cases = [
    ['photo.jpeg', 'photo_rotated.jpg'], ['photo.JPG', 'photo_rotated.jpg'], ['a.b.png', 'a.b_rotated.png'],
    ['x.webp', 'x_rotated.webp'], ['scan.tiff', 'scan_rotated.png'], ['anim.gif', 'anim_rotated.png'],
    ['.hidden', '.hidden_rotated.png'], ['', 'image_rotated.png'], ['noext', 'noext_rotated.png'],
  ];
  for (const [name, want] of cases) assert.equal(rotatedCopyName(name), want, name);
});

test('EXIF orientations map to rotation and mirror, only the named values', () => {
  const want = {
    1: {}, 2: { flipH: true }, 3: { rotation: 180 }, 4: { flipH: true, rotation: 180 },
    5: { flipH: true, rotation: 90 }, 6: { rotation: 90 }, 7: { flipH: true, rotation: 270 }, 8: { rotation: 270 },
  };
  for (const [o, v] of Object.entries(want)) assert.deepEqual(exifOrientationView({ orientation: Number(o) }), v, o);
  for (const exif of [null, {}, { orientation: null }, { orientation: 0 }, { orientation: 9 }]) {
    assert.equal(exifOrientationView(exif), null, JSON.stringify(exif));
  }
});

test('the pinned window trades the picture area’s sides on a quarter turn only', () => {
  assert.deepEqual(pinnedSwapSize({ rotation: 90, innerWidth: 400, innerHeight: 332, bar: 32 }), { width: 300, height: 432 });
  assert.deepEqual(pinnedSwapSize({ rotation: 270, innerWidth: 400, innerHeight: 60, bar: 32 }), { width: 60, height: 432 });
  for (const rotation of [0, 180, 360]) assert.equal(pinnedSwapSize({ rotation, innerWidth: 400, innerHeight: 332, bar: 32 }), null);
});
