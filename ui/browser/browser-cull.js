// Culling in the grid: marks put on cards with single clicks, badges on every marked card, the
// culling bar, and the marks kept per folder in local storage. The browser only keeps the marks;
// deleting or moving the marked files is the page's (events "browser-cull-delete" and
// "browser-cull-move").

import { readCullIntent, writeCullIntent, normaliseCullIntent, storeCullMarks, restoreCullMarks } from '../files/cull-marks.js';

// A double-click on the toolbar button must not switch off and on again.
export const CULL_TOGGLE_MS = 250;

const INTENT_LABEL = { reject: '挑出不要的', keep: '挑出想要的' };

export function initCull(b) {
  b.cullIntent = readCullIntent(b.storage);
  b._cullToggledAt = -Infinity;
  const bar = b.el('br-cull-bar');
  bar.innerHTML = `<span id="br-cull-count"></span>`
    + `<div class="br-cull-intents">`
    + `<button class="cull-intent-btn" type="button" data-intent="reject">${INTENT_LABEL.reject}</button>`
    + `<button class="cull-intent-btn" type="button" data-intent="keep">${INTENT_LABEL.keep}</button></div>`
    + '<span id="br-cull-hint">点缩略图即可挑出／再点取消；挑完点右边那颗</span>'
    + '<span class="br-toolbar-spacer"></span>'
    + '<button id="br-cull-clear" class="br-tool" type="button">清除标记</button>'
    + '<button id="br-cull-apply" class="br-tool" type="button"></button>'
    + '<button id="br-cull-exit" class="br-tool" type="button">退出挑图</button>';
  bar.addEventListener('click', (e) => {
    const btn = e.target.closest('button');
    if (!btn || btn.disabled) return;
    if (btn.classList.contains('cull-intent-btn')) setCullIntent(b, btn.dataset.intent);
    else if (btn.id === 'br-cull-apply') applyCull(b);
    else if (btn.id === 'br-cull-clear') clearCullMarks(b);
    else if (btn.id === 'br-cull-exit') setCullMode(b, false);
  });
}

export function toggleCullMode(b, now = b.win.performance?.now?.() ?? Date.now()) {
  if (now - b._cullToggledAt < CULL_TOGGLE_MS) return;
  b._cullToggledAt = now;
  setCullMode(b, !b.cullMode);
}

export function setCullMode(b, on) {
  const next = Boolean(on);
  if (next === b.cullMode) return;
  b.cullMode = next;
  b.container.classList.toggle('br-cull', next);
  b.el('br-cull').classList.toggle('active', next);
  b.el('br-organize').disabled = next;
  const bar = b.el('br-cull-bar');
  bar.hidden = !next;
  bar.style.display = next ? 'flex' : '';
  refreshCullDisplay(b);
}

// The marks that are entries of the folder shown, in its order.
export function markedPaths(b) {
  return b.images.map((e) => e.path).filter((p) => b.cullMarks.has(p));
}

export function storeMarks(b) {
  storeCullMarks(b.storage, b.currentDir, b.cullMarks);
}

export function restoreMarks(b) {
  for (const p of restoreCullMarks(b.storage, b.currentDir, b.images.map((e) => e.path))) b.cullMarks.add(p);
  refreshCullDisplay(b);
}

export function toggleCullMark(b, path) {
  if (!path) return;
  if (b.cullMarks.has(path)) b.cullMarks.delete(path);
  else b.cullMarks.add(path);
  storeMarks(b);
  refreshCullDisplay(b);
}

export function removeDeletedFromCull(b, paths) {
  const list = [...(paths ?? [])];
  if (!list.length) return;
  for (const p of list) b.cullMarks.delete(p);
  storeMarks(b);
  refreshCullDisplay(b);
}

function clearCullMarks(b) {
  const marked = markedPaths(b);
  if (!marked.length) return;
  for (const p of marked) b.cullMarks.delete(p);
  storeMarks(b);
  refreshCullDisplay(b);
  b._emit('browser-toast', { text: `已清除 ${marked.length} 张标记`, type: 'info' });
}

// A set of marks never changes its meaning: switching the intent clears the marks in memory.
export function setCullIntent(b, intent) {
  const next = normaliseCullIntent(intent);
  if (next === b.cullIntent) return;
  b.cullIntent = next;
  writeCullIntent(next, b.storage);
  const here = markedPaths(b).length;
  if (here) {
    b.cullMarks.clear();
    storeMarks(b);
    b._emit('browser-toast', { text: `已切换为「${INTENT_LABEL[next]}」，之前的 ${here} 张标记已清空`, type: 'info' });
  }
  refreshCullDisplay(b);
}

export function applyCull(b) {
  const paths = markedPaths(b);
  if (!paths.length) return;
  b._emit(b.cullIntent === 'keep' ? 'browser-cull-move' : 'browser-cull-delete', { paths });
}

// Badges on the given cards (all rendered ones when none given).
export function drawCullBadges(b, nodes) {
  const keep = b.cullIntent === 'keep';
  for (const n of nodes ?? b._cards.values()) {
    const marked = b.cullMarks.has(n.dataset.path);
    n.classList.toggle('cull-marked', marked && !keep);
    n.classList.toggle('cull-kept', marked && keep);
  }
}

export function refreshCullDisplay(b) {
  drawCullBadges(b);
  if (!b.cullMode) return;
  const n = markedPaths(b).length;
  const keep = b.cullIntent === 'keep';
  b.el('br-cull-count').textContent = n ? `已挑出 ${n} 张` : '还没挑出图片';
  for (const btn of b.el('br-cull-bar').querySelectorAll('.cull-intent-btn')) {
    btn.classList.toggle('active', btn.dataset.intent === b.cullIntent);
  }
  const apply = b.el('br-cull-apply');
  apply.disabled = n === 0;
  apply.classList.toggle('danger', !keep);
  apply.classList.toggle('keep', keep);
  apply.textContent = keep ? (n ? `移走 ${n} 张` : '移走') : (n ? `删除 ${n} 张` : '删除');
  b.el('br-cull-clear').disabled = n === 0;
}
