import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatSize, estimateOutSize, escHtml, formatLabel } from '../../../ui/kit/format.js';

test('formatSize units', () => {
  const cases = [[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048576, '1.0 MB'],
    [5 * 1073741824, '5120.0 MB']];
  for (const [b, want] of cases) assert.equal(formatSize(b), want);
});

test('estimateOutSize', () => {
  assert.equal(estimateOutSize(1000, 0.25, 92, false), 250);
  assert.ok(Math.abs(estimateOutSize(1000, 0.25, 92, true) - 275) < 1e-9);
  assert.equal(estimateOutSize(1000, 0.25, undefined, false), 250);
  assert.ok(estimateOutSize(1000, 1, 46, false) < 400);
  for (const [size, ratio] of [[0, 1], [undefined, 1], [1000, 0], [1000, -1]]) {
    assert.equal(estimateOutSize(size, ratio, 92, false), 0);
  }
});

test('escHtml replaces all five characters and maps null to empty', () => {
  assert.equal(escHtml(`<a href="x">Tom's & "Jerry"</a>`),
    '&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; &quot;Jerry&quot;&lt;/a&gt;');
  assert.equal(escHtml(null), '');
  assert.equal(escHtml(undefined), '');
  assert.equal(escHtml(12), '12');
});

test('formatLabel names the sniffed format when it differs', () => {
  assert.equal(formatLabel({ format: 'JPEG' }), 'JPEG');
  assert.equal(formatLabel({ format: 'JPEG', real_format: 'PNG' }), 'JPEG（实际为 PNG）');
});
