// Local-storage reads and writes that never throw.

// A preference write that never throws: when storage refuses, the value lives in memory only.
export function lsSet(key, value, storage) {
  try {
    (storage ?? globalThis.localStorage).setItem(key, String(value));
    return true;
  } catch {
    return false;
  }
}

export function lsGet(key, storage) {
  try {
    return (storage ?? globalThis.localStorage).getItem(key);
  } catch {
    return null;
  }
}
