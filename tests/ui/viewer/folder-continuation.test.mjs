import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  continuationRootOf, continuationFolder, initFolderContinuation, noteViewerOpened, tryPenetrateNextFolder,
  movedFolder,
} from '../../../ui/viewer/folder-continuation.js';

test('continuation stays on the level the viewer was opened on', () => {
  assert.equal(continuationRootOf('/a/b/x.jpg'), '/a');
  assert.equal(continuationRootOf('/a/x.jpg'), '/');
  const cases = [
    ['/a/b/x.jpg', '/a', '/a/b'],
    ['/a/c/y.jpg', '/a', '/a/c'],
    // A folder directly under the root continues into its siblings there.
    ['/a/x.jpg', '/', '/a'],
    // Moved into a sub-folder, or a different tree: the level changed, no continuation.
    ['/a/b/sub/z.jpg', '/a', null],
    ['/A/b/x.jpg', '/a', null],
    ['/x.jpg', '/', null],
    ['/a/b/x.jpg', null, null],
  ];
  for (const [path, root, want] of cases) assert.equal(continuationFolder(path, root), want, `${path} @ ${root}`);
});

function harness({ next = '/a/c', listing, viewer = {} } = {}) {
  const calls = [];
  const opened = [];
  const state = { viewerMode: true, cull: false, gen: 1, path: '/a/b/last.jpg', ...viewer };
  initFolderContinuation({
    invoke: async (name, args) => {
      calls.push([name, args]);
      if (name === 'next_image_folder') return next;
      if (name === 'scan_folder') {
        if (listing instanceof Error) throw listing;
        return listing ?? [{ path: `${args.dirPath}/1.jpg`, name: '1.jpg' }, { path: `${args.dirPath}/2.jpg`, name: '2.jpg' }];
      }
      throw new Error(name);
    },
    viewerMode: () => state.viewerMode,
    cullActive: () => state.cull,
    generation: () => state.gen,
    currentPath: () => state.path,
    openWithList: async (path, list) => {
      opened.push([path, list.map((e) => e.path)]);
      return true;
    },
  });
  noteViewerOpened('/a/b/first.jpg');
  return { calls, opened, state };
}

test('paging past the last image opens the first image of the next sibling, keeping the list', async () => {
  const h = harness();
  assert.equal(await tryPenetrateNextFolder(), true);
  assert.deepEqual(h.calls, [
    ['next_image_folder', { curDir: '/a/b' }],
    ['scan_folder', { dirPath: '/a/c', watch: false }],
  ]);
  assert.deepEqual(h.opened, [['/a/c/1.jpg', ['/a/c/1.jpg', '/a/c/2.jpg']]]);
  assert.equal(movedFolder(), true);
});

test('the end of the level, an empty or unreadable folder and a moved-on viewer end quietly', async () => {
  const cases = [
    { name: 'no next folder', opts: { next: null } },
    { name: 'empty listing', opts: { listing: [] } },
    { name: 'unreadable', opts: { listing: new Error('denied') } },
    { name: 'compare view', opts: { viewer: { cull: true } } },
    { name: 'in a sub-folder', opts: { viewer: { path: '/a/b/sub/x.jpg' } } },
  ];
  for (const c of cases) {
    const h = harness(c.opts);
    assert.equal(await tryPenetrateNextFolder(), false, c.name);
    assert.deepEqual(h.opened, [], c.name);
  }
});
