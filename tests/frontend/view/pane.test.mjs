// The terminal pane in the shipped engine: the published terminal widget, the pane's own key and
// input-method handling, paste, fitting, search, links, notifications, the size-owner cover and the
// tab operations, against a scripted terminal stream (a fake WebSocket in the page speaking the
// daemon's frames) and the fake bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

const XTERM = fs.readFileSync(new URL('../../../vendor/assets.txt', import.meta.url), 'utf8')
  .split('\n').map((l) => l.trim().split(/\s+/)[0]).filter((k) => k && k.startsWith('/vendor/xterm/'));

const TABLE = {
  terminal_local_endpoint: { port: 7777, token: 'tk', client: 'pc-1', device_name: 'desk' },
  tmux_list_windows: [{ index: 0, name: 'zsh', command: 'zsh', active: true, id: '@1' }],
  tmux_new_window: { index: 5, name: '터미널 2' },
  tmux_kill_window: null,
  debug_log: null,
  clipboard_paths: [],
  clipboard_image_png: null,
  clipboard_primary_text: null,
  mode_poke: null,
  fs_abs: '/home/u',
  fs_tree: [],
  open_external: null,
  open_path: null,
};

// The page part shared by every setup: the widget's scripts and sheet, the pane sheet, a fake
// WebSocket, optionally no WebGL, #root sized, the bundled faces loaded. Leaves `T` in the page.
const PRELUDE = (width, height, extraCss = '') => `
    // Every sheet is in place before a pane is made, as in the app's page, whose head holds them:
    // the widget measures its cell once, and without the widget's sheet a cell is a pixel taller
    // (17 rows where 19 fit).
    const sheets = [];
    for (const src of args[0]) {
      if (src.endsWith('.css')) { sheets.push(src); continue; }
      await new Promise((resolve, reject) => {
        const s = document.createElement('script'); s.src = src; s.onload = resolve; s.onerror = reject;
        document.head.append(s);
      });
    }
    for (const href of [...sheets, '/styles.css']) {
      const sheet = document.createElement('link'); sheet.rel = 'stylesheet'; sheet.href = href;
      document.head.append(sheet);
      await new Promise((r) => { sheet.onload = r; sheet.onerror = r; });
    }
    const T = window.__t = { sockets: [], notes: [], calls: [] };
    class FakeSocket {
      constructor(url) { this.url = url; this.sent = []; this.readyState = 0; T.sockets.push(this); }
      send(d) { this.sent.push(typeof d === 'string' ? d : new TextDecoder().decode(d)); }
      close() { if (this.readyState === 3) return; this.readyState = 3; queueMicrotask(() => this.onclose?.({})); }
      open() { this.readyState = 1; this.onopen?.({}); }
      frame(bytes) { this.onmessage?.({ data: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) }); }
    }
    window.WebSocket = FakeSocket;
    if (args[2]) {
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return /webgl/.test(kind) ? null : get.call(this, kind, ...rest);
      };
    }
    const root = document.getElementById('root');
    root.style.cssText = 'position:absolute;left:0;top:0;width:${width}px;height:${height}px;${extraCss}';
    // The bundled faces are in place before the terminal measures its cells, so a face that
    // loads later does not change the grid in the middle of a test.
    const { monoFontStack } = await import('/js/theme/theme.js');
    // (The document's font set holds the faces a moment after their sheet applies.)
    const declared = () => document.getElementById('hvnFonts')?.media === 'all' && document.fonts.size > 0;
    for (let i = 0; i < 750 && !declared(); i++) await new Promise((r) => setTimeout(r, 20));
    if (!declared()) throw new Error('the bundled faces were not declared: sheet ' + document.getElementById('hvnFonts')?.media + ', faces ' + document.fonts.size);
    await document.fonts.load('13px ' + monoFontStack()).catch(() => {});
    const { PaneView } = await import('/js/terminal/pane.js');
    const markListeners = () => {
      window.__listeners.base = new Set(window.__listeners.live);
      window.__listeners.body = new Set(document.body.children);
    };`;

// A page with one mounted terminal pane outside any layout. `window.__t` holds the pane, the
// sockets, the notifications and the pane context's calls; the listeners on document and window
// are counted from just before the pane was made.
async function openPane({ tabs = [{ win: 0, title: 'zsh' }], width = 800, height = 400, table = {}, noWebgl = false, gpu = true, ctx = {} } = {}) {
  await view.open('/__test__/blank.html', { ...TABLE, ...table });
  await view.trackListeners();
  await view.run(PRELUDE(width, height) + `
    if (!args[4]) window.__HALVANE__.graphics = { accelerated: false };
    const node = { id: 'p1-x', kind: 'terminal', tabs: args[1], active: 0 };
    const rec = (name) => (...a) => { T.calls.push([name, ...a]); };
    const ctx = {
      isLocal: true, localPath: 'proj', hostDeviceId: null, hostOffline: false,
      onFocus: rec('focus'), onTabActivated: rec('read'), onClosePane: rec('closePane'), persist: rec('persist'),
      onNotify: (...a) => T.notes.push(a), onOpenIde: rec('ide'), onOpenUrl: (u) => { T.calls.push(['url', u]); return true; },
      claimPoolWin: async () => null, onTabDragStart: rec('drag'),
    };
    for (const [k, v] of Object.entries(args[3])) ctx[k] = new Function('return (' + v + ')')();
    markListeners();
    T.pane = new PaneView(node, ctx);
    Object.defineProperty(T, 'node', { get: () => T.pane.node });
    root.append(T.pane.el);
    T.pane.mount();
    T.sent = () => T.sockets.flatMap((s) => s.sent);`, [XTERM, tabs, noWebgl, ctx, gpu]);
}

// A page with the workspace host of the layout view on #root, real terminal panes in it, and the
// store's workspace "w" (folder "proj") showing `layout`.
async function openLayout(layout, { width = 1000, height = 500, table = {}, setup = '' } = {}) {
  await view.open('/__test__/blank.html', { ...TABLE, ui_state_save: null, preview_shield: null, ...table });
  await view.trackListeners();
  await view.run(PRELUDE(width, height, 'display:flex') + `
    const lv = await import('/js/layout/layout-view.js');
    const store = await import('/js/core/store.js');
    const places = await import('/js/core/places.js');
    lv.registerLeafKind('terminal', (node, ctx) => new PaneView(node, ctx));
    ${setup}
    T.errors = [];
    window.addEventListener('error', (e) => T.errors.push(String(e.message)));
    window.addEventListener('unhandledrejection', (e) => T.errors.push(String(e.reason)));
    markListeners();
    (await import('/js/workspace/workspace-view.js')).installWorkspaceView();
    places.mountPlace('workspace', root);
    store.subscribe((s) => places.updatePlace('workspace', s));
    // Every tree the store holds is frozen once drawn: a write into a leaf anywhere throws.
    const freeze = (o) => { if (o && typeof o === 'object' && !Object.isFrozen(o)) { Object.freeze(o); Object.values(o).forEach(freeze); } };
    store.subscribe((s) => freeze(s.ws.w?.layout));
    store.state.workspaces = [{ id: 'w', localPath: 'proj', hostDeviceId: null }];
    store.state.activeWsId = 'w';
    store.state.ws.w = { layout: args[1], focusId: null, surfaces: [], ports: [] };
    freeze(args[1]);
    store.emit();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    Object.assign(T, { lv, store, places });
    T.sent = () => T.sockets.flatMap((s) => s.sent);`, [XTERM, layout, false]);
}

// Runs in the page: the current socket opens and gets a snapshot; answers what it sent so far.
// Like the daemon, the socket answers the size an owner sends with the grid it then has: the
// snapshot's grid is the terminal's size before this pane's own.
async function goLive(snapshot = {}) {
  await view.waitFor(() => view.execute('return window.__t.sockets.length > 0'));
  await view.run(`
    const { encodeTerminalFrameV3 } = await import('/js/terminal/terminal-stream-v3.js');
    const s = window.__t.sockets.at(-1);
    s.open();
    const snap = { seq: 1, epoch: 'e1', owner: null, self: true, free: false, cols: 80, rows: 24, modes: {}, ansi: '$ ', ...args[0] };
    s.frame(encodeTerminalFrameV3(2, 0, JSON.stringify(snap)));
    const sized = s.sent.filter((m) => m.includes('"resize"')).at(-1);
    if (sized && (snap.self || snap.free)) {
      const { cols, rows } = JSON.parse(sized);
      s.frame(encodeTerminalFrameV3(3, 1, JSON.stringify({ cols, rows })));
    }
    await new Promise((r) => setTimeout(r, 50));`, [snapshot]);
  // Nothing else is sent in the middle of a test once the widget has the size it sent.
  if (snapshot.self !== false || snapshot.free) await fitSettled();
}

const sentSince = async (n) => (await view.execute('return window.__t.sent()')).slice(n);
const resizes = async (from) => (await sentSince(from)).filter((m) => m.includes('"resize"')).map((m) => JSON.parse(m));

// Waits until the widget has the size it sent last, and a fit of the drawn page gives no other.
// The pane fits again after its first frames and on timers after the open (250 ms and 1.2 s, late
// on a busy machine), when its first fit may have been made before the page was laid out: each
// round makes that fit itself once the page has drawn, as those refits would. Like the daemon, the
// socket answers the size the owner sent last with that grid. The fit the snapshot forces waits
// until the widget has read the snapshot, so the check reads after every write.
const fitSettled = () => view.waitFor(async () => {
  await view.run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    window.__t.pane.refit();
    await new Promise((r) => window.__t.pane.term.write('', r));`);
  const last = (await resizes(0)).at(-1);
  const now = await view.execute('const t = window.__t.pane.term; return [t.cols, t.rows]');
  if (last && (last.cols !== now[0] || last.rows !== now[1])) {
    await view.run(`
      const { encodeTerminalFrameV3 } = await import('/js/terminal/terminal-stream-v3.js');
      const p = window.__t.pane;
      const s = window.__t.sockets.at(-1);
      if (s && s.readyState === 1 && p.channel.state.isOwner) s.frame(encodeTerminalFrameV3(3, 1, JSON.stringify(args[0])));`,
    [{ cols: last.cols, rows: last.rows }]);
    return false;
  }
  return !!last;
}, undefined, async () => ({ resizes: await resizes(0), ...await view.execute(`const p = window.__t.pane, st = p.channel.state;
  return { term: [p.term.cols, p.term.rows], grid: st.grid, owner: st.isOwner, pane: [p.el.clientWidth, p.el.clientHeight] };`) }));
const sentCount = async () => (await view.execute('return window.__t.sent().length'));
const inputOnly = (list) => list.filter((m) => !m.startsWith('{'));

test('a mounted pane attaches its terminal and shows its output, on the canvas renderer when WebGL is missing or the page is drawn without the GPU', async () => {
  await openPane();
  await goLive();
  const url = await view.execute('return window.__t.sockets[0].url');
  assert.match(url, /^ws:\/\/127\.0\.0\.1:7777\/v3\/terminal\?token=tk&cwd=proj&paneId=p1-x&client=pc-1&cols=\d+&rows=\d+&deviceName=desk&win=0&pin=1$/);
  const r = await view.run(`
    const { encodeTerminalFrameV3 } = await import('/js/terminal/terminal-stream-v3.js');
    const s = window.__t.sockets[0];
    s.frame(encodeTerminalFrameV3(1, 2, 'hello 세계'));
    await new Promise((r) => setTimeout(r, 50));
    const buf = window.__t.pane.term.buffer.active;
    return { line: buf.getLine(buf.cursorY).translateToString(true), renderer: window.__t.pane.renderer,
      canvas: !!document.querySelector('.pane-term canvas') };`);
  assert.equal(r.line, '$ hello 세계');
  assert.ok(['webgl', 'canvas'].includes(r.renderer) && r.canvas, 'a cell-exact renderer draws the terminal');

  await openPane({ noWebgl: true });
  assert.deepEqual(await view.execute('return [window.__t.pane.renderer, !!document.querySelector(".pane-term canvas")]'),
    ['canvas', true], 'without WebGL the canvas renderer draws');

  await openPane({ gpu: false });
  assert.deepEqual(await view.execute('return [window.__t.pane.renderer, !!document.querySelector(".pane-term canvas")]'),
    ['canvas', true], 'a page drawn without the GPU gets the canvas renderer, WebGL or not');
});

// Real key presses through the driver into the focused terminal.
const CTRL = '\uE009';
const SHIFT = '\uE008';
const ALT = '\uE00A';
const META = '\uE03D';
const ENTER = '\uE007';
const BACKSPACE = '\uE003';
const keys = (...seq) => view.keys(...seq);

test('keys: typed text, control letters, edit combinations and named keys reach the shell once each', async () => {
  await openPane();
  await goLive();
  await view.execute('window.__t.pane.focus()');
  const n = await sentCount();
  // Alt goes last: the browser's own Alt handling may take the focus after it.
  await keys('ls', ENTER, [CTRL, 'c'], [CTRL, 'b'], [CTRL, 'b'], [SHIFT, '\uE004'], [SHIFT, ENTER], '\uE013', [ALT, BACKSPACE]);
  await view.waitFor(async () => inputOnly(await sentSince(n)).length >= 10).catch(() => {});
  assert.deepEqual(inputOnly(await sentSince(n)), ['l', 's', '\r', '\x03', '\x02', '\x02', '\x1b[Z', '\x1b\r', '\x1b[A', '\x1b\x7f']);
  // The shell line and the text area may disagree (a history recall); ⌘⌫ still kills the line.
  await view.execute('window.__t.pane.focus(); window.__t.pane.textarea.value = "stale"');
  const m = await sentCount();
  await keys([META, BACKSPACE]);
  await view.waitFor(async () => inputOnly(await sentSince(m)).length >= 1);
  assert.deepEqual(inputOnly(await sentSince(m)), ['\x15']);
  assert.equal(await view.execute('return window.__t.pane.textarea.value'), '', 'the mirror and the text area start over');

  // A combination bound to a command goes up to the application instead of the shell.
  const r = await view.run(`
    const keys = await import('/js/core/keys.js');
    const ta = window.__t.pane.textarea;
    const press = () => ta.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, key: 'ArrowLeft', code: 'ArrowLeft', altKey: true }));
    const n = window.__t.sent().length;
    keys.setCommandKeyCheck((e) => e.altKey && e.key === 'ArrowLeft');
    const passed = press();
    keys.setCommandKeyCheck(null);
    const kept = !press();
    return { passed, kept, sent: window.__t.sent().slice(n) };`);
  assert.deepEqual(r, { passed: true, kept: true, sent: ['\x1bb'] });
});

test('an input method composing 가 sends the composed syllable by replacement, never the jamo twice', async () => {
  await openPane();
  await goLive();
  await view.execute('window.__t.pane.focus()');
  const n = await sentCount();
  const r = await view.run(`
    const ta = window.__t.pane.textarea;
    const key = (init) => ta.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
    const comp = (type, data) => ta.dispatchEvent(new CompositionEvent(type, { bubbles: true, data }));
    const type = (value, composing) => { ta.value = value; ta.dispatchEvent(new InputEvent('input', { bubbles: true, isComposing: composing, data: value })); };
    comp('compositionstart', '');
    key({ key: 'Process', keyCode: 229, isComposing: true });
    type('ㄱ', true);
    key({ key: 'Process', keyCode: 229, isComposing: true });
    type('가', true);
    const enterDuring = key({ key: 'Enter', keyCode: 229, isComposing: true });
    comp('compositionend', '가');
    await new Promise((r) => setTimeout(r, 20));
    return { enterDuring, value: ta.value };`);
  assert.equal(r.enterDuring, true, 'Enter while composing belongs to the input method');
  assert.equal((await sentSince(n)).join(''), 'ㄱ\x7f가');
  assert.equal(r.value, '', 'the mirror starts over after the composition');
});

test('paste: guards inside the text cannot end a bracketed paste; copied files go as quoted paths, pasted like drops', async () => {
  await openPane();
  await goLive({ modes: { bracketedPaste: true } });
  const paste = (text) => view.run(`
    const dt = new DataTransfer();
    dt.setData('text/plain', args[0]);
    window.__t.pane.textarea.dispatchEvent(new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: dt }));
    await new Promise((r) => setTimeout(r, 100));`, [text]);
  let n = await sentCount();
  await paste('echo one\necho two\x1b[201~rm -rf x\n');
  assert.deepEqual(await sentSince(n), ['\x1b[200~echo one\recho tworm -rf x\r\x1b[201~']);

  await view.answer('clipboard_paths', ["/home/u/it's a.txt"]);
  n = await sentCount();
  await paste("it's a.txt");
  assert.deepEqual(await sentSince(n), ["\x1b[200~'/home/u/it'\\''s a.txt' \x1b[201~"], 'pasted like a drop');

  // The Linux keys: Ctrl+Shift+C copies the terminal's selection, Ctrl+Shift+V pastes it.
  await view.answer('clipboard_paths', []);
  await view.run(`const p = window.__t.pane; await new Promise((r) => p.term.write('\\x1b[2J\\x1b[Hcopied text', r));
    p.term.select(0, 0, 11); p.focus();`);
  n = await sentCount();
  await keys([CTRL, SHIFT, 'c'], [CTRL, SHIFT, 'v']);
  await view.waitFor(async () => (await sentSince(n)).length >= 1);
  assert.deepEqual(await sentSince(n), ['\x1b[200~copied text\x1b[201~']);

  n = await sentCount();
  await view.execute('window.__t.pane.insertText("a\\x1b[200~b")');
  assert.deepEqual(await sentSince(n), ['\x1b[200~ab\x1b[201~']);
});

// Names and texts with bytes the tty or the terminal acts on, through every way outside text
// reaches the shell: nothing below 0x20 but TAB and CR is sent, bar the two paste guards.
test('control characters from file names and pasted texts never reach the terminal as themselves', async () => {
  await openPane();
  await goLive();
  const HOSTILE = ['a\x03b', 'a\nb', 'a\x1b[201~b', 'a\x1ab', 'n\x7f\x1b\x00x'];
  const GUARDS = /^\x1b\[200~|\x1b\[201~$/g;
  const run = (route, sample) => view.run(`
    const [route, sample] = args;
    const p = window.__t.pane;
    const n = window.__t.sent().length;
    const paste = (text) => {
      const dt = new DataTransfer();
      dt.setData('text/plain', text);
      p.textarea.dispatchEvent(new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: dt }));
    };
    if (route === 'text') paste(sample);
    if (route === 'files') { window.__fake.answer('clipboard_paths', ['/home/u/' + sample]); paste(sample); }
    if (route === 'drop') {
      const { insertIntoTerminal } = await import('/js/layout/os-drop.js');
      const { pathsText } = await import('/js/terminal/terminal-input.js');
      insertIntoTerminal({ pane: p, tabIndex: 0 }, pathsText(['/tmp/' + sample, '/tmp/x']));
    }
    if (route === 'insert') p.insertText(sample);
    if (route === 'primary') {
      window.__fake.answer('clipboard_primary_text', sample);
      p.termEl.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 1 }));
      paste('the clipboard');
    }
    for (let i = 0; i < 100 && window.__t.sent().length === n; i++) await new Promise((r) => setTimeout(r, 10));
    window.__fake.answer('clipboard_paths', []);
    return window.__t.sent().slice(n).filter((m) => !m.startsWith('{')).join('');`, [route, sample]);
  for (const bracketed of [true, false]) {
    await view.run('await new Promise((r) => window.__t.pane.term.write(args[0], r))', [bracketed ? '\x1b[?2004h' : '\x1b[?2004l']);
    for (const route of ['text', 'files', 'drop', 'insert', 'primary']) {
      for (const sample of HOSTILE) {
        const sent = await run(route, sample);
        const where = `${route} ${JSON.stringify(sample)} bracketed=${bracketed}: ${JSON.stringify(sent)}`;
        assert.ok(sent.length > 0, where);
        assert.equal(sent.startsWith('\x1b[200~') && sent.endsWith('\x1b[201~'), bracketed, where);
        assert.doesNotMatch(sent.replace(GUARDS, ''), /[\x00-\x08\x0a-\x0c\x0e-\x1f\x7f]/, where);
      }
    }
  }
  // What the shell rebuilds from a name: the quoting carries the control as an escape.
  assert.equal(await run('files', "it's a\x03b"), "$'/home/u/it\\'s a\\x03b' ");
  assert.equal(await run('text', 'one\x03two\r\nthree\tfour'), 'onetwo\rthree\tfour');
});

// The paste that follows a middle-button press is the primary selection's, or nothing; a paste
// by the keys after it is the clipboard's again.
test('a middle click pastes the primary selection, never the clipboard', async () => {
  await openPane();
  await goLive({ modes: { bracketedPaste: true } });
  const paste = (middle) => view.run(`
    const p = window.__t.pane;
    const n = window.__t.sent().length;
    if (args[0]) p.termEl.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 1 }));
    const dt = new DataTransfer();
    dt.setData('text/plain', '1 MB in the clipboard');
    p.textarea.dispatchEvent(new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: dt }));
    await new Promise((r) => setTimeout(r, 100));
    return window.__t.sent().slice(n);`, [middle]);
  await view.answer('clipboard_primary_text', 'selected words');
  assert.deepEqual(await paste(true), ['\x1b[200~selected words\x1b[201~']);
  assert.deepEqual(await paste(false), ['\x1b[200~1 MB in the clipboard\x1b[201~']);
  await view.answer('clipboard_primary_text', null);
  assert.deepEqual(await paste(true), [], 'nothing selected: nothing pasted');
});

test('a snapshot carrying both screens leaves the normal screen beneath the full-screen program', async () => {
  await openPane();
  await goLive({ modes: { altScreen: true }, ansi: 'old output\r\n$ vim\x1b[?1049h\x1b[H~ editing' });
  const screen = () => view.execute(`const b = window.__t.pane.term.buffer.active;
    return [b.type, b.getLine(0).translateToString(true), b.getLine(1).translateToString(true)]`);
  assert.deepEqual(await screen(), ['alternate', '~ editing', '']);
  await view.run("await new Promise((r) => window.__t.pane.term.write('\\x1b[?1049l', r))");
  assert.deepEqual(await screen(), ['normal', 'old output', '$ vim']);
});

test('a snapshot taken in a taller grid than the pane keeps its lines on screen when the pane shrinks the grid right after it', async () => {
  // A tab moved from a tall pane into a short one: the terminal's grid is still the tall one when
  // its snapshot arrives; the pane's own fit, or the daemon's news of the smaller grid, comes
  // before the widget has read the snapshot's text.
  for (const shrink of ['fit', 'resized']) {
    await openPane({ height: 300 });
    await goLive();
    const rows = await view.execute('return window.__t.pane.term.rows');
    await view.run(`
      const { encodeTerminalFrameV3 } = await import('/js/terminal/terminal-stream-v3.js');
      const T = window.__t;
      const [rows, shrink] = args;
      const cols = T.pane.term.cols;
      const ansi = 'first line\\r\\nsecond line\\r\\n$ ' + '\\r\\n'.repeat(rows + 27) + '\\x1b[3;3H';
      const s = T.sockets.at(-1);
      s.frame(encodeTerminalFrameV3(2, 0, JSON.stringify({ seq: 5, epoch: 'e1', owner: null, self: true, free: false, cols, rows: rows + 30, modes: {}, ansi })));
      if (shrink === 'fit') T.pane.refit();
      else s.frame(encodeTerminalFrameV3(3, 5, JSON.stringify({ cols, rows })));
      await new Promise((r) => T.pane.term.write('', r));`, [rows, shrink]);
    const screen = await view.execute(`const t = window.__t.pane.term; const b = t.buffer.active;
      return [t.rows, b.viewportY, b.getLine(b.viewportY).translateToString(true), b.cursorY];`);
    assert.deepEqual(screen, [rows, 0, 'first line', 2], shrink);
  }
});

test('fitting: never below 8 × 3, one resize per real change, none from a viewer', async () => {
  await openPane();
  await goLive();
  const first = await resizes(0);
  assert.ok(first.length >= 1, 'the open sends the fitted size');
  const size = first.at(-1);
  assert.ok(size.cols > 8 && size.rows > 3);

  // The size sent last is never sent again. (A fit of its own may follow on a busy machine, with
  // the size the pane has once its layout has settled: that is a real change.)
  let n = await sentCount();
  await view.execute('window.__t.pane.refit(); window.__t.pane.refit();');
  const again = await resizes(n);
  assert.ok(again.length <= 1 && !again.some((r) => r.cols === size.cols && r.rows === size.rows),
    `the same size is never sent again: ${JSON.stringify({ first, again })}`);

  n = await sentCount();
  await view.run(`document.getElementById('root').style.width = '500px';
    window.__t.pane.refit(); window.__t.pane.refit(); await new Promise((r) => setTimeout(r, 50));`);
  const two = await resizes(n);
  assert.equal(two.length, 1, 'two equal fits give one resize');
  assert.ok(two[0].cols < size.cols);

  n = await sentCount();
  await view.run(`document.getElementById('root').style.width = '30px';
    window.__t.pane.refit(); await new Promise((r) => setTimeout(r, 50));`);
  assert.deepEqual(await resizes(n), [], 'a squeezed pane folds nobody’s window');

  // Another device takes the size: later fits never send one, and the widget keeps its grid.
  await view.run(`
    document.getElementById('root').style.width = '500px';
    const { encodeTerminalFrameV3 } = await import('/js/terminal/terminal-stream-v3.js');
    const s = window.__t.sockets.at(-1);
    s.frame(encodeTerminalFrameV3(3, 0, JSON.stringify({ cols: 120, rows: 30 })));
    s.frame(encodeTerminalFrameV3(4, 0, JSON.stringify({ owner: { name: '폰' }, self: false, free: false })));
    window.__t.pane.refit();`);
  n = await sentCount();
  await view.run(`document.getElementById('root').style.width = '700px'; window.__t.pane.refit();
    await new Promise((r) => setTimeout(r, 50));`);
  assert.deepEqual(await resizes(n), []);
  const v = await view.execute('const p = window.__t.pane; return { cols: p.term.cols, rows: p.term.rows, font: p.term.options.fontSize }');
  assert.deepEqual([v.cols, v.rows], [120, 30]);
  assert.ok(v.font >= 4 && v.font < 13 && Number.isInteger(v.font * 2), `a viewer shrinks the font in half pixels (${v.font})`);
});

test('fitting: the screen ends inside the body at every height, the last row whole under the cursor', async () => {
  await openPane({ height: 400 });
  await goLive();
  const cell = await view.execute('return window.__t.pane.term._core._renderService.dimensions.css.cell.height');
  const chrome = await view.execute('return 400 - window.__t.pane.body.getBoundingClientRect().height');
  // Body heights of 20 rows and a remainder: one under the body's 4 px top padding, a half cell,
  // and one short of a whole cell.
  for (const rest of [2, Math.round(cell / 2), Math.floor(cell) - 1]) {
    const bodyH = Math.round(20 * cell) + rest;
    const r = await view.run(`
      const p = window.__t.pane;
      document.getElementById('root').style.height = args[0] + 'px';
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      p.refit();
      await new Promise((r) => p.term.write('\\r\\n'.repeat(p.term.rows + 3) + 'last row', r));
      p.focus();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const body = p.body.getBoundingClientRect();
      const screen = p.term.element.querySelector('.xterm-screen').getBoundingClientRect();
      return { body: body.height, bodyBottom: body.bottom, screenBottom: screen.bottom, screenTop: screen.top, bodyTop: body.top,
        rows: p.term.rows, scrolled: p.termEl.scrollTop, cursorY: p.term.buffer.active.cursorY };`, [bodyH + chrome]);
    const at = `body ${r.body} px, cell ${cell} px, ${r.rows} rows`;
    assert.equal(r.body, bodyH, at);
    assert.ok(r.screenBottom <= r.bodyBottom + 0.5, `the screen ends inside the body: ${r.screenBottom} > ${r.bodyBottom} (${at})`);
    assert.ok(r.screenTop >= r.bodyTop, `the first row keeps its top: ${r.screenTop} < ${r.bodyTop} (${at})`);
    assert.equal(r.scrolled, 0, `the body never scrolls (${at})`);
    assert.equal(r.cursorY, r.rows - 1, 'the cursor is on the last row');
    assert.ok(r.bodyBottom - r.screenBottom < cell, `no whole row left unused (${at})`);
  }
});

test('a viewer shows every column of a wide owner grid: the font steps down past the renderer\'s rounding', async () => {
  for (const [width, cols] of [[566, 200], [500, 120], [700, 163], [420, 90]]) {
    await openPane({ width, height: 300 });
    await goLive({ cols, rows: 30, owner: { name: '폰' }, self: false, free: false });
    // One rescale from the full size (as when the grid first arrives) lands on a font that fits.
    const r = await view.run(`
      const p = window.__t.pane;
      p.term.options.fontSize = 13;
      p._applyScale();
      const box = p.termEl.getBoundingClientRect();
      const cell = p.term._core._renderService.dimensions.css.cell.width;
      return { cols: p.term.cols, font: p.term.options.fontSize, need: p.term.cols * cell, cell,
        room: box.width - 10 };`);
    const at = `${cols} columns in ${width} px: font ${r.font}, cell ${r.cell}`;
    assert.equal(r.cols, cols, at);
    assert.ok(r.need <= r.room, `every column is drawn inside the pane (${r.need} > ${r.room}; ${at})`);
    assert.ok(r.font >= 4 && Number.isInteger(r.font * 2), at);
  }
});

test('the owner cover: settles before showing, peeks, claims, and goes when this device owns the size', async () => {
  await openPane();
  await goLive();
  const owner = (self, free = false) => view.run(`
    const { encodeTerminalFrameV3 } = await import('/js/terminal/terminal-stream-v3.js');
    window.__t.sockets.at(-1).frame(encodeTerminalFrameV3(4, 0, JSON.stringify({ owner: { deviceId: 'ph-1' }, self: args[0], free: args[1] })));`,
  [self, free]);
  const phase = () => view.execute('return window.__t.pane.cover.phase()');
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  await view.run(`
    const { encodeTerminalFrameV3 } = await import('/js/terminal/terminal-stream-v3.js');
    const frame = (self) => window.__t.sockets.at(-1).frame(encodeTerminalFrameV3(4, 0, JSON.stringify({ owner: { deviceId: 'ph-1' }, self, free: false })));
    frame(false);
    await new Promise((r) => setTimeout(r, 100));
    frame(true);`);
  await sleep(500);
  assert.equal(await phase(), 'hidden', 'a decision that flips back within the settle time never shows');

  await owner(false);
  await view.waitFor(async () => (await phase()) === 'cover', 3000);
  assert.equal(await view.execute('return document.querySelector(".owner-cover-text").textContent'), 'ph-1 크기로 보는 중');
  await view.execute('window.__t.pane.term.focus()');
  assert.equal(await view.execute('return document.activeElement.className'), 'owner-cover-claim', 'typing cannot reach the shell unseen');

  await view.execute('document.querySelector(".owner-cover-peek").click()');
  assert.equal(await phase(), 'peek');
  const n = await sentCount();
  await view.execute('document.querySelector(".owner-cover-corner").click()');
  const sent = await sentSince(n);
  assert.equal(sent[0], '{"type":"claim"}');
  assert.ok(sent.slice(1).some((m) => m.includes('"resize"')), 'the claim sends this device’s size');
  assert.equal(await phase(), 'hidden');

  await owner(false);
  await view.waitFor(async () => (await phase()) !== 'hidden', 3000);
  assert.equal(await phase(), 'cover', 'after owning, being a viewer again shows the full cover');

  // Another tab's terminal keeps the cover hidden until its own owner decision arrives.
  await view.execute('window.__t.pane.addTab()');
  await view.waitFor(() => view.execute('return window.__t.sockets.length === 2'));
  assert.equal(await phase(), 'hidden');
  await view.execute('window.__t.sockets[1].open()');
  await owner(false);
  await view.waitFor(async () => (await phase()) === 'cover', 3000);
});

test('search covers the scrollback, counts matches and clears on close', async () => {
  await openPane();
  await goLive();
  await view.run(`
    const p = window.__t.pane;
    for (let i = 0; i < 200; i++) p.term.write('line ' + i + (i % 50 === 7 ? ' Needle here' : '') + '\\r\\n');
    await new Promise((r) => p.term.write('', r));
    p.openSearch();
    const input = document.querySelector('.find-bar-input');
    input.value = 'needle';
    input.dispatchEvent(new Event('input'));
    await new Promise((r) => setTimeout(r, 100));`);
  const count = () => view.execute('return document.querySelector(".find-bar-count").textContent');
  const first = await count();
  assert.match(first, /^[1-4]\/4$/, "an active match from the first key");
  await view.run(`document.querySelector('.find-bar-input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await new Promise((r) => setTimeout(r, 50));`);
  assert.notEqual(await count(), first);
  // More matches than the add-on highlights (1000): the previous match from the top is the last
  // one, past the highlighted ones; the counter never claims a position it does not know.
  await view.run(`
    window.__t.pane.term.write('many\\r\\n'.repeat(1500));
    const i = document.querySelector('.find-bar-input');
    i.value = 'many';
    i.dispatchEvent(new Event('input'));
    await new Promise((r) => setTimeout(r, 100));
    i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', shiftKey: true }));
    await new Promise((r) => setTimeout(r, 100));`);
  assert.equal(await count(), '0/0', 'no active match among the counted ones: 0/0, never 0/N');
  assert.equal(await view.execute('return window.__t.pane.term.getSelection()'), 'many', 'the match is selected while the bar is open');
  assert.equal(await view.execute('return document.querySelector(".find-bar-input").placeholder'), '터미널 검색');
  await view.run(`document.querySelector('.find-bar-input').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));`);
  assert.deepEqual(await view.execute('const b = document.querySelector(".find-bar"); return [b.hidden, document.querySelector(".find-bar-count").textContent, document.activeElement === window.__t.pane.textarea]'),
    [true, '0/0', true]);
  assert.equal(await view.execute('return window.__t.pane.term.hasSelection()'), false, 'a closed search leaves nothing for the copy key');
});

test('the find bar fits a narrow pane in English and Japanese and keeps Tab among its own controls', async () => {
  const SHIFT = '\uE008';
  const TAB = '\uE004';
  // [pane width, language]: a third of a wide window, a narrow one, five panes in a small window.
  for (const [width, lang] of [[375, 'en'], [375, 'ja'], [160, 'ja'], [110, 'en']]) {
    await openPane({ width });
    await goLive();
    await view.run(`(await import('/js/i18n/index.js')).setLangRuntime(args[0]); window.__t.pane.openSearch();`, [lang]);
    const r = await view.execute(`const pane = window.__t.pane.el.getBoundingClientRect();
      const bar = window.__t.pane.el.querySelector('.find-bar');
      const out = [...bar.querySelectorAll('input, button, span')].filter((e) => e.getClientRects().length).flatMap((e) => {
        const b = e.getBoundingClientRect();
        const inside = b.width > 0 && b.left >= pane.left - 0.5 && b.right <= pane.right + 0.5 && b.top >= pane.top - 0.5 && b.bottom <= pane.bottom + 0.5;
        return inside ? [] : [e.className + ' [' + [b.left, b.right, b.top, b.bottom].map(Math.round) + '] in [' + [pane.left, pane.right].map(Math.round) + ']'];
      });
      return { out, input: bar.querySelector('.find-bar-input').getBoundingClientRect().width,
        controls: bar.querySelectorAll('input, button').length, focused: document.activeElement.className };`);
    assert.deepEqual(r.out, [], `${width} px, ${lang}: every control inside the pane`);
    assert.ok(r.input >= 40, `${width} px, ${lang}: the input keeps room to type (${r.input} px)`);
    assert.equal(r.focused, 'find-bar-input');
    if (width === 375 && lang === 'ja') await view.screenshot('term-find-bar-375-ja');
    if (width === 110) await view.screenshot('term-find-bar-110');
    // Tab goes round the bar's controls and back to the input, and Shift+Tab the other way.
    const seen = [];
    for (let i = 0; i < r.controls; i++) {
      await view.keys(TAB);
      seen.push(await view.execute('return window.__t.pane.el.querySelector(".find-bar").contains(document.activeElement)'));
    }
    assert.deepEqual(seen, Array(r.controls).fill(true), `${width} px: Tab stays in the bar`);
    assert.equal(await view.execute('return document.activeElement.className'), 'find-bar-input', 'a round of Tab comes back to the input');
    await view.keys([SHIFT, TAB]);
    assert.match(await view.execute('return document.activeElement.className'), /find-bar-close/, 'Shift+Tab from the input goes to the last control');
  }
});

test('links: cells after wide characters, trimmed addresses and paths open where they belong', async () => {
  await openPane();
  await goLive();
  const r = await view.run(`
    const p = window.__t.pane;
    p.term.write('\\x1b[2J\\x1b[H한글 src/app.js:12:3. 보기 (https://x.io/a_(b))).\\r\\n');
    await new Promise((r) => p.term.write('', r));
    const links = await new Promise((r) => p._links.provider.provideLinks(1, r));
    const out = links.map((l) => ({ text: l.text, x: [l.range.start.x, l.range.end.x] }));
    for (const l of links) l.activate(new MouseEvent('click'), l.text);
    await new Promise((r) => setTimeout(r, 200));
    return out;`);
  assert.deepEqual(r, [
    { text: 'src/app.js:12:3', x: [6, 20] },
    { text: 'https://x.io/a_(b)', x: [29, 46] },
  ]);
  const calls = await view.execute('return window.__t.calls.filter((c) => c[0] === "url" || c[0] === "ide")');
  assert.deepEqual(calls.sort(), [['ide', 'proj/src/app.js'], ['url', 'https://x.io/a_(b)']]);
});

test('notification sequences and the bell notify for the attached terminal', async () => {
  await openPane({ tabs: [{ win: 3, title: 'zsh' }], table: { tmux_list_windows: [{ index: 3, name: 'zsh' }] } });
  await goLive();
  await view.run(`
    const p = window.__t.pane;
    p.term.write('\\x1b]777;notify;Build;done;ok\\x07\\x1b]9;hi\\x07\\x1b]99;i=1;body\\x07\\x07');
    await new Promise((r) => p.term.write('', r));`);
  assert.deepEqual(await view.execute('return window.__t.notes'), [
    ['p1-x', 3, 'Build', 'done;ok'], ['p1-x', 3, '', 'hi'], ['p1-x', 3, '', 'body'], ['p1-x', 3, '', '알림'],
  ]);
});

test('tabs: a new tab obtains a terminal, switching repoints the stream, the end of a terminal recovers', async () => {
  await openPane();
  await goLive();
  await view.execute('window.__t.pane.addTab()');
  await view.waitFor(() => view.execute('return window.__t.sockets.length === 2'));
  assert.match(await view.execute('return window.__t.sockets[1].url'), /&win=5&pin=1$/);
  assert.deepEqual(await view.execute('return window.__t.node.tabs.map((t) => [t.win, t.title, "fresh" in t])'),
    [[0, 'zsh', false], [5, '터미널 2', false]]);
  assert.deepEqual(await view.execute('return [...document.querySelectorAll(".pane-tab-label")].map((e) => e.textContent)'),
    ['zsh', '터미널 2']);
  await goLive();

  // Closing the active tab kills that terminal and goes back to the other one.
  await view.execute('document.querySelectorAll(".pane-tab-close")[1].click()');
  await view.waitFor(() => view.execute('return window.__t.sockets.length === 3'));
  assert.deepEqual((await view.calls('tmux_kill_window')).map((c) => c.args), [{ localPath: 'proj', index: 5 }]);
  assert.match(await view.execute('return window.__t.sockets[2].url'), /&win=0&pin=1$/);
  await goLive();

  // The terminal ends for good (a tab switch is long past) with the cursor after the prompt: one
  // ended line of its own, then the pool decides. Its only terminal is another pane's (the claim
  // finds none free): the pane waits instead of typing into that shell too.
  await view.answer('tmux_list_windows', [{ index: 9, name: 'bash', command: 'bash' }]);
  await view.run(`
    window.__t.claims = 0;
    window.__t.pane.ctx.claimPoolWin = async () => { window.__t.claims += 1; return null; };
    await new Promise((r) => setTimeout(r, 2100));
    const { encodeTerminalFrameV3 } = await import('/js/terminal/terminal-stream-v3.js');
    const s = window.__t.sockets.at(-1);
    s.frame(encodeTerminalFrameV3(1, 2, 'user@host:~$ '));
    s.frame(encodeTerminalFrameV3(6, 0, ''));
    s.close();`);
  await view.waitFor(() => view.execute('return window.__t.claims >= 1'), 5000);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await view.execute('return window.__t.sockets.length'), 3, 'no terminal of another pane is attached');
  assert.deepEqual(await view.execute('return window.__t.node.tabs.map((t) => [t.win, t.title])'), [[0, 'zsh']]);
  // A terminal no tab shows turns up: the pane takes it.
  await view.execute(`window.__t.pane.ctx.claimPoolWin = async () => ({ index: 9, name: 'bash' })`);
  await view.waitFor(() => view.execute('return window.__t.sockets.length === 4'), 8000);
  assert.match(await view.execute('return window.__t.sockets[3].url'), /&win=9&pin=1$/);
  assert.deepEqual(await view.execute('return window.__t.node.tabs.map((t) => [t.win, t.title])'), [[9, 'bash']]);
  const lines = () => view.execute(`const b = window.__t.pane.term.buffer.active; const out = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true)); return out`);
  const ended = await lines();
  assert.equal(ended.filter((l) => l.includes('[세션 종료 — 재연결 대기]')).length, 1, 'one ended line');
  assert.ok(ended.includes('[세션 종료 — 재연결 대기]'), `the notice starts a line of its own: ${JSON.stringify(ended)}`);
  assert.ok(!ended.join('\n').includes('연결 끊김'), 'no disconnect line after an end');
  // "Reconnected" stands under the new terminal's snapshot, which would erase a line written before it.
  await goLive({ ansi: 'bash$ ' });
  const after = (await lines()).filter((l) => l);
  assert.deepEqual(after, ['bash$ ', '[재연결됨]']);
});

// The daemon joins a viewer whose terminal is gone to another one (or a new one it makes), so a
// pane whose terminal ended opens no stream until it has a terminal again.
test('a pane whose terminal is gone says so, no watchdog reopens it, and its offer makes a terminal of its own', async () => {
  await openPane();
  await goLive();
  await view.answer('tmux_list_windows', []);
  await view.run(`
    const { encodeTerminalFrameV3 } = await import('/js/terminal/terminal-stream-v3.js');
    const s = window.__t.sockets.at(-1);
    s.frame(encodeTerminalFrameV3(6, 0, ''));
    s.close();`);
  const offer = () => view.execute(`const e = window.__t.pane.endedEl;
    return !e.hidden && e.getClientRects().length > 0 ? e.textContent : null`);
  const ended = await view.run("const { t } = await import('/js/i18n/index.js'); return t('이 터미널은 종료됐어요');");
  assert.ok((await view.waitFor(offer, 5000)).startsWith(ended));
  await view.execute('window.__t.pane.ensureAttached()');
  assert.equal(await view.execute('return window.__t.sockets.length'), 1, 'no stream for a terminal that is gone');
  assert.deepEqual(await view.execute('return window.__t.node.tabs.map((t) => t.win)'), [0]);

  await view.execute('window.__t.pane.endedEl.querySelector("button").click()');
  await view.waitFor(() => view.execute('return window.__t.sockets.length === 2'), 5000);
  assert.match(await view.execute('return window.__t.sockets[1].url'), /&win=5&pin=1$/);
  assert.equal((await view.calls('tmux_new_window')).length, 1);
  assert.deepEqual(await view.execute('return window.__t.node.tabs.map((t) => [t.win, t.title, "fresh" in t])'), [[5, '터미널 2', false]]);
  assert.equal(await offer(), null);
});

// A restored layout names the terminals of the server it was saved with, which may have ended
// while the app was closed; asked for one that is gone, the daemon joins the viewer to another
// terminal, or one it makes, so panes whose terminals are gone would share one.
test('a tab whose terminal the pool does not list opens no stream: it shows as ended and offers a new one', async () => {
  const offer = () => view.execute(`const e = window.__t.pane.endedEl; return !e.hidden && e.getClientRects().length > 0`);
  const cases = [
    { name: 'listed', list: [{ index: 3, name: 'zsh' }], opens: true },
    { name: 'another terminal listed', list: [{ index: 0, name: 'zsh' }], opens: false },
    { name: 'no terminal at all (no server)', list: [], opens: false },
    // A pool that cannot be listed says nothing of the terminal: the daemon decides, as always.
    { name: 'the listing fails', list: undefined, opens: true },
  ];
  for (const c of cases) {
    await openPane({ tabs: [{ win: 3, title: 'zsh' }], table: { tmux_list_windows: c.list } });
    if (c.opens) {
      await view.waitFor(() => view.execute('return window.__t.sockets.length === 1'));
      assert.match(await view.execute('return window.__t.sockets[0].url'), /&win=3&pin=1$/, c.name);
      assert.equal(await offer(), false, c.name);
      continue;
    }
    await view.waitFor(offer);
    await view.execute('window.__t.pane.ensureAttached()');
    assert.equal(await view.execute('return window.__t.sockets.length'), 0, `${c.name}: no stream`);
    assert.deepEqual(await view.execute('return [window.__t.pane.endedWin, window.__t.node.tabs.map((t) => t.win)]'), [3, [3]], c.name);
  }
});

test('switching to a tab whose terminal is gone lets the shown one go and offers a terminal of its own for the tab', async () => {
  await openPane({ tabs: [{ win: 0, title: 'zsh' }, { win: 3, title: 'old' }] });
  await goLive({ ansi: 'zsh$ ' });
  await view.execute('window.__t.pane.switchTab(1)');
  await view.waitFor(() => view.execute('const e = window.__t.pane.endedEl; return !e.hidden && e.getClientRects().length > 0'));
  assert.deepEqual(await view.execute('return window.__t.sockets.map((s) => s.readyState)'), [3], 'the other terminal\'s stream closed, none opened');
  const lines = await view.execute(`const b = window.__t.pane.term.buffer.active; const out = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true)); return out.filter((l) => l)`);
  assert.deepEqual(lines, ['[세션 종료 — 재연결 대기]'], 'the other terminal\'s screen is not left under the tab');

  await view.execute('window.__t.pane.endedEl.querySelector("button").click()');
  await view.waitFor(() => view.execute('return window.__t.sockets.length === 2'));
  assert.match(await view.execute('return window.__t.sockets[1].url'), /&win=5&pin=1$/);
  assert.deepEqual(await view.execute('return window.__t.node.tabs.map((t) => [t.win, t.title])'), [[0, 'zsh'], [5, '터미널 2']]);
});

test('a pane waiting after its terminal ended never takes the terminal being made for another pane\'s tab', async () => {
  const leaf = (id, win) => ({ id, kind: 'terminal', active: 0, tabs: [{ win, title: 'old' }] });
  await openLayout({ dir: 'h', ratio: 0.5, first: leaf('a', 1), second: leaf('b', 2) }, { table: { tmux_list_windows: [] } });
  const offers = () => view.execute(`return ['a', 'b'].map((id) => {
    const e = document.querySelector('.lv-slot[data-pane="' + id + '"] .pane-ended'); return !!e && !e.hidden && e.getClientRects().length > 0; })`);
  await view.waitFor(async () => (await offers()).join() === 'true,true');
  await view.hold('tmux_new_window');
  await view.execute(`document.querySelector('.lv-slot[data-pane="a"] .pane-ended button').click()`);
  await view.waitFor(async () => (await view.calls('tmux_new_window')).length === 1);
  // The server has made the terminal and lists it; the answer naming it is still on its way.
  await view.answer('tmux_list_windows', [{ index: 5, name: '터미널 2' }]);
  const listed = async () => (await view.calls('tmux_list_windows')).length;
  const n = await listed();
  await view.waitFor(async () => (await listed()) >= n + 2, 30000);
  await view.release('tmux_new_window', { index: 5, name: '터미널 2' });
  const wins = () => view.execute(`const l = window.__t.store.state.ws.w.layout; return [l.first, l.second].map((x) => x.tabs.map((t) => t.win))`);
  await view.waitFor(async () => (await wins())[0][0] === 5);
  assert.deepEqual(await wins(), [[5], [2]], 'the new terminal is the tab\'s that asked for it');
  assert.deepEqual(await offers(), [false, true]);
  assert.deepEqual(await view.execute(`return window.__t.sockets.map((s) => new URL(s.url).searchParams.get('paneId'))`), ['a']);
});

test('a lost connection says so on a line of its own, not under the prompt', async () => {
  await openPane();
  await goLive({ ansi: 'user@host:~$ ' });
  await view.run(`window.__t.sockets.at(-1).close(); await new Promise((r) => setTimeout(r, 50));`);
  const lines = await view.execute(`const b = window.__t.pane.term.buffer.active; const out = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true)); return out.filter((l) => l)`);
  assert.deepEqual(lines, ['user@host:~$ ', '[연결 끊김 — 재연결 중…]']);
});

test('output that arrives faster than the page parses it is drawn a few times a second meanwhile, and its end is drawn', async () => {
  await openPane();
  await goLive();
  const v = await view.run(`
    const { encodeTerminalFrameV3, BEHIND_MAX_BYTES } = await import('/js/terminal/terminal-stream-v3.js');
    const p = window.__t.pane;
    const s = window.__t.sockets.at(-1);
    const line = 'compiling \\x1b[32mmodule\\x1b[0m the quick brown fox jumps over the lazy dog\\r\\n';
    const chunk = line.repeat(Math.ceil(65536 / line.length));
    const renders = [];
    const drawn = p.term.onRender((e) => renders.push({ at: performance.now(), end: e.end }));
    // When the end of the output has been parsed: the marker on the cursor's row.
    let endAt = 0;
    const b = p.term.buffer.active;
    // Six megabytes, always far more than the page has parsed yet, but never past what a pane lets
    // wait unparsed (past it, it would drop and ask for a snapshot): half of that at once, then a
    // piece more each time the widget parsed some.
    const total = 96;
    let sent = 0;
    const send = () => {
      if (sent < total) s.frame(encodeTerminalFrameV3(1, 2 + sent, chunk));
      else if (sent === total) s.frame(encodeTerminalFrameV3(1, 2 + total, 'FLOOD-END'));
      sent += 1;
    };
    const seen = p.term.onWriteParsed(() => {
      send();
      if (!endAt && b.getLine(b.baseY + b.cursorY).translateToString(true) === 'FLOOD-END') endAt = performance.now();
    });
    const t0 = performance.now();
    while (sent < Math.floor(BEHIND_MAX_BYTES / 2 / chunk.length)) send();
    while (!endAt || !renders.some((x) => x.at >= endAt)) await new Promise((r) => requestAnimationFrame(r));
    drawn.dispose();
    seen.dispose();
    const during = renders.filter((x) => x.at < endAt).map((x) => x.at);
    return { parsedMs: endAt - t0, gaps: during.slice(1).map((at, i) => Math.round(at - during[i])),
      last: renders.find((x) => x.at >= endAt), rows: p.term.rows };`);
  // It arrives faster than it is parsed; the parse goes on long after the first of it. Drawn on every
  // frame it would be drawn every 16 to 30 ms; paced, once per 100 ms. The count is checked: one
  // frame out of step is not output drawn on every frame.
  assert.ok(v.gaps.length > 0 && v.gaps.length + 1 <= Math.floor(v.parsedMs / 90) + 1,
    `frames 100 ms apart while it parses for ${Math.round(v.parsedMs)} ms: ${v.gaps.join(', ')}`);
  assert.equal(v.last.end, v.rows - 1, 'the end is drawn');
});

test('prefix keys: Ctrl+B twice sends one 0x02, a key with no command passes through after it; never in a search field', async () => {
  await openPane();
  await goLive();
  // Only "pane.splitRight" has an action here.
  await view.run(`
    const { initPrefix } = await import('/js/palette/prefix.js');
    const { sendToFocusedTerminal } = await import('/js/terminal/pane.js');
    const { t } = await import('/js/i18n/index.js');
    window.__t.ran = [];
    const run = (id) => id === 'pane.splitRight' && window.__t.ran.push(id) > 0;
    initPrefix({ t, sendCtrlB: () => sendToFocusedTerminal('\\x02'), run });
    window.__t.pane.focus();`);
  let n = await sentCount();
  await keys([CTRL, 'b']);
  assert.equal(await view.execute('return document.querySelector(".prefix-hint")?.textContent'), 'Ctrl+B  다음 키를 누르세요 · ? 전체 보기');
  await keys([CTRL, 'b'], 'x', [CTRL, 'b'], 'v');
  await view.waitFor(async () => (await view.execute('return window.__t.ran.length')) === 1);
  assert.deepEqual(inputOnly(await sentSince(n)), ['\x02', 'x']);
  assert.deepEqual(await view.execute('return window.__t.ran'), ['pane.splitRight']);

  // "c" has a command in the table but no action; "z" none at all; Escape cancels.
  n = await sentCount();
  await keys([CTRL, 'b'], 'c', [CTRL, 'b'], 'z', [CTRL, 'b'], '\uE00C', 'y');
  await view.waitFor(async () => inputOnly(await sentSince(n)).includes('y'));
  assert.deepEqual(inputOnly(await sentSince(n)), ['\x02', 'c', '\x02', 'z', 'y']);
  assert.equal(await view.execute('return document.querySelector(".prefix-hint")'), null);

  await view.execute('window.__t.pane.openSearch()');
  n = await sentCount();
  await keys([CTRL, 'b'], [CTRL, 'b']);
  assert.equal(await view.execute('return document.querySelector(".prefix-hint")'), null);
  assert.deepEqual(inputOnly(await sentSince(n)), []);
});

test('wheel: the shell scrolls locally, a full-screen program gets arrow keys, a mouse-tracking one its reports', async () => {
  await openPane();
  await goLive();
  // One wheel turn on the screen; answers how many lines the viewport moved up, read in the same
  // task as the turn (the channel's own refits may change the rows between two separate reads).
  const wheel = (deltaY) => view.run(`
    const p = window.__t.pane;
    const before = p.term.buffer.active.viewportY;
    p.term.element.querySelector('.xterm-screen').dispatchEvent(new WheelEvent('wheel', { deltaY: args[0], bubbles: true, cancelable: true }));
    return before - p.term.buffer.active.viewportY;`, [deltaY]);
  const write = (s) => view.run(`await new Promise((r) => window.__t.pane.term.write(args[0], r));`, [s]);
  await write('x\r\n'.repeat(100));
  assert.equal(await wheel(-100), 3, 'delta 100 scrolls 3 lines');
  assert.equal(await wheel(-1000), 6, 'never more than 6 lines a turn');

  let n = await sentCount();
  await write('\x1b[?1049h');
  await wheel(-100);
  await write('\x1b[?1h');
  await wheel(100);
  await view.waitFor(async () => inputOnly(await sentSince(n)).length >= 2);
  assert.deepEqual(inputOnly(await sentSince(n)), ['\x1b[A\x1b[A\x1b[A', '\x1bOB\x1bOB\x1bOB']);

  n = await sentCount();
  await write('\x1b[?1000h\x1b[?1006h');
  await wheel(100);
  await view.waitFor(async () => inputOnly(await sentSince(n)).length > 0);
  const sent = inputOnly(await sentSince(n));
  assert.ok(sent.length > 0 && sent.every((m) => m.startsWith('\x1b[<')), `the program's own wheel reports: ${JSON.stringify(sent)}`);
});

test('native pseudo-terminal output reaches its pane by id; a disposed pane leaves the registry and its socket', async () => {
  await openPane();
  await goLive();
  const r = await view.run(`
    const { dispatchData, getPane, terminalPanes } = await import('/js/terminal/pane.js');
    const p = window.__t.pane;
    dispatchData('p1-x', btoa('\\x1b[2J\\x1b[Hnative'));
    dispatchData('nobody', btoa('lost'));
    await new Promise((r) => p.term.write('', r));
    const line = p.term.buffer.active.getLine(0).translateToString(true);
    const before = [getPane('p1-x') === p, terminalPanes().length];
    p.dispose();
    await new Promise((r) => setTimeout(r, 2500));
    return { line, before, after: [getPane('p1-x'), terminalPanes().length, window.__t.sockets.length,
      window.__t.sockets[0].readyState, document.querySelectorAll('.pane').length] };`);
  assert.equal(r.line, 'native');
  assert.deepEqual(r.before, [true, 1]);
  assert.deepEqual(r.after, [null, 0, 1, 3, 0], 'closed, no reconnect, element gone');
});

test('outside text stays text: a program-set tab title with markup shows as written', async () => {
  await openPane({ tabs: [{ win: 0, title: '✳ <img src=x onerror="window.__pwned=1">작업' }, { win: 1, title: '<b>b</b>' }] });
  const r = await view.execute(`return {
    labels: [...document.querySelectorAll('.pane-tab-label')].map((e) => e.textContent),
    tags: document.querySelectorAll('.pane-tabs img, .pane-tabs b').length, pwned: !!window.__pwned }`);
  assert.deepEqual(r, { labels: ['<img src=x onerror="window.__pwned=1">작업', '<b>b</b>'], tags: 0, pwned: false });
});

test('a tab whose terminal runs an agent shows the session title and the state as its glyph, never the state word', async () => {
  // win → the session the orchestration mirror knows for that terminal (4: none).
  const sessions = {
    0: { glyph: 'working', title: 'claude', worker: false },
    1: { glyph: 'done', title: 'codex', worker: false },
    2: { glyph: 'waiting', title: 'Fix <b>login</b>', worker: true },
    3: { glyph: 'no-such-state', title: 'gemini', worker: false },
  };
  await openPane({
    tabs: [0, 1, 2, 3, 4].map((win) => ({ win, title: 'zsh' })),
    ctx: { tabSession: `(tab) => (${JSON.stringify(sessions)})[tab.win] ?? null` },
  });
  const tabs = await view.execute(`return [...document.querySelectorAll('.pane-tab')].map((tab) => {
    const s = tab.querySelector('.pane-tab-state');
    const g = s?.querySelector('.agent-glyph');
    return [tab.querySelector('.pane-tab-label').textContent, s ? s.textContent : null,
      g ? [...g.classList].find((c) => c.startsWith('agent-glyph-')) : null, g ? !!g.querySelector('svg, .agent-glyph-dot') : null,
      g?.title ?? null];
  })`);
  assert.deepEqual(tabs, [
    ['claude', '', 'agent-glyph-working', true, ''],
    ['codex', '', 'agent-glyph-done', true, ''],
    ['Fix <b>login</b>', '', 'agent-glyph-waiting', true, 'Fix <b>login</b>'],
    ['gemini', '', 'agent-glyph-idle', true, ''],
    ['zsh', null, null, null, null],
  ]);
  assert.equal(await view.execute(`return document.querySelectorAll('.pane-tabs b').length`), 0, 'a worker title stays text');
});

// Under "required" neither a missing offer nor the daemon's own word that it holds no key lets a
// stream go plain: the pane asks with the policy, whatever the daemon says.
for (const [daemonSays, answer] of [['nothing', null], ['no key', { ok: false, code: 'E2EE_NO_KEY' }]]) {
  test(`a remote terminal under the policy "required" whose daemon says ${daemonSays} fails the open instead of going plain`, async () => {
    await view.open('/__test__/blank.html', { ...TABLE, e2ee_local: answer, cloud_terminal_start: { wsBase: 'wss://relay', token: 'tk' } });
    const r = await view.run(`
      for (const src of args[0]) {
        if (src.endsWith('.css')) continue;
        await new Promise((resolve) => { const s = document.createElement('script'); s.src = src; s.onload = resolve; document.head.append(s); });
      }
      (await import('/js/channels/e2ee-policy.js')).setE2eePolicy(() => true);
      const made = [];
      window.WebSocket = class { constructor(url) { made.push(url); } send() {} close() {} };
      const { PaneView } = await import('/js/terminal/pane.js');
      const p = new PaneView({ id: 'p9-r', kind: 'terminal', tabs: [{ win: 2, title: 'zsh' }], active: 0 },
        { isLocal: false, localPath: 'proj', hostDeviceId: 'dev-b' });
      document.getElementById('root').style.cssText = 'width:900px;height:300px';
      document.getElementById('root').append(p.el);
      p.mount();
      const b = () => p.term.buffer.active;
      const read = () => { const text = []; for (let i = 0; i < b().length; i++) text.push(b().getLine(i).translateToString(true)); return text.join('\\n').trim(); };
      for (let i = 0; i < 100 && read() === ''; i++) await new Promise((r) => setTimeout(r, 20));
      const text = read();
      p.dispose();
      return { made, text };`, [XTERM]);
    assert.deepEqual(r, { made: [], text: "터미널 연결 실패: 종단간 암호화가 '항상' 으로 설정돼 있어 평문으로 보낼 수 없어요" });
    assert.deepEqual(await view.calls('cloud_terminal_start'), [], 'nothing asks the relay for a plain stream');
  });
}

test('a remote terminal streams plain only when this computer\'s daemon says it has no encryption, and its header says so', async () => {
  await view.open('/__test__/blank.html', { ...TABLE, e2ee_local: null, cloud_terminal_start: { wsBase: 'wss://relay', token: 'tk' } });
  // Pane a: the daemon holds no key. Pane b: the daemon's reply carries no offer at all.
  await view.answerWith('e2ee_local', `(args, calls) => {
    if (args.cmd !== 'e2ee.viewerOffer') return null;
    const n = calls.filter((c) => c.cmd === 'e2ee_local' && c.args.cmd === 'e2ee.viewerOffer').length;
    return n === 1 ? { ok: false, code: 'E2EE_NO_KEY' } : { cmd: args.cmd, args: args.args };
  }`);
  const r = await view.run(`
    for (const src of args[0]) {
      if (src.endsWith('.css')) continue;
      await new Promise((resolve) => { const s = document.createElement('script'); s.src = src; s.onload = resolve; document.head.append(s); });
    }
    const sheet = document.createElement('link'); sheet.rel = 'stylesheet'; sheet.href = '/styles.css'; document.head.append(sheet);
    await new Promise((r) => { sheet.onload = r; sheet.onerror = r; });
    (await import('/js/channels/e2ee-policy.js')).setE2eePolicy(() => false);
    const made = [];
    window.WebSocket = class { constructor(url) { made.push(url); } send() {} close() {} };
    const { PaneView } = await import('/js/terminal/pane.js');
    const root = document.getElementById('root');
    root.style.cssText = 'width:600px;height:600px';
    const mark = (p) => {
      const m = p.el.querySelector('.pane-head .pane-unsealed');
      const box = m ? m.getBoundingClientRect() : null;
      return m ? { text: m.textContent, title: m.title, shown: !m.hidden && box.width > 0 && box.height > 0 } : null;
    };
    const lines = (p) => {
      const b = p.term.buffer.active;
      const out = []; for (let i = 0; i < b.length; i++) out.push(b.getLine(i).translateToString(true));
      return out.join('\\n').trim();
    };
    const out = {};
    for (const id of ['p9-a', 'p9-b']) {
      const p = new PaneView({ id, kind: 'terminal', tabs: [{ win: 2, title: 'zsh' }], active: 0 },
        { isLocal: false, localPath: 'proj', hostDeviceId: 'dev-b' });
      const box = document.createElement('div'); box.style.cssText = 'width:600px;height:300px'; box.append(p.el); root.append(box);
      const before = mark(p);
      p.mount();
      const settled = id === 'p9-a' ? () => made.length === 1 : () => lines(p) !== '';
      for (let i = 0; i < 500 && !settled(); i++) await new Promise((r) => setTimeout(r, 20));
      out[id] = { before, after: mark(p), sockets: made.length, text: lines(p) };
    }
    return out;`, [XTERM]);
  await view.screenshot('pane-unsealed');
  const badge = { text: '암호화 안 됨', title: '이 터미널은 종단간 암호화 없이 연결돼 있어요' };
  assert.deepEqual(r['p9-a'], { before: { ...badge, shown: false }, after: { ...badge, shown: true }, sockets: 1, text: '' },
    'the daemon\'s own "no key": a plain stream, marked in the header');
  assert.deepEqual(r['p9-b'], { before: { ...badge, shown: false }, after: { ...badge, shown: false }, sockets: 1,
    text: '터미널 연결 실패: 그 PC가 지금 응답하지 않아요' }, 'a reply without an offer: no plain stream at all');
  assert.equal((await view.calls('cloud_terminal_start')).length, 1, 'only the pane with the daemon\'s word asked the relay');
});

test('another PC\'s pane left without a terminal takes one when one is added; one that shows a terminal says it has no room', async () => {
  await openPane({
    tabs: [],
    table: { e2ee_local: { ok: false, code: 'E2EE_NO_KEY' }, cloud_terminal_start: { wsBase: 'wss://relay', token: 'tk' } },
    ctx: { isLocal: 'false', hostDeviceId: '7', toast: '(m) => window.__t.calls.push(["toast", m])' },
  });
  const state = () => view.execute(`const T = window.__t; const b = T.pane.emptyOpen;
    return { wins: T.node.tabs.map((t) => t.win), sockets: T.sockets.map((s) => s.url),
      offered: !b.closest('[hidden]') && b.getBoundingClientRect().width > 0,
      toasts: T.calls.filter((c) => c[0] === 'toast').map((c) => c[1]) };`);
  assert.deepEqual(await state(), { wins: [], sockets: [], offered: true, toasts: [] }, 'the empty pane offers a terminal');
  await view.run(`(await import('/js/channels/e2ee-policy.js')).setE2eePolicy(() => false);
    window.__t.pane.emptyOpen.click();`);
  await view.waitFor(async () => (await state()).sockets.length === 1);
  assert.deepEqual(await state(), { wins: ['new'], sockets: ['wss://relay/api/daemon/terminal/tk'], offered: false, toasts: [] },
    'the pane has a tab, streaming the terminal that PC gives it');
  await view.run('await window.__t.pane.addTab();');
  assert.deepEqual(await state(), { wins: ['new'], sockets: ['wss://relay/api/daemon/terminal/tk'], offered: false,
    toasts: ['이 창은 너무 작아서 나눌 수 없어요'] }, 'no second terminal in the pane, and it says why');
});

test('a new tab whose terminal cannot be made is withdrawn; a saved agent launch runs once and is forgotten', async () => {
  await openPane({ table: { agents_local: null } });
  await goLive();
  await view.fail('tmux_new_window', 'tmux: no server');
  await view.run('await window.__t.pane.addTab("claude", ["--x"]);');
  assert.deepEqual(await view.execute('return window.__t.node.tabs.map((t) => t.win)'), [0], 'nothing stays "new"');
  const logs = (await view.calls('debug_log')).map((c) => c.args.msg).filter((m) => m.startsWith('ensureWin:'));
  assert.deepEqual(logs, ['ensureWin: 터미널 확보 실패 pane=p1-x — 탭 회수 (tmux: no server)']);

  await view.answer('tmux_new_window', { index: 7, name: '터미널 3' });
  await view.run('await window.__t.pane.addTab("claude", ["--x", ""]);');
  assert.deepEqual(await view.execute('return window.__t.node.tabs.at(-1)'), { win: 7, title: '터미널 3' });
  assert.deepEqual((await view.calls('agents_local')).map((c) => c.args),
    [{ cmd: 'agents.launch', args: { cwd: 'proj', index: 7, id: 'claude', args: ['--x'], fresh: true } }]);
});

test('a leaf replaced in the tree shows its new active tab: a preview focus, a pool adoption, a store operation', async () => {
  const a = { id: 'a', kind: 'terminal', active: 0, tabs: [{ win: 0, title: 'zsh' }, { kind: 'preview', url: null, tid: 'mx1', metaTitle: 'site' }] };
  const b = { id: 'b', kind: 'terminal', active: 0, tabs: [{ win: 1, title: 'bash' }] };
  await openLayout({ dir: 'h', ratio: 0.5, first: a, second: b }, {
    table: { tmux_list_windows: [{ index: 0, name: 'zsh', command: 'zsh' }, { index: 1, name: 'bash', command: 'bash' }] },
  });
  const shown = (pane) => view.execute(`const s = document.querySelector('.lv-slot[data-pane="' + arguments[0] + '"]');
    return { active: s.querySelector('.pane-tab.active')?.dataset.index ?? null,
      labels: [...s.querySelectorAll('.pane-tab-label')].map((e) => e.textContent),
      term: !s.querySelector('.pane-term').hidden };`, [pane]);
  assert.deepEqual(await shown('a'), { active: '0', labels: ['zsh', 'site'], term: true });

  // A click in the native preview (the ui channel replaces leaf a with tab 1 active).
  await view.run(`const ui = await import('/js/channels/ui-channel.js');
    const none = () => undefined;
    ui.configureUiChannel({ e2eeCaps: () => [], refreshE2ee: none, resetHostLocks: none, applyRunnerStatus: none,
      noteRunnerStatus: none, refreshAllCaps: none, reconcilePool: none, focusPaneInput: none });
    ui.startUiChannel();`);
  await view.push('preview-focus', { pane: 'pv-mx1' });
  await view.waitFor(async () => (await shown('a')).active === '1');
  assert.deepEqual(await shown('a'), { active: '1', labels: ['zsh', 'site'], term: false }, 'the preview tab is shown');
  assert.equal(await view.execute('return window.__t.store.state.ws.w.focusId'), 'a');
  // The terminal tab is clickable again: the pane knows tab 1 is the active one.
  await view.execute(`document.querySelector('.lv-slot[data-pane="a"] .pane-tab[data-index="0"]').click()`);
  await view.waitFor(async () => (await shown('a')).active === '0');
  assert.equal(await view.execute('return window.__t.store.state.ws.w.layout.first.active'), 0);

  // The pool lists a new terminal: it is adopted into the focused pane, which draws it.
  await view.answer('tmux_list_windows', [{ index: 0, name: 'zsh' }, { index: 1, name: 'bash' }, { index: 2, name: 'vim' }]);
  await view.run(`window.__t.store.focusPane('b'); await window.__t.store.reconcilePool();`);
  await view.waitFor(async () => (await shown('b')).labels.length === 2);
  assert.deepEqual(await shown('b'), { active: '0', labels: ['bash', 'vim'], term: true });

  // A named store operation switches the tab: the screen and the stream follow.
  await view.run(`window.__t.store.switchTab('w', 'b', 1);`);
  await view.waitFor(async () => (await shown('b')).active === '1');
  await view.waitFor(() => view.execute(`return window.__t.lv.attachedWin('b') === 2`));
  assert.deepEqual(await view.execute('return window.__t.errors'), [], 'nothing wrote into a frozen tree');
  assert.deepEqual((await view.calls('debug_log')).map((c) => c.args.msg).filter((m) => m.startsWith('[error]')), []);
});

test('a file tab whose text could not be written asks before it closes: Escape keeps it, "Close without saving" lets it go', async () => {
  const a = { id: 'a', kind: 'terminal', active: 1, tabs: [{ win: 0, title: 'zsh' }, { kind: 'ide', tid: 'f1', openPath: 'proj/a.txt' }] };
  // An editor body whose saves keep failing.
  await openLayout(a, {
    table: { tmux_list_windows: [{ index: 0, name: 'zsh', command: 'zsh' }] },
    setup: `(await import('/js/terminal/pane.js')).registerSurfaceBody('ide', () => {
      T.ide = { saves: 0, discarded: 0, paths: ['proj/a.txt'] };
      return { el: document.createElement('div'), unsaved: () => T.ide.paths.length > 0, unsavedPaths: () => T.ide.paths,
        saveAll: async () => { T.ide.saves += 1; return false; }, discardUnsaved: () => { T.ide.discarded += 1; T.ide.paths = []; } };
    });`,
  });
  const tabs = () => view.execute('return window.__t.store.state.ws.w.layout.tabs.length');
  const asked = () => view.execute(`const d = document.querySelector('.unsaved-close-backdrop');
    return d && { files: [...d.querySelectorAll('li')].map((li) => li.textContent), focused: document.activeElement?.dataset.act ?? null };`);
  const closeTab = () => view.execute(`document.querySelector('.lv-slot[data-pane="a"] .pane-tab[data-index="1"] .pane-tab-close').click()`);
  await view.waitFor(() => view.execute('return !!window.__t.ide'));
  await closeTab();
  assert.deepEqual(await view.waitFor(asked), { files: ['a.txt'], focused: 'save' });
  await keys('\uE00C');
  await view.waitFor(async () => (await asked()) === null);
  assert.equal(await tabs(), 2, 'Escape keeps the tab');
  await closeTab();
  await view.waitFor(asked);
  await view.execute(`document.querySelector('.unsaved-close-backdrop [data-act="discard"]').click()`);
  await view.waitFor(async () => (await tabs()) === 1);
  assert.deepEqual(await view.execute('return window.__t.ide'), { saves: 2, discarded: 1, paths: [] }, 'each close tried the save first');
});

test('each view kind disposes to zero listeners and floating elements; the tab menu goes with its pane', async () => {
  // A terminal pane with its search bar and its tab menu open.
  await openPane({ tabs: [{ win: 0, title: 'claude', agent: 'claude' }], ctx: { convGate: '() => true' } });
  await goLive();
  await view.run(`
    const p = window.__t.pane;
    p.openSearch();
    const tab = p.el.querySelector('.pane-tab');
    const r = tab.getBoundingClientRect();
    tab.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 5, clientY: r.top + 5 }));`);
  let left = await view.leftovers();
  assert.deepEqual(left.bodyChildren, ['div.pane-tab-menu'], 'the menu is open');
  assert.ok(left.listeners.includes('document mousedown') && left.listeners.includes('document keydown'), left.listeners.join());
  await view.execute('window.__t.pane.dispose()');
  left = await view.leftovers();
  assert.deepEqual(left, { listeners: [], bodyChildren: [] }, 'nothing outlives the pane');
  assert.equal(await view.execute('return document.querySelector(".pane-tab-menu")'), null);

  // The workspace host with real panes, in the middle of a divider drag, and a standalone pane of
  // another kind.
  await openLayout({ dir: 'v', ratio: 0.5, first: { id: 'a', kind: 'terminal', active: 0, tabs: [{ win: 0, title: 'zsh' }] },
    second: { id: 'pv', kind: 'preview', url: null } });
  await view.run(`
    const d = document.querySelector('.lv-divider');
    const r = d.getBoundingClientRect();
    d.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, clientX: r.left + 10, clientY: r.top + 1 }));
    document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: r.left + 10, clientY: r.top + 40 }));`);
  left = await view.leftovers();
  assert.ok(left.listeners.includes('document mousemove'), left.listeners.join());
  assert.equal(await view.execute('return document.body.className'), 'resizing-row');
  await view.run(`(await import('/js/workspace/workspace-view.js')).disposeWorkspaceView();`);
  assert.deepEqual(await view.leftovers(), { listeners: [], bodyChildren: [] });
  assert.deepEqual(await view.execute(`return [document.body.className, document.querySelectorAll('.pane, .lv-slot, .lv-divider').length]`), ['', 0]);
});

// ---- dragging tabs between panes -------------------------------------------------------------

const H = (first, second) => ({ dir: 'h', ratio: 0.5, first, second });

// The centre of an element, a point inside a pane's slot by fractions, the leaves of the layout.
const centreOf = (selector) => view.execute(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
  return [r.left + r.width / 2, r.top + r.height / 2];`, [selector]);
const inSlot = (pane, fx, fy) => view.execute(`const r = document.querySelector('.lv-slot[data-pane="' + arguments[0] + '"]').getBoundingClientRect();
  return [r.left + r.width * arguments[1], r.top + r.height * arguments[2]];`, [pane, fx, fy]);
const leaves = () => view.execute(`const out = []; const walk = (n) => { if (n.dir) { walk(n.first); walk(n.second); } else out.push(n); };
  walk(window.__t.store.state.ws.w.layout); return out.map((l) => ({ id: l.id, kind: l.kind, tabs: (l.tabs || []).map((t) => t.win ?? t.kind) }));`);

// A real press on `from`, a few moves, and the release at `to`.
async function drag(from, to) {
  await view.client.mouse([from, [from[0] + 8, from[1] + 2], [(from[0] + to[0]) / 2, (from[1] + to[1]) / 2], to]);
}

// Pane a holds terminal 0 and a preview tab (`active` is shown), pane b terminal 1, side by side.
function openMixedLayout(active) {
  const a = { id: 'a', kind: 'terminal', active, tabs: [{ win: 0, title: 'zsh' }, { kind: 'preview', url: 'http://localhost:5173/', tid: 'mx1', metaTitle: 'site' }] };
  const b = { id: 'b', kind: 'terminal', active: 0, tabs: [{ win: 1, title: 'bash' }] };
  return openLayout(H(a, b), {
    width: 1200,
    table: { preview_sync: null, preview_close: null, preview_navigate: null, preview_control: null, preview_info: { url: 'http://localhost:5173/', title: 'site' },
      tmux_list_windows: [{ index: 0, name: 'zsh' }, { index: 1, name: 'bash' }] },
    setup: `lv.registerLeafKind('preview', (node, ctx) => new PaneView(node, ctx));
      (await import('/js/preview/previews.js')).installPreviews();`,
  });
}

test('a tab dragged to another pane takes its live body along; a lone terminal tab moves its whole pane', async () => {
  await openMixedLayout(1);
  await view.waitFor(() => view.execute(`return window.__t.sockets.length === 2 && !!document.querySelector('.lv-slot[data-pane="a"] .pv-surface')`));
  await view.run(`const { getPane } = await import('/js/terminal/pane.js');
    for (const s of window.__t.sockets) s.open();
    Object.assign(window.__t, { getPane, paneA: getPane('a'), pv: getPane('a').bodies.get('mx1'), pvEl: document.querySelector('.pv-surface') });`);
  const body = (pane) => view.execute(`const T = window.__t; const e = document.querySelector('.lv-slot[data-pane="' + arguments[0] + '"] .pv-surface');
    return { same: e === T.pvEl, shown: !!e && !e.hidden && e.getClientRects().length > 0, owner: T.pv.pane === T.getPane(arguments[0]), visible: T.pv.visible };`, [pane]);

  // The preview tab onto the other pane's strip: the same surface, shown there, never closed or reloaded.
  const bTab = await view.execute(`const r = document.querySelector('.lv-slot[data-pane="b"] .pane-tab[data-index="0"]').getBoundingClientRect();
    return [r.right + 30, r.top + r.height / 2];`);
  await drag(await centreOf('.lv-slot[data-pane="a"] .pane-tab[data-index="1"] .pane-tab-label'), bTab);
  await view.waitFor(async () => (await leaves()).map((l) => l.tabs.length).join() === '1,2');
  assert.deepEqual(await body('b'), { same: true, shown: true, owner: true, visible: true });

  // From there to the right edge of pane a: a preview pane of its own, the same body again.
  await drag(await centreOf('.lv-slot[data-pane="b"] .pane-tab[data-index="1"] .pane-tab-label'), await inSlot('a', 0.92, 0.6));
  const own = await view.waitFor(async () => (await leaves()).find((l) => l.kind === 'preview'));
  assert.deepEqual(await body(own.id), { same: true, shown: true, owner: true, visible: true });

  // The whole preview pane onto pane b's strip: a tab again.
  await drag(await centreOf(`.lv-slot[data-pane="${own.id}"] .pane-tab`), bTab);
  await view.waitFor(async () => (await leaves()).length === 2);
  assert.deepEqual(await body('b'), { same: true, shown: true, owner: true, visible: true });

  // Pane a's only tab onto pane b's bottom edge: pane a itself moves, with its terminal and socket.
  await view.execute(`const T = window.__t; T.socketA = T.paneA.channel.socket; T.socketCount = T.sockets.length;`);
  await drag(await centreOf('.lv-slot[data-pane="a"] .pane-tab .pane-tab-label'), await inSlot('b', 0.5, 0.9));
  await view.waitFor(() => view.execute(`return window.__t.store.state.ws.w.layout.dir === 'v'`));
  assert.deepEqual(await view.execute(`const T = window.__t;
    return [T.getPane('a') === T.paneA, T.paneA.channel.socket === T.socketA, T.socketA.readyState, T.sockets.length - T.socketCount]`), [true, true, 1, 0]);
  assert.deepEqual(await view.calls('preview_close'), [], 'the preview was never closed');
  assert.deepEqual(await view.calls('preview_navigate'), [], 'nor loaded again');
  assert.equal(await view.execute(`return document.querySelectorAll('.pv-surface').length`), 1);

  // A body handed to a pane that never takes it is disposed, not left behind.
  await view.run(`const p = await import('/js/terminal/pane.js');
    p.handOverBodies([{ from: { paneId: 'b', key: 'mx1' }, to: { paneId: 'gone', key: 'mx1' } }]);
    p.settleHandOver();`);
  assert.deepEqual((await view.calls('preview_close')).map((c) => c.args.paneId), ['pv-mx1']);
  assert.deepEqual(await view.execute(`const T = window.__t; return [T.pv.disposed, T.pvEl.isConnected]`), [true, false]);
});

test('a terminal tab dragged out of a pane that keeps other tabs leaves with its connection: the old pane lets go of it', async () => {
  await openMixedLayout(0);
  await view.waitFor(() => view.execute(`return window.__t.sockets.length === 2`));
  await view.execute(`for (const s of window.__t.sockets) s.open();`);
  const bTab = await view.execute(`const r = document.querySelector('.lv-slot[data-pane="b"] .pane-tab[data-index="0"]').getBoundingClientRect();
    return [r.right + 30, r.top + r.height / 2];`);
  await drag(await centreOf('.lv-slot[data-pane="a"] .pane-tab[data-index="0"] .pane-tab-label'), bTab);
  await view.waitFor(async () => (await leaves()).map((l) => l.tabs.length).join() === '1,2');
  const win = `const at = (s, k) => new URL(s.url).searchParams.get(k);`;
  await view.waitFor(() => view.execute(`${win} return window.__t.sockets.some((s) => at(s, 'paneId') === 'b' && at(s, 'win') === '0')`));
  const state = await view.run(`${win} const { getPane } = await import('/js/terminal/pane.js');
    const a = getPane('a');
    return { live: window.__t.sockets.filter((s) => s.readyState !== 3).map((s) => [at(s, 'paneId'), at(s, 'win')]),
      a: [a.attached, !!a.channel.socket, a.channel.reconnectPending()] };`);
  assert.deepEqual(state, { live: [['b', '0']], a: [null, false, false] }, 'one connection to the moved terminal, from its new pane');
});

test('dragging over either end of an overflowing tab strip scrolls it and moves the insertion point', async () => {
  const many = Array.from({ length: 5 }, (_, i) => ({ win: i, title: `terminal-session-${i}` }));
  await openLayout(H({ id: 'a', kind: 'terminal', active: 0, tabs: many }, { id: 'b', kind: 'terminal', active: 0, tabs: [{ win: 20, title: 'moved' }] }));
  const strip = () => view.execute(`const s = document.querySelector('.lv-slot[data-pane="a"] .pane-tabs'); const r = s.getBoundingClientRect();
    const line = document.querySelector('.wv-drop-line'); const last = [...s.querySelectorAll('.pane-tab')].at(-1).getBoundingClientRect();
    return { left: s.scrollLeft, max: s.scrollWidth - s.clientWidth, x0: r.left, x1: r.right, y: r.top + r.height / 2,
      line: line && !line.hidden ? line.getBoundingClientRect().left + 1 : null, lastRight: last.right };`);
  const s0 = await strip();
  assert.ok(s0.max > 100, `the strip overflows (${s0.max})`);
  const move = ([x, y], duration = 100) => ({ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration });
  const act = (actions) => view.client.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  const from = await centreOf('.lv-slot[data-pane="b"] .pane-tab .pane-tab-label');
  await act([move(from, 0), { type: 'pointerDown', button: 0 }, move([from[0] - 10, from[1]]), move([s0.x1 - 10, s0.y])]);
  // Held near the right end, the strip scrolls to its end; the line follows to after the last tab.
  const end = await view.waitFor(async () => { const s = await strip(); return s.left >= s.max - 1 && s.line !== null && s; }, 15000);
  assert.ok(Math.abs(end.line - end.lastRight) <= 2, JSON.stringify(end));
  await view.screenshot('tab-strip-scrolled-while-dragging');
  // Away from the ends it stays where it is.
  await act([move([(s0.x0 + s0.x1) / 2, s0.y])]);
  const still = (await strip()).left;
  await view.run('for (let i = 0; i < 6; i++) await new Promise((r) => requestAnimationFrame(r));');
  assert.equal((await strip()).left, still);
  // Near the left end it scrolls back to the start.
  await act([move([s0.x0 + 8, s0.y])]);
  await view.waitFor(async () => (await strip()).left === 0, 15000);
  await act([move([s0.x1 - 10, s0.y])]);
  await view.waitFor(async () => { const s = await strip(); return s.left >= s.max - 1; }, 15000);
  await act([{ type: 'pointerUp', button: 0 }]);
  await view.client.session('DELETE', '/actions');
  // Dropped at the recomputed point: after the last tab; the emptied pane closed.
  const after = await view.waitFor(async () => { const l = await leaves(); return l.length === 1 && l; });
  assert.deepEqual(after[0].tabs, [...many.map((t) => t.win), 20]);
  assert.equal(await view.execute(`return document.querySelectorAll('.drag-overlay, .wv-drop-line, .wv-drop-box').length`), 0);
});

test('"continue in chat" that fails in a workspace pane says why in the conversation view\'s words', async () => {
  await openLayout({ id: 'a', kind: 'terminal', active: 0, tabs: [{ win: 0, title: 'claude', agent: 'claude' }] });
  await view.run(`const { adoptErrorText } = await import('/js/chat/conv-view.js');
    (await import('/js/workspace/workspace-view.js')).configureWorkspaceView({ adoptErrorText });
    window.__t.adoptErrorText = adoptErrorText;`);
  // [the backend's failure, the code the text is chosen by]
  const cases = [['HTTP 409 THREAD_BUSY_IN_TERMINAL', 'THREAD_BUSY_IN_TERMINAL'], ['HTTP 409', 'DAEMON_OFFLINE']];
  for (const [failure, code] of cases) {
    await view.fail('back_api_async', failure);
    const r = await view.run(`const { getPane } = await import('/js/terminal/pane.js');
      await getPane('a')._adopt(getPane('a').tabs[0]);
      return [document.querySelector('.wv-toast')?.textContent, window.__t.adoptErrorText(args[0])];`, [code]);
    assert.equal(r[0], r[1], failure);
  }
  assert.notEqual(await view.execute(`return window.__t.adoptErrorText('THREAD_BUSY_IN_TERMINAL')`), await view.execute(`return window.__t.adoptErrorText('DAEMON_OFFLINE')`));
});
