// The sidebar: the folder tree, the recent folders and the date and type groups.

import { getIconSVG } from '../kit/icons.js';
import { escHtml } from '../kit/format.js';
import { nameOf, samePath } from '../kit/paths.js';
import { dateGroups, typeGroups, monthBounds } from './browser-logic.js';

export async function loadTree(b, dirPath) {
  const gen = b._folderGenId;
  let tree;
  try {
    tree = await b.invoke('get_folder_tree', { dirPath });
  } catch (err) {
    console.error('get_folder_tree error:', err);
    return;
  }
  if (gen !== b._folderGenId || !samePath(b.currentDir, dirPath)) return;
  b.folderTree = typeof tree === 'string' ? JSON.parse(tree) : tree;
  renderTree(b);
}

// The tree again from its own root, keeping that root and what the user expanded: a new or
// removed sub-folder shows without the tree jumping to the folder on screen.
export async function refreshTree(b) {
  const root = b.folderTree?.path;
  if (!root) return;
  const gen = b._folderGenId;
  let tree;
  try {
    tree = await b.invoke('get_folder_tree', { dirPath: root });
  } catch (err) {
    console.error('get_folder_tree error:', err);
    return;
  }
  if (gen !== b._folderGenId || b.folderTree?.path !== root) return;
  b.folderTree = typeof tree === 'string' ? JSON.parse(tree) : tree;
  renderTree(b);
}

export function renderTree(b) {
  const box = b.el('br-tree');
  const root = b.folderTree;
  if (!root) return;
  if (!b.expandedFolders.size) {
    b.expandedFolders.add(root.path);
    for (const c of root.children ?? []) b.expandedFolders.add(c.path);
  }
  const chevron = getIconSVG('chevron-right', 12);
  const folder = getIconSVG('folder', 15);
  const rows = [];
  const walk = (node, depth) => {
    const kids = node.children ?? [];
    const open = b.expandedFolders.has(node.path);
    const label = depth === 0 ? node.path : node.name || node.path;
    const active = samePath(node.path, b.currentDir) ? ' active' : '';
    const toggle = kids.length
      ? `<span class="tree-chevron${open ? ' open' : ''}">${chevron}</span>`
      : '<span class="tree-spacer"></span>';
    const count = node.image_count > 0 ? `<span class="folder-count">${node.image_count}</span>` : '';
    rows.push(`<div class="tree-row${active}" data-path="${escHtml(node.path)}" title="${escHtml(node.path)}" style="padding-left:${8 + 16 * depth}px">`
      + `${toggle}<span class="tree-icon">${folder}</span><span class="tree-label">${escHtml(label)}</span>${count}</div>`);
    if (open) for (const c of kids) walk(c, depth + 1);
  };
  walk(root, 0);
  const top = box.scrollTop;
  box.innerHTML = rows.join('');
  box.scrollTop = top;
  loadRecent(b);
}

export function initSidebar(b) {
  const tree = b.el('br-tree');
  tree.addEventListener('click', (e) => {
    const row = e.target.closest('.tree-row');
    if (!row) return;
    const path = row.dataset.path;
    if (e.target.closest('.tree-chevron')) {
      if (b.expandedFolders.has(path)) b.expandedFolders.delete(path);
      else b.expandedFolders.add(path);
      renderTree(b);
      return;
    }
    for (const r of tree.querySelectorAll('.tree-row.active')) r.classList.remove('active');
    row.classList.add('active');
    b.openFolder(path, true);
  });
  b.el('br-recent').addEventListener('click', (e) => {
    const item = e.target.closest('.br-side-item');
    if (item) b.openFolder(item.dataset.path);
  });
  b.el('br-recent-clear').addEventListener('click', (e) => {
    e.stopPropagation();
    b.el('br-recent-section').hidden = true;
    Promise.resolve().then(() => b.updateSettings((s) => {
      s.recent_dirs = [];
    })).catch(() => {});
  });
  b.el('br-quick-open').addEventListener('click', () => b.chooseFolder());
  for (const id of ['br-date-section', 'br-type-section']) {
    const sec = b.el(id);
    sec.querySelector('.br-section-title').addEventListener('click', (e) => {
      if (e.target.closest('button')) return;
      sec.classList.toggle('collapsed');
    });
  }
  b.el('br-group-refresh').addEventListener('click', (e) => {
    e.stopPropagation();
    renderDateGroups(b);
  });
  b.el('br-date-groups').addEventListener('click', (e) => {
    const row = e.target.closest('.br-group-row');
    if (!row) return;
    if (row.dataset.key === '') {
      b.filters.dateFrom = null;
      b.filters.dateTo = null;
    } else {
      Object.assign(b.filters, monthBounds(Number(row.dataset.year), Number(row.dataset.month)));
    }
    markActive(b.el('br-date-groups'), row);
    b._afterGroupClick();
  });
  b.el('br-type-groups').addEventListener('click', (e) => {
    const row = e.target.closest('.br-group-row');
    if (!row) return;
    b.filters.formats = row.dataset.key ? new Set([row.dataset.key]) : new Set();
    markActive(b.el('br-type-groups'), row);
    b._afterGroupClick();
  });
}

function markActive(box, row) {
  for (const r of box.querySelectorAll('.br-group-row.active')) r.classList.remove('active');
  row.classList.add('active');
}

async function loadRecent(b) {
  const sec = b.el('br-recent-section');
  let dirs;
  try {
    const s = await b.loadSettings();
    dirs = Array.isArray(s?.recent_dirs) ? s.recent_dirs.filter((x) => typeof x === 'string') : [];
  } catch {
    dirs = [];
  }
  if (!dirs.length) {
    sec.hidden = true;
    return;
  }
  const icon = getIconSVG('folder', 14);
  b.el('br-recent').innerHTML = dirs.slice(0, 8).map((p) => {
    const active = samePath(p, b.currentDir) ? ' active' : '';
    return `<div class="br-side-item${active}" data-path="${escHtml(p)}" title="${escHtml(p)}">${icon}<span>${escHtml(nameOf(p) || p)}</span></div>`;
  }).join('');
  sec.hidden = false;
}

const groupRow = (key, label, count, active, extra = '') =>
  `<div class="br-group-row${active ? ' active' : ''}" data-key="${escHtml(key)}"${extra}><span>${escHtml(label)}</span><span class="br-group-count">${count}</span></div>`;

export function renderDateGroups(b) {
  const box = b.el('br-date-groups');
  if (!b.images.length) {
    box.innerHTML = '<div class="br-group-none">无图片</div>';
    return;
  }
  const from = b.filters.dateFrom;
  const rows = [groupRow('', '全部', b.images.length, !from && !b.filters.dateTo)];
  for (const g of dateGroups(b.images)) {
    const active = from && from.getFullYear() === g.year && from.getMonth() + 1 === g.month;
    rows.push(groupRow(g.key, g.label, g.count, active, ` data-year="${g.year}" data-month="${g.month}"`));
  }
  box.innerHTML = rows.join('');
}

export function clearDateHighlight(b) {
  for (const r of b.el('br-date-groups').querySelectorAll('.br-group-row.active')) r.classList.remove('active');
}

export function renderTypeGroups(b) {
  const box = b.el('br-type-groups');
  if (!b.images.length) {
    box.innerHTML = '<div class="br-group-none">无图片</div>';
    return;
  }
  const f = b.filters.formats;
  const rows = [groupRow('', '全部', b.images.length, !f.size)];
  for (const g of typeGroups(b.images)) rows.push(groupRow(g.ext, g.ext.toUpperCase(), g.count, f.has(g.ext)));
  box.innerHTML = rows.join('');
}
