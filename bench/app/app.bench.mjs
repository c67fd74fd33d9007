// Bridge, start-up and memory benchmarks, each against a reference measured in the same run.
//  1. round trip of `invoke('app_version')` through the app's bridge vs a bare script-message echo;
//  2. process start to the page's first script: the app vs a minimal WebKitGTK program loading the
//     same page;
//  3. the app's resident memory over 250 events of 1 MiB from the page: at the end vs after the
//     first 75 (the plateau).
// Prints the figures and the ratios.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { AppSession, APP_BIN, BUILD_DIR, emitMemorySeries } from '../../tests/e2e/harness.mjs';
import { GENERATED, vendorMap } from '../../tests/frontend/view/harness.mjs';
import { median, runUntil, summary } from '../support.mjs';

const ROOT = path.resolve(new URL('../..', import.meta.url).pathname);
const MIN = path.join(BUILD_DIR, 'bench', 'app', 'webkit_min');
const N = 2000;
const ROUNDS = 5;

// The app's page as one folder, laid out like the app's asset table: the front end, the assets the
// build makes and the published libraries under their keys. The minimal program serves it whole: its
// module imports and absolute paths need every file where the app has it.
function stagePage(dir) {
  fs.cpSync(path.join(ROOT, 'frontend'), dir, { recursive: true });
  fs.cpSync(GENERATED, dir, { recursive: true });
  for (const [key, file] of vendorMap()) {
    fs.mkdirSync(path.dirname(path.join(dir, key)), { recursive: true });
    fs.copyFileSync(file, path.join(dir, key));
  }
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
const page = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnbp-'));
stagePage(page);
const startApp = [];
const startMin = [];
for (let r = 0; r < ROUNDS; r++) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnb-'));
  const e = { ...env, HOME: home };
  const a = await runUntil('dbus-run-session', ['--', APP_BIN], e, 'stderr', /\[ui\] boot/);
  startApp.push(a.ms);
  const b = await runUntil('dbus-run-session', ['--', MIN, '--page', page], e, 'stdout', /boot ([\d.]+)/);
  startMin.push(b.ms);
  try { fs.rmSync(home, { recursive: true, force: true }); } catch (_) { /* a busy mount stays */ }
}
await app.stop();
fs.rmSync(page, { recursive: true, force: true });

const fmt = (x) => x.toFixed(1);
console.log(`bridge round trip: app ${fmt(median(ours))} us/call, bare echo ${fmt(median(bare))} us/call, ` +
  `ratio ${(median(ours) / median(bare)).toFixed(2)} (goal <= 1.5)`);
console.log(`start to first script: app ${fmt(median(startApp))} ms, minimal WebKitGTK ${fmt(median(startMin))} ms, ` +
  `ratio ${(median(startApp) / median(startMin)).toFixed(2)} (goal <= 1.3)`);
console.log(`memory over 250 events of 1 MiB: plateau ${fmt(series[3])} MiB, end ${fmt(series[series.length - 1])} MiB, ` +
  `ratio ${(series[series.length - 1] / series[3]).toFixed(2)} (goal <= 1.1)`);
summary('bridge round trip vs bare echo', `${fmt(median(ours))} us`, `${fmt(median(bare))} us`,
  median(ours) / median(bare), '<= 1.5');
summary('start to first script vs minimal WebKitGTK', `${fmt(median(startApp))} ms`, `${fmt(median(startMin))} ms`,
  median(startApp) / median(startMin), '<= 1.3');
summary('memory after 250 events of 1 MiB vs plateau', `${fmt(series[series.length - 1])} MiB`, `${fmt(series[3])} MiB`,
  series[series.length - 1] / series[3], '<= 1.1');
