// The editor's road to the disk in the real window: the page encodes a canvas, announces the
// target and posts the bytes to canvas-export; the files on disk have the canvas's size, a JPEG
// carries its source's EXIF turned upright, and the web view's PNG for a .webp target is written
// as WebP. A page in a second web view is refused and writes nothing.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

const identify = (file, format) => execFileSync('identify', ['-format', format, file]).toString();

test('the page posts a PNG, a JPEG and a WebP through canvas-export', { skip }, async (t) => {
  const { session, profile } = await startVistelo(t, desktop, { settings: { first_run_done: true } });
  const dir = path.join(profile.home, 'pics');
  fs.mkdirSync(dir);
  const source = path.join(dir, 'source.jpg');
  // A portrait camera JPEG: EXIF orientation 6 and a maker.
  execFileSync('convert', ['-size', '8x8', 'xc:blue', source]);
  execFileSync('exiv2', ['-M', 'set Exif.Image.Make Ascii Camera', '-M', 'set Exif.Image.Orientation Short 6',
    '-M', 'set Exif.Photo.PixelXDimension Long 8', '-M', 'set Exif.Photo.PixelYDimension Long 8', source]);
  assert.equal(identify(source, '%[EXIF:Orientation]'), '6');
  const target = (name) => path.join(dir, name);

  const result = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const [png, jpg, webp, source] = arguments;
    (async () => {
      const { exportCanvasBlob } = await import('vistelo://app/editor/canvas-export.js');
      const canvas = document.createElement('canvas');
      canvas.width = 96;
      canvas.height = 54;
      const g = canvas.getContext('2d');
      g.fillStyle = '#c03';
      g.fillRect(0, 0, 96, 54);
      const encode = (type) => new Promise((resolve) => canvas.toBlob(resolve, type, 0.9));
      await exportCanvasBlob(await encode('image/png'), { action: 'save', path: png });
      await exportCanvasBlob(await encode('image/jpeg'), { action: 'save', path: jpg, exifSource: source });
      await exportCanvasBlob(await encode('image/webp'), { action: 'save', path: webp });
      let refused = '';
      try {
        await exportCanvasBlob(await encode('image/png'), { action: 'save', path: '/nonexistent-dir/x.png' });
      } catch (e) {
        refused = e.message;
      }
      return refused;
    })().then((refused) => done({ ok: true, refused }), (e) => done({ ok: false, error: String(e && e.message || e) }));
  `, target('out.png'), target('out.jpg'), target('out.webp'), source);
  assert.equal(result.ok, true, result.error);
  assert.match(result.refused, /No such file or directory/);

  assert.equal(identify(target('out.png'), '%m %w %h'), 'PNG 96 54');
  assert.equal(identify(target('out.jpg'), '%m %w %h %[EXIF:Orientation] %[EXIF:Make]'), 'JPEG 96 54 1 Camera');
  assert.equal(identify(target('out.jpg'), '%[EXIF:PixelXDimension] %[EXIF:PixelYDimension]'), '96 54');
  const webp = fs.readFileSync(target('out.webp'));
  assert.equal(webp.subarray(8, 12).toString(), 'WEBP');
  assert.equal(identify(target('out.webp'), '%w %h'), '96 54');
  const mode = fs.statSync(target('out.png')).mode & 0o777;
  assert.equal(mode, 0o666 & ~process.umask());
  assert.deepEqual(fs.readdirSync(dir).sort(), ['out.jpg', 'out.png', 'out.webp', 'source.jpg']);
});

test('a second web view gets 403 from canvas-export and writes nothing', { skip }, async (t) => {
  const { session, profile } = await startVistelo(t, desktop, {
    settings: { first_run_done: true },
    env: { VISTELO_TEST_SECOND_VIEW: 'probe' },
  });
  const file = path.join(profile.home, 'probe.png');
  const ticket = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__VISTELO__.invoke('begin_canvas_export', { target: { action: 'save', path: arguments[0] }, size: 3 })
      .then(done, (e) => done('ERR ' + e));
  `, file);
  assert.match(ticket, /^[0-9a-f-]{36}$/);
  const main = await session.windowHandle();
  let other;
  await x11.until(async () => {
    other = (await session.windowHandles()).find((h) => h !== main);
    return Boolean(other);
  }, { what: 'the second view' });
  await session.switchToWindow(other);
  const post = `
    const done = arguments[arguments.length - 1];
    fetch('canvas-export://localhost/' + arguments[0], { method: 'POST', body: new Uint8Array([1, 2, 3]).buffer })
      .then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ error: String(e) }));
  `;
  const refused = await session.executeAsync(post, ticket);
  const begin = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__VISTELO__.invoke('begin_canvas_export', { target: { action: 'copy' }, size: 1 }).then(done, (e) => done('ERR ' + e));
  `);
  assert.equal(begin, 'ERR 仅主窗口可导出图片');
  // The web view does not hand a page a refused cross-origin answer: the 403 without CORS
  // headers arrives as a network error.
  assert.ok(refused.status === 403 || /error/i.test(refused.error ?? ''), JSON.stringify(refused));
  assert.equal(fs.existsSync(file), false);
  // The refusal did not use up the ticket: the main page's post of it is answered (bytes of no
  // known picture format go through the writer as they are).
  await session.switchToWindow(main);
  const answered = await session.executeAsync(post, ticket);
  assert.equal(answered.status, 204, JSON.stringify(answered));
  assert.deepEqual([...fs.readFileSync(file)], [1, 2, 3]);
});
