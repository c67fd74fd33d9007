// Front-end start-up: process start to the boot gate's first contentful paint, the app against the
// minimal WebKitGTK program showing a static page of the same look (goal <= 1.2); and process
// start to the gate's removal (the app alone, unpaired, with nothing to wait for: no daemon, no
// account, no update server), with its ratio to the app's first paint.
// The app writes "[boot] shown at=<ms> paint=<ms>" (wall-clock) to its log and standard error.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { APP_BIN, BUILD_DIR } from '../../tests/e2e/harness.mjs';
import { median, runUntil, summary } from '../support.mjs';

const MIN = path.join(BUILD_DIR, 'bench', 'app', 'webkit_min');
const STATIC = path.resolve(new URL('static.html', import.meta.url).pathname);
const ROUNDS = 7;

const paintApp = [];
const shownApp = [];
const paintMin = [];
const originApp = [];  // start to the page's navigation: the native part
const originMin = [];
for (let r = 0; r < ROUNDS; r++) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnbf-'));
  const env = {
    PATH: process.env.PATH, LANG: process.env.LANG || 'C.UTF-8', DISPLAY: process.env.DISPLAY,
    ...(process.env.XAUTHORITY ? { XAUTHORITY: process.env.XAUTHORITY } : {}),
    HOME: root, TMUX_TMPDIR: root, XDG_RUNTIME_DIR: root, NO_AT_BRIDGE: '1', GTK_A11Y: 'none',
  };
  const a = await runUntil('dbus-run-session', ['--', APP_BIN], env, 'stderr', /\[boot\] shown at=(\d+) paint=(\d+) origin=(\d+)/);
  shownApp.push(Number(a.m[1]) - a.started);
  paintApp.push(Number(a.m[2]) - a.started);
  originApp.push(Number(a.m[3]) - a.started);
  const b = await runUntil('dbus-run-session', ['--', MIN, '--paint', STATIC], env, 'stdout', /paint (\d+) origin (\d+)/);
  paintMin.push(Number(b.m[1]) - b.started);
  originMin.push(Number(b.m[2]) - b.started);
  try { fs.rmSync(root, { recursive: true, force: true }); } catch (_) { /* a busy mount stays */ }
}

const p = median(paintApp);
const s = median(shownApp);
const m = median(paintMin);
console.log(`start to the boot gate's first paint: app ${p} ms, minimal WebKitGTK static page ${m} ms, ` +
  `ratio ${(p / m).toFixed(2)} (goal <= 1.2)`);
console.log(`start to the gate's removal: app ${s} ms, ratio to its first paint ${(s / p).toFixed(2)}`);
summary('start to the first paint vs minimal WebKitGTK', `${p} ms`, `${m} ms`, p / m, '<= 1.2');
console.log(`of which start to the page's navigation (native start): app ${median(originApp)} ms, minimal ${median(originMin)} ms; ` +
  `navigation to first paint (the page): app ${median(paintApp.map((v, i) => v - originApp[i]))} ms, ` +
  `minimal ${median(paintMin.map((v, i) => v - originMin[i]))} ms`);
console.log(`rounds (ms): app paint ${paintApp.join(' ')}; minimal paint ${paintMin.join(' ')}; app removal ${shownApp.join(' ')}`);
