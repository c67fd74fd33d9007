// The file tree in the app: a home of 50,000 files (25,000 at its top, 25 folders of 1,000), the
// tree panel opened on it (the native listing of depth 4, the rows drawn) and scrolled from its top
// to its bottom in 25 screens, each drawn and laid out; against the native `fs_tree` call alone
// (depth 4, the same data through the bridge) in the same page. Goal: ratio <= 2. Also printed: the
// cost of one more screen while paging through the list.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { AppSession } from '../../tests/e2e/harness.mjs';
import { median, summary } from '../support.mjs';

const TOP = 25000;
const FOLDERS = 25;
const PER_FOLDER = 1000;
const ROUNDS = 3;
const JUMPS = 25;
const PAGED = 100;

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnbi-'));
const home = path.join(root, 'home');
const big = path.join(home, 'big');
fs.mkdirSync(big, { recursive: true });
for (let i = 0; i < TOP; i++) fs.writeFileSync(path.join(big, `file-${String(i).padStart(5, '0')}.txt`), '');
for (let f = 0; f < FOLDERS; f++) {
  const d = path.join(big, `dir-${f}`);
  fs.mkdirSync(d);
  for (let i = 0; i < PER_FOLDER; i++) fs.writeFileSync(path.join(d, `f-${i}.js`), '');
}

// Page scripts: the native listing alone; the tree panel opened and scrolled through.
const SETUP = `
  window.__b = {
    api: (await import('/js/core/api.js')).api,
    IdeView: (await import('/js/ide/ide.js')).IdeView,
    frame: () => new Promise((r) => requestAnimationFrame(() => r())),
  };
  const box = document.createElement('div');
  Object.assign(box.style, { position: 'fixed', left: '0', top: '0', width: '300px', height: '800px', zIndex: '9999', background: '#111' });
  document.body.append(box);
  window.__b.box = box;
  return true;
`;
const NATIVE = `
  const b = window.__b;
  await b.frame();
  const t = performance.now();
  const nodes = await b.api.fsTree('big', 4);
  const ms = performance.now() - t;
  if (nodes.length !== ${TOP + FOLDERS}) throw new Error('listing of ' + nodes.length);
  return ms;
`;
// Opening, then a fling from the top to the bottom of the list in 25 jumps, each screen drawn and
// laid out; then, for scale, 100 screens paged one after the other.
const VIEW = `
  const b = window.__b;
  await b.frame();
  const t = performance.now();
  const v = new b.IdeView('big', b.box, { treeOnly: true });
  await v.mount();
  const mountMs = performance.now() - t;
  const sc = v.tree.scroller;
  const show = (top) => { sc.scrollTop = top; v.tree._drawWindow(); void sc.lastElementChild.offsetHeight; };
  const end = sc.scrollHeight - sc.clientHeight;
  for (let i = 1; i <= ${JUMPS}; i++) show(Math.round((end * i) / ${JUMPS}));
  const ms = performance.now() - t;
  const p0 = performance.now();
  for (let i = 0; i < ${PAGED}; i++) show(i * sc.clientHeight);
  const pageMs = (performance.now() - p0) / ${PAGED};
  const rows = v.tree.rows.length;
  v.dispose();
  return { ms, rows, pageMs, mountMs };
`;

let app;
try {
  app = await AppSession.start({ home });
  await app.waitFor(() => app.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  const page = async (script) => {
    const r = await app.run(script);
    if (r.error) throw new Error(r.error);
    return r.value;
  };
  await page(SETUP);
  const native = [];
  const viewMs = [];
  let rows = 0;
  const pageMs = [];
  const mountMs = [];
  for (let i = 0; i < ROUNDS; i++) {
    native.push(await page(NATIVE));
    const v = await page(VIEW);
    viewMs.push(v.ms);
    rows = v.rows;
    pageMs.push(v.pageMs);
    mountMs.push(v.mountMs);
  }
  const n = median(native);
  const v = median(viewMs);
  console.log(`tree of ${TOP + FOLDERS * PER_FOLDER} files: native fs_tree (depth 4) ${n.toFixed(1)} ms; ` +
    `tree panel opened and flung through its ${rows} rows in ${JUMPS} screens ${v.toFixed(1)} ms; ratio ${(v / n).toFixed(2)} (goal <= 2)`);
  console.log(`of which opened (listing and first screen) ${median(mountMs).toFixed(1)} ms; one more screen drawn while paging: ${median(pageMs).toFixed(1)} ms`);
  console.log(`rounds (ms): native ${native.map((x) => x.toFixed(1)).join(' ')}; view ${viewMs.map((x) => x.toFixed(1)).join(' ')}`);
  summary('file tree of 50,000 files opened and scrolled vs fs_tree alone', `${v.toFixed(1)} ms`, `${n.toFixed(1)} ms`, v / n, '<= 2');
} finally {
  if (app) await app.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
