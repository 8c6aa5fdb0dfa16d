// Culling marks that outlive the page: one entry per folder in local storage, the oldest folder
// dropped beyond a bound. The storage is passed in, so the rules run without a browser.

import { lsGet, lsSet } from '../kit/storage.js';

export const CULL_MARKS_KEY = 'quorvant.cull_marks_v1';
export const CULL_INTENT_KEY = 'quorvant.cull_intent';
export const MAX_CULL_FOLDERS = 50;

export function normaliseCullIntent(intent) {
  return intent === 'keep' ? 'keep' : 'reject';
}

export function readCullIntent(storage) {
  return normaliseCullIntent(lsGet(CULL_INTENT_KEY, storage));
}

export function writeCullIntent(intent, storage) {
  return lsSet(CULL_INTENT_KEY, normaliseCullIntent(intent), storage);
}

// null when the stored value is missing, unreadable or not an object of folders.
function readStored(storage) {
  const text = lsGet(CULL_MARKS_KEY, storage);
  if (text === null) return null;
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

// The marks that lie under a folder: paths that begin with the folder and "/".
export function marksInFolder(marks, folder) {
  if (!folder) return [];
  const prefix = folder.endsWith('/') ? folder : `${folder}/`;
  return [...marks].filter((p) => typeof p === 'string' && p.startsWith(prefix));
}

// Writes the open folder's marks (or removes its key when it has none). Keys keep the order in
// which they were first added, so the first one is the folder stored longest ago.
export function storeCullMarks(storage, folder, marks) {
  const stored = readStored(storage) ?? {};
  if (folder) {
    const inFolder = marksInFolder(marks, folder);
    if (inFolder.length) stored[folder] = inFolder;
    else delete stored[folder];
  }
  const keys = Object.keys(stored);
  for (let i = 0; keys.length - i > MAX_CULL_FOLDERS; i++) delete stored[keys[i]];
  lsSet(CULL_MARKS_KEY, JSON.stringify(stored), storage);
}

// The stored marks of a folder that are still among its images. Marks of files that have gone
// are dropped from the store as well.
export function restoreCullMarks(storage, folder, imagePaths) {
  const stored = readStored(storage);
  if (!stored || !folder) return [];
  const list = stored[folder];
  if (!Array.isArray(list) || !list.length) return [];
  const present = new Set(imagePaths ?? []);
  const kept = list.filter((p) => typeof p === 'string' && present.has(p));
  if (kept.length !== list.length) {
    if (kept.length) stored[folder] = kept;
    else delete stored[folder];
    lsSet(CULL_MARKS_KEY, JSON.stringify(stored), storage);
  }
  return kept;
}
