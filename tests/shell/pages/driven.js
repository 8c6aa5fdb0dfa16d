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
