// The workspace takes the user's pointer: in the real app with two panes (one with two tabs), a
// click on a tab, a click on a tab's ×, and a drag of the divider between the panes, each made
// with the driver's mouse at the element's centre on the screen, reach that element; nothing of
// another place lies over it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { daemonControl } from './harness.mjs';
import { startWorkspaceApp, tmux } from './front_terminal_support.mjs';

let session;
let app;
before(async () => {
  session = await startWorkspaceApp();
  app = session.app;
});
after(() => session?.stop());

// What the workspace shows: per pane its tab labels and the active tab's index.
const shown = () => app.execute(`return [...document.querySelectorAll('#wsView .lv-slot[data-pane]')].map((slot) => {
  const tabs = [...slot.querySelectorAll('.pane-tab')];
  return { id: slot.dataset.pane, tabs: tabs.length, active: tabs.findIndex((t) => t.classList.contains('active')) };
});`);

// The centre of the element `selector` inside the pane `pane` (the first match), and what the
// page has at that point: `hit` tells whether it is that element (or inside it).
const centre = (pane, selector) => app.execute(`
  const slot = document.querySelector('#wsView .lv-slot[data-pane="' + arguments[0] + '"]');
  const el = (slot || document).querySelector(arguments[1]);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  const at = document.elementFromPoint(x, y);
  const name = (e) => e ? e.tagName + (e.id ? '#' + e.id : '') + (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ').join('.') : '') : null;
  return { x, y, hit: !!at && el.contains(at), at: name(at) };`, [pane, selector]);

async function clickAt(pane, selector) {
  const c = await centre(pane, selector);
  assert.ok(c, `no ${selector}`);
  assert.ok(c.hit, `${selector} is covered by ${c.at}`);
  await app.client.click(c.x, c.y);
}

test('a tab, a tab\'s × and the divider between two panes take real pointer events', async () => {
  // Two panes side by side, the first with two terminals (one made behind the app and adopted).
  await app.waitFor(async () => (await shown()).length === 1 && (await shown())[0].tabs === 1, 20000);
  const [left] = await shown();
  await app.waitFor(async () => (await daemonControl(app.home, { op: 'status' })).ui.length > 0, 15000);
  assert.equal((await daemonControl(app.home, { op: 'uiCommand', cmd: 'layoutSplit', params: { ws: 'proj', paneId: left.id, type: 'terminal', direction: 'right' } })).ok, true);
  // Once the new pane has its own terminal (else it would take the one made here from the pool).
  const sessions = () => tmux(app, ['list-sessions', '-F', '#{session_name}']).split('\n').filter((n) => n.startsWith('hvn-proj--t-'));
  await app.waitFor(async () => sessions().length === 2 && (await shown()).length === 2, 20000);
  tmux(app, ['new-session', '-d', '-s', 'hvn-proj--t-7001', '-c', path.join(app.home, 'proj')]);
  assert.equal((await daemonControl(app.home, { op: 'uiCommand', cmd: 'pool.changed', params: {} })).ok, true);
  const panes = await app.waitFor(async () => {
    const s = await shown();
    return s.length === 2 && s.some((p) => p.tabs === 2) && s;
  }, 20000).catch(async (e) => { throw new Error(`${e.message}: the panes ${JSON.stringify(await shown())}`); });
  const two = panes.find((p) => p.tabs === 2);
  const other = two.active === 0 ? 1 : 0;

  // A click on the tab that is not active makes it active.
  await clickAt(two.id, `.pane-tab[data-index="${other}"] .pane-tab-label`);
  await app.waitFor(async () => (await shown()).find((p) => p.id === two.id).active === other, 5000);

  // A click on the × of the other tab closes it.
  await clickAt(two.id, `.pane-tab[data-index="${1 - other}"] .pane-tab-close`);
  await app.waitFor(async () => (await shown()).find((p) => p.id === two.id).tabs === 1, 5000);

  // A drag of the divider moves it by the distance dragged.
  const from = await centre(null, '#wsView .lv-divider');
  assert.ok(from && from.hit, `the divider is covered by ${from && from.at}`);
  await app.client.mouse([[from.x, from.y], [from.x + 60, from.y], [from.x + 150, from.y]]);
  const moved = await app.waitFor(async () => {
    const c = await centre(null, '#wsView .lv-divider');
    return Math.abs(c.x - (from.x + 150)) <= 3 && c;
  }, 5000).catch(async (e) => { throw new Error(`${e.message}; from ${from.x}, now ${(await centre(null, '#wsView .lv-divider')).x}`); });
  assert.ok(moved.hit);
});
