// Terminals of another PC that cannot be reached, in the real app with real clicks and keys: the
// pane says why (that PC is not answering, or it is off) and offers to try again; a terminal added
// from a clicked terminal, or with the key into a pane left without one, does the same; once that PC
// is reachable, "Try again" gives a terminal that takes typed keys. The other PC is the small host
// of front_terminal_host.mjs behind the fake backend's relay; this PC's fake daemon makes the viewer
// offer, or, scripted, none.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startWorkspaceApp, xInput } from './front_terminal_support.mjs';
import { startTerminalHost } from './front_terminal_host.mjs';

const MK = crypto.randomBytes(32);
const EPOCH = 3;
const SCRIPT = { terminal: {}, surfaces: true, e2ee: { mk: MK.toString('base64url'), epoch: EPOCH } };
// This PC's daemon answers the viewer offer without one and without a reason.
const NO_OFFER = { ...SCRIPT, replies: { 'e2ee.viewerOffer': { line: { ok: true, result: { ok: false } } } } };

// The relay reads a host's record at every start: PC 8's daemon is not connected until the test
// connects it.
const HOSTS = {
  7: { id: 7, mk: MK, epoch: EPOCH },
  8: { id: 8, mk: MK, epoch: EPOCH, offline: true },
};

let host;
let session;
let app;
let x;
before(async () => {
  host = await startTerminalHost({ hosts: HOSTS });
  session = await startWorkspaceApp({
    script: NO_OFFER,
    routes: [
      { method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify([
        { id: 'w1', name: 'proj', localPath: 'proj', hostDeviceId: 42 },
        { id: 'w2', name: 'far', localPath: 'far', hostDeviceId: 7 },
        { id: 'w3', name: 'off', localPath: 'off', hostDeviceId: 8, hostOnline: false },
      ]) },
      { method: 'GET', path: '/api/daemon/devices', body: JSON.stringify({ devices: [
        { id: 42, name: 'fake-pc' }, { id: 7, name: 'far-pc' }, { id: 8, name: 'off-pc', online: false },
      ], currentDeviceId: 42 }) },
      { method: 'POST', path: '/api/daemon/terminal/device-start', forward: host.port },
      { ws: 'tunnel', prefix: '/api/daemon/terminal/', port: host.port },
    ],
  });
  app = session.app;
  x = await xInput(app);
});
after(async () => {
  await session?.stop();
  await host?.close();
});

// A screenshot under HVN_SHOTS_DIR, when it is set.
async function shot(name) {
  const dir = process.env.HVN_SHOTS_DIR;
  if (!dir) return;
  await app.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, name + '.png'), Buffer.from(await app.client.session('GET', '/screenshot'), 'base64'));
}

const setScript = (script) => fs.writeFileSync(path.join(app.home, '.fake-daemon', 'script.json'), JSON.stringify(script));
const pageText = async (key) => (await app.run(`const { t } = await import('/js/i18n/index.js'); return t(args[0]);`, [key])).value;

const center = (sel) => app.execute(`const e = document.querySelector(arguments[0]);
  if (!e) return null; const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;`, [sel]);

// Opens a workspace as a user does: the computer in the sidebar, then the workspace's row.
async function openWorkspace(pc, ws) {
  const device = await app.waitFor(() => center(`#sidebar .sb-pc[data-pc="${pc}"]`), 15000);
  await x.click(device.x, device.y);
  const row = await app.waitFor(() => center(`#sidebar .sb-group-head[data-ws="${ws}"]`), 8000);
  await x.click(row.x, row.y);
  await app.waitFor(async () => (await app.run(`const { state } = await import('/js/core/store.js');
    return state.activeWsId === args[0];`, [ws])).value, 8000);
}

// The active workspace's panes as the user sees them: per pane its tabs, whether its terminal is
// live, the terminal's text, the bar that says why (its words, and the middle of its button when
// the button is what a click there meets), the middle of its terminal and of its tab's ×, a point
// of its body off every button, and the empty pane's words.
const PANES = `
  const { state } = await import('/js/core/store.js');
  const { getPane } = await import('/js/terminal/pane.js');
  const mid = (e) => {
    if (!e) return null;
    const r = e.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) return null;
    const at = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    const hit = document.elementFromPoint(at.x, at.y);
    return hit && (hit === e || e.contains(hit)) ? at : null;
  };
  const out = [];
  const walk = (n) => {
    if (!n) return;
    if (n.dir) { walk(n.first); walk(n.second); return; }
    const p = getPane(n.id);
    if (!p || !p.term) return;
    const b = p.term.buffer.active;
    const lines = [];
    for (let i = 0; i < b.length; i++) lines.push(b.getLine(i)?.translateToString(true) ?? '');
    const bar = p.el.querySelector('.pane-open-failed');
    const shown = !!bar && !bar.hidden && bar.getBoundingClientRect().height > 0;
    out.push({ id: n.id, tabs: (n.tabs || []).length, live: !!p.channel?.state.live, text: lines.join('\\n'),
      why: shown ? bar.querySelector('.pane-ended-text').textContent : null,
      retry: shown ? mid(bar.querySelector('button')) : null,
      retryText: shown ? bar.querySelector('button').textContent : null,
      body: mid(p.el.querySelector('.pane-term:not([hidden])')),
      corner: (() => {
        const r = p.el.querySelector('.pane-body').getBoundingClientRect();
        const at = { x: r.left + 16, y: r.top + 16 };
        const hit = document.elementFromPoint(at.x, at.y);
        return hit && p.el.contains(hit) && !hit.closest('button') ? at : null;
      })(),
      close: mid(p.el.querySelector('.pane-tab.active .pane-tab-close')),
      empty: p.el.querySelector('.pane-empty:not([hidden]) .pane-empty-text')?.textContent ?? null });
  };
  walk(state.ws[state.activeWsId]?.layout);
  return out;`;
const panes = async () => (await app.run(PANES)).value;
const waitPanes = (pred, ms = 30000) => app.waitFor(async () => {
  const p = await panes();
  return pred(p) ? p : null;
}, ms).catch(async (e) => {
  throw new Error(`${e.message}; the panes show:\n${JSON.stringify(await panes(), null, 1)}`);
});

// "Try again" on a pane that says why: while the PC is still out of reach the reason goes while
// it tries and comes back with the failure; then `connect()` makes the PC reachable, a press gives
// the terminal (the press lands where the button was: a back-off try may have been quicker), and
// typed keys reach it.
async function retryAndType(paneId, connect, word) {
  const pane = async () => (await waitPanes((l) => l.some((q) => q.id === paneId && q.retry))).find((q) => q.id === paneId);
  await app.run(`const { getPane } = await import('/js/terminal/pane.js');
    const bar = getPane(args[0]).el.querySelector('.pane-open-failed');
    window.__retryHides = 0;
    new MutationObserver((list) => { for (const m of list) if (m.oldValue === null) window.__retryHides += 1; })
      .observe(bar, { attributes: true, attributeFilter: ['hidden'], attributeOldValue: true });
    return true;`, [paneId]);
  let p = await pane();
  await x.click(p.retry.x, p.retry.y);
  await app.waitFor(() => app.execute('return window.__retryHides >= 1'), 10000);
  p = await pane();
  assert.equal(p.live, false);

  connect();
  await x.click(p.retry.x, p.retry.y);
  const [live] = (await waitPanes((l) => l.some((q) => q.id === paneId && q.live && q.text.includes('far-host$'))))
    .filter((q) => q.id === paneId);
  assert.equal(live.why, null, 'the reason goes once the terminal shows');
  await x.click(live.body.x, live.body.y);
  await x.type(`echo ${word}`);
  await x.key('Return');
  await waitPanes((l) => l.some((q) => q.id === paneId && q.text.includes(`host got: echo ${word}`)));
}

test('a PC that makes no offer: the pane, a terminal added from it and one added into an empty pane say why, and "Try again" works once it answers', async () => {
  const silent = await pageText('그 PC가 지금 응답하지 않아요');
  const again = await pageText('다시 시도');
  await openWorkspace(7, 'w2');
  const [first] = await waitPanes((l) => l.length === 1 && l[0].why === silent && l[0].retry);
  assert.equal(first.retryText, again);
  assert.ok(!first.text.includes('E2EE'), `a code shows in the terminal:\n${first.text}`);

  // From the clicked terminal, the key for a new terminal: the new pane says the same.
  await x.click(first.body.x, first.body.y);
  await x.key('ctrl+shift+t');
  const two = await waitPanes((l) => l.length === 2 && l.every((q) => q.why === silent && q.retry));
  await shot('unreachable-no-answer');

  // Every tab closed with its ×: one pane left, without a terminal.
  for (const p of two) {
    const [shown] = (await waitPanes((l) => l.some((q) => q.id === p.id && q.close))).filter((q) => q.id === p.id);
    await x.click(shown.close.x, shown.close.y);
    await waitPanes((l) => !l.some((q) => q.id === p.id));
  }
  const [empty] = await waitPanes((l) => l.length === 1 && l[0].tabs === 0 && l[0].empty !== null && l[0].corner);

  // The key for a new terminal, in the clicked empty pane: a tab, and the reason with the retry.
  await x.click(empty.corner.x, empty.corner.y);
  await x.key('ctrl+shift+t');
  await waitPanes((l) => l.length === 1 && l[0].id === empty.id && l[0].tabs === 1 && l[0].why === silent && l[0].retry);

  await retryAndType(empty.id, () => setScript(SCRIPT), 'back-7');
});

test('a PC that is off: the pane says so, and "Try again" gives its terminal once it is connected', async () => {
  const off = await pageText('그 PC가 꺼져 있거나 연결되어 있지 않아요');
  setScript(SCRIPT);
  await openWorkspace(8, 'w3');
  const [p] = await waitPanes((l) => l.length === 1 && l[0].why === off && l[0].retry);
  await shot('unreachable-off');
  assert.ok(host.starts.some((s) => s && s.hostDeviceId === 8), 'the relay was asked');

  // Connected: the relay takes the start, though the device list still says the PC is off.
  await retryAndType(p.id, () => { HOSTS[8].offline = false; }, 'back-8');
});
