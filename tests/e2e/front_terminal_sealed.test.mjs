// A terminal of another computer's workspace in the real app, sealed end to end: this computer's
// fake daemon makes the viewer offer and accepts the host's answer with real key material, the fake
// backend relays the start and tunnels the WebSocket to a small host (front_terminal_host.mjs)
// that holds the same master key and seals its frames as a host does. The user opens the workspace
// from the sidebar and types with real keys. A relay that leaves the host's answer out gets no
// stream at all; a daemon without a key under the "preferred" policy streams plain, and the pane
// says so.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { daemonLog } from './harness.mjs';
import { ENTER, press, sendKeys, startWorkspaceApp, typed } from './front_terminal_support.mjs';
import { openFrame, startTerminalHost, streamFrame } from './front_terminal_host.mjs';

const MK = crypto.randomBytes(32);
const EPOCH = 3;
const SCRIPT = { terminal: {}, surfaces: true, e2ee: { mk: MK.toString('base64url'), epoch: EPOCH } };

let host;
let session;
let app;
before(async () => {
  host = await startTerminalHost({ hosts: {
    7: { id: 7, mk: MK, epoch: EPOCH },
    8: { id: 8, mk: MK, epoch: EPOCH, dropAnswer: true },
    9: { id: 9, mk: MK, epoch: EPOCH },
  } });
  session = await startWorkspaceApp({
    script: SCRIPT,
    routes: [
      { method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify([
        { id: 'w1', name: 'proj', localPath: 'proj', hostDeviceId: 42 },
        { id: 'w2', name: 'far', localPath: 'far', hostDeviceId: 7 },
        { id: 'w3', name: 'stripped', localPath: 'stripped', hostDeviceId: 8 },
        { id: 'w4', name: 'bare', localPath: 'bare', hostDeviceId: 9 },
      ]) },
      { method: 'GET', path: '/api/daemon/devices', body: JSON.stringify({ devices: [
        { id: 42, name: 'fake-pc' }, { id: 7, name: 'far-pc' }, { id: 8, name: 'stripped-pc' }, { id: 9, name: 'bare-pc' },
      ], currentDeviceId: 42 }) },
      { method: 'POST', path: '/api/daemon/terminal/device-start', forward: host.port },
      { ws: 'tunnel', prefix: '/api/daemon/terminal/', port: host.port },
    ],
  });
  app = session.app;
});
after(async () => {
  await session?.stop();
  await host?.close();
});

const center = (sel) => app.execute(`const e = document.querySelector(arguments[0]);
  if (!e) return null; const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;`, [sel]);

// Opens a workspace as a user does: the computer in the sidebar, then the workspace's row.
async function openWorkspace(pc, ws) {
  const device = await app.waitFor(() => center(`#sidebar .sb-pc[data-pc="${pc}"]`), 15000);
  await app.client.click(device.x, device.y);
  const row = await app.waitFor(() => center(`#sidebar .sb-group-head[data-ws="${ws}"]`), 8000);
  await app.client.click(row.x, row.y);
  await app.waitFor(async () => (await app.run(`const { state } = await import('/js/core/store.js');
    return state.activeWsId === args[0];`, [ws])).value, 8000);
}

// The workspace's terminal pane as the user sees it: its id, the terminal's text, whether the
// unsealed mark shows (and its words), and the middle of its terminal.
async function paneOf(ws) {
  return (await app.run(`
    const { state } = await import('/js/core/store.js');
    const { getPane } = await import('/js/terminal/pane.js');
    let n = state.ws[args[0]]?.layout;
    while (n && n.dir) n = n.first;
    const p = n && getPane(n.id);
    if (!p || !p.term) return null;
    const b = p.term.buffer.active;
    const lines = [];
    for (let i = 0; i < b.length; i++) lines.push(b.getLine(i)?.translateToString(true) ?? '');
    const mark = p.el.querySelector('.pane-head .pane-unsealed');
    const m = mark ? mark.getBoundingClientRect() : null;
    const body = p.el.querySelector('.pane-body').getBoundingClientRect();
    return { id: n.id, text: lines.join('\\n'), live: !!p.channel?.state.live,
      mark: mark ? { shown: !mark.hidden && m.width > 0 && m.height > 0, text: mark.textContent } : null,
      body: { x: body.left + body.width / 2, y: body.top + body.height / 2 } };`, [ws])).value;
}

const waitPane = (ws, pred, ms = 15000) => app.waitFor(async () => {
  const p = await paneOf(ws);
  return p && pred(p) ? p : null;
}, ms).catch(async (e) => {
  throw new Error(`${e.message}; the pane shows:\n${(await paneOf(ws))?.text}`);
});

const hostSessions = (id) => [...host.sessions.values()].filter((s) => s.host === id);
const daemonCalls = (cmd) => daemonLog(app.home, 'request')
  .map((e) => JSON.parse(Buffer.from(e.raw, 'base64').toString('utf8'))).filter((r) => r.cmd === cmd);
const pageText = async (key, vars) => (await app.run(`const { t } = await import('/js/i18n/index.js');
  return t(args[0], args[1]);`, [key, vars])).value;

test('a terminal of another computer streams sealed both ways: keys reach the host only sealed, its output shows, no unsealed mark', async () => {
  await openWorkspace(7, 'w2');
  const shown = await waitPane('w2', (p) => p.live && p.text.includes('far-host$'));
  const [s] = hostSessions(7);
  assert.ok(s && s.sealed && s.connId !== null, 'the host took the stream sealed');

  // The negotiation: the daemon's offer went out with the start, the host's answer came back
  // to the daemon untouched, and the daemon handed out keys.
  const [offer] = daemonCalls('e2ee.viewerOffer');
  assert.deepEqual(offer.args, { purpose: 'pty', hostDeviceId: 7, client: 'pc-42', routing: { cwd: 'far', paneId: shown.id, win: null } });
  const start = host.starts.find((x) => x && x.hostDeviceId === 7);
  assert.equal(start.cwd, 'far');
  assert.equal(start.terminalProtocol, 3);
  assert.equal(typeof start.e2ee?.viewerPub, 'string');
  const [accept] = daemonCalls('e2ee.viewerAccept');
  assert.deepEqual(accept.args.answer, s.answer);
  assert.equal(accept.args.wantKeys, true);

  // Real keys into the terminal the user clicked.
  await app.client.click(shown.body.x, shown.body.y);
  await sendKeys(app, [...typed('echo sealed-42'), ...press(ENTER)]);
  await app.waitFor(() => s.typed.includes('echo sealed-42\r'), 10000).catch((e) => {
    throw new Error(`${e.message}; the host decrypted ${JSON.stringify(s.typed)}`);
  });
  await waitPane('w2', (p) => p.text.includes('host got: echo sealed-42'));

  // On the relay's wire: only binary frames that open with the viewer's key, one connection,
  // counters from 1 up, a keepalive first; the typed text never in the clear.
  const frames = s.wire.map((m) => (Buffer.isBuffer(m) ? openFrame(s.keys.kV2H, s.keys.sid, new Uint8Array(m)) : null));
  assert.ok(frames.every((f) => f && f.dir === 1 && f.connId === s.connId), 'every message from the viewer is a sealed frame of its connection');
  assert.deepEqual(frames.map((f) => f.counter), frames.map((_, i) => i + 1));
  assert.equal(frames[0].kind, 1);
  assert.deepEqual(JSON.parse(new TextDecoder().decode(frames[0].payload)), { type: 'keepalive' });
  assert.ok(!s.wire.some((m) => Buffer.from(m).includes('sealed-42')), 'the typed text crossed the relay in the clear');

  const pane = await paneOf('w2');
  assert.equal(pane.mark && pane.mark.shown, false, 'a sealed terminal shows no unsealed mark');
});

test('on a sealed terminal the relay cannot slip anything in: plaintext, unsealed frames, replays, other connections, tampering', async () => {
  const [s] = hostSessions(7);
  const tampered = host.seal(s.token, streamFrame(1, 900, 'INJECT-TAMPERED'));
  tampered[tampered.length - 1] ^= 1;
  const injected = [
    '\r\nINJECT-TEXT\r\n',                                                          // a text message
    streamFrame(1, 901, 'INJECT-PLAIN'),                                            // a plain stream frame
    s.frames[0],                                                                    // the host's snapshot, again
    host.seal(s.token, streamFrame(1, 902, 'INJECT-OTHER'), (s.connId ^ 1) >>> 0),  // sealed for another connection
    tampered,
  ];
  for (const m of injected) host.inject(s.token, m);
  host.output(s.token, '\r\nafter-inject\r\n');
  const p = await waitPane('w2', (x) => x.text.includes('after-inject'));
  assert.ok(!p.text.includes('INJECT'), `something slipped in:\n${p.text}`);
  assert.ok(p.text.includes('host got: echo sealed-42'), 'a replayed snapshot repainted the terminal');
});

test('a relay answer without the host\'s e2ee fails the open: no stream at all, also on the retry', async () => {
  const accepts = daemonCalls('e2ee.viewerAccept').length;
  await openWorkspace(8, 'w3');
  const failed = (await pageText('터미널 연결 실패: {error}', { error: '\u0000' })).split('\u0000')[0];
  await waitPane('w3', (p) => p.text.includes(failed.trim()));
  // The back-off retries, and the second start gets the same treatment.
  await app.waitFor(() => host.starts.filter((x) => x && x.hostDeviceId === 8).length >= 2, 15000);
  const starts = host.starts.filter((x) => x && x.hostDeviceId === 8);
  assert.ok(starts.every((x) => x.e2ee && typeof x.e2ee === 'object'), 'every start carried the offer');
  assert.ok(hostSessions(8).every((x) => !x.conn), 'a socket was opened to the relay');
  assert.ok(!session.backend.requests.some((r) => r.target.startsWith('/api/daemon/terminal/rt-8-')), 'an upgrade reached the relay');
  assert.equal(daemonCalls('e2ee.viewerAccept').length, accepts, 'nothing to accept');
  const p = await paneOf('w3');
  assert.equal(p.live, false);
  assert.ok(!p.text.includes('far-host$'));
});

test('a daemon without a key under the "preferred" policy streams plain, and the pane shows the unsealed mark', async () => {
  fs.writeFileSync(path.join(app.home, '.fake-daemon', 'script.json'), JSON.stringify({ ...SCRIPT, e2ee: {} }));
  await openWorkspace(9, 'w4');
  const shown = await waitPane('w4', (p) => p.live && p.text.includes('far-host$'));
  const [s] = hostSessions(9);
  assert.equal(s.sealed, false);
  const start = host.starts.find((x) => x && x.hostDeviceId === 9);
  assert.ok(start.e2ee === undefined || start.e2ee === null, 'no offer without a key');

  await app.client.click(shown.body.x, shown.body.y);
  await sendKeys(app, [...typed('echo plain-7'), ...press(ENTER)]);
  await waitPane('w4', (p) => p.text.includes('host got: echo plain-7'));
  assert.ok(Buffer.concat(s.wire.filter((m) => Buffer.isBuffer(m))).includes('echo plain-7\r'), 'the typed bytes crossed plain');

  const p = await paneOf('w4');
  assert.deepEqual(p.mark, { shown: true, text: await pageText('암호화 안 됨') });
});
