import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  shellDisplayBound, getClipboardWriteText, getRevealItemInDir, getSaveDialog, getStartDrag, invoke,
} from '../../../ui/page/bridge.js';

afterEach(() => {
  delete globalThis.__VISTELO__;
});

test('without a shell every facility is absent and a call is a rejection, not a throw', async () => {
  assert.ok(Number.isNaN(shellDisplayBound()));
  for (const get of [getClipboardWriteText, getRevealItemInDir, getSaveDialog, getStartDrag]) {
    assert.equal(get(), null, get.name);
  }
  await assert.rejects(invoke('x'), /invoke unavailable/);
  globalThis.__VISTELO__ = { dialog: { save: 'not a function' }, opener: null, displayBound: 'wide' };
  assert.equal(getSaveDialog(), null);
  assert.equal(getRevealItemInDir(), null);
  assert.ok(Number.isNaN(shellDisplayBound()));
});

test('facilities are looked up when used, so one replaced after start-up is the one called', async () => {
  const calls = [];
  const shell = {
    displayBound: 3840,
    clipboard: { writeText: (t) => calls.push(['clip', t]) },
    opener: { revealItemInDir: (p) => calls.push(['reveal', p]) },
    dialog: { save: (o) => calls.push(['save', o.title]) },
    startDrag: (item) => calls.push(['drag', item.item[0]]),
  };
  globalThis.__VISTELO__ = shell;
  assert.equal(shellDisplayBound(), 3840);
  getClipboardWriteText()('text');
  getRevealItemInDir()('/a/b.jpg');
  getStartDrag()({ item: ['/a/b.jpg'] });
  shell.dialog.save = (o) => calls.push(['replaced save', o.title]);
  getSaveDialog()({ title: '另存为' });
  assert.deepEqual(calls, [
    ['clip', 'text'], ['reveal', '/a/b.jpg'], ['drag', '/a/b.jpg'], ['replaced save', '另存为'],
  ]);
});
