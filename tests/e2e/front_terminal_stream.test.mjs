// The terminal stream live: the page's channel and stream rules against the fake daemon's terminal
// listener, with a real shell in the app's private tmux server behind it.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import fs from 'node:fs';
import { childProcesses, daemonControl, daemonLog } from './harness.mjs';
import { MOUNT_STREAM, startTerminalApp, stopTerminalApp, tmux } from './front_terminal_support.mjs';

let s;
before(async () => { s = await startTerminalApp(); });
after(async () => { if (s) await stopTerminalApp(s); });

const pageText = () => s.app.execute('return window.__tl ? window.__tl.text() : ""');
const session = () => daemonLog(s.app.home, 'term-join').at(-1)?.session;
const lostLines = async () => (await pageText()).split(await s.app.execute('return window.__tl.lost')).length - 1;
const windowSize = () => tmux(s.app, ['display', '-p', '-t', `=${session()}:`, '#{window_width}x#{window_height}']);

test('a terminal joins with a snapshot, streams output, takes input and resizes tmux', async () => {
  const mounted = await s.app.run(MOUNT_STREAM, ['proj']);
  assert.ok(!mounted.error, mounted.error);
  await s.app.waitFor(() => s.app.execute('return window.__tl.channel.state.live'), 10000);
  // The first viewer owns the size: its fitted grid reached tmux.
  const grid = await s.app.execute('return [window.__tl.term.cols, window.__tl.term.rows]');
  await s.app.waitFor(() => windowSize() === `${grid[0]}x${grid[1]}`, 10000)
    .catch((e) => { throw new Error(`${e.message}: grid ${grid}, tmux ${windowSize()}`); });

  await s.app.execute("window.__tl.term.input('echo hal\"\"vane-$((6*7))\\r')");
  await s.app.waitFor(async () => /halvane-42/.test(await pageText()), 5000).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await pageText())}`); });

  // A larger box: the fit sends the new grid, tmux takes it, the viewer keeps exactly that grid.
  await s.app.execute("window.__tl.box.style.width = '960px'; window.__tl.box.style.height = '520px'; window.__tl.fitNow(false);");
  const bigger = await s.app.execute('return [window.__tl.term.cols, window.__tl.term.rows]');
  assert.ok(bigger[0] > grid[0] && bigger[1] > grid[1], `${bigger} after ${grid}`);
  await s.app.waitFor(() => windowSize() === `${bigger[0]}x${bigger[1]}`, 5000);
  const resizes = daemonLog(s.app.home, 'term-ctl').map((e) => JSON.parse(e.text)).filter((m) => m.type === 'resize');
  assert.deepEqual(resizes.at(-1), { type: 'resize', cols: bigger[0], rows: bigger[1] });
});

test('the pages run with a bounded young generation; the terminals never see the setting', async () => {
  const environ = (pid) => fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  const pages = childProcesses(s.app.appPid()).filter((p) => p.cmd.includes('WebKitWebProcess'));
  assert.ok(pages.length > 0, 'no web process');
  for (const p of pages) assert.ok(environ(p.pid).includes('JSC_gcMaxHeapSize=33554432'), `web process ${p.pid}`);
  for (const what of ['#{pid}', '#{pane_pid}']) {
    const pid = Number(tmux(s.app, ['display', '-p', '-t', `=${session()}:`, what]));
    assert.ok(pid > 0, what);
    assert.ok(!environ(pid).some((v) => v.startsWith('JSC_')), `${what} ${pid}`);
  }
});

test('an output frame lost on the way makes the viewer ask to resume, and a repaint follows', async () => {
  // The daemon loses the next output frame on the way (the echo of the first command); the second
  // command's output is the frame after the gap.
  const hello = () => daemonLog(s.app.home, 'term-ctl').map((e) => JSON.parse(e.text)).find((m) => m.type === 'hello');
  const seen = await s.app.execute('return window.__tl.channel.state.lastSeq');
  assert.equal((await daemonControl(s.app.home, { op: 'termSkipNext' })).ok, true);
  await s.app.execute("window.__tl.term.input('echo gap-0\\r')");
  await sleep(300);
  await s.app.execute("window.__tl.term.input('echo gap-1\\r')");
  await s.app.waitFor(() => hello() !== undefined, 5000);
  const epoch = await s.app.execute('return window.__tl.channel.state.epoch');
  // The viewer names the last frame it got before the gap (output still on its way when the loss
  // was armed may have come first).
  const h = hello();
  assert.deepEqual({ ...h, lastSeq: undefined }, { type: 'hello', lastSeq: undefined, epoch });
  assert.ok(h.lastSeq >= seen, `${h.lastSeq} < ${seen}`);
  // The answer is a snapshot on the same socket: the viewer is live on it and streams on.
  assert.equal(daemonLog(s.app.home, 'term-join').length, 1);
  await s.app.waitFor(() => daemonLog(s.app.home, 'term-snapshot').length === 2, 5000);
  await s.app.execute("window.__tl.term.input('echo after-gap\\r')");
  await s.app.waitFor(async () => /^after-gap$/m.test(await pageText()), 5000);
});

test('a lost connection reconnects and repaints from a snapshot', async () => {
  // The marker stays in the repaint; output after the reconnect streams again.
  await s.app.execute("window.__tl.term.input('echo mark\"\"er-one\\r')");
  await s.app.waitFor(async () => /marker-one/.test(await pageText()), 5000);
  await s.app.execute('window.__tl.channel.socket.close()');
  await s.app.waitFor(async () => (await lostLines()) === 1, 5000);
  await s.app.waitFor(() => s.app.execute('return window.__tl.channel.state.live'), 10000);
  const text = await pageText();
  assert.match(text, /marker-one/);
  await s.app.execute("window.__tl.term.input('echo mark\"\"er-two\\r')");
  await s.app.waitFor(async () => /marker-two/.test(await pageText()), 5000);
  assert.equal(daemonLog(s.app.home, 'term-join').length, 2);
});

test('the end of the terminal reaches the viewer as its end, not as a lost connection', async () => {
  await s.app.execute("window.__tl.term.input('exit\\r')");
  await s.app.waitFor(() => s.app.execute('return window.__tl.channel.socket === null'), 5000);
  // No reconnection is scheduled after an end: the pool's recovery decides what comes next.
  assert.equal(await s.app.execute('return window.__tl.exits'), 1);
  assert.equal(await s.app.execute('return window.__tl.channel.reconnectPending()'), false);
  assert.equal(await lostLines(), 0);  // the repaint after the reconnect cleared the earlier one
});
