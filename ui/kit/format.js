// Texts for display: escaped markup, byte sizes and format labels.

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Every text from files, plug-ins or the back end goes through this before it enters markup.
export function escHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/[&<>"']/g, (c) => ESC[c]);
}

export function formatSize(bytes) {
  const b = Number(bytes) || 0;
  if (b < 1024) return `${b} B`;
  if (b < 1048576) return `${(b / 1024).toFixed(1)} KB`;
  return `${(b / 1048576).toFixed(1)} MB`;
}

export function estimateOutSize(fileSize, areaRatio, quality, lossless) {
  if (!fileSize || !(areaRatio > 0)) return 0;
  const q = lossless ? 1.1 : Math.pow((quality ?? 92) / 92, 1.5);
  return fileSize * areaRatio * q;
}

export function formatLabel(info) {
  const base = info?.format ?? '';
  return info?.real_format ? `${base}（实际为 ${info.real_format}）` : base;
}
