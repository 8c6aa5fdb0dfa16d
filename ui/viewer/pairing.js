// RAW+JPG pairing: a camera that writes every shot twice, as a RAW file and a JPEG with the same
// stem, gets one list entry per shot. The entry shows one member at a time and every file
// operation expands it back to all of its files. Plain functions over plain values; no DOM.

import { samePath, dirOf, nameOf, uniquePaths } from '../kit/paths.js';

export { samePath, dirOf };

export const DEFAULT_RAW_EXTS = Object.freeze([
  'arw', 'srf', 'sr2', 'cr2', 'cr3', 'crw', 'nef', 'nrw', 'dng', 'raf', 'rw2', 'rwl', 'orf', 'ori',
  'pef', 'srw', '3fr', 'fff', 'iiq', 'x3f', 'mrw', 'erf', 'kdc', 'dcr', 'mos', 'mef', 'raw',
]);

export const RAW_EXTS = new Set();

const JPG_EXTS = new Set(['jpg', 'jpeg']);

// The back end's list replaces the built-in one once the page has started; a missing or empty
// list keeps the built-in one.
export function setRawExts(list) {
  const src = Array.isArray(list) && list.length ? list : DEFAULT_RAW_EXTS;
  RAW_EXTS.clear();
  for (const e of src) {
    if (typeof e === 'string' && e) RAW_EXTS.add(e.toLowerCase());
  }
}
setRawExts(DEFAULT_RAW_EXTS);

// The extension of the last path component, lower-cased; "" when there is no dot or the only
// dot is the name's first character (".jpg" is a hidden file without an extension).
export function extOf(p) {
  const name = nameOf(p);
  const i = name.lastIndexOf('.');
  return i > 0 ? name.slice(i + 1).toLowerCase() : '';
}

export function stemOf(p) {
  const name = nameOf(p);
  const i = name.lastIndexOf('.');
  return i > 0 ? name.slice(0, i) : name;
}

export function isRawPath(p) {
  return RAW_EXTS.has(extOf(p));
}

export function isJpgPath(p) {
  return JPG_EXTS.has(extOf(p));
}

// Folder names are case-sensitive, so the folder part of the key is exact; the stem is compared
// without case because cameras and card readers mix IMG_1.CR2 with img_1.jpg.
function pairKey(p) {
  return `${dirOf(p)}|${stemOf(p).toLowerCase()}`;
}

function memberOf(e) {
  return { path: e.path, name: e.name, size: e.size, modified: e.modified };
}

function buildPair(members, activePath) {
  const jpgs = members.filter((m) => isJpgPath(m.path));
  const raws = members.filter((m) => isRawPath(m.path));
  const active = (activePath && members.find((m) => samePath(m.path, activePath))) || jpgs[0];
  const latest = Math.max(...members.map((m) => Number(m.modified) || 0));
  const entry = { ...jpgs[0] };
  entry.path = active.path;
  entry.name = active.name;
  entry.size = active.size;
  entry.modified = latest || active.modified;
  entry._pairSize = members.reduce((sum, m) => sum + (Number(m.size) || 0), 0);
  entry._pair = { raw: raws[0].path, jpg: jpgs[0].path };
  entry._pairPaths = members.map((m) => m.path);
  entry._pairActive = isRawPath(active.path) ? 'raw' : 'jpg';
  entry._pairMembers = members.map(memberOf);
  return entry;
}

// The display list: every stem that has at least one RAW and one JPEG member becomes one entry
// standing where its first member stood; everything else keeps its place. The member named by
// activePath is the side shown, else the first JPEG.
export function groupRawJpgPairs(entries, activePath = null) {
  if (!Array.isArray(entries)) return [];
  const slots = entries.filter((e) => e && typeof e.path === 'string' && e.path);
  const groups = new Map();
  slots.forEach((e, i) => {
    if (!isRawPath(e.path) && !isJpgPath(e.path)) return;
    const key = pairKey(e.path);
    let g = groups.get(key);
    if (!g) groups.set(key, (g = []));
    g.push(i);
  });
  const out = slots.slice();
  for (const idx of groups.values()) {
    const members = idx.map((i) => slots[i]);
    if (!members.some((m) => isRawPath(m.path)) || !members.some((m) => isJpgPath(m.path))) continue;
    const pair = buildPair(members, activePath);
    for (const i of idx) out[i] = null;
    out[idx[0]] = pair;
  }
  return out.filter(Boolean);
}

function isMember(entry, path) {
  return Array.isArray(entry?._pairPaths) && entry._pairPaths.some((p) => samePath(p, path));
}

export function indexOfPathInList(list, path) {
  if (!path || !Array.isArray(list)) return -1;
  return list.findIndex((e) => e && (samePath(e.path, path) || isMember(e, path)));
}

export function canonicalPathInList(list, path) {
  const i = indexOfPathInList(list, path);
  return i >= 0 ? list[i].path : path;
}

// Display caches of an entry that belong to the side shown; switching sides drops all of them.
const SIDE_CACHES = [
  '_origPath', '_hdMode', '_cullDispPath', '_dispPromise', '_dispPath', '_dispLong', '_dispFitted', '_previewPath',
  '_isPreview', '_info',
];

export function activatePairMember(entry, path) {
  if (!entry?._pair || !entry?._pairPaths) return false;
  if (!isMember(entry, path) || samePath(entry.path, path)) return false;
  const member = (entry._pairMembers ?? []).find((m) => samePath(m.path, path));
  const memberPath = entry._pairPaths.find((p) => samePath(p, path));
  entry.path = memberPath;
  entry.name = member?.name || nameOf(memberPath) || entry.name;
  if (member && member.size !== undefined && member.size !== null) entry.size = member.size;
  entry._pairActive = isRawPath(memberPath) ? 'raw' : 'jpg';
  for (const k of SIDE_CACHES) delete entry[k];
  return true;
}

export function otherPairPath(entry) {
  if (!entry?._pair) return null;
  return isRawPath(entry.path) ? entry._pair.jpg : entry._pair.raw;
}

export function pairPathsOf(entryOrPath) {
  if (!entryOrPath) return [];
  if (typeof entryOrPath === 'string') return [entryOrPath];
  if (Array.isArray(entryOrPath._pairPaths)) return entryOrPath._pairPaths.slice();
  return entryOrPath.path ? [entryOrPath.path] : [];
}

// Every file behind the given entries or paths, each once, in order. Used by delete, copy and
// move, so that a pair never leaves one of its files behind.
export function expandPairPaths(items) {
  return uniquePaths((items ?? []).flatMap((it) => pairPathsOf(it)));
}

// The line a delete confirmation adds for an entry of several files: it names every one of
// them, so that the user knows exactly what goes to the trash. "" for a single file.
export function pairDeleteNote(entry) {
  const paths = pairPathsOf(entry);
  if (paths.length < 2) return '';
  const names = paths.map((p) => nameOf(p)).join('、');
  const head = paths.length === 2 ? '（RAW+JPG 两个文件会一起删除）' : `（RAW+JPG 共 ${paths.length} 个文件会一起删除）`;
  return `${head}\n${names}`;
}
