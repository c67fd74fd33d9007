// Preview pane benchmarks, each against a reference measured in the same run:
//  1. a preview_sync that changes nothing vs a bare bridge round trip (app_version) in the same app;
//  2. preview_screenshot of an 800 x 600 pane vs a minimal WebKitGTK program taking the same
//     snapshot and JPEG of the same page.
// Prints the figures and the ratios.
import { spawn } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { AppSession, BUILD_DIR } from '../../tests/e2e/harness.mjs';
import { median, summary } from '../support.mjs';

const MIN = path.join(BUILD_DIR, 'bench', 'preview', 'snapshot_min');
const N = 2000;
const SHOTS = 30;
const ROUNDS = 5;

// A page with some text and colour to picture.
const PAGE = '<!doctype html><title>bench</title><body style="margin:0;font:16px sans-serif;' +
  'background:linear-gradient(135deg,#fdd,#ddf)">' +
  Array.from({ length: 40 }, (_, i) => `<p style="color:hsl(${i * 9},60%,35%)">line ${i} of the page</p>`).join('') +
  '</body>';
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html' });
  res.end(PAGE);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/`;

function snapshotMin(env) {
  return new Promise((resolve, reject) => {
    const p = spawn(MIN, [url, String(SHOTS)], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    p.stdout.on('data', (d) => { out += d; });
    p.on('exit', () => {
      const m = /snapshot ([\d.]+)/.exec(out);
      if (m) resolve(Number(m[1])); else reject(new Error('snapshot_min gave no figure'));
    });
  });
}

const app = await AppSession.start();
await app.setWindowRect({ x: 0, y: 0, width: 1000, height: 700 });
const pane = { paneId: 'bench', url, x: 10, y: 10, w: 800, h: 600, visible: true };
const made = await app.invoke('preview_sync', pane);
if (made.error) throw new Error(made.error);
await app.waitFor(async () => (await app.invoke('preview_eval', { pane: 'bench', js: 'document.readyState' })).value === 'complete', 10000);

const sync = [];
const bare = [];
const shotApp = [];
const shotMin = [];
for (let r = 0; r < ROUNDS; r++) {
  const got = await app.run(`
    const b = window.__HALVANE__;
    const time = async (cmd, a) => {
      for (let i = 0; i < 200; i++) await b.invoke(cmd, a);
      const t0 = performance.now();
      for (let i = 0; i < args[0]; i++) await b.invoke(cmd, a);
      return (performance.now() - t0) * 1000 / args[0];
    };
    return [await time('preview_sync', args[1]), await time('app_version')];`, [N, pane]);
  if (got.error) throw new Error(got.error);
  sync.push(got.value[0]);
  bare.push(got.value[1]);
  const shots = await app.run(`
    const b = window.__HALVANE__;
    await b.invoke('preview_screenshot', { pane: 'bench' });
    const t0 = performance.now();
    for (let i = 0; i < args[0]; i++) await b.invoke('preview_screenshot', { pane: 'bench' });
    return (performance.now() - t0) / args[0];`, [SHOTS]);
  if (shots.error) throw new Error(shots.error);
  shotApp.push(shots.value);
  shotMin.push(await snapshotMin(app.env));
}
await app.stop();
server.close();

const fmt = (x) => x.toFixed(1);
console.log(`preview_sync without change: ${fmt(median(sync))} us/call, bare bridge round trip ${fmt(median(bare))} us/call, ` +
  `ratio ${(median(sync) / median(bare)).toFixed(2)} (goal <= 1.5)`);
console.log(`screenshot of 800 x 600: app ${fmt(median(shotApp))} ms, minimal WebKitGTK ${fmt(median(shotMin))} ms, ` +
  `ratio ${(median(shotApp) / median(shotMin)).toFixed(2)} (goal <= 1.3)`);
summary('preview_sync vs bare bridge round trip', `${fmt(median(sync))} us`, `${fmt(median(bare))} us`,
  median(sync) / median(bare), '<= 1.5');
summary('screenshot 800 x 600 vs minimal WebKitGTK', `${fmt(median(shotApp))} ms`, `${fmt(median(shotMin))} ms`,
  median(shotApp) / median(shotMin), '<= 1.3');
