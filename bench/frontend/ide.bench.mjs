// The file tree in the app: a home of 50,000 files (25,000 at its top, 25 folders of 1,000), the
// tree panel opened on it (the native listing of depth 4, the rows drawn) and scrolled from top to
// bottom a screen at a time, each screen drawn; against the native `fs_tree` call alone (depth 4,
// the same data through the bridge) in the same page. Goal: ratio <= 2.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { AppSession } from '../../tests/e2e/harness.mjs';
import { median, summary } from '../support.mjs';

const TOP = 25000;
const FOLDERS = 25;
const PER_FOLDER = 1000;
const ROUNDS = 5;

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

const PAGE = `
  const [rounds] = args;
  const { api } = await import('/js/core/api.js');
  const { IdeView } = await import('/js/ide/ide.js');
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const box = document.createElement('div');
  Object.assign(box.style, { position: 'fixed', left: '0', top: '0', width: '300px', height: '800px', zIndex: '9999', background: '#111' });
  document.body.append(box);
  const native = [];
  const viewMs = [];
  let rows = 0;
  let screens = 0;
  for (let r = 0; r < rounds; r++) {
    let t = performance.now();
    const nodes = await api.fsTree('big', 4);
    native.push(performance.now() - t);
    if (nodes.length !== ${TOP + FOLDERS}) throw new Error('listing of ' + nodes.length);
    await frame();
    t = performance.now();
    const v = new IdeView('big', box, { treeOnly: true });
    await v.mount();
    const sc = v.tree.scroller;
    void sc.scrollHeight;
    screens = 0;
    for (let top = 0; top < sc.scrollHeight - sc.clientHeight; top += sc.clientHeight) {
      sc.scrollTop = top;
      v.tree._drawWindow();
      void sc.lastElementChild.offsetHeight;
      screens++;
    }
    viewMs.push(performance.now() - t);
    rows = v.tree.rows.length;
    v.dispose();
    await frame();
  }
  return { native, viewMs, rows, screens };
`;

let app;
try {
  app = await AppSession.start({ home });
  await app.waitFor(() => app.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  const r = await app.run(PAGE, [ROUNDS]);
  if (r.error) throw new Error(r.error);
  const { native, viewMs, rows, screens } = r.value;
  const n = median(native);
  const v = median(viewMs);
  console.log(`tree of ${TOP + FOLDERS * PER_FOLDER} files: native fs_tree (depth 4) ${n.toFixed(1)} ms; ` +
    `tree panel opened and scrolled through ${rows} rows (${screens} screens) ${v.toFixed(1)} ms; ratio ${(v / n).toFixed(2)} (goal <= 2)`);
  console.log(`rounds (ms): native ${native.map((x) => x.toFixed(1)).join(' ')}; view ${viewMs.map((x) => x.toFixed(1)).join(' ')}`);
  summary('file tree of 50,000 files opened and scrolled vs fs_tree alone', `${v.toFixed(1)} ms`, `${n.toFixed(1)} ms`, v / n, '<= 2');
} finally {
  if (app) await app.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
