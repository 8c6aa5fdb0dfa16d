// A passive page for tests that drive the testbed from outside: it records what reaches it.
const V = window.__VISTELO__;
window.seen = { drops: [], buttons: [], closes: 0, revealed: false };
V.listen('file-drop', (e) => window.seen.drops.push(e.payload));
V.listen('close-requested', () => { window.seen.closes += 1; });
window.addEventListener('mouseup', (e) => window.seen.buttons.push(`up ${e.button}`));
window.addEventListener('mousedown', (e) => window.seen.buttons.push(`down ${e.button}`));
requestAnimationFrame(() => requestAnimationFrame(async () => {
  await V.invoke('first_frame');
  window.seen.revealed = true;
}));

// Dragging out: a press on the green area and a move of more than 5 px drags window.dragPath.
let press = null;
const area = document.getElementById('area');
area.addEventListener('mousedown', (e) => { if (e.button === 0) press = { x: e.clientX, y: e.clientY }; });
window.addEventListener('mouseup', () => { press = null; });
window.addEventListener('mousemove', (e) => {
  if (!press || !window.dragPath || Math.hypot(e.clientX - press.x, e.clientY - press.y) < 5) return;
  press = null;
  V.startDrag({ item: [window.dragPath], options: { mode: 'copy' } }, (r) => { window.seen.dragEvent = r; })
    .then((r) => { window.seen.dragOut = r.result; }, (e) => { window.seen.dragOut = `error ${e}`; });
});
