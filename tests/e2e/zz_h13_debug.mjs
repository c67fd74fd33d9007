import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { startWorkspaceApp, sendKeys, press, typed } from './front_terminal_support.mjs';
import { layoutProblems } from '../frontend/support/layout_check.mjs';
const PORTS = {
  items: [{ port: 5173, pid: 1, command: 'node /home/kim/proj/node_modules/.bin/vite --host 127.0.0.1 --port 5173 --strictPort' }],
  others: [{ port: 8080, pid: 2, command: 'docker-proxy -proto tcp -host-ip 0.0.0.0 -host-port 8080 -container-ip 172.17.0.2' }],
};
const session = await startWorkspaceApp({ script: { screens: { ports: PORTS },
  replies: { 'review.submit': { line: { ok: false, code: 'REVIEW_GONE', error: 'the review session ended on the daemon' } } } } });
const app = session.app;
fs.mkdirSync(path.join(app.home, 'proj', 'src'), { recursive: true });
fs.writeFileSync(path.join(app.home, 'proj', 'src', 'main.js'), 'export const x = 1;\n');
const ctx = { app, sendKeys, press, typed, layoutProblems, fs, path, session };
const srv = http.createServer((req, res) => { let b = ''; req.on('data', (d) => b += d); req.on('end', async () => {
  try { const fn = new Function('ctx', `return (async () => { const { app, sendKeys, press, typed, layoutProblems, fs, path, session } = ctx; ${b} })()`);
    const v = await fn(ctx); res.end(JSON.stringify(v, null, 1) ?? 'undefined'); } catch (e) { res.end('ERR ' + (e.stack || e)); } }); });
srv.listen(47613, '127.0.0.1', () => console.log('ready'));
process.on('SIGTERM', async () => { await session.stop(); process.exit(0); });
