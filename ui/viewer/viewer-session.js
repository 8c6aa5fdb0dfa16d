// The viewer's state: the image list, the current index, the page's mode flags (viewer, edit,
// compare, pinned, browser), and the load generation that tells a current answer from one that
// arrived after the user moved on. The first bindings are exported read-only; everything changes
// through the functions below.

import { samePath } from '../kit/paths.js';
import { groupRawJpgPairs, indexOfPathInList, activatePairMember } from './pairing.js';

export let imageList = [];
export let currentIndex = -1;
export let viewerMode = false;
export let editMode = false;
export let editingPath = null;
export let cullMode = false;
export let pinned = false;
export let browserMode = false;
export let generation = 0;
export let displayedEntry = null;

let requestedPath = null;
let decodedPath = null;
let scanNumber = 0;
// The display request of the latest open whose file the listing lacked or whose listing failed.
let unlistedDisplay = null;

export const DECODE_WAIT_MS = 12000;
const DECODE_POLL_MS = 50;

// The long edge the viewer asks of the display command. WebKitGTK decodes an <img> at its full
// size whatever the element's size, so anything beyond the largest monitor only costs decode
// time and memory; the back end's launch pre-render uses the same bound so the two meet in the
// cache. Until the page knows the monitors it asks the back end's default.
let displayBound = null;

// The compare view, the pinned window and the folder browser each set their own flag.
export function setCullMode(on) {
  cullMode = Boolean(on);
}

export function setPinned(on) {
  pinned = Boolean(on);
}

export function setBrowserMode(on) {
  browserMode = Boolean(on);
}

export function setDisplayBound(px) {
  const n = Math.round(Number(px));
  displayBound = Number.isFinite(n) && n > 0 ? Math.max(2048, n) : null;
}

// Where a picture is shown fitted, the back end makes it no larger than the box it is fitted
// into: () => {width, height} in screen pixels, or null where the picture is not shown fitted.
let fitBoxOf = null;

export function setFitBoxSource(fn) {
  fitBoxOf = typeof fn === 'function' ? fn : null;
}

// { fitted: false } asks for the picture whatever the box (a view that lays it out otherwise).
export function displayArgs(path, { fitted = true } = {}) {
  const args = displayBound ? { path, maxLong: displayBound } : { path };
  const box = fitted ? fitBoxOf?.() : null;
  if (box && box.width > 0 && box.height > 0) {
    args.fitWidth = Math.ceil(box.width);
    args.fitHeight = Math.ceil(box.height);
  }
  return args;
}

export function currentEntry() {
  return currentIndex >= 0 ? imageList[currentIndex] ?? null : null;
}

export function beginLoad(path) {
  requestedPath = path ?? null;
  decodedPath = null;
  displayedEntry = null;
  generation += 1;
  return generation;
}

export function leaveViewer() {
  viewerMode = false;
  endEdit();
  beginLoad(null);
}

export function replaceList(list, index) {
  imageList = Array.isArray(list) ? list : [];
  selectIndex(index);
}

export function selectIndex(index) {
  currentIndex = Number.isInteger(index) && index >= 0 && index < imageList.length ? index : -1;
}

export function removeEntry(entry) {
  const i = imageList.indexOf(entry);
  if (i < 0) return;
  imageList.splice(i, 1);
  if (i < currentIndex) currentIndex -= 1;
  if (currentIndex >= imageList.length) currentIndex = imageList.length - 1;
}

// A rescan started by someone else (a save, a change on disk) may replace the list only while
// the user is still where the rescan began.
export function beginScan() {
  const scan = ++scanNumber;
  const gen = generation;
  const path = currentEntry()?.path ?? null;
  const midLoad = displayedEntry === null && !samePath(requestedPath, path);
  return () => viewerMode && !midLoad && gen === generation && scan === scanNumber
    && samePath(currentEntry()?.path ?? null, path);
}

// Makes `path` the current entry. Within a known list no back-end call is made; otherwise the
// display request and the folder listing start together and only the listing is awaited, the
// display request travelling on the entry as `_dispPromise`. Null when the listing lacks the file
// or the load went stale. A failing listing rejects.
export async function prepareImage(path, list, reuseList, invoke, gen) {
  viewerMode = true;
  unlistedDisplay = null;
  const candidates = Array.isArray(list) ? list : reuseList ? imageList : null;
  const found = candidates ? indexOfPathInList(candidates, path) : -1;
  if (found >= 0) {
    if (candidates !== imageList) imageList = candidates.map((e) => ({ ...e }));
    selectIndex(found);
    const entry = imageList[found];
    activatePairMember(entry, path);
    return entry;
  }
  const display = Promise.resolve()
    .then(() => invoke('get_display_image_cmd', displayArgs(path)))
    .then((d) => ({ ok: true, d }), (error) => ({ ok: false, error }));
  unlistedDisplay = display;
  const listing = await invoke('scan_directory_from_file', { filePath: path, watch: false });
  if (gen !== generation) return null;
  const entries = Array.isArray(listing) ? listing[0] : null;
  const folded = groupRawJpgPairs(entries ?? [], path);
  imageList = folded;
  selectIndex(indexOfPathInList(folded, path));
  const entry = currentEntry();
  if (entry) {
    entry._dispPromise = display;
    unlistedDisplay = null;
  }
  return entry;
}

// The wrapped answer ({ok, d} or {ok: false, error}) of the display request that ran beside a
// listing that lacked the file or failed, once; null when there was none.
export function takeUnlistedDisplay() {
  const display = unlistedDisplay;
  unlistedDisplay = null;
  return display;
}

export function showEntry(entry) {
  displayedEntry = entry ?? null;
}

export function markDecoded(gen, path) {
  if (gen !== generation || !samePath(path, requestedPath)) return false;
  decodedPath = path;
  return true;
}

export function isDecoded(path) {
  return viewerMode && decodedPath !== null && samePath(path, decodedPath)
    && samePath(path, currentEntry()?.path ?? null);
}

export function isRequested(path) {
  return viewerMode && requestedPath !== null && samePath(path, requestedPath);
}

export function beginEdit(path) {
  if (editMode || !isDecoded(path)) return false;
  editingPath = path;
  editMode = true;
  return true;
}

export function endEdit() {
  editMode = false;
  editingPath = null;
}

export function failLoad(gen) {
  if (gen === generation) beginLoad(null);
}

// True once `path` has really been decoded into `img`; false when the time runs out or another
// image was requested meanwhile. Entering the editor waits on this.
export function waitForDecode(path, img, timeout = DECODE_WAIT_MS) {
  const gen = generation;
  const deadline = Date.now() + timeout;
  return new Promise((resolve) => {
    const check = () => {
      if (gen !== generation || !isRequested(path)) return resolve(false);
      if (isDecoded(path) && img?.complete && img.naturalWidth > 0) return resolve(true);
      if (Date.now() >= deadline) return resolve(false);
      setTimeout(check, DECODE_POLL_MS);
    };
    check();
  });
}
