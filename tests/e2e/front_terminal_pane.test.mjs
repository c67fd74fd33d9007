// Terminal panes in the real app: a pane view (mounted through the page's own pane module in a fixed
// box over the page, until the workspace view hosts them) streams a real shell of the private tmux server through the fake daemon's
// terminal listener; keys go in through WebDriver's keyboard.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  ENTER, MOUNT_PANE, press, sendKeys, startTerminalApp, stopTerminalApp, tmux, typed,
} from './front_terminal_support.mjs';
import { spawn } from 'node:child_process';
import { daemonLog, runProgram } from './harness.mjs';

let s;
let win;
before(async () => {
  s = await startTerminalApp();
  fs.mkdirSync(path.join(s.app.home, 'proj'));
  const made = await s.app.invoke('tmux_new_window', { localPath: 'proj' });
  if (made.error) throw new Error(made.error);
  win = made.value.index;
});
after(async () => { if (s) await stopTerminalApp(s); });

const mountPane = (id, tabs, ctx) => s.app.run(MOUNT_PANE, [id, tabs, ctx]);
const paneText = (id) => s.app.execute('return window.__pv[arguments[0]].text()', [id]);
const waitText = (id, re, ms = 8000) => s.app.waitFor(async () => re.test(await paneText(id)), ms);

const CTRL = '\uE009';
const ctrl = (c) => [{ type: 'keyDown', value: CTRL }, ...press(c), { type: 'keyUp', value: CTRL }];
const keys = (actions) => sendKeys(s.app, actions);

const terminalWidth = () => tmux(s.app, ['display', '-p', '-t', `=hvn-proj--t-${win}:`, '#{window_width}']);

test('a terminal pane shows the shell, takes typed input, and its size reaches tmux', async () => {
  const m = await mountPane('p1-live', [{ win, title: 'sh' }], { isLocal: true, localPath: 'proj', hostDeviceId: null });
  assert.ok(!m.error, m.error);
  await s.app.waitFor(() => s.app.execute("return window.__pv['p1-live'].pane.channel.state.live"), 15000);
  // A machine without a GPU render node draws its pages without the GPU, and terminals on the 2D
  // canvas (WebGL there is a software rasteriser read back every frame).
  let gpu = false;
  try { gpu = fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD')); } catch (_) { /* no GPU */ }
  assert.deepEqual(await s.app.execute("return [window.__HALVANE__.graphics.accelerated, window.__pv['p1-live'].pane.renderer]"),
    [gpu, gpu ? 'webgl' : 'canvas']);
  // The pane asked for its own terminal.
  assert.equal(daemonLog(s.app.home, 'term-join').at(-1).session, `hvn-proj--t-${win}`);
  await s.app.execute("window.__pv['p1-live'].pane.focus()");
  await keys([...typed('echo hal""vane-$((6*7))'), ...press(ENTER)]);
  await waitText('p1-live', /halvane-42/);

  // The grid can still change once the page's fonts have loaded: tmux follows the pane's grid as it is.
  const paneCols = () => s.app.execute("return window.__pv['p1-live'].pane.term.cols");
  const cols = await s.app.waitFor(async () => {
    const c = await paneCols();
    return terminalWidth() === String(c) ? c : null;
  }, 5000, async () => `tmux ${terminalWidth()} cols ${await paneCols()}`);
  await s.app.execute("window.__pv['p1-live'].box.style.width = '1000px'");
  const wider = await s.app.waitFor(async () => {
    const c = await s.app.execute("return window.__pv['p1-live'].pane.term.cols");
    return c > cols ? c : null;
  }, 5000);
  await s.app.waitFor(() => terminalWidth() === String(wider), 5000);
});

test('a flood of output is drawn a few times a second, and its end is drawn', async () => {
  const line = 'compiling \x1b[32mmodule\x1b[0m the quick brown fox jumps over the lazy dog\n';
  fs.writeFileSync(path.join(s.app.home, 'proj', 'flood.txt'), line.repeat(Math.ceil((2 << 20) / line.length)));
  const started = await s.app.run(`
    const { pane } = window.__pv['p1-live'];
    const term = pane.term;
    const core = term._core;
    // The pacing works on the emulator's own frame scheduling: all of it must be there.
    const paced = [Object.hasOwn(core._renderService._renderDebouncer, 'refresh'),
      Object.hasOwn(core.viewport, '_refresh'), Object.hasOwn(core, '_syncTextArea')];
    const seen = window.__flood = { renders: [], paced, endAt: 0 };
    const drawn = term.onRender((e) => seen.renders.push({ at: performance.now(), end: e.end }));
    // When the end of the output has been read: the marker on one of the rows above the cursor.
    const parsed = term.onWriteParsed(() => {
      const b = term.buffer.active;
      for (let y = b.baseY + b.cursorY; y >= Math.max(0, b.baseY + b.cursorY - 3) && !seen.endAt; y--) {
        if (b.getLine(y)?.translateToString(true) === 'FLOOD-END') seen.endAt = performance.now();
      }
    });
    seen.off = () => { drawn.dispose(); parsed.dispose(); };
    seen.t0 = performance.now();
    term.input('cat flood.txt; echo FLOOD""-END\\r');
    return paced;`);
  assert.deepEqual(started.value, [true, true, true], started.error);
  const flood = 'const f = window.__flood; return { endAt: f.endAt, t0: f.t0, renders: f.renders.length, last: f.renders.at(-1) }';
  // The last rows are drawn after the end of the output was read.
  const last = await s.app.waitFor(() => s.app.execute(
    'const f = window.__flood; return f.endAt ? f.renders.find((r) => r.at >= f.endAt) : null'), 20000,
  () => s.app.execute(flood));
  assert.equal(last.end, await s.app.execute("return window.__pv['p1-live'].pane.term.rows - 1"));
  const { renders, t0, endAt } = await s.app.execute('window.__flood.off(); return window.__flood');
  const during = renders.filter((r) => r.at < endAt).length;
  assert.ok(during <= Math.ceil((endAt - t0) / 100) + 3, `${during} frames in ${Math.round(endAt - t0)} ms`);
});

test('Ctrl+B pressed twice sends one 0x02', async () => {
  await keys([...typed('head -c 2 | od -An -tx1'), ...press(ENTER)]);
  await new Promise((r) => setTimeout(r, 500));  // head is reading
  const before = daemonLog(s.app.home, 'term-in').length;
  await keys([...ctrl('b'), ...ctrl('b'), ...typed('z'), ...press(ENTER)]);
  await waitText('p1-live', /^\s*02 7a\s*$/m);
  const sent = Buffer.concat(daemonLog(s.app.home, 'term-in').slice(before).map((e) => Buffer.from(e.b64, 'base64')));
  assert.deepEqual([...sent], [0x02, 0x7a, 0x0d]);
});

test('function keys, Insert, Ctrl+Left, Alt+b and the cursor keys in application mode arrive as a terminal sends them', async () => {
  await keys([...typed("printf '\\033[?1h'; cat -v"), ...press(ENTER)]);
  await s.app.waitFor(() => s.app.execute("return window.__pv['p1-live'].pane.term.modes.applicationCursorKeysMode"), 5000);
  const before = daemonLog(s.app.home, 'term-in').length;
  const F5 = '\uE035';
  const UP = '\uE013';
  const LEFT = '\uE012';
  const INSERT = '\uE016';
  const ALT = '\uE00A';
  await keys([...press(F5), ...press(UP), ...ctrl(LEFT), ...press(INSERT),
    { type: 'keyDown', value: ALT }, ...press('b'), { type: 'keyUp', value: ALT }, ...press(ENTER)]);
  await waitText('p1-live', /^\^\[\[15~\^\[OA\^\[\[1;5D\^\[\[2~\^\[b$/m);
  const sent = Buffer.concat(daemonLog(s.app.home, 'term-in').slice(before).map((e) => Buffer.from(e.b64, 'base64'))).toString('latin1');
  assert.equal(sent, '\x1b[15~\x1bOA\x1b[1;5D\x1b[2~\x1bb\r');
  await keys(ctrl('d'));
  await keys([...typed(`printf '\\033[?1l'; echo keys""-done`), ...press(ENTER)]);
  await waitText('p1-live', /^keys-done$/m);
});

test('a pasted text containing the end of a bracketed paste arrives without it', async () => {
  await keys([...typed('cat > ~/pasted.txt'), ...press(ENTER)]);
  await new Promise((r) => setTimeout(r, 500));
  const pasted = await s.app.run(`
    const pane = window.__pv['p1-live'].pane;
    const dt = new DataTransfer();
    dt.setData('text/plain', args[0]);
    pane.textarea.dispatchEvent(new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: dt }));
    return true;`, ['one\x1b[201~two\n']);
  assert.ok(!pasted.error, pasted.error);
  // The pane looks for copied files first; the text goes once that answered (the shell echoes it).
  await waitText('p1-live', /^onetwo$/m);
  await keys(ctrl('d'));
  // cat has ended when the shell takes a command again.
  await keys([...typed('echo pas""te-done'), ...press(ENTER)]);
  await waitText('p1-live', /^paste-done$/m).catch(async (e) => { throw new Error(e.message + '\n' + await paneText('p1-live')); });
  assert.equal(fs.readFileSync(path.join(s.app.home, 'pasted.txt'), 'utf8'), 'onetwo\n');
});

// A real middle click: the engine reports it as a paste of the clipboard; the primary selection is
// what reaches the shell.
test('a middle click on the terminal pastes the primary selection, not the clipboard', async () => {
  const owners = [];
  const own = async (selection, text) => {
    const file = path.join(s.app.home, `${selection}.txt`);
    fs.writeFileSync(file, text);
    owners.push(spawn('xclip', ['-quiet', '-selection', selection, '-i', file], { env: s.app.env, stdio: 'ignore' }));
    await s.app.waitFor(async () => (await runProgram('xclip', ['-o', '-selection', selection], s.app.env)).stdout === text, 5000);
  };
  try {
    await own('primary', 'echo from-the-sel""ection');
    await own('clipboard', 'echo from-the-clip""board');
    const before = daemonLog(s.app.home, 'term-in').length;
    const box = await s.app.windowRect();
    await runProgram('xdotool', ['mousemove', String(box.x + 380), String(box.y + 250)], s.app.env);
    await runProgram('xdotool', ['click', '2'], s.app.env);
    const typedIn = () => Buffer.concat(daemonLog(s.app.home, 'term-in').slice(before).map((e) => Buffer.from(e.b64, 'base64'))).toString('utf8');
    await s.app.waitFor(() => typedIn().includes('from-the-sel""ection'), 5000);
    await keys(press(ENTER));
    await waitText('p1-live', /^from-the-selection$/m);
    assert.doesNotMatch(typedIn(), /clip/);
  } finally {
    for (const o of owners) o.kill();
  }
});

test('a second pane of the terminal shows the owner\'s grid until it takes the size', async () => {
  const m = await mountPane('p3-view', [{ win, title: 'sh' }], { isLocal: true, localPath: 'proj', hostDeviceId: null });
  assert.ok(!m.error, m.error);
  await s.app.waitFor(() => s.app.execute("return window.__pv['p3-view'].pane.channel.state.live"), 15000);
  const grid = (id) => s.app.execute('const p = window.__pv[arguments[0]].pane; return [p.term.cols, p.term.rows, p.channel.state.isOwner]', [id]);
  const [ownerCols, ownerRows] = await grid('p1-live');
  // The newcomer is a viewer: exactly the owner's grid, and the owner cover offers the size.
  assert.deepEqual(await grid('p3-view'), [ownerCols, ownerRows, false]);
  const claim = await s.app.waitFor(async () => {
    const found = await s.app.client.session('POST', '/element',
      { using: 'css selector', value: '[data-pane-id="p3-view"] .owner-cover-claim' }).catch(() => null);
    const ref = found && Object.values(found)[0];
    if (!ref) return null;
    return (await s.app.client.session('GET', `/element/${ref}/displayed`)) ? ref : null;
  }, 5000);
  const sentByOwner = () => daemonLog(s.app.home, 'term-ctl').filter((e) => e.conn === ownerConn && JSON.parse(e.text).type === 'resize').length;
  const ownerConn = daemonLog(s.app.home, 'term-open').filter((e) => e.query.paneId === 'p1-live').at(-1).conn;
  const before = sentByOwner();
  await s.app.client.session('POST', `/element/${claim}/click`, {});
  // The size follows the claimer; the former owner becomes a viewer of that grid and sends no size.
  const taken = await s.app.waitFor(async () => {
    const g = await grid('p3-view');
    return g[2] && g[0] !== ownerCols ? g : null;
  }, 5000);
  await s.app.waitFor(() => terminalWidth() === String(taken[0]), 5000);
  await s.app.waitFor(async () => JSON.stringify(await grid('p1-live')) === JSON.stringify([taken[0], taken[1], false]), 5000);
  await s.app.execute("window.__pv['p1-live'].box.style.width = '980px'");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(sentByOwner(), before);
  // The claimer leaves: nobody owns the size, and the remaining pane sets it again.
  await s.app.execute("window.__pv['p3-view'].pane.dispose(); window.__pv['p3-view'].box.remove()");
  await s.app.waitFor(async () => (await grid('p1-live'))[2] === true, 5000);
  const back = await s.app.waitFor(async () => {
    const g = await grid('p1-live');
    return g[0] > taken[0] ? g : null;
  }, 5000);
  await s.app.waitFor(() => terminalWidth() === String(back[0]), 5000);
});

test('a remote terminal under the policy "required" without keys fails with E2EE_REQUIRED', async () => {
  const ctl = path.join(s.app.home, '.fake-daemon', 'script.json');
  const script = JSON.parse(fs.readFileSync(ctl, 'utf8'));
  fs.writeFileSync(ctl, JSON.stringify({ ...script,
    replies: { 'e2ee.viewerOffer': { line: { ok: true, result: { ok: false, code: 'E2EE_NO_KEY' } } } } }));
  // The page's encryption policy says "required" (the check the encryption module publishes).
  await s.app.run("(await import('/js/channels/e2ee-policy.js')).setE2eePolicy(() => true); return true;");
  const m = await mountPane('p2-remote', [{ win: 3, title: 'sh' }], { isLocal: false, localPath: 'proj', hostDeviceId: 7 });
  assert.ok(!m.error, m.error);
  const want = await s.app.run("const { t } = await import('/js/i18n/index.js'); " +
    "return t('터미널 연결 실패: {error}', { error: t(\"종단간 암호화가 '항상' 으로 설정돼 있어 평문으로 보낼 수 없어요\") });");
  const line = want.value;
  await s.app.waitFor(async () => (await paneText('p2-remote')).includes(line), 8000);
  await s.app.execute("window.__pv['p2-remote'].pane.dispose()");
  fs.writeFileSync(ctl, JSON.stringify(script));
  assert.equal(daemonLog(s.app.home, 'request').filter((e) => e.cmd === 'e2ee.viewerOffer').length >= 1, true);
});
