// The browser's markup, built once into its container, and the two resizable panes.

import { getIconSVG } from '../kit/icons.js';
import { lsGet, lsSet } from '../kit/storage.js';
import {
  SIDEBAR_WIDTH_KEY, SPLITTER_KEY, SIDEBAR_DEFAULT, SPLIT_MIN, clampSidebarWidth, clampSplit,
} from './browser-logic.js';

const TOOLBAR = [
  ['br-organize', '一键收纳', '新建收纳文件夹并移入当前文件夹所有图片', 'archive'],
  ['br-dedupe', '重复查找', '找出本文件夹里疑似重复的图片（dHash 指纹比对，只列出分组、删除由你勾选）', 'copy'],
  ['br-cull', '挑图', '挑图：点缩略图挑出不要的（或想要的），最后一把删 / 移走（与看图态双图对比共用同一份标记）', 'filter'],
  ['br-theme-toggle', '主题', '切换明暗主题', 'theme'],
  ['br-settings', '设置', '设置', 'settings'],
  ['br-shortcuts', '快捷键', '快捷键 (F1)', 'keyboard'],
];

function section(id, title, body, { collapsible = false, extra = '' } = {}) {
  const cls = collapsible ? 'br-section collapsible collapsed' : 'br-section';
  return `<div class="${cls}"${id ? ` id="${id}"` : ''}>
    <div class="br-section-title"><span class="br-section-label">${title}</span>${extra}</div>
    ${body}
  </div>`;
}

export function layoutHtml() {
  const icon = (name, size = 16) => getIconSVG(name, size);
  const tools = TOOLBAR.map(([id, label, tip, ic]) =>
    `<button id="${id}" class="br-tool" type="button" title="${tip}">${icon(ic, 15)}<span>${label}</span></button>`).join('');
  return `
  <aside id="br-sidebar">
    ${section('', '快捷访问', `<div class="br-side-list"><div class="br-side-item" id="br-quick-open">${icon('folder-open', 15)}<span>打开文件夹</span></div></div>`)}
    ${section('br-recent-section', '最近文件夹', '<div class="br-side-list" id="br-recent"></div>', {
      extra: '<button id="br-recent-clear" class="br-mini-btn" type="button" title="清除历史">清除</button>',
    })}
    ${section('br-date-section', '按日期分组', '<div class="br-side-list br-groups" id="br-date-groups"></div>', {
      collapsible: true,
      extra: '<button id="br-group-refresh" class="br-mini-btn" type="button" title="加载分组">加载</button>',
    })}
    ${section('br-type-section', '按类型分组', '<div class="br-side-list br-groups" id="br-type-groups"></div>', { collapsible: true })}
    ${section('br-tree-section', '文件夹', '<div id="br-tree"></div>')}
  </aside>
  <div id="br-sidebar-resizer" title="拖动调整侧栏宽度"></div>
  <div id="br-main">
    <div id="br-toolbar">
      <div class="br-view-switch">
        <button id="br-grid" class="br-icon-btn active" type="button" title="网格视图">${icon('grid')}</button>
        <button id="br-list" class="br-icon-btn" type="button" title="列表视图">${icon('list')}</button>
      </div>
      <div class="br-search-box">
        ${icon('search', 14)}
        <input id="br-search" type="text" placeholder="搜索图片..." spellcheck="false" autocomplete="off">
        <button id="br-search-clear" class="br-icon-btn" type="button" title="清除搜索" hidden>${icon('x', 13)}</button>
      </div>
      <button id="br-sort" class="br-tool" type="button" title="排序">${icon('sort', 15)}<span class="br-sort-label">自然排序</span></button>
      <div class="br-toolbar-spacer"></div>
      ${tools}
    </div>
    <div id="br-content-wrap">
      <div id="br-content-col">
        <div id="br-content">
          <div id="br-empty" hidden>
            <div class="br-empty-icon">${icon('folder-open', 48)}</div>
            <p>选择文件夹或拖拽图片开始浏览</p>
            <button id="br-empty-open" class="empty-btn" type="button">打开文件夹</button>
          </div>
          <div id="br-grid-container"></div>
          <div id="br-list-container" hidden></div>
        </div>
        <div id="br-cull-bar" hidden></div>
      </div>
      <div id="br-splitter" hidden></div>
      <aside id="br-preview" hidden>
        <div id="br-preview-img"></div>
        <div id="br-preview-info"></div>
      </aside>
    </div>
    <div id="br-statusbar"></div>
  </div>
  <div id="br-sort-menu" class="context-menu" hidden></div>`;
}

// A pointer drag that sets a width; the cursor shows column resizing and text selection is off
// for its duration. onMove(clientX), onEnd().
function dragWidth(handle, doc, onMove, onEnd) {
  handle.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    doc.body.classList.add('br-resizing');
    const move = (ev) => onMove(ev.clientX);
    const up = () => {
      doc.removeEventListener('mousemove', move);
      doc.removeEventListener('mouseup', up);
      doc.body.classList.remove('br-resizing');
      onEnd();
    };
    doc.addEventListener('mousemove', move);
    doc.addEventListener('mouseup', up);
  });
}

export function initPanes(b) {
  const { doc, win } = b;
  const sidebar = b.el('br-sidebar');
  const wrap = b.el('br-content-wrap');
  const col = b.el('br-content-col');
  let width = clampSidebarWidth(lsGet(SIDEBAR_WIDTH_KEY) ?? SIDEBAR_DEFAULT, win.innerWidth);
  const apply = () => {
    sidebar.style.width = `${width}px`;
  };
  apply();
  win.addEventListener('resize', () => {
    width = clampSidebarWidth(width, win.innerWidth);
    apply();
  });
  dragWidth(b.el('br-sidebar-resizer'), doc, (x) => {
    width = clampSidebarWidth(x - sidebar.getBoundingClientRect().left, win.innerWidth);
    apply();
  }, () => lsSet(SIDEBAR_WIDTH_KEY, Math.round(width)));

  const stored = Number(lsGet(SPLITTER_KEY));
  let split = Number.isFinite(stored) && stored > SPLIT_MIN ? stored : null;
  // A grid column of a set width leaves the rest to the preview pane; without one the pane keeps
  // its own width, so a change of its picture never reflows the grid.
  const fixSplit = () => {
    col.style.flex = `0 0 ${split}px`;
    b.el('br-preview').style.flex = '1 1 0';
  };
  if (split) fixSplit();
  dragWidth(b.el('br-splitter'), doc, (x) => {
    const r = wrap.getBoundingClientRect();
    split = clampSplit(x - r.left, r.width);
    fixSplit();
  }, () => {
    if (split) lsSet(SPLITTER_KEY, Math.round(split));
  });
}
