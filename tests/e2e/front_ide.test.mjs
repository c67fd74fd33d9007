// The IDE in the real app, with the fake daemon and fake backend: a file pane of the workspace shows
// its tree from the native home-confined file commands; typing into the open file reaches the disk
// through autosave; renaming the open file in the tree and typing again writes the new name and
// leaves no old file; a quit held while a file cannot be saved lists that file. Typed prose keeps
// Enter as a new line, code takes a word from the list only once an arrow key moved into it, and a
// file tab marks its unsaved edits until they are written. A long markdown file previews a part a
// frame, whole and in order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ENTER, press, sendKeys, startWorkspaceApp, typed } from './front_terminal_support.mjs';

let session;
let app;
let proj;
before(async () => {
  session = await startWorkspaceApp();
  app = session.app;
  proj = path.join(app.home, 'proj');
  fs.mkdirSync(path.join(proj, 'src'), { recursive: true });
  fs.writeFileSync(path.join(proj, 'notes.txt'), 'first line\n');
  fs.writeFileSync(path.join(proj, 'src', 'main.js'), 'export const x = 1;\n');
  fs.writeFileSync(path.join(proj, 'doc.md'), 'Edited in the IDE.\n');
  fs.writeFileSync(path.join(proj, 'src', 'words.js'), 'const alphaBeta = 1;\n');
});
after(() => session?.stop());

const CTRL = '\uE009';
const chord = (mod, key) => [{ type: 'keyDown', value: mod }, { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, { type: 'keyUp', value: mod }];
const center = (selector) => app.run(`const e = document.querySelector(args[0]); if (!e) return null;
  const r = e.getBoundingClientRect(); return [r.left + Math.min(60, r.width / 2), r.top + r.height / 2];`, [selector]).then((r) => r.value);
async function clickAt(selector, button = 0) {
  const at = await app.waitFor(() => center(selector), 10000);
  const actions = [{ type: 'pointerMove', origin: 'viewport', x: Math.round(at[0]), y: Math.round(at[1]), duration: 0 },
    { type: 'pointerDown', button }, { type: 'pointerUp', button }];
  await app.client.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await app.client.session('DELETE', '/actions');
}
const read = (rel) => { try { return fs.readFileSync(path.join(proj, rel), 'utf8'); } catch (_) { return null; } };
const row = (rel) => `.ide-row[data-path="proj/${rel}"]`;

test('tree from the native file commands, autosave, rename of the open file, quit guard', async () => {
  await app.waitFor(() => app.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  await app.waitFor(async () => (await app.run(`const { state } = await import('/js/core/store.js');
    return !!(state.ws.w1 && state.ws.w1.layout);`)).value, 20000);
  const split = await app.run(`const { runUiCommandLocal } = await import('/js/channels/ui-channel.js');
    return await runUiCommandLocal('layoutSplit', { ws: 'proj', type: 'ide', path: 'notes.txt' });`);
  assert.equal(split.value?.ok, true, JSON.stringify(split));

  // The tree, as the native fs_tree lists the folder, in the workspace's tree panel (file panes
  // carry no tree of their own).
  await clickAt('[data-cmd="ws.fileTree"]');
  await app.waitFor(() => app.execute(`return !!document.querySelector(${JSON.stringify(row('notes.txt'))})`), 15000);
  const rows = await app.execute(`return [...document.querySelectorAll('.ide-row')].sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top).map((r) => r.dataset.path);`);
  assert.deepEqual(rows, ['proj', 'proj/src', 'proj/doc.md', 'proj/notes.txt']);
  await app.waitFor(() => app.execute(`const cm = document.querySelector('.ide-editor .CodeMirror'); return cm && cm.CodeMirror.getValue() === 'first line\\n';`), 10000);

  // Typing at the end of the first line reaches the disk through autosave.
  await clickAt('.ide-editor .CodeMirror-line');
  await sendKeys(app, [{ type: 'keyDown', value: '\uE010' }, { type: 'keyUp', value: '\uE010' }, ...typed(' typed')]);
  await app.waitFor(() => read('notes.txt') === 'first line typed\n', 5000);

  // Rename the open file from the tree's menu; the next typing goes to the new name only.
  await clickAt(row('notes.txt'), 2);
  await clickAt('.ide-menu [data-act="rename"]');
  await app.waitFor(() => app.execute('return document.activeElement && document.activeElement.classList.contains("ide-name-input")'), 5000);
  await sendKeys(app, [...chord(CTRL, 'a'), ...typed('renamed.txt'), { type: 'keyDown', value: ENTER }, { type: 'keyUp', value: ENTER }]);
  await app.waitFor(() => read('renamed.txt') === 'first line typed\n' && read('notes.txt') === null, 5000);
  await app.waitFor(() => app.execute(`return !!document.querySelector(${JSON.stringify(row('renamed.txt'))})`), 5000);
  await clickAt('.ide-editor .CodeMirror-line');
  await sendKeys(app, [{ type: 'keyDown', value: '\uE010' }, { type: 'keyUp', value: '\uE010' }, ...typed(' again')]);
  await app.waitFor(() => read('renamed.txt') === 'first line typed again\n', 5000);
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(read('notes.txt'), null, 'the old file was not written again');
  // The file pane's leaf (which names the pane) follows the new path.
  const leafPath = await app.run(`const { state } = await import('/js/core/store.js');
    let p = null; const walk = (n) => { if (!n) return; if (n.dir) { walk(n.first); walk(n.second); } else if (n.kind === 'ide') p = n.openPath; };
    walk(state.ws.w1.layout); return p;`);
  assert.equal(leafPath.value, 'proj/renamed.txt');

  const shot = await app.client.session('GET', '/screenshot');
  fs.writeFileSync(process.env.HVN_IDE_SHOT || path.join(app.home, '..', 'ide.png'), Buffer.from(shot, 'base64'));

  // A file that cannot be saved stays unsaved: the quit guard lists it.
  // (A folder in the file's place: the write fails whoever runs the test, root included.)
  const file = path.join(proj, 'renamed.txt');
  const kept = fs.readFileSync(file, 'utf8');
  fs.rmSync(file);
  fs.mkdirSync(file);
  await clickAt('.ide-editor .CodeMirror-line');
  await sendKeys(app, typed('z'));
  await app.waitFor(() => app.execute('return !!document.querySelector(".wv-toast:not([hidden])")'), 5000);
  // The native failure names its step and the system's cause: the user reads the step, worded by the page.
  const saveFailed = await app.run(`return (await import('/js/i18n/index.js')).t('저장 실패');`);
  assert.equal(await app.execute('return document.querySelector(".wv-toast").textContent'), saveFailed.value);
  assert.equal(saveFailed.value, 'Save failed');
  await app.run('await window.__HALVANE__.window.getCurrent().close(); return true;');
  const listed = await app.waitFor(() => app.execute(`const d = document.querySelector('.quit-guard-backdrop');
    return d && [...d.querySelectorAll('.quit-guard-files li')].map((li) => li.textContent);`), 5000);
  assert.deepEqual(listed, ['renamed.txt']);
  await app.execute('document.querySelector(".quit-guard-backdrop [data-act=cancel]").click();');
  fs.rmdirSync(file);
  fs.writeFileSync(file, kept);
  await clickAt('.ide-editor .CodeMirror-line');
  await sendKeys(app, chord(CTRL, 's'));
  await app.waitFor(() => (read('renamed.txt') || '').includes('z'), 5000);

  // A path clicked in a terminal opens in the editor (the pane's open-in-editor callback).
  await app.run(`const { paneContext } = await import('/js/layout/layout-view.js'); paneContext('w1').onOpenIde('proj/src/main.js'); return true;`);
  await app.waitFor(() => app.execute(`return [...document.querySelectorAll('.ide-editor .CodeMirror')]
    .some((e) => e.CodeMirror.getValue() === 'export const x = 1;\\n');`), 10000);

  // The UI commands of the editor: a diff shown read-only, the open files listed relative to the
  // workspace, a file closed, a review without files refused.
  const ui = (cmd, params) => app.run(`const { runUiCommandLocal } = await import('/js/channels/ui-channel.js');
    try { return await runUiCommandLocal(args[0], args[1]); } catch (e) { return { thrown: String(e.message) }; }`, [cmd, params]).then((r) => r.value);
  const diff = await ui('ideDiff', { ws: 'proj', path: 'src/main.js', diffText: '@@ -1 +1 @@\n-a\n+b\n' });
  assert.equal(diff.ok, true, JSON.stringify(diff));
  await app.waitFor(() => app.execute(`return [...document.querySelectorAll('.ide-editor .CodeMirror')]
    .some((e) => e.CodeMirror.getValue().startsWith('@@ -1 +1 @@') && e.CodeMirror.getOption('readOnly'));`), 10000);
  const listed2 = await ui('ideList', { ws: 'proj' });
  assert.equal(listed2.ok, true);
  assert.ok(listed2.result.files.some((f) => f.path === 'src/main.js'), JSON.stringify(listed2));
  const closed = await ui('ideCloseFile', { ws: 'proj', path: 'src/main.js' });
  assert.deepEqual(closed, { ok: true, result: { skipped: false } });
  assert.ok((await ui('review', { ws: 'proj', reviewId: 'r1', files: [] })).thrown);
  // The tree panel goes as it came, so the next test starts from the workspace alone.
  await clickAt('[data-cmd="ws.fileTree"]');
  await app.waitFor(() => app.execute('return !document.querySelector("#wsView .wv-tree .ide-panel")?.getClientRects().length'), 5000);
});

// The file pane whose tab names `name`: its editor's first line and its tab's unsaved mark.
const paneQuery = `const pane = [...document.querySelectorAll('.pane')].find((p) =>
  [...p.querySelectorAll('.pane-tab-label')].some((l) => l.textContent === args[0]));`;
async function clickIn(name, selector = '.ide-editor .CodeMirror-line') {
  const at = await app.waitFor(async () => (await app.run(`${paneQuery}
    const e = pane && pane.querySelector(args[1]);
    if (!e || !e.getClientRects().length) return null;
    const r = e.getBoundingClientRect(); return [r.left + Math.min(20, r.width / 2), r.top + r.height / 2];`, [name, selector])).value, 10000);
  const actions = [{ type: 'pointerMove', origin: 'viewport', x: Math.round(at[0]), y: Math.round(at[1]), duration: 0 },
    { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  await app.client.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await app.client.session('DELETE', '/actions');
}
const hintsShown = () => app.execute('return [...document.querySelectorAll(".CodeMirror-hints")].map((h) => h.textContent)');
const openPane = async (rel, direction = 'right') => {
  const r = await app.run(`const { runUiCommandLocal } = await import('/js/channels/ui-channel.js');
    return await runUiCommandLocal('layoutSplit', { ws: 'proj', type: 'ide', path: args[0], direction: args[1] });`, [rel, direction]);
  assert.equal(r.value?.ok, true, JSON.stringify(r));
};
const END = '\uE010';
const DOWN = '\uE015';

test('prose takes Enter as a new line; code completes only from a list the user moved into; the tab marks unsaved edits', async () => {
  await app.waitFor(() => app.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  await app.waitFor(async () => (await app.run(`const { state } = await import('/js/core/store.js');
    return !!(state.ws.w1 && state.ws.w1.layout);`)).value, 20000);
  await openPane('doc.md');
  // The tab's unsaved mark, noted at every change of the strip, so a short-lived mark is seen too.
  await app.run(`${paneQuery}
    window.__marks = [];
    const note = () => { const on = !!pane.querySelector('.pane-tab-unsaved'); if (window.__marks.at(-1) !== on) window.__marks.push(on); };
    note();
    new MutationObserver(note).observe(pane.querySelector('.pane-head'), { childList: true, subtree: true });
    return true;`, ['doc.md']);
  // Markdown opens as its preview; the source is one click away.
  await clickIn('doc.md', '.ide-pv-toggle');
  await app.waitFor(() => app.run(`${paneQuery} const cm = pane && pane.querySelector('.ide-editor .CodeMirror');
    return !!cm && cm.CodeMirror.getValue() === 'Edited in the IDE.\\n';`, ['doc.md']).then((r) => r.value), 10000);

  // Markdown: a word typed and Enter is a new line; no word list opens.
  await clickIn('doc.md');
  // (Lower case only: after the right click of the test before, the driver types capitals unshifted.)
  await sendKeys(app, [...press(END), ...typed(' ed'), ...press(ENTER), ...typed('next')]);
  assert.deepEqual(await hintsShown(), []);
  await app.waitFor(() => read('doc.md') === 'Edited in the IDE. ed\nnext\n', 5000);
  // The tab showed its unsaved mark while the edit waited, and dropped it once autosave wrote it.
  await app.waitFor(() => app.execute('return window.__marks.at(-1) === false && window.__marks.includes(true)'), 5000);
  assert.equal(await app.execute('return window.__marks[0]'), false, 'no mark before the edit');

  // Code: the list opens while typing, and Enter is a new line until an arrow key moved into it.
  await openPane('src/words.js', 'down');
  await app.waitFor(() => app.run(`${paneQuery} const cm = pane && pane.querySelector('.ide-editor .CodeMirror');
    return !!cm && cm.CodeMirror.getValue() === 'const alphaBeta = 1;\\n';`, ['words.js']).then((r) => r.value), 10000);
  await clickIn('words.js');
  // The page's globals are the code's words here: "docum" leaves one, "document".
  const oneWord = async () => JSON.stringify(await hintsShown()) === '["document"]';
  await sendKeys(app, [...press(END), ...press(ENTER), ...typed('docum')]);
  await app.waitFor(oneWord, 5000);
  await sendKeys(app, [...press(ENTER), ...typed('docum')]);
  await app.waitFor(oneWord, 5000);
  await sendKeys(app, [...press(DOWN), ...press(ENTER)]);
  await app.waitFor(() => read('src/words.js') === 'const alphaBeta = 1;\ndocum\ndocument\n', 5000);
  assert.deepEqual(await hintsShown(), []);

  const shot = await app.client.session('GET', '/screenshot');
  fs.writeFileSync(process.env.HVN_IDE_SHOT2 || path.join(app.home, '..', 'ide-words.png'), Buffer.from(shot, 'base64'));
});

test('a long markdown file previews a part a frame, whole and in order', async () => {
  // About 200 KB: a long table, a deep list, many paragraphs, its last paragraph "zzend".
  let md = '| name | value |\n| --- | --- |\n';
  for (let i = 1; i <= 1500; i += 1) md += `| row ${i} | **${i}** [l](https://e.org/${i}) |\n`;
  md += '\n';
  for (let i = 0; i < 150; i += 1) md += `${' '.repeat(i * 2)}- level ${i} *x*\n`;
  md += '\n';
  for (let i = 0; i < 2500; i += 1) md += `Line ${i} with \`code\` and ~~old~~ words.\n\n`;
  md += 'zzend\n';
  fs.writeFileSync(path.join(proj, 'long.md'), md);
  // Elements added to a pane's preview in each frame, counted by a frame loop started before it opens.
  const count = (name) => app.run(`const grew = window.__grew = [];
    let last = 0;
    const tick = () => {
      ${paneQuery}
      const n = pane?.querySelector('.ide-preview .ide-md')?.getElementsByTagName('*').length ?? 0;
      if (n !== last) grew.push(n - last);
      last = n;
      if (!window.__grewStop) requestAnimationFrame(tick);
    };
    window.__grewStop = false;
    requestAnimationFrame(tick);`, [name]);
  await count('long.md');
  const r = await app.run(`const { runUiCommandLocal } = await import('/js/channels/ui-channel.js');
    return await runUiCommandLocal('ideOpen', { ws: 'proj', path: 'long.md' });`);
  assert.equal(r.value?.ok, true, JSON.stringify(r));
  await app.waitFor(() => app.run(`${paneQuery} return pane?.querySelector('.ide-preview .ide-md')?.lastElementChild?.textContent === 'zzend';`,
    ['long.md']).then((r) => r.value), 120000);
  const grew = (await app.run('window.__grewStop = true; return window.__grew;')).value;
  const total = grew.reduce((a, b) => a + b, 0);
  assert.ok(grew.length >= 4 && Math.max(...grew) <= total / 4, `elements added per frame: ${grew.join(' ')}`);
  const rows = (await app.run(`${paneQuery} return [...pane.querySelectorAll('.ide-md td:first-child')].map((c) => c.textContent);`, ['long.md'])).value;
  assert.deepEqual(rows, Array.from({ length: 1500 }, (_, i) => `row ${i + 1}`));
});
