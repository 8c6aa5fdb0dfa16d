import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as s from '../../../ui/viewer/viewer-session.js';

const f = (path) => ({ path, name: path.slice(path.lastIndexOf('/') + 1), size: 1, modified: 1 });

// A back end whose answers the test releases one by one.
function fakeBackend(listing) {
  const calls = [];
  const pending = {};
  const invoke = (name, args) => {
    calls.push([name, args]);
    return new Promise((resolve, reject) => {
      pending[name] = { resolve, reject };
      if (name === 'scan_directory_from_file' && listing) resolve(listing);
    });
  };
  return { invoke, calls, pending };
}

test('opening from outside asks for the display image and the listing at once and keeps the display answer', async () => {
  s.leaveViewer();
  const be = fakeBackend([[f('/d/a.jpg'), f('/d/b.jpg'), f('/d/B.JPG')], 1]);
  s.setDisplayBound(1000);
  const gen = s.beginLoad('/d/b.jpg');
  const entry = await s.prepareImage('/d/b.jpg', null, false, be.invoke, gen);
  assert.deepEqual(be.calls.map((c) => c[0]).sort(), ['get_display_image_cmd', 'scan_directory_from_file']);
  assert.deepEqual(be.calls.find((c) => c[0] === 'get_display_image_cmd')[1], { path: '/d/b.jpg', maxLong: 2048 });
  assert.equal(entry.path, '/d/b.jpg');
  assert.equal(s.currentIndex, 1);
  assert.equal(s.imageList.length, 3);
  assert.ok(s.viewerMode);
  be.pending.get_display_image_cmd.resolve({ path: '/c/p.jpg', isPreview: true });
  assert.deepEqual(await entry._dispPromise, { ok: true, d: { path: '/c/p.jpg', isPreview: true } });

  // Within the known list nothing is asked of the back end.
  const before = be.calls.length;
  const next = await s.prepareImage('/d/B.JPG', null, true, be.invoke, s.beginLoad('/d/B.JPG'));
  assert.equal(next.path, '/d/B.JPG');
  assert.equal(s.currentIndex, 2);
  assert.equal(be.calls.length, before);
});

test('a failing display request never rejects; a stale listing returns null; a missing file gives no entry', async () => {
  s.leaveViewer();
  s.setDisplayBound(null);
  const be = fakeBackend(null);
  const gen = s.beginLoad('/d/x.jpg');
  const p = s.prepareImage('/d/x.jpg', null, false, be.invoke, gen);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(be.calls.find((c) => c[0] === 'get_display_image_cmd')[1], { path: '/d/x.jpg' });
  s.beginLoad('/d/other.jpg');
  be.pending.scan_directory_from_file.resolve([[f('/d/x.jpg')], 0]);
  be.pending.get_display_image_cmd.reject('broken');
  assert.equal(await p, null);

  const be2 = fakeBackend([[f('/d/a.jpg')], 0]);
  const missing = await s.prepareImage('/d/x.txt', null, false, be2.invoke, s.beginLoad('/d/x.txt'));
  assert.equal(missing, null);
  assert.equal(s.currentIndex, -1);

  const be3 = fakeBackend(null);
  const failing = s.prepareImage('/d/y.jpg', null, false, be3.invoke, s.beginLoad('/d/y.jpg'));
  await new Promise((r) => setImmediate(r));
  be3.pending.scan_directory_from_file.reject('无法获取父目录');
  await assert.rejects(failing, (e) => e === '无法获取父目录');
});

test('the display request beside a listing that lacks the file, or that fails, tells why, once', async () => {
  s.leaveViewer();
  const gone = '文件不存在: /d/gone.jpg';
  const be = fakeBackend([[f('/d/a.jpg')], 0]);
  const p = s.prepareImage('/d/gone.jpg', null, false, be.invoke, s.beginLoad('/d/gone.jpg'));
  await new Promise((r) => setImmediate(r));
  be.pending.get_display_image_cmd.reject(gone);
  assert.equal(await p, null);
  assert.deepEqual(s.imageList.map((e) => e.path), ['/d/a.jpg'], 'the failed file\'s folder is the list');
  assert.deepEqual(await s.takeUnlistedDisplay(), { ok: false, error: gone });
  assert.equal(s.takeUnlistedDisplay(), null);

  const be2 = fakeBackend(null);
  const failing = s.prepareImage('/e/y.jpg', null, false, be2.invoke, s.beginLoad('/e/y.jpg'));
  await new Promise((r) => setImmediate(r));
  be2.pending.scan_directory_from_file.reject('无法获取父目录');
  be2.pending.get_display_image_cmd.reject('文件不存在: /e/y.jpg');
  await assert.rejects(failing);
  assert.deepEqual(await s.takeUnlistedDisplay(), { ok: false, error: '文件不存在: /e/y.jpg' });

  // A listed file keeps its request on the entry; nothing is left over for a later failure.
  const be3 = fakeBackend([[f('/d/a.jpg')], 0]);
  const listed = await s.prepareImage('/d/a.jpg', null, false, be3.invoke, s.beginLoad('/d/a.jpg'));
  assert.ok(listed._dispPromise);
  assert.equal(s.takeUnlistedDisplay(), null);
});

test('a given list is copied, so the caches live on the viewer\'s own entries; the pair side follows the path', async () => {
  s.leaveViewer();
  const given = [f('/d/a.jpg'), { ...f('/d/k.jpg'), _pair: { raw: '/d/k.nef', jpg: '/d/k.jpg' }, _pairPaths: ['/d/k.nef', '/d/k.jpg'], _pairActive: 'jpg' }];
  const entry = await s.prepareImage('/d/k.nef', given, false, () => assert.fail('no call'), s.beginLoad('/d/k.nef'));
  assert.notEqual(entry, given[1]);
  assert.equal(entry.path, '/d/k.nef');
  assert.equal(given[1].path, '/d/k.jpg');
});

test('load generation: only the latest request is marked decoded; fail and leave reset it', () => {
  s.leaveViewer();
  s.replaceList([f('/d/a.jpg'), f('/d/b.jpg')], 0);
  const g1 = s.beginLoad('/d/a.jpg');
  const g2 = s.beginLoad('/d/b.jpg');
  s.selectIndex(1);
  assert.equal(s.markDecoded(g1, '/d/a.jpg'), false);
  assert.equal(s.markDecoded(g2, '/d/a.jpg'), false);
  assert.equal(s.isDecoded('/d/b.jpg'), false, 'viewer closed');
  // prepareImage is the road that opens the viewer; a list lookup is enough here.
  return s.prepareImage('/d/b.jpg', null, true, null, g2).then(() => {
    const g3 = s.beginLoad('/d/b.jpg');
    assert.ok(s.markDecoded(g3, '/d/b.jpg'));
    assert.ok(s.isDecoded('/d/b.jpg'));
    assert.ok(s.beginEdit('/d/b.jpg'));
    assert.equal(s.beginEdit('/d/b.jpg'), false, 'already editing');
    s.endEdit();
    s.failLoad(g2);
    assert.ok(s.isRequested('/d/b.jpg'), 'a stale failure changes nothing');
    s.failLoad(g3);
    assert.equal(s.isRequested('/d/b.jpg'), false);
  });
});

test('removing entries moves the index with them and clamps it at the end', () => {
  const list = ['a', 'b', 'c', 'd'].map((n) => f(`/d/${n}.jpg`));
  const cases = [
    // [current, removed, expected current]
    [2, 0, 1],
    [2, 2, 2],
    [3, 3, 2],
    [1, 3, 1],
  ];
  for (const [cur, rem, want] of cases) {
    s.replaceList(list.slice(), cur);
    s.removeEntry(s.imageList[rem]);
    assert.equal(s.currentIndex, want, `${cur} - ${rem}`);
  }
  s.replaceList([f('/d/x.jpg')], 0);
  s.removeEntry(s.imageList[0]);
  assert.equal(s.currentIndex, -1);
  s.replaceList(list, 9);
  assert.equal(s.currentIndex, -1);
});

test('a rescan is accepted only while the viewer stays on the same image', async () => {
  s.leaveViewer();
  const list = [f('/d/a.jpg'), f('/d/b.jpg')];
  await s.prepareImage('/d/a.jpg', list, false, null, s.beginLoad('/d/a.jpg'));
  s.showEntry(s.imageList[0]);
  const ok = s.beginScan();
  assert.ok(ok());
  const superseded = s.beginScan();
  assert.equal(ok(), false, 'a newer scan started');
  assert.ok(superseded());
  s.beginLoad('/d/b.jpg');
  assert.equal(superseded(), false, 'another image load began');
  // Begun mid-load of another image: refused from the start.
  const midLoad = s.beginScan();
  assert.equal(midLoad(), false);
  s.leaveViewer();
});

test('waitForDecode answers true once decoded, false at once when another image is requested, false on time-out', async () => {
  s.leaveViewer();
  await s.prepareImage('/d/a.jpg', [f('/d/a.jpg'), f('/d/b.jpg')], false, null, s.beginLoad('/d/a.jpg'));
  const gen = s.beginLoad('/d/a.jpg');
  const img = { complete: false, naturalWidth: 0 };
  const waiting = s.waitForDecode('/d/a.jpg', img, 2000);
  setTimeout(() => {
    s.markDecoded(gen, '/d/a.jpg');
    img.complete = true;
    img.naturalWidth = 10;
  }, 60);
  assert.equal(await waiting, true);

  const t0 = Date.now();
  const replaced = s.waitForDecode('/d/a.jpg', { complete: false }, 5000);
  setTimeout(() => s.beginLoad('/d/b.jpg'), 30);
  assert.equal(await replaced, false);
  assert.ok(Date.now() - t0 < 1000);

  assert.equal(await s.waitForDecode('/d/b.jpg', { complete: false }, 120), false);
  s.leaveViewer();
});
