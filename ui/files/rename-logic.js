// The rename dialog's arithmetic: groups of files that share a new stem, template expansion and
// the check of a whole batch before its first rename. Plain functions over plain values; no DOM.

import { dirOf, nameOf } from '../kit/paths.js';
import { indexOfPathInList, stemOf } from '../viewer/pairing.js';

// The name rules of the dialog: the extension is the text after the last dot unless that dot is
// the first character (".profile" has none); its case is kept, since it is written back.
export function splitName(name) {
  const stem = stemOf(String(name ?? ''));
  const ext = String(name ?? '').slice(stem.length + 1);
  return { stem, ext };
}

function memberRecord(path, entry) {
  const known = (entry?._pairMembers ?? []).find((m) => m && m.path === path);
  const name = known?.name || nameOf(path);
  const modified = known ? known.modified : entry && entry.path === path ? entry.modified : undefined;
  return { path, name, ext: splitName(name).ext, modified };
}

// The base of a pair is its JPEG: the input starts with that name and the stem follows it.
function baseMember(members) {
  return members.find((m) => /^jpe?g$/i.test(m.ext)) ?? members[0];
}

// One group per list line the user acted on; both files of a pair given separately make one
// group. `lists` are searched in order (the browser's images, then the viewer's list).
export function buildRenameGroups(paths, lists = []) {
  const groups = [];
  const seen = new Set();
  for (const path of [].concat(paths ?? [])) {
    if (typeof path !== 'string' || !path) continue;
    let entry = null;
    for (const list of lists) {
      const i = indexOfPathInList(list, path);
      if (i >= 0) {
        entry = list[i];
        break;
      }
    }
    const key = entry?.path ?? path;
    if (seen.has(key)) continue;
    seen.add(key);
    const memberPaths = Array.isArray(entry?._pairPaths) && entry._pairPaths.length ? entry._pairPaths : [path];
    const members = memberPaths.map((p) => memberRecord(p, entry));
    const base = baseMember(members);
    groups.push({
      basePath: entry?.path ?? base.path,
      baseName: splitName(base.name).stem,
      baseExt: base.ext,
      baseModified: base.modified ?? entry?.modified,
      entry,
      members,
    });
  }
  return groups;
}

// What the dialog shows and does depends on these three facts about the groups.
export function renameMode(groups) {
  const fileCount = groups.reduce((n, g) => n + g.members.length, 0);
  const batch = groups.length > 1;
  const pair = groups.some((g) => g.members.length > 1);
  const title = batch ? `批量重命名 ${fileCount} 个文件` : pair ? '重命名文件（RAW+JPG 一起）' : '重命名文件';
  return { fileCount, batch, pair, title, showPreview: batch || pair, showNumbers: batch };
}

const TOKEN = /\{(name|n|date|time|exif)\}/gi;

export function hasToken(template, token) {
  const s = String(template ?? '');
  if (token) return s.toLowerCase().includes(`{${token}}`);
  return s.search(TOKEN) >= 0;
}

// The number row's values as the dialog reads them: a start that is not a number counts as 0,
// digits that are not a number as 3.
export function numberOptions(startText, digitsText) {
  const start = Number.parseInt(startText, 10);
  const digits = Number.parseInt(digitsText, 10);
  return { start: Number.isNaN(start) ? 0 : start, digits: Number.isNaN(digits) ? 3 : digits };
}

export function counterText(i, { start = 1, digits = 3 } = {}) {
  return String(start + i).padStart(digits, '0');
}

const pad = (v, w = 2) => String(v).padStart(w, '0');

// Modification times arrive as seconds or milliseconds; anything above 10^12 is taken as
// milliseconds. Local time, because that is the user's idea of "the day it was taken".
export function fileDateTokens(modified) {
  const t = Number(modified);
  if (modified === null || modified === undefined || modified === '' || !Number.isFinite(t) || t <= 0) {
    return { date: '', time: '' };
  }
  const d = new Date(t > 1e12 ? t : t * 1000);
  if (Number.isNaN(d.getTime())) return { date: '', time: '' };
  return {
    date: `${pad(d.getFullYear(), 4)}${pad(d.getMonth() + 1)}${pad(d.getDate())}`,
    time: `${pad(d.getHours())}${pad(d.getMinutes())}${pad(d.getSeconds())}`,
  };
}

// "2023:07:14 09:30:00" and its dash and slash spellings give "20230714"; else "".
export function exifDateToken(takenAt) {
  const m = /(\d{4})[:\-/](\d{2})[:\-/](\d{2})/.exec(String(takenAt ?? ''));
  return m ? `${m[1]}${m[2]}${m[3]}` : '';
}

// The new stem of group i of n. One pass over the template, so that a base name holding "{n}"
// or "$&" is inserted as it stands rather than expanded again.
export function newStem(template, group, i, n, { start = 1, digits = 3, exifTakenAt = null } = {}) {
  const tpl = String(template ?? '');
  const num = counterText(i, { start, digits });
  const file = fileDateTokens(group.entry?.modified ?? group.baseModified);
  const values = {
    name: () => group.baseName,
    n: () => num,
    date: () => file.date,
    time: () => file.time,
    exif: () => exifDateToken(exifTakenAt) || file.date,
  };
  const stem = tpl.replace(TOKEN, (_, token) => values[token.toLowerCase()]());
  return n > 1 && !hasToken(tpl, 'n') ? `${stem}_${num}` : stem;
}

// A file without an extension keeps none, rather than gaining a trailing dot.
export function joinName(stem, ext) {
  return ext ? `${stem}.${ext}` : stem;
}

function joinPath(oldPath, name) {
  const dir = dirOf(oldPath);
  if (!dir) return name;
  return dir.endsWith('/') ? `${dir}${name}` : `${dir}/${name}`;
}

// One line of the preview per group: old names and new names, members joined by " + ".
export function previewLines(groups, template, options = {}) {
  const tpl = String(template ?? '').trim();
  if (!tpl) return { message: '请输入文件名', lines: [] };
  const exif = options.exifTimes ?? new Map();
  const lines = groups.map((g, i) => {
    const stem = newStem(tpl, g, i, groups.length, { ...options, exifTakenAt: exif.get(g.basePath) ?? null });
    return {
      from: g.members.map((m) => m.name).join(' + '),
      to: g.members.map((m) => joinName(stem, m.ext)).join(' + '),
    };
  });
  return { message: null, lines };
}

// The longest file name ext4 and most Linux file systems accept, in bytes.
export const NAME_MAX_BYTES = 255;
const utf8 = new TextEncoder();

export function problemText(problem) {
  switch (problem.code) {
    case 'empty':
      return `第 ${problem.group + 1} 个文件的新文件名为空（检查变量是否都有值）`;
    case 'reserved':
      return `新文件名包含非法字符：${problem.name}`;
    case 'too-long':
      return `新文件名过长：${problem.name}`;
    case 'duplicate':
      return `新文件名重复：${problem.name}`;
    case 'exists':
      return `已存在同名文件：${problem.name}`;
    default:
      return `无法重命名：${problem.name}`;
  }
}

// "/" and NUL cannot be part of a name on Linux; "." and ".." name folders, not files.
function nameProblem(name) {
  if (name.includes('/') || name.includes('\0') || name === '.' || name === '..') return 'reserved';
  if (utf8.encode(name).length > NAME_MAX_BYTES) return 'too-long';
  return null;
}

// The whole batch is checked before its first rename, so that a fault in item 7 never leaves
// items 1 to 6 renamed. `existing` holds the paths already on disk in the folders involved;
// the batch's own old paths count as taken until a rename earlier in the order frees them.
// Paths are compared exactly, so a.jpg to A.jpg is a real rename on a case-sensitive disk.
export function planRenames(groups, template, options = {}) {
  const tpl = String(template ?? '').trim();
  if (!tpl) return { error: '文件名不能为空', renames: [], problems: [], showPath: null };
  const exif = options.exifTimes ?? new Map();
  const existing = new Set(options.existing ?? []);
  const problems = [];
  const items = [];
  groups.forEach((g, gi) => {
    const stem = newStem(tpl, g, gi, groups.length, { ...options, exifTakenAt: exif.get(g.basePath) ?? null });
    if (!stem) {
      problems.push({ code: 'empty', group: gi, path: g.members[0]?.path, name: '' });
      return;
    }
    for (const m of g.members) {
      const name = joinName(stem, m.ext);
      const code = nameProblem(name);
      if (code) problems.push({ code, group: gi, path: m.path, name });
      else items.push({ group: gi, oldPath: m.path, newPath: joinPath(m.path, name), name });
    }
  });

  const targets = new Map();
  for (const it of items) targets.set(it.newPath, (targets.get(it.newPath) ?? 0) + 1);
  const taken = new Set([...existing, ...groups.flatMap((g) => g.members.map((m) => m.path))]);
  const renames = [];
  for (const it of items) {
    if (it.newPath === it.oldPath) continue;
    if (targets.get(it.newPath) > 1) {
      problems.push({ code: 'duplicate', group: it.group, path: it.oldPath, name: it.name });
    } else if (taken.has(it.newPath)) {
      problems.push({ code: 'exists', group: it.group, path: it.oldPath, name: it.name });
    } else {
      renames.push({ oldPath: it.oldPath, newPath: it.newPath });
      taken.delete(it.oldPath);
      taken.add(it.newPath);
    }
  }
  problems.sort((a, b) => a.group - b.group);
  // Afterwards the view stays on the file it showed (the same side of a pair), else the first
  // file renamed.
  const active = items.find((it) => options.activePath && it.oldPath === options.activePath);
  return {
    error: problems.length ? problemText(problems[0]) : null,
    renames: problems.length ? [] : renames,
    problems,
    showPath: problems.length ? null : active?.newPath ?? renames[0]?.newPath ?? null,
  };
}
