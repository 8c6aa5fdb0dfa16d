// The editor's road to the disk in the real window: the page encodes a canvas, announces the
// target and posts the bytes to canvas-export; the files on disk have the canvas's size, a JPEG
// carries its source's EXIF turned upright, and the web view's PNG for a .webp target is written
// as WebP.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { useDesktop } from './harness/index.mjs';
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
