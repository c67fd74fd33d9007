// Every command of the table as a user meets it in the real app: after the boot every command the
// desktop offers has its action and every declared seam is wired; in an open workspace with a
// focused terminal each command runs through its own key (or through the palette where it has
// none) and shows what its label says; the prefix key's "c" adds a terminal instead of typing.
// Keys are real WebDriver key presses; each case starts from the terminal holding the keyboard.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ENTER, sendKeys, startWorkspaceApp, tmux, typed } from './front_terminal_support.mjs';

const CTRL = '\uE009';
const SHIFT = '\uE008';
const ALT = '\uE00A';
const KEY = {
  ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015', Comma: ',', Period: '.', Slash: '/',
  Minus: '-', Equal: '=', Enter: ENTER,
};
const chord = (...k) => [...k.map((c) => ({ type: 'keyDown', value: c })), ...k.slice().reverse().map((c) => ({ type: 'keyUp', value: c }))];

// The WebDriver keys of a combination as the shortcut table writes it ("Mod+Shift+T").
function keysOf(combo) {
  return combo.split('+').map((part) => {
    if (part === 'Mod' || part === 'Ctrl') return CTRL;
    if (part === 'Alt') return ALT;
    if (part === 'Shift') return SHIFT;
    if (KEY[part]) return KEY[part];
    assert.ok(/^[A-Z0-9]$/.test(part), `no key for ${part}`);
    return part.toLowerCase();
  });
}

let session;
let app;
before(async () => {
  session = await startWorkspaceApp({
    routes: [
      { method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify([
        { id: 'w1', name: 'proj', localPath: 'proj', hostDeviceId: 42 },
        { id: 'w2', name: 'other', localPath: 'other', hostDeviceId: 42 },
      ]) },
      { method: 'GET', path: '/api/notifications', body: JSON.stringify({ notifications: [
        { id: 'n1', kind: 'device_approval', title: 'A new device', body: 'asks to join', read: false, createdAt: new Date().toISOString() },
      ] }) },
    ],
  });
  app = session.app;
  fs.mkdirSync(path.join(app.home, 'other'), { recursive: true });
});
after(() => session?.stop());

// What the screen shows, as the cases compare it before and after a command.
const SNAPSHOT = `
  const { state } = await import('/js/core/store.js');
  const { isPaletteOpen } = await import('/js/palette/palette.js');
  const rt = state.ws[state.activeWsId];
  const count = { terminal: 0, preview: 0, emulator: 0, chat: 0, ide: 0 };
  let leaves = 0;
  const walk = (n) => {
    if (!n) return;
    if (n.dir) { walk(n.first); walk(n.second); return; }
    leaves += 1;
    if (n.kind === 'terminal') for (const tab of n.tabs || []) count[tab.kind || 'terminal'] += 1;
    else count[n.kind] += 1;
  };
  walk(rt && rt.layout);
  const shown = (sel) => [...document.querySelectorAll(sel)].some((e) => e.getClientRects().length > 0);
  const sheet = document.querySelector('.tk-overlay');
  const toast = document.querySelector('.wv-toast');
  return {
    view: state.view, section: state.settingsSection, ws: state.activeWsId, focus: rt ? rt.focusId : null, leaves, count,
    palette: isPaletteOpen(), tree: shown('#wsView .wv-tree .ide-panel'), sidebar: !!state.sidebarCollapsed,
    search: shown('#wsView .find-bar'), ports: shown('.ports-menu, .wv-add-menu'), notif: shown('.notif-panel'),
    sheet: sheet ? [...sheet.classList].find((c) => c !== 'tk-overlay') : null,
    toast: !!toast && !toast.hidden && toast.textContent !== '',
  };`;

// Closes whatever a case left open, through the views' own functions, and gives the keyboard back
// to the focused pane's terminal with a real click.
async function settle() {
  // A layout still moving (a pane the case added) can move the terminal away from under the click:
  // the click is made again at the terminal's new place until it has the keyboard.
  for (let tries = 1; ; tries += 1) {
    const at = await terminalSpot();
    await app.client.click(...at);
    const held = await app.waitFor(() => app.execute('return !!document.activeElement?.closest(".xterm")'), 5000).then(() => true, () => false);
    if (held) return;
    assert.ok(tries < 4, `the terminal at ${at} never took the keyboard`);
  }
}

// Where the focused pane's terminal is, after closing whatever a case left open.
async function terminalSpot() {
  const r = await app.run(`
    const { state, emit } = await import('/js/core/store.js');
    (await import('/js/palette/palette.js')).closePalette();
    if (state.view === 'settings') (await import('/js/settings/settings.js')).closeSettings();
    (await import('/js/tasks/tasks-view.js')).closeTasksDashboard();
    if (document.querySelector('.notif-panel')) (await import('/js/workspace/sidebar.js')).toggleNotifPanel();
    for (const e of document.querySelectorAll('.tk-overlay, .ports-menu, .ctx-menu')) e.remove();
    if (state.sidebarCollapsed) { state.sidebarCollapsed = false; emit(); }
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const rt = state.ws[state.activeWsId];
    // The focused pane's terminal, else the first terminal shown.
    const screens = [...document.querySelectorAll('#wsView .lv-grid:not([hidden]) .lv-slot .xterm-screen')]
      .filter((e) => e.getClientRects().length > 0);
    const slot = screens.find((e) => e.closest('.lv-slot').dataset.pane === rt.focusId) ?? screens[0];
    if (!slot) return { active: state.activeWsId, view: state.view, slots: [...document.querySelectorAll('#wsView .lv-slot')].map((e) => e.dataset.pane) };
    const b = slot.getBoundingClientRect();
    return [b.x + b.width / 2, b.y + b.height / 2];`);
  assert.ok(Array.isArray(r.value), `no terminal to click: ${JSON.stringify(r)}`);
  return r.value;
}

const snapshot = async () => (await app.run(SNAPSHOT)).value;

// Runs a command the way a user does: its own key, else the palette's command row.
async function runByUser(id, bindings, labels) {
  if (bindings[id]) {
    await sendKeys(app, chord(...keysOf(bindings[id])));
    return;
  }
  await sendKeys(app, chord(...keysOf(bindings['palette.open'])));
  await app.waitFor(() => app.execute('return document.activeElement?.classList.contains("palette-input") === true'), 5000);
  await sendKeys(app, typed(`> ${labels[id]}`));
  await app.waitFor(() => app.execute(`const row = document.querySelector('.palette-row.selected');
    return !!row && row.textContent.includes(arguments[0]);`, [labels[id]]), 5000);
  await sendKeys(app, chord(ENTER));
}

test('after the boot every command the desktop offers has an action and every declared hook is wired', async () => {
  await app.waitFor(() => /\[boot\] shown/.test(app.readLog()), 30000);
  const r = (await app.run(`
    const { COMMANDS } = await import('/js/palette/commands.js');
    const { hasHandler } = await import('/js/core/command-run.js');
    const { unwiredAtBoot } = await import('/js/boot/wiring.js');
    return { missing: COMMANDS.filter((c) => c.pc && !hasHandler(c.id)).map((c) => c.id), unwired: unwiredAtBoot() };`)).value;
  assert.deepEqual(r, { missing: [], unwired: [] });
  assert.doesNotMatch(app.readLog(), /hooks left unwired/);
});

// Each case: the command and what the user sees after it (given the screen before).
const CASES = [
  ['ws.addTerminal', (b, a) => a.count.terminal === b.count.terminal + 1],
  ['ws.addIde', (b, a) => a.tree && !b.tree],
  ['ws.addIde', (b, a) => !a.tree && b.tree],
  ['find.open', (b, a) => a.search],
  ['ws.addPreview', (b, a) => a.count.preview === b.count.preview + 1],
  ['ws.addEmulator', (b, a) => a.count.emulator === b.count.emulator + 1],
  // Chat needs the host's conversations: added, or a toast saying why not.
  ['ws.addChat', (b, a) => a.count.chat === b.count.chat + 1 || a.toast],
  ['ws.ports', (b, a) => a.ports],
  ['pane.splitRight', (b, a) => a.leaves === b.leaves + 1 && a.focus !== b.focus],
  ['pane.focusLeft', (b, a) => a.focus !== b.focus],
  ['pane.focusRight', (b, a) => a.focus !== b.focus],
  ['pane.splitDown', (b, a) => a.leaves === b.leaves + 1 && a.focus !== b.focus],
  ['pane.focusUp', (b, a) => a.focus !== b.focus],
  ['pane.focusDown', (b, a) => a.focus !== b.focus],
  ['pane.close', (b, a) => a.leaves === b.leaves - 1],
  ['sidebar.toggle', (b, a) => a.sidebar !== b.sidebar],
  // The newest unread notification is a device's approval request: the account section shows it.
  ['notif.latestUnread', (b, a) => a.view === 'settings' && a.section === 'connection'],
  ['notif.panel', (b, a) => a.notif],
  ['tasks.dashboard', (b, a) => a.view === 'tasks'],
  ['tasks.new', (b, a) => a.sheet === 'tk-new-task'],
  ['dispatch.open', (b, a) => a.sheet === 'tk-dispatch'],
  ['app.settings', (b, a) => a.view === 'settings'],
  ['settings.shortcuts', (b, a) => a.view === 'settings' && a.section === 'shortcuts'],
  ['palette.open', (b, a) => a.palette],
  ['ws.select2', (b, a) => a.ws === 'w2'],
  ['ws.select1', (b, a) => a.ws === 'w1'],
];

test('in an open workspace with a focused terminal every command does what its label says', async () => {
  await app.waitFor(async () => (await app.run(`const { getPane } = await import('/js/terminal/pane.js');
    const { state } = await import('/js/core/store.js');
    const l = state.ws.w1?.layout; return !!(l && !l.dir && getPane(l.id)?.channel?.state.live);`)).value, 30000);
  const { bindings, labels, offered } = (await app.run(`
    const { COMMANDS } = await import('/js/palette/commands.js');
    const { bindings } = await import('/js/palette/shortcuts.js');
    const { PALETTE_TEXT } = await import('/js/text/palette.js');
    return { bindings: bindings(), labels: PALETTE_TEXT.cmd, offered: COMMANDS.filter((c) => c.pc && c.palette).map((c) => c.id) };`)).value;
  // Every command the palette offers is swept (the workspace selections only through their keys).
  const swept = new Set(CASES.map(([id]) => id));
  assert.deepEqual(offered.filter((id) => !swept.has(id)), []);
  const failed = [];
  for (const [id, shows] of CASES) {
    await settle();
    const before = await snapshot();
    await runByUser(id, bindings, labels);
    const after = await app.waitFor(async () => { const s = await snapshot(); return shows(before, s) && s; }, 8000).catch(() => null);
    if (!after) failed.push(`${id} (${bindings[id] ?? 'palette'}): ${JSON.stringify({ before, after: await snapshot() })}`);
  }
  assert.deepEqual(failed, []);
});

test('the dashboard key closes the dashboard it opened, and the settings key the settings', async () => {
  await settle();
  const bindings = (await app.run(`const { bindings } = await import('/js/palette/shortcuts.js'); return bindings();`)).value;
  for (const [id, view] of [['tasks.dashboard', 'tasks'], ['app.settings', 'settings']]) {
    await sendKeys(app, chord(...keysOf(bindings[id])));
    await app.waitFor(async () => (await snapshot()).view === view, 5000);
    await sendKeys(app, chord(...keysOf(bindings[id])));
    await app.waitFor(async () => (await snapshot()).view === 'workspace', 5000);
  }
});

test('the prefix key then "c" adds a terminal and types nothing into the shell', async () => {
  await settle();
  const before = await snapshot();
  const win = (await app.run(`const { state } = await import('/js/core/store.js');
    const rt = state.ws[state.activeWsId]; const find = (n) => n.dir ? (find(n.first) || find(n.second)) : (n.id === rt.focusId ? n : null);
    const leaf = find(rt.layout); return leaf.tabs[leaf.active ?? 0].win;`)).value;
  await sendKeys(app, [...chord(CTRL, 'b'), ...typed('c')]);
  await app.waitFor(async () => (await snapshot()).count.terminal === before.count.terminal + 1, 8000);
  // The shell that had the keyboard got neither the prefix nor the "c": its prompt line is bare.
  await sendKeys(app, []);
  const screen = tmux(app, ['capture-pane', '-p', '-t', `=hvn-proj--t-${win}:`]).split('\n').filter(Boolean);
  assert.match(screen.at(-1), /[#$] ?$/, screen.join('\n'));
});

test('the prefix key then "v" on a pane too small to split says so', async () => {
  await settle();
  const tooSmall = (await app.run(`return (await import('/js/i18n/index.js')).t('이 창은 너무 작아서 나눌 수 없어요');`)).value;
  const toast = () => app.execute(`const t = document.querySelector('.wv-toast'); return t && t.getClientRects().length ? t.textContent : '';`);
  // Each split halves the focused pane; within a few the half would be too small.
  for (let i = 0; i < 12 && (await toast()) !== tooSmall; i++) {
    const before = (await snapshot()).count.terminal;
    await sendKeys(app, [...chord(CTRL, 'b'), ...typed('v')]);
    await app.waitFor(async () => (await snapshot()).count.terminal > before || (await toast()) === tooSmall, 8000);
  }
  assert.equal(await toast(), tooSmall);
});
