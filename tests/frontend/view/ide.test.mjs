// The IDE in the shipped engine against a fake file bridge (an in-page folder of files behind the
// native file commands): the tree's keyboard and menu, copy names, cut into its own child, delete
// through the Trash, autosave and disk reload on a fake clock, and open documents following a
// rename or closing on a delete in every view; a long markdown preview drawn a part a frame and
// stopped with its view.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

const CM_SCRIPTS = [
  'codemirror.js', 'mode/javascript/javascript.js', 'mode/diff/diff.js', 'addon/edit/closebrackets.js',
  'addon/edit/matchbrackets.js', 'addon/comment/comment.js', 'addon/selection/active-line.js', 'addon/hint/show-hint.js',
  'addon/hint/anyword-hint.js', 'addon/search/searchcursor.js',
];

// The page: CodeMirror, the sheets, a fake disk behind the file commands, a fake clock.
const SETUP = `
  for (const href of ['/styles.css', '/vendor/codemirror/codemirror.css']) {
    await new Promise((resolve) => document.head.appendChild(Object.assign(document.createElement('link'), { rel: 'stylesheet', href, onload: resolve })));
  }
  for (const src of ${JSON.stringify(CM_SCRIPTS)}) {
    await new Promise((resolve, reject) => {
      const s = Object.assign(document.createElement('script'), { src: '/vendor/codemirror/' + src, onload: resolve, onerror: reject });
      document.head.appendChild(s);
    });
  }
  document.body.style.margin = '0';
  const disk = window.__disk = new Map(Object.entries(arguments[0]));
  const dirs = () => { const s = new Set(['w']); for (const p of disk.keys()) { const seg = p.split('/'); for (let i = 1; i < seg.length; i++) s.add(seg.slice(0, i).join('/')); } for (const p of window.__emptyDirs) s.add(p); return s; };
  window.__emptyDirs = new Set();
  const list = (rel, depth) => {
    const all = dirs();
    const names = new Set();
    for (const p of [...disk.keys(), ...all]) if (p.startsWith(rel + '/') ) names.add(p.slice(rel.length + 1).split('/')[0]);
    return [...names].map((name) => {
      const path = rel + '/' + name;
      const dir = all.has(path);
      const n = { name, path, dir };
      if (dir && depth > 1) n.children = list(path, depth - 1);
      return n;
    }).sort((a, b) => (a.dir !== b.dir ? (a.dir ? -1 : 1) : a.name.localeCompare(b.name)));
  };
  const f = window.__fake;
  f.answer('fs_tree', (a) => list(a.rel, a.depth));
  f.answer('fs_read', (a) => { if (!disk.has(a.rel)) throw 'no such file'; return disk.get(a.rel); });
  f.answer('fs_write', (a) => { disk.set(a.rel, a.content); return null; });
  f.answer('fs_read_b64', (a) => ({ base64: btoa(disk.get(a.rel) ?? ''), size: (disk.get(a.rel) ?? '').length }));
  f.answer('fs_write_b64', (a) => { disk.set(a.rel, atob(a.b64)); return null; });
  f.answer('fs_create_file', (a) => { disk.set(a.rel, ''); return null; });
  f.answer('fs_mkdir', (a) => { window.__emptyDirs.add(a.rel); return null; });
  f.answer('fs_abs', (a) => '/home/u/' + a.rel);
  const move = (a) => {
    for (const [p, v] of [...disk]) if (p === a.rel || p.startsWith(a.rel + '/')) { disk.delete(p); disk.set(a.dest + p.slice(a.rel.length), v); }
    for (const p of [...window.__emptyDirs]) if (p === a.rel || p.startsWith(a.rel + '/')) { window.__emptyDirs.delete(p); window.__emptyDirs.add(a.dest + p.slice(a.rel.length)); }
    return null;
  };
  f.answer('fs_rename', move);
  const del = (a) => { for (const p of [...disk.keys()]) if (p === a.rel || p.startsWith(a.rel + '/')) disk.delete(p); return null; };
  f.answer('fs_trash', del);
  f.answer('fs_delete', del);
  f.answer('fs_search', (a) => [...disk].filter(([p, v]) => p.startsWith(a.rel + '/') && v.toLowerCase().includes(a.query))
    .map(([p, v]) => ({ path: p, name: p.split('/').pop(), line: 1, text: v.split('\\n')[0] })));
  f.answer('set_ide_dirty', () => null);
  f.answer('debug_log', () => null);
  // A clock moved by the test: timers run when tick() reaches them, in time order.
  let now = 0;
  const timers = new Map();
  let seq = 0;
  window.__clock = {
    setTimeout: (fn, ms) => { const id = ++seq; timers.set(id, { at: now + (ms || 0), fn }); return id; },
    clearTimeout: (id) => { timers.delete(id); },
    async tick(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at || a[0] - b[0])[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        await due[1].fn();
        await new Promise((r) => setTimeout(r, 0));
      }
      now = end;
      for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
    },
  };
  window.__ide = await import('/js/ide/ide.js');
  window.__state = await import('/js/ide/ide-state.js');
  window.__toasts = [];
  const root = document.getElementById('root');
  Object.assign(root.style, { position: 'absolute', left: '0', top: '0', width: '1000px', height: '600px' });
  window.__mount = async (host, opts) => {
    const v = new window.__ide.IdeView('w', host, { clock: window.__clock, toast: (t) => window.__toasts.push(t), ...opts });
    await v.mount();
    return v;
  };
`;

const FILES = { 'w/a.txt': 'alpha\n', 'w/src/b.js': 'const b = 1;\n', 'w/src/lib/c.js': 'c\n', 'w/<img src=x onerror=alert(1)>.md': '# t\n' };

async function fresh(files = FILES) {
  await view.open('/__test__/blank.html');
  await view.run(SETUP, [files]);
}

const rowsText = () => view.run(`return [...document.querySelectorAll('.ide-row')].sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top).map((r) => r.dataset.path || '(field)');`);

async function pointer(actions) {
  await view.client.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await view.client.session('DELETE', '/actions');
}

// A real click (left or right) on the row of `path`.
async function clickRow(path, button = 0) {
  const r = await view.run(`const e = document.querySelector('.ide-row[data-path="' + CSS.escape(arguments[0]) + '"]');
    const b = e.getBoundingClientRect(); return { x: b.left + 40, y: b.top + b.height / 2 };`, [path]);
  await pointer([{ type: 'pointerMove', duration: 0, x: Math.round(r.x), y: Math.round(r.y), origin: 'viewport' },
    { type: 'pointerDown', button }, { type: 'pointerUp', button }]);
}

const CTRL = '\uE009';
const SHIFT = '\uE008';
async function keys(...seq) {
  // Each item: a key, or [modifier, key].
  const actions = [];
  for (const k of seq) {
    if (Array.isArray(k)) {
      const [mod, key] = k;
      actions.push({ type: 'keyDown', value: mod }, { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, { type: 'keyUp', value: mod });
    } else actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  }
  await view.client.session('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
  await view.client.session('DELETE', '/actions');
}
const typeText = (text) => keys(...[...text]);
const disk = () => view.run('return Object.fromEntries(window.__disk);');

test('tree: rows, keyboard, rename, copy names, cut into its own child, menu, delete through the Trash', async () => {
  await fresh();
  await view.run(`window.__v = await window.__mount(document.getElementById('root'), {});`);
  assert.deepEqual(await rowsText(), ['w', 'w/src', 'w/<img src=x onerror=alert(1)>.md', 'w/a.txt']);
  // A file name that looks like markup is shown as its text.
  assert.deepEqual(await view.run(`const r = document.querySelector('.ide-row[data-path$=".md"]');
    return [r.querySelector('.ide-name').textContent, [...r.querySelectorAll('img')].filter((i) => !i.parentElement.classList.contains('ide-icon')).length];`), ['<img src=x onerror=alert(1)>.md', 0]);

  await clickRow('w/src');
  await view.waitFor(async () => (await rowsText()).includes('w/src/lib'));
  await keys('\uE015', '\uE015');  // down twice: w/src/lib, w/src/b.js
  assert.equal(await view.run('return document.querySelector(".ide-row.cursor").dataset.path;'), 'w/src/b.js');
  await keys('\uE014');  // right on a file does nothing; up, then right expands lib
  await keys('\uE013', '\uE014');
  await view.waitFor(async () => (await rowsText()).includes('w/src/lib/c.js'));
  await keys('\uE012');  // left collapses it again
  await view.waitFor(async () => !(await rowsText()).includes('w/src/lib/c.js'));

  // F2 renames; the field holds the name with the stem selected.
  await clickRow('w/a.txt');
  await keys('\uE032');
  assert.deepEqual(await view.run('const i = document.querySelector(".ide-name-input"); return [i.value, i.selectionStart, i.selectionEnd];'), ['a.txt', 0, 1]);
  await typeText('note');
  await keys('\uE007');
  await view.waitFor(async () => (await rowsText()).includes('w/note.txt'));
  assert.deepEqual((await view.calls('fs_rename')).map((c) => c.args), [{ rel: 'w/a.txt', dest: 'w/note.txt' }]);
  assert.equal(await view.run('return document.querySelector(".ide-row.selected").dataset.path;'), 'w/note.txt');

  // Ctrl+C then Ctrl+V three times in its own folder: "note copy.txt", "note copy 2.txt", "note copy 3.txt".
  await keys([CTRL, 'c']);
  for (let i = 0; i < 3; i++) {
    await keys([CTRL, 'v']);
    await view.waitFor(async () => Object.keys(await disk()).filter((p) => p.includes('copy')).length === i + 1);
  }
  assert.deepEqual(Object.keys(await disk()).filter((p) => p.includes('copy')).sort(),
    ['w/note copy 2.txt', 'w/note copy 3.txt', 'w/note copy.txt']);

  // Cutting a folder and pasting it into its own child changes nothing; into its parent neither.
  await view.run(`await window.__v.tree.toggle('w/src', true); await window.__v.tree.toggle('w/src/lib', true);`);
  await clickRow('w/src');
  await view.run(`await window.__v.tree.toggle('w/src', true);`);
  await keys([CTRL, 'x']);
  await clickRow('w/src/lib');
  await keys([CTRL, 'v']);
  await clickRow('w/src/b.js');
  await keys([CTRL, 'v']);  // into w/src, the item itself
  await view.run('await new Promise((r) => setTimeout(r, 100));');
  assert.equal((await view.calls('fs_rename')).length, 1, 'no move into itself or its child');
  assert.ok((await disk())['w/src/lib/c.js']);

  // The context menu of a file, in order, with separators between the groups (no paste: a cut
  // empties the clipboard even when it moved nothing).
  await clickRow('w/src/b.js', 2);
  await view.waitFor(() => view.run('return !!document.querySelector(".ide-menu");'));
  const menu = await view.run(`return [...document.querySelector('.ide-menu').children].map((e) => e.dataset.act || '-');`);
  assert.deepEqual(menu, ['open', 'openSide', '-', 'newFile', 'newFolder', 'reveal', '-', 'cut', 'copy', 'duplicate', '-',
    'copyPath', 'copyRel', '-', 'rename', 'delete']);
  // Duplicate from the menu.
  await view.run(`document.querySelector('.ide-menu [data-act="duplicate"]').click();`);
  await view.waitFor(async () => !!(await disk())['w/src/b copy.js']);
  assert.equal(await view.run('return !!document.querySelector(".ide-menu");'), false);

  // Delete goes to the Trash; where there is none, a second delete removes permanently.
  await view.fail('fs_trash', 'TRASH_UNSUPPORTED: no trash here');
  await clickRow('w/src/b copy.js');
  await keys('\uE017');
  await view.waitFor(async () => (await view.run('return window.__toasts;')).at(-1) === '휴지통으로 옮길 수 없는 위치예요. 한 번 더 누르면 영구 삭제해요');
  assert.ok((await disk())['w/src/b copy.js']);
  await keys('\uE017');
  await view.waitFor(async () => !(await disk())['w/src/b copy.js']);
  assert.deepEqual((await view.calls('fs_delete')).map((c) => c.args.rel), ['w/src/b copy.js']);

  // Ctrl+A selects every visible row; Escape reduces to the cursor row.
  await clickRow('w/note.txt');
  await keys([CTRL, 'a']);
  assert.ok(await view.run('return document.querySelectorAll(".ide-row.selected").length > 3;'));
  await keys('\uE00C');
  assert.equal(await view.run('return document.querySelectorAll(".ide-row.selected").length;'), 1);
});

test('a name with direction controls is shown in its own order, in the tree and on its tab', async () => {
  const name = 'evil\u202egpj.exe';
  await fresh({ ['w/' + name]: 'x\n', 'w/a.txt': 'a\n' });
  await view.run(`window.__v = await window.__mount(document.getElementById('root'), {});
    const { drawTabStrip } = await import('/js/terminal/tab-strip.js');
    const strip = document.createElement('div');
    strip.className = 'pane-tabs';
    strip.style.cssText = 'position:absolute;left:0;top:560px;width:900px';
    document.body.append(strip);
    drawTabStrip(strip, { id: 'p1', kind: 'ide', openPath: 'w/' + arguments[0] }, { session: () => null, waiting: () => false, unsaved: () => false });`, [name]);
  // Where 'g' and 'x' are drawn: shown in its own order, 'g' stands left of 'x'; reordered
  // ("evilexe.jpg") it stands right of it.
  const shown = await view.waitFor(() => view.run(`
    const at = (el) => {
      const tn = el && el.firstChild;
      if (!tn || tn.nodeType !== 3) return null;
      const x = (i) => { const r = document.createRange(); r.setStart(tn, i); r.setEnd(tn, i + 1); return r.getBoundingClientRect().left; };
      return { text: tn.data, gLeftOfX: x(tn.data.indexOf('g')) < x(tn.data.indexOf('x')) };
    };
    const row = document.querySelector('.ide-row[data-path="w/' + arguments[0] + '"] .ide-name');
    const tab = document.querySelector('.pane-tabs .pane-tab-label');
    return row && tab && { tree: at(row), tab: at(tab) };`, [name]), 5000);
  for (const where of ['tree', 'tab']) {
    assert.deepEqual(shown[where], { text: 'evil\ufffdgpj.exe', gLeftOfX: true }, where);
  }
  await view.screenshot('ide-bidi-name');
});

test('autosave after 800 ms, dirty flag on transitions, disk reload after 1,200 ms, find in file', async () => {
  await fresh();
  await view.trackListeners();
  // The editor library adds its window listeners once per page, with its first instance.
  await view.run('CodeMirror(document.createElement("div"));');
  await view.markListeners();
  await view.run(`window.__v = await window.__mount(document.getElementById('root'), { single: true, openPath: 'w/a.txt' });`);
  const cmText = () => view.run('return window.__v.file.cm.getValue();');
  assert.equal(await cmText(), 'alpha\n');
  await view.run(`window.__v.file.cm.focus(); window.__v.file.cm.setCursor({ line: 0, ch: 5 });`);
  await typeText('x');
  await view.run('await window.__clock.tick(799);');
  assert.equal((await view.calls('fs_write')).length, 0);
  await typeText('y');  // restarts the timer
  await view.run('await window.__clock.tick(799);');
  assert.equal((await view.calls('fs_write')).length, 0);
  await view.run('await window.__clock.tick(1);');
  assert.deepEqual((await view.calls('fs_write')).map((c) => c.args), [{ rel: 'w/a.txt', content: 'alphaxy\n' }]);
  assert.deepEqual((await view.calls('set_ide_dirty')).map((c) => c.args.dirty), [true, false]);

  // An agent edits the file on disk: the clean buffer follows within 1,200 ms, without a dirty mark.
  await view.run(`window.__disk.set('w/a.txt', 'from disk\\n');`);
  await view.run('await window.__clock.tick(1200);');
  assert.equal(await cmText(), 'from disk\n');
  assert.equal((await view.calls('set_ide_dirty')).length, 2);
  // While dirty, a change on disk is ignored and the user's text wins at the save.
  await typeText('z');
  await view.run(`window.__disk.set('w/a.txt', 'agent\\n');`);
  await view.run('await window.__clock.tick(1200);');
  const mine = await cmText();
  assert.match(mine, /z/);
  assert.equal((await disk())['w/a.txt'], mine, "the user's text was saved over the agent's");

  // Find in file: counter, stepping with wrap-around, closing.
  await view.run(`window.__v.file.cm.setValue('ab\\nAB\\nab'); window.__v.file.cm.setCursor({ line: 1, ch: 0 }); window.__v.openSearch();`);
  await typeText('ab');
  assert.equal(await view.run('return document.querySelector(".ide-find-count").textContent;'), '2/3');
  await keys('\uE007', '\uE007');
  assert.equal(await view.run('return document.querySelector(".ide-find-count").textContent;'), '1/3');
  await keys([SHIFT, '\uE007']);
  assert.equal(await view.run('return document.querySelector(".ide-find-count").textContent;'), '3/3');
  await keys('\uE00C');
  assert.equal(await view.run('return !!document.querySelector(".ide-find");'), false);

  // Disposing writes what is unsaved and leaves nothing behind.
  await view.run('window.__v.dispose(); await new Promise((r) => setTimeout(r, 50));');
  assert.equal((await disk())['w/a.txt'], 'ab\nAB\nab');
  assert.equal((await view.calls('set_ide_dirty')).at(-1).args.dirty, false);
  assert.deepEqual(await view.leftovers(), { listeners: [], bodyChildren: [] });
});

test('text typed while a save is on its way stays unsaved and goes with the next save; the quit guard follows the saves', async () => {
  await fresh();
  await view.run(`window.__v = await window.__mount(document.getElementById('root'), { single: true, openPath: 'w/a.txt' });
    // The quit guard lists what the editor reports, as the boot wiring connects them.
    const guard = await import('/js/boot/quit-guard.js');
    guard.setDirtyFilesSource(window.__state.ideDirtyPaths, window.__state.watchDirty);
    window.__guard = guard;
    // The disk answers a write only when the test lets it.
    window.__fake.answer('fs_write', (a) => new Promise((resolve) => {
      window.__held = () => { window.__disk.set(a.rel, a.content); resolve(null); };
    }));`);
  await view.run('window.__v.file.cm.focus(); window.__v.file.cm.setCursor({ line: 0, ch: 5 });');
  await typeText('x');
  const guardShows = () => view.run(`const d = document.querySelector('.quit-guard-backdrop');
    return d && { text: d.querySelector('.modal-text').textContent, files: [...d.querySelectorAll('.quit-guard-files li')].map((li) => li.textContent) };`);
  await view.run('window.__guard.openQuitGuard();');
  assert.deepEqual(await guardShows(), { text: '파일 1개가 아직 저장되지 않았습니다. 지금 종료하면 변경 내용이 사라집니다.', files: ['a.txt'] });
  await view.run('await window.__clock.tick(800);');
  assert.deepEqual((await view.calls('fs_write')).map((c) => c.args.content), ['alphax\n']);
  // A key typed while that write is on its way: the write's success must not mark it saved.
  await view.run('document.querySelector(".quit-guard-backdrop [data-act=cancel]").click();');
  await view.run('window.__v.file.cm.focus(); window.__v.file.cm.setCursor({ line: 0, ch: 6 });');
  await typeText('y');
  await view.run('window.__held(); await new Promise((r) => setTimeout(r, 20));');
  assert.equal((await disk())['w/a.txt'], 'alphax\n');
  assert.deepEqual(await view.run('return window.__state.ideDirtyPaths();'), ['w/a.txt'], 'the typed key is still unsaved');
  assert.notEqual((await view.calls('set_ide_dirty')).at(-1).args.dirty, false);
  await view.run('window.__guard.openQuitGuard();');
  assert.deepEqual((await guardShows()).files, ['a.txt']);
  // The next autosave writes it; the open guard, with nothing left unsaved, closes and lets the
  // held quit go on.
  await view.run(`window.__fake.answer('quit_app', () => null);
    await window.__clock.tick(800); window.__held(); await new Promise((r) => setTimeout(r, 20));`);
  assert.deepEqual((await view.calls('fs_write')).map((c) => c.args.content), ['alphax\n', 'alphaxy\n']);
  assert.equal((await disk())['w/a.txt'], 'alphaxy\n');
  assert.equal(await guardShows(), null);
  assert.equal((await view.calls('quit_app')).length, 1);
  assert.equal((await view.calls('set_ide_dirty')).at(-1).args.dirty, false);
  await view.run('window.__v.dispose();');
});

test('text whose save failed is never let go: a closing view keeps it unsaved, the next view of the file takes it up', async () => {
  await fresh();
  await view.run(`const guard = await import('/js/boot/quit-guard.js');
    guard.setDirtyFilesSource(window.__state.ideDirtyPaths, window.__state.watchDirty);
    window.__fake.answer('fs_write', () => { throw '저장 실패: Is a directory (os error 21)'; });
    window.__v = await window.__mount(document.getElementById('root'), { single: true, openPath: 'w/a.txt' });
    window.__v.file.cm.focus(); window.__v.file.cm.setCursor({ line: 0, ch: 5 });`);
  await typeText('x');
  await view.run('await window.__clock.tick(800);');
  assert.deepEqual(await view.run('return window.__toasts;'), ['저장 실패']);
  // Closing the file inside the view keeps it open; so does the view's end, in the shared set.
  assert.equal(await view.run('return await window.__v.file.closeFileByPath("w/a.txt");'), false);
  assert.deepEqual(await view.run('return window.__v.file.listOpenFiles().map((f) => f.path);'), ['w/a.txt']);
  await view.run('window.__v.dispose(); await new Promise((r) => setTimeout(r, 50));');
  assert.equal((await disk())['w/a.txt'], 'alpha\n');
  assert.deepEqual(await view.run('return window.__state.ideDirtyPaths();'), ['w/a.txt']);
  assert.equal((await view.calls('set_ide_dirty')).at(-1).args.dirty, true, 'a quit is still held');
  await view.run('(await import("/js/boot/quit-guard.js")).openQuitGuard();');
  assert.deepEqual(await view.run(`return [...document.querySelectorAll('.quit-guard-files li')].map((li) => li.textContent);`), ['a.txt']);
  await view.run('document.querySelector(".quit-guard-backdrop [data-act=cancel]").click();');

  // The file opened again shows the unsaved text, still unsaved; once the disk takes it, it is saved.
  await view.run(`window.__fake.answer('fs_write', (a) => { window.__disk.set(a.rel, a.content); return null; });
    window.__v = await window.__mount(document.getElementById('root'), { single: true, openPath: 'w/a.txt' });`);
  assert.equal(await view.run('return window.__v.file.cm.getValue();'), 'alphax\n');
  assert.deepEqual(await view.run('return window.__v.file.dirtyPaths();'), ['w/a.txt']);
  await view.run('await window.__clock.tick(800);');
  assert.equal((await disk())['w/a.txt'], 'alphax\n');
  assert.deepEqual(await view.run('return window.__state.ideDirtyPaths();'), []);
  assert.equal((await view.calls('set_ide_dirty')).at(-1).args.dirty, false);
  await view.run('window.__v.dispose();');
});

test('a rename in the tree retargets the open documents of every view; a delete closes them', async () => {
  await fresh();
  await view.run(`
    const root = document.getElementById('root');
    const a = document.createElement('div'); const b = document.createElement('div');
    Object.assign(a.style, { position: 'absolute', left: '0', top: '0', width: '600px', height: '600px' });
    Object.assign(b.style, { position: 'absolute', left: '600px', top: '0', width: '400px', height: '600px' });
    root.append(a, b);
    window.__v = await window.__mount(a, { openPath: 'w/src/b.js' });
    window.__w = await window.__mount(b, { single: true, openPath: 'w/src/b.js' });`);
  // Unsaved edits in both views, then the folder is renamed before the autosave.
  await view.run(`window.__v.file.cm.replaceRange('// one\\n', { line: 0, ch: 0 });
    window.__w.file.cm.replaceRange('// two\\n', { line: 0, ch: 0 });`);
  assert.deepEqual(await view.run('return window.__state.ideDirtyPaths();'), ['w/src/b.js']);
  await view.run(`await window.__v.tree.move('w/src', 'w/code');`);
  const files = await disk();
  assert.equal(files['w/src/b.js'], undefined, 'nothing left at the old path');
  assert.ok(files['w/code/b.js'].includes('// ') && files['w/code/lib/c.js'] === 'c\n');
  assert.deepEqual(await view.run('return [window.__v.getActiveState().path, window.__w.getActiveState().path];'), ['w/code/b.js', 'w/code/b.js']);
  // Typing again saves under the new name only.
  await view.run(`window.__w.file.cm.replaceRange('// three\\n', { line: 0, ch: 0 }); await window.__clock.tick(800);`);
  const after = await disk();
  assert.match(after['w/code/b.js'], /^\/\/ three\n/);
  assert.equal(Object.keys(after).some((p) => p.startsWith('w/src/')), false);
  // Both views' unsaved edits were written before the move (the later write wins), none after it.
  const all = await view.calls();
  const moved = all.findIndex((c) => c.cmd === 'fs_rename');
  assert.deepEqual(all.slice(0, moved).filter((c) => c.cmd === 'fs_write').map((c) => c.args.rel), ['w/src/b.js', 'w/src/b.js']);
  assert.ok(all.slice(moved).filter((c) => c.cmd === 'fs_write').every((c) => c.args.rel === 'w/code/b.js'));

  // Deleting the folder closes the document in both views; autosave never re-creates it.
  await view.run(`window.__w.file.cm.replaceRange('// four\\n', { line: 0, ch: 0 });
    await window.__v.tree.remove(['w/code']); await window.__clock.tick(2000);`);
  assert.equal(Object.keys(await disk()).some((p) => p.startsWith('w/code')), false);
  assert.deepEqual(await view.run('return [window.__v.listOpenFiles(), window.__w.listOpenFiles(), window.__state.ideDirtyPaths()];'), [[], [], []]);
  assert.equal(await view.run('return window.__w.file.emptyEl.hidden;'), false);
  assert.equal((await view.calls('set_ide_dirty')).at(-1).args.dirty, false);
});

test('review: decisions, comments as text, submit through the local relay, failure kept', async () => {
  await fresh();
  await view.run(`window.__v = await window.__mount(document.getElementById('root'), { single: true });`);
  const diff = '@@ -1,2 +1,2 @@\n-<b>old</b>\n+<i>new</i>\n ctx\n';
  await view.fail('review_local', 'daemon gone');
  await view.run(`window.__v.openReview({ reviewId: 'r1', files: [{ path: 'w/a.js', diffText: arguments[0] }, { path: 'w/b.js', diffText: '' }] }, null);`, [diff]);
  assert.deepEqual(await view.run(`return [...document.querySelectorAll('.rv-text')].map((e) => e.textContent);`), ['<b>old</b>', '<i>new</i>', 'ctx']);
  assert.equal(await view.run('return document.querySelectorAll(".rv-file b, .rv-file i").length;'), 0);
  await view.run(`document.querySelector('.rv-approve').click(); document.querySelector('.rv-approve').click();`);
  assert.match(await view.run('return document.querySelector(".rv-status").textContent;'), /^1곳 남음 · 코멘트 없음$/);
  await view.run(`document.querySelector('.rv-reject').click();
    document.querySelector('.rv-add .rv-comment-btn').click();
    document.querySelector('.rv-box textarea').value = 'use <em>';
    document.querySelector('.rv-box .rv-add').click();`);
  assert.equal(await view.run('return document.querySelector(".rv-comment-text").textContent;'), 'use <em>');
  await view.run(`document.querySelector('.rv-submit').click(); await new Promise((r) => setTimeout(r, 50));`);
  assert.equal(await view.run('return document.querySelector(".rv-status").textContent;'), '보내지 못했어요 — 문제가 생겼어요. 다시 시도해 주세요', 'the daemon\'s own sentence is not shown');
  await view.answer('review_local', null);
  await view.run(`document.querySelector('.rv-submit').click(); await new Promise((r) => setTimeout(r, 50));`);
  const sent = (await view.calls('review_local')).at(-1).args;
  assert.deepEqual(sent, { cmd: 'review.submit', args: { id: 'r1', files: [
    { path: 'w/a.js', verdict: 'rejected', hunks: [{ index: 0, decision: 'reject' }], comments: [{ hunk: 0, side: 'new', line: 1, text: 'use <em>' }] },
    { path: 'w/b.js', verdict: 'approved', hunks: [], comments: [] },
  ] } });
  assert.equal(await view.run('return !!document.querySelector(".rv-bar");'), false);
  assert.deepEqual(await view.run('return window.__v.file.docs.length;'), 0);
});

test('previews: markdown through the wired renderer with its source toggle, tables, JSON, unsupported', async () => {
  await fresh({ 'w/r.md': '# Title <b>x</b>\n', 'w/t.csv': 'a,"b,c"\n1,2\n', 'w/bad.json': '{ nope', 'w/ok.json': '{"a":[1,2]}',
    'w/z.zip': 'PK' });
  await view.run(`const { configureIde } = await import('/js/ide/index.js');
    configureIde({ renderMarkdown: (text) => Object.assign(document.createElement('article'), { className: 'md', textContent: 'MD:' + text }) });
    window.__v = await window.__mount(document.getElementById('root'), { single: true, openPath: 'w/r.md' });`);
  assert.equal(await view.run('return document.querySelector(".ide-preview article.md").textContent;'), 'MD:# Title <b>x</b>\n');
  await view.run('document.querySelector(".ide-pv-toggle").click();');
  assert.deepEqual(await view.run('return [document.querySelector(".ide-editor").hidden, window.__v.file.cm.getValue()];'), [false, '# Title <b>x</b>\n']);
  await view.run(`await window.__v.openFile('w/t.csv');`);
  assert.deepEqual(await view.run(`return [...document.querySelectorAll('.ide-pv-table tr')].map((r) => [...r.cells].map((c) => c.textContent));`),
    [['a', 'b,c'], ['1', '2']]);
  await view.run(`await window.__v.openFile('w/bad.json');`);
  assert.equal(await view.run('return document.querySelector(".ide-pv-note").textContent;'), 'JSON 형식이 아니에요. 원문 보기로 확인하세요.');
  await view.run(`await window.__v.openFile('w/ok.json');`);
  assert.deepEqual(await view.run(`return [...document.querySelectorAll('.ide-json-head')].map((e) => e.textContent);`), ['{1}', 'a: [2]']);
  await view.run(`await window.__v.openFile('w/z.zip');`);
  assert.deepEqual(await view.run(`return [...document.querySelector('.ide-pv-unsupported').children].map((e) => e.textContent);`),
    ['미리보기를 지원하지 않는 형식이에요', '2B', '텍스트로 열기']);
  assert.deepEqual(await view.run('return window.__v.listOpenFiles().map((f) => f.path);'), ['w/r.md', 'w/t.csv', 'w/bad.json', 'w/ok.json', 'w/z.zip']);
});

test('dragging rows: into a folder, onto the empty space (the root), never into itself', async () => {
  await fresh({ 'w/a.txt': 'a', 'w/src/b.js': 'b', 'w/src/lib/c.js': 'c' });
  await view.run(`window.__v = await window.__mount(document.getElementById('root'), {});
    await window.__v.tree.toggle('w/src', true);`);
  const at = (path) => view.run(`const e = document.querySelector('.ide-row[data-path="' + CSS.escape(arguments[0]) + '"]');
    const b = e.getBoundingClientRect(); return [Math.round(b.left + 40), Math.round(b.top + b.height / 2)];`, [path]);
  const drag = async (from, to) => {
    await pointer([{ type: 'pointerMove', duration: 0, x: from[0], y: from[1], origin: 'viewport' }, { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', duration: 50, x: from[0] + 3, y: from[1] + 2, origin: 'viewport' },
      { type: 'pointerMove', duration: 80, x: to[0], y: to[1], origin: 'viewport' }, { type: 'pointerUp', button: 0 }]);
  };
  await drag(await at('w/a.txt'), await at('w/src/lib'));
  await view.waitFor(async () => !!(await disk())['w/src/lib/a.txt']);
  // A folder dropped into its own child stays.
  await drag(await at('w/src'), await at('w/src/lib'));
  // A file dropped on the empty space below the rows goes to the root.
  const [x] = await at('w/src/b.js');
  await drag(await at('w/src/b.js'), [x, 500]);
  await view.waitFor(async () => !!(await disk())['w/b.js']);
  assert.deepEqual((await view.calls('fs_rename')).map((c) => [c.args.rel, c.args.dest]),
    [['w/a.txt', 'w/src/lib/a.txt'], ['w/src/b.js', 'w/b.js']]);
  assert.equal(await view.run('return !!document.querySelector(".ide-drag-ghost");'), false);
});

test('a long markdown preview is drawn a part a frame into the same document the renderer makes; closing the view stops it', async () => {
  // A large table, a deep list and many paragraphs: each a single element too large for one frame.
  let md = '| a | b |\n| --- | --- |\n';
  for (let i = 0; i < 3000; i += 1) md += `| row ${i} | **${i}** |\n`;
  md += '\n';
  for (let i = 0; i < 300; i += 1) md += `${' '.repeat(i * 2)}- level ${i} [x](https://e.org/${i})\n`;
  md += '\n';
  for (let i = 0; i < 1500; i += 1) md += `Paragraph ${i} with \`code\` and *words*.\n\n`;
  md += 'zzlastword\n';
  await fresh({ 'w/r.md': md, 'w/s.md': md });
  const r = await view.run(`const { configureIde } = await import('/js/ide/index.js');
    const { markdownElement } = await import('/js/boot/wiring.js');
    const { renderMarkdown } = await import('/js/conv/chat-md.js');
    configureIde({ renderMarkdown: markdownElement });
    // Nodes added to the preview in each frame, counted by a frame loop started before it opens.
    const grew = [];
    let last = 0;
    let stop = false;
    const count = () => document.querySelector('.ide-preview .ide-md')?.getElementsByTagName('*').length ?? 0;
    const tick = () => { const n = count(); if (n !== last) grew.push(n - last); last = n; if (!stop) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    window.__v = await window.__mount(document.getElementById('root'), { single: true, openPath: 'w/r.md' });
    while (!document.querySelector('.ide-preview .ide-md')?.textContent.includes('zzlastword')) await new Promise((r) => requestAnimationFrame(r));
    stop = true;
    const whole = document.createElement('div');
    whole.className = 'ide-md';
    whole.innerHTML = renderMarkdown(args[0]);
    return { grew, same: whole.isEqualNode(document.querySelector('.ide-preview .ide-md')) };`, [md]);
  const total = r.grew.reduce((a, b) => a + b, 0);
  assert.ok(r.grew.length >= 4 && Math.max(...r.grew) <= total / 4, `nodes added per frame: ${r.grew.join(' ')}`);
  assert.equal(r.same, true);
  // Another file, then the view closed while its preview is still being drawn: nothing more goes in.
  const left = await view.run(`await window.__v.openFile('w/s.md');
    const box = document.querySelector('.ide-preview .ide-md');
    window.__v.dispose();
    const n = box.getElementsByTagName('*').length;
    for (let i = 0; i < 10; i += 1) await new Promise((r) => requestAnimationFrame(r));
    return [n, box.getElementsByTagName('*').length, box.textContent.includes('zzlastword')];`);
  assert.equal(left[1], left[0]);
  assert.equal(left[2], false);
});
