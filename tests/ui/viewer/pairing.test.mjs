import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  groupRawJpgPairs, indexOfPathInList, canonicalPathInList, activatePairMember, otherPairPath,
  pairPathsOf, expandPairPaths, extOf, stemOf, isRawPath, isJpgPath, setRawExts, RAW_EXTS,
  DEFAULT_RAW_EXTS, pairDeleteNote, samePath,
} from '../../../ui/viewer/pairing.js';

const f = (path, size = 10, modified = 100) => ({ path, name: path.slice(path.lastIndexOf('/') + 1), size, modified });

test('extension and stem follow the last component; a leading dot is no extension', () => {
  const cases = [
    ['/a/IMG_1.CR2', 'cr2', 'IMG_1'],
    ['/a/b.c/photo', '', 'photo'],
    ['/a/.jpg', '', '.jpg'],
    ['/a/x.tar.JPEG', 'jpeg', 'x.tar'],
    ['name.', '', 'name'],
  ];
  for (const [p, ext, stem] of cases) {
    assert.equal(extOf(p), ext, p);
    assert.equal(stemOf(p), stem, p);
  }
  assert.ok(isRawPath('/a/x.DNG') && !isRawPath('/a/x.jpg'));
  assert.ok(isJpgPath('/a/x.JpEg') && !isJpgPath('/a/x.png'));
});

test('paths are compared exactly: letter case makes two files', () => {
  assert.ok(samePath('/a/b.jpg', '/a/b.jpg'));
  assert.ok(!samePath('/a/b.jpg', '/a/B.JPG'));
  const list = [f('/a/b.jpg'), f('/a/B.JPG')];
  assert.equal(groupRawJpgPairs(list).length, 2);
  assert.equal(indexOfPathInList(list, '/a/B.JPG'), 1);
});

test('a RAW and a JPEG of one stem fold into one entry at the first member\'s place', () => {
  const list = [f('/a/0.png'), f('/a/IMG_1.CR2', 300, 50), f('/a/x.jpg'), f('/a/img_1.jpg', 20, 200)];
  const out = groupRawJpgPairs(list);
  assert.deepEqual(out.map((e) => e.path), ['/a/0.png', '/a/img_1.jpg', '/a/x.jpg']);
  const pair = out[1];
  assert.equal(pair._pairActive, 'jpg');
  assert.equal(pair.modified, 200);
  assert.equal(pair._pairSize, 320);
  assert.deepEqual(pair._pair, { raw: '/a/IMG_1.CR2', jpg: '/a/img_1.jpg' });
  assert.deepEqual(pair._pairPaths, ['/a/IMG_1.CR2', '/a/img_1.jpg']);
  assert.equal(list[3]._pair, undefined, 'the input entries stay untouched');
});

test('three files of one stem make one entry; the switch moves between the first RAW and the JPEG', () => {
  const list = [f('/a/IMG_1.CR2'), f('/a/IMG_1.DNG'), f('/a/IMG_1.JPG')];
  const [e, ...rest] = groupRawJpgPairs(list);
  assert.equal(rest.length, 0);
  assert.deepEqual(e._pairPaths, ['/a/IMG_1.CR2', '/a/IMG_1.DNG', '/a/IMG_1.JPG']);
  assert.deepEqual(e._pair, { raw: '/a/IMG_1.CR2', jpg: '/a/IMG_1.JPG' });
  assert.equal(otherPairPath(e), '/a/IMG_1.CR2');
  assert.ok(activatePairMember(e, '/a/IMG_1.CR2'));
  assert.equal(otherPairPath(e), '/a/IMG_1.JPG');
  assert.deepEqual(expandPairPaths([e]), e._pairPaths);
  const note = pairDeleteNote(e);
  for (const n of ['IMG_1.CR2', 'IMG_1.DNG', 'IMG_1.JPG']) assert.ok(note.includes(n), note);
  assert.ok(note.includes('3 个文件'));
  assert.ok(pairDeleteNote(groupRawJpgPairs([f('/a/k.nef'), f('/a/k.jpg')])[0]).startsWith('（RAW+JPG 两个文件会一起删除）'));
  assert.equal(pairDeleteNote(f('/a/z.png')), '');
});

test('no folding without both kinds, across folders, or for other formats', () => {
  const cases = [
    [f('/a/IMG_1.CR2')],
    [f('/a/IMG_1.JPG'), f('/a/IMG_1.PNG')],
    [f('/a/IMG_1.CR2'), f('/b/IMG_1.JPG')],
    [f('/a/IMG_1.CR2'), f('/a/IMG_1.NEF')],
  ];
  for (const list of cases) {
    const out = groupRawJpgPairs(list);
    assert.equal(out.length, list.length, list.map((e) => e.path).join(','));
    assert.ok(out.every((e) => !e._pair));
  }
  assert.deepEqual(groupRawJpgPairs(null), []);
  assert.deepEqual(groupRawJpgPairs([{ name: 'no path' }, f('/a/p.png')]).map((e) => e.path), ['/a/p.png']);
});

test('opening the RAW shows the RAW side where the first file stood', () => {
  const list = [f('/a/IMG_1.CR2', 300), f('/a/IMG_1.JPG', 20)];
  const [e] = groupRawJpgPairs(list, '/a/IMG_1.CR2');
  assert.equal(e.path, '/a/IMG_1.CR2');
  assert.equal(e.size, 300);
  assert.equal(e._pairActive, 'raw');
  assert.equal(indexOfPathInList([e], '/a/IMG_1.JPG'), 0);
  assert.equal(canonicalPathInList([e], '/a/IMG_1.JPG'), '/a/IMG_1.CR2');
  assert.equal(canonicalPathInList([e], '/a/other.jpg'), '/a/other.jpg');
  assert.equal(indexOfPathInList([e], ''), -1);
});

test('switching sides clears every display cache; the side already shown is refused', () => {
  const [e] = groupRawJpgPairs([f('/a/k.nef', 300), f('/a/k.jpg', 20)]);
  Object.assign(e, { _dispPath: 'x', _info: {}, _hdMode: true, _origPath: 'o', _previewPath: 'p', _isPreview: true, _dispPromise: 1, _cullDispPath: 'c' });
  assert.equal(activatePairMember(e, '/a/k.jpg'), false);
  assert.equal(e._dispPath, 'x');
  assert.equal(activatePairMember(e, '/a/nope.nef'), false);
  assert.ok(activatePairMember(e, '/a/k.nef'));
  assert.equal(e.name, 'k.nef');
  assert.equal(e.size, 300);
  for (const k of ['_dispPath', '_info', '_hdMode', '_origPath', '_previewPath', '_isPreview', '_dispPromise', '_cullDispPath']) {
    assert.ok(!(k in e), k);
  }
  assert.equal(activatePairMember(f('/a/plain.jpg'), '/a/plain.jpg'), false);
});

test('pair paths expand once each, in order', () => {
  const [e] = groupRawJpgPairs([f('/a/k.nef'), f('/a/k.jpg')]);
  assert.deepEqual(expandPairPaths([e, '/a/k.jpg', '/a/z.png', f('/a/z.png')]), ['/a/k.nef', '/a/k.jpg', '/a/z.png']);
  assert.deepEqual(pairPathsOf(null), []);
  assert.deepEqual(pairPathsOf('/a/q.png'), ['/a/q.png']);
});

test('the RAW list is replaced by the back end\'s and falls back to the built-in one', () => {
  setRawExts(['ABC']);
  assert.ok(isRawPath('/a/x.abc') && !isRawPath('/a/x.cr2'));
  setRawExts([]);
  assert.equal(RAW_EXTS.size, DEFAULT_RAW_EXTS.length);
  assert.ok(isRawPath('/a/x.cr2'));
});
