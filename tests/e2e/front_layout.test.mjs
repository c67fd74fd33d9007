// The tiling layout in the real app, with the fake daemon and the fake backend: the first opening of
// a workspace gets a terminal of the pool, a split adds a second pane with a terminal of its own,
// and both come back after a page reload with the same terminals, none created again.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { AppSession, installLayout, startFakeBackend } from './harness.mjs';


let root;
let layout;
let backend;
let app;
before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnl-'));
  const home = path.join(root, 'home');
  fs.mkdirSync(path.join(home, 'proj'), { recursive: true });
  backend = await startFakeBackend([
    { method: 'GET', path: '/api/daemon/me', body: JSON.stringify({ id: 5, nickname: 'kim' }) },
    { method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify([{ id: 'w1', name: 'proj', localPath: 'proj', hostDeviceId: 42 }]) },
    { method: 'GET', path: '/api/daemon/devices', body: JSON.stringify({ devices: [{ id: 42, name: 'fake-pc' }], currentDeviceId: 42 }) },
  ]);
  fs.mkdirSync(path.join(home, '.halvane'), { mode: 0o700, recursive: true });
  fs.writeFileSync(path.join(home, '.halvane', 'daemon.json'),
    JSON.stringify({ deviceToken: 'tok-1', deviceId: 42, deviceName: 'fake-pc', serverUrl: backend.url }));
  layout = installLayout();
  app = await AppSession.start({ home, binary: path.join(layout, 'bin', 'halvane') });
});
after(async () => {
  if (app) {
    spawnSync('tmux', ['-L', 'halvane', 'kill-server'], { env: app.env });
    await app.stop();
  }
  backend?.stop();
  if (layout) fs.rmSync(layout, { recursive: true, force: true });
  if (root) fs.rmSync(root, { recursive: true, force: true });
});

// The active layout's panes with their terminals, the pane views mounted and what they attach to.
const panes = () => app.run(`
  const { state } = await import('/js/store.js');
  const { getPane } = await import('/js/pane.js');
  const rt = state.ws.w1;
  const out = [];
  const walk = (n) => { if (!n) return; if (n.dir) { walk(n.first); walk(n.second); return; }
    out.push({ id: n.id, wins: (n.tabs || []).map((t) => t.win), attached: getPane(n.id)?.attached ?? null,
      shown: !!document.querySelector('#wsView .lv-slot[data-pane="' + n.id + '"] .pane') }); };
  walk(rt && rt.layout);
  return { dir: rt && rt.layout && rt.layout.dir || null, out };`);

const pool = async () => (await app.invoke('tmux_list_windows', { localPath: 'proj' })).value.map((w) => w.index).sort();

test('a split creates a second pane with its own terminal, and both survive a reload', async () => {
  const first = await app.waitFor(async () => {
    const r = (await panes()).value;
    return r && r.out.length === 1 && typeof r.out[0].wins[0] === 'number' && r.out[0].shown && r.out[0];
  }, 20000);
  const split = await app.run(`const store = await import('/js/store.js'); return store.splitFocused('h', 'terminal', { fresh: true });`);
  assert.ok(split.value, JSON.stringify(split));
  const before = await app.waitFor(async () => {
    const r = (await panes()).value;
    return r && r.dir === 'h' && r.out.length === 2 && typeof r.out[1].wins[0] === 'number' && r.out[1].shown && r;
  }, 20000);
  const [a, b] = before.out;
  assert.equal(a.id, first.id);
  assert.equal(b.id, split.value);
  assert.notEqual(a.wins[0], b.wins[0]);
  assert.deepEqual(await pool(), [a.wins[0], b.wins[0]].sort());

  // The page's own save carries both terminals.
  await app.waitFor(async () => {
    const s = (await app.invoke('ui_state_load')).value;
    return s && s.ws && s.ws.w1 && s.ws.w1.layout && s.ws.w1.layout.second && s.ws.w1.layout.second.tabs[0].win === b.wins[0];
  }, 5000);

  await app.execute('location.reload()');
  await app.waitFor(() => app.execute('return document.documentElement.dataset.booted === "1"'), 20000);
  const after = await app.waitFor(async () => {
    const r = (await panes()).value;
    return r && r.out.length === 2 && r.out.every((p) => p.shown && p.attached !== null) && r;
  }, 20000);
  assert.deepEqual(after.out.map((p) => [p.id, p.wins, p.attached]),
    [[a.id, a.wins, a.wins[0]], [b.id, b.wins, b.wins[0]]]);
  assert.deepEqual(await pool(), [a.wins[0], b.wins[0]].sort(), 'no terminal was created again');
});
