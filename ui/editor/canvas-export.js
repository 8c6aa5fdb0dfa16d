// Hands an encoded canvas to the back end: the target is announced by command, which answers a
// one-shot ticket, and the bytes go as the raw body of a POST to the ticket's canvas-export URL.
// The body is an ArrayBuffer: a Blob body takes this web view's web process down.

import { getConvertFileSrc, invoke } from '../page/bridge.js';

const FALLBACK_ERROR = '写入图片失败';

function exportUrl(ticket) {
  const convert = getConvertFileSrc();
  return convert ? convert(ticket, 'canvas-export') : `canvas-export://localhost/${encodeURIComponent(ticket)}`;
}

// Resolves when the back end wrote the picture; rejects with an Error carrying its message.
// `target` is {action: 'save', path, exifSource?} or {action: 'copy'}.
export async function exportCanvasBlob(blob, target) {
  const body = await blob.arrayBuffer();
  let ticket;
  try {
    ticket = await invoke('begin_canvas_export', { target, size: body.byteLength });
  } catch (e) {
    throw e instanceof Error ? e : new Error(String(e));
  }
  const res = await fetch(exportUrl(ticket), {
    method: 'POST',
    headers: { 'Content-Type': blob.type || 'application/octet-stream' },
    body,
  });
  if (res.status < 200 || res.status > 299) {
    const text = await res.text().catch(() => '');
    throw new Error(text || FALLBACK_ERROR);
  }
}
