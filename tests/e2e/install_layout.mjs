// An install layout of the built app whose daemon is the fake: R/bin/halvane (a copy: the resource
// directory is found from the executable's real path) and R/lib/halvane with the fake daemon where
// the daemon package would be.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { APP_BIN, BUILD_DIR } from './harness.mjs';

const ROOT = path.resolve(new URL('../..', import.meta.url).pathname);

// Returns R; the daemon's files are under daemonDir(R).
export function installLayout() {
  const r = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnr-'));
  fs.mkdirSync(path.join(r, 'bin'));
  fs.copyFileSync(APP_BIN, path.join(r, 'bin', 'halvane'));
  fs.chmodSync(path.join(r, 'bin', 'halvane'), 0o755);
  const res = daemonDir(r);
  const pkg = path.join(res, 'app', 'node_modules', '@halvane', 'daemon');
  fs.mkdirSync(pkg, { recursive: true });
  fs.symlinkSync(fs.readlinkSync(path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'node')), path.join(res, 'node'));
  fs.symlinkSync(path.join(ROOT, 'tests', 'support', 'fake_daemon', 'index.js'), path.join(pkg, 'index.js'));
  return r;
}

export function daemonDir(r) {
  return path.join(r, 'lib', 'halvane', 'daemon');
}
