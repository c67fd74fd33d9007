// The page's memory under sustained terminal output: four terminal panes of the page (its pane
// module, channel, stream rules and xterm.js with the pane's renderer), each on a terminal of the
// app's private tmux server behind the fake daemon's listener, all printing without pause for
// several minutes (`yes` in a loop, `find /usr` in a loop, coloured lines every 5 ms, `seq` in a
// loop). The web process's resident size is sampled every second:
//  1. its peak against its size idle with the same four panes (goal <= 1.5);
//  2. its size at the end against its size after the warm-up (goal <= 1.2: it levels off).
// Also printed: the longest stall of the page's event loop while it floods, and how often the
// panes took a fresh snapshot.
//
//   FLOOD_BENCH_SECONDS=<s>   how long the panes print (default 180)
//   FLOOD_BENCH_WARMUP=<s>    the warm-up within that time (default 30)
//   FLOOD_BENCH_SAME=1        the four panes show one terminal, printing `yes` in a loop
import { setTimeout as sleep } from 'node:timers/promises';
import { childProcesses, daemonLog, rssMiB } from '../../tests/e2e/harness.mjs';
import { MOUNT_PANE, startTerminalApp, stopTerminalApp } from '../../tests/e2e/front_terminal_support.mjs';
import { median, summary } from '../support.mjs';

const SECONDS = Number(process.env.FLOOD_BENCH_SECONDS) || 180;
const WARMUP = Math.min(Number(process.env.FLOOD_BENCH_WARMUP) || 30, Math.floor(SECONDS / 2));
const SAME = process.env.FLOOD_BENCH_SAME === '1';
const PANES = ['f1', 'f2', 'f3', 'f4'];
const LOOPS = [
  'while :; do yes | head -c 20000000; done',
  'while :; do find /usr; done',
  "while :; do printf '\\033[3%dm%s line %d\\033[0m\\n' $((RANDOM % 8)) \"$(date +%T.%N)\" $RANDOM; sleep 0.005; done",
  'while :; do seq 1 1000000; done',
];

// The web process that draws the page: the app's WebKitWebProcess child (the largest, should
// there be more than one).
function webProcess(app) {
  const kids = childProcesses(app.appPid()).filter((p) => p.cmd.includes('WebKitWebProcess'));
  if (!kids.length) throw new Error('no web process');
  return kids.map((p) => ({ pid: p.pid, rss: rssMiB(p.pid) })).sort((a, b) => b.rss - a.rss)[0].pid;
}

// Median of `n` samples a second apart.
async function settledRss(pid, n = 5) {
  const xs = [];
  for (let i = 0; i < n; i++) {
    xs.push(rssMiB(pid));
    await sleep(1000);
  }
  return median(xs);
}

// Page script: the four panes as a 2 x 2 grid over the page.
const TILE = `
  const ids = args[0];
  const w = Math.floor(innerWidth / 2), h = Math.floor(innerHeight / 2);
  ids.forEach((id, i) => {
    const b = window.__pv[id].box;
    b.style.left = (i % 2) * w + 'px';
    b.style.top = Math.floor(i / 2) * h + 'px';
    b.style.width = w + 'px';
    b.style.height = h + 'px';
  });
  return true;`;

// Page script: the longest gap of a 50 ms interval since the last call (the page's stalls).
const STALLS = `
  const p = window.__floodProbe ||= (() => {
    const s = { last: performance.now(), worst: 0 };
    s.timer = setInterval(() => { const t = performance.now(); s.worst = Math.max(s.worst, t - s.last - 50); s.last = t; }, 50);
    return s;
  })();
  const worst = p.worst;
  p.worst = 0;
  return worst;`;

const typeInto = (app, id, text) =>
  app.execute('window.__pv[arguments[0]].pane.channel.sendInput(new TextEncoder().encode(arguments[1]))', [id, text]);

const s = await startTerminalApp();
try {
  const wins = [];
  for (let i = 0; i < (SAME ? 1 : PANES.length); i++) {
    const made = await s.app.invoke('tmux_new_window', { localPath: 'flood' });
    if (made.error) throw new Error(made.error);
    wins.push(made.value.index);
  }
  for (const [i, id] of PANES.entries()) {
    const mounted = await s.app.run(MOUNT_PANE, [id, [{ win: wins[SAME ? 0 : i], title: 'sh' }],
      { isLocal: true, localPath: 'flood', hostDeviceId: null }]);
    if (mounted.error) throw new Error(mounted.error);
  }
  await s.app.run(TILE, [PANES]);
  for (const id of PANES) {
    await s.app.waitFor(() => s.app.execute('return window.__pv[arguments[0]].pane.channel.state.live', [id]), 30000);
  }
  console.log(`renderer: ${await s.app.execute('return window.__pv.f1.pane.renderer')}, ` +
    `terminals: ${SAME ? 'one shown in four panes' : 'four'}, ${SECONDS} s with ${WARMUP} s of warm-up`);
  await sleep(3000);  // the prompts and the later fits
  const pid = webProcess(s.app);
  const idle = await settledRss(pid);
  await s.app.execute(STALLS);
  const snapshotsBefore = daemonLog(s.app.home, 'term-snapshot').length;

  if (SAME) await typeInto(s.app, PANES[0], LOOPS[0] + '\r');
  else for (const [i, id] of PANES.entries()) await typeInto(s.app, id, LOOPS[i] + '\r');
  const started = Date.now();
  const samples = [];  // [seconds since the start, MiB]
  let worstStall = 0;
  let warm = null;
  while (Date.now() - started < SECONDS * 1000) {
    await sleep(1000);
    const t = (Date.now() - started) / 1000;
    samples.push([t, rssMiB(pid)]);
    if (samples.length % 10 === 0) {
      worstStall = Math.max(worstStall, await s.app.execute(STALLS));
      console.log(`  ${t.toFixed(0)} s: ${samples[samples.length - 1][1].toFixed(1)} MiB`);
    }
    if (warm === null && t >= WARMUP) warm = median(samples.slice(-5).map((x) => x[1]));
  }
  worstStall = Math.max(worstStall, await s.app.execute(STALLS));
  const end = median(samples.slice(-5).map((x) => x[1]));
  const peak = Math.max(...samples.map((x) => x[1]));
  const snapshots = daemonLog(s.app.home, 'term-snapshot').length - snapshotsBefore;
  for (const id of PANES.slice(0, SAME ? 1 : PANES.length)) await typeInto(s.app, id, '\x03');

  const fmt = (x) => x.toFixed(1);
  console.log(`web process: idle ${fmt(idle)} MiB, after warm-up ${fmt(warm)} MiB, peak ${fmt(peak)} MiB, ` +
    `end ${fmt(end)} MiB; longest stall ${fmt(worstStall)} ms; fresh snapshots ${snapshots}`);
  const what = SAME ? 'one terminal in four panes' : 'four panes';
  summary(`flood (${what}): web process peak vs idle`, `${fmt(peak)} MiB`, `${fmt(idle)} MiB`, peak / idle, '<= 1.5');
  summary(`flood (${what}): web process at the end vs after warm-up`, `${fmt(end)} MiB`, `${fmt(warm)} MiB`, end / warm, '<= 1.2');
} finally {
  await stopTerminalApp(s);
}
