// The viewer's turn-and-save, toolbar layout, fullscreen and pure mode and colour pick in the real
// window: files written by Ctrl+S are read back with ImageMagick, the window's state through its
// X11 properties, the picked colour against the fixture's own.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { useDesktop, writePng, x11 } from './harness/index.mjs';
import { programSkip, startViewing } from './harness/vistelo.mjs';
import { Keys } from './harness/webdriver.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-modes-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// An EXIF block (APP1) with the camera maker, orientation 1 and the pixel size in its Exif IFD,
// little-endian TIFF.
function exifApp1(make, width, height) {
  const text = Buffer.from(`${make}\0`, 'latin1');
  const exifIfd = 8 + 2 + 3 * 12 + 4;
  const textAt = exifIfd + 2 + 2 * 12 + 4;
  const tiff = Buffer.alloc(textAt + text.length);
  tiff.write('II', 0, 'latin1');
  tiff.writeUInt16LE(42, 2);
  tiff.writeUInt32LE(8, 4);
  const entry = (at, tag, type, count, value) => {
    tiff.writeUInt16LE(tag, at);
    tiff.writeUInt16LE(type, at + 2);
    tiff.writeUInt32LE(count, at + 4);
    tiff.writeUInt32LE(value, at + 8);
  };
  tiff.writeUInt16LE(3, 8);
  entry(10, 0x010f, 2, text.length, textAt);
  entry(22, 0x0112, 3, 1, 1);
  entry(34, 0x8769, 4, 1, exifIfd);
  tiff.writeUInt16LE(2, exifIfd);
  entry(exifIfd + 2, 0xa002, 4, 1, width);
  entry(exifIfd + 14, 0xa003, 4, 1, height);
  text.copy(tiff, textAt);
  const body = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const head = Buffer.from([0xff, 0xe1, 0, 0]);
  head.writeUInt16BE(body.length + 2, 2);
  return Buffer.concat([head, body]);
}

// A width × height JPEG carrying that EXIF block right after its start marker.
function writeJpegWithExif(file, width, height, make) {
  execFileSync('convert', ['-size', `${width}x${height}`, 'gradient:red-blue', '-strip', file]);
  const jpeg = fs.readFileSync(file);
  fs.writeFileSync(file, Buffer.concat([jpeg.subarray(0, 2), exifApp1(make, width, height), jpeg.subarray(2)]));
  return file;
}

const identify = (file, format) => execFileSync('identify', ['-format', format, file], { encoding: 'utf8' });

// A profile that has seen the first-run card, so nothing covers the viewer.
const openImage = (t, file, options = {}) => startViewing(t, desktop, file, options);

const toastSeen = (session, text) => session.waitFor((want) => [...document.querySelectorAll('#toast-container *')]
  .some((n) => n.textContent.includes(want)), { args: [text], what: `toast "${text}"`, timeoutMs: 15000 });

const ctrlS = (session) => session.pressKeys(['s'], [Keys.Control]);

test('a turned JPEG saved over itself is turned on disk, orientation 1, EXIF and mode kept', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = writeJpegWithExif(path.join(dir, 'photo.jpg'), 48, 24, 'E2ECam');
  fs.chmodSync(file, 0o640);
  assert.equal(identify(file, '%w %h %[EXIF:Orientation] %[EXIF:Make] %[EXIF:PixelXDimension] %[EXIF:PixelYDimension]'), '48 24 1 E2ECam 48 24');
  const { session } = await openImage(t, file);

  // Nothing turned yet: Ctrl+S says so and opens no dialog.
  await ctrlS(session);
  await toastSeen(session, '当前没有旋转或翻转需要保存');
  assert.equal(await session.execute(() => Boolean(document.querySelector('.orient-save-overlay'))), false);

  await (await session.find('#btn-rotate')).click();
  assert.equal(await session.execute(() => document.getElementById('image-main').style.transform.includes('rotate(90deg)')), true);
  await ctrlS(session);
  await session.waitFor(() => document.querySelector('.orient-save-overlay .orient-line')?.textContent === '当前画面：旋转 90°',
    { what: 'the save dialog' });
  await session.screenshot(`${t.name} (dialog)`);
  await (await session.find('.orient-save-overlay [data-answer="overwrite"]')).click();
  await toastSeen(session, '已覆盖保存');

  assert.equal(identify(file, '%w %h %[EXIF:Orientation] %[EXIF:Make] %[EXIF:PixelXDimension] %[EXIF:PixelYDimension]'), '24 48 1 E2ECam 24 48');
  assert.equal(fs.statSync(file).mode & 0o777, 0o640);
  // The rewritten file is shown as it is now, unturned.
  await session.waitFor(() => {
    const img = document.getElementById('image-main');
    return img.complete && img.naturalWidth === 24 && img.naturalHeight === 48;
  }, { what: 'the rewritten file shown', timeoutMs: 15000 });
  assert.equal(await session.execute(() => /rotate\(0deg\)/.test(document.getElementById('image-main').style.transform)), true);
  assert.deepEqual(fs.readdirSync(dir), ['photo.jpg']);
});

test('a turned copy through the real save dialog: a new file, then a replacement the dialog asks about, which keeps the mode', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = writeJpegWithExif(path.join(dir, 'photo.jpg'), 48, 24, 'E2ECam');
  const copy = path.join(dir, 'photo_rotated.jpg');
  const { session, win } = await openImage(t, file);
  const pid = session.programPid();
  const others = async () => (await x11.clientWindows(desktop.env, { pid })).filter((id) => id !== win);
  // A dialog window of the program, new since `known`, shown and focused.
  const newDialog = async (known) => {
    const id = await x11.until(async () => (await others()).find((w) => !known.includes(w)), { what: 'a dialog window' });
    await x11.until(() => x11.isOnScreen(desktop.env, id), { what: 'the dialog shown' });
    await x11.xdotool(desktop.env, 'windowactivate', '--sync', id).catch(() => {});
    await x11.until(async () => Number((await x11.xdotool(desktop.env, 'getactivewindow')).trim()) === id, { what: 'the dialog focused' });
    return id;
  };
  await (await session.find('#btn-rotate')).click();
  for (const [round, mode] of [[1, 0o644], [2, 0o600]]) {
    await ctrlS(session);
    await session.waitFor(() => Boolean(document.querySelector('.orient-save-overlay')), { what: 'the save question' });
    await (await session.find('.orient-save-overlay [data-answer="copy"]')).click();
    const chooser = await newDialog([]);
    await session.screenshot(`${t.name} (chooser ${round})`);
    await x11.xdotool(desktop.env, 'key', 'Return');
    if (round === 2) {
      // The name exists: the dialog asks before replacing it.
      await newDialog([chooser]);
      await x11.rootScreenshot(desktop.env, `${t.name} (replace question)`);
      assert.equal(fs.statSync(copy).mode & 0o777, 0o600, 'nothing written before the answer');
      await x11.xdotool(desktop.env, 'key', 'Return');
    }
    await toastSeen(session, `已另存为: ${copy}`);
    assert.equal(identify(copy, '%w %h %[EXIF:Orientation] %[EXIF:Make]'), '24 48 1 E2ECam');
    assert.equal(fs.statSync(copy).mode & 0o777, mode, `round ${round}`);
    if (round === 1) {
      fs.chmodSync(copy, 0o600);
      execFileSync('convert', ['-size', '8x8', 'xc:black', copy]);
      fs.chmodSync(copy, 0o600);
    }
    await session.execute(() => [...document.querySelectorAll('#toast-container *')].forEach((n) => n.remove()));
  }
  assert.equal(identify(file, '%w %h'), '48 24', 'the original is untouched');
  assert.deepEqual(fs.readdirSync(dir).sort(), ['photo.jpg', 'photo_rotated.jpg']);
});

test('a GIF cannot be overwritten; a copy over an animated file or in GIF is refused with the reason', { skip }, async (t) => {
  const dir = tempDir(t);
  const gif = path.join(dir, 'anim.gif');
  execFileSync('convert', ['-size', '16x8', 'xc:red', 'xc:blue', '-loop', '0', gif]);
  const before = fs.readFileSync(gif);
  const { session } = await openImage(t, gif);
  await (await session.find('#btn-flip-h')).click();
  await ctrlS(session);
  await session.waitFor(() => Boolean(document.querySelector('.orient-save-overlay')), { what: 'the save dialog' });
  const dialog = await session.execute(() => ({
    overwrite: document.querySelector('.orient-save-overlay [data-answer="overwrite"]').disabled,
    note: document.querySelector('.orient-save-overlay .orient-note').textContent,
  }));
  assert.deepEqual(dialog, { overwrite: true, note: '另存将导出一帧静态图片。' });
  // The save dialog answers a file that exists (as a user picking it and confirming the
  // replacement would): an animated PNG keeps its frames, and a GIF target, the source itself
  // included, is not a format the turned copy can be written in.
  const apng = path.join(dir, 'frames.png');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=16x8:rate=10', '-frames:v', '3', '-plays', '0', '-f', 'apng', apng]);
  const apngBefore = fs.readFileSync(apng);
  const cases = [[apng, '保存失败: 覆盖会丢失动画帧，请另存为静态副本'], [gif, '保存失败: 只能保存为 JPG / PNG / WebP']];
  for (const [i, [target, error]] of cases.entries()) {
    if (i > 0) {
      await ctrlS(session);
      await session.waitFor(() => Boolean(document.querySelector('.orient-save-overlay')), { what: 'the save dialog again' });
    }
    await session.execute((chosen) => {
      window.__e2eAsked = null;
      window.__VISTELO__.dialog.save = (options) => {
        window.__e2eAsked = options;
        return Promise.resolve(chosen);
      };
    }, target);
    await (await session.find('.orient-save-overlay [data-answer="copy"]')).click();
    await toastSeen(session, error);
    const asked = await session.execute(() => window.__e2eAsked);
    assert.equal(path.basename(asked.defaultPath), 'anim_rotated.png');
    assert.deepEqual(asked.filters.map((f) => f.name), ['PNG', 'JPEG', 'WebP']);
  }
  assert.ok(fs.readFileSync(gif).equals(before), 'the GIF is untouched');
  assert.ok(fs.readFileSync(apng).equals(apngBefore), 'the animated PNG is untouched');
  assert.deepEqual(fs.readdirSync(dir).sort(), ['anim.gif', 'frames.png']);
  // Bytes saved over the GIF through the image writer are refused for its frames.
  const refused = await session.execute((file) => window.__VISTELO__.invoke('save_image_bytes', { data: [1, 2, 3], path: file })
    .then(() => 'saved', (err) => String(err?.message ?? err)), gif);
  assert.equal(refused, '覆盖会丢失动画帧，请另存为静态副本');
  assert.ok(fs.readFileSync(gif).equals(before), 'the GIF is still untouched');
});

// A right click through the X server: the driver's right click also releases as a left click,
// which would run whatever button lies under the pointer. Pressed on the element's left edge.
async function rightClick(app, selector) {
  const at = await app.session.execute((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { x: (r.left + 3) * devicePixelRatio, y: (r.top + r.height / 2) * devicePixelRatio };
  }, selector);
  const box = await x11.windowInfo(desktop.env, app.win);
  await x11.xdotool(desktop.env, 'mousemove', '--sync', box.x + Math.round(at.x), box.y + Math.round(at.y));
  await x11.xdotool(desktop.env, 'click', 3);
}

async function clickMenu(session, label) {
  await session.waitFor((l) => [...document.querySelectorAll('.context-menu-item .context-menu-label')].some((i) => i.textContent === l),
    { args: [label], what: `menu item ${label}` });
  await session.execute((l) => [...document.querySelectorAll('.context-menu-item .context-menu-label')].find((i) => i.textContent === l).click(), label);
}

const hiddenItems = (session) => session.execute(() => [...document.querySelectorAll('#toolbar [data-cust-hidden]')].map((e) => e.id));
const shownOrder = (session) => session.execute(() => [...document.querySelectorAll('#toolbar [data-cust-id]')]
  .filter((e) => !e.hasAttribute('data-cust-hidden')).map((e) => e.id).filter((id) => id.startsWith('btn-zoom')));

// Drags one toolbar item with the pointer, in steps, and drops it on the left part of another.
async function dragItem(session, from, to) {
  const [a, b] = [await (await session.find(from)).rect(), await (await session.find(to)).rect()];
  const start = { x: Math.round(a.x + a.width / 2), y: Math.round(a.y + a.height / 2) };
  const end = { x: Math.round(b.x + b.width * 0.2), y: Math.round(b.y + b.height / 2) };
  const steps = [0.1, 0.4, 0.7, 1].map((k) => ({
    type: 'pointerMove', origin: 'viewport', duration: 60,
    x: Math.round(start.x + (end.x - start.x) * k), y: Math.round(start.y + (end.y - start.y) * k),
  }));
  await session.performActions([{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', origin: 'viewport', ...start }, { type: 'pointerDown', button: 0 }, ...steps, { type: 'pointerUp', button: 0 }],
  }]);
}

test('a toolbar adjusted and confirmed survives a restart; Escape with a change asks, and discarding restores', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = writePng(path.join(dir, 'a.png'), 32, 24, [10, 120, 200]);
  const first = await openImage(t, file);
  await rightClick(first, '#toolbar');
  await clickMenu(first.session, '自定义工具条…');
  assert.equal(await first.session.execute(() => document.getElementById('toolbar').classList.contains('cust-adjust')), true);
  // In adjust mode a click hides instead of running the button.
  await (await first.session.find('#btn-rotate')).click();
  assert.equal(await first.session.execute(() => document.getElementById('image-main').style.transform.includes('rotate(90deg)')), false);
  assert.equal(await first.session.execute(() => document.getElementById('btn-rotate').classList.contains('cust-dim')), true);
  // A drag moves an item and hides nothing.
  assert.deepEqual(await shownOrder(first.session), ['btn-zoom-out', 'btn-zoom-in', 'btn-zoom-lock']);
  await dragItem(first.session, '#btn-zoom-lock', '#btn-zoom-out');
  assert.deepEqual(await shownOrder(first.session), ['btn-zoom-lock', 'btn-zoom-out', 'btn-zoom-in']);
  await (await first.session.find('.cust-helper .cust-done')).click();
  await toastSeen(first.session, '工具条布局已保存');
  assert.deepEqual(await hiddenItems(first.session), ['btn-rotate']);
  await first.session.execute(() => window.__VISTELO__.invoke('exit_app'));
  assert.equal(await first.session.exitCode(), 0);
  await first.session.close();

  const second = await openImage(t, file, { profile: first.profile });
  assert.deepEqual(await hiddenItems(second.session), ['btn-rotate']);
  assert.deepEqual(await shownOrder(second.session), ['btn-zoom-lock', 'btn-zoom-out', 'btn-zoom-in']);
  // The context menu offers restoring now that the layout is not the default.
  await rightClick(second, '#toolbar');
  await clickMenu(second.session, '自定义工具条…');
  await (await second.session.find('#btn-flip-h')).click();
  await second.session.pressKeys([Keys.Escape]);
  await second.session.waitFor(() => document.getElementById('confirm-dialog').classList.contains('show')
    && document.querySelector('#confirm-dialog .confirm-message').textContent === '保存工具条的修改吗？', { what: 'the keep question' });
  await second.session.screenshot(`${t.name} (question)`);
  await (await second.session.find('#confirm-dialog .confirm-cancel')).click();
  await second.session.waitFor(() => !document.getElementById('toolbar').classList.contains('cust-adjust'), { what: 'adjust mode left' });
  assert.deepEqual(await hiddenItems(second.session), ['btn-rotate']);
  assert.deepEqual(JSON.parse(await second.session.execute(() => localStorage.getItem('toolbar_custom_v1'))).viewer.hidden, ['btn-rotate']);
});

const fullscreenState = async (win) => (await x11.netWmState(desktop.env, win)).includes('FULLSCREEN');

test('F11 and Tab switch the window to fullscreen and back; Tab hides the controls', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = writePng(path.join(dir, 'b.png'), 40, 30, [240, 240, 240]);
  const { session, win } = await openImage(t, file);
  assert.equal(await fullscreenState(win), false);
  const steps = [
    [Keys.F11, true, false], [Keys.F11, false, false],
    [Keys.Tab, true, true], [Keys.Tab, false, false],
    [Keys.F11, true, false], [Keys.Tab, true, true], [Keys.Tab, true, false], [Keys.F11, false, false],
  ];
  for (const [key, full, pure] of steps) {
    await session.pressKeys([key]);
    await x11.until(async () => (await fullscreenState(win)) === full, { what: `fullscreen ${full} after ${key === Keys.Tab ? 'Tab' : 'F11'}` });
    const page = await session.waitFor((want) => {
      const now = {
        pure: document.getElementById('viewer-overlay').classList.contains('immersive'),
        noTitle: document.body.classList.contains('no-titlebar'),
      };
      return now.pure === want.pure && now.noTitle === want.noTitle ? now : null;
    }, { args: [{ pure, noTitle: full }], what: `page state pure ${pure}, fullscreen ${full}` }).catch((err) => err.message);
    assert.deepEqual(page, { pure, noTitle: full });
  }
});

test('F11 on a maximised window fills the screen; F11 again gives the maximised window back', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = writePng(path.join(dir, 'm.png'), 40, 30, [240, 240, 240]);
  const { session, win } = await openImage(t, file);
  const maximised = async () => {
    const st = await x11.netWmState(desktop.env, win);
    return st.includes('MAXIMIZED_VERT') && st.includes('MAXIMIZED_HORZ');
  };
  await session.execute(() => window.__VISTELO__.window.maximize());
  await x11.until(maximised, { what: 'maximised' });
  await session.pressKeys([Keys.F11]);
  await x11.until(async () => (await fullscreenState(win)) && !(await maximised()), { what: 'fullscreen, not maximised' });
  const screen = await x11.screenSize(desktop.env);
  await x11.until(async () => {
    const info = await x11.windowInfo(desktop.env, win);
    return info.x === 0 && info.y === 0 && info.width === screen.width && info.height === screen.height;
  }, { what: 'the window covering the whole screen' });
  await session.pressKeys([Keys.F11]);
  await x11.until(async () => !(await fullscreenState(win)) && (await maximised()), { what: 'maximised again' });
});

test('Escape leaves one layer at a time: the pick, its panel, pure mode, fullscreen, then the image', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = writePng(path.join(dir, 'e.png'), 200, 150, [20, 200, 120]);
  const { session, win } = await openImage(t, file);
  await (await session.find('#btn-screen-pick')).click();
  await (await session.find('#image-main')).click();
  await session.waitFor(() => document.getElementById('pick-panel').classList.contains('open'), { what: 'pick panel' });
  await (await session.find('#pick-again-btn')).click();
  await session.pressKeys([Keys.F11]);
  await x11.until(() => fullscreenState(win), { what: 'fullscreen' });
  await session.pressKeys([Keys.Tab]);
  const layers = async () => ({
    ...(await session.execute(() => ({
      waiting: document.getElementById('viewer-overlay').classList.contains('pick-color-mode'),
      panel: document.getElementById('pick-panel').classList.contains('open'),
      pure: document.getElementById('viewer-overlay').classList.contains('immersive'),
      image: !document.getElementById('image-main').hidden,
    }))),
    fullscreen: await fullscreenState(win),
  });
  const expected = [
    { waiting: true, panel: true, pure: true, fullscreen: true, image: true },
    { waiting: false, panel: true, pure: true, fullscreen: true, image: true },
    { waiting: false, panel: false, pure: true, fullscreen: true, image: true },
    { waiting: false, panel: false, pure: false, fullscreen: true, image: true },
    { waiting: false, panel: false, pure: false, fullscreen: false, image: true },
    { waiting: false, panel: false, pure: false, fullscreen: false, image: false },
  ];
  for (const [i, want] of expected.entries()) {
    if (i > 0) await session.pressKeys([Keys.Escape]);
    let got = null;
    await x11.until(async () => {
      got = await layers();
      return JSON.stringify(got) === JSON.stringify(want);
    }, { what: `layers after ${i} Escape`, timeoutMs: 8000 }).catch(() => {});
    assert.deepEqual(got, want, `after ${i} Escape`);
  }
});

test('the colour pick reads the fixture colour off the screen; it waits past a click beside the picture and makes room beside the details', { skip }, async (t) => {
  const dir = tempDir(t);
  const file = writePng(path.join(dir, 'c.png'), 200, 150, [200, 30, 60]);
  const { session, profile } = await openImage(t, file);
  const panels = () => session.execute(() => ({
    info: document.getElementById('info-panel').classList.contains('open'),
    pick: document.getElementById('pick-panel').classList.contains('open'),
  }));
  assert.deepEqual(await panels(), { info: true, pick: false }, 'the details panel is open by default');
  await (await session.find('#btn-screen-pick')).click();
  assert.equal(await session.execute(() => document.getElementById('viewer-overlay').classList.contains('pick-color-mode')), true);
  // Beside the picture, inside the image area: only a hint.
  const beside = await session.execute(() => {
    const r = document.getElementById('image-main').getBoundingClientRect();
    return { x: Math.round(r.left - 40), y: Math.round(r.top + r.height / 2) };
  });
  await session.performActions([{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', origin: 'viewport', x: beside.x, y: beside.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
  }]);
  await toastSeen(session, '请点图片内的位置');
  assert.equal(await session.execute(() => document.getElementById('pick-panel').classList.contains('open')), false);
  assert.equal(await session.execute(() => document.getElementById('viewer-overlay').classList.contains('pick-color-mode')), true);

  await (await session.find('#image-main')).click();
  await session.waitFor(() => document.getElementById('pick-panel').classList.contains('open'), { what: 'pick panel', timeoutMs: 8000 })
    .catch(async (err) => {
      const toasts = await session.execute(() => [...document.querySelectorAll('#toast-container *')].map((n) => n.textContent));
      throw new Error(`${err.message}; toasts: ${JSON.stringify(toasts)}`);
    });
  const shown = await session.execute(() => ({
    values: [...document.querySelectorAll('#pick-panel .pick-value')].map((e) => e.textContent),
    swatch: document.getElementById('pick-swatch').textContent,
    waiting: document.getElementById('viewer-overlay').classList.contains('pick-color-mode'),
  }));
  await session.screenshot(t.name);
  assert.deepEqual(shown, {
    values: ['#C81E3C', 'rgb(200,30,60)', 'hsl(349,74%,45%)', 'hsb(349,85%,78%)'], swatch: '#C81E3C', waiting: false,
  });
  // The pick panel took the details panel's place; closing it does not bring the details back,
  // but the user's choice does after a restart.
  assert.deepEqual(await panels(), { info: false, pick: true });
  await (await session.find('#pick-panel .pick-close')).click();
  assert.deepEqual(await panels(), { info: false, pick: false });
  await session.execute(() => window.__VISTELO__.invoke('exit_app'));
  assert.equal(await session.exitCode(), 0);
  await session.close();
  const again = await openImage(t, file, { profile });
  await again.session.waitFor(() => document.getElementById('info-panel').classList.contains('open'), { what: 'the details panel open again' });
});
