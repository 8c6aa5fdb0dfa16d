import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CULL_MARKS_KEY, CULL_INTENT_KEY, MAX_CULL_FOLDERS, storeCullMarks, restoreCullMarks, marksInFolder,
  readCullIntent, writeCullIntent,
} from '../../../ui/files/cull-marks.js';

// The page's local storage as Node sees it: string values only, as the real one keeps them.
function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
    removeItem: (k) => data.delete(k),
  };
}
const stored = (s) => JSON.parse(s.getItem(CULL_MARKS_KEY));

test('marks of a folder: paths under it with "/" as the separator', () => {
  const marks = new Set(['/p/a.jpg', '/p/b.jpg', '/pq/c.jpg', '/other/d.jpg', '/e.jpg']);
  assert.deepEqual(marksInFolder(marks, '/p'), ['/p/a.jpg', '/p/b.jpg']);
  assert.deepEqual(marksInFolder(marks, '/p/'), ['/p/a.jpg', '/p/b.jpg']);
  assert.equal(marksInFolder(marks, '/').length, 5);
  assert.deepEqual(marksInFolder(marks, ''), []);
});

test('51 folders with marks: the folder stored first loses its marks, a rewrite keeps its place', () => {
  const s = memoryStorage();
  const marks = new Set();
  const folders = Array.from({ length: MAX_CULL_FOLDERS + 1 }, (_, i) => `/shots/day${i}`);
  folders.forEach((dir, i) => {
    marks.add(`${dir}/img.jpg`);
    storeCullMarks(s, dir, marks);
    if (i === 1) {
      // Rewriting the first folder does not make it the newest.
      marks.add(`${folders[0]}/more.jpg`);
      storeCullMarks(s, folders[0], marks);
    }
  });
  const keys = Object.keys(stored(s));
  assert.equal(keys.length, MAX_CULL_FOLDERS);
  assert.deepEqual(keys, folders.slice(1));
  assert.deepEqual(stored(s)['/shots/day50'], ['/shots/day50/img.jpg']);

  // A folder removed and added again moves to the end and is no longer the oldest.
  marks.delete('/shots/day1/img.jpg');
  storeCullMarks(s, '/shots/day1', marks);
  marks.add('/shots/day1/img.jpg');
  storeCullMarks(s, '/shots/day1', marks);
  marks.add('/shots/new/x.jpg');
  storeCullMarks(s, '/shots/new', marks);
  const after = Object.keys(stored(s));
  assert.equal(after.length, MAX_CULL_FOLDERS);
  assert.equal(after.includes('/shots/day2'), false);
  assert.deepEqual(after.slice(-2), ['/shots/day1', '/shots/new']);
});

test('marks survive a restart through the storage; gone files and cleared folders stay gone', () => {
  const s = memoryStorage();
  const marks = new Set(['/a/1.jpg', '/a/2.jpg', '/a/3.jpg', '/b/9.jpg']);
  storeCullMarks(s, '/a', marks);
  storeCullMarks(s, '/b', marks);

  // A new page: nothing in memory, only the storage. 2.jpg was deleted meanwhile.
  assert.deepEqual(restoreCullMarks(s, '/a', ['/a/1.jpg', '/a/3.jpg', '/a/4.jpg']), ['/a/1.jpg', '/a/3.jpg']);
  assert.deepEqual(stored(s)['/a'], ['/a/1.jpg', '/a/3.jpg']);
  assert.deepEqual(restoreCullMarks(s, '/b', []), []);
  assert.equal('/b' in stored(s), false);

  // Clearing a folder's marks deletes its key, so it opens again without marks.
  storeCullMarks(s, '/a', new Set());
  assert.deepEqual(stored(s), {});
  assert.deepEqual(restoreCullMarks(s, '/a', ['/a/1.jpg']), []);
});

test('an unreadable or refusing store counts as empty and never throws', () => {
  for (const bad of ['{not json', '[1,2]', 'null', '"text"']) {
    const s = memoryStorage({ [CULL_MARKS_KEY]: bad });
    assert.deepEqual(restoreCullMarks(s, '/a', ['/a/1.jpg']), [], bad);
    storeCullMarks(s, '/a', new Set(['/a/1.jpg']));
    assert.deepEqual(stored(s), { '/a': ['/a/1.jpg'] }, bad);
  }
  const odd = memoryStorage({ [CULL_MARKS_KEY]: JSON.stringify({ '/a': 'x', '/b': [3, '/b/1.jpg'] }) });
  assert.deepEqual(restoreCullMarks(odd, '/a', ['x']), []);
  assert.deepEqual(restoreCullMarks(odd, '/b', ['/b/1.jpg']), ['/b/1.jpg']);

  const refusing = {
    getItem() { throw new Error('denied'); },
    setItem() { throw new Error('quota'); },
  };
  assert.doesNotThrow(() => storeCullMarks(refusing, '/a', new Set(['/a/1.jpg'])));
  assert.deepEqual(restoreCullMarks(refusing, '/a', ['/a/1.jpg']), []);
  assert.equal(readCullIntent(refusing), 'reject');
});

test('intent: only "keep" means keep', () => {
  const s = memoryStorage();
  assert.equal(readCullIntent(s), 'reject');
  writeCullIntent('keep', s);
  assert.equal(s.getItem(CULL_INTENT_KEY), 'keep');
  assert.equal(readCullIntent(s), 'keep');
  for (const v of ['KEEP', 'reject', 'whatever']) {
    s.setItem(CULL_INTENT_KEY, v);
    assert.equal(readCullIntent(s), 'reject', v);
  }
  writeCullIntent('bogus', s);
  assert.equal(s.getItem(CULL_INTENT_KEY), 'reject');
});
