// Runs against the real bridge and reports every check to the testbed, which prints them.
const V = window.__VISTELO__;
const results = [];

function check(name, ok, detail = '') {
  results.push({ name, ok: !!ok, detail: String(detail) });
}

async function expectReject(name, promise, want) {
  try {
    const v = await promise;
    check(name, false, `resolved with ${JSON.stringify(v)}`);
  } catch (e) {
    check(name, typeof e === 'string' && e === want, `rejected with ${typeof e} ${JSON.stringify(e)}`);
  }
}

function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

// Polls `pred` (which may answer a promise) until it holds or `ms` have passed. The checks that
// follow a wait state what they expect, so a wait that runs out shows there.
async function waitFor(pred, ms = WAIT_MS) {
  const start = performance.now();
  for (;;) {
    if (await pred()) return true;
    if (performance.now() - start > ms) return false;
    await new Promise((r) => setTimeout(r, 10));
  }
}

// Generous: the window manager and the web process answer late on a busy machine.
const WAIT_MS = 15000;

function loadImage(src) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`image failed: ${src}`));
    img.src = src;
  });
}

async function run() {
  check('bridge installed before page scripts', V && typeof V.invoke === 'function');
  check('version', V.version === '9.8.7', V.version);
  check('window label', V.label === 'main' && V.window.label === 'main', V.label);

  // The page paints while the window is still unrevealed.
  const state0 = await V.invoke('state');
  await nextFrame();
  check('animation frame runs before the reveal', true);
  check('not visible before the reveal', state0.visible === false, JSON.stringify(state0));
  await V.invoke('first_frame');
  const state1 = await V.invoke('state');
  check('visible after the reveal', state1.visible === true, JSON.stringify(state1));
  check('revealed on screen', state1.x >= 0 && state1.y >= 0 && state1.x < 4000, JSON.stringify(state1));

  // Commands.
  const echoed = await V.invoke('echo', { a: 1, text: '秀览 "q"', list: [1, 2] });
  check('reply from another thread', JSON.stringify(echoed) === JSON.stringify({ a: 1, list: [1, 2], text: '秀览 "q"' }),
    JSON.stringify(echoed));
  await expectReject('error is the bare string', V.invoke('fail'), '出错了: boom');
  await expectReject('unknown command', V.invoke('no_such_command', {}), 'unknown command: no_such_command');
  check('no arguments arrive as an object', JSON.stringify(await V.invoke('echo')) === '{}');
  // A reply written as JSON text reaches the page as written: key order, escapes and all.
  const written = '{"z":1,"a":[true,null,"秀\\n\\"q\\"\\u0001"],"m":{"y":2.5,"b":{}}}';
  const spliced = await V.invoke('text', { text: written });
  check('a reply written as text arrives as written', JSON.stringify(spliced) === written,
    JSON.stringify(spliced));
  await expectReject('a reply text that is not JSON rejects', V.invoke('text', { text: '[1,' }), 'reply is not JSON');

  // Events, from the main thread and from another thread; unlisten stops them.
  const got = [];
  const unlisten = await V.listen('ping', (e) => got.push(e.payload));
  await V.invoke('emit', { event: 'ping', payload: { n: 1 } });
  await V.invoke('emit_later', { event: 'ping', payload: { n: 2 } });
  await waitFor(() => got.length >= 2);
  check('events reach the listener', JSON.stringify(got) === '[{"n":1},{"n":2}]', JSON.stringify(got));
  unlisten();
  // Events arrive in the order they were sent: once a later one is in, an earlier one would be too.
  const after = [];
  await V.listen('pong', (e) => after.push(e.payload));
  await V.invoke('emit', { event: 'ping', payload: { n: 3 } });
  await V.invoke('emit', { event: 'pong', payload: { n: 4 } });
  await waitFor(() => after.length >= 1);
  check('unlisten stops events', got.length === 2 && after.length === 1, JSON.stringify({ got, after }));

  // convertFileSrc encodes every reserved character.
  const src = V.convertFileSrc('/tmp/a b/#1?.png');
  check('convertFileSrc', src === 'asset://localhost/%2Ftmp%2Fa%20b%2F%231%3F.png', src);

  // An image from the asset scheme drawn to a canvas leaves it readable.
  const fixture = await V.invoke('fixture');
  try {
    const img = await loadImage(V.convertFileSrc(fixture.path) + '?v=1');
    const canvas = document.getElementById('c');
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const px = ctx.getImageData(1, 1, 1, 1).data;
    check('asset image drawn without taint', px[0] === 255 && px[1] === 0 && px[2] === 0, `${px}`);
    check('canvas exports', canvas.toDataURL('image/png').startsWith('data:image/png'));
  } catch (e) {
    check('asset image drawn without taint', false, e && e.message ? e.message : e);
  }
  const missing = await fetch(V.convertFileSrc(fixture.path + '.missing'));
  check('missing asset is 404', missing.status === 404, missing.status);
  // Only pictures and the program's cache are served: not what else the user can read.
  const statuses = {};
  for (const [name, path] of [['passwd', '/etc/passwd'], ['environ', '/proc/self/environ'],
    ['settings', fixture.settings], ['link to the settings', fixture.smuggler],
    ['preview', fixture.preview], ['cache record', fixture.cache_record]]) {
    statuses[name] = (await fetch(V.convertFileSrc(path))).status;
  }
  check('asset scheme serves only pictures and the cache', JSON.stringify(statuses) === JSON.stringify({
    passwd: 403, environ: 403, settings: 403, 'link to the settings': 403, preview: 200, 'cache record': 200,
  }), JSON.stringify(statuses));

  // A call nested a hundred thousand levels deep is refused, and the bridge still answers.
  const levels = 100000;
  const deep = `{"kind":"invoke","op":"echo","args":${'['.repeat(levels)}${']'.repeat(levels)}}`;
  const refusal = await window.webkit.messageHandlers.vistelo.postMessage(deep);
  check('deep call refused', refusal === JSON.stringify({
    err: 'invalid args `args` for command `echo`: nested deeper than 64 levels',
  }), String(refusal).slice(0, 200));
  check('bridge answers after a deep call', JSON.stringify(await V.invoke('echo', { after: 1 })) === '{"after":1}');

  // Byte bodies arrive as base64 text.
  const body = Uint8Array.of(0, 1, 2, 250, 255);
  const sent = await V.invoke('echo', { bytes: body, buffer: body.buffer.slice(1, 3) });
  check('byte arrays travel as base64', JSON.stringify(sent) === '{"buffer":"AQI=","bytes":"AAEC+v8="}',
    JSON.stringify(sent));

  // A 5 MB POST to canvas-export, answered later from another thread.
  const size = 5 * 1024 * 1024;
  const bytes = new Uint8Array(size);
  let sum = 0;
  for (let i = 0; i < size; i++) {
    bytes[i] = (i * 7) & 255;
    sum = (sum + bytes[i]) % 1000000007;
  }
  try {
    const res = await fetch('canvas-export://localhost/ticket-42', { method: 'POST', body: bytes.buffer });
    const body = await res.json();
    check('canvas-export status', res.status === 201, res.status);
    check('canvas-export header', res.headers.get('X-Export-Window') === 'main', res.headers.get('X-Export-Window'));
    check('canvas-export body arrived whole', body.size === size && body.sum === sum && body.method === 'POST' &&
      body.path === '/ticket-42', JSON.stringify(body));
  } catch (e) {
    check('canvas-export status', false, e && e.message ? e.message : e);
  }

  // Window operations.
  await V.window.setTitle('标题 1');
  check('title', (await V.window.title()) === '标题 1' && (await V.invoke('state')).title === '标题 1');
  await V.window.setSize({ width: 700, height: 500 }, 'physical');
  await waitFor(() => window.innerWidth === 700);
  const size1 = await V.window.outerSize();
  check('setSize', size1.width === 700 && size1.height === 500, JSON.stringify(size1));
  await V.window.setPosition({ x: 40, y: 30 }, 'physical');
  let pos = null;
  await waitFor(async () => {
    pos = await V.window.outerPosition();
    return pos.x === 40 && pos.y === 30;
  });
  check('setPosition', pos.x === 40 && pos.y === 30, JSON.stringify(pos));
  await V.window.maximize();
  await waitFor(async () => window.innerWidth > 700 && (await V.window.isMaximized()));
  check('maximize', (await V.window.isMaximized()) === true);
  await V.window.unmaximize();
  await waitFor(async () => window.innerWidth === 700 && !(await V.window.isMaximized()));
  check('unmaximize', (await V.window.isMaximized()) === false, window.innerWidth);
  const monitors = await V.window.availableMonitors();
  check('monitors', monitors.length >= 1 && monitors[0].size.width > 0, JSON.stringify(monitors));
  await expectReject('bad window argument', V.window.setSize({ width: 'x' }), 'expected {width, height}');

  // Local storage lives in the data folder and survives a restart of the program.
  if (state0.run === 1) {
    localStorage.setItem('persist', 'kept 秀');
    check('local storage written', localStorage.getItem('persist') === 'kept 秀');
  } else {
    check('local storage survives a restart', localStorage.getItem('persist') === 'kept 秀',
      localStorage.getItem('persist'));
  }

  // Clipboard: text, and HTML with its plain-text alternative.
  await V.clipboard.writeText('剪贴 text');
  check('clipboard text', (await V.clipboard.readText()) === '剪贴 text');
  await V.clipboard.writeHtml('<b>bold</b>', 'bold');
  check('clipboard html offers its text', (await V.clipboard.readText()) === 'bold');

  // Navigation elsewhere is refused; the page stays.
  const marker = Math.random();
  window.__marker = marker;
  location.href = 'file:///etc/hostname';
  await new Promise((r) => setTimeout(r, 300));
  check('navigation away is refused', window.__marker === marker && location.protocol === 'vistelo:');

  await V.invoke('report', { results });
}

run().catch((e) => {
  check('run', false, e && e.stack ? e.stack : e);
  V.invoke('report', { results });
});
