// The settings dialog and the key quick reference in the real window: every pane with its rows,
// the theme and accent, the filmstrip and feature switches as the viewer shows them, autostart
// and the default-viewer entry as the desktop sees them, and F1 / Escape.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { Keys, lowerHalfShare, programs, readPng, startTool, useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

const PAST_FIRST_RUN = { first_run_done: true };

async function startShown(t, options = {}) {
  const app = await startVistelo(t, desktop, { settings: PAST_FIRST_RUN, ...options });
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await app.session.waitFor(() => ['viewer-overlay', 'browser-container'].some((id) => document.getElementById(id)?.hidden === false),
    { what: 'page started' });
  return app;
}

async function openSettings(session) {
  await session.pressKeys([','], [Keys.Control]);
  await session.waitFor(() => document.getElementById('settings-overlay'), { what: 'settings dialog open' });
}

const closeSettings = async (session) => {
  await (await session.find('#settings-close-btn')).click();
  await session.waitFor(() => !document.getElementById('settings-overlay'), { what: 'settings dialog closed' });
};

// A real click on a switch's track (the checkbox itself is invisible).
// The pane scrolls; the control is brought into view first, as a user would.
async function flip(session, id) {
  await session.execute((i) => document.getElementById(i).parentElement.scrollIntoView({ block: 'center' }), id);
  await (await session.find(`#${id} + .track`)).click();
}
const checked = (session, id) => session.execute((i) => document.getElementById(i).checked, id);

// The pane shown and the texts and ids it holds.
const paneState = (session) => session.execute(() => {
  const shown = [...document.querySelectorAll('.settings-pane-page')].filter((p) => !p.hidden);
  const pane = shown[0];
  return {
    shown: shown.map((p) => p.dataset.pane),
    active: document.querySelector('.settings-nav-btn.active')?.dataset.pane ?? null,
    titles: [...(pane?.querySelectorAll('.settings-row:not([hidden]) > .settings-row-text > .title') ?? [])].map((e) => e.textContent),
    ids: [...(pane?.querySelectorAll('[id]') ?? [])].map((e) => e.id),
    text: pane?.textContent ?? '',
  };
});

const PANES = [
  ['appearance', '外观', ['界面配色', '底部缩略图导航条', '打开图片时默认', '鼠标滚轮', '播放速度', '播放到末尾', '进入播放自动全屏'],
    ['settings-theme-light', 'settings-theme-dark', 'settings-accent-palette', 'settings-filmstrip', 'settings-default-zoom',
      'settings-wheel', 'settings-playback-speed', 'settings-playback-end', 'settings-playback-fullscreen']],
  ['toggles', '开关', ['连续查看下一文件夹', '平面模式', '边缘回弹'],
    ['settings-switch-folder_penetration', 'settings-switch-viewer_flat', 'settings-switch-viewer_edge_tug']],
  ['ocr', '识别', ['识别引擎', '识别语言', '增强预处理'], ['settings-ocr-engines', 'settings-ocr-lang', 'settings-ocr-enhance']],
  ['capture', '截屏', ['启用截屏快捷键', '截图保存格式', '全屏截图', '区域截图', '窗口截图', '全屏截图并编辑', '区域截图并编辑',
    '窗口截图并编辑', '截屏识别文字', '保存路径'],
  ['settings-capture-enabled', 'settings-capture-format', 'settings-hk-capture_full', 'settings-hk-capture_ocr',
    'settings-capture-dir', 'settings-capture-dir-choose', 'settings-capture-dir-default']],
  ['keys', '键位', [], ['settings-keys-list']],
  ['plugins', '插件', [], ['settings-plugins-mode', 'settings-plugins-exe', 'settings-plugins-list']],
  ['system', '系统', ['默认看图程序', '文件管理器右键菜单', '文件管理器快捷打开', '开机启动', '关闭后收进托盘', '老板键', '老板键 · 触发键',
    '老板键 · 动作', '日志', '缩略图磁盘缓存'],
  ['settings-assoc-set', 'settings-assoc-remove', 'settings-context-menu-add', 'settings-context-menu-remove', 'settings-open-keys',
    'settings-autostart', 'settings-tray', 'settings-boss-key', 'settings-boss-key-key', 'settings-boss-key-action',
    'settings-logging', 'settings-thumb-cache-size', 'settings-thumb-cache-clear']],
  ['about', '关于', [], ['about-version', 'settings-check-update', 'about-website']],
  ['oss', '致谢', [], ['settings-oss-list']],
];

test('Ctrl+, opens the dialog on 外观 and every pane shows its rows', { skip }, async (t) => {
  const { session } = await startShown(t);
  await openSettings(session);
  const nav = await session.execute(() => [...document.querySelectorAll('.settings-nav-btn')].map((b) => [b.dataset.pane, b.textContent, Boolean(b.querySelector('svg'))]));
  assert.deepEqual(nav, PANES.map(([id, text]) => [id, text, true]));
  assert.equal((await paneState(session)).active, 'appearance');

  for (const [id, , titles, ids] of PANES) {
    await (await session.find(`#settings-nav-${id}`)).click();
    // Panes fill from the back end at opening; the polled ones are those that ask it.
    const state = await session.waitFor((pane) => {
      const el = document.getElementById(`settings-pane-${pane}`);
      const busy = el.textContent.includes('计算中...') || (pane === 'plugins' && !document.querySelector('.settings-plugin'))
        || (pane === 'capture' && !document.getElementById('settings-capture-dir').textContent);
      return !el.hidden && !busy;
    }, { args: [id], what: `pane ${id} filled` }).then(() => paneState(session));
    assert.deepEqual(state.shown, [id]);
    assert.equal(state.active, id);
    if (titles.length) assert.deepEqual(state.titles, titles, id);
    for (const want of ids) assert.ok(state.ids.includes(want), `${id} has #${want}`);
    await session.waitFor(() => document.getElementById('settings-overlay').getAnimations({ subtree: true })
      .every((a) => a.playState !== 'running'), { what: 'dialog settled' });
    await session.screenshot(`settings pane ${id}`);
  }

  const details = await session.execute(() => ({
    keys: [...document.querySelectorAll('#settings-keys-list .settings-key-row')].map((r) => [
      r.querySelector('.settings-key-title').textContent, r.querySelector('.settings-key-chip').textContent]),
    resetRow: Boolean(document.getElementById('settings-keys-reset-row')),
    hk: [...document.querySelectorAll('.hk-btn')].map((b) => [b.textContent, b.classList.contains('hk-default')]),
    captureOff: document.getElementById('settings-capture-block').classList.contains('capture-off'),
    captureDir: document.getElementById('settings-capture-dir').textContent,
    engines: [...document.querySelectorAll('#settings-ocr-engines .settings-engine')].map((e) => e.dataset.engine),
    plugins: [...document.querySelectorAll('.settings-plugin')].map((p) => [p.dataset.plugin, p.querySelector('.settings-tag').textContent]),
    exe: document.getElementById('settings-plugins-exe').textContent,
    openKeysDisabled: document.getElementById('settings-open-keys').disabled,
    openKeysNote: document.getElementById('settings-open-keys-unavailable').textContent,
    cache: document.getElementById('settings-thumb-cache-size').textContent,
    version: document.getElementById('about-version').textContent,
    oss: [...document.querySelectorAll('#settings-oss-list li')].map((li) => li.dataset.name),
  }));
  // The bindable rows of the key table, read-only, with the binding in force.
  assert.equal(details.keys.length, 36);
  assert.deepEqual(details.keys.find(([title]) => title === '设置'), ['设置', 'Ctrl+,']);
  assert.deepEqual(details.keys.find(([title]) => title === '快捷键速查'), ['快捷键速查', 'f1']);
  assert.equal(details.resetRow, false);
  assert.deepEqual(details.hk, [['Ctrl+Alt+1', true], ['Ctrl+Alt+2', true], ['Ctrl+Alt+3', true], ['Ctrl+Shift+1', true],
    ['Ctrl+Shift+2', true], ['Ctrl+Shift+3', true], ['Ctrl+·', true]]);
  assert.equal(details.captureOff, true, 'capture keys are off by default');
  assert.match(details.captureDir, /^默认/);
  assert.equal(details.engines[0], 'system');
  assert.deepEqual(details.plugins.slice(0, 2).map(([id]) => id), ['ffmpeg', 'raw_plugin']);
  assert.match(details.exe, /^当前程序：\/.+vistelo$/);
  assert.equal(details.openKeysDisabled, false);
  assert.match(details.openKeysNote, /本机无法使用/);
  assert.match(details.cache, /^(已占用 |暂无缓存)/);
  assert.match(details.version, /^v\d+\.\d+\.\d+/);
  assert.ok(details.oss.includes('WebKitGTK') && details.oss.includes('Tesseract'), details.oss.join(', '));

  // Opening again rebuilds the one dialog; an initial pane comes along with the event.
  await session.execute(() => {
    window.dispatchEvent(new CustomEvent('open-settings', { detail: { pane: 'about' } }));
    window.dispatchEvent(new CustomEvent('open-settings', { detail: { pane: 'about' } }));
  });
  await session.waitFor(() => document.querySelectorAll('#settings-overlay').length === 1
    && document.querySelector('.settings-nav-btn.active')?.dataset.pane === 'about', { what: 'one dialog on about' });
  // The backdrop does not close it; Escape does.
  await session.execute(() => document.getElementById('settings-overlay').click());
  assert.ok(await session.execute(() => Boolean(document.getElementById('settings-overlay'))));
  await session.pressKeys([Keys.Escape]);
  await session.waitFor(() => !document.getElementById('settings-overlay'), { what: 'Escape closes the dialog' });

  // Overrides left by an earlier version show in the key pane until they are all reset.
  await session.execute(() => {
    localStorage.setItem('quorvant.key_overrides_v1', JSON.stringify({ 54: { keys: ['k'], ctrl: true, shift: false } }));
    window.dispatchEvent(new CustomEvent('open-settings', { detail: { pane: 'keys' } }));
  });
  const keyRow = () => session.execute(() => {
    const r = [...document.querySelectorAll('.settings-key-row')].find((x) => x.querySelector('.settings-key-title').textContent === '设置');
    return [r.querySelector('.settings-key-section').textContent, r.querySelector('.settings-key-chip').textContent,
      Boolean(document.getElementById('settings-keys-reset-row'))];
  });
  await session.waitFor(() => document.getElementById('settings-keys-list'), { what: 'key pane' });
  assert.deepEqual(await keyRow(), ['主界面 · 已改键', 'Ctrl+K', true]);
  await (await session.find('#settings-keys-reset')).click();
  assert.deepEqual(await keyRow(), ['主界面', 'Ctrl+,', false]);
  assert.equal(await session.execute(() => localStorage.getItem('quorvant.key_overrides_v1')), null);
});

const BG_DARK = [0x1a, 0x16, 0x25];
const darkShare = (shot, info) => lowerHalfShare(shot, info, BG_DARK);

test('深色 repaints the page dark and stays after a restart; a swatch changes the accent', { skip }, async (t) => {
  const app = await startShown(t);
  const { session } = app;
  await openSettings(session);
  await (await session.find('#settings-theme-dark')).click();
  const after = await session.execute(() => ({
    attr: document.documentElement.getAttribute('data-theme'),
    stored: localStorage.getItem('theme'),
    active: document.getElementById('settings-theme-dark').classList.contains('active'),
    palette: !document.getElementById('settings-accent-palette').hidden,
  }));
  assert.deepEqual(after, { attr: null, stored: 'dark', active: true, palette: true });

  await (await session.find('[data-accent-id="blue"]')).click();
  const accent = await session.execute(() => ({
    brand: document.documentElement.style.getPropertyValue('--color-brand'),
    stored: localStorage.getItem('accent_color'),
    marked: document.querySelector('[data-accent-id="blue"]').classList.contains('active'),
    palette: !document.getElementById('settings-accent-palette').hidden,
  }));
  assert.deepEqual(accent, { brand: 'rgb(92, 144, 245)', stored: 'blue', marked: true, palette: false });
  await session.screenshot('settings dark blue');
  // Back to purple, so the page shows the stylesheet's own dark ground.
  await (await session.find('#settings-theme-dark')).click();
  await (await session.find('[data-accent-id="purple"]')).click();
  await closeSettings(session);
  const info = await x11.windowInfo(desktop.env, app.win);
  await x11.until(async () => darkShare(readPng(await x11.rootScreenshot(desktop.env, `${t.name} dark`)), info) > 0.6,
    { what: 'page painted dark' });

  await session.execute(() => { window.__VISTELO__.invoke('exit_app'); });
  assert.equal(await session.exitCode(), 0);
  const again = await startVistelo(t, desktop, { profile: app.profile });
  await x11.until(() => x11.isOnScreen(desktop.env, again.win), { what: 'window on screen again' });
  const info2 = await x11.windowInfo(desktop.env, again.win);
  const share = darkShare(readPng(await x11.rootScreenshot(desktop.env, `${t.name} restarted`)), info2);
  assert.ok(share > 0.6, `dark on ${Math.round(share * 100)}% after the restart`);
  assert.equal(await again.session.execute(() => document.documentElement.getAttribute('data-theme')), null);
});

const storedSettings = (profile) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(profile.config, 'Vistelo', 'settings.json'), 'utf8'));
  } catch {
    return {};
  }
};

function pictures(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-settings-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return [[200, 40, 40], [40, 200, 40], [40, 40, 200]].map((rgb, i) => writePng(path.join(dir, `${i + 1}.png`), 400, 300, rgb));
}

test('the filmstrip and the flat layout follow their switches in the viewer at once', { skip }, async (t) => {
  const files = pictures(t);
  const { session, profile } = await startShown(t, { args: [files[0]] });
  await session.waitFor(() => document.querySelectorAll('#filmstrip .filmstrip-item').length > 0
    && !document.getElementById('filmstrip').hidden, { what: 'filmstrip shown', timeoutMs: 15000 });

  await openSettings(session);
  assert.equal(await checked(session, 'settings-filmstrip'), true);
  await flip(session, 'settings-filmstrip');
  await session.waitFor(() => document.getElementById('filmstrip').hidden && localStorage.getItem('filmstrip_enabled') === '0',
    { what: 'filmstrip hidden' });
  assert.equal(await checked(session, 'settings-filmstrip'), false);
  // The default zoom is a setting of the file, kept through the settings store.
  await (await session.find('#settings-default-zoom [data-value="100"]')).click();
  await x11.until(() => storedSettings(profile).default_zoom === '100', { what: 'default_zoom stored' });

  await (await session.find('#settings-nav-toggles')).click();
  assert.equal(await session.execute(() => document.getElementById('viewer-overlay').classList.contains('flat-ui')), false);
  await flip(session, 'settings-switch-viewer_flat');
  await session.waitFor(() => document.getElementById('viewer-overlay').classList.contains('flat-ui')
    && localStorage.getItem('viewer_flat') === '1', { what: 'flat layout on' });
  await session.screenshot('settings flat layout on');
  await flip(session, 'settings-switch-viewer_flat');
  await session.waitFor(() => !document.getElementById('viewer-overlay').classList.contains('flat-ui')
    && localStorage.getItem('viewer_flat') === '0', { what: 'flat layout off' });
  await closeSettings(session);
  await openSettings(session);
  await flip(session, 'settings-filmstrip');
  await session.waitFor(() => !document.getElementById('filmstrip').hidden, { what: 'filmstrip back' });
});

test('autostart writes and removes its desktop entry; 设为默认 makes the program the JPEG viewer', { skip }, async (t) => {
  const app = await startShown(t);
  const { session, profile } = app;
  const entry = path.join(profile.config, 'autostart', 'vistelo.desktop');
  await openSettings(session);
  await (await session.find('#settings-nav-system')).click();
  assert.equal(await checked(session, 'settings-autostart'), false);
  assert.equal(fs.existsSync(entry), false);

  await flip(session, 'settings-autostart');
  await x11.until(() => fs.existsSync(entry), { what: 'autostart entry written' });
  assert.match(fs.readFileSync(entry, 'utf8'), /^Exec=.*vistelo/m);
  await session.waitFor(() => document.getElementById('settings-autostart').checked, { what: 'switch on' });
  await flip(session, 'settings-autostart');
  await x11.until(() => !fs.existsSync(entry), { what: 'autostart entry removed' });
  await session.waitFor(() => !document.getElementById('settings-autostart').checked, { what: 'switch off' });

  // The open keys can be switched, and once on the back end names why they cannot work here.
  await flip(session, 'settings-open-keys');
  await x11.until(() => storedSettings(profile).open_keys_enabled === true, { what: 'open keys stored on' });
  const warn = await session.waitFor(() => {
    const w = document.getElementById('settings-open-keys-warn');
    return !w.hidden && w.textContent;
  }, { what: 'open keys reason shown' });
  assert.match(warn, /^⚠ 这些组合键没绑上（多半被别的软件占用）：.+/);
  await flip(session, 'settings-open-keys');
  await x11.until(() => storedSettings(profile).open_keys_enabled === false, { what: 'open keys stored off' });
  await session.waitFor(() => document.getElementById('settings-open-keys-warn').hidden, { what: 'reason gone' });

  // A refused autostart leaves the switch off and says why.
  fs.rmSync(path.join(profile.config, 'autostart'), { recursive: true, force: true });
  fs.writeFileSync(path.join(profile.config, 'autostart'), 'not a folder');
  await session.execute(() => {
    window.__e2eToasts = [];
    new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) window.__e2eToasts.push(n.textContent);
    }).observe(document.getElementById('toast-container'), { childList: true });
  });
  await flip(session, 'settings-autostart');
  const refused = await session.waitFor(() => window.__e2eToasts.find((x) => x.startsWith('开机启动设置失败：')), { what: 'refusal toast' });
  assert.ok(refused.length > '开机启动设置失败：'.length, refused);
  assert.equal(await checked(session, 'settings-autostart'), false);
  fs.rmSync(path.join(profile.config, 'autostart'));

  // The boss key is the page's own: stored in local storage, its two detail rows dimmed while off.
  const boss = () => session.execute(() => ({
    stored: JSON.parse(localStorage.getItem('quorvant.boss_key_v1') ?? 'null'),
    dimmed: document.getElementById('settings-row-boss-key-key').classList.contains('settings-dimmed'),
  }));
  assert.equal((await boss()).dimmed, true);
  await flip(session, 'settings-boss-key');
  await (await session.find('#settings-boss-key-key [data-value="alt"]')).click();
  await (await session.find('#settings-boss-key-action [data-value="exit"]')).click();
  assert.deepEqual(await boss(), { stored: { enabled: true, key: 'alt', action: 'exit' }, dimmed: false });
  await flip(session, 'settings-boss-key');
  assert.deepEqual(await boss(), { stored: { enabled: false, key: 'alt', action: 'exit' }, dimmed: true });

  // Without a tray host closing to the tray is refused and the row says why; with one it holds.
  await flip(session, 'settings-tray');
  await session.waitFor(() => !document.getElementById('settings-tray-note').hidden, { what: 'no-tray note' });
  assert.equal(await checked(session, 'settings-tray'), false);
  assert.notEqual(storedSettings(profile).tray_on_close, true);
  const host = startTool(t, programs.fakeTrayHost, ['serve'], { env: desktop.env });
  await host.line(/^ready$/);
  await flip(session, 'settings-tray');
  await x11.until(() => storedSettings(profile).tray_on_close === true, { what: 'tray_on_close stored' });
  await session.waitFor(() => document.getElementById('settings-tray').checked
    && document.getElementById('settings-tray-note').hidden, { what: 'tray switch on' });
  await flip(session, 'settings-tray');
  await x11.until(() => storedSettings(profile).tray_on_close === false, { what: 'tray_on_close off' });

  const query = () => {
    try {
      return execFileSync('xdg-mime', ['query', 'default', 'image/jpeg'], { env: profile.env, encoding: 'utf8' }).trim();
    } catch {
      return '';
    }
  };
  assert.notEqual(query(), 'vistelo.desktop');
  await (await session.find('#settings-assoc-set')).click();
  await x11.until(() => query() === 'vistelo.desktop', { what: `xdg-mime names the program (is "${query()}")` });
  await (await session.find('#settings-assoc-remove')).click();
  await x11.until(() => query() !== 'vistelo.desktop', { what: 'association removed' });
});

test('the recognition language and preparation are stored, and the OCR button is asked again', { skip }, async (t) => {
  const { session, profile } = await startShown(t);
  await openSettings(session);
  await (await session.find('#settings-nav-ocr')).click();
  const options = await session.waitFor(() => {
    const o = [...document.querySelectorAll('#settings-ocr-lang option')].map((x) => [x.value, x.textContent]);
    return o.length > 1 ? o : null;
  }, { what: 'languages listed' });
  assert.deepEqual(options[0], ['', '跟随系统语言']);
  const [tag] = options[1];
  await session.execute(() => {
    // The availability check is watched through the button it updates.
    document.getElementById('btn-ocr').title = '';
  });
  await session.execute((v) => {
    const sel = document.getElementById('settings-ocr-lang');
    sel.value = v;
    sel.dispatchEvent(new Event('change'));
  }, tag);
  await x11.until(() => storedSettings(profile).ocr_lang === tag, { what: `ocr_lang ${tag} stored` });
  await session.waitFor(() => document.getElementById('btn-ocr').title !== '', { what: 'OCR availability asked again' });
  assert.equal(await checked(session, 'settings-ocr-enhance'), true);
  await flip(session, 'settings-ocr-enhance');
  await x11.until(() => storedSettings(profile).ocr_enhance === false, { what: 'ocr_enhance stored' });
});

test('a capture key is recorded by pressing it, stored, and Delete brings the default back', { skip }, async (t) => {
  const { session, profile } = await startShown(t);
  await openSettings(session);
  await (await session.find('#settings-nav-capture')).click();
  await session.waitFor(() => document.getElementById('settings-capture-dir').textContent, { what: 'capture pane filled' });
  await flip(session, 'settings-capture-enabled');
  await x11.until(() => storedSettings(profile).capture_enabled === true, { what: 'capture_enabled stored' });
  await session.waitFor(() => !document.getElementById('settings-capture-block').classList.contains('capture-off'), { what: 'keys usable' });

  const button = () => session.execute(() => {
    const b = document.getElementById('settings-hk-capture_full');
    return { text: b.textContent, recording: b.classList.contains('recording'), def: b.classList.contains('hk-default') };
  });
  await (await session.find('#settings-hk-capture_full')).click();
  assert.deepEqual(await button(), { text: '按下组合键…', recording: true, def: true });
  await session.pressKeys(['k']);
  assert.deepEqual(await button(), { text: '需带 Ctrl / Alt / Shift', recording: true, def: true });
  await session.pressKeys(['4'], [Keys.Control, Keys.Alt]);
  await x11.until(() => storedSettings(profile).capture_full === 'Ctrl+Alt+Digit4', { what: 'new key stored' });
  await session.waitFor(() => !document.getElementById('settings-hk-capture_full').classList.contains('recording'), { what: 'recording ended' });
  assert.deepEqual(await button(), { text: 'Ctrl+Alt+4', recording: false, def: false });
  await session.screenshot('settings capture key recorded');

  // Escape gives up a recording without a change; Delete stores the default again.
  await (await session.find('#settings-hk-capture_full')).click();
  await session.pressKeys([Keys.Escape]);
  assert.deepEqual(await button(), { text: 'Ctrl+Alt+4', recording: false, def: false });
  assert.ok(await session.execute(() => Boolean(document.getElementById('settings-overlay'))), 'Escape stayed in the recording');
  await (await session.find('#settings-hk-capture_full')).click();
  await session.pressKeys([Keys.Delete]);
  await x11.until(() => storedSettings(profile).capture_full === null, { what: 'default stored' });
  await session.waitFor(() => document.getElementById('settings-hk-capture_full').classList.contains('hk-default'), { what: 'default shown' });
  assert.deepEqual(await button(), { text: 'Ctrl+Alt+1', recording: false, def: true });
});

test('F1 and ? open the key quick reference, Escape closes it', { skip }, async (t) => {
  const { session } = await startShown(t);
  for (const key of [Keys.F1, '?']) {
    await session.pressKeys([key]);
    const help = await session.waitFor(() => {
      const box = document.getElementById('shortcuts-help');
      if (!box) return null;
      return {
        title: box.querySelector('.dialog-header span').textContent,
        sections: [...box.querySelectorAll('.shortcuts-help-title')].map((e) => e.textContent),
        rows: [...box.querySelectorAll('.shortcuts-help-row')].map((r) => [r.querySelector('.shortcuts-help-desc').textContent, r.querySelector('.shortcuts-help-keys').textContent]),
      };
    }, { what: 'quick reference open' });
    assert.equal(help.title, '快捷键速查');
    assert.deepEqual(help.sections, ['查看模式', '编辑模式', '主界面']);
    assert.deepEqual(help.rows.find(([d]) => d === '快捷键速查'), ['快捷键速查', 'F1 / ?']);
    // The dialog fades and slides in; the picture is taken once it stands.
    await session.waitFor(() => document.getElementById('shortcuts-help-overlay').getAnimations({ subtree: true })
      .every((a) => a.playState !== 'running'), { what: 'dialog settled' });
    await session.screenshot(`shortcuts help ${key === '?' ? 'question mark' : 'F1'}`);
    await session.pressKeys([Keys.Escape]);
    await session.waitFor(() => !document.getElementById('shortcuts-help'), { what: 'quick reference closed' });
  }
});

test("the browser toolbar's settings and key buttons open the dialog and the quick reference", { skip }, async (t) => {
  const files = pictures(t);
  const { session } = await startShown(t, { args: [path.dirname(files[0])] });
  await session.waitFor(() => document.getElementById('br-settings')?.offsetParent, { what: 'browser shown', timeoutMs: 15000 });
  await (await session.find('#br-settings')).click();
  await session.waitFor(() => document.querySelector('.settings-nav-btn.active')?.dataset.pane === 'appearance', { what: 'settings from the browser' });
  await (await session.find('#settings-close')).click();
  await session.waitFor(() => !document.getElementById('settings-overlay'), { what: 'closed by ×' });
  await (await session.find('#br-shortcuts')).click();
  await session.waitFor(() => document.getElementById('shortcuts-help'), { what: 'quick reference from the browser' });
  // A click on the backdrop closes the quick reference.
  await session.execute(() => {
    const o = document.getElementById('shortcuts-help-overlay');
    o.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    o.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  });
  await session.waitFor(() => !document.getElementById('shortcuts-help'), { what: 'closed by the backdrop' });
});

// What the back end holds on the X root window, by field order of the capture pane.
const registered = (session) => session.executeAsync(`
  const done = arguments[arguments.length - 1];
  window.__VISTELO__.invoke('capture_registered_shortcuts').then(done, (e) => done('error ' + e));`);

test('a capture key recorded in the pane is registered: the old key no longer captures, the new one does', { skip }, async (t) => {
  const shots = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-settings-shots-'));
  t.after(() => fs.rmSync(shots, { recursive: true, force: true }));
  const { session, win, profile } = await startShown(t, {
    settings: { ...PAST_FIRST_RUN, capture_enabled: true, capture_format: 'png', capture_dir: shots },
  });
  assert.equal((await registered(session))[0], 'Ctrl+Alt+Digit1');
  await openSettings(session);
  await (await session.find('#settings-nav-capture')).click();
  await session.waitFor(() => document.getElementById('settings-capture-dir').textContent, { what: 'capture pane filled' });
  assert.equal(await checked(session, 'settings-capture-enabled'), true);

  // While a key records, no hotkey is held, so pressing an old one takes no screenshot.
  await (await session.find('#settings-hk-capture_full')).click();
  await x11.until(async () => (await registered(session)).every((a) => a === ''), { what: 'hotkeys released while recording' });
  await session.pressKeys(['4'], [Keys.Control, Keys.Alt]);
  await x11.until(() => storedSettings(profile).capture_full === 'Ctrl+Alt+Digit4', { what: 'new key stored' });
  await x11.until(async () => (await registered(session))[0] === 'Ctrl+Alt+Digit4', { what: 'new key registered' });
  assert.deepEqual((await registered(session)).slice(1), ['Ctrl+Alt+Digit2', 'Ctrl+Alt+Digit3', 'Ctrl+Shift+Digit1',
    'Ctrl+Shift+Digit2', 'Ctrl+Shift+Digit3', 'Ctrl+Backquote']);
  await closeSettings(session);

  // The old combination is no longer taken from the focused window: it reaches the page.
  await session.execute(() => {
    window.__e2eKeys = [];
    document.addEventListener('keydown', (e) => window.__e2eKeys.push(`${e.ctrlKey ? 'Ctrl+' : ''}${e.altKey ? 'Alt+' : ''}${e.code}`), true);
  });
  await x11.xdotool(desktop.env, 'windowactivate', '--sync', win);
  await x11.xdotool(desktop.env, 'key', 'ctrl+alt+1');
  await session.waitFor(() => window.__e2eKeys.includes('Ctrl+Alt+Digit1'), { what: 'the old key reached the page' });
  // The new one captures the screen.
  await x11.xdotool(desktop.env, 'key', 'ctrl+alt+4');
  const files = await x11.until(() => {
    const names = fs.readdirSync(shots).filter((n) => n.endsWith('.png'));
    return names.length ? names : null;
  }, { what: 'a capture through the new key', timeoutMs: 20000 });
  assert.equal(files.length, 1, files.join(', '));
});

test('recording a combination another program holds brings the old value back with the reason', { skip }, async (t) => {
  const holder = startTool(t, programs.testWindow, ['grab', '1', 'ca'], { env: desktop.env });
  await holder.line(/^ready \d+$/);
  const { session, profile } = await startShown(t, { settings: { ...PAST_FIRST_RUN, capture_enabled: true } });
  await openSettings(session);
  await (await session.find('#settings-nav-capture')).click();
  await session.waitFor(() => document.getElementById('settings-capture-dir').textContent, { what: 'capture pane filled' });
  await session.execute(() => {
    window.__e2eToasts = [];
    new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) window.__e2eToasts.push(n.textContent);
    }).observe(document.getElementById('toast-container'), { childList: true });
  });
  await (await session.find('#settings-hk-capture_region')).click();
  await session.pressKeys(['1'], [Keys.Control, Keys.Alt]);
  const toast = await session.waitFor(() => window.__e2eToasts.find((x) => x.includes('注册失败')), { what: 'failure toast' });
  assert.equal(toast, '「Ctrl+Alt+1」注册失败，可能已被其它软件占用');
  assert.equal(storedSettings(profile).capture_region ?? null, null);
  assert.deepEqual(await session.execute(() => {
    const b = document.getElementById('settings-hk-capture_region');
    return [b.textContent, b.classList.contains('recording')];
  }), ['Ctrl+Alt+2', false]);
  assert.equal((await registered(session))[1], 'Ctrl+Alt+Digit2');
});
