// Signing in from the login gate in the real app: the fake daemon opens the pairing session at the
// fake backend and claims it there, the fake backend serves the sign-in page on which the test
// confirms the computer as the user's browser would, and answers the account, workspaces and
// devices; then losing the pairing brings the gate back with the account's lists cleared in one
// render.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { AppSession, installLayout, startFakeBackend, stopPairedSession } from './harness.mjs';

const SOURCE_DIR = path.resolve(new URL('../..', import.meta.url).pathname);

let root;
let layout;
let backend;
let launched;
let app;
before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvns-'));
  const home = path.join(root, 'home');
  // The desktop's opener is a fake browser that writes down the URLs it is given.
  const bin = path.join(root, 'bin');
  fs.mkdirSync(bin);
  fs.symlinkSync(path.join(SOURCE_DIR, 'tests', 'support', 'fake_launcher.sh'), path.join(bin, 'xdg-open'));
  launched = path.join(root, 'launched.txt');
  backend = await startFakeBackend([
    { method: 'GET', path: '/api/daemon/me', body: JSON.stringify({ id: 5, nickname: 'kim' }) },
    { method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify([{ id: 'w1', name: 'site', localPath: '/tmp/site' }]) },
    { method: 'GET', path: '/api/daemon/devices', body: JSON.stringify({ devices: [{ id: 42, name: 'fake-pc' }], currentDeviceId: 42 }) },
  ], ['--device-login']);
  // Not paired yet; the service (and its sign-in page) is the fake backend.
  fs.mkdirSync(path.join(home, '.halvane'), { mode: 0o700, recursive: true });
  fs.writeFileSync(path.join(home, '.halvane', 'daemon.json'), JSON.stringify({ serverUrl: backend.url, frontUrl: backend.url }));
  // The daemon signs in through the service.
  fs.mkdirSync(path.join(home, '.fake-daemon'));
  fs.writeFileSync(path.join(home, '.fake-daemon', 'script.json'),
    JSON.stringify({ 'pair-session': { server: true }, 'pair-claim': { server: true } }));
  layout = installLayout();
  app = await AppSession.start({ home, binary: path.join(layout, 'bin', 'halvane'), env: { HVN_FAKE_LAUNCHER_OUT: launched, PATH: `${path.join(root, 'bin')}:${process.env.PATH}` } });
});
after(() => stopPairedSession(app, backend, layout, root));

const gateShown = () => app.execute('return !document.getElementById("loginGate").classList.contains("hidden")');
const claims = () => backend.requests.filter((r) => r.target === '/api/daemon/pair/claim');

// What the user's browser does on the sign-in page: load it and press its button, which posts
// the page's form.
async function confirmInBrowser(url) {
  const page = await (await fetch(url)).text();
  const action = /<form[^>]*action="([^"]+)"/.exec(page)[1];
  const fields = new URLSearchParams([...page.matchAll(/<input[^>]*name="([^"]+)"[^>]*value="([^"]*)"/g)].map((m) => [m[1], m[2]]));
  const res = await fetch(new URL(action, url), { method: 'POST', body: fields });
  assert.equal(res.status, 200);
}

test('signing in opens the sign-in page, pairs the computer once it is confirmed there and the gate gives way to the shell', async () => {
  assert.equal(await gateShown(), true);
  await app.execute('document.querySelector("#loginGate .lg-actions button").click();');
  const url = await app.waitFor(() => fs.existsSync(launched) && fs.readFileSync(launched, 'utf8').trim(), 5000);
  assert.match(url, new RegExp(`^${backend.url}/desktop-login\\?code=.+`));
  const session = backend.requests.find((r) => r.target === '/api/daemon/pair/session');
  assert.ok(session, 'the daemon opened the session at the service');
  // Until the user confirms in the browser, the claims answer "not yet" and the gate waits.
  await app.waitFor(() => claims().length >= 2, 10000);
  assert.equal(await gateShown(), true);
  assert.equal(await app.execute('return document.querySelector("#loginGate .lg-card").dataset.step'), 'login');
  const code = new URL(url).searchParams.get('code');
  assert.ok(claims().every((c) => JSON.parse(c.body).code === code));
  await confirmInBrowser(url);
  await app.waitFor(async () => !(await gateShown()), 10000);
  const me = backend.requests.filter((r) => r.target === '/api/daemon/me');
  assert.ok(me.length >= 1);
  assert.match(me[me.length - 1].authorization, /^Bearer tok-/);
  // No permission slides here: the setup ended at once and is remembered for this account.
  await app.waitFor(async () => (await app.execute('return localStorage.getItem("hvn.setupDone.5")')) === '1', 5000);
});

test('losing the pairing clears the account, its lists and the active workspace in one render', async () => {
  await app.run(`const store = await import('/js/core/store.js');
    window.__passes = [];
    store.subscribe((s) => window.__passes.push([s.me === null, s.workspaces.length, s.devices.length, s.activeWsId]));
    return true;`);
  const before = await app.run(`const { state } = await import('/js/core/store.js');
    return [state.me && state.me.id, state.workspaces.length, state.devices.length, state.activeWsId];`);
  assert.deepEqual(before.value, [5, 1, 1, 'w1']);
  assert.equal((await app.invoke('daemon_unpair')).error, undefined);
  await app.waitFor(gateShown, 10000);
  // No render shows a part cleared and the rest not; later renders (the daemon status poll's, when
  // its tick falls in here) show the same cleared state.
  const passes = await app.execute('return window.__passes');
  const cleared = passes.filter((p) => p[0] || !p[1] || !p[2] || p[3] === null);
  assert.ok(cleared.length >= 1, JSON.stringify(passes));
  assert.deepEqual(cleared, cleared.map(() => [true, 0, 0, null]));
  assert.equal(await app.execute('return document.querySelector("#loginGate .lg-card").dataset.step'), 'welcome');
});
