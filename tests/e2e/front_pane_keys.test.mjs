// The pane keys in the real app with real X keys and clicks: from a clicked terminal, after two
// terminals added with their key, Alt+arrows and the prefix key's h/j/k/l move the keyboard into the
// neighbour's shell, so what is typed next runs there; from a clicked chat composer Alt+arrow
// moves the keyboard into the terminal beside it and the text runs there instead of going to the
// agent, and back. The pane that has the keyboard is the focused pane and is outlined.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { startWorkspaceApp, tmux, xInput } from './front_terminal_support.mjs';
import { startChatApp } from './front_chat_support.mjs';

// The shown panes (id, kind, the shown terminal, whether its stream is live, the centre of the
// slot), the pane that has the keyboard, the store's focused pane and the outlined one.
const PANES = `
  const { state } = await import('/js/core/store.js');
  const { getPane } = await import('/js/terminal/pane.js');
  const rt = state.ws[state.activeWsId];
  const panes = [];
  const walk = (n) => {
    if (!n) return;
    if (n.dir) { walk(n.first); walk(n.second); return; }
    const slot = document.querySelector('#wsView .lv-grid:not([hidden]) .lv-slot[data-pane="' + n.id + '"]');
    const r = slot && slot.getBoundingClientRect();
    const tab = n.tabs && n.tabs[n.active || 0];
    panes.push({ id: n.id, kind: n.kind, win: tab ? tab.win : null, live: !!getPane(n.id)?.channel?.state.live,
      x: r ? r.left + r.width / 2 : null, y: r ? r.top + r.height / 2 : null,
      w: r ? r.width : 0, h: r ? r.height : 0,
      outlined: !!slot && getComputedStyle(slot, '::after').boxShadow !== 'none' });
  };
  walk(rt && rt.layout);
  const a = document.activeElement;
  const slot = a && a.closest('#wsView .lv-slot');
  return { panes, keyboard: slot ? slot.dataset.pane : null, composer: !!(a && a.closest('.cc-input')),
    terminal: !!(a && a.closest('.xterm')), focus: rt ? rt.focusId : null };`;

const DIRS = { Left: [-1, 0], Right: [1, 0], Up: [0, -1], Down: [0, 1] };

// The pane next to `from` in a direction: its centre lies that way and it overlaps `from` across.
function neighbourOf(panes, from, dir) {
  const [dx, dy] = DIRS[dir];
  let best = null;
  for (const p of panes) {
    if (p.id === from.id) continue;
    const along = (p.x - from.x) * dx + (p.y - from.y) * dy;
    const across = dx ? Math.abs(p.y - from.y) : Math.abs(p.x - from.x);
    const room = dx ? (p.h + from.h) / 2 : (p.w + from.w) / 2;
    if (along <= 1 || across >= room) continue;
    const d = Math.abs(p.x - from.x) + Math.abs(p.y - from.y);
    if (!best || d < best.d) best = { p, d };
  }
  return best ? best.p : null;
}

const screen = (app, win) => tmux(app, ['capture-pane', '-p', '-t', `=hvn-proj--t-${win}:`]);
const ran = (app, win, word) => screen(app, win).split('\n').some((l) => l.trim() === word);

describe('from a clicked terminal', () => {
  let session;
  after(() => session?.stop());

  test('Alt+arrows and the prefix key\'s h/j/k/l move the keyboard into the neighbour\'s shell', async () => {
    session = await startWorkspaceApp();
    const { app } = session;
    const look = async () => (await app.run(PANES)).value;
    const first = await app.waitFor(async () => { const s = await look(); return s.panes[0]?.live && s.panes[0]; }, 30000);
    const x = await xInput(app);
    await x.click(first.x, first.y);
    await app.waitFor(async () => (await look()).terminal, 5000);
    for (const n of [2, 3]) {
      await x.key('ctrl+shift+t');
      await app.waitFor(async () => { const s = await look(); return s.panes.length === n && s.panes.every((p) => p.live); }, 20000);
    }
    // Every pane key in turn, each followed by a command typed where the keyboard went.
    const steps = [
      ['alt+Left', 'Left'], ['alt+Right', 'Right'], ['alt+Up', 'Up'], ['alt+Down', 'Down'],
      ['ctrl+b h', 'Left'], ['ctrl+b l', 'Right'], ['ctrl+b k', 'Up'], ['ctrl+b j', 'Down'],
      ['alt+Left', 'Left'], ['ctrl+b l', 'Right'],
    ];
    let moved = 0;
    for (const [i, [keys, dir]] of steps.entries()) {
      const before = await look();
      const from = before.panes.find((p) => p.id === before.keyboard);
      assert.ok(from, `step ${i}: a pane has the keyboard: ${JSON.stringify(before)}`);
      const to = neighbourOf(before.panes, from, dir) ?? from;
      if (to !== from) moved += 1;
      await x.key(...keys.split(' '));
      // The keyboard is in the neighbour's terminal, which is the focused pane and the only one outlined.
      const now = await app.waitFor(async () => {
        const s = await look();
        const outlined = s.panes.filter((p) => p.outlined).map((p) => p.id);
        return s.keyboard === to.id && s.terminal && s.focus === to.id && outlined.length === 1 && outlined[0] === to.id && s;
      }, 5000).catch(async () => assert.fail(`step ${i} (${keys}): the keyboard should be in ${to.id}: ${JSON.stringify(await look())}`));
      const word = `kb${i}`;
      await x.type(`echo ${word}`);
      await x.key('Return');
      await app.waitFor(() => ran(app, to.win, word), 8000).catch(() => assert.fail(`step ${i} (${keys}): ${word} did not run in `
        + `${to.id}; the shells show:\n${now.panes.map((p) => `${p.id}:\n${screen(app, p.win)}`).join('\n')}`));
      for (const p of now.panes) if (p.id !== to.id) assert.ok(!screen(app, p.win).includes(word), `${word} reached ${p.id} too`);
    }
    assert.ok(moved >= 4, `the keys moved the keyboard ${moved} times`);
  });
});

describe('from a clicked chat composer', () => {
  let chat;
  after(() => chat?.stop());

  test('Alt+arrow moves the keyboard into the terminal beside it, whose shell runs the text, and back', async () => {
    chat = await startChatApp({ prefix: 'hvnpk-', thread: { id: 'th-keys', title: 'keys' } });
    const app = chat.s.app;
    const look = async () => (await app.run(PANES)).value;
    await app.waitFor(() => app.execute('const e = document.querySelector(".cc-input"); return !!e && e.getClientRects().length > 0'), 30000);
    const x = await xInput(app);
    const composerAt = async () => app.execute(`const r = document.querySelector('.cc-input').getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];`);
    await x.click(...(await composerAt()));
    await app.waitFor(async () => (await look()).composer, 5000);
    await x.key('ctrl+shift+t');
    const two = await app.waitFor(async () => {
      const s = await look();
      return s.panes.length === 2 && s.panes.find((p) => p.kind === 'terminal')?.live && s;
    }, 20000);
    const chatPane = two.panes.find((p) => p.kind === 'chat');
    const term = two.panes.find((p) => p.kind === 'terminal');
    const dir = Object.keys(DIRS).find((d) => neighbourOf(two.panes, chatPane, d)?.id === term.id);
    assert.ok(dir, `the terminal lies beside the chat: ${JSON.stringify(two.panes)}`);
    const opposite = { Left: 'Right', Right: 'Left', Up: 'Down', Down: 'Up' }[dir];

    // The composer clicked again has the keyboard and is the focused pane.
    await x.click(...(await composerAt()));
    await app.waitFor(async () => { const s = await look(); return s.composer && s.focus === chatPane.id; }, 5000);
    await x.key(`alt+${dir}`);
    await app.waitFor(async () => { const s = await look(); return s.terminal && s.keyboard === term.id && s.focus === term.id; }, 5000)
      .catch(async () => assert.fail(`the terminal should have the keyboard: ${JSON.stringify(await look())}`));
    await x.type('echo kb2');
    await x.key('Return');
    await app.waitFor(() => ran(app, term.win, 'kb2'), 8000).catch(() => assert.fail(`kb2 did not run:\n${screen(app, term.win)}`));
    assert.deepEqual(chat.relay.calls.filter((c) => c.method === 'conv.send'), [], 'nothing was sent to the agent');

    // And back: the composer takes what is typed next.
    await x.key(`alt+${opposite}`);
    await app.waitFor(async () => { const s = await look(); return s.composer && s.focus === chatPane.id; }, 5000);
    await x.type('hello');
    await app.waitFor(() => app.execute('return document.querySelector(".cc-input").textContent === "hello"'), 5000);
    assert.ok(!screen(app, term.win).includes('hello'), 'the shell got no text meant for the composer');
  });
});
