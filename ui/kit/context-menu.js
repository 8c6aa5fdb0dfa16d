// The page's one pop-up menu: the viewer's and the grid's right-click menus, the conversion menu
// and the toolbars' menu all open through `showContextMenu`. Only one menu is open at a time.
// The DOM is touched only inside the functions, so Node loads this module as it is.

// The gap kept between a menu pushed back from the window's right or bottom edge and that edge.
export const MENU_EDGE_GAP = 8;

let iconMarkup = () => '';
let open = null;

// deps: icon(name, size) → markup of the page's icon set.
export function initContextMenu(deps = {}) {
  if (typeof deps.icon === 'function') iconMarkup = deps.icon;
}

// Where a menu of the measured size goes for a click at (x, y): pushed back inside the window
// when it would cross the right or bottom edge, never above or left of the window's origin.
export function placeMenu(x, y, width, height, viewWidth, viewHeight) {
  let left = x;
  let top = y;
  if (left + width > viewWidth) left = viewWidth - width - MENU_EDGE_GAP;
  if (top + height > viewHeight) top = viewHeight - height - MENU_EDGE_GAP;
  return { left: Math.max(0, left), top: Math.max(0, top) };
}

export function isContextMenuOpen() {
  return open !== null;
}

export function closeContextMenu() {
  const m = open;
  if (!m) return;
  open = null;
  clearTimeout(m.watchTimer);
  m.doc.removeEventListener('click', m.onOutside, true);
  m.doc.removeEventListener('keydown', m.onKey, true);
  m.el.remove();
}

function itemElement(doc, item) {
  const row = doc.createElement('div');
  row.className = `context-menu-item${item.danger ? ' danger' : ''}${item.disabled ? ' disabled' : ''}`;
  const icon = doc.createElement('span');
  icon.className = 'context-menu-icon';
  icon.innerHTML = iconMarkup(item.icon || 'image', 15);
  const label = doc.createElement('span');
  label.className = 'context-menu-label';
  label.innerHTML = String(item.label ?? '');
  row.append(icon, label);
  if (item.hint) {
    const hint = doc.createElement('span');
    hint.className = 'context-menu-hint';
    hint.textContent = String(item.hint);
    row.appendChild(hint);
  }
  if (!item.disabled) {
    row.addEventListener('click', (e) => {
      e.stopPropagation();
      closeContextMenu();
      item.action?.();
    });
  }
  return row;
}

// Shows a menu at the page coordinates (x, y). items: {label (may hold markup), icon, hint,
// action, disabled, danger} or {separator: true}. A menu already open is replaced.
export function showContextMenu(x, y, items) {
  const doc = globalThis.document;
  const win = globalThis.window;
  if (!doc?.body) return null;
  closeContextMenu();
  const el = doc.createElement('div');
  el.className = 'context-menu';
  el.setAttribute('role', 'menu');
  el.style.left = '0px';
  el.style.top = '0px';
  el.style.visibility = 'hidden';
  for (const item of items ?? []) {
    if (!item) continue;
    if (item.separator) {
      const sep = doc.createElement('div');
      sep.className = 'context-menu-separator';
      el.appendChild(sep);
    } else {
      el.appendChild(itemElement(doc, item));
    }
  }
  doc.body.appendChild(el);

  const r = el.getBoundingClientRect();
  const at = placeMenu(Number(x) || 0, Number(y) || 0, r.width, r.height, win?.innerWidth ?? Infinity,
    win?.innerHeight ?? Infinity);
  el.style.left = `${at.left}px`;
  el.style.top = `${at.top}px`;
  el.style.visibility = 'visible';

  const m = {
    el,
    doc,
    onOutside: (e) => {
      if (!el.contains(e.target)) closeContextMenu();
    },
    // Escape closes the menu and nothing else: the viewer under it stays open.
    onKey: (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      closeContextMenu();
    },
  };
  open = m;
  doc.addEventListener('keydown', m.onKey, true);
  // The click that opened the menu must not close it: watching starts on the next turn.
  m.watchTimer = setTimeout(() => {
    if (open === m) doc.addEventListener('click', m.onOutside, true);
  }, 0);
  return el;
}
