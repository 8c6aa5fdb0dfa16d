import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  filmstripSignature, eagerIndices, trimCache, clampStripHeight, storedStripHeight, stripThumbSize,
  centredScrollLeft, isFilmstripEnabledValue, FS_H_MIN, FS_H_MAX,
} from '../../../../ui/viewer/companions/filmstrip.js';

test('the first build of a 3000-image folder loads only the current image ± 6', () => {
  assert.deepEqual(eagerIndices(3000, 1500), [1494, 1495, 1496, 1497, 1498, 1499, 1500, 1501, 1502, 1503, 1504, 1505, 1506]);
  assert.deepEqual(eagerIndices(3000, 0), [0, 1, 2, 3, 4, 5, 6]);
  assert.deepEqual(eagerIndices(4, 3), [0, 1, 2, 3]);
  assert.deepEqual(eagerIndices(0, 0), []);
  assert.deepEqual(eagerIndices(5, -1), []);
});

test('the signature changes with the count or the ends of the list', () => {
  const l = (...names) => names.map((n) => ({ path: `/d/${n}` }));
  assert.equal(filmstripSignature(l('a', 'b', 'c')), '3|/d/a|/d/c');
  assert.notEqual(filmstripSignature(l('a', 'b', 'c')), filmstripSignature(l('a', 'c')));
  assert.notEqual(filmstripSignature(l('a', 'b', 'c')), filmstripSignature(l('a', 'b', 'd')));
  assert.equal(filmstripSignature([]), '');
});

test('above 2000 cached thumbnails the oldest are revoked, with 500 to spare', () => {
  const cache = new Map();
  for (let i = 0; i < 2001; i++) cache.set(`/p/${i}`, `blob:${i}`);
  const revoked = [];
  const dropped = trimCache(cache, (u) => revoked.push(u));
  assert.equal(dropped.length, 501);
  assert.equal(cache.size, 1500);
  assert.equal(revoked[0], 'blob:0');
  assert.equal(revoked.at(-1), 'blob:500');
  assert.ok(cache.has('/p/501') && cache.has('/p/2000'));
  assert.deepEqual(trimCache(cache, () => assert.fail('nothing to trim')), []);
});

test('strip height stays within 92..138 and survives as a stored integer', () => {
  assert.equal(FS_H_MIN, 92);
  assert.equal(FS_H_MAX, 138);
  const cases = [[50, 92], [92, 92], [100.4, 100], [138, 138], [400, 138], ['x', 92]];
  for (const [h, want] of cases) assert.equal(clampStripHeight(h), want, String(h));
  assert.deepEqual([null, '', 'abc', '120', '999'].map(storedStripHeight), [92, 92, 92, 120, 138]);
});

test('thumbnail size: the item less its border in device pixels, stepped by 64', () => {
  assert.equal(stripThumbSize(80, 1), 128);
  assert.equal(stripThumbSize(126, 2), 256);
  assert.equal(stripThumbSize(80, 3), 256);
  assert.equal(stripThumbSize(0, 1), 320);
});

test('the active item is centred; the switch is off only for "0"', () => {
  assert.equal(centredScrollLeft(1000, 80, 600), 740);
  assert.equal(centredScrollLeft(10, 80, 600), 0);
  assert.deepEqual([null, '1', '0', 'yes'].map(isFilmstripEnabledValue), [true, true, false, true]);
});
