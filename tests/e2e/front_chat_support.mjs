// Shared set-up of the chat tests in the real app: the fake backend relays "/api/daemon/conv" to a
// peer in this process that answers from the fake daemon's conversation relay, the relay's pushes
// reach the page through the realtime channel, and the saved layout opens one chat tab on thread
// `thread.id`. Returns { s, relay, page, rowKeys, clickOn, shot, stop }: `s` holds the app, the
// backend and the folders (`s.lastPush` is the last push's acknowledgement); `page(body, args)` runs a
// script in the page; `rowKeys()` lists the shown rows' keys; `clickOn(selector)` is a real click at
// the middle of the first element matching it; `shot(name)` saves a screenshot under HVN_SHOTS_DIR.
import { spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { AppSession, BUILD_DIR, daemonDir, installLayout, startFakeBackend } from './harness.mjs';

const require = createRequire(import.meta.url);
const { createConvRelay, relayAnswer } = require('../support/fake_daemon/conv.js');

export const STREAM = '/api/daemon/agent/stream';

// `answer(body, relay)` gives the peer's [status, body] for one relayed call (by default the relay's
// own answer, a failure as HTTP 500 with its code); `seed(relay, s)` fills the relay before the app
// starts; `env` (or `env(s)`, asked after the seed) is added to the app's environment.
export async function startChatApp({ prefix, thread, answer = null, seed = () => {}, env } = {}) {
  const s = { root: fs.mkdtempSync(path.join(os.tmpdir(), prefix)), layout: null, backend: null, app: null, peer: null };
  const relay = createConvRelay({ push: (frame) => { s.lastPush = s.backend.control({ ws: 'push', json: { ...frame, hostDeviceId: 42 } }); } });
  const stop = async () => {
    if (s.app) {
      spawnSync(path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'tmux', 'bin', 'tmux'), ['-L', 'halvane', 'kill-server'], { env: s.app.env });
      await s.app.stop();
    }
    s.backend?.stop();
    s.peer?.close();
    if (s.layout) fs.rmSync(s.layout, { recursive: true, force: true });
    fs.rmSync(s.root, { recursive: true, force: true });
  };
  try {
    await start();
  } catch (e) {
    await stop();
    throw e;
  }
  const page = async (body, args = []) => {
    const r = await s.app.run(body, args);
    if (r && 'error' in r) throw new Error('in the page: ' + r.error);
    return r ? r.value : undefined;
  };
  const rowKeys = () => page('return [...document.querySelectorAll(".cv-rows .cr[data-key]")].map((e) => e.dataset.key);');
  const clickOn = async (selector) => {
    const at = await page(`const e = document.querySelector(arguments[0]); if (!e) return null;
      e.scrollIntoView({ block: 'nearest' }); const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`, [selector]);
    assert.ok(at, `${selector} is on the screen`);
    await s.app.client.click(at[0], at[1]);
  };
  const shot = async (name) => {
    const dir = process.env.HVN_SHOTS_DIR;
    if (!dir) return;
    const b64 = await s.app.client.session('GET', '/screenshot');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `${name}.png`), Buffer.from(b64, 'base64'));
  };
  return { s, relay, page, rowKeys, clickOn, shot, stop };

  async function start() {
    const home = path.join(s.root, 'home');
    fs.mkdirSync(path.join(home, 'proj'), { recursive: true });
    const byRelay = (body) => {
      const a = relayAnswer(relay, body);
      return a.ok ? [200, a.result] : [500, { message: a.error, detail: { code: a.code } }];
    };
    s.peer = http.createServer((req, res) => {
      let raw = '';
      req.on('data', (d) => { raw += d; });
      req.on('end', async () => {
        const body = JSON.parse(raw || 'null');
        const [status, out] = answer ? await answer(body, byRelay) : byRelay(body);
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(out));
      });
    });
    await new Promise((r) => s.peer.listen(0, '127.0.0.1', r));
    s.backend = await startFakeBackend([
      { method: 'GET', path: '/api/daemon/me', body: JSON.stringify({ id: 5, nickname: 'kim' }) },
      { method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify([{ id: 'w1', name: 'proj', localPath: 'proj', hostDeviceId: 42 }]) },
      { method: 'GET', path: '/api/daemon/devices', body: JSON.stringify({ devices: [{ id: 42, name: 'fake-pc' }], currentDeviceId: 42 }) },
      { method: 'POST', path: '/api/daemon/ui/ticket', body: JSON.stringify({ ticket: 'tk' }) },
      { method: 'POST', path: '/api/daemon/conv', forward: s.peer.address().port },
    ]);
    await s.backend.control({ ws: 'endpoint', path: STREAM });
    relay.create({ id: thread.id, title: thread.title, cwd: 'proj' });
    await seed(relay, s);

    const perUser = path.join(home, '.halvane');
    fs.mkdirSync(perUser, { mode: 0o700, recursive: true });
    fs.writeFileSync(path.join(perUser, 'daemon.json'),
      JSON.stringify({ deviceToken: 'tok-1', deviceId: 42, deviceName: 'fake-pc', serverUrl: s.backend.url }));
    fs.writeFileSync(path.join(perUser, 'pc-ui.json'), JSON.stringify({
      v: 3, activeWsId: 'w1', wsPrefs: {},
      ws: { w1: { layout: { id: 'c1', kind: 'chat', threadId: thread.id, title: thread.title }, focusId: 'c1' } },
    }));
    fs.mkdirSync(path.join(home, '.fake-daemon'));
    // The daemon keeps the record of shared surfaces, so the chat surface stays open across reconciliations.
    fs.writeFileSync(path.join(home, '.fake-daemon', 'script.json'), JSON.stringify({ terminal: {}, surfaces: true }));
    s.layout = installLayout();
    fs.symlinkSync(path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'tmux'), path.join(daemonDir(s.layout), 'tmux'));
    s.app = await AppSession.start({ home, binary: path.join(s.layout, 'bin', 'halvane'),
      env: typeof env === 'function' ? env(s) : env });
    await s.app.setWindowRect({ width: 1100, height: 800 }).catch(() => {});
  }
}
