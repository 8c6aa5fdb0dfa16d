// The harness itself, proven against the MiniBrowser that WebKitGTK ships with a local page:
// WebDriver commands, screenshots, X11 window state, an X-level screenshot and a real file drop.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
  dropFiles, Keys, launch, pagesDir, programs, readPng, sameColor, useDesktop, x11,
} from './harness/index.mjs';

const desktop = useDesktop();
const PAGE = pathToFileURL(path.join(pagesDir, 'selftest.html')).href;
const ORANGE = [255, 128, 0];
const GREEN = [48, 192, 80];

async function openPage(t, options = {}) {
  const app = await launch(t, desktop, { binary: programs.miniBrowser, ...options });
  await app.session.navigate(PAGE);
  await app.session.waitFor(() => window.framesPainted === true, { what: 'two painted frames' });
  const pid = app.session.programPid();
  const win = await x11.waitForWindow(desktop.env, { pid });
  return { ...app, pid, win };
}

test('scripts, elements, clicks and keys reach the page', async (t) => {
  const { session } = await openPage(t);
  assert.equal(await session.title(), 'harness self-test');
  assert.deepEqual(await session.execute((a, b) => [a + b, document.title], 2, 3), [5, 'harness self-test']);
  assert.equal(await session.execute(() => new Promise((r) => setTimeout(() => r('later'), 50))), 'later');
  assert.equal(await session.executeAsync('const done = arguments[arguments.length - 1]; setTimeout(() => done(7), 20);'), 7);

  const btn = await session.find('#btn');
  await btn.click();
  await btn.click();
  assert.equal(await (await session.find('#clicks')).text(), '2');
  assert.equal((await session.findAll('#controls > *')).length, 4);
  // An element handed back to the page is the same node.
  assert.equal(await session.execute((el) => el.id, btn), 'btn');

  const field = await session.find('#field');
  await field.sendKeys('abc 秀览');
  assert.equal(await field.property('value'), 'abc 秀览');
  await session.execute(() => { window.seen.keys.length = 0; });
  await session.pressKeys([Keys.Right, 'x'], [Keys.Control]);
  await session.pressKeys([Keys.Escape]);
  assert.deepEqual(await session.execute(() => window.seen.keys.filter((k) => !k.endsWith('Control'))),
    ['Ctrl+ArrowRight', 'Ctrl+x', 'Escape']);
  await assert.rejects(session.find('#missing'), /no such element/);
});

test('the page screenshot is a PNG of what the page drew', async (t) => {
  const { session } = await openPage(t);
  const file = await session.screenshot(t.name);
  assert.match(path.basename(file), /^the_page_screenshot_is_a_PNG_of_what_the_page_drew\.png$/);
  const png = readPng(file);
  const rect = await session.windowRect();
  assert.ok(png.width > 600 && png.width <= rect.width, `width ${png.width}`);
  assert.ok(sameColor(png.pixel(100, 75), ORANGE), `box ${png.pixel(100, 75)}`);
  assert.ok(sameColor(png.pixel(500, 270), GREEN), `drop zone ${png.pixel(500, 270)}`);
});

test('window rect, maximise and minimise agree with the X server', async (t) => {
  const { session, pid, win, visibility } = await openPage(t, { watch: true });
  const env = desktop.env;
  assert.equal(await x11.wmPid(env, win), pid);
  await session.setWindowRect({ x: 40, y: 30, width: 700, height: 500 });
  // The window manager applies the new geometry in its own time; a busy one answers late.
  const info = await x11.until(async () => {
    const i = await x11.windowInfo(env, win);
    return i.mapState === 'IsViewable' && i.width === 700 && i.height === 500 && i;
  }, { what: 'the 700 × 500 window' });
  const rect = await session.windowRect();
  assert.deepEqual([rect.width, rect.height], [info.width, info.height]);
  assert.ok(await x11.isOnScreen(env, win));
  assert.deepEqual(await x11.netWmState(env, win), []);

  await session.maximize();
  const maxState = await x11.until(async () => {
    const s = await x11.netWmState(env, win);
    return s.includes('MAXIMIZED_VERT') && s.includes('MAXIMIZED_HORZ') && s;
  }, { what: 'maximised state' });
  assert.ok(!maxState.includes('HIDDEN'));
  const screen = await x11.screenSize(env);
  const maxRect = await session.windowRect();
  assert.ok(maxRect.width >= screen.width - 10, `maximised width ${maxRect.width}`);

  // Iconified through the window manager, as a user would: hidden, and back when activated.
  await x11.xdotool(env, 'windowminimize', win);
  await x11.until(async () => (await x11.netWmState(env, win)).includes('HIDDEN'), { what: 'hidden state' });
  assert.equal(await x11.isOnScreen(env, win), false);
  await x11.xdotool(env, 'windowactivate', win);
  await x11.until(() => x11.isOnScreen(env, win), { what: 'window back on screen' });
  assert.ok(!(await x11.netWmState(env, win)).includes('HIDDEN'));
  // The watcher saw the same: shown, iconified, shown again.
  await x11.until(() => visibility.changes.at(-1)?.shown, { what: 'watcher sees the window back' });
  // One entry per change of any field: runs of the same visibility count once.
  const seen = (await visibility.stop()).map((c) => c.shown).filter((v, i, all) => i === 0 || v !== all[i - 1]);
  assert.deepEqual(seen.slice(seen.indexOf(true)), [true, false, true]);
});

test('the X-level screenshot shows the window where the X server puts it', async (t) => {
  const { session, win } = await openPage(t);
  await session.setWindowRect({ x: 100, y: 80, width: 800, height: 600 });
  await x11.until(async () => {
    const i = await x11.windowInfo(desktop.env, win);
    return i.x >= 100 && i.width === 800 && i.height === 600;
  }, { what: 'moved window' });
  await session.waitFor(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
  const info = await x11.windowInfo(desktop.env, win);
  const file = await x11.rootScreenshot(desktop.env, t.name);
  const png = readPng(file);
  const screen = await x11.screenSize(desktop.env);
  assert.deepEqual([png.width, png.height], [screen.width, screen.height]);
  // Find the orange box inside the window's area: its top-left pixel lies within the window.
  let found = null;
  for (let y = info.y; y < info.y + info.height && !found; y += 2) {
    for (let x = info.x; x < info.x + info.width; x += 2) {
      if (sameColor(png.pixel(x, y), ORANGE)) {
        found = { x, y };
        break;
      }
    }
  }
  assert.ok(found, 'the page is on the screen');
  assert.ok(sameColor(png.pixel(found.x + 150, found.y + 100), ORANGE));
  assert.ok(sameColor(png.pixel(found.x + 500, found.y + 270), GREEN), 'drop zone right of the box');
  assert.ok(!sameColor(png.pixel(Math.max(0, info.x - 20), Math.max(0, info.y - 20)), ORANGE), 'desktop around it');
});

test('a file dragged with the pointer drops on the page', async (t) => {
  const { session, profile, win } = await openPage(t);
  await session.setWindowRect({ x: 200, y: 150, width: 900, height: 650 });
  const file = profile.write('drops/photo one.png', 'not really a picture');
  const view = await x11.until(async () => {
    const info = await x11.windowInfo(desktop.env, win);
    return info.x >= 200 && info.width === 900 && info;
  }, { what: 'moved window' });
  // Laid out for the new width before the zone is measured.
  await session.waitFor(() => window.outerWidth === 900, { what: 'page at the new width' });
  const zone = await (await session.find('#drop')).rect();
  // The drop zone's centre on screen, from the window's client area and the element's box.
  const chrome = await session.execute(() => window.outerHeight - window.innerHeight);
  const to = { x: view.x + Math.round(zone.x + zone.width / 2), y: view.y + chrome + Math.round(zone.y + zone.height / 2) };
  const outcome = await dropFiles(t, desktop, [file], to);
  const drops = await session.waitFor(() => window.seen.drops.length > 0 && window.seen.drops, { what: 'drop' });
  assert.equal(outcome, 'dropped');
  // The page's drop handler ran on a drag that carried the file list (web content itself is not
  // given file paths; the program's own shell reads them from the drop).
  assert.equal(drops.length, 1);
  assert.ok(drops[0].types.includes('text/uri-list'), drops[0].types.join());
});

test('each test has its own home and XDG folders', async (t) => {
  const first = await launch(t, desktop, { binary: programs.miniBrowser });
  const second = await launch(t, desktop, { binary: programs.miniBrowser });
  const envOf = (pid) => Object.fromEntries(fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')
    .filter(Boolean).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
  const a = envOf(first.session.programPid());
  const b = envOf(second.session.programPid());
  for (const key of ['HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR']) {
    assert.ok(a[key].startsWith(first.profile.root), `${key} ${a[key]}`);
    assert.ok(b[key].startsWith(second.profile.root), `${key} ${b[key]}`);
  }
  assert.notEqual(first.profile.root, second.profile.root);
  assert.equal(a.DISPLAY, desktop.env.DISPLAY);
  assert.ok(a.DBUS_SESSION_BUS_ADDRESS, 'the private session bus reaches the program');
});

test('Alt+F4 closes through the window manager, and the exit status is read', async (t) => {
  const { session, win } = await openPage(t);
  await x11.xdotool(desktop.env, 'windowactivate', '--sync', win);
  await x11.xdotool(desktop.env, 'key', '--clearmodifiers', 'alt+F4');
  assert.equal(await session.exitCode(), 0);
  assert.deepEqual(await x11.clientWindows(desktop.env, { pid: session.programPid() }), []);
});
