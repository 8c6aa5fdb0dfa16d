// Paths. "/" is the only separator and names are case-sensitive, so every module compares,
// splits and de-duplicates paths through these and nothing else.
export function samePath(a, b) {
  return typeof a === 'string' && typeof b === 'string' && a === b;
}

export function dirOf(path) {
  const s = String(path ?? '');
  const i = s.lastIndexOf('/');
  if (i < 0) return '';
  return i === 0 ? '/' : s.slice(0, i);
}

export function nameOf(path) {
  const s = String(path ?? '');
  return s.slice(s.lastIndexOf('/') + 1);
}

export function uniquePaths(paths) {
  return [...new Set((paths ?? []).filter((p) => typeof p === 'string'))];
}
