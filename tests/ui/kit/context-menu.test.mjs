import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../support/fake-dom.mjs';
import {
  showContextMenu, closeContextMenu, isContextMenuOpen, placeMenu, initContextMenu, MENU_EDGE_GAP,
} from '../../../ui/kit/context-menu.js';

initContextMenu({ icon: (name, size) => `<svg data-icon="${name}" width="${size}"></svg>` });

test('placement: a menu that would cross the right or bottom edge stays inside by the gap', () => {
  const cases = [
    { at: [100, 100], size: [200, 300], want: { left: 100, top: 100 } },
    { at: [700, 500], size: [200, 300], want: { left: 800 - 200 - MENU_EDGE_GAP, top: 600 - 300 - MENU_EDGE_GAP } },
    { at: [650, 20], size: [150, 300], want: { left: 650, top: 20 } },
    { at: [10, 300], size: [200, 900], want: { left: 10, top: 0 } },
  ];
  for (const c of cases) assert.deepEqual(placeMenu(...c.at, ...c.size, 800, 600), c.want, JSON.stringify(c));
});

function openMenu(doc, actions) {
  return showContextMenu(790, 590, [
    { label: '复制图片', icon: 'copy', hint: 'Ctrl+C', action: () => actions.push('copy') },
    { separator: true },
    { label: '切换到 <b>RAW</b>', action: () => actions.push('switch') },
    { label: '删除到回收站', icon: 'trash', danger: true, disabled: true, action: () => actions.push('delete') },
  ]);
}

test('items, separators, hints and flags; the menu is measured and placed inside the window', () => {
  const doc = installDom();
  const menu = openMenu(doc, []);
  const rows = menu.querySelectorAll('.context-menu-item');
  assert.deepEqual(rows.map((r) => r.className), [
    'context-menu-item', 'context-menu-item', 'context-menu-item danger disabled']);
  assert.equal(menu.querySelectorAll('.context-menu-separator').length, 1);
  assert.deepEqual(rows.map((r) => r.querySelector('.context-menu-hint')?.textContent ?? null), ['Ctrl+C', null, null]);
  assert.match(rows[1].querySelector('.context-menu-icon').innerHTML, /data-icon="image" width="15"/);
  assert.equal(rows[1].querySelector('.context-menu-label').innerHTML, '切换到 <b>RAW</b>');
  assert.deepEqual([menu.style.left, menu.style.top, menu.style.visibility],
    [`${800 - 100 - MENU_EDGE_GAP}px`, `${600 - 100 - MENU_EDGE_GAP}px`, 'visible']);
  closeContextMenu();
});

test('clicks: an enabled item closes the menu and acts, a disabled one does nothing', () => {
  const doc = installDom();
  const actions = [];
  let menu = openMenu(doc, actions);
  const rows = () => menu.querySelectorAll('.context-menu-item');
  rows()[2].click();
  assert.deepEqual(actions, []);
  assert.ok(doc.body.contains(menu));
  rows()[0].click();
  assert.deepEqual(actions, ['copy']);
  assert.ok(!doc.body.contains(menu));
  assert.equal(isContextMenuOpen(), false);
  menu = openMenu(doc, actions);
  const second = openMenu(doc, actions);
  assert.equal(doc.querySelectorAll('.context-menu').length, 1, 'a new menu replaces the open one');
  assert.ok(doc.body.contains(second));
  closeContextMenu();
});

test('a click outside closes the menu from the next turn on; Escape closes it and stops there', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const doc = installDom();
  const outside = doc.body.appendChild(doc.createElement('div'));
  const reachedPage = [];
  doc.addEventListener('keydown', (e) => reachedPage.push(e.key));
  let menu = openMenu(doc, []);
  outside.click();
  assert.ok(doc.body.contains(menu), 'the click that opened the menu does not close it');
  t.mock.timers.tick(0);
  menu.querySelector('.context-menu-separator').click();
  assert.ok(doc.body.contains(menu));
  outside.click();
  assert.ok(!doc.body.contains(menu));

  menu = openMenu(doc, []);
  doc.dispatch(doc.body, 'keydown', { key: 'Escape' });
  assert.ok(!doc.body.contains(menu));
  assert.deepEqual(reachedPage, []);
  doc.dispatch(doc.body, 'keydown', { key: 'Escape' });
  assert.deepEqual(reachedPage, ['Escape'], 'without a menu Escape goes to the page');
});
