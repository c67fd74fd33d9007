// The sidebar in the shipped engine, driven with the real pointer and keyboard: the workspace menu
// and its inline rename, deletion behind the confirmation, the missing-folder dialog, drag
// reordering across the pinned boundary, the double click that lands on a rebuilt head, and the
// task, run, agent, worker and worktree rows under a workspace with what their clicks open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

const TABLE = {
  ui_state_save: null, debug_log: null, preview_shield: null, path_exists: true, ports_local: { ports: [] },
  fetch_workspaces: [], ws_delete: null,
};

// The sidebar mounted on #root (264 × 700 px), the store holding `list` on this PC (id 1).
async function openSidebar(list, table = {}) {
  await view.open('/__test__/blank.html', { ...TABLE, ...table });
  await view.run(`
    await new Promise((resolve) => {
      const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href: '/styles.css', onload: resolve });
      document.head.appendChild(link);
    });
    localStorage.clear();
    const root = document.getElementById('root');
    document.body.style.margin = '0';
    Object.assign(root.style, { position: 'absolute', left: '0', top: '0', width: '264px', height: '700px' });
    const store = await import('/js/core/store.js');
    const sb = await import('/js/workspace/sidebar.js');
    const ws = await import('/js/workspace/workspaces.js');
    Object.assign(store.state, { devices: [{ id: 1, name: 'pc', isCurrent: true, online: true }], currentDeviceId: 1, paired: true, workspaces: args[0] });
    sb.mountSidebar(root);
    store.subscribe(() => sb.updateSidebar());
    store.emit();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    window.__sb = { store, sb, ws };`, [list]);
}

const W = (id, extra = {}) => ({ id, name: id, compute: 'local', localPath: id, hostDeviceId: 1, ...extra });

const centre = (selector) => view.execute(`const e = document.querySelector(arguments[0]);
  if (!e) return null; const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, [selector]);

async function pointer(actions) {
  await view.client.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await view.client.session('DELETE', '/actions');
}
const move = (p, duration = 0) => ({ type: 'pointerMove', origin: 'viewport', x: Math.round(p.x), y: Math.round(p.y), duration });
const down = (button = 0) => ({ type: 'pointerDown', button });
const up = (button = 0) => ({ type: 'pointerUp', button });

async function click(selector, button = 0) {
  const at = await view.waitFor(() => centre(selector), 3000);
  await pointer([move(at), down(button), up(button)]);
}

async function keys(...values) {
  await view.client.session('POST', '/actions', { actions: [{ type: 'key', id: 'kbd', actions: values.flatMap((v) => [...v].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }])) }] });
  await view.client.session('DELETE', '/actions');
}

const names = () => view.execute(`return [...document.querySelectorAll('.sb-ws-name')].map((e) => e.textContent)`);
const menuLabels = () => view.execute(`return [...document.querySelectorAll('.sb-menu > *')].map((e) => e.classList.contains('ctx-sep') ? '-' : e.textContent)`);

test('a missing folder opens its dialog, never the workspace', async () => {
  await openSidebar([W('gone', { git: { missing: true } }), W('here')]);
  await view.run(`window.__sb.store.state.activeWsId = 'here'; window.__sb.store.emit();`);
  await click('.sb-local[data-local="gone"]');
  const dialog = await view.waitFor(() => view.execute(`return document.querySelector('.sb-dialog')?.textContent ?? null`), 3000);
  assert.match(dialog, /폴더를 찾을 수 없습니다/);
  assert.equal(await view.execute(`return window.__sb.store.state.activeWsId`), 'here');
});

test('a folder this PC did not find marks only this PC\'s workspace, though the check ran before this PC\'s id was known', async () => {
  await openSidebar([W('here'), W('far', { hostDeviceId: 7 })], { path_exists: false, back_api: { ports: [] } });
  await view.run(`const { store, ws } = window.__sb;
    store.state.currentDeviceId = null;
    await ws.refreshWsMeta();
    Object.assign(store.state, { currentDeviceId: 1, devices: [...store.state.devices, { id: 7, name: 'far-pc', online: true }] });
    await ws.refreshWsMeta();`);
  const path = (id) => view.execute(`return document.querySelector('.sb-group[data-ws="' + arguments[0] + '"] .sb-path')?.textContent ?? null`, [id]);
  assert.equal(await path('here'), '폴더를 찾을 수 없음');
  await view.run(`window.__sb.ws.setActiveDevice(7); return true;`);
  await view.waitFor(async () => (await path('far')) !== null, 3000);
  assert.equal(await path('far'), '~/far');
  await click('.sb-local[data-local="far"]');
  await view.waitFor(() => view.execute(`return window.__sb.store.state.activeWsId === 'far'`), 3000);
  assert.equal(await view.execute(`return document.querySelector('.sb-dialog')`), null);
});

test('dragging a group reorders by the pointer; crossing into the pinned ones pins it; the click after the drop does not toggle', async () => {
  await openSidebar([W('a'), W('b'), W('c'), W('d')]);
  await view.run(`window.__sb.ws.togglePinWs('a'); window.__sb.ws.togglePinWs('b');`);
  await view.waitFor(async () => JSON.stringify(await names()) === JSON.stringify(['a', 'b', 'c', 'd']), 3000);
  const from = await centre('.sb-group-head[data-ws="d"] .sb-ws-name');
  const to = await view.execute(`const r = document.querySelector('.sb-group-head[data-ws="a"]').getBoundingClientRect(); return { x: r.left + 60, y: r.bottom - 3 };`);
  await pointer([move(from), down(), move({ x: from.x, y: from.y - 3 }, 50), move({ x: to.x, y: (from.y + to.y) / 2 }, 80), move(to, 80), up()]);
  await view.waitFor(async () => JSON.stringify(await names()) === JSON.stringify(['a', 'd', 'b', 'c']), 3000);
  const r = await view.execute(`return { pinned: window.__sb.ws.wsPinned('d'), collapsed: localStorage.getItem('hvn.sbGroupCollapsed.v1') }`);
  assert.equal(r.pinned, true);
  assert.equal(r.collapsed, null, 'the drop did not toggle the group');
});

test('the second click of a double click that lands on a rebuilt, different head neither toggles nor opens it', async () => {
  // The first press collapses "one"; before the second the list is rebuilt with "two" in its place
  // (at once after the first click, so that both presses go in one pointer sequence). The engine
  // makes a double click of two presses only when they arrive close enough in time; on a loaded
  // machine they can come as two single clicks, so the whole case is given again until they did not.
  let clicks = [];
  for (let tries = 0; tries < 3 && !(clicks.length === 2 && clicks[1] >= 2); tries += 1) {
    await openSidebar([W('one'), W('two')]);
    await view.run(`window.__sb.store.state.activeWsId = null;
      window.__clicks = [];
      document.addEventListener('click', (e) => {
        window.__clicks.push(e.detail);
        if (window.__clicks.length === 1) { window.__sb.ws.moveWs('two', 'top'); window.__sb.sb.updateSidebar(); }
      });`);
    const one = await centre('.sb-group-head[data-ws="one"] .sb-ws-name');
    await pointer([move(one), down(), up(), down(), up()]);
    clicks = await view.waitFor(() => view.execute('return window.__clicks.length === 2 && window.__clicks'), 3000);
  }
  assert.deepEqual(clicks, [1, 2], 'the engine gave a double click');
  await view.waitFor(() => view.execute(`return window.__sb.store.state.activeWsId !== null`), 3000);
  const r = await view.execute(`return { collapsed: JSON.parse(localStorage.getItem('hvn.sbGroupCollapsed.v1') || '{}'), active: window.__sb.store.state.activeWsId }`);
  assert.deepEqual(r.collapsed, { one: 1 }, 'only the first head toggled');
  assert.equal(r.active, 'one', 'the double click opens the head clicked first');
});

test('a rebuild keeps every row drawn the same as the element it was, so a press on it is not lost; a changed row is drawn anew', async () => {
  await openSidebar([W('a'), W('b')]);
  await view.run(`window.__keep = ['.sb-pc[data-pc="1"]', '.sb-group[data-ws="a"]', '.sb-group[data-ws="b"]'].map((s) => document.querySelector(s));`);
  await view.run(`const { state, emit } = window.__sb.store; state.workspaces = state.workspaces.map((w) => w.id === 'b' ? { ...w, name: 'bee' } : w); emit();`);
  await view.waitFor(async () => (await names()).includes('bee'), 3000);
  const same = await view.execute(`return window.__keep.map((e, i) => e.isConnected && e === document.querySelector(['.sb-pc[data-pc="1"]', '.sb-group[data-ws="a"]', '.sb-group[data-ws="b"]'][i]))`);
  assert.deepEqual(same, [true, true, false]);
  // The kept row still answers: its head toggles its group.
  await click('.sb-group-head[data-ws="a"] .sb-ws-name');
  await view.waitFor(() => view.execute(`return JSON.parse(localStorage.getItem('hvn.sbGroupCollapsed.v1') || '{}').a === 1`), 3000);
});

test('agent VMs: a row under this PC for each running VM; its scope shows only its workspaces', async () => {
  await openSidebar([W('app'), W('.halvane/vm/macos/ws/app', { name: 'vm-app' })],
    { emulator_local: { phase: 'running' } });
  await view.waitFor(() => centre('.sb-vm[data-vm="macos"]'), 3000);
  const before = await view.execute(`return { rows: [...document.querySelectorAll('.sb-vm')].map((r) => [r.dataset.vm, r.textContent, r.querySelector('.sb-vm-dot').classList.contains('on')]) }`);
  assert.deepEqual(before.rows, [['macos', 'macOS (VM)', true], ['linux', 'Linux (VM)', true]]);
  assert.deepEqual(await names(), ['app']);
  await click('.sb-vm[data-vm="macos"]');
  await view.waitFor(async () => JSON.stringify(await names()) === JSON.stringify(['vm-app']), 3000);
  // Choosing the PC again leaves the VM scope.
  await click('.sb-pc[data-pc="1"]');
  await view.waitFor(async () => JSON.stringify(await names()) === JSON.stringify(['app']), 3000);
  const asked = (await view.calls('emulator_local')).map((c) => c.args.args.os).sort();
  assert.deepEqual(asked, ['linux', 'macos'], 'asked once per 15 s, not on every render');
});

test('the bell opens the notification panel below it; a row jumps to its terminal and a press outside closes it', async () => {
  await openSidebar([W('app')], { notif_read: null });
  await view.run(`const { store } = window.__sb;
    store.state.notifications = [{ id: 1, title: 'build done', cwd: 'app', win: 4, read: false }];
    store.state.activeWsId = 'app';
    store.state.ws.app = { layout: { id: 'p1', kind: 'terminal', tabs: [{ win: 3 }, { win: 4 }], active: 0 }, focusId: 'p1', surfaces: [], ports: [] };
    store.emit();`);
  await view.waitFor(async () => (await view.execute(`return document.querySelector('.sb-bell .sb-badge')?.textContent`)) === '1', 3000);
  await click('.sb-bell');
  const at = await view.waitFor(() => view.execute(`const p = document.querySelector('.sb-notif-panel'); const b = document.querySelector('.sb-bell');
    return p && { gap: Math.round(p.getBoundingClientRect().top - b.getBoundingClientRect().bottom), rows: p.querySelectorAll('.np-row').length };`), 3000);
  assert.deepEqual(at, { gap: 6, rows: 1 });
  await click('.sb-notif-panel .np-row');
  await view.waitFor(() => view.execute(`return !document.querySelector('.sb-notif-panel') && window.__sb.store.state.ws.app.layout.active === 1`), 3000);
  await click('.sb-bell');
  await view.waitFor(() => centre('.sb-notif-panel'), 3000);
  await pointer([move({ x: 130, y: 600 }), down(), up()]);
  await view.waitFor(async () => (await centre('.sb-notif-panel')) === null, 3000);
});

test('a notification with a megabyte of text is drawn cut to what its row shows; a terminal\'s is kept cut', async () => {
  await openSidebar([W('app')], { notif_read: null, notif_create: null, notify: null });
  await view.run(`const { store } = window.__sb;
    store.state.notifications = [{ id: 1, title: 'T'.repeat(5000), body: 'word '.repeat(200000), cwd: 'app', read: false }];
    store.emit();`);
  await click('.sb-bell');
  const row = await view.waitFor(() => view.execute(`const r = document.querySelector('.sb-notif-panel .np-row');
    return r && [r.querySelector('.np-title').textContent.length, r.querySelector('.np-body').textContent.length, r.querySelector('.np-body').textContent.endsWith('…')];`), 10000);
  assert.ok(row[0] <= 200 && row[1] <= 400 && row[2], JSON.stringify(row));

  // A terminal printing a megabyte-long notification: the record and what goes to the server are cut.
  const kept = await view.run(`const { handleOsc } = await import('/js/notifications/notifications.js');
    handleOsc({ id: 'app', name: 'app', localPath: 'app' }, 'p1', 4, 'T'.repeat(5000), 'x'.repeat(1 << 20));
    const n = window.__sb.store.state.notifications[0];
    return [n.title.length, n.body.length];`);
  assert.ok(kept[0] <= 200 && kept[1] <= 4000, JSON.stringify(kept));
  const sent = await view.waitFor(async () => (await view.calls('notif_create'))[0]?.args.payload ?? null, 5000);
  assert.ok(sent.title.length <= 200 && sent.body.length <= 4000);
});

test('the open notification panel follows the store: arrivals, approvals answered here or elsewhere, a row pressed across a redraw', async () => {
  await openSidebar([W('app')], { notif_read: null, back_api: {} });
  await view.run(`const { store } = window.__sb;
    const A = (id, notifId, win) => ({ id, tool: 'Bash', summary: 'npm test', cwd: 'app', win, notifId, agent: 'claude', _busy: false, _err: null });
    store.state.approvals = [A('ap1', 31, 1), A('ap2', 32, 2)];
    store.state.notifications = [
      { id: 32, kind: 'approval_request', title: 'second ask', cwd: 'app', win: 2, read: false },
      { id: 31, kind: 'approval_request', title: 'first ask', cwd: 'app', win: 1, read: false },
      { id: 30, title: 'old news', read: true },
    ];
    store.emit();`);
  await click('.sb-bell');
  const panel = () => view.execute(`return [...document.querySelectorAll('.sb-notif-panel .np-row')].map((r) =>
    [r.dataset.id, r.querySelector('.np-title').textContent, r.querySelectorAll('.np-actions .btn').length, r.querySelector('.np-meta').textContent.endsWith(' · 종료됨')])`);
  const rowsAre = (want) => view.waitFor(async () => JSON.stringify(await panel()) === JSON.stringify(want), 3000)
    .catch(async (e) => { assert.deepEqual(await panel(), want); throw e; });
  await rowsAre([['32', 'second ask', 2, false], ['31', 'first ask', 2, false], ['30', 'old news', 0, false]]);
  await view.run(`window.__kept = document.querySelector('.sb-notif-panel .np-row[data-id="30"]');
    window.__panel = document.querySelector('.sb-notif-panel');`);

  // A notification arriving over the realtime channel shows at the top while the panel is open; the
  // rows drawn the same are the same elements.
  await view.run(`window.__sb.store.applyNotifEvent({ kind: 'new', notification: { id: 33, title: 'build done', cwd: 'app', win: 4 } })`);
  await rowsAre([['33', 'build done', 0, false], ['32', 'second ask', 2, false], ['31', 'first ask', 2, false], ['30', 'old news', 0, false]]);
  assert.equal(await view.execute(`return document.querySelector('.sb-notif-panel .np-row[data-id="30"]') === window.__kept`), true);

  // Answered from the panel: the request goes and its row says so, without opening the row.
  await click('.sb-notif-panel .np-row[data-id="31"] .np-actions .btn.primary');
  await rowsAre([['33', 'build done', 0, false], ['32', 'second ask', 2, false], ['31', 'first ask', 0, true], ['30', 'old news', 0, false]]);
  const respond = (await view.calls('back_api')).find((c) => c.args.path === '/api/daemon/approvals/ap1/respond');
  assert.deepEqual(respond?.args.body, { decision: 'allow', deviceName: 'PC' });
  assert.equal(await view.execute(`return !!document.querySelector('.sb-notif-panel')`), true, 'answering leaves the panel open');
  // Answered on another device: the realtime channel resolves it and the buttons go.
  await view.run(`window.__sb.store.applyApprovalEvent({ kind: 'resolved', id: 'ap2' })`);
  await rowsAre([['33', 'build done', 0, false], ['32', 'second ask', 0, true], ['31', 'first ask', 0, true], ['30', 'old news', 0, false]]);

  // A row pressed while the panel redraws still takes the click: the press and the release land on
  // the same element.
  const at = await centre('.sb-notif-panel .np-row[data-id="30"]');
  await view.client.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [move(at), down()] }] });
  await view.run(`window.__sb.store.state.notifications[0].read = true; window.__sb.store.emit();`);
  await view.waitFor(() => view.execute(`return !document.querySelector('.sb-notif-panel .np-row[data-id="33"]').classList.contains('unread')`), 3000);
  await view.client.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [up()] }] });
  await view.client.session('DELETE', '/actions');
  await view.waitFor(() => view.execute(`return !document.querySelector('.sb-notif-panel')`), 3000);

  // Closed, the panel no longer follows the store.
  await view.run(`window.__sb.store.applyNotifEvent({ kind: 'new', notification: { id: 34, title: 'later' } })`);
  await view.waitFor(() => view.execute(`return window.__sb.store.state.notifications[0].id === 34`), 3000);
  await view.run(`await new Promise((r) => setTimeout(r, 0));`);
  assert.equal(await view.execute(`return window.__panel.querySelector('.np-row[data-id="34"]') === null && !window.__panel.isConnected`), true);
});

// A workspace with a task waiting for the user, a task fanned out to two runs, a task an
// orchestration worker works on, and a run whose coordinator has a same-folder worker (asking) and a
// worktree worker. The task rows come from the real task-tree model; every open goes to a hook.
// Their ages are counted from NOW, which is the page's clock while the rows are shown.
const NOW = 1_700_000_000_000;
const ROWS_FIXTURE = {
  tasks: [
    { id: 't1', title: 'Fix <b>login</b>', state: 'open', workspaceId: 'proj', runs: [{ id: 'r1', idx: 1, state: 'failed' }] },
    { id: 't2', title: 'Add search', state: 'open', workspaceId: 'proj', runs: [
      { id: 'r2a', idx: 1, state: 'running', agent: 'codex', branch: 'hv/search-1', workspaceId: 'tw', tid: 9 },
      { id: 'r2b', idx: 2, state: 'running', agent: 'claude', branch: 'hv/search-2' }] },
    { id: 't3', title: 'Shown as its worker', state: 'open', workspaceId: 'proj', runs: [{ id: 'r3', idx: 1, state: 'running' }] },
  ],
  rows: [
    { kind: 'run', run: { id: 'r1' }, group: 'needs_input', reason: 'failed', sortAt: 5 },
    { kind: 'run', run: { id: 'r2a' }, group: 'working', sortAt: 9 },
    { kind: 'run', run: { id: 'r3' }, group: 'working', sortAt: 1 },
  ],
  snap: {
    runs: [{ id: 'run1', objective: 'Refactor the API\nin parts', cwd: 'proj', state: 'active', createdAt: NOW - 600000,
      coordinator: { cwd: 'proj', tid: 5, agent: 'claude' }, gates: [],
      workers: [
        { dispatchId: 'd1', title: 'Split <i>handlers</i>', agent: 'codex', cwd: 'proj', tid: 6, terminal: 'owned', state: 'ready',
          uiState: 'asking', question: { id: 'q1', text: 'Which DB?\nmore', options: [] }, placement: 'current', createdAt: NOW - 120000 },
        { dispatchId: 'd2', title: 'Write tests', agent: 'claude', cwd: '.halvane/worktrees/x', tid: 7, terminal: 'owned', state: 'ready',
          uiState: 'working', phase: 'testing', placement: 'worktree', branch: 'feat-x', taskRef: { taskId: 't3', runId: 'r3' }, createdAt: NOW - 60000 },
      ] }],
    notes: [{ cwd: 'proj', status: 'in-progress', comment: 'Halfway <u>there</u>' }],
    sessions: [
      { cwd: 'proj', tid: 8, agent: 'codex', state: 'permission', since: NOW - 30000 },
      { cwd: 'proj', tid: 5, agent: 'claude', state: 'working', since: NOW - 300000, model: 'opus' },
      { cwd: 'proj', chat: true, threadId: 'th1', agent: 'claude', state: 'idle', detail: 'Done', title: 'Ask <b>why</b>' },
    ],
  },
};

async function openRows() {
  await openSidebar([W('proj')]);
  await view.run(`
    const { store, sb } = window.__sb;
    const { buildSidebarTasks } = await import('/js/tasks/sidebar-tasks.js');
    const fx = args[0];
    // The page's clock stands at the fixture's time: an age reads the same however long the run takes.
    Date.now = () => args[1];
    window.__calls = [];
    const record = (name) => (...a) => { window.__calls.push([name, ...a.map((v) => (v && typeof v === 'object' ? v.dispatchId : v))]); };
    sb.configureSidebar({
      taskTree: (host, wss) => ({ ...buildSidebarTasks({ host, workspaces: wss, tasks: fx.tasks, rows: fx.rows }), needsInput: { 1: 4, 2: 3 } }),
      orchSnapshot: () => fx.snap,
      agentName: (a) => a.toUpperCase(),
      openTask: record('openTask'), openRunTerminal: record('openRunTerminal'), openOrchSheet: record('openOrchSheet'),
      openWorkerTerminal: record('openWorkerTerminal'), openThread: record('openThread'),
    });
    store.state.ws.proj = { layout: { id: 'p1', kind: 'terminal', tabs: [{ win: 5 }, { win: 8, title: 'Codex <b>tab</b>' }], active: 0 },
      focusId: 'p1', surfaces: [], ports: [] };
    store.state.devices.push({ id: 2, name: 'other', online: true });
    store.emit();`, [ROWS_FIXTURE, NOW]);
}

const childRows = () => view.execute(`return [...document.querySelectorAll('.sb-group[data-ws="proj"] .sb-child')].map((e) =>
  Object.entries(e.dataset).map(([k, v]) => k + ':' + v.replace(/^proj:/, '')).join(' '))`);
const lastCalls = () => view.execute(`return window.__calls.splice(0)`);

test('task, agent, worker and worktree rows: order, texts, counts, and what each click opens', async () => {
  await openRows();
  await view.waitFor(async () => (await childRows()).length > 1, 3000);
  assert.deepEqual(await childRows(), [
    'local:proj', 'agent:s:5', 'worker:d:d1', 'agent:s:8', 'agent:c:th1', 'worktree:b:feat-x', 'worker:d:d2', 'task:t1 group:needs_input', 'task:t2 group:working',
  ], 't3 is shown as its worktree worker, not as a task row');
  const texts = await view.execute(`const q = (s) => document.querySelector(s);
    return {
      agent: [q('[data-agent="proj:s:5"] .sb-lead').textContent, q('[data-agent="proj:s:5"] .sb-trail').textContent,
        q('[data-agent="proj:s:5"] .sb-row-meta').textContent],
      worker: [q('[data-worker="proj:d:d1"] .sb-lead').textContent, q('[data-worker="proj:d:d1"] .sb-trail').textContent],
      phase: q('[data-worker="proj:d:d2"] .sb-trail').textContent,
      leads: [q('[data-agent="proj:s:8"] .sb-lead').textContent, q('[data-agent="proj:c:th1"] .sb-lead').textContent],
      t1: [q('[data-task="proj:t1"] .sb-lead').textContent, q('[data-task="proj:t1"] .sb-trail').textContent, q('[data-task="proj:t1"] .sb-dot').className],
      t2: q('[data-task="proj:t2"] .sb-fan').textContent,
      note: q('.sb-group[data-ws="proj"] .sb-ws-note').textContent,
      pcs: [...document.querySelectorAll('.sb-pc')].map((r) => r.querySelector('.sb-needs')?.textContent ?? ''),
      markup: document.querySelectorAll('#root b, #root i, #root u').length,
    };`);
  assert.deepEqual(texts, {
    agent: ['Refactor the API', '확인 필요 1 · 진행 1', 'opus · 5m'],
    worker: ['Split <i>handlers</i>', 'Which DB?'],
    phase: '테스트하는 중',
    leads: ['Codex <b>tab</b>', 'Ask <b>why</b>'],
    t1: ['Fix <b>login</b>', '입력 대기', 'sb-dot error'],
    t2: '×2',
    note: '진행 중Halfway <u>there</u>',
    pcs: ['', '3'],
    markup: 0,
  }, 'the chosen PC carries no needs-input badge; outside text stays text');

  await click('[data-task="proj:t1"] .sb-lead');
  await click('[data-worker="proj:d:d1"]');
  await click('[data-worktree="proj:b:feat-x"]');
  await click('[data-worker="proj:d:d2"] .sb-lead');
  await click('[data-agent="proj:s:5"] .sb-orch');
  await click('[data-agent="proj:c:th1"]');
  await view.waitFor(() => view.execute(`return window.__calls.length === 6`), 3000);
  assert.deepEqual(await lastCalls(), [
    ['openTask', 1, 't1', null], ['openOrchSheet', 1, 'run1'], ['openWorkerTerminal', 1, 'd2', 'proj'],
    ['openWorkerTerminal', 1, 'd2', 'proj'], ['openOrchSheet', 1, 'run1'], ['openThread', 'th1', 'Ask <b>why</b>'],
  ], 'a worker asking a question opens the sheet; the worktree row opens its task-bound worker; a chat row its conversation');
  // An agent row without a run opens its terminal: the workspace becomes active with that tab shown.
  await click('[data-agent="proj:s:8"]');
  await view.waitFor(() => view.execute(`const s = window.__sb.store.state; return s.activeWsId === 'proj' && s.ws.proj.layout.active === 1`), 3000);

  // The fan-out: "×N" shows the runs; a run with a workspace opens its terminal, one without the task.
  await click('[data-task="proj:t2"] .sb-fan');
  await view.waitFor(async () => (await childRows()).includes('run:r2b'), 3000);
  assert.deepEqual((await childRows()).slice(-3), ['task:t2 group:working', 'run:r2a', 'run:r2b']);
  assert.equal(await view.execute(`return document.querySelector('[data-run="proj:r2a"]').textContent`), 'CODEXhv/search-1');
  await click('[data-run="proj:r2a"]');
  await click('[data-run="proj:r2b"]');
  assert.deepEqual(await lastCalls(), [['openRunTerminal', 'tw', 9], ['openTask', 1, 't2', 'r2b']]);
  await click('[data-task="proj:t2"] .sb-fan-caret');
  await view.waitFor(async () => !(await childRows()).includes('run:r2a'), 3000);

  // Folding the agent row hides its same-folder worker and shows "+1"; the worktree keeps its own.
  await click('[data-agent="proj:s:5"] .sb-fold');
  await view.waitFor(async () => !(await childRows()).includes('worker:d:d1'), 3000);
  assert.equal(await view.execute(`return document.querySelector('[data-agent="proj:s:5"] .sb-plus').textContent`), '+1');
  assert.ok((await childRows()).includes('worker:d:d2'));

  // A collapsed group counts its open tasks and its workers, both in warning style.
  await click('.sb-group-head[data-ws="proj"] .sb-ws-name');
  const counts = await view.waitFor(() => view.execute(`const h = document.querySelector('.sb-group-head[data-ws="proj"]');
    const c = (s) => h.querySelector(s) && [h.querySelector(s).textContent, h.querySelector(s).classList.contains('warn')];
    return h.querySelector('.sb-count-tasks') ? [c('.sb-count-tasks'), c('.sb-count-workers')] : null;`), 3000);
  assert.deepEqual(counts, [['3', true], ['2', true]]);
  assert.deepEqual(await childRows(), []);
});

test('the keyboard: → and ← open and close a fan-out; the focused row is found again after each rebuild', async () => {
  await openRows();
  await view.waitFor(() => centre('[data-task="proj:t2"]'), 3000);
  await view.run(`document.querySelector('[data-task="proj:t2"]').focus();`);
  await keys('\uE014');
  await view.waitFor(async () => (await childRows()).includes('run:r2b'), 3000);
  const focused = () => view.execute(`const a = document.activeElement; return a && a.isConnected ? (a.dataset.task ?? a.dataset.run ?? a.className) : null`);
  assert.equal(await focused(), 'proj:t2');
  // A change elsewhere rebuilds the list; the focus follows the row by its data attribute.
  await view.run(`window.__sb.store.state.notifications = [{ id: 1, cwd: 'proj', win: 1, read: false }]; window.__sb.store.emit();`);
  await view.waitFor(() => centre('.sb-bell .sb-badge'), 3000);
  assert.equal(await focused(), 'proj:t2');
  await keys('\uE012');
  await view.waitFor(async () => !(await childRows()).includes('run:r2b'), 3000);
  assert.equal(await focused(), 'proj:t2');
  await keys('\uE007');
  assert.deepEqual(await lastCalls(), [['openTask', 1, 't2', null]], 'Enter opens the task');
});

// Last: the pointer tests above fail when run after this one's right clicks (the engine's
// automation does not report a release of the right button after a context menu).
test('the workspace menu: its items in order, inline rename committed by Enter and dropped by Escape, colours, and delete behind its confirmation', async () => {
  await openSidebar([W('alpha'), W('beta')]);
  await click('.sb-group-head[data-ws="beta"] .sb-ws-name', 2);
  assert.deepEqual(await menuLabels(), ['새 작업', '-', '이름 변경', '고정', '색상', '-', '위로 이동', '아래로 이동', '맨 위로 이동', '-', '워크스페이스 삭제']);
  // The menu lies inside the window, at least 8 px from its edges.
  const box = await view.execute(`const r = document.querySelector('.sb-menu').getBoundingClientRect(); return [r.left, r.top, innerWidth - r.right, innerHeight - r.bottom];`);
  assert.ok(box.every((v) => v >= 8), JSON.stringify(box));

  await click('.sb-menu .ctx-item:nth-of-type(2)');
  await view.waitFor(() => view.execute(`return document.activeElement?.classList.contains('sb-rename')`), 3000);
  await keys('renamed', '\uE007');
  await view.waitFor(async () => (await names()).includes('renamed'), 3000);
  // A local name is outside text too: it goes in as text.
  await view.run(`window.__sb.ws.renameWs('beta', '<b>renamed</b>');`);
  await view.waitFor(async () => (await names()).includes('<b>renamed</b>'), 3000);
  assert.equal(await view.execute(`return document.querySelectorAll('#root b').length`), 0);

  // Escape discards the typed name.
  await view.run(`window.__sb.sb.workspaceMenuItems(window.__sb.ws.wsById('alpha')).find((i) => i.label === '이름 변경').onClick();`);
  await view.waitFor(() => view.execute(`return document.activeElement?.classList.contains('sb-rename')`), 3000);
  await keys('zzz', '\uE00C');
  await view.waitFor(async () => JSON.stringify(await names()) === JSON.stringify(['alpha', '<b>renamed</b>']), 3000);

  // A colour tints the group.
  await click('.sb-group-head[data-ws="alpha"] .sb-ws-name', 2);
  await click('.sb-menu .sb-swatch[title="파랑"]');
  assert.equal(await view.execute(`return document.querySelector('.sb-group[data-ws="alpha"]').style.getPropertyValue('--ws-tint')`), '#60a5fa');

  // Delete asks first; cancelling by the backdrop deletes nothing, confirming calls ws_delete once.
  await click('.sb-group-head[data-ws="alpha"] .sb-ws-name', 2);
  await click('.sb-menu .ctx-item.danger');
  await view.waitFor(() => centre('.sb-dialog'), 3000);
  await pointer([move({ x: 5, y: 5 }), down(), up()]);
  assert.equal(await centre('.sb-dialog'), null);
  assert.equal((await view.calls('ws_delete')).length, 0);
  await click('.sb-group-head[data-ws="alpha"] .sb-ws-name', 2);
  await click('.sb-menu .ctx-item.danger');
  await click('.sb-dialog .sb-danger');
  await view.waitFor(async () => (await view.calls('ws_delete')).length === 1, 3000);
  assert.deepEqual((await view.calls('ws_delete'))[0].args, { wsId: 'alpha' });
});

test('an open workspace menu follows the store: a pin or colour set elsewhere shows, and the menu goes with its workspace', async () => {
  await openSidebar([W('alpha'), W('beta')]);
  await click('.sb-group-head[data-ws="beta"] .sb-ws-name', 2);
  await view.waitFor(async () => (await menuLabels()).includes('고정'), 3000);
  await view.run(`window.__kept = document.querySelector('.sb-menu .ctx-item.danger');
    window.__sb.ws.togglePinWs('beta'); window.__sb.ws.setWsColor('beta', '#f87171');`);
  await view.waitFor(async () => (await menuLabels()).includes('고정 해제'), 3000);
  assert.equal(await view.execute(`return document.querySelector('.sb-menu .sb-swatch.current')?.title`), '빨강');
  assert.equal(await view.execute(`return document.querySelector('.sb-menu .ctx-item.danger') === window.__kept`), true, 'rows drawn the same are kept');
  // The menu acts on the workspace as it is now: unpinning from it unpins.
  await click('.sb-menu .ctx-item:nth-of-type(3)');
  await view.waitFor(() => view.execute(`return !window.__sb.ws.wsPinned('beta') && !document.querySelector('.sb-menu')`), 3000);
  // The workspace leaves the list (deleted on another device) while its menu is open: the menu closes.
  await click('.sb-group-head[data-ws="beta"] .sb-ws-name', 2);
  await view.waitFor(() => centre('.sb-menu'), 3000);
  await view.run(`const { store } = window.__sb; store.state.workspaces = store.state.workspaces.filter((w) => w.id !== 'beta'); store.emit();`);
  await view.waitFor(async () => (await centre('.sb-menu')) === null, 3000);
});
