import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  extOf, stemOf, defaultSaveFormat, mimeForTarget, editedCopyName, saveDialogFilter, overwritePolicy,
  overwriteSizeNote, previewHint, overwriteConfirmText, effectiveEncoding, sizeEstimateText, checkEncoded,
} from '../../../ui/editor/save-rules.js';

test('the proposed copy name, its format and its dialog filter', () => {
  const cases = [
    // source, default format, proposed name
    ['/p/holiday.jpg', 'jpg', 'holiday_edited.jpg'],
    ['/p/holiday.JPEG', 'jpg', 'holiday_edited.jpg'],
    ['/p/scan.PNG', 'png', 'scan_edited.png'],
    ['/p/a.b.webp', 'webp', 'a.b_edited.webp'],
    ['/p/raw.cr2', 'jpg', 'raw_edited.jpg'],
    ['/p/noext', 'jpg', 'noext_edited.jpg'],
    ['/p/.hidden', 'jpg', '.hidden_edited.jpg'],
    ['/p/.hidden.png', 'png', '.hidden_edited.png'],
  ];
  for (const [src, format, name] of cases) {
    assert.equal(defaultSaveFormat(extOf(src)), format, src);
    assert.equal(editedCopyName(src, format), name, src);
  }
  assert.equal(stemOf('/dir.with.dots/file'), 'file');
  assert.deepEqual(saveDialogFilter('jpg'), { name: 'JPEG', extensions: ['jpg', 'jpeg'] });
  assert.deepEqual(saveDialogFilter('webp'), { name: 'WebP', extensions: ['webp'] });
});

test('the target extension decides the MIME type; others are refused', () => {
  const cases = [
    ['/x/a.jpg', 'image/jpeg'], ['/x/a.JPEG', 'image/jpeg'], ['/x/a.png', 'image/png'],
    ['/x/a.webp', 'image/webp'], ['/x/a.gif', null], ['/x/a', null], ['/x/.png', null],
  ];
  for (const [path, mime] of cases) assert.equal(mimeForTarget(path), mime, path);
});

test('overwriting in place only for still JPEG, PNG and WebP sources, with the reason otherwise', () => {
  for (const ext of ['jpg', 'JPEG', 'png', 'webp']) assert.equal(overwritePolicy({ ext }).allowed, true, ext);
  const gif = overwritePolicy({ ext: 'gif', animated: true });
  assert.deepEqual(gif, { allowed: false, tooltip: 'GIF 格式不能在原文件里重新编码，请另存为', note: '动图编辑结果仅能另存为静态图片。' });
  assert.equal(overwritePolicy({ ext: 'png', animated: true }).allowed, false);
  const exifLost = ' 注意：另存副本不会保留拍摄信息（EXIF）。';
  const cases = [['heic', {}, true], ['avif', {}, true], ['nef', { raw: true }, true], ['tiff', {}, false], ['', {}, false]];
  for (const [ext, more, lost] of cases) {
    const p = overwritePolicy({ ext, ...more });
    assert.equal(p.allowed, false, ext);
    assert.ok(p.note.startsWith('原文件格式不支持写回'), ext);
    assert.equal(p.note.endsWith(exifLost), lost, ext);
  }
  assert.equal(overwritePolicy({ ext: '' }).tooltip, '该 格式不能在原文件里重新编码，请另存为');
});

test('size texts: the overwrite note, the preview hint and the confirmation', () => {
  const src = { width: 4000, height: 3000 };
  assert.equal(overwriteSizeNote(src, { width: 1000, height: 800 }),
    '覆盖后原图将从 4000 × 3000 变为 1000 × 800（像素变化不可恢复）。');
  assert.equal(overwriteSizeNote(src, { width: 4000, height: 3000 }), '');
  assert.equal(overwriteSizeNote(null, { width: 1, height: 1 }), '');
  // Under 90 % of the source's pixels the canvas is a preview; at 90 % it is not.
  assert.match(previewHint(src, { width: 2000, height: 1500 }), /^当前编辑的是预览画面（原图 4000 × 3000）。需要原图分辨率/);
  assert.equal(previewHint({ width: 100, height: 100 }, { width: 90, height: 100 }), '');
  assert.notEqual(previewHint({ width: 100, height: 100 }, { width: 89, height: 100 }), '');
  assert.equal(previewHint(null, { width: 1, height: 1 }), '');
  assert.equal(overwriteConfirmText('/p/a.jpg', src, { width: 400, height: 300 }),
    '确定覆盖原文件吗？\n/p/a.jpg\n尺寸：4000 × 3000 → 400 × 300');
  assert.equal(overwriteConfirmText('/p/a.jpg', src, src), '确定覆盖原文件吗？\n/p/a.jpg');
  assert.equal(overwriteConfirmText('/p/a.jpg', null, src), '确定覆盖原文件吗？\n/p/a.jpg');
});

test('the encoding of a choice: overwriting keeps the source format, PNG is lossless', () => {
  const cases = [
    [{ format: 'jpg', quality: 92, overwrite: false, overwriteAllowed: true, sourceExt: 'png' }, 'image/jpeg', 0.92],
    [{ format: 'png', quality: 60, overwrite: false, overwriteAllowed: true, sourceExt: 'jpg' }, 'image/png', 1],
    // Overwriting a JPEG while PNG is chosen: JPEG data at quality 1.
    [{ format: 'png', quality: 60, overwrite: true, overwriteAllowed: true, sourceExt: 'JPG' }, 'image/jpeg', 1],
    [{ format: 'webp', quality: 75, overwrite: true, overwriteAllowed: false, sourceExt: 'heic' }, 'image/webp', 0.75],
    [{ format: 'jpg', quality: 10, overwrite: false, overwriteAllowed: true, sourceExt: 'jpg' }, 'image/jpeg', 0.4],
  ];
  for (const [choice, mime, quality] of cases) assert.deepEqual(effectiveEncoding(choice), { mime, quality }, JSON.stringify(choice));
});

test('size estimates in MB and the check of what the encoder gave', () => {
  const cases = [[null, '—'], [0, '< 0.01 MB'], [10485, '< 0.01 MB'], [10486, '0.01 MB'], [1572864, '1.50 MB'],
    [10 * 1048576 - 6000, '9.99 MB'], [10 * 1048576, '10.0 MB'], [123456789, '117.7 MB']];
  for (const [bytes, text] of cases) assert.equal(sizeEstimateText(bytes), text, String(bytes));

  const blob = (type) => ({ type });
  assert.throws(() => checkEncoded(null, 'image/png'), { message: '图片编码失败' });
  assert.throws(() => checkEncoded(blob('image/png'), 'image/jpeg'), { message: '当前环境不支持所选编码格式' });
  // This web view answers PNG for WebP; the back end turns those bytes into WebP.
  for (const type of ['image/png', 'image/jpeg', 'image/webp']) assert.equal(checkEncoded(blob(type), 'image/webp').type, type);
  assert.throws(() => checkEncoded(blob('image/bmp'), 'image/webp'), { message: '当前环境不支持所选编码格式' });
});
