// The review of suspected duplicates: one row of tiles per group, every member but the first
// checked, and the checked files deleted after one question.

import { escHtml } from '../kit/format.js';
import { closeOnBackdropClick } from '../kit/confirm.js';
import {
  initialChecks, reviewHeader, reviewDeleteLabel, reviewFilesToDelete, reviewQuestion, reviewTileTitle,
} from './browser-file-logic.js';
import { nameOf } from '../kit/paths.js';

// o: doc, groups, images (the browser's entries, for sizes), convertFileSrc(path),
// formatSize(bytes), confirm(message, title, opts), openViewer(path), deleteFiles(paths).
export function showDuplicatesReview(o) {
  const { doc, groups } = o;
  const checked = initialChecks(groups);
  const overlay = doc.createElement('div');
  overlay.className = 'dialog-overlay dedupe-overlay show';
  const body = groups.map((g, gi) => {
    const tiles = g.map((path) => {
      const on = checked.has(path) ? ' checked' : '';
      const title = escHtml(reviewTileTitle(path, o.images, o.formatSize));
      return `<div class="dedupe-item" data-path="${escHtml(path)}" title="${title}">`
        + `<img class="dedupe-img" loading="lazy" decoding="async" alt="" draggable="false" src="${escHtml(o.convertFileSrc(path))}">`
        + `<label class="dedupe-row"><input type="checkbox" class="dedupe-check"${on}>`
        + `<span class="dedupe-name">${escHtml(nameOf(path))}</span></label></div>`;
    }).join('');
    return `<div class="dedupe-group"><div class="dedupe-group-title">第 ${gi + 1} 组 · ${g.length} 张相似</div>`
      + `<div class="dedupe-tiles">${tiles}</div></div>`;
  }).join('');
  overlay.innerHTML = '<div class="dialog dedupe-dialog">'
    + `<div class="dialog-header"><span>${escHtml(reviewHeader(groups))}</span>`
    + '<button id="dedupe-close" class="dialog-close" type="button" title="关闭">×</button></div>'
    + '<div class="dialog-body dedupe-body">'
    + '<p class="dedupe-explain">同组画面高度相似（dHash 指纹比对，连拍/截图多次/重编码都会命中）。每组第一张默认为'
    + '<b>保留参考</b>（不勾选）；勾选要删的 → 删除到回收站。拿不准就先双击看大图。</p>'
    + `${body}</div>`
    + '<div class="dialog-footer">'
    + '<button id="dedupe-cancel" class="dialog-btn dialog-btn-secondary" type="button">取消</button>'
    + '<button id="dedupe-delete" class="dialog-btn dialog-btn-danger" type="button"></button></div></div>';
  doc.body.appendChild(overlay);

  const del = overlay.querySelector('#dedupe-delete');
  const sync = () => {
    del.textContent = reviewDeleteLabel(checked);
    del.disabled = checked.size === 0;
  };
  sync();
  const close = () => overlay.remove();
  overlay.querySelector('#dedupe-close').addEventListener('click', close);
  overlay.querySelector('#dedupe-cancel').addEventListener('click', close);
  closeOnBackdropClick(overlay, close);
  overlay.addEventListener('change', (e) => {
    const box = e.target.closest('.dedupe-check');
    const path = box?.closest('.dedupe-item')?.dataset.path;
    if (!path) return;
    if (box.checked) checked.add(path);
    else checked.delete(path);
    sync();
  });
  overlay.addEventListener('dblclick', (e) => {
    const path = e.target.closest('.dedupe-img')?.closest('.dedupe-item')?.dataset.path;
    if (!path) return;
    close();
    o.openViewer(path);
  });
  del.addEventListener('click', async () => {
    const files = reviewFilesToDelete(groups, checked);
    if (!files.length) return;
    if (!(await o.confirm(reviewQuestion(files), '删除重复图片'))) return;
    close();
    await o.deleteFiles(files);
  });
  return { overlay, close };
}
