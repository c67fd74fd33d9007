// Overlays and the keyboard in the real app, started from a focused live terminal: each modal,
// sheet and menu opened with its real key (or a right click) takes the keyboard, keeps typed text
// and Tab away from the shell behind it, closes on Escape and gives the keyboard back to the
// terminal, whose shell then gets what is typed. A right click on a terminal tab without a menu
// leaves the keyboard with the terminal. Overlays opened by a real click give it back the same way;
// the new-task sheet's Tab visits each control and its prompt keeps the keyboard while the
// workspace behind it leaves the list.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ENTER, press, sendKeys, startWorkspaceApp, tmux, typed, xInput } from './front_terminal_support.mjs';

const CTRL = '\uE009';
const SHIFT = '\uE008';
const ALT = '\uE00A';
const TAB = '\uE004';
const ESC = '\uE00C';

const LIST = [
  { id: 'w1', name: 'proj', localPath: 'proj', hostDeviceId: 42 },
  { id: 'w2', name: 'other', localPath: 'other', hostDeviceId: 42 },
];

let session;
let app;
before(async () => {
  session = await startWorkspaceApp({ routes: [{ method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify(LIST) }] });
  app = session.app;
  fs.mkdirSync(path.join(app.home, 'other'), { recursive: true });
});
after(() => session?.stop());

// A chord: the modifiers held while the last key is pressed.
const chord = (...keys) => [
  ...keys.slice(0, -1).map((k) => ({ type: 'keyDown', value: k })),
  ...press(keys.at(-1)),
  ...keys.slice(0, -1).reverse().map((k) => ({ type: 'keyUp', value: k })),
];

// A real right click at a point of the page.
async function rightClick(x, y) {
  const actions = [{ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration: 0 },
    { type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }];
  await app.client.session('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await app.client.session('DELETE', '/actions');
}

const center = (sel) => app.execute(`const e = document.querySelector(arguments[0]);
  if (!e || !e.getClientRects().length) return null; const r = e.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, [sel]);

// The shown pane: id, its terminal, whether the stream is live.
const pane = async () => (await app.run(`
  const { state } = await import('/js/core/store.js');
  const { getPane } = await import('/js/terminal/pane.js');
  const n = state.ws.w1 && state.ws.w1.layout;
  if (!n || n.dir) return null;
  return { id: n.id, win: n.tabs && n.tabs[0] && n.tabs[0].win, live: !!getPane(n.id)?.channel?.state.live };`)).value;

const screen = (win) => tmux(app, ['capture-pane', '-p', '-t', `=hvn-proj--t-${win}:`]);

// Where the keyboard is: 'terminal' (the pane's hidden text area), inside the overlay `sel`, or
// the focused element's tag and classes.
const keyboardAt = (sel) => app.execute(`const a = document.activeElement;
  if (a && a.closest('#wsView .pane .xterm')) return 'terminal';
  if (arguments[0] && a && a.closest(arguments[0])) return 'overlay';
  return a ? a.tagName + '.' + a.className : 'none';`, [sel ?? null]);

// Types a command and waits until the terminal shows its output: the keys reached the shell. The
// command has no shifted character: after a right click the driver types those unshifted.
async function reachesShell(win, word) {
  await sendKeys(app, [...typed(`printf '${word}\\x2d42\\n'`), ...press(ENTER)]);
  await app.waitFor(() => screen(win).includes(`${word}-42`), 8000).catch((e) => {
    throw new Error(`${e.message}; the terminal shows:\n${screen(win)}`);
  });
}

let term;
test('the live terminal has the keyboard', async () => {
  term = await app.waitFor(async () => { const p = await pane(); return p && typeof p.win === 'number' && p.live && p; }, 20000);
  const at = await app.waitFor(() => center('#wsView .pane .xterm-screen'), 8000);
  await app.client.click(at.x, at.y);
  await app.waitFor(async () => (await keyboardAt()) === 'terminal', 5000);
  await reachesShell(term.win, 'ready');
});

// Each overlay: how it opens, the element that holds the keyboard, and whether it is gone.
const OVERLAYS = [
  { name: 'settings (Ctrl+,)', open: () => sendKeys(app, chord(CTRL, ',')), holder: '.st-modal' },
  { name: 'command palette (Ctrl+Shift+P)', open: () => sendKeys(app, chord(CTRL, SHIFT, 'p')), holder: '.palette-card' },
  { name: 'new-task sheet (Ctrl+Shift+N)', open: () => sendKeys(app, chord(CTRL, SHIFT, 'n')), holder: '.tk-new-task .tk-sheet' },
  { name: 'one-line sheet (Alt+Shift+I)', open: () => sendKeys(app, chord(ALT, SHIFT, 'i')), holder: '.tk-dispatch .tk-sheet' },
  {
    name: 'workspace menu (right click in the sidebar)',
    open: async () => rightClick(...Object.values(await app.waitFor(() => center('.sb-group-head[data-ws="w1"] .sb-ws-name'), 5000))),
    holder: '.ctx-menu.sb-menu',
  },
];

for (const [i, o] of OVERLAYS.entries()) {
  test(`${o.name} takes the keyboard from the terminal and gives it back on Escape`, async () => {
    assert.equal(await keyboardAt(), 'terminal');
    await o.open();
    await app.waitFor(async () => (await keyboardAt(o.holder)) === 'overlay', 8000).catch(async (e) => {
      throw new Error(`${e.message}; the keyboard is at ${await keyboardAt(o.holder)}`);
    });
    // Typed text and Tab stay with the overlay: Tab keeps the keyboard inside it.
    await sendKeys(app, [...typed(`zq${i}`), ...press(TAB), ...press(TAB), ...press(TAB)]);
    assert.equal(await keyboardAt(o.holder), 'overlay', 'Tab stays inside');
    await sendKeys(app, press(ESC));
    await app.waitFor(async () => !(await center(o.holder)), 5000);
    await app.waitFor(async () => (await keyboardAt()) === 'terminal', 5000).catch(async (e) => {
      throw new Error(`${e.message}; the keyboard is at ${await keyboardAt()}`);
    });
    await reachesShell(term.win, `back${i}`);
    // Everything typed before the command reached the shell first, so by now a leak would show.
    assert.ok(!screen(term.win).includes('zq'), `the shell got keys typed into the ${o.name}:\n${screen(term.win)}`);
    const bells = await app.run(`const { state } = await import('/js/core/store.js');
      return state.notifications.length;`);
    assert.equal(bells.value, 0, 'no bell from a Tab reached the shell');
  });
}

test('a right click on a terminal tab without a menu leaves the keyboard with the terminal', async () => {
  assert.equal(await keyboardAt(), 'terminal');
  const tab = await center('#wsView .pane .pane-tab.active .pane-tab-label');
  await rightClick(tab.x, tab.y);
  assert.equal(await center('.pane-tab-menu'), null, 'this tab offers no menu');
  assert.equal(await keyboardAt(), 'terminal');
  await reachesShell(term.win, 'tabkept');
});

// Presses keys that move the keyboard and waits until it has moved: X input reaches the page in
// its own time.
async function moveWith(x, ...keys) {
  await app.execute('window.__from = document.activeElement');
  await x.key(...keys);
  await app.waitFor(() => app.execute('return document.activeElement !== window.__from'), 5000);
}

// Overlays opened with the pointer: the press puts the keyboard on the pressed button first; Escape
// gives it back to the terminal that had it before the click, whose shell then runs what real
// keys type.
const CLICKED = [
  // Tab from a clicked row of the settings' navigation shows where the keyboard went.
  { name: 'the account footer', at: '.sb-footer', holder: '.st-modal', ring: '.st-nav-row' },
  { name: "a workspace's \u2026 menu", at: '.sb-group-head[data-ws="w1"] .sb-ws-more', holder: '.ctx-menu.sb-menu' },
  { name: "the bell's panel", at: '.sb-bell', holder: '.sb-notif-panel' },
];

for (const [i, o] of CLICKED.entries()) {
  test(`${o.name} opened by a click gives the keyboard back to the terminal on Escape`, async () => {
    const x = await xInput(app);
    const screenAt = await center('#wsView .pane .xterm-screen');
    await x.click(screenAt.x, screenAt.y);
    await app.waitFor(async () => (await keyboardAt()) === 'terminal', 5000);
    const b = await app.waitFor(() => center(o.at), 5000);
    await x.click(b.x, b.y);
    await app.waitFor(async () => (await keyboardAt(o.holder)) === 'overlay', 8000);
    if (o.ring) {
      // The search field has the keyboard and may keep an earlier query: emptied, every row shows.
      await x.key('ctrl+a', 'BackSpace');
      const row = await app.waitFor(() => center(o.ring), 5000);
      await x.click(row.x, row.y);
      await moveWith(x, 'Tab');
      assert.equal(await app.execute('return document.activeElement.matches(arguments[0])', [`${o.ring}:focus-visible`]), true,
        `Tab moves to the next ${o.ring} with its focus ring`);
    }
    await x.key('Escape');
    await app.waitFor(async () => !(await center(o.holder)), 5000);
    await app.waitFor(async () => (await keyboardAt()) === 'terminal', 5000).catch(async (e) => {
      throw new Error(`${e.message}; the keyboard is at ${await keyboardAt()}`);
    });
    await x.type(`echo clicked${i}`);
    await x.key('Return');
    await app.waitFor(() => screen(term.win).split('\n').some((l) => l.trim() === `clicked${i}`), 8000);
  });
}

test('a right click on a workspace name opens its menu and leaves its group as it was', async () => {
  const open = () => app.execute('return !!document.querySelector(\'.sb-group-head[data-ws="w1"] .sb-caret.open\')');
  const was = await open();
  const name = await center('.sb-group-head[data-ws="w1"] .sb-ws-name');
  await rightClick(name.x, name.y);
  await app.waitFor(() => center('.ctx-menu.sb-menu'), 5000);
  await sendKeys(app, press(ESC));
  await app.waitFor(async () => !(await center('.ctx-menu.sb-menu')), 5000);
  assert.equal(await open(), was, 'the group is as it was');
});

test('Escape leaves the issues place wherever the focus is, and the terminal gets the keyboard back', async () => {
  const entry = await app.waitFor(() => center('.sb-issues'), 5000);
  await app.client.click(entry.x, entry.y);
  const view = () => app.run("const { state } = await import('/js/core/store.js'); return state.view;").then((r) => r.value);
  await app.waitFor(async () => (await view()) === 'issues' && !!(await center('#issuesView .iss-head')), 8000);
  const at = await keyboardAt('#issuesView');
  assert.notEqual(at, 'overlay', 'the focus is outside the place (the pressed entry or nothing)');
  await sendKeys(app, press(ESC));
  await app.waitFor(async () => (await view()) === 'workspace', 5000);
  await app.waitFor(async () => (await keyboardAt()) === 'terminal', 5000);
  await reachesShell(term.win, 'fromissues');
});

// Where the keyboard is in the new-task sheet: the prompt, the "Advanced" section's summary, a
// button's action, else the element's tag; outside it, 'terminal' or 'outside'.
const inSheet = () => app.execute(`const a = document.activeElement;
  if (!a || !a.closest('.tk-new-task')) return a && a.closest('.xterm') ? 'terminal' : 'outside';
  if (a.matches('.tk-prompt-input')) return 'prompt';
  if (a.matches('.tk-advanced > summary')) return 'advanced';
  return a.dataset.action || a.tagName.toLowerCase();`);

test('in the new-task sheet Tab goes round every control, and the prompt keeps the keyboard when its workspace leaves the list', async () => {
  const x = await xInput(app);
  const at = await center('#wsView .pane .xterm-screen');
  await x.click(at.x, at.y);
  await app.waitFor(async () => (await keyboardAt()) === 'terminal', 5000);
  await x.key('ctrl+shift+n');
  await app.waitFor(async () => (await inSheet()) === 'prompt', 8000);
  await app.waitFor(() => center('.tk-new-task [data-action="agent"]'), 8000);
  await x.type('fix it');
  const seen = [];
  for (let i = 0; i < 12; i++) {
    await moveWith(x, 'Tab');
    seen.push(await inSheet());
  }
  for (const stop of ['advanced', 'prompt', 'select']) assert.ok(seen.includes(stop), `Tab reaches ${stop}: ${seen.join(' ')}`);
  while ((await inSheet()) !== 'prompt') await moveWith(x, 'Tab');
  await moveWith(x, 'shift+Tab');
  assert.equal(await inSheet(), 'advanced', 'Shift+Tab leaves the prompt for the control before it');
  await moveWith(x, 'Tab');
  assert.equal(await inSheet(), 'prompt');

  // The workspace behind the sheet leaves the list; the other one is shown behind the sheet.
  await session.backend.route({ method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify(LIST.slice(1)) });
  await app.run("await (await import('/js/workspace/workspaces.js')).loadWorkspaces(); return true;");
  const other = await app.waitFor(async () => (await app.run(`const { state } = await import('/js/core/store.js');
    const { getPane } = await import('/js/terminal/pane.js');
    const n = state.activeWsId === 'w2' && state.ws.w2 && state.ws.w2.layout;
    return !!n && !n.dir && !!getPane(n.id)?.channel?.state.live && { win: n.tabs[0].win };`)).value, 20000);
  assert.equal(await inSheet(), 'prompt', 'the prompt keeps the keyboard');
  await x.type(' now');
  const prompt = () => app.execute('return document.querySelector(".tk-prompt-input").value');
  await app.waitFor(async () => (await prompt()) === 'fix it now', 5000).catch(async () => assert.fail(`the prompt holds ${await prompt()}`));
  // Closed, the sheet gives the keyboard to the shown workspace's terminal.
  await x.key('Escape');
  await app.waitFor(async () => (await inSheet()) === 'terminal', 5000);
  await x.type('echo home');
  await x.key('Return');
  const shown = () => tmux(app, ['capture-pane', '-p', '-t', `=hvn-other--t-${other.win}:`]);
  await app.waitFor(() => shown().split('\n').some((l) => l.trim() === 'home'), 8000).catch(() => assert.fail(shown()));
});
