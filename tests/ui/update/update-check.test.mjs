import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createUpdateCheck, parseVersion, isNewerVersion, formatUpdateBytes, progressText, releasePageUrl, UPDATE_PAGE_URL,
} from '../../../ui/update/update-check.js';

// A small document: enough elements for the dialogs, the About pane and the title hint.
class El {
  constructor(tag) {
    Object.assign(this, { tagName: tag, children: [], parent: null, style: {}, hidden: false, disabled: false, textContent: '', id: '', listeners: {} });
  }
  appendChild(c) { c.parent = this; this.children.push(c); return c; }
  remove() { if (this.parent) this.parent.children = this.parent.children.filter((x) => x !== this); this.parent = null; }
  after(n) { const s = this.parent.children; n.parent = this.parent; s.splice(s.indexOf(this) + 1, 0, n); }
  addEventListener(type, fn) { (this.listeners[type] ??= []).push(fn); }
  click() { for (const fn of this.listeners.click ?? []) fn({ target: this }); }
  get text() { return this.textContent + this.children.map((c) => c.text).join(''); }
}
function makeDoc() {
  const body = new El('body');
  const find = (node, id) => (node.id === id ? node : node.children.map((c) => find(c, id)).find(Boolean) ?? null);
  return { body, createElement: (t) => new El(t), createTextNode: (t) => Object.assign(new El('#text'), { textContent: t }), getElementById: (id) => find(body, id) };
}

const flush = async () => { for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r)); };

// The page around the module: a bridge whose commands the test answers, timers it fires, and
// everything the module shows.
function harness(answers = {}) {
  const doc = makeDoc();
  const calls = [];
  const toasts = [];
  const opened = [];
  const timers = [];
  const store = new Map();
  let titles = 0;
  let progress = null;
  const deferred = {};
  const invoke = (name, args) => {
    calls.push(args === undefined ? name : [name, args]);
    const a = answers[name];
    if (a === 'defer') return new Promise((resolve, reject) => { deferred[name] = { resolve, reject }; });
    if (a instanceof Error) return Promise.reject(a.message);
    return Promise.resolve(typeof a === 'function' ? a(args) : a ?? null);
  };
  const check = createUpdateCheck({
    doc, invoke,
    listen: async (event, fn) => { if (event === 'update-progress') progress = fn; },
    appVersion: async () => '1.15.5',
    openUrl: async (url) => opened.push(url),
    showToast: (text, kind, ms) => toasts.push([text, kind, ms]),
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) },
    setTimer: (fn, ms) => timers.push({ fn, ms }),
    updateWindowTitle: () => { titles++; },
    confirmDiscardEdits: async () => true,
    appIconHtml: () => '<img>',
    closeOnBackdropClick: () => {},
    console: { warn: () => {} },
  });
  const fire = async (ms) => { for (const t of timers.filter((t) => t.ms === ms)) t.fn(); await flush(); };
  const el = (id) => doc.getElementById(id);
  return { doc, check, calls, toasts, opened, store, timers, fire, el, deferred, emit: (p) => progress?.({ payload: p }), titles: () => titles };
}

const manifest = (over = {}) => ({ schema: 0, version: '1.16.0', url: 'https://update.test/p.zip', sha256: 'a'.repeat(64), size: 3 * 1024 * 1024, component_version: '', notes: '修复', pub_date: '', page_url: '', platform: '', ...over });

test('version texts, byte sizes and progress lines', () => {
  assert.deepEqual(parseVersion(' v1.16 '), [1, 16]);
  assert.equal(parseVersion('<html>'), null);
  assert.equal(parseVersion('1..2'), null);
  for (const [remote, newer] of [['1.15.6', true], ['v1.15.10', true], ['1.15.5.0', false], ['1.15', false], ['x', false]])
    assert.equal(isNewerVersion(remote, '1.15.5'), newer, remote);
  assert.deepEqual([0, -1, 100, 2048, 1048576, 3.5 * 1048576].map(formatUpdateBytes), ['', '', '1 KB', '2 KB', '1.0 MB', '3.5 MB']);
  assert.equal(progressText({ phase: 'downloading', received: 1048576, total: 2097152, percent: 50 }), '正在下载更新… 50% · 1.0 MB / 2.0 MB');
  assert.equal(progressText({ phase: 'downloading', received: 10, total: 0, percent: 0 }), '正在下载更新…');
  assert.equal(progressText({ phase: 'verifying' }), '正在校验更新包…');
  assert.equal(progressText({ phase: 'ready' }), '更新已就绪，正在收尾…');
  assert.equal(releasePageUrl({ page_url: 'https://vistelo.app/r/1.16' }), 'https://vistelo.app/r/1.16');
  assert.equal(releasePageUrl({ page_url: 'http://vistelo.app/r' }), UPDATE_PAGE_URL);
  assert.equal(releasePageUrl({ page_url: 'javascript:alert(1)' }), UPDATE_PAGE_URL);
});

test('start: the failure note after 1.5 s, the silent check after 3 s, then the dialog', async () => {
  const h = harness({ take_update_failure_cmd: '更新到 v1.16.0 失败：x', check_update_cmd: ' v1.16.0\n', check_update_manifest_cmd: manifest(), update_state_cmd: { phase: 'idle' } });
  h.check.start();
  await flush();
  assert.deepEqual(h.timers.map((t) => t.ms), [1500, 3000]);
  assert.equal(h.calls.length, 0);
  await h.fire(1500);
  assert.deepEqual(h.toasts, [['更新到 v1.16.0 失败：x', 'error', 9000]]);
  await h.fire(3000);
  assert.deepEqual(h.calls.slice(1, 3), [['check_update_cmd', { url: 'https://update.vistelo.app/latest.txt' }], 'check_update_manifest_cmd']);
  // The text said v1.16.0; the manifest's own version text wins.
  assert.equal(h.check.getLatestVersion(), '1.16.0');
  assert.ok(h.titles() >= 2);
  assert.equal(h.el('update-dialog').children[0].children[1].textContent, '发现新版本 v1.16.0');
  assert.equal(h.el('update-sub').textContent, '当前版本 v1.15.5 · 更新包 3.0 MB');
  assert.equal(h.el('update-notes').textContent, '修复');
  assert.equal(h.el('update-go').textContent, '立即更新');
  assert.equal(h.check.dialogState().phase, 'initial');
});

test('checks: current version, a broken answer, a postponed version and a rejected manifest', async () => {
  const current = harness({ check_update_cmd: '1.15.5' });
  await current.check.checkForUpdate(true);
  assert.deepEqual(current.toasts, [['已是最新版本 v1.15.5', 'success', 1800]]);
  await current.check.checkForUpdate(false);
  assert.equal(current.toasts.length, 1);

  const html = '<!doctype html><html><head><title>x</title></head></html>';
  const broken = harness({ check_update_cmd: html });
  await broken.check.checkForUpdate(false);
  assert.deepEqual(broken.toasts, []);
  await broken.check.checkForUpdate(true);
  assert.deepEqual(broken.toasts, [[`检查更新失败：无效版本号: ${html.slice(0, 32)}`, 'info', 2600]]);

  const later = harness({ check_update_cmd: '1.16.0', check_update_manifest_cmd: manifest(), update_state_cmd: {} });
  later.store.set('update_dismissed', '1.16.0');
  await later.check.checkForUpdate(false);
  assert.equal(later.el('update-dialog'), null);
  assert.equal(later.check.getLatestVersion(), '1.16.0');
  await later.check.checkForUpdate(true);
  assert.ok(later.el('update-dialog'));
  // "暂不提醒" in the first phase postpones that version.
  later.store.clear();
  later.el('update-later').click();
  assert.equal(later.store.get('update_dismissed'), '1.16.0');
  assert.equal(later.el('update-dialog'), null);

  const refused = harness({ check_update_cmd: '1.16.0', check_update_manifest_cmd: new Error('本程序由系统的软件包管理器安装，请通过软件包管理器更新') });
  await refused.check.checkForUpdate(false);
  assert.equal(refused.el('update-fallback-reason').textContent, '本程序由系统的软件包管理器安装，请通过软件包管理器更新');
  refused.el('update-go').click();
  await flush();
  assert.deepEqual(refused.opened, [UPDATE_PAGE_URL]);
  assert.equal(refused.el('update-dialog'), null);

  const renamed = harness({ check_update_cmd: '1.16.0', check_update_manifest_cmd: manifest({ version: '1.16.1' }), update_state_cmd: {} });
  await renamed.check.checkForUpdate(false);
  assert.equal(renamed.check.getLatestVersion(), '1.16.1');
  const none = harness({ check_update_cmd: '1.16.0', check_update_manifest_cmd: null });
  await none.check.checkForUpdate(false);
  assert.equal(none.check.getLatestVersion(), null);
  assert.deepEqual(none.toasts, [['已是最新版本 v1.15.5', 'success', 1800]]);
});

test('download with progress, ready, then apply and exit', async () => {
  const h = harness({ check_update_cmd: '1.16.0', check_update_manifest_cmd: manifest(), update_state_cmd: {}, download_update_cmd: 'defer', apply_update_cmd: null });
  h.check.start(); // registers the progress listener
  await h.check.checkForUpdate(true);
  h.el('update-go').click();
  await flush();
  assert.equal(h.check.dialogState().phase, 'downloading');
  assert.equal(h.el('update-go').disabled, true);
  assert.equal(h.el('update-later').textContent, '取消');
  h.emit({ phase: 'downloading', received: 1048576, total: 2097152, percent: 50, version: '1.17.0' });
  assert.equal(h.el('update-progress-text').textContent, '正在下载更新…');
  h.emit({ phase: 'downloading', received: 1048576, total: 2097152, percent: 50, version: '1.16.0' });
  assert.equal(h.el('update-progress-bar').style.width, '50%');
  assert.equal(h.el('update-progress-text').textContent, '正在下载更新… 50% · 1.0 MB / 2.0 MB');
  h.emit({ phase: 'ready', received: 2097152, total: 2097152, percent: 100, version: '1.16.0' });
  assert.equal(h.el('update-progress-text').textContent, '更新已就绪，正在收尾…');
  assert.equal(h.el('update-go').disabled, true); // the restart waits for the command's reply
  h.deferred.download_update_cmd.resolve(null);
  await flush();
  assert.equal(h.check.dialogState().phase, 'ready');
  assert.equal(h.el('update-go').textContent, '重启并更新');
  assert.equal(h.el('update-later').textContent, '稍后');
  h.el('update-go').click();
  await flush();
  assert.ok(h.calls.includes('apply_update_cmd'));
  assert.deepEqual(h.toasts.at(-1), ['正在重启完成更新…', 'info', 2000]);
  assert.equal(h.calls.includes('exit_app'), false);
  await h.fire(300);
  assert.ok(h.calls.includes('exit_app'));
});

test('cancel, failures and the release page', async () => {
  const h = harness({ check_update_cmd: '1.16.0', check_update_manifest_cmd: manifest({ page_url: 'http://vistelo.app/r' }), update_state_cmd: {}, download_update_cmd: 'defer' });
  await h.check.checkForUpdate(true);
  h.el('update-go').click();
  await flush();
  h.el('update-later').click();
  await flush();
  assert.ok(h.calls.includes('cancel_update_cmd'));
  assert.equal(h.el('update-later').textContent, '正在取消…');
  h.deferred.download_update_cmd.reject('已取消');
  await flush();
  assert.equal(h.el('update-dialog'), null);
  assert.deepEqual(h.toasts.at(-1), ['已取消更新', 'info', 1800]);

  // A cancel answered by another failure shows that failure.
  await h.check.checkForUpdate(true);
  h.el('update-go').click();
  await flush();
  h.el('update-later').click();
  h.deferred.download_update_cmd.reject('HTTP 302');
  await flush();
  assert.equal(h.check.dialogState().phase, 'error');
  assert.equal(h.el('update-error').hidden, false);
  assert.equal(h.el('update-error').textContent, '下载更新失败：HTTP 302');
  assert.equal(h.el('update-go').textContent, '前往官网下载');
  h.el('update-go').click();
  await flush();
  assert.deepEqual(h.opened, [UPDATE_PAGE_URL]); // the manifest's page is not https
});

test('a reopened dialog picks up a staged package; the About hint appears once', async () => {
  const h = harness({ check_update_cmd: '1.16.0', check_update_manifest_cmd: manifest(), update_state_cmd: { phase: 'ready', ready: true, version: '1.16.0', downloading: false } });
  const about = h.doc.body.appendChild(Object.assign(new El('span'), { id: 'about-version' }));
  await h.check.checkForUpdate(true);
  await flush();
  assert.equal(h.check.dialogState().phase, 'ready');
  h.check.renderAboutUpdateHint();
  h.check.renderAboutUpdateHint();
  const hints = h.doc.body.children.filter((c) => c.id === 'about-update-hint');
  assert.equal(hints.length, 1);
  assert.equal(h.doc.body.children[h.doc.body.children.indexOf(about) + 1], hints[0]);
  assert.equal(hints[0].textContent, '→ 有新版本 v1.16.0 发布');

  const down = harness({ check_update_cmd: '1.16.0', check_update_manifest_cmd: manifest(), update_state_cmd: { downloading: true, received: 1, total: 4 } });
  await down.check.checkForUpdate(true);
  await flush();
  assert.equal(down.check.dialogState().phase, 'downloading');
  assert.equal(down.el('update-progress-text').textContent, '正在下载更新… 25%');
});
