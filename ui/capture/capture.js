// The capture overlay page: the frozen picture of one monitor, over which the user drags a region,
// picks a window or double-clicks for the whole monitor; the selection goes to the back end in
// frame pixels.
import { getClipboardWriteText, getConvertFileSrc, invoke, listen } from '../page/bridge.js';
import {
  HoverProber, OverlaySelection, cancelSelection, commitSelection, hintRuns, modeTexts, startOnce,
  toFrame,
} from './overlay-logic.js';

const $ = (id) => document.getElementById(id);
const sel = new OverlaySelection();
let frameWidth = 0;

function pageSize() {
  const el = document.documentElement;
  return { width: el.clientWidth, height: el.clientHeight };
}

function setHint(text) {
  const hint = $('hint');
  hint.replaceChildren(
    ...hintRuns(text).map((run) => {
      if (!run.bold) return document.createTextNode(run.text);
      const b = document.createElement('b');
      b.textContent = run.text;
      return b;
    }),
  );
}

function place(el, { x, y, w, h }) {
  el.style.left = `${x}px`;
  el.style.top = `${y}px`;
  el.style.width = `${w}px`;
  el.style.height = `${h}px`;
}

function paint() {
  const { rect, label } = sel.view();
  const box = $('selection');
  const size = $('size-label');
  $('veil').hidden = Boolean(rect);
  box.hidden = !rect;
  size.hidden = !rect;
  if (!rect) return;
  place(box, rect);
  size.textContent = label.text;
  size.style.left = `${label.left}px`;
  size.style.top = `${label.top}px`;
  size.style.maxWidth = `${label.maxWidth}px`;
}

function crosshair(at) {
  const h = $('cross-h');
  const v = $('cross-v');
  h.hidden = v.hidden = !at;
  if (!at) return;
  h.style.top = `${at.y}px`;
  v.style.left = `${at.x}px`;
}

const deps = {
  invoke,
  setHint,
  writeClipboard: (text) => {
    const write = getClipboardWriteText();
    return write ? write(text) : navigator.clipboard.writeText(text);
  },
};

function commit() {
  return commitSelection(sel, deps);
}

function cancel() {
  return cancelSelection(sel, invoke);
}

function apply(step) {
  if (!step) return;
  if ('crosshair' in step) crosshair(step.crosshair);
  if (step.paint) paint();
  if (step.commit) commit();
  if (step.cancel) cancel();
}

const prober = new HoverProber({
  probe: (p) => invoke('capture_window_rect_at', p),
  now: () => performance.now(),
  onAnswer: (hit) => apply(sel.setHover(hit)),
});

function point(e) {
  return { x: e.clientX, y: e.clientY };
}

// The handlers come first, so that Esc and the right button cancel even when the description of
// the capture never arrives.
function installInput() {
  document.addEventListener('pointerdown', (e) => {
    if (e.target.closest?.('#close')) return;
    apply(sel.pointerDown(point(e), e.button));
  });
  document.addEventListener('pointermove', (e) => {
    const step = sel.pointerMove(point(e));
    if (step.probe) prober.move({ x: toFrame(e.clientX, sel.ratio), y: toFrame(e.clientY, sel.ratio) });
    apply(step);
  });
  document.addEventListener('pointerup', (e) => apply(sel.pointerUp(point(e))));
  document.addEventListener('dblclick', (e) => {
    if (e.target.closest?.('#close')) return;
    apply(sel.doubleClick());
  });
  document.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    cancel();
  });
  document.addEventListener('keydown', (e) => {
    const step = sel.key(e.key);
    if (step.prevent) e.preventDefault();
    apply(step);
  });
  window.addEventListener('resize', () => apply(sel.resize(pageSize(), frameWidth)));
}

// Two frames after the picture has loaded it has been painted: only then may the window show.
function painted() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

function begin(info) {
  sel.mode = String(info.mode ?? '');
  frameWidth = Number(info.width) || 0;
  const texts = modeTexts(sel.mode, Boolean(info.edit));
  $('badge-text').textContent = texts.badge;
  setHint(texts.hint);
  $('close').addEventListener('click', () => cancel());

  const img = $('frozen');
  img.addEventListener(
    'load',
    async () => {
      apply(sel.resize(pageSize(), frameWidth));
      await painted();
      invoke('capture_overlay_ready', {}).catch(() => {});
    },
    { once: true },
  );
  const toUrl = getConvertFileSrc();
  if (toUrl) img.src = toUrl(String(info.img));
}

// Without a pending capture the page waits: the window may have been built ahead of its capture,
// which then sends the start signal.
async function start() {
  installInput();
  const trigger = startOnce(() => invoke('capture_overlay_info', {}), begin);
  await listen('capture-overlay-start', () => trigger()).catch(() => {});
  trigger();
}

start();
