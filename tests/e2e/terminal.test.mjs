// A terminal through the whole app: the pool on the private tmux server, a view streaming its
// output as events through the bridge, input and close.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { AppSession } from './harness.mjs';

let app;
before(async () => { app = await AppSession.start(); });
after(async () => {
  // The private server outlives the app by design; end it with the test.
  spawnSync('tmux', ['-L', 'halvane', 'kill-server'], { env: app.env });
  await app.stop();
});

test('a view streams a terminal of the pool and takes input', async () => {
  // Terminal paths are relative to the home folder.
  const folder = 'proj';
  fs.mkdirSync(path.join(app.home, folder));
  const created = await app.invoke('tmux_new_window', { localPath: folder });
  assert.ok(!created.error, created.error);
  const list = await app.invoke('tmux_list_windows', { localPath: folder });
  assert.equal(list.value.length, 1, JSON.stringify(list));
  const index = list.value[0].index;

  const got = await app.run(`
    const [folder, index] = args;
    const b = window.__HALVANE__;
    let text = '';
    const decode = (s) => new TextDecoder().decode(Uint8Array.from(atob(s), (c) => c.charCodeAt(0)));
    const off = await b.event.listen('pty://data', (e) => { if (e.payload.paneId === 'p1') text += decode(e.payload.b64); });
    await b.invoke('pty_open', { paneId: 'p1', localPath: folder, winIndex: index, cols: 100, rows: 30 });
    await b.invoke('pty_write', { paneId: 'p1', data: 'echo hal""vane-$((6*7))\\r' });
    const end = Date.now() + 10000;
    while (!text.includes('halvane-42') && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    const alive = await b.invoke('pty_alive', { paneId: 'p1' });
    await b.invoke('pty_close', { paneId: 'p1' });
    off();
    return { seen: text.includes('halvane-42'), alive, aliveAfter: await b.invoke('pty_alive', { paneId: 'p1' }) };`,
  [folder, index]);
  assert.ok(!got.error, got.error);
  assert.deepEqual(got.value, { seen: true, alive: true, aliveAfter: false });
  // Closing the view keeps the terminal.
  const again = await app.invoke('tmux_list_windows', { localPath: folder });
  assert.equal(again.value.length, 1);
});
