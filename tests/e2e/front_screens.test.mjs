// A phone's screen in a workspace, in the real app: the daemon's live stream (H.264 made by the
// frame encoder) is decoded and painted, after a catch-up replay that paints only its last frame; a
// click on the picture reaches the device as a touch at that ratio, carrying the video's size; the
// screen hidden behind another tab stops the stream and asks nothing until it is shown again; a
// device without live video is polled frame by frame, and not while hidden. The open ports menu
// lists the daemon's ports. An agent's installation panel runs its command in a real terminal and
// takes the agent in once a rescan finds it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BUILD_DIR, daemonControl, daemonLog } from './harness.mjs';
import { startWorkspaceApp, tmux } from './front_terminal_support.mjs';

const W = 320;
const H = 240;
const FRAMES = 40;

// Records of the frame encoder for FRAMES frames of a moving bar on a blue field.
function encodeStream(file) {
  const frame = Buffer.alloc(W * H * 4);
  const parts = [Buffer.from(`${W} ${H} 20\n`)];
  for (let f = 0; f < FRAMES; f++) {
    for (let y = 0; y < H; y++) {
      for (let x = 0; x < W; x++) {
        const i = (y * W + x) * 4;
        const bar = Math.abs(x - f * 6) < 20;
        frame[i] = bar ? 255 : 200; frame[i + 1] = bar ? 255 : 60; frame[i + 2] = bar ? 255 : 20; frame[i + 3] = 255;
      }
    }
    parts.push(Buffer.from(frame));
  }
  const r = spawnSync(path.join(BUILD_DIR, 'lib', 'halvane', 'daemon', 'h264pipe'), [], { input: Buffer.concat(parts), maxBuffer: 1 << 26 });
  assert.equal(r.status, 0, String(r.stderr));
  fs.writeFileSync(file, r.stdout);
}

let session;
let app;
let dir;
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hvn-screens-'));
  const streamFile = path.join(dir, 'stream.h264rec');
  encodeStream(streamFile);
  session = await startWorkspaceApp({
    script: {
      surfaces: true,
      screens: {
        devices: [
          { id: 'android:emu1', kind: 'android', name: 'Pixel <b>8</b>', state: 'booted', frameSize: [W, H],
            caps: { frame: true, input: true, keys: ['back', 'home', 'recents', 'rotate'] } },
          { id: 'sim:still', kind: 'other', name: 'Still', state: 'booted', frameSize: [200, 400], caps: { frame: true, input: false } },
        ],
        streamFile, catchUp: 6, fps: 20,
        ports: { items: [{ port: 5173, pid: 1, command: 'vite' }], others: [{ port: 8080, pid: 2, command: 'docker-proxy' }] },
        agents: [
          { id: 'coder', name: 'Coder', installed: false, tier: 'full', wirable: true, wired: false, bin: 'coder',
            install: [{ label: 'shell', cmd: 'touch ~/coder-installed; printf "hvn-%s\\n" install-ran' }], docs: 'https://example.invalid/docs' },
        ],
        installedWhen: { coder: 'coder-installed' },
      },
    },
  });
  app = session.app;
});
after(async () => {
  await session?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// The workspace's panes, and the terminal pane's tabs.
const panes = () => app.execute(`return [...document.querySelectorAll('#wsView .lv-slot[data-pane]')].map((slot) => ({
  id: slot.dataset.pane,
  tabs: [...slot.querySelectorAll('.pane-tab')].map((t) => t.textContent.trim()),
}));`);

const centreOf = (selector) => app.execute(`
  const el = document.querySelector(arguments[0]);
  if (!el || el.offsetParent === null) return null;
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2, y = r.top + r.height / 2;
  const at = document.elementFromPoint(x, y);
  return { x, y, hit: !!at && el.contains(at), w: r.width, h: r.height };`, [selector]);

// The painted canvas: its size and whether its centre holds a drawn (non-black) pixel.
const canvasState = () => app.execute(`
  const c = document.querySelector('.emu-canvas');
  if (!c || c.hidden || !c.width) return null;
  const p = c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data;
  return { w: c.width, h: c.height, drawn: p[0] + p[1] + p[2] > 60 };`);

const log = (ev) => daemonLog(app.home, ev);

test('a live screen is decoded and painted, takes a click as a touch, and stops while hidden', async () => {
  await app.waitFor(async () => (await panes()).length === 1, 20000);
  const [term] = await panes();
  await app.waitFor(async () => (await daemonControl(app.home, { op: 'status' })).ui.length > 0, 15000);
  const split = await daemonControl(app.home, { op: 'uiCommand', cmd: 'layoutSplit', params: { ws: 'proj', paneId: term.id, type: 'emulator', device: 'android:emu1', direction: 'right' } });
  assert.equal(split.ok, true);

  // Painted: the whole stream reached the page and the canvas holds the picture at the stream's size.
  await app.waitFor(async () => log('emu-stream-sent').length === 1, 20000);
  const painted = await app.waitFor(async () => { const c = await canvasState(); return c && c.drawn && c; }, 20000);
  assert.deepEqual([painted.w, painted.h], [W, H]);
  // The tab title is the device's name, as text.
  await app.waitFor(async () => (await panes()).some((p) => p.tabs.includes('Pixel <b>8</b>')), 10000);

  // A click at the picture's centre is a touch at (0.5, 0.5) that carries the video's size.
  const stage = await centreOf('.emu-stage');
  assert.ok(stage && stage.hit, 'the screen takes the pointer');
  await app.client.click(stage.x, stage.y);
  const touches = await app.waitFor(async () => {
    const t = log('emu-input').map((e) => e.args).filter((a) => a.type === 'touch');
    return t.length >= 2 && t;
  }, 10000);
  assert.deepEqual(touches.map((a) => a.phase), ['begin', 'end']);
  for (const a of touches) {
    assert.ok(Math.abs(a.x - 0.5) < 0.02 && Math.abs(a.y - 0.5) < 0.02, JSON.stringify(a));
    assert.deepEqual([a.id, a.videoWidth, a.videoHeight], ['android:emu1', W, H]);
  }
  // A click on the letterbox margin sends nothing: the picture is 4:3 in a taller stage or wider one.
  const box = await app.execute(`const r = document.querySelector('.emu-stage').getBoundingClientRect(); return { l: r.left, t: r.top, w: r.width, h: r.height };`);
  const pictureW = Math.min(box.w, box.h * (W / H));
  if (box.w - pictureW > 20) {
    await app.client.click(box.l + 4, box.t + box.h / 2);
    await app.client.click(stage.x, stage.y);  // a later touch shows the margin click was not sent
    await app.waitFor(async () => log('emu-input').filter((e) => e.args.type === 'touch').length >= 4, 10000);
    assert.ok(log('emu-input').every((e) => e.args.x > 0.02), 'the margin click sent no touch');
  }
});

test('a polled screen asks for frames only while shown; the ports menu lists the daemon\'s ports', async () => {
  const [term] = await panes();
  // The still device as a tab of the terminal pane, beside its terminal.
  const added = await app.run(`const { state, addTab } = await import('/js/core/store.js');
    return !!addTab(state.activeWsId, args[0], { kind: 'emulator', deviceId: 'sim:still', tid: 'tsc1' }, true);`, [term.id]);
  assert.deepEqual(added, { value: true });
  const frames = () => log('emu-frame').filter((e) => e.args.id === 'sim:still').length;
  await app.waitFor(async () => frames() >= 3, 15000);
  assert.ok(log('emu-frame').every((e) => e.args.quality === 72));

  // Hidden behind its terminal: no more frames are asked for.
  const tabSel = `#wsView .lv-slot[data-pane="${term.id}"] .pane-tab[data-index="0"] .pane-tab-label`;
  const tab = await centreOf(tabSel);
  assert.ok(tab && tab.hit);
  await app.client.click(tab.x, tab.y);
  await app.waitFor(async () => app.execute(`return !!document.querySelector('#wsView .lv-slot[data-pane="${term.id}"] .emu-host')?.hidden`), 5000);
  // A request already on its way may still land; then the count stays.
  await app.waitFor(async () => {
    const before = frames();
    await new Promise((r) => setTimeout(r, 600));
    return frames() === before;
  }, 5000);
  const quiet = frames();
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(frames(), quiet, 'a hidden screen is not polled');

  // The ports menu, opened under the terminal pane's header.
  const portsShown = (await app.run(`const { openPortsMenu } = await import('/js/agents/ports.js');
    const m = openPortsMenu(document.querySelector('#wsView .pane-tab'), { onPick: () => {}, onBlank: () => {} });
    while (!m.el.querySelector('.ports-port')) await new Promise((r) => setTimeout(r, 50));
    const rows = () => [...m.el.querySelectorAll('.ports-section, .ports-port, .ports-hint, .ports-blank')].filter((e) => e.getClientRects().length)
      .map((e) => (e.classList.contains('ports-fold') ? e.querySelector('.ports-label').textContent + ' ' + e.getAttribute('aria-expanded') : e.textContent));
    const folded = rows();
    m.el.querySelector('.ports-fold').click();
    const unfolded = rows();
    m.close();
    return { folded, unfolded };`)).value;
  // Beside the workspace's own server, the others are folded under their heading.
  assert.deepEqual(portsShown.folded, ['Empty browser', 'This workspace', 'localhost:5173vite', 'Elsewhere false']);
  assert.deepEqual(portsShown.unfolded, ['Empty browser', 'This workspace', 'localhost:5173vite', 'Elsewhere true', 'localhost:8080docker-proxy']);
  assert.equal(log('ports')[0].args.cwd, 'proj');
});

test('a captured screen with no chat shown is typed into the terminal pane, whose terminal tab comes to the front', async () => {
  const [term] = await panes();
  const slot = `#wsView .lv-slot[data-pane="${term.id}"]`;
  const clickOn = async (sel) => {
    const c = await app.waitFor(async () => { const x = await centreOf(sel); return x && x.hit && x; }, 10000);
    await app.client.click(c.x, c.y);
  };
  // The still device's tab in front again, then its capture button.
  await clickOn(`${slot} .pane-tab[data-index="1"] .pane-tab-label`);
  await clickOn(`${slot} .emu-btn-capture`);
  const screens = () => tmux(app, ['list-panes', '-a', '-F', '#{pane_id}']).split('\n').filter(Boolean)
    .map((id) => tmux(app, ['capture-pane', '-p', '-J', '-t', id])).join('\n');
  const typed = await app.waitFor(async () => screens().match(/\]' 'Still' '(\/[^']*\/\.halvane\/attachments\/emu-\d{8}-\d{6}-[0-9a-z]{4}\.png)'/), 15000);
  assert.ok(fs.statSync(typed[1]).size > 0, 'the captured frame is stored where the line says');
  assert.ok(typed[1].startsWith(app.home), typed[1]);
  await app.waitFor(async () => app.execute(`return !!document.querySelector('${slot} .emu-host')?.hidden`), 5000);
});

test('the installation panel runs the install command in a terminal and takes the agent in', async () => {
  const mounted = await app.run(`const v = await import('/js/agents/agents-view.js');
    await v.loadAgents(false);
    const box = document.createElement('div');
    box.id = 'agBox';
    box.style.cssText = 'position:fixed;left:20px;top:20px;width:700px;height:600px;z-index:2147483647;background:#222;overflow:auto';
    document.body.append(box);
    window.__agChanged = 0;
    v.renderAgentList(box, { onChange: () => { window.__agChanged += 1; } });
    return box.querySelectorAll('.ag-row').length;`);
  assert.deepEqual(mounted, { value: 1 });
  const clickOn = async (sel) => {
    const c = await app.waitFor(async () => { const x = await centreOf(sel); return x && x.hit && x; }, 10000);
    await app.client.click(c.x, c.y);
  };
  await clickOn('#agBox .ag-install');
  await app.waitFor(async () => app.execute(`return !!document.querySelector('#agBox .ag-term .xterm')`), 10000);
  await app.waitFor(async () => app.execute(`return document.querySelector('#agBox .ag-panel')?.dataset.ready === '1'`), 15000);
  await clickOn('#agBox .ag-run');
  // The command ran in the dedicated terminal of the private tmux server.
  const screens = () => tmux(app, ['list-panes', '-a', '-F', '#{pane_id}']).split('\n').filter(Boolean)
    .map((id) => tmux(app, ['capture-pane', '-p', '-t', id])).join('\n');
  await app.waitFor(async () => /^hvn-install-ran$/m.test(screens()), 15000);
  await clickOn('#agBox .ag-verify');
  await app.waitFor(async () => app.execute(`return !document.querySelector('#agBox .ag-panel') && !!document.querySelector('#agBox .ag-toggle') && window.__agChanged === 1`), 10000);
  assert.equal(await app.execute(`return document.querySelector('#agBox .ag-tier').textContent`), 'Full integration');

  // The first-run choice, asked again: the installed agent is offered and chosen; applying wires it.
  await app.execute(`document.getElementById('agBox').remove()`);
  // (Not awaited in the page: the driver runs one script at a time.)
  await app.run(`const v = await import('/js/agents/agents-view.js'); v.maybeShowOnboarding(true).then((r) => { window.__onboarded = r; });`);
  await app.waitFor(async () => app.execute(`return !!document.querySelector('.ag-onboard .ag-option.selected[data-agent="coder"]')`), 10000);
  await clickOn('.ag-onboard .btn.primary');
  await app.waitFor(async () => app.execute('return window.__onboarded === true && !document.querySelector(".ag-onboard")'), 10000);
  const wired = log('agents').filter((e) => e.cmd === 'agents.wire').map((e) => e.args);
  assert.deepEqual(wired.at(-1), { id: 'coder', on: true });
  assert.ok(log('agents').some((e) => e.cmd === 'agents.rescan' && e.args.markOnboarded === true));
});
