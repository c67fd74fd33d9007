// Shared set-up of the live terminal tests and benchmarks: the real app in an install layout whose
// fake daemon opens its terminal listener, with the app's bundled tmux and configuration, all in a
// temporary HOME and TMUX_TMPDIR; and an in-page stream view made of the page's own modules.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { AppSession, BUILD_DIR, daemonDir, installLayout, runProgram, startFakeBackend } from './harness.mjs';

// The app, paired, with its daemon's terminal listener open. `script` is merged into the fake
// daemon's script.
export async function startTerminalApp({ script = {} } = {}) {
  const layout = installLayout();
  fs.symlinkSync(path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'tmux'), path.join(daemonDir(layout), 'tmux'));
  const s = { layout, app: null };
  try {
    s.app = await AppSession.start({ binary: path.join(layout, 'bin', 'halvane'), perUserDir: true });
    const ctl = path.join(s.app.home, '.fake-daemon');
    fs.mkdirSync(ctl, { recursive: true });
    fs.writeFileSync(path.join(ctl, 'script.json'), JSON.stringify({ terminal: {}, ...script }));
    const paired = await s.app.invoke('daemon_pair', { code: 'T-1', server: 'http://127.0.0.1:9' });
    if (paired.error) throw new Error(paired.error);
    await s.app.waitFor(async () => !(await s.app.invoke('terminal_local_endpoint')).error, 60000);
  } catch (e) {
    await stopTerminalApp(s);
    throw e;
  }
  return s;
}

export async function stopTerminalApp(s) {
  if (s.app) {
    await s.app.invoke('daemon_unpair').catch(() => {});
    tmux(s.app, ['kill-server']);
    await s.app.stop();
  }
  fs.rmSync(s.layout, { recursive: true, force: true });
}

// The app paired to the fake backend, which lists one workspace "proj" (id w1, folder ~/proj) on
// this computer, with the daemon's terminal listener, its shared-surface records and the bundled tmux:
// { app, backend, stop }.
// `script` is merged into the fake daemon's script, `routes` follow (and replace) the backend's
// own, `backendArgs` go to the fake backend program, `env` is added to the app's environment.
export async function startWorkspaceApp({ script = {}, routes = [], backendArgs = [], env } = {}) {
  const s = { root: fs.mkdtempSync(path.join(os.tmpdir(), 'hvnw-')), layout: null, backend: null, app: null };
  s.stop = async () => {
    if (s.app) {
      tmux(s.app, ['kill-server']);
      await s.app.stop();
    }
    s.backend?.stop();
    if (s.layout) fs.rmSync(s.layout, { recursive: true, force: true });
    fs.rmSync(s.root, { recursive: true, force: true });
  };
  try {
    const home = path.join(s.root, 'home');
    fs.mkdirSync(path.join(home, 'proj'), { recursive: true });
    s.backend = await startFakeBackend([
      { method: 'GET', path: '/api/daemon/me', body: JSON.stringify({ id: 5, nickname: 'kim' }) },
      { method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify([{ id: 'w1', name: 'proj', localPath: 'proj', hostDeviceId: 42 }]) },
      { method: 'GET', path: '/api/daemon/devices', body: JSON.stringify({ devices: [{ id: 42, name: 'fake-pc' }], currentDeviceId: 42 }) },
      ...routes,
    ], backendArgs);
    fs.mkdirSync(path.join(home, '.halvane'), { mode: 0o700, recursive: true });
    fs.writeFileSync(path.join(home, '.halvane', 'daemon.json'),
      JSON.stringify({ deviceToken: 'tok-1', deviceId: 42, deviceName: 'fake-pc', serverUrl: s.backend.url }));
    // The daemon streams the terminals through its listener, with the app's bundled tmux.
    fs.mkdirSync(path.join(home, '.fake-daemon'));
    fs.writeFileSync(path.join(home, '.fake-daemon', 'script.json'), JSON.stringify({ terminal: {}, surfaces: true, ...script }));
    s.layout = installLayout();
    fs.symlinkSync(path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'tmux'), path.join(daemonDir(s.layout), 'tmux'));
    s.app = await AppSession.start({ home, binary: path.join(s.layout, 'bin', 'halvane'), env });
    await s.app.waitFor(async () => !(await s.app.invoke('terminal_local_endpoint')).error, 60000);
  } catch (e) {
    await s.stop();
    throw e;
  }
  return s;
}

// A tmux command on the app's private server: its trimmed standard output.
export function tmux(app, args) {
  const bin = path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'tmux', 'bin', 'tmux');
  const r = spawnSync(bin, ['-L', 'halvane', ...args], { env: app.env, encoding: 'utf8' });
  return (r.stdout || '').trim();
}

// WebDriver keyboard actions: `press(key)` and `typed(text)` build them, `sendKeys` performs them
// on the element that has the keyboard.
export const ENTER = '\uE007';
export const press = (c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }];
export const typed = (text) => [...text].flatMap(press);
export async function sendKeys(app, actions) {
  await app.client.session('POST', '/actions', { actions: [{ type: 'key', id: 'kbd', actions }] });
  await app.client.session('DELETE', '/actions');
}

// Real X input to the app's window through xdotool, as a user's keyboard and mouse give it: `key`
// presses each combination in turn ("ctrl+shift+t", "alt+Left"), `type` types a text, `click`
// presses at a point of the page.
export async function xInput(app) {
  const xdo = async (...args) => {
    const r = await runProgram('xdotool', args.map(String), app.env);
    if (r.code !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr}`);
    return r.stdout.trim();
  };
  const win = (await xdo('search', '--onlyvisible', '--name', '^Halvane$')).split('\n')[0];
  await xdo('windowfocus', '--sync', win);
  const at = async (x, y) => {
    const r = await app.windowRect();
    return [Math.round(r.x + x), Math.round(r.y + y)];
  };
  return {
    key: (...combos) => xdo('key', '--delay', '40', ...combos),
    type: (text) => xdo('type', '--delay', '30', text),
    click: async (x, y) => xdo('mousemove', ...(await at(x, y)), 'click', 1),
  };
}

// Page script: mounts an xterm.js terminal in a fixed box and joins it to a terminal of workspace
// `args[0]` through the page's terminal-channel and stream rules, as a pane does. Leaves
// `window.__tl` = { term, channel, text(), box, fitNow(force), exits, lost (the
// disconnect notice's text) }.
export const MOUNT_STREAM = `
  const [cwd] = args;
  const { createTerminalChannel } = await import('/js/terminal/terminal-channel.js');
  const { api } = await import('/js/core/api.js');
  const { t } = await import('/js/i18n/index.js');
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:0;top:0;width:720px;height:400px;z-index:2147483647;background:#000';
  document.body.append(box);
  const term = new Terminal({ scrollback: 1000 });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(box);
  let channel = null;
  const fitNow = (force) => {
    const d = fit.proposeDimensions();
    if (!d || !(d.cols > 0)) return;
    if (channel.state.isOwner || channel.state.ownerFree) {
      if (d.cols !== term.cols || d.rows !== term.rows) term.resize(d.cols, d.rows);
      channel.fitted(d.cols, d.rows, force);
    }
  };
  channel = createTerminalChannel({
    target: () => ({ isLocal: true, cwd, paneId: 'tl-1', cols: term.cols, rows: term.rows }),
    localEndpoint: () => api.terminalLocalEndpoint(),
    createSocket: (url) => new WebSocket(url),
    effects: (list) => {
      for (const e of list) {
        if (e.type === 'write') term.write(e.data);
        else if (e.type === 'reset') term.reset();
        else if (e.type === 'grid') { if (term.cols !== e.cols || term.rows !== e.rows) term.resize(e.cols, e.rows); }
        else if (e.type === 'fit') fitNow(!!e.force);
      }
    },
    write: (d, parsed) => term.write(d, parsed),
    mounted: () => box.isConnected,
    onExit: () => { window.__tl.exits += 1; },
    fitLocal: () => {},
    refit: () => fitNow(false),
    t,
  });
  term.onData((d) => channel.sendInput(new TextEncoder().encode(d)));
  const text = () => {
    const b = term.buffer.active;
    const out = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i)?.translateToString(true) ?? '');
    return out.join('\\n');
  };
  window.__tl = { term, channel, text, box, fitNow, exits: 0, lost: t('연결 끊김 — 재연결 중…') };
  channel.open(null);
  return true;`;

// Page script: mounts a terminal pane (the page's pane module) with id `args[0]`, tabs `args[1]`
// and the context `args[2]` (isLocal, localPath, hostDeviceId) in a fixed box over the page.
// Leaves `window.__pv[id]` = { pane, box, text() }.
export const MOUNT_PANE = `
  const [id, tabs, ctx] = args;
  const { PaneView } = await import('/js/terminal/pane.js');
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:0;top:0;width:760px;height:420px;z-index:2147483647;display:flex';
  document.body.append(box);
  const noop = () => {};
  const pane = new PaneView({ id, kind: 'terminal', tabs, active: 0 }, {
    ...ctx, hostOffline: false, onFocus: noop, onTabActivated: noop, onClosePane: noop, persist: noop,
    onNotify: noop, onOpenIde: noop, onOpenUrl: () => true, claimPoolWin: async () => null, onTabDragStart: noop,
  });
  pane.el.style.flex = '1';
  box.append(pane.el);
  pane.mount();
  const text = () => {
    const b = pane.term.buffer.active;
    const out = [];
    for (let i = 0; i < b.length; i++) out.push(b.getLine(i)?.translateToString(true) ?? '');
    return out.join('\\n');
  };
  (window.__pv ||= {})[id] = { pane, box, text };
  return true;`;
