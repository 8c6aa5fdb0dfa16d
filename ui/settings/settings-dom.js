// Small builders for the settings dialog's markup. Every text goes in as text, never as markup,
// so names and paths that come from files or plug-ins cannot become markup.

// h('div', {class: 'x', id: 'y', title: 't', onclick: fn}, child, 'text', ...)
export function h(tag, attrs = {}, ...children) {
  const el = globalThis.document.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('on') && typeof value === 'function') el.addEventListener(name.slice(2), value);
    else if (name === 'class') el.className = value;
    else if (name === 'style') el.style.cssText = value;
    else if (name === 'dataset') Object.assign(el.dataset, value);
    else if (name === 'html') el.innerHTML = value;
    else el.setAttribute(name, value === true ? '' : String(value));
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof globalThis.Node ? c : String(c));
  }
  return el;
}

// One row: title and description on the left, the controls on the right.
export function row({ id, title, desc, controls = [], extra = null, cls = '' }) {
  return h('div', { class: `settings-row ${cls}`.trim(), id },
    h('div', { class: 'settings-row-text' },
      h('div', { class: 'title' }, title),
      desc ? h('div', { class: 'desc' }, desc) : null,
      extra),
    h('div', { class: 'settings-row-controls' }, controls));
}

// A switch: a checkbox in a track. `el.input` is the checkbox.
export function switchEl({ id, checked = false, title, onchange }) {
  const input = h('input', { type: 'checkbox', id, onchange: (e) => onchange?.(e.target.checked, input) });
  input.checked = Boolean(checked);
  const label = h('label', { class: 'settings-switch', title }, input, h('span', { class: 'track' }));
  label.input = input;
  return label;
}

// A segmented choice. options: [{value, text}]; `onpick(value)` after a click; `el.mark(value)`.
export function segmented({ id, options, active, onpick }) {
  const box = h('div', { class: 'settings-segmented', id });
  const buttons = options.map((o) => h('button', {
    type: 'button',
    class: 'settings-seg-btn',
    dataset: { value: o.value },
    onclick: () => onpick?.(o.value),
  }, o.text));
  box.append(...buttons);
  box.mark = (value) => {
    for (const b of buttons) b.classList.toggle('active', b.dataset.value === value);
  };
  box.mark(active);
  return box;
}

export function button(text, { id, cls = 'dialog-btn dialog-btn-secondary settings-small-btn', title, onclick, disabled } = {}) {
  return h('button', { type: 'button', id, class: cls, title, onclick, disabled }, text);
}

export function note(text, { id, cls = 'settings-note' } = {}) {
  return h('div', { class: cls, id }, text);
}

// The key rule of an open dialog: it takes the keyboard before the key table, and Escape closes
// it (one layer per press). `current()` answers the open dialog {close} or null.
export function modalKeys(current) {
  return (e) => {
    const dialog = current();
    if (!dialog) return false;
    if (e.key === 'Escape' && !e.repeat) {
      e.preventDefault?.();
      dialog.close();
    }
    return true;
  };
}
