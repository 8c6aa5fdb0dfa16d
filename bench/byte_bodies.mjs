// What a large byte body costs on its way through the bridge: a 20 MB `save_image_bytes` sent as
// the bridge sends typed arrays (base64 text) and as an array of numbers, each in a freshly
// started program. Prints the peak resident memory (VmHWM) of the program and of its web process
// before and after the call.
//   node bench/byte_bodies.mjs PROGRAM WORKDIR [megabytes]
import fs from 'node:fs';
import path from 'node:path';

import { Desktop, Profile, Session } from '../tests/e2e/harness/index.mjs';

const [program, work, mbArg] = process.argv.slice(2);
const megabytes = Number(mbArg ?? 20);
if (!program || !work) {
  console.error('usage: node bench/byte_bodies.mjs PROGRAM WORKDIR [megabytes]');
  process.exit(2);
}
fs.mkdirSync(work, { recursive: true });

function peakMb(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
}

function webProcess(pid) {
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    for (const child of fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean)) {
      const comm = fs.readFileSync(`/proc/${child}/comm`, 'utf8').trim();
      if (comm.startsWith('WebKitWebProces')) return Number(child);
    }
  }
  return null;
}

const SAVE = `
  const [size, target, asNumbers, done] = arguments;
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 4096) crypto.getRandomValues(bytes.subarray(i, i + 4096));
  const data = asNumbers ? Array.from(bytes) : bytes;
  const started = performance.now();
  window.__VISTELO__.invoke('save_image_bytes', { data, path: target })
    .then(() => done({ ms: performance.now() - started }), (err) => done({ error: String(err) }));`;

const desktop = await Desktop.start();
try {
  console.log(`${'road'.padEnd(14)} ${'MB'.padStart(4)} ${'program before'.padStart(15)} ${'after'.padStart(8)} ${'web before'.padStart(11)} ${'after'.padStart(8)} ${'ms'.padStart(7)}`);
  for (const road of ['base64 text', 'number array']) {
    const profile = new Profile(desktop.env);
    profile.write('config/Vistelo/settings.json', JSON.stringify({ first_run_done: true }));
    let session;
    try {
      session = await Session.start({ binary: program, env: profile.env, cwd: profile.home, logFile: path.join(profile.root, 'program.log') });
      await session.setTimeouts({ script: 300000 });
      await session.waitFor(() => !!window.__VISTELO__, { what: 'bridge' });
      const pid = session.programPid();
      const web = webProcess(pid);
      const before = [peakMb(pid), web ? peakMb(web) : NaN];
      const target = path.join(work, `saved-${road.replace(' ', '-')}.png`);
      const size = megabytes * 1024 * 1024;
      const r = await session.executeAsync(SAVE, size, target, road === 'number array');
      if (r.error) throw new Error(r.error);
      if (fs.statSync(target).size !== size) throw new Error('the saved file is not whole');
      const after = [peakMb(pid), web ? peakMb(web) : NaN];
      const f = (x) => x.toFixed(0).padStart(8);
      console.log(`${road.padEnd(14)} ${String(megabytes).padStart(4)} ${before[0].toFixed(0).padStart(15)} ${f(after[0])} ${before[1].toFixed(0).padStart(11)} ${f(after[1])} ${r.ms.toFixed(0).padStart(7)}`);
    } finally {
      await session?.close();
      await profile.remove();
    }
  }
} finally {
  await desktop.stop();
}
