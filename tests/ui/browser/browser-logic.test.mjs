import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  naturalCompare, filterAndSort, entryExts, statusText, formatBrowserSize, moveSelectionIndex,
  reorder, restoreOrder, chooseSortMode, sortButtonLabel, readSortPrefs, dateGroups, monthBounds,
  typeGroups, filterRecord, filtersFromRecord, clampSidebarWidth, clampSplit, readCardWidth,
  densityStep, columnsFor, positionText, liesIn, formatDistribution, typeTag,
} from '../../../ui/browser/browser-logic.js';
import { groupRawJpgPairs } from '../../../ui/viewer/pairing.js';

const f = (name, { size = 100, modified = 1_700_000_000, dir = '/p' } = {}) => ({ path: `${dir}/${name}`, name, size, modified });
const names = (list) => list.map((e) => e.name);
const none = () => ({ dateFrom: null, dateTo: null, formats: new Set() });

test('natural order: digit runs as numbers, before text runs; 7 and 007 are equal', () => {
  const cases = [
    ['img2', 'img10', -1],
    ['img10', 'img2', 1],
    ['a1b', 'a1c', -1],
    ['1a', 'a', -1],
    ['a', '1a', 1],
    ['img7', 'img007', 0],
    ['img', 'img1', -1],
    ['x2y10', 'x2y9', 1],
    ['same', 'same', 0],
  ];
  for (const [a, b, sign] of cases) assert.equal(Math.sign(naturalCompare(a, b)), sign, `${a} vs ${b}`);
  const list = [f('IMG7.jpg'), f('img007.jpg'), f('img1.jpg')];
  // Stable: the two equal names keep their scan order.
  assert.deepEqual(names(filterAndSort(list, { filters: none() })), ['img1.jpg', 'IMG7.jpg', 'img007.jpg']);
});

test('search, month and type filters, with RAW+JPG pairs found by either member', () => {
  const jan = new Date(2024, 0, 15).getTime() / 1000;
  const feb = new Date(2024, 1, 10).getTime() / 1000;
  const images = groupRawJpgPairs([
    f('IMG_001.ARW', { size: 5000, modified: jan }), f('IMG_001.JPG', { size: 1000, modified: jan }),
    f('beach.png', { modified: feb }), f('note.jpg', { modified: null }), f('.hidden', { modified: feb }),
  ]);
  const run = (query, filters) => names(filterAndSort(images, { query, filters: { ...none(), ...filters } }));
  const cases = [
    ['img_001', {}, ['IMG_001.JPG']],
    ['001.arw', {}, ['IMG_001.JPG']],
    ['BEACH', {}, ['beach.png']],
    ['', { formats: new Set(['arw']) }, ['IMG_001.JPG']],
    ['', { formats: new Set(['png']) }, ['beach.png']],
    ['', monthBounds(2024, 2), ['.hidden', 'beach.png']],
    // A month filter drops the entry without a time.
    ['', monthBounds(2024, 1), ['IMG_001.JPG']],
    ['', {}, ['.hidden', 'beach.png', 'IMG_001.JPG', 'note.jpg']],
  ];
  for (const [q, filters, want] of cases) assert.deepEqual(run(q, filters), want, `${q} ${JSON.stringify([...(filters.formats ?? [])])}`);
  assert.deepEqual(entryExts(images.find((e) => e._pair)).sort(), ['arw', 'jpg']);
  assert.deepEqual(entryExts(f('.hidden')), []);
});

test('sort modes and directions; custom order puts unknown entries last in their order', () => {
  const images = [
    f('b.jpg', { size: 300, modified: 30 }), f('a.jpg', { size: 100, modified: 10 }),
    f('c.jpg', { size: 200, modified: null }),
  ];
  images[0].taken_at = '2024:01:02 10:00:00';
  images[1].taken_at = '2023:05:01 08:00:00';
  images[2].taken_at = null;
  const sort = (sortBy, sortDir, customOrder = []) => names(filterAndSort(images, { filters: none(), sortBy, sortDir, customOrder }));
  assert.deepEqual(sort('name-natural', 1), ['a.jpg', 'b.jpg', 'c.jpg']);
  assert.deepEqual(sort('name-natural', -1), ['c.jpg', 'b.jpg', 'a.jpg']);
  assert.deepEqual(sort('size', -1), ['b.jpg', 'c.jpg', 'a.jpg']);
  assert.deepEqual(sort('size', 1), ['a.jpg', 'c.jpg', 'b.jpg']);
  assert.deepEqual(sort('modified', -1), ['b.jpg', 'a.jpg', 'c.jpg']);
  assert.deepEqual(sort('taken', -1), ['b.jpg', 'a.jpg', 'c.jpg']);
  assert.deepEqual(sort('custom', -1, ['/p/c.jpg', '/p/a.jpg']), ['c.jpg', 'a.jpg', 'b.jpg']);
  // Without an order the scan order stands.
  assert.deepEqual(sort('custom', 1), ['b.jpg', 'a.jpg', 'c.jpg']);
});

test('choosing a sort mode, its button label and the stored preferences', () => {
  const cur = { sortBy: 'name-natural', sortDir: 1 };
  assert.deepEqual(chooseSortMode(cur, 'size'), { sortBy: 'size', sortDir: -1 });
  assert.deepEqual(chooseSortMode({ sortBy: 'size', sortDir: -1 }, 'size'), { sortBy: 'size', sortDir: 1 });
  assert.deepEqual(chooseSortMode({ sortBy: 'custom', sortDir: 1 }, 'custom'), { sortBy: 'custom', sortDir: 1 });
  assert.deepEqual(chooseSortMode(cur, 'bogus'), cur);
  const labels = [
    ['name-natural', 1, '名称 ↑'], ['size', -1, '大小 ↓'], ['taken', -1, '拍摄时间 ↓'],
    ['custom', -1, '自定义（拖拽）'], ['nope', 1, '排序'],
  ];
  for (const [mode, dir, want] of labels) assert.equal(sortButtonLabel(mode, dir), want);
  const store = (m, d) => (k) => ({ 'quorvant.sort_mode': m, 'quorvant.sort_dir': d })[k] ?? null;
  assert.deepEqual(readSortPrefs(store('size', '-1')), { sortBy: 'size', sortDir: -1 });
  assert.deepEqual(readSortPrefs(store('weird', '-2')), { sortBy: 'name-natural', sortDir: 1 });
  assert.deepEqual(readSortPrefs(() => {
    throw new Error('no storage');
  }), { sortBy: 'name-natural', sortDir: 1 });
});

test('status bar texts and sizes', () => {
  const sizes = [[0, '—'], [undefined, '—'], [512, '512 B'], [1536, '1.5 KB'], [1048575, '1024.0 KB'], [5 * 1048576, '5.0 MB']];
  for (const [b, want] of sizes) assert.equal(formatBrowserSize(b), want, String(b));
  const pair = groupRawJpgPairs([f('X.ARW', { size: 4096 }), f('X.JPG', { size: 1024 })])[0];
  const images = [pair, f('a.png', { size: 1024 }), f('b.png', { size: 2048 })];
  assert.equal(statusText({ images, filtered: images, selected: new Set() }), '3 张图片，共 8.0 KB');
  assert.equal(statusText({ images, filtered: images.slice(1), selected: new Set(['/p/a.png']) }), '2 张图片，共 3.0 KB');
  assert.equal(statusText({ images, filtered: images, selected: new Set([pair.path, '/p/b.png']) }), '已选中 2/3 张图片，共 7.0 KB');
  assert.equal(statusText({ images: [], filtered: [], selected: new Set() }), '0 张图片，共 —');
});

test('keyboard moves in the grid and the list', () => {
  const cases = [
    // dir, count, cur, cols, list, want
    ['arrowdown', 10, 8, 4, false, 9],
    ['pageup', 10, 8, 4, false, 0],
    ['arrowright', 10, -1, 4, false, 0],
    ['arrowdown', 10, -1, 4, false, 0],
    ['end', 10, -1, 4, false, 9],
    ['home', 10, 5, 4, false, 0],
    ['arrowup', 10, 5, 4, false, 1],
    ['arrowleft', 10, 0, 4, false, 0],
    ['pagedown', 30, 2, 4, false, 14],
    ['pagedown', 30, -1, 4, false, 12],
    ['pagedown', 30, 2, 4, true, 7],
    ['arrowdown', 30, 2, 4, true, 3],
    ['tab', 10, 2, 4, false, null],
    ['arrowdown', 0, -1, 4, false, null],
  ];
  for (const [dir, count, cur, cols, list, want] of cases) {
    assert.equal(moveSelectionIndex({ dir, count, cur, cols, list }), want, `${dir} ${count} ${cur} ${list}`);
  }
});

test('custom order: a drop before or after a card, and a saved order restored', () => {
  const order = ['a', 'b', 'c', 'd'];
  assert.deepEqual(reorder(order, 'a', 'c', true), ['b', 'c', 'a', 'd']);
  assert.deepEqual(reorder(order, 'a', 'c', false), ['b', 'a', 'c', 'd']);
  assert.deepEqual(reorder(order, 'd', 'a', false), ['d', 'a', 'b', 'c']);
  assert.deepEqual(reorder(order, 'd', 'a', true), ['a', 'd', 'b', 'c']);
  assert.equal(reorder(order, 'b', 'b', true), null);
  assert.equal(reorder(order, 'x', 'b', true), null);
  assert.equal(reorder(order, 'a', 'x', true), null);
  const images = [f('a'), f('b'), f('new')];
  assert.deepEqual(restoreOrder(['/p/b', '/p/gone', '/p/a'], images), ['/p/b', '/p/a']);
  assert.equal(restoreOrder([], images), null);
  assert.equal(restoreOrder(null, images), null);
  // A file added after the order was saved comes after the ordered ones.
  const sorted = filterAndSort(images, { filters: none(), sortBy: 'custom', customOrder: ['/p/b', '/p/a'] });
  assert.deepEqual(names(sorted), ['b', 'a', 'new']);
});

test('date and type groups of the sidebar', () => {
  const t = (y, m, d) => new Date(y, m - 1, d, 12).getTime() / 1000;
  const now = new Date(2025, 2, 5);
  const images = [
    f('a.jpg', { modified: t(2024, 12, 1) }), f('b.png', { modified: t(2025, 1, 9) }),
    f('c.jpg', { modified: t(2024, 12, 30) }), f('d.jpg', { modified: null }),
    ...groupRawJpgPairs([f('E.ARW', { modified: t(2025, 1, 1) }), f('E.JPG', { modified: t(2025, 1, 1) })]),
  ];
  assert.deepEqual(dateGroups(images, now).map((g) => [g.key, g.label, g.count]), [
    ['2025-03', '2025年3月', 1], ['2025-01', '2025年1月', 2], ['2024-12', '2024年12月', 2],
  ]);
  assert.deepEqual(typeGroups(images), [{ ext: 'jpg', count: 4 }, { ext: 'png', count: 1 }, { ext: 'arw', count: 1 }]);
  const { dateFrom, dateTo } = monthBounds(2024, 2);
  assert.equal(dateFrom.getDate(), 1);
  assert.equal(dateTo.getDate(), 29);
  assert.equal(dateTo.getHours(), 23);
});

test('a folder filter survives its settings record', () => {
  const filters = { ...monthBounds(2024, 5), formats: new Set(['png']) };
  const rec = filterRecord(filters);
  assert.equal(rec.enabled, true);
  assert.deepEqual(rec.formats, ['png']);
  const back = filtersFromRecord(JSON.parse(JSON.stringify(rec)));
  assert.equal(back.dateFrom.getTime(), filters.dateFrom.getTime());
  assert.equal(back.dateTo.getTime(), filters.dateTo.getTime());
  assert.deepEqual([...back.formats], ['png']);
  assert.equal(filterRecord(none()).enabled, false);
  assert.deepEqual(filtersFromRecord({ date_from: 'garbage', formats: 'png' }), none());
});

test('pane bounds, card widths and columns', () => {
  assert.equal(clampSidebarWidth(1000, 1200), 400);
  assert.equal(clampSidebarWidth(100, 1200), 160);
  assert.equal(clampSidebarWidth(300, 300), 160);
  assert.equal(clampSidebarWidth('junk', 1200), 220);
  assert.equal(clampSplit(100, 1000), 200);
  assert.equal(clampSplit(900, 1000), 800);
  assert.equal(readCardWidth(null), 180);
  assert.equal(readCardWidth('abc'), 180);
  assert.equal(readCardWidth('999'), 360);
  assert.equal(readCardWidth('150.6'), 151);
  assert.deepEqual(densityStep(180, true), { width: 194, edge: null });
  assert.deepEqual(densityStep(100, false), { width: 100, edge: 'min' });
  assert.deepEqual(densityStep(355, true), { width: 360, edge: null });
  assert.deepEqual(densityStep(360, true), { width: 360, edge: 'max' });
  assert.equal(columnsFor(1000, 180), 5);
  assert.equal(columnsFor(50, 180), 1);
  assert.equal(columnsFor(10000, 100), 20);
});

test('small texts: position, folder test, format spread, card tag', () => {
  assert.equal(positionText(31.230416, 121.473701), '31.23°N 121.5°E');
  assert.equal(positionText(-33.8, -70.25), '33.8°S 70.25°W');
  const cases = [['/a/b/x.jpg', '/a/b', true], ['/a/b/x.jpg', '/a/b/', true], ['/a/B/x.jpg', '/a/b', false], ['/a/b/c/x.jpg', '/a/b', false], ['/x.jpg', '/', true]];
  for (const [p, d, want] of cases) assert.equal(liesIn(p, d), want, `${p} in ${d}`);
  assert.equal(formatDistribution([f('a.jpg'), f('b.PNG'), f('c.jpg')]), 'JPG: 2, PNG: 1');
  assert.deepEqual(['a.jpg', 'b.jpeg2000x', 'noext', 'x.tar.gz'].map(typeTag), ['JPG', '', '', 'GZ']);
});
