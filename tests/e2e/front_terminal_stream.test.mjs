// The terminal stream live: the page's channel and stream rules against the fake daemon's terminal
// listener, with a real shell in the app's private tmux server behind it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { MOUNT_STREAM, daemonLog, startTerminalApp, stopTerminalApp, tmux } from './front_terminal_support.mjs';

let s;
before(async () => { s = await startTerminalApp(); });
after(async () => { if (s) await stopTerminalApp(s); });

const pageText = () => s.app.execute('return window.__tl ? window.__tl.text() : ""');
const session = () => daemonLog(s.app, 'term-join').at(-1)?.session;
const lostLines = async () => (await pageText()).split(await s.app.execute('return window.__tl.lost')).length - 1;
const windowSize = () => tmux(s.app, ['display', '-p', '-t', `=${session()}:`, '#{window_width}x#{window_height}']);

test('a terminal joins with a snapshot, streams output, takes input and resizes tmux', async () => {
  const mounted = await s.app.run(MOUNT_STREAM, ['proj']);
  assert.ok(!mounted.error, mounted.error);
  await s.app.waitFor(() => s.app.execute('return window.__tl.channel.state.live'), 10000);
  // The first viewer owns the size: its fitted grid reached tmux.
  const grid = await s.app.execute('return [window.__tl.term.cols, window.__tl.term.rows]');
  await s.app.waitFor(() => windowSize() === `${grid[0]}x${grid[1]}`, 5000);

  await s.app.execute("window.__tl.term.input('echo hal\"\"vane-$((6*7))\\r')");
  await s.app.waitFor(async () => /halvane-42/.test(await pageText()), 5000);

  // A larger box: the fit sends the new grid, tmux takes it, the viewer keeps exactly that grid.
  await s.app.execute("window.__tl.box.style.width = '960px'; window.__tl.box.style.height = '520px'; window.__tl.fitNow(false);");
  const bigger = await s.app.execute('return [window.__tl.term.cols, window.__tl.term.rows]');
  assert.ok(bigger[0] > grid[0] && bigger[1] > grid[1], `${bigger} after ${grid}`);
  await s.app.waitFor(() => windowSize() === `${bigger[0]}x${bigger[1]}`, 5000);
  const resizes = daemonLog(s.app, 'term-ctl').map((e) => JSON.parse(e.text)).filter((m) => m.type === 'resize');
  assert.deepEqual(resizes.at(-1), { type: 'resize', cols: bigger[0], rows: bigger[1] });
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
  assert.equal(daemonLog(s.app, 'term-join').length, 2);
});

test('the end of the terminal reaches the viewer as its end, not as a lost connection', async () => {
  await s.app.execute("window.__tl.term.input('exit\\r')");
  await s.app.waitFor(() => s.app.execute('return window.__tl.channel.socket === null'), 5000);
  // No reconnection is scheduled after an end: the pool's recovery decides what comes next.
  assert.equal(await s.app.execute('return window.__tl.exits'), 1);
  assert.equal(await s.app.execute('return window.__tl.channel.reconnectPending()'), false);
  assert.equal(await lostLines(), 0);  // the repaint after the reconnect cleared the earlier one
});

test('a remote terminal under the policy "required" without keys fails its open, never going plain', async () => {
  // This computer's daemon has no keys: its viewer offer says so.
  const ctl = path.join(s.app.home, '.fake-daemon', 'script.json');
  const script = JSON.parse(fs.readFileSync(ctl, 'utf8'));
  fs.writeFileSync(ctl, JSON.stringify({ ...script,
    replies: { 'e2ee.viewerOffer': { line: { ok: true, result: { ok: false, code: 'E2EE_NO_KEY' } } } } }));
  const got = await s.app.run(`
    const { createTerminalChannel } = await import('/js/terminal-channel.js');
    const { api } = await import('/js/api.js');
    const { t } = await import('/js/i18n/index.js');
    const written = [];
    let starts = 0;
    let sockets = 0;
    const ch = createTerminalChannel({
      target: () => ({ isLocal: false, cwd: 'proj', paneId: 'tl-2', hostDeviceId: 7, deviceId: 42, cols: 80, rows: 24, required: true }),
      viewerOffer: (req) => api.e2eeLocal('e2ee.viewerOffer', req),
      cloudStart: (req) => { starts += 1; return api.cloudTerminalStart(req.cwd, req.hostDeviceId, req.paneId, req); },
      viewerAccept: (req) => api.e2eeLocal('e2ee.viewerAccept', req),
      createSocket: (url) => { sockets += 1; return new WebSocket(url); },
      effects: () => {},
      write: (d) => written.push(String(d)),
      mounted: () => true,
      t,
    });
    await ch.open(null);
    const pending = ch.reconnectPending();
    ch.dispose();
    return { written, starts, sockets, pending, want: t('터미널 연결 실패: {error}', { error: 'E2EE_REQUIRED' }) };`);
  fs.writeFileSync(ctl, JSON.stringify(script));
  assert.ok(!got.error, got.error);
  const { written, starts, sockets, pending, want } = got.value;
  assert.deepEqual(written, ['\n\x1b[31m' + want + '\x1b[0m\r\n']);
  assert.deepEqual({ starts, sockets, pending }, { starts: 0, sockets: 0, pending: true });
  const offers = daemonLog(s.app, 'request').filter((e) => e.cmd === 'e2ee.viewerOffer');
  assert.equal(offers.length, 1);
});
