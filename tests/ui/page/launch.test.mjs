import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  ASSOC_EXTS, dropItemsOf, planDrop, parseIntent, initLaunch, applyCliIntent, openPathInMode, handleDrop, openSelectionInEdit,
} from '../../../ui/page/launch.js';

const img = (path) => ({ path, isDir: false, isImage: true });

test('drop payloads: an object, JSON text, or a bare path', () => {
  assert.deepEqual(dropItemsOf({ items: [img('/a/b.jpg')] }), [img('/a/b.jpg')]);
  assert.deepEqual(dropItemsOf(JSON.stringify({ items: [img('/a/b.jpg')] })), [img('/a/b.jpg')]);
  assert.deepEqual(dropItemsOf('/a/plain path.jpg'), [img('/a/plain path.jpg')]);
  assert.deepEqual(dropItemsOf('{"other":1}'), []);
  assert.deepEqual(dropItemsOf(null), []);
});

test('what a drop opens', () => {
  const dir = (path) => ({ path, isDir: true, isImage: false });
  const txt = (path) => ({ path, isDir: false, isImage: false });
  const cases = [
    [[dir('/a')], { kind: 'folder', path: '/a' }],
    [[txt('/a/notes.txt')], { kind: 'unsupported', name: 'notes.txt' }],
    [[img('/a/x.jpg')], { kind: 'image', path: '/a/x.jpg' }],
    [[dir('/a'), txt('/a/t.txt')], { kind: 'folder', path: '/a' }],
    [[txt('/a/t.txt'), img('/a/x.jpg')], { kind: 'image', path: '/a/x.jpg' }],
    [[img('/a/1.jpg'), img('/a/2.jpg'), img('/a/3.jpg')], { kind: 'select', dir: '/a', paths: ['/a/1.jpg', '/a/2.jpg', '/a/3.jpg'] }],
    [[img('/a/1.jpg'), img('/A/2.jpg')], { kind: 'image', path: '/a/1.jpg', note: '已打开第一张；跨文件夹的多张暂不支持一起打开' }],
    [[txt('/a/t.txt'), txt('/a/u.txt')], { kind: 'nothing' }],
  ];
  for (const [items, want] of cases) assert.deepEqual(planDrop(items), want, JSON.stringify(items));
  assert.equal(planDrop([]).silent, true);
});

test('the intent text is parsed defensively', () => {
  assert.deepEqual(parseIntent('{"path":"/a.jpg","mode":"view"}'), { path: '/a.jpg', mode: 'view' });
  for (const bad of [null, '', 'not json', '3']) assert.equal(parseIntent(bad), null);
});

function fakeApp(intents) {
  const opened = [];
  const calls = [];
  let requested = null;
  initLaunch({
    invoke: async (name) => {
      calls.push(name);
      if (name === 'take_cli_intent') return intents.shift() ?? null;
      return null;
    },
    openViewer: async (path, list) => {
      opened.push([path, list]);
      requested = path;
      return true;
    },
    isRequested: (p) => p === requested,
    isViewer: () => requested !== null,
  });
  return { opened, calls };
}

test('the launch intent: a folder wins over a path, a path opens the viewer once, a second call finds nothing', async () => {
  const app = fakeApp([
    JSON.stringify({ path: '/d/x.jpg', folder: '/d', mode: 'browse', select: [] }),
    JSON.stringify({ path: '/d/x.jpg', folder: null, mode: 'browse', select: [] }),
    'garbage',
  ]);
  await applyCliIntent();
  assert.deepEqual(app.opened, [], 'the folder is acted on alone');
  await applyCliIntent();
  assert.deepEqual(app.opened, [['/d/x.jpg', null]]);
  await applyCliIntent();
  await applyCliIntent();
  assert.equal(app.opened.length, 1);
  assert.equal(app.calls.filter((c) => c === 'take_cli_intent').length, 4);
  // The viewer already shows this path: opening it again in a mode does not reload it.
  assert.ok(await openPathInMode('/d/x.jpg', 'edit'));
  assert.equal(app.opened.length, 1);
});

test('dropping an image opens it in the viewer; several from one folder open the first', async () => {
  const app = fakeApp([]);
  await handleDrop({ items: [img('/d/a.jpg')] });
  await handleDrop('/d/b.jpg');
  await handleDrop({ items: [img('/e/1.jpg'), img('/e/2.jpg')] });
  assert.deepEqual(app.opened.map((o) => o[0]), ['/d/a.jpg', '/d/b.jpg', '/e/1.jpg']);
});

test('the default-viewer extensions leave out what needs an optional component', () => {
  assert.equal(ASSOC_EXTS.length, 13);
  assert.ok(!ASSOC_EXTS.includes('psd') && !ASSOC_EXTS.includes('cr2'));
});

test('an intent that carries a notice shows it and still opens its path', async () => {
  const shown = [];
  const saved = { document: globalThis.document, raf: globalThis.requestAnimationFrame, timer: globalThis.setTimeout };
  const box = { appendChild: (t) => shown.push([t.textContent, t.className]) };
  globalThis.document = {
    getElementById: (id) => (id === 'toast-container' ? box : null),
    createElement: () => ({ classList: { add() {}, remove() {} }, remove() {} }),
  };
  globalThis.requestAnimationFrame = () => {};
  globalThis.setTimeout = () => 0;
  try {
    const path = '/run/user/1/vistelo/launch-names/7/0/a\uFFFD.jpg';
    const app = fakeApp([
      JSON.stringify({ folder: null, mode: 'view', notice: '文件名含有无法显示的字符', path, select: [] }),
      JSON.stringify({ folder: null, mode: 'view', path: '/d/x.jpg', select: [] }),
    ]);
    await applyCliIntent();
    assert.deepEqual(shown, [['文件名含有无法显示的字符', 'toast toast-info']]);
    assert.deepEqual(app.opened, [[path, null]]);
    await applyCliIntent();
    assert.equal(shown.length, 1, 'an intent without a notice shows none');
  } finally {
    globalThis.document = saved.document;
    globalThis.requestAnimationFrame = saved.raf;
    globalThis.setTimeout = saved.timer;
  }
});

test('edit mode waits for the decode; the grid opens exactly one selected image in the editor', async () => {
  const log = [];
  let decoded = true;
  let editing = false;
  let requested = null;
  let selection = { active: true, paths: ['/g/a.jpg'], list: [{ path: '/g/a.jpg' }, { path: '/g/b.jpg' }] };
  initLaunch({
    invoke: async () => null,
    openViewer: async (path, list) => {
      log.push(['open', path, list?.length ?? null]);
      requested = path;
      return true;
    },
    isRequested: (p) => p === requested,
    isViewer: () => requested !== null,
    isEditing: () => editing,
    waitForDecode: async (path) => {
      log.push(['wait', path]);
      return decoded;
    },
    enterEditMode: async () => {
      log.push(['edit']);
    },
    browserSelection: () => selection,
  });
  assert.equal(await openSelectionInEdit(), true);
  assert.deepEqual(log, [['open', '/g/a.jpg', 2], ['wait', '/g/a.jpg'], ['edit']]);

  const cases = [
    ['no decode within the wait', () => { decoded = false; }, [['wait', '/g/a.jpg']]],
    ['already editing', () => { decoded = true; editing = true; }, []],
    ['two selected', () => { editing = false; selection = { ...selection, paths: ['/g/a.jpg', '/g/b.jpg'] }; }, []],
    ['the grid is not shown', () => { selection = { ...selection, active: false, paths: ['/g/a.jpg'] }; }, []],
  ];
  for (const [what, arrange, want] of cases) {
    arrange();
    log.length = 0;
    await openSelectionInEdit();
    assert.deepEqual(log, want, what);
  }
});
