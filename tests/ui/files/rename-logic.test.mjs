import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  splitName, buildRenameGroups, renameMode, newStem, numberOptions, fileDateTokens, exifDateToken,
  previewLines, planRenames, problemText,
} from '../../../ui/files/rename-logic.js';
import { groupRawJpgPairs } from '../../../ui/viewer/pairing.js';

const shot = new Date(2024, 6, 14, 9, 5, 3); // local time, as the tokens are
const ms = shot.getTime();
const file = (name, { dir = '/pics', modified = ms / 1000 } = {}) => ({ path: `${dir}/${name}`, name, modified });
const groupsOf = (entries, paths = entries.map((e) => e.path)) => buildRenameGroups(paths, [entries]);

test('name rules: the last dot splits, a leading dot does not, the extension keeps its case', () => {
  const cases = [
    ['IMG_1.JPG', 'IMG_1', 'JPG'],
    ['a.b.tar', 'a.b', 'tar'],
    ['.hidden', '.hidden', ''],
    ['noext', 'noext', ''],
    ['trailing.', 'trailing', ''],
    ['', '', ''],
  ];
  for (const [name, stem, ext] of cases) assert.deepEqual(splitName(name), { stem, ext }, name);
});

test('template and stem table', () => {
  const g = groupsOf([file('beach.jpg')])[0];
  const cases = [
    // template, index, count, options, stem
    ['holiday', 0, 1, {}, 'holiday'],
    ['trip', 0, 3, {}, 'trip_001'],
    ['trip', 2, 3, {}, 'trip_003'],
    ['{date}_{n}', 0, 3, { start: 0, digits: 2 }, '20240714_00'],
    ['{NAME}-{N}', 1, 2, { start: 9, digits: 1 }, 'beach-10'],
    ['{name}', 0, 1, {}, 'beach'],
    ['{name}_{name}', 0, 1, {}, 'beach_beach'],
    ['{name}', 1, 2, {}, 'beach_002'],
    ['{date} {time}', 0, 1, {}, '20240714 090503'],
    ['{exif}', 0, 1, { exifTakenAt: '2019:03:02 11:00:00' }, '20190302'],
    ['{exif}', 0, 1, { exifTakenAt: '2019-03-02T11:00' }, '20190302'],
    ['{exif}', 0, 1, { exifTakenAt: 'taken 2019/03/02' }, '20190302'],
    ['{exif}', 0, 1, { exifTakenAt: null }, '20240714'],
    ['{exif}', 0, 1, { exifTakenAt: 'unknown' }, '20240714'],
    ['x{n}y', 0, 1, { start: 5, digits: 4 }, 'x0005y'],
    ['{unknown}', 0, 1, {}, '{unknown}'],
  ];
  for (const [tpl, i, n, opts, stem] of cases) assert.equal(newStem(tpl, g, i, n, opts), stem, `${tpl} #${i}/${n}`);
});

test('file date: seconds or milliseconds, the entry before the base member, nothing without a time', () => {
  assert.deepEqual(fileDateTokens(ms), { date: '20240714', time: '090503' });
  assert.deepEqual(fileDateTokens(ms / 1000), { date: '20240714', time: '090503' });
  for (const bad of [null, undefined, '', 'x', NaN, 0, -5]) assert.deepEqual(fileDateTokens(bad), { date: '', time: '' }, String(bad));
  const g = { baseName: 'a', baseModified: ms / 1000, entry: { modified: new Date(2001, 0, 2).getTime() / 1000 }, members: [] };
  assert.equal(newStem('{date}', g, 0, 1), '20010102');
  // With neither a capture time nor a file time the stem is empty, which the batch check refuses.
  const bare = { baseName: 'a', baseModified: null, entry: null, members: [{ path: '/p/a.jpg', name: 'a.jpg', ext: 'jpg' }] };
  assert.equal(newStem('{exif}', bare, 0, 1), '');
  assert.equal(exifDateToken('2019:3:2'), '');
});

test('base names holding token text or replacement patterns are inserted as they stand', () => {
  const g = groupsOf([file('{n} $& $1.jpg')])[0];
  assert.equal(newStem('{name}', g, 0, 1), '{n} $& $1');
  assert.equal(newStem('{name}-{n}', g, 0, 2), '{n} $& $1-001');
});

test('number fields: not a number falls back to start 0 and 3 digits', () => {
  assert.deepEqual(numberOptions('1', '3'), { start: 1, digits: 3 });
  assert.deepEqual(numberOptions('', 'x'), { start: 0, digits: 3 });
  assert.deepEqual(numberOptions('12', '4'), { start: 12, digits: 4 });
});

test('groups: a pair is one group based on its JPEG, given once or by both members', () => {
  const entries = groupRawJpgPairs([file('IMG_7.ARW', { modified: 100 }), file('IMG_7.JPG', { modified: 200 }), file('solo.png')]);
  const pair = entries.find((e) => e._pairPaths);
  for (const given of [[pair.path], ['/pics/IMG_7.ARW', '/pics/IMG_7.JPG']]) {
    const groups = buildRenameGroups(given, [[], entries]);
    assert.equal(groups.length, 1, given.join());
    assert.equal(groups[0].baseName, 'IMG_7');
    assert.equal(groups[0].baseExt, 'JPG');
    assert.equal(groups[0].baseModified, 200);
    assert.deepEqual(groups[0].members.map((m) => m.ext).sort(), ['ARW', 'JPG']);
  }
  const all = buildRenameGroups([pair.path, '/pics/solo.png', '/elsewhere/unknown.gif'], [entries]);
  assert.deepEqual(all.map((g) => g.baseName), ['IMG_7', 'solo', 'unknown']);
  assert.equal(all[2].entry, null);
  assert.deepEqual(renameMode(all), {
    fileCount: 4, batch: true, pair: true, title: '批量重命名 4 个文件', showPreview: true, showNumbers: true,
  });
  assert.equal(renameMode(all.slice(0, 1)).title, '重命名文件（RAW+JPG 一起）');
  assert.deepEqual(renameMode(all.slice(1, 2)), {
    fileCount: 1, batch: false, pair: false, title: '重命名文件', showPreview: false, showNumbers: false,
  });
  // Paths are case-sensitive: a.jpg and A.jpg are two files, two groups.
  assert.equal(groupsOf([file('a.jpg'), file('A.jpg')]).length, 2);
});

test('preview: one line per group, pair members joined, an empty template asks for a name', () => {
  const entries = groupRawJpgPairs([file('IMG_7.ARW'), file('IMG_7.JPG'), file('b.png')]);
  const groups = buildRenameGroups(entries.map((e) => e.path), [entries]);
  assert.deepEqual(previewLines(groups, '   '), { message: '请输入文件名', lines: [] });
  const { lines } = previewLines(groups, ' x ', { start: 1, digits: 2 });
  assert.equal(lines.length, 2);
  assert.match(lines[0].from, /^IMG_7\.(ARW|JPG) \+ IMG_7\.(ARW|JPG)$/);
  assert.equal(lines[0].to, lines[0].from.replace(/IMG_7/g, 'x_01'));
  assert.deepEqual(lines[1], { from: 'b.png', to: 'x_02.png' });
  const exif = previewLines(groups.slice(1), '{exif}', { exifTimes: new Map([['/pics/b.png', '2020:01:02 00:00:00']]) });
  assert.equal(exif.lines[0].to, '20200102.png');
});

test('a pair renamed to x gives both files the stem x with their own extensions', () => {
  const entries = groupRawJpgPairs([file('IMG_7.ARW'), file('IMG_7.JPG')]);
  const plan = planRenames(buildRenameGroups([entries[0].path], [entries]), 'x');
  assert.equal(plan.error, null);
  assert.deepEqual(plan.renames.map((r) => r.newPath).sort(), ['/pics/x.ARW', '/pics/x.JPG']);
  // The view stays on the side it showed.
  const groups = buildRenameGroups([entries[0].path], [entries]);
  assert.equal(planRenames(groups, 'x', { activePath: '/pics/IMG_7.ARW' }).showPath, '/pics/x.ARW');
  assert.equal(planRenames(groups, 'x', { activePath: '/pics/IMG_7.JPG' }).showPath, '/pics/x.JPG');
  assert.equal(planRenames(groups, 'x').showPath, plan.renames[0].newPath);
});

test('batch check: every new name is checked before the first rename, problems per item', () => {
  const three = [file('a.jpg'), file('b.jpg'), file('c.png')];
  const long = 'é'.repeat(126); // 252 bytes of UTF-8: with ".jpg" the name is 256 bytes
  const cases = [
    // name, groups, template, options, expected problems [code, group, name] (none: the renames)
    ['plain batch', three, 'trip', {}, null, ['/pics/trip_001.jpg', '/pics/trip_002.jpg', '/pics/trip_003.png']],
    ['slash', three, 'a/{n}', {}, [['reserved', 0, 'a/001.jpg'], ['reserved', 1, 'a/002.jpg'], ['reserved', 2, 'a/003.png']]],
    ['NUL', three.slice(0, 1), 'x\0y', {}, [['reserved', 0, 'x\0y.jpg']]],
    ['dot dot', [file('noext')], '..', {}, [['reserved', 0, '..']]],
    ['colon is a legal character here', three.slice(0, 1), '12:30', {}, null, ['/pics/12:30.jpg']],
    ['too long in bytes', three.slice(0, 1), long, {}, [['too-long', 0, `${long}.jpg`]]],
    ['255 bytes fit', three.slice(0, 1), `${'é'.repeat(125)}x`, {}, null, [`/pics/${'é'.repeat(125)}x.jpg`]],
    ['duplicate of an unchanged item', [file('a.jpg'), file('b.jpg')], '{name}', { existing: [] }, null, ['/pics/a_001.jpg', '/pics/b_002.jpg']],
    ['existing file', three.slice(0, 2), 'z{n}', { existing: ['/pics/z2.jpg'], digits: 1 }, [['exists', 1, 'z2.jpg']]],
    ['target freed by an earlier rename', [file('x_002.jpg'), file('y.jpg')], 'x', { existing: ['/pics/x_002.jpg', '/pics/y.jpg'] }, null, ['/pics/x_001.jpg', '/pics/x_002.jpg']],
    ['swap: the target is still there when its turn comes', [file('x_002.jpg'), file('x_001.jpg')], 'x', {}, [['exists', 0, 'x_001.jpg'], ['exists', 1, 'x_002.jpg']]],
    ['empty stem', [file('a.jpg', { modified: null })], '{date}', {}, [['empty', 0, '']]],
  ];
  for (const [label, entries, tpl, opts, problems, targets] of cases) {
    const plan = planRenames(groupsOf(entries), tpl, opts);
    if (problems) {
      assert.deepEqual(plan.problems.map((p) => [p.code, p.group, p.name]), problems, label);
      assert.deepEqual(plan.renames, [], `${label}: nothing renamed when any name is refused`);
      assert.equal(plan.error, problemText(plan.problems[0]), label);
    } else {
      assert.deepEqual(plan.problems, [], label);
      assert.equal(plan.error, null, label);
      assert.deepEqual(plan.renames.map((r) => r.newPath), targets, label);
    }
  }
});

test('batch check: two new names alike, case-only and unchanged names', () => {
  // {n}{name} over ten files: "1" + "0a" and "10" + "a" are the same name.
  const ten = [file('0a.jpg'), ...Array.from({ length: 8 }, (_, i) => file(`f${i}.jpg`)), file('a.jpg')];
  const dup = planRenames(groupsOf(ten), '{n}{name}', { start: 1, digits: 1 });
  assert.deepEqual(dup.problems.map((p) => [p.code, p.group, p.path]), [
    ['duplicate', 0, '/pics/0a.jpg'], ['duplicate', 9, '/pics/a.jpg'],
  ]);
  assert.equal(dup.error, '新文件名重复：10a.jpg');
  assert.deepEqual(dup.renames, []);

  // On a case-sensitive disk a.jpg and A.jpg are different names: the rename really happens.
  const caseOnly = planRenames(groupsOf([file('a.jpg')]), 'A', { existing: new Set(['/pics/a.jpg']) });
  assert.deepEqual(caseOnly.renames, [{ oldPath: '/pics/a.jpg', newPath: '/pics/A.jpg' }]);
  const unchanged = planRenames(groupsOf([file('a.jpg')]), 'a', { existing: ['/pics/a.jpg'] });
  assert.deepEqual(unchanged, { error: null, renames: [], problems: [], showPath: null });
  assert.equal(planRenames(groupsOf([file('a.jpg')]), '  ').error, '文件名不能为空');
  // {exif} without a capture time or a file time leaves nothing to name the file by.
  const empty = planRenames(groupsOf([file('b.jpg', { modified: null })]), '{exif}', { exifTimes: new Map([['/pics/b.jpg', null]]) });
  assert.equal(empty.error, '第 1 个文件的新文件名为空（检查变量是否都有值）');
  // A file without an extension gets none, not a trailing dot.
  assert.deepEqual(planRenames(groupsOf([file('README')]), 'notes').renames.map((r) => r.newPath), ['/pics/notes']);
});
