// Terminal panes used as a user uses them, in the real app with the fake daemon streaming the
// private tmux server and the fake backend: keys reach the focused pane's shell after the start and
// after a split without a click, a new terminal's tab carries its name from the start, the last
// row stays inside the pane, a file path clicked in the shell opens a pane that can be closed, and a
// pane left without terminals offers a new one. Pointer and keys are real WebDriver input at
// on-screen positions.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ENTER, press, sendKeys, startWorkspaceApp, tmux, typed } from './front_terminal_support.mjs';

let session;
let app;
before(async () => {
  session = await startWorkspaceApp();
  app = session.app;
  fs.mkdirSync(path.join(app.home, 'proj', 'src'), { recursive: true });
  fs.writeFileSync(path.join(app.home, 'proj', 'src', 'app.js'), 'export const a = 1;\n');
});
after(() => session?.stop());

// The shown layout's leaves: id, kind, terminal ids, the shown tab's terminal, whether the stream is live.
const leaves = async () => (await app.run(`
  const { state } = await import('/js/core/store.js');
  const { getPane } = await import('/js/terminal/pane.js');
  const rt = state.ws.w1;
  const out = [];
  const walk = (n) => { if (!n) return; if (n.dir) { walk(n.first); walk(n.second); return; }
    out.push({ id: n.id, kind: n.kind, wins: (n.tabs || []).map((t) => t.win), shown: n.tabs?.[n.active ?? 0]?.win,
      focused: rt.focusId === n.id,
      live: !!getPane(n.id)?.channel?.state.live }); };
  walk(rt && rt.layout);
  return out;`)).value;

const screen = (win) => tmux(app, ['capture-pane', '-p', '-t', `=hvn-proj--t-${win}:`]);
const slotRect = (id, sel) => app.execute(`const e = document.querySelector('#wsView .lv-slot[data-pane="' + arguments[0] + '"] ' + arguments[1]);
  if (!e) return null; const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, w: r.width, h: r.height };`, [id, sel]);

// A real left click at a point of the page.
const clickAt = (x, y) => app.client.click(x, y);

// Types a command into whatever has the keyboard and waits until terminal `win` shows its output.
async function typeInto(win, word) {
  await sendKeys(app, [...typed(`echo ${word}-$((6*7))`), ...press(ENTER)]);
  await app.waitFor(() => screen(win).includes(`${word}-42`), 30000).catch((e) => {
    throw new Error(`${e.message}; ${win} shows:\n${screen(win)}`);
  });
}

test('keys reach the focused pane after the start and after a split, without a click; the last row stays inside', async () => {
  const [first] = await app.waitFor(async () => {
    const l = await leaves();
    return l && l.length === 1 && typeof l[0].wins[0] === 'number' && l[0].live && l;
  }, 60000);
  await typeInto(first.wins[0], 'start');

  // At the window's default size the screen ends inside the pane's body.
  const fit = await app.execute(`const p = document.querySelector('#wsView .pane');
    const body = p.querySelector('.pane-body').getBoundingClientRect();
    const scr = p.querySelector('.xterm-screen').getBoundingClientRect();
    return { body: [body.top, body.bottom], screen: [scr.top, scr.bottom], scrolled: p.querySelector('.pane-term').scrollTop,
      win: [innerWidth, innerHeight] };`);
  assert.ok(fit.screen[1] <= fit.body[1] + 0.5 && fit.screen[0] >= fit.body[0] && fit.scrolled === 0, JSON.stringify(fit));

  // A split: the new pane has the focus, and its tab shows the terminal's name as soon as it has
  // a terminal (the name the pool lists for it), never the generic label meanwhile.
  await app.run(`window.__labels = [];
    const { state } = await import('/js/core/store.js');
    const look = () => {
      const rt = state.ws.w1;
      const leaf = rt && rt.layout && rt.layout.dir ? rt.layout.second : null;
      const label = leaf && document.querySelector('#wsView .lv-slot[data-pane="' + leaf.id + '"] .pane-tab-label');
      if (label) window.__labels.push([leaf.tabs[0].win, label.textContent]);
      if (!window.__labelsDone) requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
    const store = await import('/js/core/store.js');
    return store.splitFocused('h', 'terminal', { fresh: true });`);
  const second = await app.waitFor(async () => {
    const l = await leaves();
    return l && l.length === 2 && typeof l[1].wins[0] === 'number' && l[1].live && l[1];
  }, 60000);
  assert.ok(second.focused);
  // Until the label has been seen drawn for the tab's terminal at least once (frames come late on a
  // busy machine), then the watch stops.
  await app.waitFor(async () => (await app.execute('return window.__labels')).some(([win]) => typeof win === 'number'), 60000);
  await app.execute('window.__labelsDone = true;');
  const named = (await app.execute('return window.__labels')).filter(([win]) => typeof win === 'number');
  const listed = (await app.invoke('tmux_list_windows', { localPath: 'proj' })).value.find((w) => w.index === second.wins[0]);
  assert.equal(listed && listed.name, 'proj');
  assert.ok(named.length > 0 && named.every(([, label]) => label === listed.name),
    `the tab showed another name before the pool's: ${JSON.stringify(named.slice(0, 3))}`);
  await typeInto(second.wins[0], 'split');
  assert.ok(!screen(first.wins[0]).includes('split-42'), 'the first pane did not get the keys');
});

test('a file path clicked in the shell opens a pane with its name and a close button', async () => {
  const [a] = await leaves();
  const pane = (await leaves()).find((l) => l.focused);
  await sendKeys(app, [...typed("clear; printf 'see src/app.js here\\n'"), ...press(ENTER)]);
  // Where the path is drawn: its row and column in the widget, then on the screen.
  const at = await app.waitFor(() => app.run(`
    const { getPane } = await import('/js/terminal/pane.js');
    const term = getPane(args[0]).term;
    const b = term.buffer.active;
    for (let y = 0; y < term.rows; y++) {
      const line = b.getLine(b.viewportY + y)?.translateToString(true) ?? '';
      const x = line.indexOf('src/app.js');
      if (x >= 0 && line.startsWith('see')) {
        const c = term._core._renderService.dimensions.css.cell;
        const r = term.element.querySelector('.xterm-screen').getBoundingClientRect();
        return { x: r.left + (x + 3) * c.width, y: r.top + (y + 0.5) * c.height };
      }
    }
    return null;`, [pane.id]).then((r) => r.value), 30000);
  await clickAt(at.x, at.y);
  const ide = await app.waitFor(async () => (await leaves()).find((l) => l.kind === 'ide') || null, 30000);
  const head = await app.execute(`const s = document.querySelector('#wsView .lv-slot[data-pane="' + arguments[0] + '"]');
    return { label: s.querySelector('.pane-head .pane-tab-label')?.textContent ?? null, close: !!s.querySelector('.pane-head .pane-tab-close') };`, [ide.id]);
  assert.deepEqual(head, { label: 'app.js', close: true });
  const close = await slotRect(ide.id, '.pane-head .pane-tab-close');
  const hit = await app.execute('const e = document.elementFromPoint(arguments[0], arguments[1]); return e ? e.tagName + "." + e.className + "#" + e.id : null', [close.x, close.y]);
  await clickAt(close.x, close.y);
  await app.waitFor(async () => !(await leaves()).some((l) => l.kind === 'ide'), 30000).catch((e) => {
    throw new Error(`${e.message}; at the close button: ${hit} ${JSON.stringify(close)}`);
  });
  assert.ok((await leaves()).some((l) => l.id === a.id), 'the terminal panes stay');
});

test('a pane left without terminals offers a new one', async () => {
  // Closing every terminal tab with its ×, as a user does: one press on the shown tab's × once the
  // pane's head is drawn there, then its terminal leaves the layout.
  for (let i = 0; i < 8; i++) {
    const open = (await leaves()).find((x) => x.kind === 'terminal' && x.wins.length);
    if (!open) break;
    const close = await app.waitFor(async () => {
      const r = await slotRect(open.id, '.pane-tab.active .pane-tab-close');
      return r && r.w > 0 && await app.execute(`const e = document.elementFromPoint(arguments[0], arguments[1]);
        return !!e && !!e.closest('.pane-tab-close')`, [r.x, r.y]) && r;
    }, 30000);
    await clickAt(close.x, close.y);
    await app.waitFor(async () => !(await leaves()).some((l) => l.wins.includes(open.shown)), 30000, leaves);
  }
  const [empty] = await app.waitFor(async () => {
    const l = await leaves();
    return l.length === 1 && l[0].wins.length === 0 && l;
  }, 30000, leaves);
  const none = (await app.run("const { t } = await import('/js/i18n/index.js'); return t('열린 터미널이 없습니다');")).value;
  assert.equal(await app.execute(`return document.querySelector('#wsView .pane-empty-text')?.textContent`), none);
  const button = await slotRect(empty.id, '.pane-empty-open');
  assert.ok(button && button.w > 0, 'the pane offers a terminal');
  await clickAt(button.x, button.y);
  const [made] = await app.waitFor(async () => {
    const l = await leaves();
    return l.length === 1 && typeof l[0].wins[0] === 'number' && l[0].live && l;
  }, 60000, leaves);
  await typeInto(made.wins[0], 'fresh');
});
