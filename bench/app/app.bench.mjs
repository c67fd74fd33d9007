// Bridge, start-up and memory benchmarks, each against a reference measured in the same run.
//  1. round trip of `invoke('app_version')` through the app's bridge vs a bare script-message echo;
//  2. process start to the page's first script: the app vs a minimal WebKitGTK program loading the
//     same page;
//  3. the app's resident memory over 250 events of 1 MiB from the page: at the end vs after the
//     first 75 (the plateau).
// Prints the figures and the ratios.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { AppSession, APP_BIN, BUILD_DIR, emitMemorySeries } from '../../tests/e2e/harness.mjs';

const ROOT = path.resolve(new URL('../..', import.meta.url).pathname);
const MIN = path.join(BUILD_DIR, 'bench', 'app', 'webkit_min');
const N = 2000;
const ROUNDS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Runs a program until a line matching `re` appears on `stream`; resolves with the match.
function runUntil(cmd, args, env, stream, re, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const p = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let text = '';
    const timer = setTimeout(() => { p.kill('SIGKILL'); reject(new Error(`${cmd} timed out`)); }, timeoutMs);
    p[stream].on('data', (d) => {
      text += d.toString();
      const m = text.match(re);
      if (m) {
        const ms = Number(process.hrtime.bigint() - t0) / 1e6;
        clearTimeout(timer);
        p.kill('SIGKILL');
        p.on('exit', () => resolve({ m, ms }));
      }
    });
  });
}

const app = await AppSession.start();
const env = { ...app.env };

// 1. Bridge round trip.
const ours = [];
const bare = [];
for (let r = 0; r < ROUNDS; r++) {
  const got = await app.run(`
    const b = window.__HALVANE__;
    for (let i = 0; i < 200; i++) await b.invoke('app_version');
    const t0 = performance.now();
    for (let i = 0; i < args[0]; i++) await b.invoke('app_version');
    return (performance.now() - t0) * 1000 / args[0];`, [N]);
  ours.push(got.value);
  const { m } = await runUntil(MIN, ['--echo', String(N)], env, 'stdout', /echo ([\d.]+)/);
  bare.push(Number(m[1]));
}

// 3. Memory over many large events.
const series = await emitMemorySeries(app, 10, 25);

// 2. Start to first script (the page's module asks the bridge for `debug_log`).
const startApp = [];
const startMin = [];
for (let r = 0; r < ROUNDS; r++) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnb-'));
  const e = { ...env, HOME: home };
  const a = await runUntil('dbus-run-session', ['--', APP_BIN], e, 'stderr', /\[ui\] boot/);
  startApp.push(a.ms);
  const b = await runUntil('dbus-run-session', ['--', MIN, '--page', path.join(ROOT, 'frontend')], e, 'stdout', /boot ([\d.]+)/);
  startMin.push(b.ms);
  try { fs.rmSync(home, { recursive: true, force: true }); } catch (_) { /* a busy mount stays */ }
}
await app.stop();

const fmt = (x) => x.toFixed(1);
console.log(`bridge round trip: app ${fmt(median(ours))} us/call, bare echo ${fmt(median(bare))} us/call, ` +
  `ratio ${(median(ours) / median(bare)).toFixed(2)} (goal <= 1.5)`);
console.log(`start to first script: app ${fmt(median(startApp))} ms, minimal WebKitGTK ${fmt(median(startMin))} ms, ` +
  `ratio ${(median(startApp) / median(startMin)).toFixed(2)} (goal <= 1.3)`);
console.log(`memory over 250 events of 1 MiB: plateau ${fmt(series[3])} MiB, end ${fmt(series[series.length - 1])} MiB, ` +
  `ratio ${(series[series.length - 1] / series[3]).toFixed(2)} (goal <= 1.1)`);
