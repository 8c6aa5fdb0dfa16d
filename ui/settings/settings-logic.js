// The settings dialog's pure parts: the capture key fields, the accelerator text forms, what the
// folder dialog answers, and the texts that the panes derive from the owners' answers. No DOM,
// so Node's test runner loads this module as it is.

// The seven capture hotkeys, in the pane's order; the defaults are the ones the back end
// registers for a key that holds no value.
export const CAPTURE_FIELDS = Object.freeze([
  { key: 'capture_full', label: '全屏截图', def: 'Ctrl+Alt+Digit1', desc: '截取整个显示器；保存 + 复制到剪贴板，不打断手头操作' },
  { key: 'capture_region', label: '区域截图', def: 'Ctrl+Alt+Digit2', desc: '拖框选区域；保存 + 复制到剪贴板，不打断手头操作' },
  { key: 'capture_window', label: '窗口截图', def: 'Ctrl+Alt+Digit3', desc: '直接截当前激活窗口（按下快捷键时前台那个）；保存 + 复制到剪贴板' },
  { key: 'capture_full_edit', label: '全屏截图并编辑', def: 'Ctrl+Shift+Digit1', desc: '保存后自动打开该截图并进入编辑模式' },
  { key: 'capture_region_edit', label: '区域截图并编辑', def: 'Ctrl+Shift+Digit2', desc: '保存后自动打开该截图并进入编辑模式' },
  { key: 'capture_window_edit', label: '窗口截图并编辑', def: 'Ctrl+Shift+Digit3', desc: '直接截当前激活窗口，保存后自动打开并进入编辑模式' },
  { key: 'capture_ocr', label: '截屏识别文字', def: 'Ctrl+Backquote', desc: '框选要识别的区域（默认 Ctrl+·，单手好按），识别出的文字复制到剪贴板（截图不保存、不占剪贴板）' },
]);

export const PANE_IDS = Object.freeze(['appearance', 'toggles', 'ocr', 'capture', 'keys', 'plugins', 'system', 'about', 'oss']);

// The pane a dialog opens on: an unknown id keeps the first, and the feature-switch pane exists
// only while there are switches.
export function initialPaneOf(requested, switchCount) {
  if (requested === 'toggles' && !(switchCount > 0)) return 'appearance';
  return PANE_IDS.includes(requested) ? requested : 'appearance';
}

const FILE_URL = /^file:\/\/\/?/i;
const PATH_MEMBERS = ['path', 'url', 'file', 'value', 'directory'];

// Whatever the folder dialog answers, as one folder path, or null.
export function pickPathOf(value) {
  if (typeof value === 'string') {
    const text = value.trim().replace(FILE_URL, (m) => (m.length === 8 ? '/' : '')).trim();
    if (!text) return null;
    try {
      return decodeURIComponent(text);
    } catch {
      return text;
    }
  }
  if (Array.isArray(value)) return value.length ? pickPathOf(value[0]) : null;
  if (value && typeof value === 'object') {
    for (const name of PATH_MEMBERS) {
      const got = pickPathOf(value[name]);
      if (got) return got;
    }
  }
  return null;
}

// "Ctrl+Alt+Digit1" → "Ctrl+Alt+1", "KeyA" → "A", "Backquote" → "·".
export function prettyAccel(accel) {
  return String(accel ?? '')
    .split('+')
    .map((part) => part.replace(/^Digit(\d)$/, '$1').replace(/^Key([A-Z])$/, '$1').replace(/^Backquote$/, '·'))
    .join('+');
}

const MODIFIER_CODES = new Set(['ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'ShiftLeft', 'ShiftRight', 'MetaLeft', 'MetaRight']);

function heldModifiers(e) {
  const out = [];
  if (e.ctrlKey) out.push('Ctrl');
  if (e.altKey) out.push('Alt');
  if (e.shiftKey) out.push('Shift');
  if (e.metaKey) out.push('Super');
  return out;
}

// The accelerator of a key press: null while only a modifier is down, the empty text without a
// modifier or without a physical key code, else the modifiers and the code joined by "+".
export function buildAccel(e) {
  if (!e) return '';
  if (MODIFIER_CODES.has(e.code)) return null;
  const mods = heldModifiers(e);
  if (mods.length === 0 || !e.code) return '';
  return [...mods, e.code].join('+');
}

// What a recording key button shows while only modifiers are held.
export function heldModifiersText(e) {
  const mods = heldModifiers(e ?? {});
  return mods.length ? `${mods.join('+')}+…` : '按下组合键…';
}

// A stored accelerator, trimmed; empty or absent means the built-in default.
export function storedAccel(settings, field) {
  const v = settings?.[field.key];
  return typeof v === 'string' && v.trim() ? v.trim() : '';
}

// Whether `accel` is among the accelerators the back end could not register.
export function accelFailed(accel, failed) {
  if (!accel) return false;
  const want = accel.toLowerCase();
  return (Array.isArray(failed) ? failed : []).some((f) => String(f).toLowerCase() === want);
}

// The folder line of the capture pane: a stored folder as it is, else the default folder the
// back end names, else just "默认".
export function captureDirView(stored, defaultDir) {
  const dir = typeof stored === 'string' ? stored.trim() : '';
  if (dir) return { text: dir, title: dir };
  const def = typeof defaultDir === 'string' ? defaultDir.trim() : '';
  if (def) return { text: `默认 · ${def}`, title: `未指定 → 实际保存到 ${def}` };
  return { text: '默认', title: '默认：程序目录下的 vistelo_catch' };
}

// The key pane's chip: the binding in force, or "—" without one.
export function keyChipText(binding) {
  if (!binding || !Array.isArray(binding.keys) || binding.keys.length === 0) return '—';
  const keys = binding.keys.map((k) => (k === ' ' ? '空格' : [...k].length === 1 ? k.toUpperCase() : k));
  return `${binding.ctrl ? 'Ctrl+' : ''}${binding.shift ? 'Shift+' : ''}${keys.join(' / ')}`;
}

const ORIGIN_LABELS = { exe: '程序目录', user: '用户目录', dev: '开发目录', other: '系统安装' };

// One row of the plug-in pane, in words.
export function pluginRowView(p) {
  const meta = [p.version ? `v${p.version}` : '', p.license ? `${p.license} 许可` : ''].filter(Boolean).join(' · ');
  const origin = ORIGIN_LABELS[p.origin];
  const where = p.installed && p.dir ? p.dir : (p.userDir ?? '');
  const state = p.bundled ? (p.installed ? '内置' : '缺失') : (p.installed ? '已装载' : '未安装');
  return {
    name: String(p.name ?? p.id ?? ''),
    meta,
    desc: String(p.desc ?? ''),
    copyright: p.copyright ? `版权：${p.copyright}` : '',
    usage: p.usage ? `说明：${p.usage}` : '',
    location: `来源：${origin ? `${origin} · ` : ''}位置：${where}`,
    where,
    state,
    ok: Boolean(p.installed),
  };
}

export function pluginModeText(status) {
  return status?.mode === 'installed'
    ? '可选功能组件，不随主程序分发。当前为安装版：组件可从「程序目录」与「用户目录」两处装载，用户目录在重装后保留。'
    : '可选功能组件，不随主程序分发。当前为便携版：只加载本程序目录下的组件，换机器/换目录时组件跟着走。';
}

// The tag of a recognition engine and whether it is drawn in the success colour.
export function engineTag(engine) {
  if (engine?.builtin) return { text: '内置', ok: true };
  return engine?.installed ? { text: '已安装', ok: true } : { text: '未安装', ok: false };
}

// The language row belongs to the system engine, also when no engine is marked current.
export function systemEngineCurrent(engines) {
  const cur = (Array.isArray(engines) ? engines : []).find((e) => e?.current);
  return !cur || cur.id === 'system';
}

// The options of the language list: [{value, text, selected}].
export function languageOptions(langs, stored) {
  if (langs === null) return [{ value: '', text: '读取失败', selected: true }];
  if (!Array.isArray(langs) || langs.length === 0) return [{ value: '', text: '系统未提供可选语言', selected: true }];
  const cur = typeof stored === 'string' ? stored : '';
  return [
    { value: '', text: '跟随系统语言', selected: cur === '' },
    ...langs.map((l) => ({
      value: String(l.tag),
      text: `${l.name}${l.tag === cur ? '（当前）' : ''}`,
      selected: l.tag === cur,
    })),
  ];
}

export function bossKeyToast(cfg) {
  if (!cfg?.enabled) return { text: '老板键已关闭', kind: 'info' };
  const alt = cfg.key === 'alt';
  return {
    text: `老板键已启用：连按${alt ? '三次' : '两次'} ${alt ? 'Alt' : 'Ctrl'} → ${cfg.action === 'exit' ? '退出程序' : '缩到托盘'}`,
    kind: 'success',
  };
}

export function playbackSpeedLabel(v) {
  return `${v} 秒/张 · ${v} 档`;
}

// The toast after the capture master switch changed.
export function captureSwitchToast(on, failed) {
  const list = Array.isArray(failed) ? failed : [];
  if (on && list.length) {
    return { text: `这些组合键被占用，已跳过：${list.map(prettyAccel).join('、')}`, kind: 'error', ms: 3600 };
  }
  return on
    ? { text: '截屏快捷键已启用', kind: 'success', ms: 2200 }
    : { text: '截屏快捷键已关闭（不影响已有截图）', kind: 'info', ms: 2200 };
}

export function errorText(err) {
  if (err instanceof Error) return err.message;
  return String(err ?? '');
}
