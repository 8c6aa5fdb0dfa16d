// The page's theme as the user sees it: the first frame already has the stored theme (light for
// a fresh profile), a switch repaints the page and hands the new background to the window, and
// the Chinese texts of the page are drawn with real glyphs in both themes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { lowerHalfShare, readPng, useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

const BG = { light: [0xf5, 0xf3, 0xfa], dark: [0x1a, 0x16, 0x25] };
const hex = (rgb) => `${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`.toUpperCase();

// The program's window on screen, captured the moment it first shows (it shows only once the
// page has painted its first frame).
async function firstShot(t, desktop, app, name) {
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen', intervalMs: 10 });
  const shot = readPng(await x11.rootScreenshot(desktop.env, name));
  return { shot, info: await x11.windowInfo(desktop.env, app.win) };
}

const shareOf = lowerHalfShare;

const storedTheme = (session) => session.execute(() => ({
  attr: document.documentElement.getAttribute('data-theme'),
  stored: localStorage.getItem('theme'),
  bg: getComputedStyle(document.documentElement).getPropertyValue('--color-bg-primary').trim(),
}));

async function exitAndRestart(t, app, options = {}) {
  await app.session.execute(() => { window.__VISTELO__.invoke('exit_app'); });
  assert.equal(await app.session.exitCode(), 0);
  return startVistelo(t, desktop, { ...options, profile: app.profile });
}

test('a fresh profile is light from the first frame; a stored dark theme is dark from the first frame', { skip }, async (t) => {
  // The first-run card would dim the background a moment after the first frame.
  const fresh = await startVistelo(t, desktop, { settings: { first_run_done: true } });
  const first = await firstShot(t, desktop, fresh, `${t.name} light`);
  const light = shareOf(first.shot, first.info, BG.light);
  assert.ok(light > 0.6, `light background on ${Math.round(light * 100)}% of the first frame`);
  // Dark pixels there are text on the light background at most.
  assert.ok(shareOf(first.shot, first.info, BG.dark) < 0.01);
  assert.deepEqual(await storedTheme(fresh.session), { attr: 'light', stored: null, bg: '#F5F3FA' });

  // The choice is the page's local storage, kept in the home across starts.
  await fresh.session.execute(() => localStorage.setItem('theme', 'dark'));
  const again = await exitAndRestart(t, fresh);
  const second = await firstShot(t, desktop, again, `${t.name} dark`);
  const dark = shareOf(second.shot, second.info, BG.dark);
  assert.ok(dark > 0.6, `dark background on ${Math.round(dark * 100)}% of the first frame`);
  assert.ok(shareOf(second.shot, second.info, BG.light) < 0.01);
  assert.deepEqual(await storedTheme(again.session), { attr: null, stored: 'dark', bg: '#1A1625' });
});

test('switching the theme repaints the page and gives the window the new background', { skip }, async (t) => {
  const app = await startVistelo(t, desktop, { settings: { first_run_done: true } });
  const { session, profile, win } = app;
  await firstShot(t, desktop, app, `${t.name} before`);
  const settingsFile = path.join(profile.config, 'Vistelo', 'settings.json');
  const storedBg = () => {
    try {
      return JSON.parse(fs.readFileSync(settingsFile, 'utf8')).ui_bg_color ?? null;
    } catch {
      return null;
    }
  };
  // The page hands its start background over as soon as its bridge is bound.
  await x11.until(() => storedBg() === hex(BG.light), { what: `ui_bg_color ${hex(BG.light)} (is ${storedBg()})` });

  for (const theme of ['dark', 'light']) {
    await session.execute(() => window.dispatchEvent(new Event('toggle-theme')));
    const info = await x11.windowInfo(desktop.env, win);
    const painted = await x11.until(async () => {
      const shot = readPng(await x11.rootScreenshot(desktop.env, `${t.name} ${theme}`));
      return shareOf(shot, info, BG[theme]) > 0.6 && shot;
    }, { what: `page repainted ${theme}` });
    assert.ok(painted);
    await x11.until(() => storedBg() === hex(BG[theme]), { what: `ui_bg_color ${hex(BG[theme])} (is ${storedBg()})` });

    // With the page made see-through, what shows is the window's own background: the colour
    // the page sent.
    await session.execute(() => {
      const s = document.createElement('style');
      s.id = 'e2e-see-through';
      s.textContent = 'html, body { background: transparent !important; } body > * { visibility: hidden !important; }';
      document.head.append(s);
    });
    const bare = await x11.until(async () => {
      const shot = readPng(await x11.rootScreenshot(desktop.env, `${t.name} ${theme} window background`));
      return shareOf(shot, info, BG[theme]) > 0.95 && shot;
    }, { what: `window background ${theme}` });
    assert.ok(bare);
    await session.execute(() => document.getElementById('e2e-see-through').remove());
  }
});

// Two different characters drawn in the page's own font stack: glyphs differ from each other,
// missing-glyph boxes are all alike (and so is blank space).
function cjkGlyphsDiffer(session) {
  return session.execute(() => {
    const family = getComputedStyle(document.body).fontFamily;
    const draw = (ch) => {
      const c = document.createElement('canvas');
      c.width = 48;
      c.height = 48;
      const g = c.getContext('2d');
      g.font = `32px ${family}`;
      g.fillStyle = '#000';
      g.fillText(ch, 4, 38);
      return Array.from(g.getImageData(0, 0, 48, 48).data.filter((_, i) => i % 4 === 3));
    };
    const a = draw('览');
    const b = draw('迎');
    const inked = a.filter((v) => v > 0).length;
    const differ = a.filter((v, i) => Math.abs(v - b[i]) > 64).length;
    return { family, inked, differ };
  });
}

// The first-run card is the page's densest Chinese text; both themes are captured for a look.
test('the Chinese texts of the first-run card are drawn in both themes', { skip }, async (t) => {
  let app = await startVistelo(t, desktop);
  for (const theme of ['light', 'dark']) {
    const { session } = app;
    await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
    const card = await session.waitFor(() => document.querySelector('.onboarding-skip')?.textContent, { what: 'first-run card' });
    assert.equal(card, '暂不，直接开始使用');
    assert.equal((await storedTheme(session)).attr, theme === 'light' ? 'light' : null);
    // On screen, the card's lines show as many shades (the glyphs' edges), not one flat colour.
    const rect = await (await session.find('.onboarding-card, .onboarding-skip')).rect();
    const info = await x11.windowInfo(desktop.env, app.win);
    await x11.until(async () => {
      const shot = readPng(await x11.rootScreenshot(desktop.env, `${t.name} ${theme}`));
      const shades = new Set();
      for (let y = rect.y; y < rect.y + rect.height; y += 2) {
        for (let x = rect.x; x < rect.x + rect.width; x += 2) shades.add(shot.pixel(info.x + x, info.y + y).join());
      }
      return shades.size > 12;
    }, { what: 'first-run card on screen' });
    const glyphs = await cjkGlyphsDiffer(session);
    assert.ok(glyphs.inked > 40 && glyphs.differ > 40, `CJK glyphs in ${glyphs.family}: ${JSON.stringify(glyphs)}`);
    if (theme === 'light') {
      await session.execute(() => localStorage.setItem('theme', 'dark'));
      app = await exitAndRestart(t, app);
    }
  }
});
