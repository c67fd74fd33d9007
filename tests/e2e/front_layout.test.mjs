// The tiling layout in the real app, with the fake daemon (its terminal listener streaming the
// private tmux server) and the fake backend: the first opening of a workspace gets a terminal of the
// pool, a split adds a second pane with a terminal of its own, and both come back after a page
// reload with the same terminals, none created again; a file dropped from the desktop lands quoted
// in the shell under the pointer; the daemon's pool notice adopts a terminal made behind the app.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { BUILD_DIR, daemonControl, daemonLog, runProgram, stopChild, uiCommand } from './harness.mjs';
import {
  ENTER, press, sendKeys, startWorkspaceApp, tmux, typed,
} from './front_terminal_support.mjs';


let session;
let app;
before(async () => {
  session = await startWorkspaceApp();
  app = session.app;
});
after(() => session?.stop());

// The active layout's panes with their terminals, the pane views mounted and what they attach to.
const panes = () => app.run(`
  const { state } = await import('/js/core/store.js');
  const { getPane } = await import('/js/terminal/pane.js');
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
  const split = await app.run(`const store = await import('/js/core/store.js'); return store.splitFocused('h', 'terminal', { fresh: true });`);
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
  await app.waitFor(() => app.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  const after = await app.waitFor(async () => {
    const r = (await panes()).value;
    return r && r.out.length === 2 && r.out.every((p) => p.shown && p.attached !== null) && r;
  }, 20000);
  assert.deepEqual(after.out.map((p) => [p.id, p.wins, p.attached]),
    [[a.id, a.wins, a.wins[0]], [b.id, b.wins, b.wins[0]]]);
  assert.deepEqual(await pool(), [a.wins[0], b.wins[0]].sort(), 'no terminal was created again');
});

// The pane's shell typed `printf '%s\n' >~/drop.out ` and the file is dropped onto that pane from a
// drag source on the desktop: the staged path goes in shell-quoted, so Enter prints it unchanged. The
// name holds a ^C and a line feed: as bytes they would drop the typed line and run `touch PWNED`.
test('a file dropped from the desktop onto a terminal pane reaches its shell quoted, its controls as escapes', async () => {
  const target = (await panes()).value.out[0];
  await app.waitFor(() => app.run(`const { getPane } = await import('/js/terminal/pane.js');
    return !!getPane(args[0])?.channel?.state.live;`, [target.id]).then((r) => r.value), 20000);
  const file = path.join(app.home, "it's a\x03 touch PWNED\n.txt");
  fs.writeFileSync(file, 'dropped');
  await app.run(`window.__drops = [];
    window.__overs = [];
    await window.__HALVANE__.event.listen('hvn-drag', (e) => {
      if (e.payload.kind === 'drop') window.__drops.push(e.payload);
      if (e.payload.kind === 'over') window.__overs.push([e.payload.x, e.payload.y]);
    });
    const { getPane } = await import('/js/terminal/pane.js');
    getPane(args[0]).focus();
    return true;`, [target.id]);
  const out = path.join(app.home, 'drop.out');
  const typedBefore = daemonLog(app.home, 'term-in').length;
  await sendKeys(app, typed("printf '%s\\n' >~/drop.out "));

  // The middle of the pane on the screen: the view fills the window.
  const win = await app.windowRect();
  const box = await app.execute(`const r = document.querySelector('#wsView .lv-slot[data-pane="' + arguments[0] + '"]')
    .getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round);`, [target.id]);
  const [x, y] = [win.x + box[0], win.y + box[1]];
  const source = spawn(path.join(BUILD_DIR, 'tests', 'support', 'drag_source'), [file],
    { env: app.env, stdio: ['ignore', 'pipe', 'inherit'] });
  let drop;
  try {
    await new Promise((resolve) => source.stdout.once('data', resolve));
    const xdo = (...a) => runProgram('xdotool', a.map(String), app.env);
    await xdo('mousemove', 45, 45);
    await xdo('mousedown', 1);
    for (const [px, py] of [[55, 55], [80, 80], [(80 + x) >> 1, (80 + y) >> 1], [x - 10, y - 10], [x, y]]) {
      await xdo('mousemove', px, py);
      await sleep(80);
    }
    // Released once the app has answered the drag at its last position: a release before that
    // answer reaches the source ends the drag with a leave instead of a drop.
    await app.waitFor(() => app.execute('return window.__overs.some(([x, y]) => x === arguments[0] && y === arguments[1])', box), 5000);
    await xdo('mouseup', 1);
    drop = await app.waitFor(async () => (await app.execute('return window.__drops[0] || null')), 5000);
  } finally {
    await stopChild(source);
  }
  const [staged] = drop.paths;
  assert.ok(staged.endsWith("/it's a\x03 touch PWNED\n.txt"), staged);
  const quoted = "$'" + staged.replaceAll("'", "\\'").replaceAll('\x03', '\\x03').replaceAll('\n', '\\x0a') + "' ";
  const typedIn = () => Buffer.concat(daemonLog(app.home, 'term-in').slice(typedBefore).map((e) => Buffer.from(e.b64, 'base64'))).toString('utf8');
  await app.waitFor(() => typedIn().includes(quoted), 5000).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify({ drop, typed: typedIn(), quoted })}`);
  });
  await sendKeys(app, press(ENTER));
  await app.waitFor(() => fs.existsSync(out) && fs.readFileSync(out, 'utf8').endsWith('\n'), 5000).catch((e) => {
    const screen = tmux(app, ['capture-pane', '-p', '-t', `=hvn-proj--t-${target.wins[0]}:`]);
    throw new Error(`${e.message}; the shell shows:\n${screen}\nand got ${JSON.stringify(typedIn())}`);
  });
  assert.equal(fs.readFileSync(out, 'utf8'), staged + '\n');
  assert.equal(fs.readFileSync(staged, 'utf8'), 'dropped');
  assert.doesNotMatch(typedIn().replaceAll('\x1b[200~', '').replaceAll('\x1b[201~', ''), /[\x00-\x08\x0a-\x0c\x0e-\x1f\x7f]/);
  assert.ok(!fs.existsSync(path.join(app.home, 'proj', 'PWNED')) && !fs.existsSync(path.join(app.home, 'PWNED')), 'nothing ran');
});

// The daemon tells the window that the terminal pool changed: the reconciliation runs at once,
// before the answer goes back, and a terminal made straight in tmux becomes a tab.
test('a pool notice through the daemon\'s local UI channel adopts a terminal made behind the app', async () => {
  await app.waitFor(async () => (await daemonControl(app.home, { op: 'status' })).ui.length > 0, 15000);
  // Each reconciliation lists the shared surfaces once it has listed the terminals. The 7 s loop
  // is held right after one of its ticks has done so (that tick saw no new terminal), so that only
  // the notice explains an adoption now; it runs again afterwards.
  const lists = () => daemonLog(app.home, 'request').filter((e) => e.cmd === 'surface.list').length;
  const ticks = lists();
  await app.waitFor(() => lists() > ticks, 10000);
  const loop = async (on) => {
    const r = await app.run(`const store = await import('/js/core/store.js'); const stop = store.startPoolLoop(); if (!${on}) stop();`);
    assert.ok(!(r && 'error' in r), JSON.stringify(r));
  };
  await loop(false);
  try {
    const held = lists();
    const made = 7001;
    tmux(app, ['new-session', '-d', '-s', `hvn-proj--t-${made}`, '-c', path.join(app.home, 'proj')]);
    assert.ok(tmux(app, ['list-sessions', '-F', '#{session_name}']).split('\n').includes(`hvn-proj--t-${made}`));

    const answer = await uiCommand(app, 'pool.changed', {}, 15000);
    const shown = (await panes()).value.out.flatMap((p) => p.wins);
    assert.match(answer.uiId, /^loc-\d+$/);
    assert.equal(answer.ok, true);
    assert.ok(shown.includes(made), `the tabs ${JSON.stringify(shown)} show the new terminal when the answer comes`);
    assert.ok(lists() > held, 'the notice reconciled before its answer');
  } finally {
    await loop(true);
  }
});
