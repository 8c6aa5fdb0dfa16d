// The settings dialog: nine panes in one box, each control bound to its owner (the settings file
// through the page's store, the page's local storage, or a back-end command). The dialog keeps no
// copy of a state that lives elsewhere: it reads the owners when it opens and shows what they
// answer after every change. One dialog at a time; opening it again rebuilds it.

import { h, button, modalKeys } from './settings-dom.js';
import { PANE_IDS, initialPaneOf } from './settings-logic.js';
import { appearancePane, togglesPane, keysPane, aboutPane, ossPane } from './settings-panes-basic.js';
import { systemPane } from './settings-pane-system.js';
import { capturePane } from './settings-pane-capture.js';
import { ocrPane, pluginsPane } from './settings-pane-components.js';
import { invoke } from '../page/bridge.js';
import { loadSettings, updateSettings } from '../page/settings-store.js';
import { showToast } from '../kit/toast.js';
import { lsGet, lsSet } from '../kit/storage.js';
import { getIconSVG } from '../kit/icons.js';

const NAV = Object.freeze({
  appearance: { text: '外观', icon: 'theme', build: appearancePane },
  toggles: { text: '开关', icon: 'toggle', build: togglesPane },
  ocr: { text: '识别', icon: 'ocr', build: ocrPane },
  capture: { text: '截屏', icon: 'camera', build: capturePane },
  keys: { text: '键位', icon: 'keyboard', build: keysPane },
  plugins: { text: '插件', icon: 'archive', build: pluginsPane },
  system: { text: '系统', icon: 'settings', build: systemPane },
  about: { text: '关于', icon: 'info', build: aboutPane },
  oss: { text: '致谢', icon: 'check', build: ossPane },
});

let deps = null;
let open = null; // {overlay, panes, close}

export function initSettingsDialog(d) {
  deps = d;
}

export function isSettingsDialogOpen() {
  return open !== null;
}

export function closeSettingsDialog() {
  open?.close();
}

export function openSettingsDialog(initialPane) {
  if (!deps) return;
  open?.close();
  const doc = globalThis.document;
  const ctx = {
    deps,
    invoke: (name, args) => Promise.resolve().then(() => invoke(name, args ?? {})),
    load: () => loadSettings(),
    // Every write is a patch of named keys, merged into a fresh read under the store's queue.
    update: (patch) => updateSettings((record) => {
      Object.assign(record, patch);
    }),
    toast: showToast,
    lsGet: (k) => lsGet(k),
    lsSet: (k, v) => lsSet(k, v),
  };
  const ids = PANE_IDS.filter((id) => id !== 'toggles' || deps.featureSwitches.list.length > 0);
  const panes = new Map();
  const nav = h('div', { class: 'settings-nav', id: 'settings-nav' });
  const body = h('div', { class: 'settings-pane' });
  for (const id of ids) {
    const spec = NAV[id];
    const pane = spec.build(ctx);
    const el = h('div', { class: 'settings-pane-page', id: `settings-pane-${id}`, dataset: { pane: id } }, pane.el);
    el.hidden = true;
    body.append(el);
    const btn = h('button', {
      type: 'button',
      class: 'settings-nav-btn',
      id: `settings-nav-${id}`,
      dataset: { pane: id },
      onclick: () => show(id),
    });
    btn.innerHTML = getIconSVG(spec.icon, 15);
    btn.append(h('span', {}, spec.text));
    nav.append(btn);
    panes.set(id, { ...pane, el, btn });
  }

  let current = null;
  function show(id) {
    if (current === 'appearance' && id !== 'appearance') panes.get('appearance')?.hideExtras?.();
    current = id;
    for (const [pid, p] of panes) {
      p.el.hidden = pid !== id;
      p.btn.classList.toggle('active', pid === id);
    }
    body.scrollTop = 0;
  }

  const close = () => {
    if (open?.overlay !== overlay) return;
    for (const p of panes.values()) p.close?.();
    overlay.remove();
    open = null;
  };
  const overlay = h('div', { class: 'dialog-overlay settings-overlay', id: 'settings-overlay' },
    h('div', { class: 'dialog settings-dialog', id: 'settings-dialog', role: 'dialog' },
      h('div', { class: 'dialog-header' }, h('span', {}, '设置'),
        h('button', { type: 'button', class: 'dialog-close', id: 'settings-close', title: '关闭', onclick: close }, '×')),
      h('div', { class: 'settings-layout' }, nav, body),
      h('div', { class: 'dialog-footer' }, button('关闭', { id: 'settings-close-btn', onclick: close }))));
  doc.body.append(overlay);
  open = { overlay, panes, close };

  show(initialPaneOf(initialPane, deps.featureSwitches.list.length));
  deps.themeState.syncAppearanceSettingsUI();
  for (const p of panes.values()) {
    p.afterMount?.();
    Promise.resolve().then(() => p.load?.()).catch(() => {});
  }
}

// A key being recorded never gets here: its button keeps it.
export const settingsHandleKey = modalKeys(() => open);

// The in-page opener: the browser toolbar's settings button.
globalThis.addEventListener?.('open-settings', (e) => openSettingsDialog(e?.detail?.pane));
