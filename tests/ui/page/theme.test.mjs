import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  accentSchemeVars, rgbToHsl, hslToRgb, parseHex, mix, normalizeAccentId, effectiveThemeFor,
  createTheme, SCHEME_VARS, ACCENT_PRESETS,
} from '../../../ui/page/theme.js';

test('blue accent derives the documented colours in both themes', () => {
  const [h, s] = rgbToHsl(parseHex('#1560F0'));
  assert.ok(Math.abs(h - 0.6096) < 1e-4);
  assert.ok(Math.abs(s - 0.8795) < 1e-4);
  const light = accentSchemeVars('#1560F0', 'light');
  const dark = accentSchemeVars('#1560F0', 'dark');
  assert.equal(light['--color-brand'], 'rgb(12, 74, 192)');
  assert.equal(light['--color-bg-primary'], 'rgb(243, 245, 249)');
  assert.equal(dark['--color-brand'], 'rgb(92, 144, 245)');
  assert.equal(dark['--color-bg-primary'], 'rgb(23, 27, 36)');
  for (const vars of [light, dark]) {
    assert.deepEqual(Object.keys(vars).sort(), [...SCHEME_VARS].sort());
    assert.equal(vars['--toolbar-fg'], vars['--color-fg-secondary']);
    assert.equal(vars['--toolbar-fg-hover'], vars['--color-fg-primary']);
  }
  assert.equal(light['--color-on-brand'], '#FFFFFF');
  assert.equal(dark['--color-on-brand'], '#17181C');
  assert.match(dark['--toolbar-bg'], /^rgba\(\d+, \d+, \d+, 0\.88\)$/);
});

test('HSL conversion round-trips every preset and greys', () => {
  for (const hex of [...ACCENT_PRESETS.map((p) => p.color), '#000000', '#FFFFFF', '#808080']) {
    const rgb = parseHex(hex);
    const [h, s, l] = rgbToHsl(rgb);
    assert.ok(h >= 0 && h < 1, hex);
    assert.deepEqual(hslToRgb(h, s, l), rgb, hex);
  }
  assert.equal(mix([0, 0, 0], [255, 255, 255], 0.5), 'rgb(128, 128, 128)');
});

test('accent ids and theme modes', () => {
  const ids = [['ink', 'graphite'], [null, 'purple'], ['', 'purple'], ['nope', 'purple'], ['red', 'red']];
  for (const [id, want] of ids) assert.equal(normalizeAccentId(id), want);
  const modes = [['light', false, 'light'], ['light', true, 'light'], ['dark', false, 'dark'],
    ['auto', true, 'dark'], ['auto', false, 'light'], [null, true, 'light']];
  for (const [mode, sysDark, want] of modes) assert.equal(effectiveThemeFor(mode, sysDark), want);
});

// A document root good enough for the theme: attributes, inline variables and a computed style
// that follows the stylesheet's two palettes unless an inline value overrides them.
function fakePage({ theme, accent, sysDark = false } = {}) {
  const store = new Map(Object.entries({ theme, accent_color: accent }).filter(([, v]) => v != null));
  const attrs = new Map();
  const inline = new Map();
  const root = {
    setAttribute: (k, v) => attrs.set(k, v),
    removeAttribute: (k) => attrs.delete(k),
    style: { setProperty: (k, v) => inline.set(k, v), removeProperty: (k) => inline.delete(k) },
  };
  const reports = [];
  const system = { dark: sysDark };
  const t = createTheme({
    root,
    getComputedStyle: () => ({
      getPropertyValue: (k) =>
        inline.get(k) ?? (k === '--color-bg-primary' ? (attrs.get('data-theme') === 'light' ? ' #F5F3FA' : ' #1A1625') : ''),
    }),
    get: (k) => store.get(k) ?? null,
    set: (k, v) => store.set(k, v),
    prefersDark: () => system.dark,
  });
  return { t, attrs, inline, reports, store, system, bind: () => t.bindBridge(async (name, args) => reports.push([name, args])) };
}

const settle = () => new Promise((r) => setImmediate(r));

test('fresh profile is light; purple sets no inline variables and reports the palette hex', async () => {
  const p = fakePage();
  p.t.applyTheme();
  assert.equal(p.attrs.get('data-theme'), 'light');
  assert.equal(p.inline.size, 0);
  assert.equal(p.reports.length, 0, 'no report before the bridge is bound');
  p.bind();
  await settle();
  assert.deepEqual(p.reports, [['set_window_bgcolor', { color: '#F5F3FA' }]]);
  p.t.toggle();
  await settle();
  assert.equal(p.attrs.has('data-theme'), false);
  assert.equal(p.store.get('theme'), 'dark');
  assert.deepEqual(p.reports.at(-1), ['set_window_bgcolor', { color: '#1A1625' }]);
});

test('a non-purple accent recomputes all 18 variables when the theme switches', async () => {
  const p = fakePage({ theme: 'dark', accent: 'blue' });
  p.bind();
  p.t.applyTheme();
  assert.equal(p.inline.size, 18);
  assert.equal(p.inline.get('--color-bg-primary'), 'rgb(23, 27, 36)');
  p.t.toggle();
  await settle();
  assert.equal(p.attrs.get('data-theme'), 'light');
  assert.equal(p.inline.get('--color-bg-primary'), 'rgb(243, 245, 249)');
  assert.deepEqual(p.reports.at(-1), ['set_window_bgcolor', { color: 'rgb(243, 245, 249)' }]);
  p.t.setAccent('purple');
  assert.equal(p.inline.size, 0);
});

test('"auto" follows the system until the toggle fixes a mode', () => {
  const p = fakePage({ theme: 'auto', sysDark: true });
  p.t.applyTheme();
  assert.equal(p.attrs.has('data-theme'), false);
  p.system.dark = false;
  p.t.onSystemSchemeChange();
  assert.equal(p.attrs.get('data-theme'), 'light');
  assert.equal(p.t.getMode(), 'auto');
  p.t.toggle();
  assert.equal(p.store.get('theme'), 'dark');
  p.system.dark = false;
  p.t.onSystemSchemeChange();
  assert.equal(p.attrs.has('data-theme'), false, 'a fixed mode ignores the system');
});
