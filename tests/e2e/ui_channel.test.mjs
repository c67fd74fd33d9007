// The window's channels in the real app: the realtime channel against the fake backend's
// WebSocket (ticket URL, announce, pushed events, drops and the reconnect series) and the local UI
// channel through the fake daemon's socket (commands answered in the local road's shape).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import {
  AppSession, daemonControl, daemonLog, installLayout, startFakeBackend, stopPairedSession,
} from './harness.mjs';

const STREAM = '/api/daemon/agent/stream';

// The fake backend with the views this test takes of what it printed.
async function startBackend(routes) {
  const b = await startFakeBackend(routes);
  return {
    ...b,
    requestsTo: (p) => b.requests.filter((e) => e.target.split('?')[0] === p),
    ws: (kind) => b.lines.filter((e) => e.ws === kind),
    frames: () => b.lines.filter((e) => e.ws === 'frame').map((e) => JSON.parse(e.text)),
  };
}

// What the app wrote on the fake daemon's UI channel so far: {attach: [...], frames: [...]}.
function daemonUiLog(home) {
  const out = { attach: [], frames: [] };
  for (const ev of daemonLog(home)) {
    if (ev.ev !== 'attach' && ev.ev !== 'frame') continue;
    const value = JSON.parse(Buffer.from(ev.raw, 'base64').toString('utf8'));
    (ev.ev === 'attach' ? out.attach : out.frames).push(value);
  }
  return out;
}

const LAYOUT = {
  dir: 'h', ratio: 0.5,
  first: { id: 'p1-a', kind: 'terminal', tabs: [{ win: 0, title: 'zsh' }], active: 0 },
  second: { id: 'p2-a', kind: 'preview', url: 'http://localhost:5173' },
};

let root;
let layout;
let backend;
let app;
before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnu-'));
  const home = path.join(root, 'home');
  backend = await startBackend([
    { method: 'GET', path: '/api/daemon/me', body: JSON.stringify({ id: 5, nickname: 'kim' }) },
    { method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify([{ id: 'w1', name: 'app', localPath: 'work/app' }]) },
    { method: 'GET', path: '/api/daemon/devices', body: JSON.stringify({ devices: [{ id: 42, name: 'fake-pc' }], currentDeviceId: 42 }) },
    { method: 'POST', path: '/api/daemon/ui/ticket', body: JSON.stringify({ ticket: 'tk 1' }) },
  ]);
  await backend.control({ ws: 'endpoint', path: STREAM });
  // Paired with the fake backend as the service; the saved layout of the workspace is restored.
  const perUser = path.join(home, '.halvane');
  fs.mkdirSync(perUser, { mode: 0o700, recursive: true });
  fs.writeFileSync(path.join(perUser, 'daemon.json'), JSON.stringify({
    serverUrl: backend.url, deviceToken: 'tok-1', deviceId: 42, deviceName: 'fake-pc',
  }));
  fs.writeFileSync(path.join(perUser, 'pc-ui.json'), JSON.stringify({
    v: 3, activeWsId: 'w1', ws: { w1: { layout: LAYOUT, focusId: 'p2-a' } }, wsPrefs: {},
  }));
  // The daemon issues a one-time link code and takes the key hand-over.
  fs.mkdirSync(path.join(home, '.fake-daemon'));
  fs.writeFileSync(path.join(home, '.fake-daemon', 'script.json'), JSON.stringify({ replies: {
    'e2ee.link.start': { line: { ok: true, result: { ok: true, code: 'QX7-LINK', ttlMs: 120000 } } },
    'e2ee.link.fulfill': { line: { ok: true, result: null } },
  } }));
  layout = installLayout();
  app = await AppSession.start({ home, binary: path.join(layout, 'bin', 'halvane') });
});
after(() => stopPairedSession(app, backend, layout, root));

test('the channel connects with the ticket URL, never the device token, and announces this window', async () => {
  const open = await backend.until((e) => e.ws === 'open', 'WebSocket open');
  assert.equal(open.target, `${STREAM}?ticket=tk%201&client=pc`);
  const [ticket] = backend.requestsTo('/api/daemon/ui/ticket');
  assert.equal(ticket.authorization, 'Bearer tok-1');
  const upgrade = backend.requestsTo(STREAM)[0];
  assert.equal(upgrade.authorization, null);

  await backend.until((e) => e.ws === 'frame' && JSON.parse(e.text).type === 'presence', 'presence');
  const [hello, presence] = backend.frames();
  const page = await app.run(`return [localStorage.getItem('hvn.deviceKey'), await window.__HALVANE__.invoke('app_version')];`);
  const [key, version] = page.value;
  assert.match(key, /^pc-[0-9a-z]+$/);
  assert.deepEqual({ ...hello, uiCmds: undefined }, {
    type: 'ui_hello', clientKey: key, kind: 'pc', deviceId: 42, deviceName: 'fake-pc',
    caps: ['caps.v1', 'approval.v1', 'transcript.v1', 'agentstate.v1', 'conv.v1'],
    appVersion: version, uiCmds: undefined,
  });
  assert.ok(hello.uiCmds.includes('layoutTree') && hello.uiCmds.includes('status.changed'));
  assert.equal(hello.uiCmds.at(-1), 'browser.*');
  assert.equal(typeof presence.active, 'boolean');
});

test('a pushed event reaches the store, and a command on the realtime road is answered there', async () => {
  await backend.control({ ws: 'push', json: { type: 'notif_event', event: { kind: 'new', notification: { id: 77, title: 'build done' } } } });
  await backend.control({ ws: 'push', json: { type: 'agent_state', cwd: 'work/app', win: 0, state: 'working', agent: 'codex', at: 1 } });
  const got = await app.waitFor(async () => {
    const r = await app.run(`const s = await import('/js/core/store.js');
      const a = s.agentStateOf('work/app', 0);
      return s.state.notifications.length && a ? [s.state.notifications[0].id, s.state.notifications[0].title, a.agent, a.state] : null;`);
    return r.value;
  }, 5000);
  assert.deepEqual(got, [77, 'build done', 'codex', 'working']);

  await backend.control({ ws: 'push', json: { type: 'ui_command', uiId: 'r1', cmd: 'focusPane', params: { ws: 'work/app', paneId: 'nope' }, executor: true } });
  await backend.control({ ws: 'push', json: { type: 'ui_command', uiId: 'r2', cmd: 'focusPane', params: { ws: 'work/app', paneId: 'p1-a' }, executor: false } });
  await backend.until((e) => e.ws === 'frame' && JSON.parse(e.text).uiId === 'r1', 'ui_result r1');
  await sleep(300);
  const results = backend.frames().filter((f) => f.type === 'ui_result');
  assert.deepEqual(results, [{ type: 'ui_result', uiId: 'r1', ok: true, skipped: true }]);
  const focus = await app.run(`const s = await import('/js/core/store.js'); return s.state.ws.w1.focusId;`);
  assert.equal(focus.value, 'p1-a', 'a command for another executor is applied, not answered');
});

test('after drops the channel reconnects on the 3 s, 4.8 s series, and an open starts it again', async () => {
  const tickets = () => backend.requestsTo('/api/daemon/ui/ticket');
  const opens = () => backend.ws('open').length;
  const hellos = () => backend.frames().filter((f) => f.type === 'ui_hello').length;
  const before = { tickets: tickets().length, opens: opens(), hellos: hellos() };

  await backend.control({ ws: 'refuse', count: 1 });
  await backend.control({ ws: 'drop' });
  const dropped = (await backend.until((e) => e.ws === 'close', 'close')).at;
  await backend.until(() => backend.ws('refused').length === 1, 'refused upgrade', 8000);
  await backend.until(() => opens() === before.opens + 1, 'reopen', 10000);
  await backend.until(() => hellos() === before.hellos + 1, 'second hello', 5000);
  const [t1, t2] = tickets().slice(before.tickets).map((r) => r.at);
  const first = t1 - dropped;
  const second = t2 - t1;
  assert.ok(first > 2700 && first < 3700, `first wait ${first} ms`);
  assert.ok(second > 4500 && second < 5500, `second wait ${second} ms`);

  // The open reset the series: the next drop waits 3 s again, abrupt or not.
  await backend.control({ ws: 'drop', abrupt: true });
  const again = Date.now();
  await backend.until(() => tickets().length === before.tickets + 3, 'ticket after the reset', 8000);
  const third = tickets().at(-1).at - again;
  assert.ok(third > 2700 && third < 3700, `wait after reset ${third} ms`);
  await backend.until(() => opens() === before.opens + 2, 'open after the reset', 5000);
});

test('a command through the daemon\'s local UI channel is answered in the local shape', async () => {
  const attached = await app.waitFor(() => {
    const a = daemonUiLog(app.home).attach;
    return a.length ? a[a.length - 1] : null;
  }, 15000);
  const key = (await app.execute("return localStorage.getItem('hvn.deviceKey')"));
  assert.deepEqual({ ...attached.args, foreground: typeof attached.args.foreground },
    { clientKey: key, deviceId: 42, kind: 'pc', foreground: 'boolean' });

  const send = (frame) => daemonControl(app.home, { op: 'push', raw: JSON.stringify(frame) + '\n' });
  await send({ t: 'ui_command', uiId: 'loc-1', cmd: 'layoutTree', params: { ws: 'work/app' }, executor: true });
  await send({ t: 'ui_command', uiId: 'loc-2', cmd: 'focusPane', params: { ws: 'work/app', paneId: 'gone' }, executor: true });
  await send({ t: 'ui_command', uiId: 'loc-3', cmd: 'no.such', executor: true });
  const results = await app.waitFor(() => {
    const r = daemonUiLog(app.home).frames.filter((f) => f.t === 'ui_result');
    return r.length >= 3 ? r : null;
  }, 10000);
  // Presence goes to the daemon as well (sent at each open of the realtime channel).
  assert.ok(daemonUiLog(app.home).frames.some((f) => f.t === 'presence' && typeof f.active === 'boolean'));
  const byId = Object.fromEntries(results.map((r) => [r.uiId, r]));
  assert.deepEqual(byId['loc-1'], {
    t: 'ui_result', uiId: 'loc-1', ok: true,
    result: {
      tree: {
        dir: 'h', ratio: 0.5,
        first: { id: 'p1-a', kind: 'terminal', tabs: [{ kind: 'term', win: 0, title: 'zsh' }], active: 0 },
        second: { id: 'p2-a', kind: 'preview', url: 'http://localhost:5173' },
      },
      focusId: 'p1-a',
      device: 'pc',
    },
  }, app.readLog());
  assert.deepEqual(byId['loc-2'], { t: 'ui_result', uiId: 'loc-2', ok: true }, 'top-level keys stay off the local road');
  assert.equal(byId['loc-3'].ok, false);
  assert.match(byId['loc-3'].error, /no\.such/);
  assert.deepEqual(Object.keys(byId['loc-3']).sort(), ['error', 'ok', 't', 'uiId']);
});

test('a link claim pushed on the realtime channel reaches the key hand-over once, for a code this page issued', async () => {
  await backend.until(() => backend.ws('open').length === backend.ws('close').length + 1, 'an open channel', 15000);
  const fulfils = () => daemonLog(app.home, 'request').filter((e) => e.cmd === 'e2ee.link.fulfill')
    .map((e) => JSON.parse(Buffer.from(e.raw, 'base64').toString('utf8')).args);
  const ikX = Buffer.alloc(32, 11).toString('base64url');
  const claim = { type: 'device_approval_event', event: { kind: 'link_claim', linkId: 'lk-1', ikX } };
  // No code issued yet: the claim only refreshes.
  await backend.control({ ws: 'push', json: claim });
  await sleep(500);
  assert.deepEqual(fulfils(), []);

  const issued = await app.run("const m = await import('/js/channels/e2ee.js'); return await m.linkStart();");
  assert.deepEqual(issued.value, { ok: true, code: 'QX7-LINK', ttlMs: 120000 });
  await backend.control({ ws: 'push', json: claim });
  await app.waitFor(() => fulfils().length > 0, 5000);
  assert.deepEqual(fulfils(), [{ linkId: 'lk-1', ikX }]);
  // The code is spent: claiming it again does not reach the daemon.
  await backend.control({ ws: 'push', json: claim });
  await sleep(1000);
  assert.deepEqual(fulfils(), [{ linkId: 'lk-1', ikX }]);
  assert.equal((await app.run("return (await import('/js/channels/e2ee.js')).e2ee.linkRevision;")).value, 1);
});
