// The frame shared by the batch dialogs: heading, close button, the count of selected files, an
// optional note, the dialog's own body and the "取消" / "开始处理" footer.

import { closeOnBackdropClick } from '../kit/confirm.js';
import { escHtml } from '../kit/format.js';

// "批量" + title for several files, the title alone for one.
export function batchHeading(title, count) {
  return count > 1 ? `批量${title}` : String(title);
}

// Builds the frame in an overlay and answers {dlg, close}. `bodyHtml` is the dialog's own markup
// (built by the caller from fixed texts and escaped values); `noteHtml` goes above it.
// setRef(dlg) is called once the frame is built and setRef(null) when it closes, so each dialog
// keeps a reference to its open instance.
export function openBatchDialogShell({
  key, title, paths, maxWidth = 500, bodyHtml = '', noteHtml = '', onConfirm, setRef, doc = globalThis.document,
}) {
  const count = Array.isArray(paths) ? paths.length : 0;
  const overlay = doc.createElement('div');
  overlay.className = 'dialog-overlay batch-dialog-overlay';
  overlay.innerHTML = `
    <div class="dialog batch-dialog" id="batch-${key}-dialog" style="max-width:${Number(maxWidth) || 500}px;width:calc(100% - 48px)">
      <div class="dialog-header">
        <span class="batch-dialog-title">${escHtml(batchHeading(title, count))}</span>
        <button class="dialog-close" id="batch-${key}-close" type="button" aria-label="关闭">×</button>
      </div>
      <div class="dialog-body">
        <div class="batch-row"><span class="batch-label">选中文件</span><span id="batch-${key}-count">${count} 张图片</span></div>
        ${noteHtml}
        ${bodyHtml}
      </div>
      <div class="dialog-footer">
        <button class="dialog-btn dialog-btn-secondary" id="batch-${key}-cancel" type="button">取消</button>
        <button class="dialog-btn dialog-btn-primary" id="batch-${key}-confirm" type="button">开始处理</button>
      </div>
    </div>`;
  const dlg = overlay;
  let open = true;
  const close = () => {
    if (!open) return;
    open = false;
    overlay.remove();
    setRef?.(null);
  };
  const byId = (id) => overlay.querySelector(`#${id}`);
  byId(`batch-${key}-close`).addEventListener('click', close);
  byId(`batch-${key}-cancel`).addEventListener('click', close);
  byId(`batch-${key}-confirm`).addEventListener('click', () => onConfirm?.());
  closeOnBackdropClick(overlay, close);
  doc.body.appendChild(overlay);
  setRef?.(dlg);
  return { dlg, close };
}
