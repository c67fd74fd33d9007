// Overlays and the keyboard in the real app, started from a focused live terminal: each modal,
// sheet and menu opened with its real key (or a right click) takes the keyboard, keeps typed text
// and Tab away from the shell behind it, closes on Escape and gives the keyboard back to the
// terminal, whose shell then gets what is typed. A right click on a terminal tab without a menu
// leaves the keyboard with the terminal.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { ENTER, press, sendKeys, startWorkspaceApp, tmux, typed } from './front_terminal_support.mjs';

const CTRL = '\uE009';
const SHIFT = '\uE008';
const ALT = '\uE00A';
const TAB = '\uE004';
const ESC = '\uE00C';

let session;
let app;
before(async () => { session = await startWorkspaceApp(); app = session.app; });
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
