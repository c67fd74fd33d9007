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
  mode_poke: null,
  fs_abs: '/home/u',
  fs_tree: [],
  open_external: null,
  open_path: null,
};

// A page with the widget's scripts and sheet, a fake WebSocket and one mounted terminal pane.
// `window.__t` holds the pane, the sockets, the notifications and the pane context's calls.
async function openPane({ tabs = [{ win: 0, title: 'zsh' }], width = 800, height = 400, table = {} } = {}) {
  await view.open('/__test__/blank.html', { ...TABLE, ...table });
  await view.run(`
    for (const src of args[0]) {
      if (src.endsWith('.css')) {
        const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = src; document.head.append(l);
        continue;
      }
      await new Promise((resolve, reject) => {
        const s = document.createElement('script'); s.src = src; s.onload = resolve; s.onerror = reject;
        document.head.append(s);
      });
    }
    const sheet = document.createElement('link'); sheet.rel = 'stylesheet'; sheet.href = '/styles/pane.css';
    document.head.append(sheet);
    await new Promise((r) => { sheet.onload = r; sheet.onerror = r; });
    const T = window.__t = { sockets: [], notes: [], calls: [] };
    class FakeSocket {
      constructor(url) { this.url = url; this.sent = []; this.readyState = 0; T.sockets.push(this); }
      send(d) { this.sent.push(typeof d === 'string' ? d : new TextDecoder().decode(d)); }
      close() { if (this.readyState === 3) return; this.readyState = 3; queueMicrotask(() => this.onclose?.({})); }
      open() { this.readyState = 1; this.onopen?.({}); }
      frame(bytes) { this.onmessage?.({ data: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) }); }
    }
    window.WebSocket = FakeSocket;
    const root = document.getElementById('root');
    root.style.cssText = 'position:absolute;left:0;top:0;width:${width}px;height:${height}px';
    const { PaneView } = await import('/js/pane.js');
    const node = { id: 'p1-x', kind: 'terminal', tabs: args[1], active: 0 };
    const rec = (name) => (...a) => { T.calls.push([name, ...a]); };
    const ctx = {
      isLocal: true, localPath: 'proj', hostDeviceId: null, hostOffline: false,
      onFocus: rec('focus'), onTabActivated: rec('read'), onClosePane: rec('closePane'), persist: rec('persist'),
      onNotify: (...a) => T.notes.push(a), onOpenIde: rec('ide'), onOpenUrl: (u) => { T.calls.push(['url', u]); return true; },
      claimPoolWin: async () => null, onTabDragStart: rec('drag'),
    };
    T.pane = new PaneView(node, ctx);
    T.node = node;
    root.append(T.pane.el);
    T.pane.mount();
    T.sent = () => T.sockets.flatMap((s) => s.sent);`, [XTERM, tabs]);
}

// Runs in the page: the current socket opens and gets a snapshot; answers what it sent so far.
async function goLive(snapshot = {}) {
  await view.waitFor(() => view.execute('return window.__t.sockets.length > 0'));
  await view.run(`
    const { encodeTerminalFrameV3 } = await import('/js/terminal-stream-v3.js');
    const s = window.__t.sockets.at(-1);
    s.open();
    const snap = { seq: 1, epoch: 'e1', owner: null, self: true, free: false, cols: 80, rows: 24, modes: {}, ansi: '$ ', ...args[0] };
    s.frame(encodeTerminalFrameV3(2, 0, JSON.stringify(snap)));
    await new Promise((r) => setTimeout(r, 50));`, [snapshot]);
}

const sentSince = async (n) => (await view.execute('return window.__t.sent()')).slice(n);
const sentCount = async () => (await view.execute('return window.__t.sent().length'));
const inputOnly = (list) => list.filter((m) => !m.startsWith('{'));

test('a mounted pane attaches its terminal, shows the output and sends typed keys', async () => {
  await openPane();
  await goLive();
  const url = await view.execute('return window.__t.sockets[0].url');
  assert.match(url, /^ws:\/\/127\.0\.0\.1:7777\/v3\/terminal\?token=tk&cwd=proj&paneId=p1-x&client=pc-1&cols=\d+&rows=\d+&deviceName=desk&win=0&pin=1$/);
  const r = await view.run(`
    const { encodeTerminalFrameV3 } = await import('/js/terminal-stream-v3.js');
    const s = window.__t.sockets[0];
    s.frame(encodeTerminalFrameV3(1, 2, 'hello 세계'));
    await new Promise((r) => setTimeout(r, 50));
    const buf = window.__t.pane.term.buffer.active;
    return buf.getLine(buf.cursorY).translateToString(true);`);
  assert.equal(r, '$ hello 세계');
});
