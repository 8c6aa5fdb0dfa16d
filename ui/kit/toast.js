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
