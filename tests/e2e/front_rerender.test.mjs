// Clicks and the keyboard over the store's renders, in the real app. The store renders the whole
// screen many times a second in normal use (ports, marks, list reloads, status), so a render that
// lands between the press and the release of a click must not replace what was pressed (the click
// would be lost), and one that lands while a control has the keyboard must leave it there. Each view
// is shown as a user reaches it; a capturing mouse-down listener makes the store speak at the press.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { daemonLog } from './harness.mjs';
import { startWorkspaceApp, sendKeys, typed } from './front_terminal_support.mjs';

const ISSUE = { id: 'iss-7', key: 'H-7', number: 7, title: 'Fix the login', status: 'todo', priority: 'none', cwd: 'proj' };
const AGENT = {
  id: 'coder', name: 'Coder', installed: false, tier: 'full', wirable: true, wired: false, bin: 'coder',
  install: [{ label: 'shell', cmd: 'true' }],
};

let session;
let app;
before(async () => {
  session = await startWorkspaceApp({
    script: { issues: { seed: [ISSUE] }, screens: { agents: [AGENT] } },
    routes: [{ method: 'GET', path: '/api/daemon/api-keys', body: JSON.stringify({ keys: [] }) }],
  });
  app = session.app;
  await app.setWindowRect({ width: 1200, height: 800 });
  await app.waitFor(() => app.execute('return document.documentElement.dataset.booted === "1" && !!document.querySelector("#wsView .pane")'), 30000);
});
after(() => session?.stop());

// The views, as the user opens and leaves them (page scripts).
const VIEWS = {
  workspace: { show: '', hide: '' },
  issues: {
    show: '(await import("/js/issues/issues-view.js")).openIssues();',
    hide: '(await import("/js/issues/issues-view.js")).closeIssues();',
  },
  agents: {
    show: '(await import("/js/settings/settings.js")).openSettingsSection("agents");',
    hide: '(await import("/js/settings/settings.js")).closeSettings();',
  },
  external: {
    show: '(await import("/js/settings/settings.js")).openSettingsSection("external");',
    hide: '(await import("/js/settings/settings.js")).closeSettings();',
  },
  vm: {
    show: '(await import("/js/screens/vm-view.js")).openVm("linux");',
    hide: '(await import("/js/screens/vm-view.js")).leaveVmScope();',
  },
};

const page = (expr) => () => app.execute(`return ${expr};`);

// The centre of the first shown element the selector finds, or null.
const centreOf = (selector) => app.execute(`const e = [...document.querySelectorAll(arguments[0])].find((x) => x.getClientRects().length);
  if (!e) return null; const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, [selector]);

// One render pass of the whole screen now, as any change of the store makes.
const render = () => app.run('const { emit, flushRender } = await import("/js/core/store.js"); emit(); flushRender();');

async function showing(view, fn) {
  if (VIEWS[view].show) await app.run(VIEWS[view].show);
  try {
    await fn();
  } finally {
    if (VIEWS[view].hide) await app.run(VIEWS[view].hide);
  }
}

// What each click does when it reaches its control.
const CLICKS = [
  { view: 'issues', target: '.iss-row[data-issue="iss-7"]', took: page('!!document.querySelector(".iss-sheet")') },
  { view: 'agents', target: '.ag-row[data-agent="coder"] .ag-install', took: page('!!document.querySelector(".ag-panel[data-agent=\\"coder\\"]")') },
  // Without a name the button hands the keyboard to the name field.
  { view: 'external', target: '.xk-create', took: page('document.activeElement === document.querySelector(".xk-name")') },
  { view: 'vm', target: '.vm-head-action', took: async () => daemonLog(app.home, 'emu-desktop').some((e) => e.cmd === 'desktop.agent.setup') },
];

test('a click reaches its control when the store renders between the press and the release, and what it did stays', async () => {
  const failed = [];
  for (const c of CLICKS) {
    await showing(c.view, async () => {
      const at = await app.waitFor(() => centreOf(c.target), 15000);
      await app.run(`const { emit } = await import('/js/core/store.js'); window.__pressRendered = false;
        document.addEventListener('mousedown', () => { window.__pressRendered = true; emit(); }, { capture: true, once: true });`);
      await app.client.click(at.x, at.y);
      assert.equal(await app.execute('return window.__pressRendered'), true, `${c.view}: the store spoke at the press`);
      if (!(await app.waitFor(c.took, 5000).catch(() => false))) { failed.push(`${c.view}: the click was lost`); return; }
      await render();
      if (!(await c.took())) failed.push(`${c.view}: the next render undid the click`);
    });
  }
  assert.deepEqual(failed, []);
});

// Controls that hold the keyboard; `type` is typed into a field first.
const FOCUSED = [
  { view: 'workspace', target: '.wv-header [data-cmd="ws.add"]' },
  { view: 'agents', target: '.ag-row[data-agent="coder"] .ag-install' },
  { view: 'external', target: '.xk-name', type: 'shop' },
  { view: 'vm', target: '.vm-head-action' },
];

test('a control that has the keyboard keeps it, and what was typed, over a render', async () => {
  const failed = [];
  for (const c of FOCUSED) {
    await showing(c.view, async () => {
      await app.waitFor(() => centreOf(c.target), 15000);
      await app.execute('window.__held = [...document.querySelectorAll(arguments[0])].find((x) => x.getClientRects().length); window.__held.focus();', [c.target]);
      await app.waitFor(page('document.activeElement === window.__held'), 5000);
      if (c.type) {
        await sendKeys(app, typed(c.type));
        await app.waitFor(page(`window.__held.value === ${JSON.stringify(c.type)}`), 5000);
      }
      await render();
      const now = await app.execute('const e = document.activeElement; return { kept: e === window.__held, value: e?.value ?? null }');
      if (!now.kept) failed.push(`${c.view}: ${c.target} lost the keyboard`);
      else if (c.type && now.value !== c.type) failed.push(`${c.view}: the typed text is gone`);
    });
  }
  assert.deepEqual(failed, []);
});
