// The one place that knows the desktop shell's script bridge (`window.__VISTELO__`, installed at
// document start). Every facility is looked up when it is used, so a missing one is a missing
// function or a rejected promise, never an exception while the page starts.

function host() {
  const g = globalThis.__VISTELO__;
  return g && typeof g === 'object' ? g : null;
}

function fn(obj, name) {
  return obj && typeof obj[name] === 'function' ? obj[name].bind(obj) : null;
}

function unavailable(what) {
  return Promise.reject(`bridge: ${what} unavailable`);
}

// The command call, or null when the shell offers none.
export function getInvoke() {
  return fn(host(), 'invoke');
}

export function getConvertFileSrc() {
  return fn(host(), 'convertFileSrc');
}

// Subscribes to a back-end event; the handler receives {payload}. Resolves to an unsubscribe
// function; null when the shell has no event facility.
export function getListen() {
  return fn(host(), 'listen');
}

// The largest monitor's long edge in physical pixels, NaN when the shell does not say.
export function shellDisplayBound() {
  return Number(host()?.displayBound);
}

// The shell's clipboard text write, or null: the web view's own refuses writes without a gesture.
export function getClipboardWriteText() {
  return fn(host()?.clipboard, 'writeText');
}

// The shell's clipboard HTML write, (html, altText) with a plain-text alternative, or null.
export function getClipboardWriteHtml() {
  return fn(host()?.clipboard, 'writeHtml');
}

// Shows a file in the file manager, or null.
export function getRevealItemInDir() {
  return fn(host()?.opener, 'revealItemInDir');
}

// The native open dialog (files or a folder), or null.
export function getOpenDialog() {
  return fn(host()?.dialog, 'open');
}

// The native save dialog, or null.
export function getSaveDialog() {
  return fn(host()?.dialog, 'save');
}

// Prints the page as its print style sheet lays it out, or null. Resolves with 'printed' or
// 'cancelled'; the page keeps running while the dialog is open.
export function getPrintPage() {
  return fn(host(), 'print');
}

// Drags files out of the window to other programs, or null.
export function getStartDrag() {
  return fn(host(), 'startDrag');
}

export function invoke(name, args) {
  const call = getInvoke();
  return call ? Promise.resolve().then(() => call(name, args ?? {})) : unavailable('invoke');
}

export function listen(event, handler) {
  const sub = getListen();
  return sub ? Promise.resolve().then(() => sub(event, handler)) : unavailable('listen');
}

export function appVersion() {
  const h = host();
  if (!h) return unavailable('version');
  const v = h.version;
  if (typeof v === 'function') return Promise.resolve().then(() => v.call(h));
  if (typeof v === 'string') return Promise.resolve(v);
  return unavailable('version');
}

// Opens a web page in the default browser.
export function openUrl(url) {
  const open = fn(host()?.opener, 'openUrl');
  return open ? Promise.resolve().then(() => open(url)) : unavailable('opener.openUrl');
}

// Operations on the calling page's own window.
function windowOp(name, ...args) {
  const w = host()?.window;
  const op = fn(w, name);
  return op ? Promise.resolve().then(() => op(...args)) : unavailable(`window.${name}`);
}

export const currentWindow = {
  startDragging: () => windowOp('startDragging'),
  minimize: () => windowOp('minimize'),
  toggleMaximize: () => windowOp('toggleMaximize'),
  maximize: () => windowOp('maximize'),
  unmaximize: () => windowOp('unmaximize'),
  isMaximized: () => windowOp('isMaximized'),
  // Both in physical pixels: {x, y} and {width, height}.
  outerPosition: () => windowOp('outerPosition'),
  outerSize: () => windowOp('outerSize'),
  // The shell turns it into the back end's close handling (tray or `close-requested`).
  close: () => windowOp('close'),
  show: () => windowOp('show'),
  setFocus: () => windowOp('setFocus'),
  setTitle: (title) => windowOp('setTitle', title),
  setResizable: (on) => windowOp('setResizable', on),
  isFullscreen: () => windowOp('isFullscreen'),
  setFullscreen: (on) => windowOp('setFullscreen', on),
  setAlwaysOnTop: (on) => windowOp('setAlwaysOnTop', on),
  // Sizes {width, height} and positions {x, y}; unit 'logical' or 'physical'. A null size clears
  // the minimum.
  setSize: (size, unit) => windowOp('setSize', size, unit),
  setPosition: (pos, unit) => windowOp('setPosition', pos, unit),
  setMinSize: (size, unit) => windowOp('setMinSize', size, unit),
};
