// The viewer's right-hand drawers (the details panel and the room it makes for the others), the
// open-failure card and the loading spinner.

import { formatSize } from '../kit/format.js';
import { nameOf } from '../kit/paths.js';
import { lsSet } from '../kit/storage.js';
import { showToast } from '../kit/toast.js';

let d = null;

// deps: doc, state (infoPanelOpen), onInfoPanelShown() (the histogram load), revealFile(path),
// writeClipboardText(text), closePick(), clearOcr() (either may be absent until its panel exists).
export function initViewerPanels(deps) {
  d = deps;
  const doc = d.doc;
  doc.getElementById('btn-info')?.addEventListener('click', () => toggleInfoPanel());
  doc.querySelector('#info-panel .info-panel-close')?.addEventListener('click', () => toggleInfoPanel());
  doc.getElementById('err-reveal')?.addEventListener('click', () => {
    if (errorPath) d.revealFile(errorPath);
  });
  doc.getElementById('err-copy')?.addEventListener('click', async () => {
    try {
      await d.writeClipboardText(errorCopyText);
      showToast('错误信息已复制', 'success', 1600);
    } catch (err) {
      showToast(`复制失败：${err?.message ?? err}`, 'error', 2400);
    }
  });
  applyInfoPanelState();
}

const el = (id) => d?.doc.getElementById(id) ?? null;

export function infoPanelVisible() {
  return Boolean(el('info-panel')?.classList.contains('open'));
}

// The overlay's class lets the stylesheet fit the picture and the arrows beside the panel.
function setInfoPanelShown(on) {
  el('info-panel')?.classList.toggle('open', on);
  el('btn-info')?.classList.toggle('active', on);
  el('viewer-overlay')?.classList.toggle('info-open', on);
}

// At start the panel follows the stored choice.
export function applyInfoPanelState() {
  setInfoPanelShown(Boolean(d.state.infoPanelOpen));
}

export function toggleInfoPanel() {
  if (infoPanelVisible()) {
    setInfoPanelShown(false);
    d.state.infoPanelOpen = false;
    lsSet('info_panel_open', '0');
    return;
  }
  closeRightPanelsExcept('info');
  setInfoPanelShown(true);
  d.state.infoPanelOpen = true;
  lsSet('info_panel_open', '1');
  d.onInfoPanelShown?.();
}

// At most one drawer at the right edge. Hiding the details panel here only makes room: the
// user's stored choice stays.
export function closeRightPanelsExcept(which) {
  if (which !== 'info' && infoPanelVisible()) setInfoPanelShown(false);
  if (which !== 'pick') d.closePick?.();
  if (which !== 'ocr') d.clearOcr?.();
}

let errorPath = null;
let errorCopyText = '';

// The text "复制错误信息" copies: the non-empty parts, one per line.
export function errorCopyTextOf({ title, summary, detail, name, size }) {
  const fileLine = name ? [name, size > 0 ? formatSize(size) : ''].filter(Boolean).join('  ') : '';
  return [title, summary, detail, fileLine].filter((t) => t && String(t).trim()).join('\n');
}

export function showErrorPanel({ title, summary, detail, name, size, path } = {}) {
  const t = title || '图片损坏或无法识别';
  const sum = summary ?? '';
  const det = String(detail ?? '').trim();
  el('err-title').textContent = t;
  el('err-summary').textContent = sum;
  el('err-summary').hidden = !sum;
  el('err-detail').textContent = det;
  el('err-detail-block').hidden = !det;
  const hasName = Boolean(name);
  el('err-file').hidden = !hasName;
  el('err-hint').hidden = !hasName;
  if (hasName) {
    el('err-name').textContent = name;
    el('err-name').title = path || name;
    const sized = Number(size) > 0;
    el('err-size-sep').hidden = !sized;
    el('err-size').textContent = sized ? formatSize(size) : '';
  }
  errorPath = path || null;
  el('err-reveal').hidden = !errorPath;
  errorCopyText = errorCopyTextOf({ title: t, summary: sum, detail: det, name, size });
  d.state.errorPath = errorPath;
  d.state.errorCopyText = errorCopyText;
  for (const id of ['empty-state', 'image-container', 'bottom-bar', 'cull-view']) {
    const e = el(id);
    if (e) e.hidden = true;
  }
  el('image-error').hidden = false;
}

// The heading and summary of the open-failure card for a back-end message it recognises, else
// null: a file that is not there or that the user may not read is not called damaged. The
// message itself (often a decoder's own English line) goes to the card's details only.
export function knownErrorHeading(message) {
  const text = String(message ?? '');
  if (text.startsWith('文件不存在: ')) return { title: '文件不存在', summary: '文件可能已被删除、移动或改名。' };
  if (text.includes('没有权限读取文件')) return { title: '没有权限读取文件', summary: '当前用户没有读取这个文件的权限。' };
  // A format whose decoder is not installed: the first line names the component, the paragraph
  // after it where to get it; a decoder's own lines may follow.
  if (/^无法打开 [^\n：]+：需要 /.test(text)) {
    const [title, summary = ''] = text.split('\n\n');
    return { title, summary };
  }
  return null;
}

export function imageErrorHeading(message) {
  return knownErrorHeading(message) ?? { title: '图片损坏或无法识别', summary: '文件可能已损坏，或当前版本不支持该格式。' };
}

// The card for a failed display of a file: the heading for the error, the error's text as detail.
export function imageErrorCard(error) {
  const detail = error?.message ?? (error === undefined || error === null ? '' : String(error));
  return { ...imageErrorHeading(detail), detail };
}

export function showError(msg) {
  showErrorPanel({ title: String(msg ?? '') });
}

export function hideImageError() {
  const e = el('image-error');
  if (e) e.hidden = true;
}

export function showLoading(show) {
  const s = el('loading-spinner');
  if (s) s.hidden = !show;
}
