import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  expandPathsForFileOps, deleteQuestion, deleteAnchor, focusAfterDelete, organiseFolderName, organiseQuestion, initialChecks, reviewHeader, reviewDeleteLabel, reviewFilesToDelete,
  reviewQuestion, reviewTileTitle, rowsFullyDeleted,
} from '../../../ui/files/browser-file-logic.js';
import { groupRawJpgPairs } from '../../../ui/viewer/pairing.js';

const entry = (name, size = 100) => ({ path: `/d/${name}`, name, size, modified: 1 });
// a.png, the pair b.jpg + b.nef shown as one row, c.png, d.png, e.png
const images = () => groupRawJpgPairs(['a.png', 'b.jpg', 'b.nef', 'c.png', 'd.png', 'e.png'].map((n) => entry(n)));

test('a selection stands for every file of its rows, each once', () => {
  const list = images();
  assert.equal(list.length, 5);
  assert.deepEqual(expandPathsForFileOps(list, ['/d/b.jpg']), ['/d/b.jpg', '/d/b.nef']);
  // The RAW side of a pair names the same row; a path outside the list stands for itself.
  assert.deepEqual(expandPathsForFileOps(list, ['/d/b.nef', '/d/a.png', '/d/b.jpg', '/x/y.png']),
    ['/d/b.jpg', '/d/b.nef', '/d/a.png', '/x/y.png']);
  // Names differ in case only: two files on this system.
  assert.deepEqual(expandPathsForFileOps([], ['/d/A.png', '/d/a.png']), ['/d/A.png', '/d/a.png']);
});

test('the delete question names every file and notes a pair', () => {
  assert.equal(deleteQuestion(['/d/a.png'], 1), '确定将 "a.png" 移到回收站吗？');
  assert.equal(deleteQuestion(['/d/b.jpg', '/d/b.nef'], 1),
    '确定将选中的 2 个文件移到回收站吗？（含 RAW+JPG 配对，两个文件一起删除）\nb.jpg\nb.nef');
  assert.equal(deleteQuestion(['/d/a.png', '/d/c.png'], 2), '确定将选中的 2 个文件移到回收站吗？\na.png\nc.png');
});

test('after a delete the focus goes to the row after the deleted ones, else before them', () => {
  const cases = [
    // deleted files, the paths left in the new list, where the focus lands
    { what: 'a block in the middle', files: ['/d/b.jpg', '/d/b.nef', '/d/c.png'], focus: '/d/d.png' },
    { what: 'the last row', files: ['/d/e.png'], focus: '/d/d.png' },
    { what: 'the first row', files: ['/d/a.png'], focus: '/d/b.jpg' },
    { what: 'a pair by its RAW file', files: ['/d/b.nef'], focus: '/d/c.png' },
    { what: 'rows apart', files: ['/d/a.png', '/d/d.png'], focus: '/d/e.png' },
    { what: 'the last two', files: ['/d/d.png', '/d/e.png'], focus: '/d/c.png' },
  ];
  for (const c of cases) {
    const before = images();
    const place = deleteAnchor(before, c.files);
    const gone = new Set(expandPathsForFileOps(before, c.files));
    const after = before.filter((e) => !(e._pairPaths ?? [e.path]).some((p) => gone.has(p)));
    assert.equal(focusAfterDelete(after, place), c.focus, c.what);
  }
  // Everything gone: no focus. Files not in the list leave no anchor; the first row takes it.
  assert.equal(focusAfterDelete([], deleteAnchor(images(), ['/d/a.png'])), null);
  assert.equal(focusAfterDelete(images(), deleteAnchor(images(), ['/x/z.png'])), '/d/a.png');
  // The anchor itself went meanwhile (a failed neighbour stays): the remembered position counts.
  const place = deleteAnchor(images(), ['/d/c.png']);
  assert.equal(place.anchor, '/d/d.png');
  const left = images().filter((e) => e.path !== '/d/c.png' && e.path !== '/d/d.png');
  assert.equal(focusAfterDelete(left, place), '/d/e.png');
});

test('organising: the folder name from the local time and the count of every file that moves', () => {
  assert.equal(organiseFolderName(new Date(2024, 0, 5, 7, 8, 9)), '图片收纳_20240105_070809');
  // Six files although the list shows five rows, and whatever a filter hides.
  assert.equal(organiseQuestion('图片收纳_x', images()),
    '将在当前位置新建文件夹 "图片收纳_x"，\n并把本文件夹内的 6 张图片全部移入（移动而非复制）。');
});

test('duplicate review: the first of each group kept, exactly the checked files go', () => {
  const groups = [['/d/b.jpg', '/d/c.png', '/d/d.png'], ['/d/e.png', '/d/a.png']];
  const checked = initialChecks(groups);
  assert.deepEqual([...checked].sort(), ['/d/a.png', '/d/c.png', '/d/d.png']);
  assert.equal(reviewHeader(groups), '疑似重复图片 · 2 组 5 张');
  assert.equal(reviewDeleteLabel(checked), '删除勾选的 (3)');

  const cases = [
    { what: 'the defaults', check: [], uncheck: [], files: ['/d/c.png', '/d/d.png', '/d/a.png'] },
    // The JPEG of the pair b goes alone: its RAW was never checked and stays.
    { what: 'a pair member checked', check: ['/d/b.jpg'], uncheck: ['/d/c.png', '/d/d.png', '/d/a.png'], files: ['/d/b.jpg'] },
    { what: 'all unchecked', check: [], uncheck: ['/d/c.png', '/d/d.png', '/d/a.png'], files: [] },
  ];
  for (const c of cases) {
    const set = initialChecks(groups);
    for (const p of c.check) set.add(p);
    for (const p of c.uncheck) set.delete(p);
    const files = reviewFilesToDelete(groups, set);
    assert.deepEqual(files, c.files, c.what);
    assert.equal(reviewDeleteLabel(set), `删除勾选的 (${c.files.length})`, c.what);
    assert.equal(reviewQuestion(files), `将把勾选的 ${c.files.length} 张图片删除到回收站。`, c.what);
  }
  // The tooltip knows the size of a pair's member from its own entry.
  const fmt = (n) => `${n} B`;
  const list = groupRawJpgPairs([entry('b.jpg', 300), entry('b.nef', 900)]);
  assert.equal(reviewTileTitle('/d/b.nef', list, fmt), 'b.nef · 900 B（双击看大图）');
  assert.equal(reviewTileTitle('/d/q.png', list, fmt), 'q.png（双击看大图）');
});

test('culling: a row loses its mark only when all of its files were deleted', () => {
  const list = images();
  const rows = ['/d/a.png', '/d/b.jpg', '/d/c.png'];
  assert.deepEqual(rowsFullyDeleted(list, rows, ['/d/a.png', '/d/b.jpg', '/d/c.png']), ['/d/a.png', '/d/c.png']);
  assert.deepEqual(rowsFullyDeleted(list, rows, ['/d/b.jpg', '/d/b.nef']), ['/d/b.jpg']);
  assert.deepEqual(rowsFullyDeleted(list, rows, []), []);
});
