// Shared by the whole-app update tests: an older build of the app whose update endpoint is a local
// port and whose public key belongs to a throwaway key pair. Both tests build into the same folder,
// so CTest runs them one at a time.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { BUILD_DIR } from './harness.mjs';

const SOURCE_DIR = path.resolve(new URL('../..', import.meta.url).pathname);
const OLD_DIR = path.join(BUILD_DIR, 'e2e-update-old');
export const OLD_VERSION = '0.1.421';
export const NEW_VERSION = '0.1.422';

export const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'inherit'], ...opts });

function freePort() {
  return new Promise((resolve) => {
    const s = http.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Builds only the app of an older version, with the update endpoint on a local port and the
// public key of a key pair of its own, in a build directory of its own under the main build. The
// key pair and the port are kept there, so a later run builds incrementally.
export async function buildOldApp() {
  fs.mkdirSync(OLD_DIR, { recursive: true });
  const pub = path.join(OLD_DIR, 'update.pub');
  const sec = path.join(OLD_DIR, 'update.key');
  if (!fs.existsSync(pub) || !fs.existsSync(sec)) {
    fs.rmSync(pub, { force: true });
    fs.rmSync(sec, { force: true });
    run('minisign', ['-G', '-W', '-p', pub, '-s', sec]);
  }
  let cache = '';
  try {
    cache = fs.readFileSync(path.join(OLD_DIR, 'CMakeCache.txt'), 'utf8');
  } catch (_) { /* not configured yet */ }
  const cached = /^HVN_UPDATE_ENDPOINT:STRING=http:\/\/127\.0\.0\.1:(\d+)\//m.exec(cache);
  const port = cached ? Number(cached[1]) : await freePort();
  const mainCache = fs.readFileSync(path.join(BUILD_DIR, 'CMakeCache.txt'), 'utf8');
  const buildType = /^CMAKE_BUILD_TYPE:\w+=(.*)$/m.exec(mainCache)?.[1] || 'RelWithDebInfo';
  run('cmake', ['-S', SOURCE_DIR, '-B', OLD_DIR, '-G', 'Ninja', `-DCMAKE_BUILD_TYPE=${buildType}`,
    '-DHVN_BUILD_TESTS=OFF', '-DHVN_BUILD_BENCH=OFF', `-DHVN_APP_VERSION=${OLD_VERSION}`,
    `-DHVN_UPDATE_ENDPOINT=http://127.0.0.1:${port}/api/pc/update/{{target}}/{{arch}}/{{current_version}}`,
    `-DHVN_UPDATE_PUBLIC_KEY=${fs.readFileSync(pub).toString('base64')}`]);
  run('cmake', ['--build', OLD_DIR, '--target', 'halvane']);
  return { port, sec, bin: path.join(OLD_DIR, 'bin', 'halvane') };
}


// The update server of the older app's endpoint: it offers nothing (204) until `offered` is set,
// then the package `body` as NEW_VERSION with its signature. With `pace`, the package goes out in
// chunks without a length. `requests` holds every URL asked for.
export async function startUpdateServer({ port, body, signature, pace = null }) {
  const s = { offered: false, requests: [] };
  const server = http.createServer((req, res) => {
    s.requests.push(req.url);
    if (req.url.startsWith('/api/pc/update/') && !s.offered) {
      res.statusCode = 204;
      res.end();
    } else if (req.url.startsWith('/api/pc/update/')) {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({ version: NEW_VERSION, notes: 'round trip', pub_date: '2026-12-01T00:00:00Z',
        url: `http://127.0.0.1:${port}/pkg/new.tar.gz`, signature }));
    } else if (req.url === '/pkg/new.tar.gz' && pace) {
      let at = 0;
      const next = () => {
        if (at >= body.length) { res.end(); return; }
        res.write(body.subarray(at, at + pace.bytes));
        at += pace.bytes;
        setTimeout(next, pace.ms);
      };
      next();
    } else if (req.url === '/pkg/new.tar.gz') {
      res.setHeader('content-length', body.length);
      res.end(body);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  s.close = () => server.close();
  return s;
}
