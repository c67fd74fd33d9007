// Links and long lines in an agent's answer, in the real app: a mail link goes to the desktop's
// opener (a recording stand-in on PATH) by a real click, one the system refuses says so in the
// chat, a code span inside a link's address stays part of the address, and an answer of a few
// hundred thousand unmatched brackets is drawn without holding the page.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';
import { AppSession, BUILD_DIR, daemonDir, installLayout, startFakeBackend } from './harness.mjs';

const require = createRequire(import.meta.url);
const { createConvRelay, relayAnswer } = require('../support/fake_daemon/conv.js');

const STREAM = '/api/daemon/agent/stream';
const SHOTS = process.env.HVN_SHOTS_DIR || '';

const ANSWER = 'Write to [the team](mailto:team@a.test?subject=Login%20fails), not [with a file](mailto:team@a.test?attach=/etc/passwd); ' +
  'see [the page](https://example.com/`docs`/page).';

const s = { root: null, layout: null, backend: null, app: null, peer: null, opened: '' };
let relay;

before(async () => {
  s.root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnl-'));
  const home = path.join(s.root, 'home');
  fs.mkdirSync(path.join(home, 'proj'), { recursive: true });
  const bin = path.join(s.root, 'bin');
  fs.mkdirSync(bin);
  s.opened = path.join(s.root, 'opened');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\n{ printf '%s' "$#"; printf ' %s' "$@"; echo; } >> ${s.opened}\n`, { mode: 0o755 });
  s.peer = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (d) => { raw += d; });
    req.on('end', () => {
      const a = relayAnswer(relay, JSON.parse(raw || 'null'));
      res.writeHead(a.ok ? 200 : 500, { 'content-type': 'application/json' });
      res.end(JSON.stringify(a.ok ? a.result : { message: a.error, detail: { code: a.code } }));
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
  relay = createConvRelay({ push: (frame) => { s.lastPush = s.backend.control({ ws: 'push', json: { ...frame, hostDeviceId: 42 } }); } });
  relay.create({ id: 'th-1', title: 'Links', cwd: 'proj' });
  relay.append('th-1', { op: 'msg', msg: { key: 'm1', role: 'user', kind: 'text', text: 'Where do I report it?' } });
  relay.append('th-1', { op: 'msg', msg: { key: 'm2', role: 'assistant', kind: 'text', text: ANSWER } });

  const perUser = path.join(home, '.halvane');
  fs.mkdirSync(perUser, { mode: 0o700, recursive: true });
  fs.writeFileSync(path.join(perUser, 'daemon.json'),
    JSON.stringify({ deviceToken: 'tok-1', deviceId: 42, deviceName: 'fake-pc', serverUrl: s.backend.url }));
  fs.writeFileSync(path.join(perUser, 'pc-ui.json'), JSON.stringify({
    v: 3, activeWsId: 'w1', wsPrefs: {},
    ws: { w1: { layout: { id: 'c1', kind: 'chat', threadId: 'th-1', title: 'Links' }, focusId: 'c1' } },
  }));
  fs.mkdirSync(path.join(home, '.fake-daemon'));
  fs.writeFileSync(path.join(home, '.fake-daemon', 'script.json'), JSON.stringify({ terminal: {}, surfaces: true }));
  s.layout = installLayout();
  fs.symlinkSync(path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'tmux'), path.join(daemonDir(s.layout), 'tmux'));
  s.app = await AppSession.start({ home, binary: path.join(s.layout, 'bin', 'halvane'), env: { PATH: `${bin}:${process.env.PATH}` } });
  await s.app.setWindowRect({ width: 1100, height: 800 }).catch(() => {});
});

after(async () => {
  if (s.app) {
    spawnSync(path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'tmux', 'bin', 'tmux'), ['-L', 'halvane', 'kill-server'], { env: s.app.env });
    await s.app.stop();
  }
  s.backend?.stop();
  s.peer?.close();
  if (s.layout) fs.rmSync(s.layout, { recursive: true, force: true });
  if (s.root) fs.rmSync(s.root, { recursive: true, force: true });
});

const app = () => s.app;
const page = async (body, args = []) => {
  const r = await app().run(body, args);
  if (r && 'error' in r) throw new Error('in the page: ' + r.error);
  return r ? r.value : undefined;
};
const rowKeys = () => page('return [...document.querySelectorAll(".cv-rows .cr[data-key]")].map((e) => e.dataset.key);');
const bannerText = () => page('const b = document.querySelector(".cv-banner"); return !b || b.hidden ? "" : b.textContent;');
const openedLines = () => (fs.existsSync(s.opened) ? fs.readFileSync(s.opened, 'utf8').split('\n').filter(Boolean) : []);

// A real click at the middle of the first element matching `selector`.
async function clickOn(selector) {
  const at = await page(`const e = document.querySelector(arguments[0]); if (!e) return null;
    e.scrollIntoView({ block: 'nearest' }); const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`, [selector]);
  assert.ok(at, `${selector} is on the screen`);
  await app().client.click(at[0], at[1]);
}

async function shot(name) {
  if (!SHOTS) return;
  const b64 = await app().client.session('GET', '/screenshot');
  fs.mkdirSync(SHOTS, { recursive: true });
  fs.writeFileSync(path.join(SHOTS, `${name}.png`), Buffer.from(b64, 'base64'));
}

test('a mail link opens in the mail program; one the system refuses says so', async () => {
  await app().waitFor(async () => (await rowKeys()).includes('m2'), 20000);
  const links = await page('return [...document.querySelectorAll(".cr[data-key=m2] .md-link")].map((a) => [a.textContent, a.dataset.href]);');
  assert.deepEqual(links, [
    ['the team', 'mailto:team@a.test?subject=Login%20fails'],
    ['with a file', 'mailto:team@a.test?attach=/etc/passwd'],
    ['the page', 'https://example.com/`docs`/page'],
  ]);
  await shot('chat-links');
  await clickOn('.cr[data-key=m2] .md-link:nth-of-type(1)');
  await app().waitFor(() => openedLines().length === 1, 5000);
  assert.deepEqual(openedLines(), ['1 mailto:team@a.test?subject=Login%20fails']);
  assert.equal(await bannerText(), '');

  await clickOn('.cr[data-key=m2] .md-link:nth-of-type(2)');
  // In the app's language, English here.
  await app().waitFor(async () => (await bannerText()) === "Couldn't open the link.", 5000);
  assert.deepEqual(openedLines(), ['1 mailto:team@a.test?subject=Login%20fails'], 'the refused link started nothing');
});

test('an answer of unmatched brackets is drawn without holding the page', async () => {
  // Lines that sent the link patterns back over the rest of the line from every bracket.
  const text = ['['.repeat(100000), '!['.repeat(50000), '[a]('.repeat(25000), 'done'].join('\n');
  relay.append('th-1', { op: 'msg', msg: { key: 'm3', role: 'assistant', kind: 'text', text } });
  await s.lastPush;
  await app().waitFor(async () => (await rowKeys()).includes('m3'), 15000);
  const drawn = await page('return document.querySelector(".cr[data-key=m3]").textContent;');
  assert.ok(drawn.includes('['.repeat(1000)) && drawn.includes('done'), 'the brackets show as written');
});
