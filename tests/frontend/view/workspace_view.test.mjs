// The workspace view in the shipped engine: the views of recently used workspaces are kept hidden
// (at most two besides the shown one) instead of being rebuilt, the header names the workspace as
// text, the pane context reads the host's state live, and the UI commands newPane and closeSurface.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

const frame = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';

// The view on #root with dummy terminal panes that count how often they were made and disposed.
async function openView(workspaces) {
  await view.open('/__test__/blank.html', { ui_state_save: null, debug_log: null, preview_shield: null, tmux_kill_window: null });
  await view.run(`
    await new Promise((resolve) => {
      const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href: '/styles.css', onload: resolve });
      document.head.appendChild(link);
    });
    const root = document.getElementById('root');
    document.body.style.margin = '0';
    Object.assign(root.style, { position: 'absolute', left: '0', top: '0', width: '1000px', height: '600px' });
    const lv = await import('/js/layout/layout-view.js');
    const store = await import('/js/core/store.js');
    const places = await import('/js/core/places.js');
    const wv = await import('/js/workspace/workspace-view.js');
    const cmds = await import('/js/workspace/ws-commands.js');
    window.__made = [];
    window.__disposed = [];
    lv.registerLeafKind('terminal', (node, ctx) => {
      const el = document.createElement('div');
      el.className = 'dummy-pane';
      const v = { el, node, ctx, mount() {}, update(next) { this.node = next; }, focus() {},
        dispose() { window.__disposed.push(ctx.wsId + ':' + node.id); el.remove(); } };
      window.__made.push(ctx.wsId + ':' + node.id);
      return v;
    });
    wv.installWorkspaceView();
    cmds.installWorkspaceCommands();
    places.mountPlace('workspace', root);
    store.subscribe((s) => places.updatePlace('workspace', s));
    store.state.workspaces = args[0];
    window.__t = { lv, store, wv };`, [workspaces]);
}

const W = (id, extra = {}) => ({ id, name: id, compute: 'local', localPath: id, hostDeviceId: null, ...extra });

test('switching among four workspaces keeps three views; returning to the oldest rebuilds it', async () => {
  await openView([W('a'), W('b'), W('c'), W('d')]);
  const r = await view.run(`
    const { store } = window.__t;
    const show = async (id) => { store.state.activeWsId = id; store.emit(); ${frame} };
    for (const id of ['a', 'b', 'c', 'a', 'd']) await show(id);
    const kept = [...document.querySelectorAll('.lv-grid')].map((g) => [g.dataset.ws, g.hidden]);
    const made1 = window.__made.slice();
    const disposed1 = window.__disposed.slice();
    await show('b');
    return { kept, made1, disposed1, made2: window.__made.slice(), disposed2: window.__disposed.slice(),
      grids: document.querySelectorAll('.lv-grid').length };`);
  // a, b, c made once; a comes back from the cache; d's arrival pushes out b (least recently used).
  assert.deepEqual(r.made1.map((x) => x.split(':')[0]), ['a', 'b', 'c', 'd']);
  assert.deepEqual(r.disposed1.map((x) => x.split(':')[0]), ['b']);
  assert.deepEqual(r.kept.sort(), [['a', true], ['c', true], ['d', false]]);
  // Back to b: rebuilt, and c (now the oldest) goes.
  assert.deepEqual(r.made2.map((x) => x.split(':')[0]), ['a', 'b', 'c', 'd', 'b']);
  assert.deepEqual(r.disposed2.map((x) => x.split(':')[0]), ['b', 'c']);
  assert.equal(r.grids, 3);
});

test('the header names the workspace as text; the pane context reads the host\'s state live; no workspace destroys every view', async () => {
  await openView([W('x', { name: '<img src=x onerror="window.__pwned=1">', hostDeviceId: 7 })]);
  const r = await view.run(`
    const { store } = window.__t;
    store.state.devices = [{ id: 7, online: true }];
    store.state.activeWsId = 'x';
    store.emit();
    ${frame}
    const ctx = window.__t.lv.paneView(store.state.ws.x.layout.id).ctx;
    const before = ctx.hostOffline;
    store.state.devices = [{ id: 7, online: false }];
    const after = ctx.hostOffline;
    const title = document.querySelector('.wv-title').textContent;
    store.state.activeWsId = null;
    store.emit();
    ${frame}
    return { before, after, title, imgs: document.querySelectorAll('#root img').length, pwned: !!window.__pwned,
      disposed: window.__disposed.length, empty: !document.querySelector('.wv-empty').hidden, grids: document.querySelectorAll('.lv-grid').length };`);
  assert.deepEqual(r, { before: false, after: true, title: '<img src=x onerror="window.__pwned=1">', imgs: 0, pwned: false, disposed: 1, empty: true, grids: 0 });
});

test('newPane places a surface by the automatic rule; closeSurface closes a pane and refuses an unknown one', async () => {
  await openView([W('w')]);
  const r = await view.run(`
    const { store } = window.__t;
    store.state.activeWsId = 'w';
    store.state.ws.w = { layout: { id: 'p1', kind: 'terminal', tabs: [{ win: 1 }], active: 0 }, focusId: 'p1', surfaces: [], ports: [] };
    store.emit();
    ${frame}
    const ui = await import('/js/channels/ui-channel.js');
    const run = (cmd, params) => ui.handleUiCommand({ cmd, params, executor: true }, () => {});
    const added = await run('newPane', { ws: 'w', type: 'terminal' });
    ${frame}
    const split = store.state.ws.w.layout.dir ?? null;
    const bad = await run('newPane', { ws: 'w', type: 'nope' });
    const closed = await run('closeSurface', { ws: 'w', paneId: added.paneId });
    ${frame}
    const unknown = await run('closeSurface', { ws: 'w', paneId: 'zz' });
    return { added, split, bad, closed, unknown, leaf: store.state.ws.w.layout.id };`);
  assert.equal(r.added.ok, true);
  assert.equal(r.split, 'h', 'a wide pane is split side by side');
  assert.equal(r.bad.ok, false);
  assert.match(r.bad.error, /type/);
  assert.deepEqual(r.closed, { ok: true });
  assert.equal(r.leaf, 'p1');
  assert.equal(r.unknown.ok, false);
  assert.match(r.unknown.error, /zz/);
});

test('attention marks: an unread notification or a live, unacknowledged approval of the shown terminal; a mark that goes blinks', async () => {
  // Another PC's workspace: notifications of shown terminals are not swept as seen there.
  await openView([W('w', { hostDeviceId: 9 })]);
  const r = await view.run(`
    const { store, wv } = window.__t;
    const approvals = [{ id: 'a1', win: 1, deadline: Date.now() + 60000 }, { id: 'a2', win: 1, deadline: Date.now() - 1 }];
    wv.configureWorkspaceView({ approvalsFor: () => approvals });
    store.state.currentDeviceId = 1;
    store.state.activeWsId = 'w';
    store.state.ws.w = { layout: { dir: 'h', ratio: 0.5, first: { id: 'p1', kind: 'terminal', tabs: [{ win: 1 }, { win: 2 }], active: 0 },
      second: { dir: 'v', ratio: 0.5, first: { id: 'p2', kind: 'terminal', tabs: [{ win: 3 }], active: 0 },
        // A pane left without terminals shows nothing to mark and keeps the others' marks going.
        second: { id: 'p3', kind: 'terminal', tabs: [], active: 0 } } }, focusId: 'p1', surfaces: [], ports: [] };
    store.state.notifications = [{ id: 1, cwd: 'w', win: 3, read: false }, { id: 2, cwd: 'w', win: 2, read: false }, { id: 3, cwd: 'other', win: 1, read: false }];
    store.emit();
    ${frame}
    const marked = () => [...document.querySelectorAll('.lv-slot.wv-attn')].map((s) => s.dataset.pane).sort();
    const on = marked();
    // The blink is brief: the slots that begin it are noted as it begins.
    const blinking = new Set();
    const note = (list) => { for (const m of list) if (m.target.classList.contains('wv-attn-off')) blinking.add(m.target.dataset.pane); };
    const watch = new MutationObserver(note);
    watch.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });
    store.state.notifications[0].read = true;
    window.__t.lv.paneView('p1').ctx.onTabActivated(1);
    store.emit();
    ${frame}
    note(watch.takeRecords());
    watch.disconnect();
    return { on, after: marked(), blinking: [...blinking].sort() };`);
  // Terminal 2 is a hidden tab (its own dot shows it); the expired approval does not count.
  assert.deepEqual(r, { on: ['p1', 'p2'], after: [], blinking: ['p1', 'p2'] });
});

test('a conversation opens in the tab that shows it, else in an empty chat tab, else in a new chat', async () => {
  await openView([W('w')]);
  const r = await view.run(`
    const { store, wv } = window.__t;
    store.state.activeWsId = 'w';
    store.state.ws.w = { layout: { id: 'p1', kind: 'terminal', tabs: [{ win: 1 }, { kind: 'chat', tid: 'c1', threadId: 't-a' }, { kind: 'chat', tid: 'c2' }], active: 0 },
      focusId: 'p1', surfaces: [], ports: [] };
    store.emit();
    ${frame}
    const leafOf = () => store.state.ws.w.layout;
    wv.openConvTab('t-a');
    const focused = leafOf().active;
    wv.openConvTab('t-b', 'Second');
    const reused = { active: leafOf().active, tab: leafOf().tabs[2] };
    const focusedOther = wv.focusConvTab('t-a', { paneId: 'p1', index: 2 });
    const self = wv.focusConvTab('t-b', { paneId: 'p1', index: 2 });
    return { focused, reused, focusedOther, self, active: leafOf().active };`);
  assert.equal(r.focused, 1);
  assert.deepEqual(r.reused, { active: 2, tab: { kind: 'chat', tid: 'c2', threadId: 't-b', title: 'Second' } });
  assert.equal(r.focusedOther, true);
  assert.equal(r.self, false, 'the calling tab itself does not count');
  assert.equal(r.active, 1);
});

test('an agent-PC screen of a system opens once: the open one comes to the front, else a new screen with the VM\'s label', async () => {
  await openView([W('v')]);
  const r = await view.run(`
    const { store, wv } = window.__t;
    const os = await import('/js/core/desktop-os.js');
    store.state.activeWsId = 'v';
    store.emit();
    ${frame}
    const rt = () => store.state.ws.v;
    const leaves = () => { const out = []; const walk = (n) => { if (n.dir) { walk(n.first); walk(n.second); } else out.push(n); }; walk(rt().layout); return out; };
    const screens = () => leaves().flatMap((l) => [l, ...(l.tabs || [])]).filter((x) => x.kind === 'emulator').map((x) => [x.deviceId, x.metaName]);
    const out = {};
    const linux = wv.openDesktopOsPane('linux');
    ${frame}
    out.first = { id: linux, screens: screens(), focus: rt().focusId, os: os.getDesktopOs() };
    // Another pane focused: the same screen comes back, nothing is added.
    store.focusPane(leaves()[0].id);
    out.again = { id: wv.openDesktopOsPane('linux'), screens: screens().length, focus: rt().focusId };
    // An older single agent PC shown as a tab counts for the system recorded now.
    const term = leaves()[0];
    store.state.ws.v = { ...rt(), layout: { ...rt().layout, first: { ...term, tabs: [...term.tabs, { kind: 'emulator', tid: 'e1', deviceId: 'desktop:main', metaName: '' }], active: 0 } } };
    store.emit();
    ${frame}
    out.mac = { id: wv.openDesktopOsPane('macos'), os: os.getDesktopOs(), active: leaves()[0].active, screens: screens().length };
    out.other = wv.openDesktopOsPane('windows');
    out.last = screens().length;
    return out;`);
  assert.deepEqual(r.first.screens, [['desktop:linux', 'Linux · VM']]);
  assert.equal(r.first.focus, r.first.id);
  assert.equal(r.first.os, 'linux');
  assert.deepEqual(r.again, { id: r.first.id, screens: 1, focus: r.first.id });
  assert.deepEqual(r.mac, { id: r.mac.id, os: 'macos', active: 1, screens: 2 });
  assert.notEqual(r.mac.id, r.first.id);
  assert.equal(r.other, null);
  assert.equal(r.last, 2);
});
