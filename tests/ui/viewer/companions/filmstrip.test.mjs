import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  filmstripSignature, eagerIndices, trimCache, clampStripHeight, storedStripHeight, stripThumbSize,
  centredScrollLeft, isFilmstripEnabledValue, FS_H_MIN, FS_H_MAX, windowRange, spacerWidth,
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

test('a strip of 10,000 entries builds only the items near its viewport, and always the current one', () => {
  const geometry = { count: 10000, viewWidth: 1200, pad: 12, step: 84, overscan: 24 };
  // 1200 px show about 15 items; 24 more on each side.
  assert.deepEqual(windowRange({ ...geometry, scrollLeft: 0 }), { first: 0, last: 39 });
  const mid = windowRange({ ...geometry, scrollLeft: 5000 * 84 });
  assert.ok(mid.first <= 5000 && mid.last >= 5000 + 14, 'the viewport is covered');
  assert.ok(mid.last - mid.first + 1 < 70, `${mid.last - mid.first + 1} items built`);
  assert.deepEqual(windowRange({ ...geometry, scrollLeft: 10000 * 84 - 1200 }), { first: 9961, last: 9999 }, 'clamped at the end');
  const far = windowRange({ ...geometry, scrollLeft: 0, keep: 8000 });
  assert.equal(far.last, 8000, 'the current entry is built even when scrolled away from');
  assert.deepEqual(windowRange({ ...geometry, count: 0, scrollLeft: 0 }), { first: 0, last: -1 });
  assert.deepEqual(windowRange({ ...geometry, count: 3, scrollLeft: 0 }), { first: 0, last: 2 });
});

test('the spacers stand for the unbuilt items at their exact places', () => {
  // n items 84 apart with 4 px gaps: the spacer plus its own gap spans n steps.
  assert.equal(spacerWidth(10, 84, 4) + 4, 10 * 84);
  assert.equal(spacerWidth(0, 84, 4), 0);
});
