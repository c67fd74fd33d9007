// The workspace area in the real app, against the fake backend and fake daemon: the sidebar lists
// the account's PCs and workspaces (names drawn as text), keeps showing them from the native cache
// with the offline mark when the backend goes away, choosing a workspace shows its view, and a
// chosen folder becomes a workspace bound to this PC.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startWorkspaceApp } from './front_terminal_support.mjs';
import { daemonLog } from './harness.mjs';

const SHOTS = process.env.HVN_SCREENSHOT_DIR || '';

let session;
let app;
before(async () => {
  session = await startWorkspaceApp();
  app = session.app;
  await app.setWindowRect({ width: 1200, height: 800 });
  await app.waitFor(() => app.execute('return document.documentElement.dataset.booted === "1"'), 30000);
});
after(() => session?.stop());

// A second workspace on this PC whose name is markup, a third on another PC, and that PC.
const LIST = [
  { id: 'w1', name: 'proj', localPath: 'proj', hostDeviceId: 42, compute: 'local' },
  { id: 'w2', name: '<img src=x onerror="window.__pwned=1">site', localPath: 'site', hostDeviceId: 42, compute: 'local' },
  { id: 'w3', name: 'far', localPath: 'far', hostDeviceId: 77, compute: 'local', hostOnline: true },
];
const DEVICES = { devices: [{ id: 42, name: 'fake-pc', online: true }, { id: 77, name: '<b>desk</b>', online: true }], currentDeviceId: 42 };

async function shot(name) {
  if (!SHOTS) return;
  const r = await app.client.session('GET', '/screenshot');
  fs.mkdirSync(SHOTS, { recursive: true });
  fs.writeFileSync(path.join(SHOTS, name), Buffer.from(r.value ?? r, 'base64'));
}

// The sidebar as the user sees it: PC names, group names and the offline note.
const sidebar = () => app.execute(`
  const q = (s) => [...document.querySelectorAll('#sidebar ' + s)].map((e) => e.textContent);
  return { pcs: q('.sb-pc-name'), groups: q('.sb-ws-name'), stale: q('.sb-stale'), imgs: document.querySelectorAll('#sidebar img').length,
    bold: document.querySelectorAll('#sidebar b').length, pwned: !!window.__pwned, title: document.querySelector('.wv-title')?.textContent };`);

const centreOf = (selector) => app.execute(`const e = document.querySelector(arguments[0]);
  if (!e) return null; const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, [selector]);

async function clickOn(selector) {
  const at = await app.waitFor(() => centreOf(selector), 10000);
  await app.client.click(at.x, at.y);
}

async function reloadList() {
  await app.run(`const { loadWorkspaces, loadDevices } = await import('/js/workspace/workspaces.js'); await loadWorkspaces(); await loadDevices();`);
}

test('the sidebar lists the PCs and this PC\'s workspaces as text; choosing one shows its view', async () => {
  await session.backend.route({ method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify(LIST) });
  await session.backend.route({ method: 'GET', path: '/api/daemon/devices', body: JSON.stringify(DEVICES) });
  await reloadList();
  const s = await app.waitFor(async () => {
    const v = await sidebar();
    return v.groups.length === 2 && v.pcs.length === 2 && v;
  }, 10000);
  assert.deepEqual(s.pcs, ['fake-pc', '<b>desk</b>']);
  assert.deepEqual(s.groups, ['proj', LIST[1].name], 'only the chosen PC\'s workspaces, names as text');
  assert.deepEqual([s.imgs, s.bold, s.pwned], [0, 0, false]);
  await shot('sidebar.png');

  // A double click on the group head opens the workspace: the header names it and its pane shows.
  // The X server makes one double click of two presses only when they arrive close enough in time;
  // on a loaded machine they can reach the page as two single clicks (each toggling the group), so
  // the double click is given again until the page saw one.
  await app.execute(`window.__dbl = 0; document.addEventListener('dblclick', () => { window.__dbl += 1; }, true);`);
  for (let tries = 0; tries < 3; tries += 1) {
    const head = await centreOf('.sb-group-head[data-ws="w2"] .sb-ws-name');
    await app.client.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', origin: 'viewport', x: Math.round(head.x), y: Math.round(head.y), duration: 0 },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
    ] }] });
    await app.client.session('DELETE', '/actions');
    const seen = await app.run(`const { state } = await import('/js/core/store.js'); return state.activeWsId === 'w2' || window.__dbl > 0;`);
    if (seen.value) break;
  }
  const opened = await app.waitFor(async () => {
    const r = await app.run(`const { state } = await import('/js/core/store.js');
      return { active: state.activeWsId, title: document.querySelector('.wv-title')?.textContent,
        panes: document.querySelectorAll('#wsView .lv-grid:not([hidden]) .lv-slot').length };`);
    return r.value && r.value.active === 'w2' && r.value.panes > 0 && r.value;
  }, 15000);
  assert.equal(opened.title, LIST[1].name);
  await shot('workspace-view.png');

  // Choosing the other PC shows its workspace; its name is text too. (The list is still changing as
  // the workspace opens: a row drawn the same must stay the element the press landed on.)
  await clickOn('.sb-pc[data-pc="77"]');
  const far = await app.waitFor(async () => {
    const v = await sidebar();
    return v.groups.length === 1 && v;
  }, 10000).catch(async (e) => {
    const seen = await app.run(`const { state } = await import('/js/core/store.js');
      return { active: state.activeDeviceId, chosen: document.querySelector('.sb-pc.chosen')?.dataset.pc, view: state.view };`);
    throw new Error(`${e.message}: the sidebar ${JSON.stringify(await sidebar())}, ${JSON.stringify(seen.value)}`);
  });
  assert.deepEqual(far.groups, ['far']);
  await clickOn('.sb-pc[data-pc="42"]');
  await app.waitFor(async () => (await sidebar()).groups.length === 2, 10000);
});

test('the add menu adds a terminal beside the pane; dragging its tab onto the other pane\'s strip moves it there and closes the emptied pane', async () => {
  const layout = () => app.run(`const { state } = await import('/js/core/store.js'); const l = state.ws[state.activeWsId].layout;
    const leaves = []; const walk = (n) => { if (n.dir) { walk(n.first); walk(n.second); } else leaves.push({ id: n.id, tabs: (n.tabs || []).map((t) => t.win) }); };
    walk(l); return { dir: l.dir ?? null, leaves };`).then((r) => r.value);
  const before = await layout();
  assert.equal(before.leaves.length, 1);
  await clickOn('.wv-header [data-cmd="ws.add"]');
  await clickOn('.wv-add-menu .wv-menu-row');
  await clickOn('.wv-add-sub .wv-menu-row');
  const two = await app.waitFor(async () => {
    const l = await layout();
    return l.leaves.length === 2 && l.leaves.every((x) => typeof x.tabs[0] === 'number') && l;
  }, 20000);
  assert.equal(two.dir, 'h');
  const [left, right] = two.leaves;
  const from = await centreOf(`.lv-slot[data-pane="${right.id}"] .pane-tab[data-index="0"] .pane-tab-label`);
  const to = await app.execute(`const r = document.querySelector('.lv-slot[data-pane="' + arguments[0] + '"] .pane-tab[data-index="0"]').getBoundingClientRect();
    return { x: r.right + 30, y: r.top + r.height / 2 };`, [left.id]);
  await app.client.mouse([[from.x, from.y], [from.x - 10, from.y], [(from.x + to.x) / 2, to.y], [to.x, to.y]]);
  const after = await app.waitFor(async () => {
    const l = await layout();
    return l.leaves.length === 1 && l;
  }, 10000);
  assert.deepEqual(after.leaves, [{ id: left.id, tabs: [left.tabs[0], right.tabs[0]] }]);
  assert.equal(await app.execute('return document.querySelectorAll(".drag-overlay, .wv-drag-ghost, .wv-drop-box").length'), 0);
  await app.waitFor(() => app.run(`const { getPane } = await import('/js/terminal/pane.js'); return getPane(args[0])?.attached === args[1];`,
    [left.id, right.tabs[0]]).then((r) => r.value), 10000);
});

test('a chosen folder becomes a workspace through the sidebar\'s add menu and is bound to this PC', async () => {
  const folder = path.join(app.home, 'newproj');
  fs.mkdirSync(folder, { recursive: true });
  const made = { id: 'w9', name: 'newproj', localPath: 'newproj', hostDeviceId: null, compute: 'local' };
  await session.backend.route({ method: 'POST', path: '/api/daemon/workspaces', body: JSON.stringify(made) });
  // The backend lists what it registered (the page reloads the list right after creating).
  await session.backend.route({ method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify([...LIST, made]) });
  // The desktop's folder chooser answers with the folder (GTK's chooser is not driven by keys here:
  // in its "Recent" start mode it does not accept a typed location).
  await app.run(`const { api } = await import('/js/core/api.js'); api.pickFolder = async () => args[0];`, [folder + '/']);
  await clickOn('.sb-section[data-section="workspaces"] .sb-more');
  await clickOn('.sb-menu .ctx-item');
  const created = await app.waitFor(async () => {
    const r = await app.run(`const { state } = await import('/js/core/store.js');
      return { active: state.activeWsId, ws: state.workspaces.find((w) => w.id === 'w9') ?? null, creating: state.creatingWs};`);
    return r.value && r.value.active === 'w9' && r.value;
  }, 20000);
  assert.equal(created.creating, false);
  const post = session.backend.requests.find((q) => q.method === 'POST' && q.target === '/api/daemon/workspaces');
  assert.equal(JSON.parse(post.body).localPath, 'newproj');
  await app.waitFor(async () => (await sidebar()).groups.includes('newproj'), 10000);

  // The backend recorded no host: the host backfill (at boot and after a pairing change) binds it
  // to this PC because the folder exists here.
  await session.backend.route({ method: 'POST', path: '/api/daemon/workspaces/w9/claim', body: JSON.stringify({ hostDeviceId: 42 }) });
  const bound = await app.run(`const { reconcileWorkspaceHosts } = await import('/js/workspace/new-workspace.js');
    const { state } = await import('/js/core/store.js');
    // (A list reload already in flight may replace the list meanwhile: read the record it bound.)
    const w9 = state.workspaces.find((w) => w.id === 'w9');
    await reconcileWorkspaceHosts();
    return w9.hostDeviceId;`);
  assert.equal(bound.value, 42, 'bound to this PC');
  assert.ok(session.backend.requests.some((q) => q.method === 'POST' && q.target === '/api/daemon/workspaces/w9/claim'));
});

test('the server the user started is offered: the add menu\'s browser rows and the sidebar read the daemon\'s ports answer', async () => {
  // The daemon now reports a dev server in the workspace's folder and a container port elsewhere.
  const scriptFile = path.join(app.home, '.fake-daemon', 'script.json');
  const script = fs.readFileSync(scriptFile, 'utf8');
  fs.writeFileSync(scriptFile, JSON.stringify({ ...JSON.parse(script), screens: {
    ports: { items: [{ port: 5173, pid: 31, command: 'vite' }], others: [{ port: 8080, pid: 32, command: 'docker-proxy' }] },
    desktop: { phase: 'absent' },
  } }));
  try {
    const active = (await app.run(`const { state } = await import('/js/core/store.js');
      const w = state.workspaces.find((x) => x.id === state.activeWsId); return w && { id: w.id, path: w.localPath };`)).value;
    assert.ok(active, 'a workspace is open');
    // The store speaks between the press and the release (ports, marks and lists come in all the
    // time): the click still reaches the button.
    await app.run(`const { emit } = await import('/js/core/store.js');
      document.addEventListener('mousedown', () => emit(), { capture: true, once: true });`);
    await clickOn('.wv-header [data-cmd="ws.add"]');
    const browserRow = await app.waitFor(async () => {
      const rows = await app.execute(`return [...document.querySelectorAll('.wv-add-menu .wv-menu-row')].map((r) => r.textContent)`);
      const i = rows.findIndex((x) => x.startsWith('Browser') || x.startsWith('브라우저'));
      return i >= 0 && i + 1;
    }, 10000);
    await clickOn(`.wv-add-menu .wv-menu-row:nth-child(${browserRow})`);
    const shown = () => app.execute(`return [...document.querySelectorAll('.wv-add-sub .ports-row, .wv-add-sub .ports-section')]
      .filter((e) => e.getClientRects().length).map((e) => e.classList.contains('ports-fold') ? '▸ ' + e.querySelector('.ports-label').textContent : e.textContent)`);
    const rows = await app.waitFor(async () => {
      const r = await shown();
      return r.some((x) => x.startsWith('localhost:')) && r;
    }, 10000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await shown())}`); });
    // Its own server first; the container's port stays folded beside it.
    assert.deepEqual(rows, ['Empty browser', 'This workspace', 'localhost:5173vite', '▸ Elsewhere']);
    const asked = daemonLog(app.home, 'ports').at(-1);
    assert.equal(asked.args.cwd, active.path);
    await shot('add-menu-ports.png');
    // Choosing it opens a browser on the server's address.
    await clickOn('.wv-add-sub .ports-port[data-port="5173"]');
    await app.waitFor(async () => {
      const r = await app.run(`const { state } = await import('/js/core/store.js'); const urls = [];
        const walk = (n) => { if (!n) return; if (n.dir) { walk(n.first); walk(n.second); return; }
          if (n.kind === 'preview') urls.push(n.url); for (const t of n.tabs || []) if (t.kind === 'preview') urls.push(t.url); };
        walk(state.ws[state.activeWsId].layout); return urls;`);
      return r.value.includes('http://localhost:5173');
    }, 15000);
    assert.equal(await app.execute('return !!document.querySelector(".wv-add-menu, .wv-add-sub")'), false, 'the menu closed');

    // The sidebar's line under the workspace shows its own port, not the container's.
    await app.run(`const { refreshWsMeta } = await import('/js/workspace/workspaces.js'); await refreshWsMeta();`);
    const line = await app.waitFor(() => app.execute(`return document.querySelector('.sb-group[data-ws="' + arguments[0] + '"] .sb-ports')?.textContent ?? null`, [active.id]), 10000);
    assert.equal(line, ':5173');
  } finally {
    fs.writeFileSync(scriptFile, script);
  }
});

test('with the backend gone the sidebar shows the cached list with the offline mark, and another PC\'s workspace stays closed', async () => {
  await session.backend.route({ method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify(LIST) });
  await reloadList();
  await app.waitFor(async () => (await sidebar()).groups.length === 2, 10000);
  // A server error: the cached list, and the sidebar and its footer tell one state, not "offline".
  const notConnected = (await app.run(`return (await import('/js/i18n/index.js')).t('서버에 연결되지 않았어요');`)).value;
  const said = () => app.execute(`return [document.querySelector('#sidebar .sb-stale')?.textContent ?? '',
    document.querySelector('#sidebar .sb-footer-sub')?.textContent ?? ''];`);
  await session.backend.route({ method: 'GET', path: '/api/daemon/workspaces', status: 500, body: '{}' });
  await reloadList();
  const [banner, footer] = await app.waitFor(async () => { const v = await said(); return v[0] && v; }, 20000);
  assert.equal(footer, notConnected);
  assert.ok(banner.startsWith(notConnected) && !/offline/i.test(banner), banner);
  await shot('sidebar-server-error.png');
  session.backend.stop();
  // A pull on the list reloads it: the native cache answers.
  const list = await centreOf('#sidebar .sb-list');
  const from = [list.x, (await centreOf('#sidebar .sb-footer')).y - 160];
  await app.client.mouse([from, [from[0], from[1] + 40], [from[0], from[1] + 90]]);
  const s = await app.waitFor(async () => {
    const v = await sidebar();
    return v.stale.length === 1 && v;
  }, 20000);
  assert.deepEqual(s.groups, ['proj', LIST[1].name]);
  await shot('sidebar-offline.png');
  const refused = await app.run(`const { setActive } = await import('/js/workspace/workspaces.js');
    const ok = setActive('w3'); await new Promise((r) => setTimeout(r, 50));
    return { ok, toast: document.querySelector('.wv-toast')?.textContent ?? null };`);
  assert.equal(refused.value.ok, false);
  assert.match(refused.value.toast, /다른 기기의 워크스페이스 열기|another device/);
});
