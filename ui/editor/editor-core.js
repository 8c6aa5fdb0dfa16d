// The editor's annotation list and its undo history, without any canvas. History entries point
// at the very records in the list, so undoing an addition removes that record and no other.
// A crop without an angle moves every record into the new frame, and the history with it:
// otherwise undoing a deletion would bring a record back at its coordinates from before the
// crop, and undoing an addition would look for a record that is no longer in the list.

import { NUM_SIZE, shapeOf } from './geometry.js';

export const MAX_HISTORY = 50;

export function copyRecord(record) {
  return JSON.parse(JSON.stringify(record));
}

// Fields of a geometry snapshot (a modify entry's before/after) that a crop must move.
function shiftSnapshot(snap, dx, dy) {
  const out = { ...snap };
  for (const k of ['x', 'x1', 'x2']) if (typeof out[k] === 'number') out[k] += dx;
  for (const k of ['y', 'y1', 'y2']) if (typeof out[k] === 'number') out[k] += dy;
  if (Array.isArray(out.points)) out.points = out.points.map((q) => ({ x: q.x + dx, y: q.y + dy }));
  return out;
}

export class AnnotationHistory {
  constructor() {
    this.operations = [];
    this._history = [];
    this._redoHistory = [];
  }

  canUndo() {
    return this._history.length > 0;
  }

  canRedo() {
    return this._redoHistory.length > 0;
  }

  _push(entry) {
    this._history.push(entry);
    this._redoHistory = [];
    if (this._history.length > MAX_HISTORY) this._history.shift();
  }

  add(op) {
    this.operations.push(op);
    this._push({ kind: 'add', op });
    return op;
  }

  removeAt(index) {
    const [op] = this.operations.splice(index, 1);
    if (op) this._push({ kind: 'delete', op, index });
    return op ?? null;
  }

  // Records a finished change of op; before and after hold only the changed fields.
  modify(op, before, after) {
    Object.assign(op, after);
    this._push({ kind: 'modify', op, before: { ...before }, after: { ...after } });
  }

  _removeRecord(op) {
    const i = this.operations.lastIndexOf(op);
    if (i >= 0) this.operations.splice(i, 1);
  }

  undo() {
    const e = this._history.pop();
    if (!e) return false;
    if (e.kind === 'add') this._removeRecord(e.op);
    else if (e.kind === 'delete') this.operations.splice(Math.min(e.index, this.operations.length), 0, e.op);
    else Object.assign(e.op, e.before);
    this._redoHistory.push(e);
    return true;
  }

  redo() {
    const e = this._redoHistory.pop();
    if (!e) return false;
    if (e.kind === 'add') this.operations.push(e.op);
    else if (e.kind === 'delete') this._removeRecord(e.op);
    else Object.assign(e.op, e.after);
    this._history.push(e);
    return true;
  }

  // A crop without an angle: the new origin is (x0, y0) of the old frame. Records the crop
  // leaves wholly above or left of the picture drop out of the list but stay in the history,
  // moved like the others, so undo and redo keep working with them.
  crop(x0, y0) {
    const moved = new Map();
    const mapped = (op) => {
      if (!moved.has(op)) {
        const c = copyRecord(op);
        shapeOf(c).move(c, -x0, -y0);
        moved.set(op, c);
      }
      return moved.get(op);
    };
    const kept = [];
    for (const op of this.operations) {
      if (shapeOf(op).shift(op, -x0, -y0)) kept.push(mapped(op));
    }
    const mapEntry = (e) => {
      const out = { ...e, op: mapped(e.op) };
      if (e.kind === 'modify') {
        out.before = shiftSnapshot(e.before, -x0, -y0);
        out.after = shiftSnapshot(e.after, -x0, -y0);
      }
      return out;
    };
    this.operations = kept;
    this._history = this._history.map(mapEntry);
    this._redoHistory = this._redoHistory.map(mapEntry);
  }

  // The annotations were drawn into the picture (straightening, a crop with an angle).
  bake() {
    this.operations = [];
    this._history = [];
    this._redoHistory = [];
  }
}

// What decides whether the picture has unsaved edits; selection and overlays are not in it.
export function editSignature({ baseRev, w, h, operations, filterName, adj }) {
  return JSON.stringify({ baseRev, w, h, ops: operations, filter: filterName, adj });
}

export function hasEdits({ active, savedSig, signature, operations }) {
  if (!active) return false;
  if (savedSig === null || savedSig === undefined) return operations.length > 0;
  return signature !== savedSig;
}

// The next badge number: the one the user set, else the largest whole badge number plus 1.
export function peekNextNumber(operations, numberSeq = null) {
  if (numberSeq !== null && numberSeq !== undefined) return numberSeq;
  let max = 0;
  for (const op of operations) {
    if (op.type !== 'number' || !/^\d+$/.test(String(op.text))) continue;
    max = Math.max(max, Number(op.text));
  }
  return max + 1;
}

// Top-left corner of a badge of `side` placed by a click at p, kept wholly inside the canvas.
export function badgeOrigin(p, W, H, side = NUM_SIZE) {
  const clampTo = (v, max) => Math.max(0, Math.min(max - side, v));
  return { x: clampTo(p.x - side / 2, W), y: clampTo(p.y - side / 2, H) };
}

export const STICKER_SIZE = 64;

// The n-th sticker since the tool was chosen lands down and right of the centre, in a cycle of 6.
export function stickerOrigin(n, W, H, box) {
  const off = 24 * (n % 6);
  return { x: Math.max(0, W / 2 - box.w / 2 + off), y: Math.max(0, H / 2 - box.h / 2 + off) };
}
