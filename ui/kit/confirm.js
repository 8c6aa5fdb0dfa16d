// The page's dialogs: the backdrop click and the confirm dialog. The DOM is touched only inside
// the functions, so Node loads this module as it is.

// A click closes only when both the press and the release hit the backdrop itself, so a drag
// that starts in a text field and ends outside keeps the dialog.
export function closeOnBackdropClick(overlay, close) {
  let pressedOnBackdrop = false;
  overlay.addEventListener('mousedown', (e) => {
    pressedOnBackdrop = e.target === overlay;
  });
  overlay.addEventListener('click', (e) => {
    const both = pressedOnBackdrop && e.target === overlay;
    pressedOnBackdrop = false;
    if (both) close();
  });
}

// Escape, taken before every other handler, runs `onEscape` (the dialog's own close). Answers the
// function that lets the key go again.
export function takeEscape(target, onEscape) {
  const onKey = (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    onEscape();
  };
  target.addEventListener('keydown', onKey, true);
  return () => target.removeEventListener('keydown', onKey, true);
}

// The confirm dialog of the page. One at a time: opening a second ends the first as cancelled,
// so no caller waits for ever.
let openConfirm = null;

export function customConfirm(message, title = '确认', options = {}) {
  const doc = globalThis.document;
  const overlay = doc?.getElementById('confirm-dialog');
  if (!overlay) return Promise.resolve(Boolean(globalThis.confirm?.(String(message))));
  if (openConfirm) openConfirm.finish(false);

  const { focusOk = false, okText = '确定', cancelText = '取消', anchor = null } = options;
  const box = overlay.querySelector('.confirm-box');
  const okBtn = overlay.querySelector('.confirm-ok');
  const cancelBtn = overlay.querySelector('.confirm-cancel');
  overlay.querySelector('.confirm-title').textContent = String(title ?? '');
  overlay.querySelector('.confirm-message').textContent = String(message ?? '');
  okBtn.textContent = okText;
  cancelBtn.textContent = cancelText;
  if (anchor && Number.isFinite(anchor.x) && Number.isFinite(anchor.y)) {
    overlay.classList.add('at-anchor');
    box.style.left = `${Math.round(anchor.x)}px`;
    box.style.top = `${Math.round(anchor.y)}px`;
  } else {
    overlay.classList.remove('at-anchor');
    box.style.removeProperty('left');
    box.style.removeProperty('top');
  }
  if (overlay !== doc.body.lastElementChild) doc.body.appendChild(overlay);

  return new Promise((resolve) => {
    const onOk = () => entry.finish(true);
    const onCancel = () => entry.finish(false);
    const onBackdrop = (e) => {
      if (e.target === overlay) entry.finish(false);
    };
    const entry = {
      focusOk,
      okBtn,
      cancelBtn,
      finish(result) {
        if (openConfirm !== entry) return;
        openConfirm = null;
        clearTimeout(entry.focusTimer);
        okBtn.removeEventListener('click', onOk);
        cancelBtn.removeEventListener('click', onCancel);
        overlay.removeEventListener('click', onBackdrop);
        overlay.classList.remove('show');
        resolve(result);
      },
    };
    okBtn.addEventListener('click', onOk);
    cancelBtn.addEventListener('click', onCancel);
    overlay.addEventListener('click', onBackdrop);
    openConfirm = entry;
    overlay.classList.add('show');
    entry.focusTimer = setTimeout(() => (focusOk ? okBtn : cancelBtn).focus(), 50);
  });
}

export function isConfirmOpen() {
  return openConfirm !== null;
}

// While the confirm is open it takes every key first: Enter presses the focused dialog button
// (or the default one), Escape cancels, everything else is swallowed. True when it took the key.
export function confirmHandleKey(e) {
  const c = openConfirm;
  if (!c) return false;
  e.preventDefault();
  e.stopPropagation();
  if (e.repeat) return true;
  if (e.key === 'Escape') {
    c.finish(false);
  } else if (e.key === 'Enter') {
    const active = globalThis.document?.activeElement;
    if (active === c.okBtn || active === c.cancelBtn) active.click();
    else (c.focusOk ? c.okBtn : c.cancelBtn).click();
  }
  return true;
}
