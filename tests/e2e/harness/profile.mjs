// A private home for one test: HOME and the XDG folders in a fresh temporary folder, so that
// settings, caches, logs and the web view's storage of one test never reach another.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export class Profile {
  constructor(baseEnv = process.env) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'vistelo-e2e-home-'));
    this.home = path.join(this.root, 'home');
    this.config = path.join(this.root, 'config');
    this.data = path.join(this.root, 'data');
    this.cache = path.join(this.root, 'cache');
    this.runtime = path.join(this.root, 'runtime');
    for (const dir of [this.home, this.config, this.data, this.cache, this.runtime]) {
      fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    }
    this.env = {
      // The update check a few seconds after start must not leave the machine: unless a test
      // names its own server, every update request goes to a closed loopback port.
      VISTELO_TEST_UPDATE_CONNECT_TO: '::127.0.0.1:9',
      ...baseEnv,
      HOME: this.home,
      XDG_CONFIG_HOME: this.config,
      XDG_DATA_HOME: this.data,
      XDG_CACHE_HOME: this.cache,
      XDG_RUNTIME_DIR: this.runtime,
      VISTELO_E2E_TMP: this.root,
    };
  }

  // Writes a file below the profile's root (relative path), creating folders; answers its path.
  write(relative, content) {
    const file = path.join(this.root, relative);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
    return file;
  }

  // The web view's helper processes may still write their caches for a moment after the
  // program ended, so removal is retried before it gives up.
  async remove() {
    for (let i = 0; i < 20; i++) {
      try {
        fs.rmSync(this.root, { recursive: true, force: true });
        return;
      } catch {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
  }
}
