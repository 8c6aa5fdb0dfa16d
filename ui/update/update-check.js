// The user's side of updating: a silent check a few seconds after start, the note about an
// earlier update that failed, the "new version" hint in the title bar and the About pane, and the
// update dialog (download with progress and cancel, restart into the new version) with its
// fallback to the web site. Every failure of the automatic path ends in showing no update.

import { invoke as bridgeInvoke, listen as bridgeListen, appVersion as bridgeAppVersion, openUrl as bridgeOpenUrl } from '../page/bridge.js';
import { showToast as pageToast } from '../kit/toast.js';
import { lsGet, lsSet } from '../kit/storage.js';

export const UPDATE_VERSION_URL = 'https://update.vistelo.app/latest.txt';
export const UPDATE_PAGE_URL = 'https://vistelo.app/';
export const DEFAULT_APP_VERSION = '1.15.5';
const DISMISSED_KEY = 'update_dismissed';
const FAILURE_NOTE_AFTER_MS = 1500;
const SILENT_CHECK_AFTER_MS = 3000;

export function parseVersion(v) {
  const m = /^v?(\d+(?:\.\d+)*)$/.exec(String(v ?? '').trim());
  return m ? m[1].split('.').map((p) => Number.parseInt(p, 10)) : null;
}

export function isNewerVersion(remote, current) {
  const a = parseVersion(remote);
  const b = parseVersion(current);
  if (!a || !b) return false;
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

export function formatUpdateBytes(n) {
  if (!(n > 0)) return '';
  const mb = n / 1024 / 1024;
  if (mb >= 1) return `${mb.toFixed(1)} MB`;
  return `${Math.max(1, Math.round(n / 1024))} KB`;
}

// The text under the bar for an `update-progress` payload.
export function progressText(p) {
  if (p.phase === 'ready') return '更新已就绪，正在收尾…';
  if (p.phase === 'verifying') return '正在校验更新包…';
  let text = '正在下载更新…';
  if (p.total > 0) text += ` ${p.percent ?? 0}%`;
  const total = formatUpdateBytes(p.total);
  if (total) text += ` · ${formatUpdateBytes(p.received)} / ${total}`;
  return text;
}

// Only an https page of the release is opened; anything else falls back to the product's page.
export function releasePageUrl(manifest) {
  const url = manifest?.page_url;
  return typeof url === 'string' && url.startsWith('https://') ? url : UPDATE_PAGE_URL;
}

// deps: updateWindowTitle(), confirmDiscardEdits(message), appIconHtml(size),
// closeOnBackdropClick(overlay, close); for tests also doc, invoke, listen, appVersion, openUrl,
// showToast, storage, setTimer, console.
export function createUpdateCheck(deps) {
  const doc = deps.doc ?? globalThis.document;
  const invoke = deps.invoke ?? bridgeInvoke;
  const openUrl = deps.openUrl ?? bridgeOpenUrl;
  const toast = deps.showToast ?? pageToast;
  const setTimer = deps.setTimer ?? setTimeout;
  const log = deps.console ?? console;
  const storage = deps.storage;
  const ignore = () => {};

  let appVersion = DEFAULT_APP_VERSION;
  let latestVersion = null;
  let dialog = null; // {overlay, state: {phase, version, manifest, cancelRequested}, parts}

  function refreshHints() {
    renderAboutUpdateHint();
    deps.updateWindowTitle?.();
  }

  function el(tag, props = {}, style = '') {
    const e = doc.createElement(tag);
    Object.assign(e, props);
    if (style) e.style.cssText = style;
    return e;
  }

  function closeDialog() {
    dialog?.overlay.remove();
    dialog = null;
  }

  function frame(width, version) {
    closeDialog();
    const overlay = el('div', { id: 'update-dialog', className: 'dialog-overlay' });
    const box = el('div', { className: 'dialog' }, `max-width:${width}px;width:calc(100% - 48px);padding:24px;text-align:center`);
    const icon = el('div', {}, 'margin-bottom:8px');
    icon.innerHTML = deps.appIconHtml?.(52) ?? '';
    box.appendChild(icon);
    box.appendChild(el('h3', { textContent: `发现新版本 v${version}` }, 'margin:0 0 8px'));
    overlay.appendChild(box);
    return { overlay, box };
  }

  function buttons(box) {
    const row = el('div', {}, 'display:flex;gap:12px;justify-content:center;margin-top:16px');
    const later = el('button', { id: 'update-later', type: 'button', className: 'dialog-btn dialog-btn-secondary', textContent: '暂不提醒' });
    const go = el('button', { id: 'update-go', type: 'button', className: 'dialog-btn dialog-btn-primary' });
    row.appendChild(later);
    row.appendChild(go);
    box.appendChild(row);
    return { later, go };
  }

  function showFallbackDialog(remote, reason) {
    const { overlay, box } = frame(360, remote);
    const text = el('p', {}, 'margin:0 0 8px;line-height:1.6');
    text.appendChild(doc.createTextNode(`当前版本 v${appVersion}，新版本已发布`));
    text.appendChild(el('br'));
    text.appendChild(doc.createTextNode('自动更新暂不可用，请前往官网下载'));
    box.appendChild(text);
    box.appendChild(el('div', { id: 'update-fallback-reason', textContent: String(reason ?? '') }, 'font-size:12px;white-space:pre-wrap;word-break:break-all;opacity:.75'));
    const { later, go } = buttons(box);
    go.textContent = '前往官网';
    go.addEventListener('click', () => {
      Promise.resolve().then(() => openUrl(UPDATE_PAGE_URL)).catch(ignore);
      closeDialog();
    });
    later.addEventListener('click', () => {
      lsSet(DISMISSED_KEY, remote, storage);
      closeDialog();
    });
    const state = { phase: 'error', version: remote, manifest: null, cancelRequested: false };
    dialog = { overlay, state, parts: {} };
    deps.closeOnBackdropClick?.(overlay, () => closeDialog());
    doc.body.appendChild(overlay);
  }

  function setProgress(parts, percent, text) {
    parts.wrap.hidden = false;
    parts.bar.style.width = `${Math.min(100, Math.max(0, Number(percent) || 0))}%`;
    parts.text.textContent = text;
  }

  function showAutoDialog(manifest) {
    const { overlay, box } = frame(420, manifest.version);
    let sub = `当前版本 v${appVersion}`;
    if (manifest.component_version) sub += ` · 含解码组件 ${manifest.component_version}`;
    const size = formatUpdateBytes(manifest.size);
    if (size) sub += ` · 更新包 ${size}`;
    box.appendChild(el('p', { id: 'update-sub', textContent: sub }, 'margin:0 0 12px;font-size:12px;opacity:.75'));
    const notes = String(manifest.notes ?? '').trim() || '本次更新没有附说明，可前往官网查看。';
    box.appendChild(el('div', { id: 'update-notes', textContent: notes }, 'white-space:pre-wrap;text-align:left;max-height:180px;overflow:auto;font-size:13px;padding:8px 12px;border-radius:8px;background:var(--bg-secondary)'));
    const wrap = el('div', { id: 'update-progress-wrap', hidden: true }, 'margin-top:12px');
    const track = el('div', {}, 'height:6px;border-radius:3px;background:var(--bg-tertiary);overflow:hidden');
    const bar = el('div', { id: 'update-progress-bar' }, 'height:100%;width:0;background:var(--color-brand);transition:width .15s');
    track.appendChild(bar);
    wrap.appendChild(track);
    const text = el('div', { id: 'update-progress-text' }, 'margin-top:6px;font-size:12px;text-align:center');
    wrap.appendChild(text);
    box.appendChild(wrap);
    const error = el('div', { id: 'update-error', hidden: true }, 'margin-top:12px;padding:8px 12px;border-radius:8px;font-size:12px;background:rgba(232,17,35,.12);white-space:pre-wrap;text-align:left');
    box.appendChild(error);
    const { later, go } = buttons(box);
    go.textContent = '立即更新';
    const state = { phase: 'initial', version: manifest.version, manifest, cancelRequested: false };
    const parts = { wrap, bar, text, error, later, go };
    const me = { overlay, state, parts };
    dialog = me;
    const current = () => dialog === me;

    function ready() {
      if (!current() || state.phase === 'applying') return;
      state.phase = 'ready';
      error.hidden = true;
      setProgress(parts, 100, '更新已就绪，重启后生效');
      later.textContent = '稍后';
      go.disabled = false;
      go.textContent = '重启并更新';
    }
    function fail(message) {
      if (!current()) return;
      state.phase = 'error';
      error.hidden = false;
      error.textContent = message || '更新失败';
      wrap.hidden = true;
      later.disabled = false;
      later.textContent = '关闭';
      go.disabled = false;
      go.textContent = '前往官网下载';
    }
    function downloadingLook(percent, text) {
      state.phase = 'downloading';
      error.hidden = true;
      later.textContent = '取消';
      go.disabled = true;
      go.textContent = '正在下载…';
      setProgress(parts, percent, text);
    }
    async function download() {
      if (state.phase === 'downloading' || state.phase === 'applying') return;
      state.cancelRequested = false;
      downloadingLook(0, '正在下载更新…');
      try {
        await invoke('download_update_cmd');
        ready();
      } catch (err) {
        const message = String(err ?? '');
        if (state.cancelRequested && message.includes('已取消')) {
          if (current()) closeDialog();
          toast('已取消更新', 'info', 1800);
        } else {
          fail(`下载更新失败：${message}`);
        }
      }
    }
    function cancel() {
      if (state.phase !== 'downloading') return;
      state.cancelRequested = true;
      later.textContent = '正在取消…';
      Promise.resolve().then(() => invoke('cancel_update_cmd')).catch(ignore);
    }
    async function apply() {
      if (state.phase === 'applying') return;
      const confirmed = deps.confirmDiscardEdits ? await deps.confirmDiscardEdits('有未保存的编辑，更新将丢失修改，确定吗？') : true;
      if (!confirmed) return;
      state.phase = 'applying';
      later.disabled = true;
      go.disabled = true;
      go.textContent = '正在重启…';
      try {
        await invoke('apply_update_cmd');
        toast('正在重启完成更新…', 'info', 2000);
        setTimer(() => {
          Promise.resolve().then(() => invoke('exit_app')).catch(ignore);
        }, 300);
      } catch (err) {
        fail(`启动更新失败：${String(err ?? '')}`);
      }
    }
    later.addEventListener('click', () => {
      if (state.phase === 'downloading') return cancel();
      if (state.phase === 'initial') lsSet(DISMISSED_KEY, state.version, storage);
      closeDialog();
    });
    go.addEventListener('click', () => {
      if (state.phase === 'ready') return apply();
      if (state.phase === 'error') {
        Promise.resolve().then(() => openUrl(releasePageUrl(manifest))).catch(ignore);
        return undefined;
      }
      return download();
    });
    deps.closeOnBackdropClick?.(overlay, () => {
      if (state.phase !== 'downloading' && state.phase !== 'applying' && current()) closeDialog();
    });
    doc.body.appendChild(overlay);
    me.ready = ready;

    // Reopened while the back end downloads or holds a staged package: pick that up.
    Promise.resolve()
      .then(() => invoke('update_state_cmd'))
      .then((s) => {
        if (!current() || state.phase === 'ready' || state.phase === 'applying' || !s) return;
        if (s.ready && s.version === state.version) return ready();
        if (s.downloading) {
          const pct = s.total > 0 ? Math.round((s.received / s.total) * 100) : 0;
          downloadingLook(pct, s.total > 0 ? `正在下载更新… ${pct}%` : '正在下载更新…');
        }
        return undefined;
      })
      .catch(ignore);
    return me;
  }

  async function openUpdateDialog(remote) {
    let manifest;
    try {
      manifest = await invoke('check_update_manifest_cmd');
    } catch (err) {
      showFallbackDialog(remote, String(err ?? ''));
      return;
    }
    if (manifest == null) {
      latestVersion = null;
      refreshHints();
      toast(`已是最新版本 v${appVersion}`, 'success', 1800);
      return;
    }
    if (manifest.version !== remote) {
      latestVersion = manifest.version;
      refreshHints();
    }
    showAutoDialog(manifest);
  }

  async function checkForUpdate(manual = false) {
    try {
      const remote = String((await invoke('check_update_cmd', { url: UPDATE_VERSION_URL })) ?? '').trim();
      if (!parseVersion(remote)) throw new Error(`无效版本号: ${remote.slice(0, 32)}`);
      if (!isNewerVersion(remote, appVersion)) {
        latestVersion = null;
        refreshHints();
        if (manual) toast(`已是最新版本 v${appVersion}`, 'success', 1800);
        return;
      }
      latestVersion = remote;
      refreshHints();
      if (!manual && lsGet(DISMISSED_KEY, storage) === remote) return;
      await openUpdateDialog(remote);
    } catch (err) {
      log.warn?.('update check failed', err);
      const message = err instanceof Error ? err.message : String(err ?? '');
      if (manual) toast(`检查更新失败：${message}`, 'info', 2600);
    }
  }

  function renderAboutUpdateHint() {
    const version = doc.getElementById?.('about-version');
    if (!version) return;
    let hint = doc.getElementById('about-update-hint');
    if (!latestVersion) {
      hint?.remove();
      return;
    }
    if (!hint) {
      hint = el('span', { id: 'about-update-hint', title: '查看更新' }, 'color:var(--color-brand);font-size:12px;font-weight:600;cursor:pointer;margin-left:6px');
      hint.addEventListener('click', () => {
        if (latestVersion) openUpdateDialog(latestVersion);
      });
      version.after(hint);
    }
    hint.textContent = `→ 有新版本 v${latestVersion} 发布`;
  }

  function onProgress(event) {
    const p = event?.payload;
    if (!p || !dialog || p.version !== dialog.state.version || !dialog.parts.wrap) return;
    const pct = p.percent ?? 0;
    setProgress(dialog.parts, pct, progressText(p));
  }

  function start() {
    (deps.listen ?? bridgeListen)('update-progress', onProgress).catch(ignore);
    Promise.resolve()
      .then(() => (deps.appVersion ?? bridgeAppVersion)())
      .then((v) => {
        if (!v) return;
        appVersion = String(v);
        const about = doc.getElementById?.('about-version');
        if (about) about.textContent = `v${appVersion}`;
        deps.updateWindowTitle?.();
      })
      .catch(ignore);
    setTimer(() => {
      Promise.resolve()
        .then(() => invoke('take_update_failure_cmd'))
        .then((note) => {
          if (note) toast(String(note), 'error', 9000);
        })
        .catch(ignore);
    }, FAILURE_NOTE_AFTER_MS);
    setTimer(() => checkForUpdate(false), SILENT_CHECK_AFTER_MS);
  }

  return {
    start,
    getAppVersion: () => appVersion,
    getLatestVersion: () => latestVersion,
    checkForUpdate,
    renderAboutUpdateHint,
    dialogState: () => dialog?.state ?? null,
  };
}

let instance = null;

// Called once by the main page module at start: starts the version query, the failure note and
// the silent check.
export function initUpdateCheck(deps) {
  if (instance) return instance;
  instance = createUpdateCheck(deps);
  instance.start();
  return instance;
}

export const getAppVersion = () => instance?.getAppVersion() ?? DEFAULT_APP_VERSION;
export const getLatestVersion = () => instance?.getLatestVersion() ?? null;
export const checkForUpdate = (manual = false) => instance?.checkForUpdate(manual) ?? Promise.resolve();
export const renderAboutUpdateHint = () => instance?.renderAboutUpdateHint();
