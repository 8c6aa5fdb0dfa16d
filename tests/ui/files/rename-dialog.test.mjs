import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../support/fake-dom.mjs';
import {
  initRenameDialog, showRenameDialog, renameDialogHandleKey, isRenameDialogOpen, EXIF_PARALLEL,
} from '../../../ui/files/rename-dialog.js';

const IDS = ['rename-title', 'rename-token-hint', 'batch-options', 'rename-number-row', 'rename-preview',
  'rename-error', 'rename-cancel', 'rename-confirm'];

// The dialog's markup, a back end that records the calls, and the page's services.
function renamePage({ entries = [], onDisk = [], exif = {}, failOn = null, active = null, held = null } = {}) {
  const doc = installDom();
  const kids = IDS.map((id) => [id.endsWith('cancel') || id.endsWith('confirm') ? 'button' : 'div', { id }]);
  doc.body.appendChild(doc.build(['div', { id: 'rename-dialog' },
    ['input', { id: 'rename-input' }], ['input', { id: 'rename-touch-mtime' }],
    ['input', { id: 'number-start', value: '1' }], ['select', { id: 'number-digits', value: '3' }], ...kids]));
  const calls = [];
  const toasts = [];
  const after = [];
  const disk = new Set(onDisk);
  const invoke = async (name, args) => {
    calls.push([name, args]);
    if (name === 'scan_folder') return [...disk].filter((p) => p.startsWith(`${args.dirPath}/`)).map((path) => ({ path }));
    if (name === 'get_image_info_cmd' && held) await new Promise((r) => held.push(r));
    if (name === 'get_image_info_cmd') return { exif: exif[args.path] ? { taken_at: exif[args.path] } : {} };
    if (name === 'rename_image_cmd') {
      if (args.newPath === failOn) throw `目标文件已存在: ${args.newPath}`;
      disk.delete(args.oldPath);
      disk.add(args.newPath);
    }
    return null;
  };
  initRenameDialog({
    doc,
    invoke,
    showToast: (text, kind) => toasts.push([text, kind]),
    lists: () => [entries],
    activePath: () => active,
    invalidateThumbs: (paths) => after.push(['invalidate', paths]),
    afterRename: (result) => after.push(['after', result]),
  });
  const $ = (id) => doc.getElementById(id);
  const renames = () => calls.filter(([n]) => n === 'rename_image_cmd').map(([, a]) => [a.oldPath, a.newPath]);
  const type = (text) => {
    $('rename-input').value = text;
    doc.dispatch($('rename-input'), 'input');
  };
  const press = (key, target = $('rename-input')) => {
    const e = { key, target, preventDefault() {} };
    return renameDialogHandleKey(e);
  };
  return { doc, $, calls, toasts, after, disk, renames, type, press };
}

const settle = () => new Promise((r) => setImmediate(r));
const files = (...names) => names.map((n) => ({ path: `/p/${n}`, name: n, modified: 0 }));

test('a batch by template: titled and previewed, renamed in order, then closed and reset', async () => {
  const entries = files('b.jpg', 'a.png', 'c.jpg');
  const page = renamePage({ entries, onDisk: entries.map((e) => e.path) });
  assert.equal(showRenameDialog(entries.map((e) => e.path)), true);
  const { $ } = page;
  assert.equal($('rename-title').textContent, '批量重命名 3 个文件');
  assert.deepEqual([$('batch-options').hidden, $('rename-number-row').hidden, $('rename-token-hint').hidden],
    [false, false, false]);
  assert.equal($('rename-input').value, 'b');
  page.type('trip');
  assert.deepEqual($('rename-preview').elements.map((l) => l.title),
    ['b.jpg → trip_001.jpg', 'a.png → trip_002.png', 'c.jpg → trip_003.jpg']);
  $('rename-touch-mtime').checked = true;
  $('number-digits').value = '2';
  $('rename-confirm').click();
  await settle();
  assert.deepEqual(page.renames(), [
    ['/p/b.jpg', '/p/trip_01.jpg'], ['/p/a.png', '/p/trip_02.png'], ['/p/c.jpg', '/p/trip_03.jpg']]);
  assert.ok(page.calls.filter(([n]) => n === 'rename_image_cmd').every(([, a]) => a.touchMtime === true));
  assert.deepEqual(page.toasts, [['已重命名 3 个文件', 'success']]);
  assert.equal(isRenameDialogOpen(), false);
  assert.deepEqual([$('rename-input').value, $('rename-touch-mtime').checked, $('number-start').value,
    $('number-digits').value], ['', false, '1', '3']);
  const [[, invalidated], [, result]] = page.after;
  assert.equal(invalidated.length, 6);
  assert.equal(result.showPath, '/p/trip_01.jpg');
});

test('a pair is one rename for both files, started from the JPEG name', async () => {
  const pair = { path: '/p/IMG_1.CR2', name: 'IMG_1.CR2', _pairPaths: ['/p/IMG_1.CR2', '/p/IMG_1.jpg'] };
  const page = renamePage({ entries: [pair], onDisk: pair._pairPaths, active: '/p/IMG_1.CR2' });
  showRenameDialog('/p/IMG_1.jpg');
  assert.equal(page.$('rename-title').textContent, '重命名文件（RAW+JPG 一起）');
  assert.equal(page.$('rename-number-row').hidden, true);
  assert.equal(page.$('rename-input').value, 'IMG_1');
  page.type('x');
  assert.equal(page.press('Enter'), true);
  await settle();
  assert.deepEqual(page.renames(), [['/p/IMG_1.CR2', '/p/x.CR2'], ['/p/IMG_1.jpg', '/p/x.jpg']]);
  assert.equal(page.after[1][1].showPath, '/p/x.CR2', 'the view stays on the side it showed');
});

test('every new name is checked before the first rename; the dialog stays open with the reason', async () => {
  const long = 'x'.repeat(247);
  const cases = [
    { template: '  ', error: '文件名不能为空' },
    { template: 'a/b', error: '新文件名包含非法字符：a/b_001.jpg' },
    { template: 'nul\0', error: '新文件名包含非法字符：nul\0_001.jpg' },
    { template: long, error: `新文件名过长：${long}_002.jpeg` },
    { template: 'trip', onDisk: ['/p/trip_002.jpeg'], error: '已存在同名文件：trip_002.jpeg' },
    { template: '{name}{n}', digits: '1', names: ['k1.jpg', 'l.jpg', 'm.jpg', 'n.jpg', 'o.jpg', 'q.jpg', 'r.jpg', 's.jpg', 't.jpg', 'u.jpg', 'k.jpg'], error: '新文件名重复：k11.jpg' },
    { template: '{exif}', names: ['a.jpg'], error: '第 1 个文件的新文件名为空（检查变量是否都有值）' },
  ];
  for (const c of cases) {
    const names = c.names ?? ['a.jpg', 'b.jpeg'];
    const entries = names.map((n) => ({ path: `/p/${n}`, name: n }));
    const page = renamePage({ entries, onDisk: [...entries.map((e) => e.path), ...(c.onDisk ?? [])] });
    showRenameDialog(entries.map((e) => e.path));
    page.type(c.template);
    if (c.digits) page.$('number-digits').value = c.digits;
    page.$('rename-confirm').click();
    await settle();
    assert.deepEqual(page.renames(), [], JSON.stringify(c.template));
    assert.equal(page.$('rename-error').hidden, false, JSON.stringify(c.template));
    assert.equal(page.$('rename-error').textContent, c.error);
    assert.equal(isRenameDialogOpen(), true);
    assert.deepEqual(page.toasts, []);
  }
});

test('a case-only rename is a real rename; an unchanged name makes no call', async () => {
  for (const [template, want] of [['A', [['/p/a.jpg', '/p/A.jpg']]], ['a', []]]) {
    const entries = files('a.jpg');
    const page = renamePage({ entries, onDisk: ['/p/a.jpg'] });
    showRenameDialog('/p/a.jpg');
    assert.equal(page.$('batch-options').hidden, true);
    page.type(template);
    page.$('rename-confirm').click();
    await settle();
    assert.deepEqual(page.renames(), want);
    assert.deepEqual(page.toasts, [['重命名成功', 'success']]);
  }
});

test('a failing rename keeps the dialog open; the renamed ones are reported and a retry goes on', async () => {
  const entries = files('a.jpg', 'b.jpg', 'c.jpg');
  const page = renamePage({ entries, onDisk: entries.map((e) => e.path), failOn: '/p/t_002.jpg' });
  const done = [];
  showRenameDialog(entries.map((e) => e.path), { onDone: (r) => done.push(r) });
  page.type('t');
  page.press('Enter');
  await settle();
  assert.equal(page.$('rename-error').textContent, '重命名失败: 目标文件已存在: /p/t_002.jpg');
  assert.equal(isRenameDialogOpen(), true);
  assert.deepEqual(done.map((r) => r.renames), [[{ oldPath: '/p/a.jpg', newPath: '/p/t_001.jpg' }]]);
  assert.ok(!page.after.some(([k]) => k === 'after'), 'onDone replaces the default follow-up');
  page.disk.add('/p/t_002.jpg');
  page.calls.length = 0;
  page.press('Enter');
  await settle();
  assert.equal(page.$('rename-error').textContent, '已存在同名文件：t_002.jpg', 'the clash is now found first');
  assert.deepEqual(page.renames(), []);
});

test('capture times are read at most six at a time, once per file, even while the preview redraws', async () => {
  const entries = files(...Array.from({ length: 9 }, (_, i) => `f${i}.jpg`));
  const exif = Object.fromEntries(entries.map((e, i) => [e.path, `2023:07:1${i} 09:30:00`]));
  const held = [];
  const page = renamePage({ entries, onDisk: entries.map((e) => e.path), exif, held });
  showRenameDialog(entries.map((e) => e.path));
  page.type('{exif}');
  page.type('{exif}_{n}');
  page.press('Enter');
  const most = [];
  for (let round = 0; round < 20 && (held.length || round === 0); round++) {
    await settle();
    most.push(held.length);
    held.shift()?.();
  }
  await settle();
  const reads = page.calls.filter(([n]) => n === 'get_image_info_cmd').map(([, a]) => a.path);
  assert.deepEqual([...reads].sort(), entries.map((e) => e.path).sort());
  assert.equal(Math.max(...most), EXIF_PARALLEL);
  assert.deepEqual(page.renames()[0], ['/p/f0.jpg', '/p/20230710_001.jpg']);
  assert.deepEqual(page.$('rename-preview').elements.length, 0, 'closed after the renames');
});

test('keys: Escape closes, a second Enter during the renames renames nothing twice', async () => {
  const entries = files('a.jpg', 'b.jpg');
  const page = renamePage({ entries, onDisk: entries.map((e) => e.path) });
  assert.equal(page.press('Escape'), false, 'a closed dialog takes no keys');
  showRenameDialog(entries.map((e) => e.path));
  page.press('Escape');
  assert.equal(isRenameDialogOpen(), false);
  showRenameDialog(entries.map((e) => e.path));
  page.type('n');
  page.press('Enter');
  page.press('Enter');
  await settle();
  assert.deepEqual(page.renames(), [['/p/a.jpg', '/p/n_001.jpg'], ['/p/b.jpg', '/p/n_002.jpg']]);
});
