// What the layout keeps when a process behind it ends, in the real app with the fake daemon
// (streaming the private tmux server, keeping the shared-surface records) and the fake backend: a
// daemon killed and started again by the app leaves the chat, editor and preview panes open and
// the tmux server running; the end of the tmux server, while the app runs or while it is closed
// (a restored layout), leaves each pane saying its terminal ended and offering a new one, which
// gives each pane a terminal of its own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { AppSession, daemonControl, daemonLog } from './harness.mjs';
import { startWorkspaceApp, tmux } from './front_terminal_support.mjs';

// The shown layout's leaves: id, kind, terminal ids, whether the stream is live, whether the pane
// offers a new terminal in place of one that ended.
const leavesOf = async (app) => (await app.run(`
  const { state } = await import('/js/core/store.js');
  const { getPane } = await import('/js/terminal/pane.js');
  const out = [];
  const walk = (n) => { if (!n) return; if (n.dir) { walk(n.first); walk(n.second); return; }
    const p = getPane(n.id);
    out.push({ id: n.id, kind: n.kind, wins: (n.tabs || []).map((t) => t.win), live: !!p?.channel?.state.live,
      offer: !!p?.endedEl && !p.endedEl.hidden && p.endedEl.getClientRects().length > 0 }); };
  walk(state.ws.w1 && state.ws.w1.layout);
  return out;`)).value;

// Two terminal panes side by side, each live on a terminal of its own: their leaves.
async function twoTerminals(app) {
  await app.waitFor(async () => {
    const l = await leavesOf(app);
    return l.length === 1 && typeof l[0].wins[0] === 'number' && l[0].live;
  }, 30000);
  await app.run(`const store = await import('/js/core/store.js'); return store.splitFocused('h', 'terminal', { fresh: true });`);
  const before = await app.waitFor(async () => {
    const l = await leavesOf(app);
    return l.length === 2 && l.every((x) => typeof x.wins[0] === 'number' && x.live) && l;
  }, 30000);
  assert.notEqual(before[0].wins[0], before[1].wins[0]);
  return before;
}

// Each pane of `before` offers a new terminal in place of its own, which ended: the panes keep
// their tabs and wait for the user through two reconciliations, joined to no terminal, each
// saying so.
async function offersWait(app, before) {
  const ended = await app.waitFor(async () => {
    const l = await leavesOf(app);
    return l.length === 2 && l.every((x) => x.offer) && l;
  }, 30000).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await leavesOf(app))}`);
  });
  assert.deepEqual(ended.map((x) => x.wins), before.map((x) => x.wins), 'each tab keeps its ended terminal');
  const lists = () => daemonLog(app.home, 'request').filter((e) => e.cmd === 'surface.list').length;
  const at = lists();
  await app.waitFor(() => lists() >= at + 2, 30000);
  const waiting = await leavesOf(app);
  assert.deepEqual(waiting.map((x) => [x.wins, x.live, x.offer]), before.map((x) => [x.wins, false, true]));
  for (const p of before) {
    const text = (await app.run(`const { getPane } = await import('/js/terminal/pane.js');
      const { t } = await import('/js/i18n/index.js');
      const { noticeText } = await import('/js/terminal/terminal-stream-v3.js');
      const b = getPane(args[0]).term.buffer.active; const out = [];
      for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
      return { lines: out, notice: noticeText('ended', t),
        ended: t('이 터미널은 종료됐어요'), offer: getPane(args[0]).endedEl.textContent };`, [p.id])).value;
    const notice = text.notice.replace(/\x1b\[[0-9;]*m|[\r\n]/g, '');
    assert.ok(text.lines.some((l) => l.includes(notice)), `the terminal says it ended: ${JSON.stringify(text)}`);
    assert.ok(text.offer.startsWith(text.ended), text.offer);
  }
}

// The offer taken in each pane with a real click: a new terminal of its own for each, and the
// pool holds just those.
async function takeOffers(app, before) {
  for (const p of before) {
    const r = await app.execute(`const b = document.querySelector('#wsView .lv-slot[data-pane="' + arguments[0] + '"] .pane-ended button');
      const q = b.getBoundingClientRect(); return [q.left + q.width / 2, q.top + q.height / 2].map(Math.round);`, [p.id]);
    await app.client.click(r[0], r[1]);
  }
  const after = await app.waitFor(async () => {
    const l = await leavesOf(app);
    return l.length === 2 && l.every((x) => typeof x.wins[0] === 'number' && x.live && !x.offer) && l;
  }, 30000);
  const wins = after.map((x) => x.wins[0]);
  assert.equal(new Set(wins).size, 2, `two terminals: ${wins}`);
  assert.deepEqual(after.map((x) => x.id), before.map((x) => x.id));
  assert.deepEqual((await app.invoke('tmux_list_windows', { localPath: 'proj' })).value.map((w) => w.index).sort(), [...wins].sort());
  return wins;
}

// The shared surfaces of a layout as sorted "kind:sid" texts.
const SURFACES = `const { surfacesOf } = await import('/js/layout/surface-sync.js');
  return surfacesOf(args[0]).entries.map((e) => e.kind + ':' + e.sid).sort();`;

// Status fields of a process: [process group, session].
const groupOf = (pid) => {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ').slice(2, 4).map(Number);
};

test('a daemon killed and started again by the app leaves the chat, editor and preview panes open', async () => {
  const session = await startWorkspaceApp();
  const { app } = session;
  try {
    fs.writeFileSync(`${app.home}/proj/a.js`, 'export const a = 1;\n');
    const [term] = await app.waitFor(async () => {
      const l = await leavesOf(app);
      return l.length === 1 && typeof l[0].wins[0] === 'number' && l[0].live && l;
    }, 30000);
    // A preview tab beside the terminal, an editor pane and a chat pane.
    await app.run(`
      const store = await import('/js/core/store.js');
      const { leaf } = await import('/js/layout/tiling.js');
      const rt = store.state.ws.w1;
      const t = rt.layout;
      rt.layout = { dir: 'h', ratio: 0.5,
        first: { ...t, tabs: [...t.tabs, { kind: 'preview', url: null, tid: 'mx-pv' }] },
        second: { dir: 'v', ratio: 0.5, first: leaf('ide', { openPath: 'a.js' }),
          second: leaf('chat', { threadId: 't1', title: 'Fix' }) } };
      store.emit();
      return true;`);
    const shown = async () => (await app.run(`const { state } = await import('/js/core/store.js');
      ${SURFACES.replace('args[0]', 'state.ws.w1.layout')}`)).value;
    const record = async () => (await daemonControl(app.home, { op: 'surfaces', cwd: 'proj' })).items.map((x) => `${x.kind}:${x.id}`).sort();
    const surfaces = await app.waitFor(async () => {
      const s = await shown();
      return s.length === 3 && JSON.stringify(await record()) === JSON.stringify(s) && s;
    }, 20000);
    assert.deepEqual(surfaces.map((s) => s.split(':')[0]), ['chat', 'ide', 'preview']);
    const server = Number(tmux(app, ['display-message', '-p', '#{pid}']));
    assert.ok(server > 0);

    const { pid: first } = await daemonControl(app.home, { op: 'status' });
    process.kill(first, 'SIGKILL');
    const second = await app.waitFor(() => daemonLog(app.home, 'listening').map((e) => e.pid).find((p) => p !== first), 30000);
    // The fresh daemon knows none of them until the page registers them again.
    await app.waitFor(async () => JSON.stringify(await record().catch(() => [])) === JSON.stringify(surfaces), 45000)
      .catch(async (e) => {
        throw new Error(`${e.message}: the layout shows ${JSON.stringify(await shown())}, the record ${JSON.stringify(await record().catch(() => null))}`);
      });
    // Two more reconciliations with the fresh daemon's lists: nothing closes.
    const lists = () => daemonLog(app.home, 'request').filter((e) => e.cmd === 'surface.list').length;
    const at = lists();
    await app.waitFor(() => lists() >= at + 2, 30000);
    assert.deepEqual(await shown(), surfaces, 'the layout keeps them');
    assert.equal((await leavesOf(app)).length, 3);
    await app.uiStateSettled();
    const saved = JSON.parse(fs.readFileSync(`${app.home}/.halvane/pc-ui.json`, 'utf8'));
    assert.deepEqual((await app.run(SURFACES, [saved.ws.w1.layout])).value, surfaces, 'the saved layout keeps them');
    assert.ok(!app.readLog().includes('다른 기기가 닫음'), 'nothing was taken as closed by another device');

    // The terminals lived on: the same tmux server, outside the app's and so the daemon's process
    // group and session, still holding the pane's terminal.
    assert.equal(Number(tmux(app, ['display-message', '-p', '#{pid}'])), server);
    const [group, sid] = groupOf(server);
    for (const pid of [app.appPid(), second]) {
      const [g, s] = groupOf(pid);
      assert.ok(group !== g && sid !== s, `the server's group ${group} and session ${sid} are not those of ${pid}`);
    }
    assert.ok((await app.invoke('tmux_list_windows', { localPath: 'proj' })).value.some((w) => w.index === term.wins[0]));
  } finally {
    await session.stop();
  }
});

test('the end of the tmux server: each pane says its terminal ended and offers a new one of its own', async () => {
  const session = await startWorkspaceApp();
  const { app } = session;
  try {
    const before = await twoTerminals(app);
    tmux(app, ['kill-server']);
    await offersWait(app, before);
    const wins = await takeOffers(app, before);
    assert.ok(wins.every((w) => !before.some((b) => b.wins[0] === w)), 'new ones');
  } finally {
    await session.stop();
  }
});

// A restored layout names terminals of the server it was saved with. Asked for one that is gone,
// the daemon joins the viewer to another terminal, or one it makes: the panes would share one.
test('a layout restored after the tmux server ended while the app was closed: each pane says its terminal ended and offers a new one of its own', async () => {
  const session = await startWorkspaceApp();
  let again = null;
  try {
    const before = await twoTerminals(session.app);
    await session.app.uiStateSettled();
    const saved = JSON.parse(fs.readFileSync(`${session.app.home}/.halvane/pc-ui.json`, 'utf8'));
    const wins = (n) => (n.dir ? [...wins(n.first), ...wins(n.second)] : (n.tabs || []).map((t) => t.win));
    assert.deepEqual(wins(saved.ws.w1.layout), before.map((x) => x.wins[0]), 'the saved layout');
    // The app quits as a user quits it; its session ends the tmux server, and the next one runs
    // with a socket folder of its own, empty, as after a reboot.
    const home = session.app.home;
    await session.app.invoke('quit_app').catch(() => {});
    await session.app.waitFor(() => session.app.appEnded(), 15000);
    await session.app.stop();
    session.app = null;
    const joins = daemonLog(home, 'term-join').length;
    again = await AppSession.start({ home, binary: path.join(session.layout, 'bin', 'halvane') });
    await again.waitFor(async () => !(await again.invoke('terminal_local_endpoint')).error, 60000);

    await offersWait(again, before);
    assert.equal(daemonLog(home, 'term-join').length, joins, 'no pane joined a terminal');
    assert.deepEqual((await again.invoke('tmux_list_windows', { localPath: 'proj' })).value, [], 'nor made one');
    await takeOffers(again, before);
  } finally {
    if (again) {
      tmux(again, ['kill-server']);
      await again.stop();
    }
    await session.stop();
  }
});
