// A small document for page modules under Node: elements in a tree, ids, classes, focus, and
// events that run the capture phase from the document down and bubble back up. Only what the
// dialog and menu modules use.

class FakeClassList {
  constructor() {
    this.set = new Set();
  }
  add(...names) {
    for (const n of names) this.set.add(n);
  }
  remove(...names) {
    for (const n of names) this.set.delete(n);
  }
  contains(name) {
    return this.set.has(name);
  }
  toggle(name, on = !this.set.has(name)) {
    if (on) this.set.add(name);
    else this.set.delete(name);
    return on;
  }
}

class FakeNode {
  constructor(doc) {
    this.ownerDocument = doc;
    this.parentNode = null;
    this.children = [];
    this.listeners = [];
  }
  addEventListener(type, fn, capture = false) {
    this.listeners.push({ type, fn, capture: Boolean(capture?.capture ?? capture) });
  }
  removeEventListener(type, fn, capture = false) {
    const c = Boolean(capture?.capture ?? capture);
    this.listeners = this.listeners.filter((l) => !(l.type === type && l.fn === fn && l.capture === c));
  }
  appendChild(child) {
    if (typeof child === 'string') child = new FakeText(this.ownerDocument, child);
    child.parentNode?.removeChild(child);
    child.parentNode = this;
    this.children.push(child);
    return child;
  }
  append(...nodes) {
    for (const n of nodes) this.appendChild(n);
  }
  replaceChildren(...nodes) {
    for (const c of [...this.children]) this.removeChild(c);
    this.append(...nodes);
  }
  removeChild(child) {
    this.children = this.children.filter((c) => c !== child);
    child.parentNode = null;
  }
  remove() {
    this.parentNode?.removeChild(this);
  }
  contains(node) {
    for (let n = node; n; n = n.parentNode) if (n === this) return true;
    return false;
  }
  get elements() {
    return this.children.filter((c) => c instanceof FakeElement);
  }
  get lastElementChild() {
    return this.elements.at(-1) ?? null;
  }
  get firstElementChild() {
    return this.elements[0] ?? null;
  }
  *descendants() {
    for (const c of this.elements) {
      yield c;
      yield* c.descendants();
    }
  }
  querySelector(selector) {
    return this.querySelectorAll(selector)[0] ?? null;
  }
  // Only ".class" and "#id" selectors.
  querySelectorAll(selector) {
    const match = selector.startsWith('#') ? (e) => e.id === selector.slice(1)
      : (e) => e.classList.contains(selector.slice(1));
    return [...this.descendants()].filter(match);
  }
  get textContent() {
    return this.children.map((c) => c.textContent).join('');
  }
  set textContent(text) {
    this.replaceChildren();
    if (text !== '') this.appendChild(String(text));
  }
}

class FakeText extends FakeNode {
  constructor(doc, text) {
    super(doc);
    this.text = text;
  }
  get textContent() {
    return this.text;
  }
}

class FakeElement extends FakeNode {
  constructor(doc, tag) {
    super(doc);
    this.tagName = tag.toUpperCase();
    this.id = '';
    this.classList = new FakeClassList();
    this.style = { removeProperty: (k) => delete this.style[k] };
    this.attributes = new Map();
    this.hidden = false;
    this.value = '';
    this.checked = false;
    this.title = '';
    this.size = { width: 100, height: 100 };
  }
  get className() {
    return [...this.classList.set].join(' ');
  }
  set className(v) {
    this.classList.set = new Set(String(v).split(/\s+/).filter(Boolean));
  }
  set innerHTML(markup) {
    this.replaceChildren();
    this.markup = String(markup);
  }
  get innerHTML() {
    return this.markup ?? '';
  }
  get textContent() {
    return (this.markup ?? '') + super.textContent;
  }
  set textContent(text) {
    this.markup = undefined;
    super.textContent = text;
  }
  setAttribute(k, v) {
    this.attributes.set(k, String(v));
  }
  getAttribute(k) {
    return this.attributes.get(k) ?? null;
  }
  hasAttribute(k) {
    return this.attributes.has(k);
  }
  getBoundingClientRect() {
    return { ...this.size, left: 0, top: 0 };
  }
  focus() {
    this.ownerDocument.activeElement = this;
  }
  select() {}
  scrollIntoView() {}
  click() {
    return this.ownerDocument.dispatch(this, 'click');
  }
}

export class FakeDocument extends FakeNode {
  constructor() {
    super(null);
    this.ownerDocument = this;
    this.body = this.appendChild(new FakeElement(this, 'body'));
    this.activeElement = this.body;
  }
  createElement(tag) {
    return new FakeElement(this, tag);
  }
  getElementById(id) {
    return this.querySelector(`#${id}`);
  }
  // Builds elements from a plain description: [tag, {id, className, ...props}, ...children].
  build([tag, props = {}, ...kids]) {
    const e = this.createElement(tag);
    Object.assign(e, props);
    for (const k of kids) e.appendChild(typeof k === 'string' ? k : this.build(k));
    return e;
  }
  // Runs an event through the capture phase (document first) and back up; returns the event.
  dispatch(target, type, init = {}) {
    const path = [];
    for (let n = target; n; n = n.parentNode) path.unshift(n);
    if (path[0] !== this) path.unshift(this);
    const e = {
      type,
      target,
      defaultPrevented: false,
      stopped: false,
      immediate: false,
      preventDefault() {
        this.defaultPrevented = true;
      },
      stopPropagation() {
        this.stopped = true;
      },
      stopImmediatePropagation() {
        this.stopped = true;
        this.immediate = true;
      },
      ...init,
    };
    const run = (node, capture) => {
      for (const l of [...node.listeners]) {
        if (l.type !== type || l.capture !== capture) continue;
        l.fn(e);
        if (e.immediate) return;
      }
    };
    for (const node of path) {
      run(node, true);
      if (e.stopped) return e;
    }
    for (const node of [...path].reverse()) {
      run(node, false);
      if (e.stopped) return e;
    }
    return e;
  }
}

// Installs a fresh document and window as the globals the page modules read.
export function installDom({ width = 800, height = 600 } = {}) {
  const doc = new FakeDocument();
  globalThis.document = doc;
  globalThis.window = { innerWidth: width, innerHeight: height };
  return doc;
}
