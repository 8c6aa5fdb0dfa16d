import { test } from 'node:test';
import assert from 'node:assert/strict';
import { composeTitles, readWindowBounds } from '../../../ui/page/window-chrome.js';

const base = { appName: '秀览Vistelo', version: '1.15.5', width: 1200 };

test('title bar centre and native title', () => {
  const cases = [
    ['plain', {}, '', '秀览Vistelo v1.15.5'],
    ['viewer with a file, wide', { viewerMode: true, fileName: 'a.jpg' }, '', 'a.jpg - 秀览Vistelo v1.15.5'],
    ['narrower than 920 px', { viewerMode: true, fileName: 'a.jpg', width: 919 }, '', '秀览Vistelo v1.15.5'],
    ['pinned', { viewerMode: true, fileName: 'a.jpg', pinned: true }, '', '秀览Vistelo v1.15.5'],
    ['no image opened', { viewerMode: true, fileName: '未打开图片' }, '', '秀览Vistelo v1.15.5'],
    ['update and edit mode', { newVersion: '1.16.0', editMode: true, editHiRes: true },
      '· 高清模式  → 有新版本 v1.16.0 发布', '秀览Vistelo v1.15.5 → 有新版本 v1.16.0 发布 · 高清模式'],
    ['edit mode on the normal image', { editMode: true }, '· 普通模式', '秀览Vistelo v1.15.5 · 普通模式'],
  ];
  for (const [name, s, center, native] of cases) {
    assert.deepEqual(composeTitles({ ...base, ...s }), { center, native }, name);
  }
});

test('a maximised window stores only the flag; a normal one its placement', async () => {
  const win = (max) => ({
    isMaximized: async () => max,
    outerPosition: async () => ({ x: 10.4, y: -20 }),
    outerSize: async () => ({ width: 1300, height: 850 }),
  });
  assert.deepEqual(await readWindowBounds(win(true)), { window_maximized: true });
  assert.deepEqual(await readWindowBounds(win(false)), {
    window_x: 10, window_y: -20, window_width: 1300, window_height: 850, window_maximized: false,
  });
});
