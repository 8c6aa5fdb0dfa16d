// The key quick reference "快捷键速查": the rows of the key table grouped by section, in the order
// the sections first appear. Opened by F1, "?" and the browser's key button.

import { h, modalKeys } from './settings-dom.js';
import { shortcutHelpRows, groupHelpRows } from '../page/shortcuts.js';
import { closeOnBackdropClick } from '../kit/confirm.js';

let open = null;

export function isShortcutsHelpOpen() {
  return open !== null;
}

export function closeShortcutsHelp() {
  open?.close();
}

export function openShortcutsHelp() {
  open?.close();
  const sections = groupHelpRows(shortcutHelpRows());
  const overlay = h('div', { class: 'dialog-overlay', id: 'shortcuts-help-overlay' });
  const close = () => {
    if (open?.overlay !== overlay) return;
    overlay.remove();
    open = null;
  };
  overlay.append(h('div', { class: 'dialog shortcuts-help', id: 'shortcuts-help', role: 'dialog' },
    h('div', { class: 'dialog-header' }, h('span', {}, '快捷键速查'),
      h('button', { type: 'button', class: 'dialog-close', id: 'shortcuts-help-close', title: '关闭', onclick: close }, '×')),
    h('div', { class: 'dialog-body shortcuts-help-body' },
      sections.map((s) => h('div', { class: 'shortcuts-help-section' },
        h('div', { class: 'shortcuts-help-title' }, s.section),
        s.rows.map((r) => h('div', { class: 'shortcuts-help-row' },
          h('span', { class: 'shortcuts-help-desc' }, r.desc),
          h('span', { class: 'shortcuts-help-keys' }, r.keys))))))));
  closeOnBackdropClick(overlay, close);
  globalThis.document.body.append(overlay);
  open = { overlay, close };
}

export const shortcutsHelpHandleKey = modalKeys(() => open);

globalThis.addEventListener?.('open-shortcuts', () => openShortcutsHelp());
