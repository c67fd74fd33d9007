// Terminals in the app, live: a shell in the app's private tmux server behind the fake daemon's
// terminal listener, shown in a terminal pane of the page (its channel, stream rules, xterm.js
// with the pane's renderer).
//  1. Output throughput: a pane prints a 6 MiB file (text with colour changes); the time from the
//     command to the last byte parsed by xterm.js, against the time tmux itself takes to hand the
//     same output to a control-mode client that does nothing with it (goal >= 0.95: no stream
//     from a control-mode client can be faster). For scale, also writing the same bytes (as
//     received) into a fresh xterm.js of the same size, options and renderer in the same page:
//     that parses as fast as the page can and draws every frame, so it sets no goal.
//     And, to tell the page's share from the way there: the same stream received by the page but not
//     written into xterm.js (only the marker's frame is), in rounds of its own.
//  2. Key-to-echo: a key pressed in the pane (from its keydown in the page) until the shell's echo
//     is written into xterm.js, against a bare
//     WebSocket round trip to the same listener plus tmux's own echo (a control-mode client sending
//     the same key to a shell of the same server and reading it back). Reports the ratio.
// The machine is shared: each figure and its reference are taken in turns (a round of one, then a
// round of the other), so a change of load while the benchmark runs weighs on both alike.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { BUILD_DIR } from '../../tests/e2e/harness.mjs';
import { median, summary } from '../support.mjs';
import { MOUNT_PANE, startTerminalApp, stopTerminalApp, tmux } from '../../tests/e2e/front_terminal_support.mjs';

const FLOOD_BYTES = 6 << 20;
// tmux's own output of the same file varies by a fifth from round to round on a shared machine:
// the median of nine rounds moves less than that of five.
const ROUNDS = 9;
const KEYS = 40;
const KEY_BLOCKS = 4;
// The page's clock ticks in whole milliseconds: the mean of many samples resolves finer. The
// median of such samples is a whole number too (the ratio jumps by a third between 2 and 3 ms),
// so the goal is judged on the mean of the middle half, which resolves finer and, like the median,
// leaves out the samples a busy machine spoils.
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const midMean = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  const q = Math.floor(sorted.length / 4);
  return mean(sorted.slice(q, sorted.length - q));
};

// BENCH_CPU=1 prints, for each output round, the processor time each program took (by name;
// BENCH_CPU=threads by thread name), and for tmux's server and the daemon (whose listener is tmux's
// control-mode client) their time on a processor, their time waiting for one and how often they
// slept. tmux hands a control-mode client its output only as fast as the client reads it: a
// listener waiting for a processor slows the stream as much as tmux waiting for one.
const TICK_MS = 10;
function cpuByTask() {
  const out = new Map();
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let tasks = [pid];
    try {
      if (process.env.BENCH_CPU === 'threads') tasks = fs.readdirSync(`/proc/${pid}/task`).map((t) => `${pid}/task/${t}`);
    } catch (_) { /* gone */ }
    for (const task of tasks) {
      try {
        const st = fs.readFileSync(`/proc/${task}/stat`, 'utf8');
        const close = st.lastIndexOf(')');
        const f = st.slice(close + 2).split(' ');
        out.set(task, { comm: st.slice(st.indexOf('(') + 1, close), t: (Number(f[11]) + Number(f[12])) * TICK_MS });
      } catch (_) { /* gone */ }
    }
  }
  return out;
}
function cpuSince(before) {
  const by = new Map();
  for (const [task, v] of cpuByTask()) {
    const was = before.get(task);
    // A kernel worker's name changes with its work: such a task is left out.
    if (was && was.comm !== v.comm) continue;
    const d = v.t - (was ? was.t : 0);
    if (d > 0) by.set(v.comm, (by.get(v.comm) || 0) + d);
  }
  return [...by].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([c, t]) => `${c} ${t}`).join(', ');
}
// The scheduler's figures of the first process whose command line holds `cmd` and whose name
// starts with `comm`: ms on a processor, ms waiting for one, sleeps.
function schedOf(cmd, comm) {
  for (const pid of cmd ? fs.readdirSync('/proc') : [String(process.pid)]) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (cmd && !fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(cmd)) continue;
      if (cmd && !fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith(comm)) continue;
      const [run, wait] = fs.readFileSync(`/proc/${pid}/schedstat`, 'utf8').split(' ').map(Number);
      const slept = Number(/\nvoluntary_ctxt_switches:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
      return { run: run / 1e6, wait: wait / 1e6, slept };
    } catch (_) { /* gone */ }
  }
  return { run: 0, wait: 0, slept: 0 };
}
const SCHEDULED = [['tmux', 'halvane', 'tmux: server'], ['daemon', '@halvane', 'node'], ['this benchmark', '', '']];
async function cpuRound(label, fn) {
  if (!process.env.BENCH_CPU) return fn();
  const before = cpuByTask();
  const sched = SCHEDULED.map(([, cmd, comm]) => schedOf(cmd, comm));
  const v = await fn();
  SCHEDULED.forEach(([name, cmd, comm], i) => {
    const a = sched[i];
    const b = schedOf(cmd, comm);
    console.log(`  ${label}: ${name} ran ${(b.run - a.run).toFixed(0)} ms, waited for a processor ${(b.wait - a.wait).toFixed(0)} ms, slept ${b.slept - a.slept}x`);
  });
  console.log(`  ${label}: processor ms by program: ${cpuSince(before)}`);
  return v;
}

function floodText() {
  const parts = [];
  let n = 0;
  for (let i = 0; n < FLOOD_BYTES; i++) {
    const line = `${String(i).padStart(7, '0')} \x1b[3${i % 8}mcompiling module_${i % 997}.c\x1b[0m ` +
      'the quick brown fox jumps over the lazy dog 0123456789\n';
    parts.push(line);
    n += line.length;
  }
  return parts.join('');
}

// Page: prints the file in the stream terminal and times it, keeping the bytes as received.
// Answers {bytes, frames, renders, streamMs, ...}. With `args[1]` the output is received but only the
// frame that brings the marker is written into xterm.js (nor are the bytes kept).
const THROUGHPUT = `
  const [marker, receiveOnly] = args;
  const tl = window.__pv.bench;
  const term = tl.pane.term;
  const chunks = [];
  let tail = '';
  let seen = null;
  let first = 0;
  let last = 0;
  const done = new Promise((resolve) => { seen = resolve; });
  const write = term.write;
  term.write = function (data, cb) {
    if (data instanceof Uint8Array) {
      if (!chunks.length) first = performance.now();
      chunks.push(data);
      const end = data.subarray(Math.max(0, data.length - 256));
      tail = (tail + String.fromCharCode.apply(null, end)).slice(-512);
      if (tail.includes(marker)) { last = performance.now(); const r = seen; seen = () => {}; write.call(term, data, cb); write.call(term, '', () => r(performance.now())); return; }
      if (receiveOnly) {
        chunks.pop();
        cb?.();  // taken as parsed at once: the channel holds back only what waits to be parsed
        return;
      }
    }
    return write.call(term, data, cb);
  };
  // Time spent in the channel's message handling (decoding, rules, handing bytes to xterm.js).
  const sock = tl.pane.channel.socket;
  const onmessage = sock.onmessage;
  let handlerMs = 0;
  sock.onmessage = (ev) => { const a = performance.now(); onmessage(ev); handlerMs += performance.now() - a; };
  let renders = 0;
  const rd = term.onRender(() => { renders++; });
  const t0 = performance.now();
  term.input('cat ~/flood.txt; echo ' + marker.slice(0, 3) + '""' + marker.slice(3) + '\\r');
  const t1 = await done;
  term.write = write;
  rd.dispose();
  sock.onmessage = onmessage;
  const bytes = chunks.reduce((n, c) => n + c.length, 0);
  window.__received = chunks;
  return { bytes, renders, frames: chunks.length, handlerMs, firstMs: first - t0, arrivedMs: last - t0, streamMs: t1 - t0 };`;

// Page: writes the bytes the last stream round received into a fresh terminal of the stream
// terminal's size, options and renderer. Answers its time.
const DIRECT = `
  const tl = window.__pv.bench;
  const term = tl.pane.term;
  const chunks = window.__received;
  window.__received = null;
  const box = document.createElement('div');
  box.style.cssText = tl.box.style.cssText;
  tl.box.style.visibility = 'hidden';
  document.body.append(box);
  const o = term.options;
  const ref = new Terminal({ cols: term.cols, rows: term.rows, scrollback: o.scrollback, fontSize: o.fontSize,
    fontFamily: o.fontFamily, theme: o.theme, minimumContrastRatio: o.minimumContrastRatio, allowProposedApi: true });
  ref.open(box);
  if (tl.pane.renderer === 'webgl') ref.loadAddon(new WebglAddon.WebglAddon());
  else if (tl.pane.renderer === 'canvas') ref.loadAddon(new CanvasAddon.CanvasAddon());
  await new Promise((r) => ref.write('', r));
  const r0 = performance.now();
  for (const c of chunks) ref.write(c);
  const r1 = await new Promise((r) => ref.write('', () => r(performance.now())));
  ref.dispose();
  box.remove();
  tl.box.style.visibility = '';
  return r1 - r0;`;

// Page: times every key from its keydown in the page to the first output written after it that
// holds its echo. Keys come from WebDriver's keyboard, one at a time.
const KEY_TIMER = `
  const term = window.__pv.bench.pane.term;
  const lat = window.__lat = { echo: [], t0: 0 };
  // The window's capture phase sees the key first, before any handler of the page.
  window.addEventListener('keydown', () => { lat.t0 = performance.now(); }, true);
  const write = term.write;
  term.write = function (data, cb) {
    if (lat.t0 && data instanceof Uint8Array && data.includes(0x71)) { lat.echo.push(performance.now() - lat.t0); lat.t0 = 0; }
    return write.call(term, data, cb);
  };
  return true;`;

// Page: a bare WebSocket round trip of one byte to the listener's echo path, KEYS times.
const BARE_RTT = `
  const [keys] = args;
  const pause = () => new Promise((r) => setTimeout(r, 30));
  const { api } = await import('/js/core/api.js');
  const ep = await api.terminalLocalEndpoint();
  const ws = new WebSocket('ws://127.0.0.1:' + ep.port + '/bench/echo?token=' + encodeURIComponent(ep.token));
  ws.binaryType = 'arraybuffer';
  await new Promise((r, j) => { ws.onopen = r; ws.onerror = j; });
  const rtt = [];
  for (let i = 0; i < keys; i++) {
    const got = new Promise((r) => { ws.onmessage = () => r(performance.now()); });
    const t0 = performance.now();
    ws.send(new Uint8Array([0x71]));
    rtt.push((await got) - t0);
    await pause();
  }
  ws.close();
  return rtt;`;

// A control-mode client on a new shell of the same server, `cols` x `rows`: answers {proc, send,
// onData(fn), close()} once the shell's first prompt is out.
async function controlClient(app, name, cols, rows) {
  tmux(app, ['new-session', '-d', '-s', name, '-x', String(cols), '-y', String(rows)]);
  const bin = path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'tmux', 'bin', 'tmux');
  const proc = spawn(bin, ['-u', '-L', 'halvane', '-C', 'attach-session', '-t', '=' + name],
    { env: app.env, stdio: ['pipe', 'pipe', 'ignore'] });
  await new Promise((r) => setTimeout(r, 1000));  // the shell's first prompt
  return {
    proc,
    send: (line) => proc.stdin.write(line + '\n'),
    close: () => {
      proc.stdin.end();
      tmux(app, ['kill-session', '-t', '=' + name]);
    },
  };
}

// tmux's own output: the client types the same command and reads tmux's output lines until the
// marker, doing nothing else with them. Answers {round(r) → its time, close()}.
async function tmuxOutput(app, cols, rows) {
  const c = await controlClient(app, 'bench-out', cols, rows);
  return {
    async round(r) {
      const marker = `TMUX-${r}-END`;
      // The marker is looked for in the whole of each read (more output can follow it in the same
      // read: the prompt, its escapes) and across the seam with the read before.
      let tail = Buffer.alloc(0);
      const got = new Promise((resolve) => {
        c.proc.stdout.removeAllListeners('data');
        c.proc.stdout.on('data', (d) => {
          const seam = Buffer.concat([tail, d.subarray(0, marker.length)]);
          tail = d.subarray(Math.max(0, d.length - marker.length));
          if (d.includes(marker) || seam.includes(marker)) { c.proc.stdout.removeAllListeners('data'); resolve(performance.now()); }
        });
      });
      const t0 = performance.now();
      c.send(`send-keys -l -t =bench-out: 'cat ~/flood.txt; echo ${marker.slice(0, 4)}""${marker.slice(4)}'`);
      c.send('send-keys -t =bench-out: Enter');
      const ms = (await got) - t0;
      c.proc.stdout.resume();
      await new Promise((res) => setTimeout(res, 300));
      return ms;
    },
    close: () => c.close(),
  };
}

// tmux's own echo: a control-mode client on a shell of the same server sends the key and waits
// for the shell's echo in the pane's output. Answers {keys(n) → their times, close()}.
async function tmuxEcho(app) {
  const c = await controlClient(app, 'bench-echo', 80, 24);
  const lines = readline.createInterface({ input: c.proc.stdout });
  let waiter = null;
  lines.on('line', (l) => { if (waiter && l.startsWith('%output ') && l.includes('q')) { const w = waiter; waiter = null; w(performance.now()); } });
  return {
    async keys(n) {
      const out = [];
      for (let i = 0; i < n; i++) {
        const got = new Promise((r) => { waiter = r; });
        const t0 = performance.now();
        c.send('send-keys -l -t =bench-echo: q');
        out.push((await got) - t0);
        await new Promise((r) => setTimeout(r, 30));
      }
      return out;
    },
    close: () => c.close(),
  };
}

const s = await startTerminalApp();
try {
  fs.writeFileSync(path.join(s.app.home, 'flood.txt'), floodText());
  fs.mkdirSync(path.join(s.app.home, 'bench'));
  const made = await s.app.invoke('tmux_new_window', { localPath: 'bench' });
  if (made.error) throw new Error(made.error);
  const mounted = await s.app.run(MOUNT_PANE, ['bench', [{ win: made.value.index, title: 'sh' }],
    { isLocal: true, localPath: 'bench', hostDeviceId: null }]);
  if (mounted.error) throw new Error(mounted.error);
  await s.app.waitFor(() => s.app.execute('return window.__pv.bench.pane.channel.state.live'), 15000);
  console.log(`renderer: ${await s.app.execute('return window.__pv.bench.pane.renderer')}`);
  await new Promise((r) => setTimeout(r, 1500));  // the shell's prompt and the later fits

  const grid = await s.app.execute('const t = window.__pv.bench.pane.term; return [t.cols, t.rows]');
  const tmuxOut = await tmuxOutput(s.app, grid[0], grid[1]);
  const runs = [];
  const ownMs = [];
  const receivedMs = [];
  // Each round starts on a quiet machine as far as this benchmark goes: the page's work after the
  // last round (its repaint, collecting the bytes) is over.
  const settle = () => new Promise((r) => setTimeout(r, 1000));
  for (let r = 0; r < ROUNDS; r++) {
    await settle();
    const got = await cpuRound('stream', () => s.app.run(THROUGHPUT, [`DONE-${r}-END`]));
    if (got.error) throw new Error(got.error);
    const direct = await s.app.run(DIRECT);
    if (direct.error) throw new Error(direct.error);
    runs.push({ ...got.value, directMs: direct.value });
    await settle();
    ownMs.push(await cpuRound('tmux own', () => tmuxOut.round(r)));
    await settle();
    const received = await cpuRound('received only', () => s.app.run(THROUGHPUT, [`ONLY-${r}-END`, true]));
    if (received.error) throw new Error(received.error);
    receivedMs.push(received.value.streamMs);
  }
  tmuxOut.close();
  const streamMs = median(runs.map((x) => x.streamMs));
  const directMs = median(runs.map((x) => x.directMs));
  const mib = runs[0].bytes / (1 << 20);
  const list = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
  console.log(`output throughput: ${mib.toFixed(2)} MiB as received in ${runs[0].frames} frames (${grid[0]} x ${grid[1]})`);
  console.log(`  tmux pane -> listener -> stream -> xterm.js: ${streamMs.toFixed(0)} ms (${(mib / streamMs * 1000).toFixed(1)} MiB/s); rounds ${list(runs.map((x) => x.streamMs))}`);
  console.log(`  renders during the stream: ${list(runs.map((x) => x.renders))}`);
  console.log(`  (channel message handling ${median(runs.map((x) => x.handlerMs)).toFixed(0)} ms;`);
  console.log(`   first bytes after ${median(runs.map((x) => x.firstMs)).toFixed(0)} ms, last bytes after ${median(runs.map((x) => x.arrivedMs)).toFixed(0)} ms)`);
  console.log(`  same bytes written into xterm.js directly:   ${directMs.toFixed(0)} ms (${(mib / directMs * 1000).toFixed(1)} MiB/s); rounds ${list(runs.map((x) => x.directMs))}`);
  console.log(`  tmux's own output to a control-mode client: ${median(ownMs).toFixed(0)} ms; rounds ${list(ownMs)}`);
  console.log(`  throughput ratio against the direct write: ${(directMs / streamMs).toFixed(2)}; rounds ${runs.map((x) => (x.directMs / x.streamMs).toFixed(2)).join(', ')}`);
  console.log(`  stream against tmux's own output: ${(median(ownMs) / streamMs).toFixed(2)}`);
  console.log(`  the same stream received but not written into xterm.js: ${median(receivedMs).toFixed(0)} ms; rounds ${list(receivedMs)};`);
  console.log(`   against tmux's own output: ${(median(ownMs) / median(receivedMs)).toFixed(2)} (what is left for xterm.js to parse and draw)`);
  const rate = (ms) => `${(mib / ms * 1000).toFixed(1)} MiB/s`;
  summary('terminal stream vs xterm.js direct', rate(streamMs), rate(directMs), directMs / streamMs);
  summary("terminal stream vs tmux's own output", rate(streamMs), rate(median(ownMs)), median(ownMs) / streamMs, '>= 0.95');
  summary("stream received only vs tmux's own output", rate(median(receivedMs)), rate(median(ownMs)), median(ownMs) / median(receivedMs));

  const timer = await s.app.run(KEY_TIMER);
  if (timer.error) throw new Error(timer.error);
  const tmuxKeys = await tmuxEcho(s.app);
  const lat = { rtt: [] };
  const own = [];
  const perBlock = KEYS / KEY_BLOCKS;
  for (let b = 0; b < KEY_BLOCKS; b++) {
    await s.app.execute('window.__pv.bench.pane.focus()');
    for (let i = 0; i < perBlock; i++) {
      const n = b * perBlock + i;
      // The key is held as a hand holds it: its release, and the harness's look at the page, come
      // after the echo instead of in the page's way while the echo is on its way back.
      await s.app.client.session('POST', '/actions', { actions: [{ type: 'key', id: 'kbd',
        actions: [{ type: 'keyDown', value: 'q' }, { type: 'pause', duration: 40 }, { type: 'keyUp', value: 'q' }] }] });
      await s.app.waitFor(() => s.app.execute('return window.__lat.echo.length').then((k) => k > n), 5000);
    }
    await s.app.client.session('DELETE', '/actions');
    const bare = await s.app.run(BARE_RTT, [perBlock]);
    if (bare.error) throw new Error(bare.error);
    lat.rtt.push(...bare.value);
    own.push(...await tmuxKeys.keys(perBlock));
  }
  tmuxKeys.close();
  lat.echo = await s.app.execute('return window.__lat.echo');
  for (const [name, f] of [['median', median], ['mean', mean], ['mean of the middle half', midMean]]) {
    const echo = f(lat.echo);
    const rtt = f(lat.rtt);
    const tm = f(own);
    console.log(`key-to-echo (${name} of ${KEYS}): ${echo.toFixed(2)} ms`);
    console.log(`  bare WebSocket round trip to the listener: ${rtt.toFixed(2)} ms; tmux's own echo: ${tm.toFixed(2)} ms`);
    console.log(`  ratio key-to-echo / (round trip + tmux echo): ${(echo / (rtt + tm)).toFixed(2)}`);
    if (f === midMean) {
      summary('key-to-echo vs round trip + tmux echo', `${echo.toFixed(2)} ms`, `${(rtt + tm).toFixed(2)} ms`, echo / (rtt + tm), '<= 1.5');
    }
  }
} finally {
  await stopTerminalApp(s);
}
