// Light and dark themes and the accent presets that recolour the interface from one base colour.
// The colour maths are plain functions; `createTheme` binds them to the document root.

export const ACCENT_PRESETS = Object.freeze([
  { id: 'purple', label: '紫', color: '#6F00FF' },
  { id: 'blue', label: '蓝', color: '#1560F0' },
  { id: 'cyan', label: '青', color: '#0E8F9E' },
  { id: 'green', label: '绿', color: '#1E8A4A' },
  { id: 'orange', label: '橙', color: '#D96C0A' },
  { id: 'pink', label: '粉', color: '#D63384' },
  { id: 'red', label: '红', color: '#D22B2B' },
  { id: 'graphite', label: '石墨', color: '#5A5F6B' },
]);

// The variables an accent overrides inline on the root; purple removes them all again.
export const SCHEME_VARS = Object.freeze([
  '--color-brand', '--color-brand-hover', '--color-brand-light', '--color-on-brand',
  '--color-bg-primary', '--color-bg-secondary', '--color-bg-tertiary', '--color-bg-hover',
  '--color-bg-active', '--color-fg-primary', '--color-fg-secondary', '--color-fg-tertiary',
  '--color-border', '--color-border-light', '--toolbar-bg', '--toolbar-fg', '--toolbar-fg-hover',
  '--toolbar-hover-bg',
]);

export function normalizeAccentId(id) {
  const v = id === 'ink' ? 'graphite' : id || 'purple';
  return ACCENT_PRESETS.some((p) => p.id === v) ? v : ACCENT_PRESETS[0].id;
}

export function normalizeThemeMode(mode) {
  return mode === 'dark' || mode === 'auto' ? mode : 'light';
}

export function effectiveThemeFor(mode, systemPrefersDark) {
  if (mode === 'dark') return 'dark';
  if (mode === 'auto') return systemPrefersDark ? 'dark' : 'light';
  return 'light';
}

export function parseHex(hex) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex).trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

// Standard RGB → HSL; h in turns (0 ≤ h < 1), s and l in 0..1.
export function rgbToHsl([r8, g8, b8]) {
  const r = r8 / 255, g = g8 / 255, b = b8 / 255;
  const max = Math.max(r, g, b), min = Math.min(r, g, b);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h;
  if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return [h / 6, s, l];
}

const roundHalfUp = (x) => Math.floor(x + 0.5);
const clampByte = (x) => Math.min(255, Math.max(0, roundHalfUp(x)));

function hueToChannel(p, q, t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1 / 6) return p + (q - p) * 6 * t;
  if (t < 1 / 2) return q;
  if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
  return p;
}

// Standard HSL → RGB with every channel rounded half up to 0..255.
export function hslToRgb(h, s, l) {
  if (s === 0) {
    const v = clampByte(l * 255);
    return [v, v, v];
  }
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  return [
    clampByte(hueToChannel(p, q, h + 1 / 3) * 255),
    clampByte(hueToChannel(p, q, h) * 255),
    clampByte(hueToChannel(p, q, h - 1 / 3) * 255),
  ];
}

const rgbText = ([r, g, b]) => `rgb(${r}, ${g}, ${b})`;
const hsl = (h, s, l) => rgbText(hslToRgb(h, s, l));
const hsla = (h, s, l, a) => {
  const [r, g, b] = hslToRgb(h, s, l);
  return `rgba(${r}, ${g}, ${b}, ${a})`;
};
export function mix(base, other, t) {
  return rgbText(base.map((c, i) => clampByte(c + (other[i] - c) * t)));
}

// The 18 scheme variables for a base colour in one theme.
export function accentSchemeVars(baseHex, theme) {
  const base = parseHex(baseHex);
  const [h, s] = rgbToHsl(base);
  const vars = {};
  if (theme === 'light') {
    vars['--color-bg-primary'] = hsl(h, 0.33 * s, 0.965);
    vars['--color-bg-secondary'] = '#FFFFFF';
    vars['--color-bg-tertiary'] = hsl(h, 0.29 * s, 0.925);
    vars['--color-bg-hover'] = hsl(h, 0.28 * s, 0.918);
    vars['--color-bg-active'] = hsl(h, 0.42 * s, 0.9);
    vars['--color-fg-primary'] = hsl(h, 0.25 * s, 0.115);
    vars['--color-fg-secondary'] = hsl(h, 0.14 * s, 0.39);
    vars['--color-fg-tertiary'] = '#9CA3AF';
    vars['--color-border'] = hsl(h, 0.42 * s, 0.9);
    vars['--color-border-light'] = hsl(h, 0.29 * s, 0.925);
    vars['--toolbar-bg'] = 'rgba(255, 255, 255, 0.92)';
    vars['--toolbar-hover-bg'] = hsla(h, 0.18 * s, 0.6, 0.1);
    vars['--color-brand'] = hsl(h, s, 0.4);
    vars['--color-brand-hover'] = hsl(h, s, Math.max(0.18, 0.4 - 0.07));
    vars['--color-brand-light'] = mix(base, [255, 255, 255], 0.88);
    vars['--color-on-brand'] = '#FFFFFF';
  } else {
    vars['--color-bg-primary'] = hsl(h, 0.25 * s, 0.115);
    vars['--color-bg-secondary'] = hsl(h, 0.24 * s, 0.162);
    vars['--color-bg-tertiary'] = hsl(h, 0.25 * s, 0.2);
    vars['--color-bg-hover'] = hsl(h, 0.23 * s, 0.255);
    vars['--color-bg-active'] = hsl(h, 0.22 * s, 0.32);
    vars['--color-fg-primary'] = hsl(h, 0.3 * s, 0.95);
    vars['--color-fg-secondary'] = hsl(h, 0.24 * s, 0.7);
    vars['--color-fg-tertiary'] = hsl(h, 0.12 * s, 0.51);
    vars['--color-border'] = hsl(h, 0.23 * s, 0.255);
    vars['--color-border-light'] = hsl(h, 0.25 * s, 0.2);
    vars['--toolbar-bg'] = hsla(h, 0.24 * s, 0.162, 0.88);
    vars['--toolbar-hover-bg'] = hsla(h, 0.18 * s, 0.6, 0.15);
    vars['--color-brand'] = hsl(h, s, 0.66);
    vars['--color-brand-hover'] = hsl(h, s, Math.min(0.85, 0.66 + 0.07));
    vars['--color-brand-light'] = mix(base, [0x20, 0x22, 0x2a], 0.82);
    vars['--color-on-brand'] = '#17181C';
  }
  vars['--toolbar-fg'] = vars['--color-fg-secondary'];
  vars['--toolbar-fg-hover'] = vars['--color-fg-primary'];
  return vars;
}

// Binds the theme to a document. deps: root (the <html> element), getComputedStyle, storage
// accessors {get(key), set(key, value)}, prefersDark() and an optional onAccentApplied hook that
// refreshes the settings dialog's controls.
export function createTheme(deps) {
  const { root, getComputedStyle, get, set, prefersDark } = deps;
  let invoke = null;
  let mode = normalizeThemeMode(get('theme'));

  const effective = () => effectiveThemeFor(mode, prefersDark());

  function accentId() {
    return normalizeAccentId(get('accent_color'));
  }

  function syncAppearanceSettingsUI() {
    const doc = root.ownerDocument;
    const light = doc?.getElementById?.('settings-theme-light');
    const dark = doc?.getElementById?.('settings-theme-dark');
    if (!light || !dark) return;
    const eff = effective();
    light.classList.toggle('active', eff === 'light');
    dark.classList.toggle('active', eff === 'dark');
    const id = accentId();
    for (const sw of doc.querySelectorAll('[data-accent-id]')) {
      sw.classList.toggle('active', sw.dataset.accentId === id);
    }
  }

  function applyAccentColor() {
    const preset = ACCENT_PRESETS.find((p) => p.id === accentId()) ?? ACCENT_PRESETS[0];
    if (preset.id === 'purple') {
      for (const v of SCHEME_VARS) root.style.removeProperty(v);
    } else {
      const vars = accentSchemeVars(preset.color, effective());
      for (const v of SCHEME_VARS) root.style.setProperty(v, vars[v]);
    }
    syncAppearanceSettingsUI();
  }

  // The window paints the page's background while it resizes, so it must follow the theme.
  function reportBackground() {
    if (!invoke) return;
    const color = String(getComputedStyle(root).getPropertyValue('--color-bg-primary') ?? '').trim();
    if (!color) return;
    Promise.resolve()
      .then(() => invoke('set_window_bgcolor', { color }))
      .catch(() => {});
  }

  function applyTheme() {
    if (effective() === 'light') root.setAttribute('data-theme', 'light');
    else root.removeAttribute('data-theme');
    applyAccentColor();
    reportBackground();
  }

  return {
    ACCENT_PRESETS,
    applyTheme,
    applyAccentColor,
    syncAppearanceSettingsUI,
    effectiveTheme: effective,
    getMode: () => mode,
    setMode(m) {
      mode = normalizeThemeMode(m);
      set('theme', mode);
    },
    getAccent: accentId,
    setAccent(id) {
      set('accent_color', normalizeAccentId(id));
      applyAccentColor();
      reportBackground();
    },
    // The system scheme only matters while the stored mode follows it.
    onSystemSchemeChange() {
      if (mode === 'auto') applyTheme();
    },
    // A fixed mode from then on: the opposite of what is on screen.
    toggle() {
      this.setMode(effective() === 'dark' ? 'light' : 'dark');
      applyTheme();
      return mode;
    },
    bindBridge(fn) {
      invoke = fn;
      reportBackground();
    },
  };
}
