import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CAPTURE_FIELDS, pickPathOf, prettyAccel, buildAccel, heldModifiersText, accelFailed, captureDirView,
  keyChipText, pluginRowView, languageOptions, systemEngineCurrent, initialPaneOf, captureSwitchToast,
} from '../../../ui/settings/settings-logic.js';

test('pickPathOf turns every folder-dialog answer into one folder or none', () => {
  const cases = [
    ['/home/u/Pictures', '/home/u/Pictures'],
    ['  /home/u/shots  ', '/home/u/shots'],
    ['file:///home/u/My%20Shots', '/home/u/My Shots'],
    ['FILE:///home/u/x', '/home/u/x'],
    ['file://C:/shots', 'C:/shots'],
    ['/home/u/100%', '/home/u/100%'], // not a valid escape: kept as it is
    ['/home/u/%E4%B8%AD', '/home/u/中'],
    ['', null],
    ['   ', null],
    ['file:///', '/'],
    [['/a', '/b'], '/a'],
    [[], null],
    [[''], null],
    [{ path: '/p' }, '/p'],
    [{ path: '', url: 'file:///u' }, '/u'],
    [{ file: '/f', value: '/v' }, '/f'],
    [{ directory: '/d' }, '/d'],
    [{ name: '/n' }, null],
    [[{ path: '/nested' }], '/nested'],
    [null, null],
    [undefined, null],
    [42, null],
    [true, null],
  ];
  for (const [answer, want] of cases) assert.equal(pickPathOf(answer), want, JSON.stringify(answer));
});

test('prettyAccel shows digits, letters and the backquote as the user reads them', () => {
  const cases = [
    ['Ctrl+Alt+Digit1', 'Ctrl+Alt+1'],
    ['Ctrl+Shift+KeyA', 'Ctrl+Shift+A'],
    ['Ctrl+Backquote', 'Ctrl+·'],
    ['Alt+F5', 'Alt+F5'],
    ['Ctrl+Digit12', 'Ctrl+Digit12'],
    ['Ctrl+Keyboard', 'Ctrl+Keyboard'],
    ['Super+Numpad1', 'Super+Numpad1'],
    ['', ''],
    [null, ''],
  ];
  for (const [accel, want] of cases) assert.equal(prettyAccel(accel), want, String(accel));
  // Every default of the capture pane has a readable form.
  assert.deepEqual(CAPTURE_FIELDS.map((f) => prettyAccel(f.def)),
    ['Ctrl+Alt+1', 'Ctrl+Alt+2', 'Ctrl+Alt+3', 'Ctrl+Shift+1', 'Ctrl+Shift+2', 'Ctrl+Shift+3', 'Ctrl+·']);
});

test('buildAccel gives nothing for a lone modifier, empty without a modifier, else the text form', () => {
  const ev = (code, mods = {}) => ({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
  const cases = [
    [ev('ControlLeft', { ctrlKey: true }), null],
    [ev('ControlRight', { ctrlKey: true }), null],
    [ev('AltLeft', { altKey: true, ctrlKey: true }), null],
    [ev('ShiftRight', { shiftKey: true }), null],
    [ev('MetaLeft', { metaKey: true }), null],
    [ev('KeyA'), ''],
    [ev('F5'), ''],
    [ev('', { ctrlKey: true }), ''],
    [ev('Digit1', { ctrlKey: true, altKey: true }), 'Ctrl+Alt+Digit1'],
    [ev('KeyS', { shiftKey: true, ctrlKey: true }), 'Ctrl+Shift+KeyS'],
    [ev('Backquote', { ctrlKey: true }), 'Ctrl+Backquote'],
    [ev('F5', { metaKey: true, altKey: true, shiftKey: true, ctrlKey: true }), 'Ctrl+Alt+Shift+Super+F5'],
    [ev('KeyE', { shiftKey: true }), 'Shift+KeyE'],
  ];
  for (const [e, want] of cases) assert.equal(buildAccel(e), want, JSON.stringify(e));
  assert.equal(heldModifiersText(ev('AltLeft', { ctrlKey: true, altKey: true })), 'Ctrl+Alt+…');
  assert.equal(heldModifiersText(ev('KeyA')), '按下组合键…');
});

test('a failed registration is found case-insensitively, never for the default', () => {
  assert.equal(accelFailed('Ctrl+Alt+Digit1', ['ctrl+alt+digit1']), true);
  assert.equal(accelFailed('Ctrl+Alt+Digit1', ['Ctrl+Alt+Digit2']), false);
  assert.equal(accelFailed('', ['']), false);
  assert.equal(accelFailed('Ctrl+KeyA', null), false);
  assert.deepEqual(captureSwitchToast(true, ['Ctrl+Alt+Digit1', 'Ctrl+Backquote']),
    { text: '这些组合键被占用，已跳过：Ctrl+Alt+1、Ctrl+·', kind: 'error', ms: 3600 });
  assert.equal(captureSwitchToast(true, []).kind, 'success');
  assert.equal(captureSwitchToast(false, ['Ctrl+KeyA']).kind, 'info');
});

test('the capture folder line names a stored folder, the default folder, or just the default', () => {
  assert.deepEqual(captureDirView('  /shots ', '/d'), { text: '/shots', title: '/shots' });
  assert.deepEqual(captureDirView('  ', '/opt/v/vistelo_catch'),
    { text: '默认 · /opt/v/vistelo_catch', title: '未指定 → 实际保存到 /opt/v/vistelo_catch' });
  assert.deepEqual(captureDirView(null, ''), { text: '默认', title: '默认：程序目录下的 vistelo_catch' });
});

test('the key chip shows the binding in force', () => {
  const cases = [
    [{ keys: [','], ctrl: true, shift: false }, 'Ctrl+,'],
    [{ keys: [' '], ctrl: false, shift: false }, '空格'],
    [{ keys: ['f1'], ctrl: false }, 'f1'],
    [{ keys: ['pageup'] }, 'pageup'],
    [{ keys: ['+', '='], ctrl: true }, 'Ctrl++ / ='],
    [{ keys: ['e'], shift: true }, 'Shift+E'],
    [{ keys: [] }, '—'],
    [null, '—'],
  ];
  for (const [b, want] of cases) assert.equal(keyChipText(b), want, JSON.stringify(b));
});

test('a plug-in row says where the component is and whether it is there', () => {
  const base = { id: 'x', name: 'N', desc: 'D', version: '', license: '', copyright: '', usage: '', userDir: '/u/plugin/x' };
  const cases = [
    [{ bundled: true, installed: true, origin: 'exe', dir: '/e/plugin/x' }, '内置', '来源：程序目录 · 位置：/e/plugin/x'],
    [{ bundled: true, installed: false, origin: 'none', dir: null }, '缺失', '来源：位置：/u/plugin/x'],
    [{ bundled: false, installed: true, origin: 'user', dir: '/u/plugin/x' }, '已装载', '来源：用户目录 · 位置：/u/plugin/x'],
    [{ bundled: false, installed: true, origin: 'other', dir: '/usr/bin' }, '已装载', '来源：系统安装 · 位置：/usr/bin'],
    [{ bundled: false, installed: true, origin: 'none', dir: '/x' }, '已装载', '来源：位置：/x'],
    [{ bundled: false, installed: false, origin: 'dev', dir: '/dev/x' }, '未安装', '来源：开发目录 · 位置：/u/plugin/x'],
  ];
  for (const [extra, state, location] of cases) {
    const v = pluginRowView({ ...base, ...extra });
    assert.equal(v.state, state, JSON.stringify(extra));
    assert.equal(v.location, location, JSON.stringify(extra));
  }
  const full = pluginRowView({ ...base, version: '5.1', license: 'LGPL', copyright: 'C', usage: 'U', installed: true });
  assert.deepEqual([full.meta, full.copyright, full.usage], ['v5.1 · LGPL 许可', '版权：C', '说明：U']);
  assert.equal(pluginRowView({ ...base, license: 'MIT' }).meta, 'MIT 许可');
});

test('the language list follows the system engine and marks the stored language', () => {
  assert.deepEqual(languageOptions(null, 'en'), [{ value: '', text: '读取失败', selected: true }]);
  assert.deepEqual(languageOptions([], ''), [{ value: '', text: '系统未提供可选语言', selected: true }]);
  assert.deepEqual(languageOptions([{ tag: 'zh-Hans', name: '中文' }, { tag: 'en', name: 'English' }], 'en'), [
    { value: '', text: '跟随系统语言', selected: false },
    { value: 'zh-Hans', text: '中文', selected: false },
    { value: 'en', text: 'English（当前）', selected: true },
  ]);
  assert.equal(languageOptions([{ tag: 'en', name: 'English' }], null)[0].selected, true);
  assert.equal(systemEngineCurrent([{ id: 'system', current: false }, { id: 'rapid', current: true }]), false);
  assert.equal(systemEngineCurrent([{ id: 'system', current: false }]), true);
  assert.equal(systemEngineCurrent([]), true);
});

test('the initial pane falls back to appearance', () => {
  const cases = [['about', 3, 'about'], ['toggles', 3, 'toggles'], ['toggles', 0, 'appearance'], ['nope', 3, 'appearance'], [undefined, 3, 'appearance'], ['oss', 0, 'oss']];
  for (const [asked, n, want] of cases) assert.equal(initialPaneOf(asked, n), want, `${asked} ${n}`);
});
