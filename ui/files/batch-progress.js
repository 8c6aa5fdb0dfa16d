// The progress window of long file operations: a title, a status line, a counter, a bar, a
// list of failures and one button that cancels while the work runs and closes it afterwards.
// The DOM is touched only inside the functions, so Node loads this module as it is.

// The window on screen; one at a time, since its overlay covers the page.
let shown = null;

// The bar's width in percent for `current` of `total`; 0 while the total is unknown.
export function progressPercent(current, total) {
  const c = Number(current) || 0;
  const t = Number(total) || 0;
  if (t <= 0) return 0;
  return Math.max(0, Math.min(100, Math.round((c / t) * 100)));
}

function make(doc, tag, props = {}, style = '') {
  const e = doc.createElement(tag);
  Object.assign(e, props);
  if (style) e.style.cssText = style;
  return e;
}

// Opens the window for `total` steps (0 when the total is learnt later, as from a stream of
// progress events) and answers its controller:
//   update(current, total, status?)  moves the bar and the counter, and the status line if given;
//   addError(text)                   appends "✗ text" to the failure list;
//   finish()                         the button becomes "关闭";
//   close()                          removes the window;
//   isCancelled()                    whether the user pressed "取消".
// options.onCancel runs once when the user cancels (a stream's owner may stop its source there).
// Every call does nothing once the window is gone.
export function showBatchProgress(title, total, options = {}) {
  const doc = options.doc ?? globalThis.document;
  shown?.close();
  let cancelled = false;
  let finished = false;
  let gone = false;

  const overlay = make(doc, 'div', { id: 'batch-progress', className: 'dialog-overlay' });
  const box = make(doc, 'div', { className: 'dialog batch-progress' },
    'max-width:400px;width:calc(100% - 48px);padding:20px 24px');
  const heading = make(doc, 'h3', { id: 'batch-progress-title', textContent: String(title ?? '') },
    'margin:0 0 12px;font-size:15px');
  const status = make(doc, 'div', { id: 'batch-progress-status', textContent: '准备中...' },
    'font-size:13px;color:var(--color-fg-secondary);white-space:nowrap;overflow:hidden;text-overflow:ellipsis');
  const count = make(doc, 'div', { id: 'batch-progress-count', textContent: `0 / ${Number(total) || 0}` },
    'margin:6px 0;font-size:13px;font-variant-numeric:tabular-nums');
  const track = make(doc, 'div', { className: 'batch-progress-track' },
    'height:8px;border-radius:4px;background:var(--color-bg-tertiary);overflow:hidden');
  const bar = make(doc, 'div', { id: 'batch-progress-bar' },
    'height:8px;width:0%;background:var(--color-brand);transition:width 0.2s');
  const errors = make(doc, 'div', { id: 'batch-progress-errors' },
    'max-height:100px;overflow-y:auto;margin-top:8px;font-size:12px');
  const row = make(doc, 'div', {}, 'display:flex;justify-content:flex-end;margin-top:12px');
  const button = make(doc, 'button', {
    id: 'batch-progress-cancel', type: 'button', className: 'dialog-btn dialog-btn-secondary', textContent: '取消',
  });
  track.appendChild(bar);
  row.appendChild(button);
  box.append(heading, status, count, track, errors, row);
  overlay.appendChild(box);
  doc.body.appendChild(overlay);

  const controller = {
    update(current, all, text) {
      if (gone) return;
      bar.style.width = `${progressPercent(current, all)}%`;
      count.textContent = `${Number(current) || 0} / ${Number(all) || 0}`;
      if (text !== undefined && text !== null) status.textContent = String(text);
    },
    addError(text) {
      if (gone) return;
      errors.appendChild(make(doc, 'div', { className: 'batch-progress-error', textContent: `✗ ${text}` },
        'color:var(--state-error);word-break:break-all'));
    },
    finish() {
      if (gone) return;
      finished = true;
      button.textContent = '关闭';
      button.disabled = false;
    },
    close() {
      if (gone) return;
      gone = true;
      overlay.remove();
      if (shown === controller) shown = null;
    },
    isCancelled: () => cancelled,
  };
  button.addEventListener('click', () => {
    if (finished) {
      controller.close();
      return;
    }
    if (cancelled) return;
    cancelled = true;
    button.textContent = '取消中...';
    button.disabled = true;
    options.onCancel?.();
  });
  shown = controller;
  return controller;
}
