// The page's shared kit: bounded concurrency, sizes, paths, escaping, storage writes, the toast,
// the confirm dialog and the folder watch. Nothing here knows about a particular feature; the DOM
// is touched only inside the functions that need it, so Node loads this module as it is.

export const THUMB_STEP = 64;

// Extensions registered as the default viewer. No RAW or PSD: those need an optional component,
// and an association would turn a double-click into an error.
export const ASSOC_EXTS = Object.freeze([
  'jpg', 'jpeg', 'png', 'bmp', 'gif', 'webp', 'tiff', 'tif', 'ico', 'svg', 'heic', 'heif', 'jxl',
]);

// Runs worker(item, index) over items with at most `limit` in flight; resolves to the results in
// input order. Each item may make the back end decode a whole photo, so unbounded parallel calls
// would exhaust its memory. A worker failure rejects at once; the other runners still finish.
export function mapLimit(items, limit, worker) {
  const list = Array.from(items ?? []);
  const results = new Array(list.length);
  const runners = Math.max(1, Math.min(Number(limit) || 0, list.length));
  let next = 0;
  return new Promise((resolve, reject) => {
    let active = runners;
    let failed = false;
    const run = async () => {
      while (next < list.length) {
        const i = next++;
        try {
          const r = await worker(list[i], i);
          if (!failed) results[i] = r;
        } catch (err) {
          if (!failed) {
            failed = true;
            reject(err);
          }
        }
      }
      if (--active === 0 && !failed) resolve(results);
    };
    for (let r = 0; r < runners; r++) run();
  });
}

function pixelRatio(ratio) {
  const r = ratio ?? globalThis.devicePixelRatio;
  return typeof r === 'number' && r > 0 ? r : 1;
}

// Long edge in device pixels to ask of the thumbnail command for a cell `cssPx` wide. Stepped so
// that a window resize does not ask (and cache) a new size every few pixels.
export function thumbMaxForPx(cssPx, ratio) {
  const need = Math.ceil(cssPx * pixelRatio(ratio));
  const stepped = Math.ceil(need / THUMB_STEP) * THUMB_STEP;
  return Math.min(1024, Math.max(128, stepped));
}

// Publishes an image's physical size as CSS upper bounds, so that 100 % is one image pixel per
// screen pixel. A missing size clears them, so a new image never starts at the old one's size.
export function applyNatSize(el, w, h, ratio) {
  if (!el || !el.style) return;
  const width = w ?? el.naturalWidth ?? el.width;
  const height = h ?? el.naturalHeight ?? el.height;
  if (!width || !height) {
    el.style.removeProperty('--img-nat-w');
    el.style.removeProperty('--img-nat-h');
    return;
  }
  const r = pixelRatio(ratio);
  el.style.setProperty('--img-nat-w', `${width / r}px`);
  el.style.setProperty('--img-nat-h', `${height / r}px`);
}

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Every text from files, plug-ins or the back end goes through this before it enters markup.
export function escHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/[&<>"']/g, (c) => ESC[c]);
}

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

// The toast: plain text only, so a file name can never become markup.
export function showToast(message, type = 'info', duration = 2500) {
  const doc = globalThis.document;
  const box = doc?.getElementById('toast-container');
  if (!box) return;
  const t = doc.createElement('div');
  t.className = `toast toast-${type}`;
  t.textContent = String(message ?? '');
  box.appendChild(t);
  requestAnimationFrame(() => t.classList.add('toast-show'));
  setTimeout(() => {
    t.classList.remove('toast-show');
    setTimeout(() => t.remove(), 300);
  }, duration);
}

// The back end watches one folder at a time. Registrations run in the order the user switched
// folders, and a slow one never overrides the latest choice.
export function createDirectoryWatcher(warn = (...a) => console.warn(...a)) {
  let requested = null;
  let chain = Promise.resolve();
  return function watchDirectory(invoke, dir) {
    if (!dir || dir === requested) return chain;
    requested = dir;
    chain = chain.then(async () => {
      if (requested !== dir) return;
      try {
        await invoke('watch_dir', { dir });
      } catch (err) {
        if (requested === dir) requested = null;
        warn('监视目录失败', dir, err);
      }
    });
    return chain;
  };
}

export const watchDirectory = createDirectoryWatcher();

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
