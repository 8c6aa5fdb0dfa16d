// The silent update check of the real program against a small HTTPS server on 127.0.0.1 with a
// certificate made here: the title shows the new version, the dialog downloads the package with
// progress and offers the restart, and the package is staged in the update folder.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';

import { programs, useDesktop } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });
const HOST = 'update.vistelo.app';
const SERVER = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'support', 'https_server.py');

// Starts the server in `root` and answers its port; it ends with the test (and by itself).
async function startServer(t, root) {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', `/CN=${HOST}`,
    '-addext', `subjectAltName=DNS:${HOST}`, '-keyout', path.join(root, 'key.pem'), '-out', path.join(root, 'cert.pem')],
  { stdio: 'ignore' });
  const child = spawn('python3', [SERVER, root, path.join(root, 'cert.pem'), path.join(root, 'key.pem')], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => child.kill());
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(Number(out.slice(0, out.indexOf('\n'))));
    });
    child.on('exit', () => reject(new Error('the HTTPS server ended')));
  });
}

test('the silent check finds a new version, downloads it with progress and offers the restart', { skip }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-update-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  // A package whose program passes the check for this machine: this build's ELF header, padded
  // to the smallest size a program may have.
  const program = Buffer.concat([fs.readFileSync(programs.vistelo).subarray(0, 64), Buffer.alloc((1 << 20) - 64, 7)]);
  fs.writeFileSync(path.join(root, 'vistelo'), program);
  execFileSync('python3', ['-c', 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1],"w",zipfile.ZIP_DEFLATED); z.write(sys.argv[2],"vistelo"); z.close()',
    path.join(root, 'pkg.zip'), path.join(root, 'vistelo')]);
  const pkg = fs.readFileSync(path.join(root, 'pkg.zip'));
  const manifest = {
    version: '1.16.0', url: `https://${HOST}/pkg.zip`, sha256: crypto.createHash('sha256').update(pkg).digest('hex'),
    size: pkg.length, notes: '更快的缩略图', platform: 'linux-x86_64',
  };
  fs.writeFileSync(path.join(root, 'routes.json'), JSON.stringify({
    '/latest.txt': { body: '1.16.0\n' },
    '/update.json': { body: JSON.stringify(manifest) },
    '/pkg.zip': { file: 'pkg.zip', chunk: 256, delay_ms: 5 },
  }));
  const port = await startServer(t, root);
  const app = await startVistelo(t, desktop, {
    settings: { first_run_done: true },
    env: { VISTELO_TEST_UPDATE_CONNECT_TO: `${HOST}:443:127.0.0.1:${port}`, VISTELO_TEST_UPDATE_CA: path.join(root, 'cert.pem') },
  });

  await app.session.waitFor(() => document.getElementById('update-dialog') !== null, { what: 'update dialog', timeoutMs: 30000 });
  const page = () => app.session.execute(() => ({
    heading: document.querySelector('#update-dialog h3')?.textContent,
    title: document.getElementById('titlebar-title')?.textContent,
    notes: document.getElementById('update-notes')?.textContent,
    go: document.getElementById('update-go')?.textContent,
  }));
  assert.deepEqual(await page(), { heading: '发现新版本 v1.16.0', title: '→ 有新版本 v1.16.0 发布', notes: '更快的缩略图', go: '立即更新' });

  await app.session.execute(() => {
    window.__progress = [];
    window.__VISTELO__.listen('update-progress', (e) => window.__progress.push(e.payload.phase));
  });
  await (await app.session.find('#update-go')).click();
  await app.session.waitFor(() => document.getElementById('update-go')?.textContent === '重启并更新', { what: 'restart offered', timeoutMs: 60000 });
  const phases = await app.session.execute(() => window.__progress);
  assert.equal(phases[0], 'downloading');
  assert.deepEqual(phases.slice(-2), ['verifying', 'ready']);
  assert.equal(await app.session.execute(() => document.getElementById('update-progress-text').textContent), '更新已就绪，重启后生效');
  const staged = path.join(app.profile.data, 'Vistelo', 'update', '1.16.0', 'vistelo');
  assert.deepEqual(fs.readFileSync(staged), program);
  assert.equal(fs.statSync(staged).mode & 0o777, 0o755);
});
