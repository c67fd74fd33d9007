// Nothing clipped or off the window, in the real app on an English desktop at a large and a small
// window: every settings section (with an agent's installation panel and the account deletion's
// confirmation), the first-run agent choice, the command palette in both modes, the preview's menu
// with its open-ports list, the review bar of a file pane beside other panes after a failed send,
// the file tree's search field, the chat tab's menu and composer, and the agent-PC sheet. Each
// screen is checked with the shared layout check (every shown text inside the window, with a
// width, one-line labels not cut, no field running into the text beside it). Screenshots go to
// HVN_SCREENSHOT_DIR when it is set.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { layoutProblems } from '../frontend/support/layout_check.mjs';
import { press, sendKeys, startWorkspaceApp, typed } from './front_terminal_support.mjs';

const SIZES = [{ width: 1400, height: 900 }, { width: 960, height: 640 }];
const PORTS = {
  items: [{ port: 5173, pid: 1, command: 'node /home/kim/proj/node_modules/.bin/vite --host 127.0.0.1 --port 5173 --strictPort' }],
  others: [{ port: 8080, pid: 2, command: 'docker-proxy -proto tcp -host-ip 0.0.0.0 -host-port 8080 -container-ip 172.17.0.2' }],
};

const AGENTS = [
  { id: 'claude', name: 'Claude Code', installed: true, version: '2.0.14', tier: 'full', wirable: true, wired: true, bin: 'claude' },
  { id: 'coder', name: 'Coder', installed: false, tier: 'full', wirable: true, wired: false, bin: 'coder',
    install: [{ label: 'npm', cmd: 'npm install -g @example/coder-cli-with-a-rather-long-package-name@latest' }], docs: 'https://example.invalid/docs' },
];

let session;
let app;
const shots = process.env.HVN_SCREENSHOT_DIR || null;

before(async () => {
  session = await startWorkspaceApp({
    // Enough other devices that the account section scrolls in the small window.
    routes: [{ method: 'GET', path: '/api/daemon/devices', body: JSON.stringify({ devices: [{ id: 42, name: 'fake-pc' },
      ...['studio', 'laptop', 'phone', 'tablet', 'office'].map((name, i) => ({ id: 50 + i, name }))], currentDeviceId: 42 }) }],
    script: {
      screens: { ports: PORTS, agents: AGENTS },
      replies: { 'review.submit': { line: { ok: false, code: 'REVIEW_GONE', error: 'the review session ended on the daemon' } } },
    },
  });
  app = session.app;
  fs.mkdirSync(path.join(app.home, 'proj', 'src'), { recursive: true });
  fs.writeFileSync(path.join(app.home, 'proj', 'src', 'main.js'), 'export const x = 1;\n');
  await app.execute('localStorage.setItem("hvn.lang", "en"); location.reload();');
  await app.waitFor(() => app.execute('return document.documentElement.dataset.booted === "1" && performance.getEntriesByType("navigation")[0]?.type === "reload"'), 20000);
  await app.waitFor(async () => (await app.run(`const { state } = await import('/js/core/store.js');
    return !!(state.ws.w1 && state.ws.w1.layout);`)).value, 20000);
});
after(() => session?.stop());

async function screenshot(name) {
  if (!shots) return;
  await app.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  const png = await app.client.session('GET', '/screenshot');
  fs.mkdirSync(shots, { recursive: true });
  fs.writeFileSync(path.join(shots, name + '.png'), Buffer.from(png, 'base64'));
}

// A real click at the middle of the first shown element the selector finds (or of the one whose
// text is `text`).
async function clickOn(selector, text = null) {
  const at = await app.waitFor(() => app.execute(`const e = [...document.querySelectorAll(arguments[0])]
      .find((x) => x.getClientRects().length && (arguments[1] === null || x.textContent === arguments[1]));
    if (!e) return null; const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, [selector, text]), 10000);
  await app.client.click(Math.round(at.x), Math.round(at.y));
}
const settle = () => app.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
async function fits(selector, what) {
  await settle();
  const problems = await layoutProblems(app, selector);
  assert.deepEqual(problems, [], what);
}
const uiLocal = (cmd, params) => app.run(`const { runUiCommandLocal } = await import('/js/channels/ui-channel.js');
  return await runUiCommandLocal(args[0], args[1]);`, [cmd, params]).then((r) => r.value);
const ESC = '\uE00C';
const CTRL = '\uE009';
const SHIFT = '\uE008';

const chord = (...keys) => [...keys.map((k) => ({ type: 'keyDown', value: k })), ...keys.slice().reverse().map((k) => ({ type: 'keyUp', value: k }))];
// The keys of a command as this desktop binds it ("Mod+Shift+P").
async function keysOf(id) {
  const combo = (await app.run(`const { bindings } = await import('/js/palette/shortcuts.js'); return bindings()[args[0]];`, [id])).value;
  return combo.split('+').map((k) => ({ Mod: CTRL, Ctrl: CTRL, Shift: SHIFT })[k] ?? k.toLowerCase());
}
// A real click that should give the keyboard to what `held` (page code) names. A layout still
// moving (a window resized, a pane just added) can move the element away from under the click:
// the click is made again at its new place until it has the keyboard.
async function clickToFocus(selector, held) {
  for (let tries = 1; ; tries += 1) {
    await clickOn(selector);
    const ok = await app.waitFor(() => app.execute(`return ${held}`), 5000).then(() => true, () => false);
    if (ok) return;
    assert.ok(tries < 4, `${selector} never took the keyboard`);
  }
}
const focusTerminal = () => clickToFocus('#wsView .lv-slot .xterm-screen', '!!document.activeElement?.closest(".xterm")');

test('the first-run choice of agents fits and is styled as a sheet', async () => {
  await app.setWindowRect(SIZES[1]);
  await app.waitFor(() => app.execute('return !!document.querySelector(".ag-onboard .ag-option")'), 15000);
  await fits('.ag-onboard', 'agent onboarding');
  const look = await app.execute(`const o = getComputedStyle(document.querySelector('.ag-onboard .ag-option.selected'));
    const l = getComputedStyle(document.querySelector('.ag-onboard-list'));
    return { list: l.display + ' ' + l.flexDirection, optionRadius: o.borderTopLeftRadius !== '0px', check: getComputedStyle(document.querySelector('.ag-check')).color };`);
  assert.equal(look.list, 'flex column');
  assert.equal(look.optionRadius, true);
  await screenshot('agent-onboarding');
  await clickOn('.ag-onboard .btn.primary');
  await app.waitFor(() => app.execute('return !document.querySelector(".ag-onboard")'), 10000);
});

for (const size of SIZES) {
  const tag = `${size.width}x${size.height}`;

  test(`${tag}: every settings section fits`, async () => {
    await app.setWindowRect(size);
    await app.waitFor(() => app.execute('return window.innerWidth === arguments[0]', [size.width]), 5000).catch(() => {});
    await app.execute('window.__HALVANE__.event.emit("hvn-open-settings", null)');
    await app.waitFor(() => app.execute('return !document.getElementById("settingsView").hidden'));
    const keys = await app.execute('return [...document.querySelectorAll("#settingsView .st-nav-row")].map((b) => b.dataset.key)');
    assert.ok(keys.length >= 10, JSON.stringify(keys));
    const failed = [];
    for (const key of keys) {
      await clickOn(`#settingsView .st-nav-row[data-key="${key}"]`);
      await app.waitFor(() => app.execute(`return !!document.querySelector('#settingsView .st-body[data-section="${key}"]')`), 5000);
      // Sections that load something draw it after their first frame.
      await new Promise((r) => setTimeout(r, 400));
      await settle();
      const problems = await layoutProblems(app, '#settingsView');
      if (problems.length) failed.push(key + ': ' + problems.join('\n  '));
      await screenshot(`settings-${key}-${tag}`);
    }
    // The agents list with an agent's installation panel open.
    await clickOn('#settingsView .st-nav-row[data-key="agents"]');
    const panelShown = () => app.execute('return !!document.querySelector("#settingsView .ag-panel")');
    // The list draws again when the agents arrive (which loses a click on a row drawn before): the
    // user presses Install again until the panel shows.
    await app.waitFor(async () => {
      if (await panelShown()) return true;
      await clickOn('#settingsView .ag-install');
      return app.waitFor(panelShown, 1500).catch(() => false);
    }, 10000);
    await settle();
    failed.push(...(await layoutProblems(app, '#settingsView')).map((p) => 'agents panel: ' + p));
    await screenshot(`settings-agents-panel-${tag}`);
    // The account deletion's confirmation opens where it can be seen.
    await clickOn('#settingsView .st-nav-row[data-key="connection"]');
    const del = (await app.run(`const { t } = await import('/js/i18n/index.js'); return t('회원 탈퇴');`)).value;
    // The user scrolls down until the button shows at the foot of the section, and presses it.
    await app.execute(`const b = [...document.querySelectorAll('#settingsView .ac-delete > .btn')].find((x) => x.textContent === arguments[0]);
      b.scrollIntoView({ block: 'end' });`, [del]);
    await clickOn('#settingsView .ac-delete > .btn', del);
    const seen = await app.waitFor(() => app.execute(`const c = document.querySelector('#settingsView .ac-confirm');
      if (!c || c.hidden) return null;
      const b = document.querySelector('#settingsView .st-body').getBoundingClientRect(); const r = c.getBoundingClientRect();
      return { inside: r.top >= b.top - 1 && r.bottom <= b.bottom + 1, scrolled: document.querySelector('#settingsView .st-body').scrollTop };`), 5000);
    assert.equal(seen.inside, true, 'the deletion confirmation lies in the section\'s visible part: ' + JSON.stringify(seen));
    failed.push(...(await layoutProblems(app, '#settingsView')).map((p) => 'account deletion: ' + p));
    await screenshot(`settings-account-delete-${tag}`);
    await sendKeys(app, press(ESC));
    await app.waitFor(() => app.execute('return document.getElementById("settingsView").hidden'));
    assert.deepEqual(failed, []);
  });

  test(`${tag}: the palette keeps its input and footer in both modes`, async () => {
    await app.setWindowRect(size);
    await focusTerminal();
    await sendKeys(app, chord(...await keysOf('palette.open')));
    await app.waitFor(() => app.execute('return document.activeElement?.classList.contains("palette-input") === true'), 5000);
    await sendKeys(app, typed('>'));
    await app.waitFor(() => app.execute('return document.querySelectorAll(".palette-row").length > 20'), 5000);
    const seen = await app.execute(`const i = document.querySelector('.palette-input'); const tip = document.querySelector('.palette-tip');
      return { h: Math.round(i.getBoundingClientRect().height), tip: !!tip && !!tip.getClientRects().length };`);
    assert.deepEqual(seen, { h: 44, tip: false }, 'command mode: the input keeps its height; the tip to type > is gone');
    await fits('.palette-card', 'palette, command mode');
    await screenshot(`palette-commands-${tag}`);
    await sendKeys(app, press('\uE003'));
    await app.waitFor(() => app.execute('return document.querySelector(".palette-input").value === ""'));
    await app.waitFor(() => app.execute('const t = document.querySelector(".palette-tip"); return !!t && !!t.getClientRects().length'), 5000);
    await fits('.palette-card', 'palette, file mode');
    await sendKeys(app, press(ESC));
    await app.waitFor(() => app.execute('return !document.querySelector(".palette-card")'));
  });

  test(`${tag}: the preview menu and its open-ports list stay inside the window`, async () => {
    await app.setWindowRect(size);
    if (!(await app.execute('return !!document.querySelector("#wsView .pv-more")'))) {
      const r = await uiLocal('layoutSplit', { ws: 'proj', type: 'preview', url: 'about:blank' });
      assert.equal(r?.ok, true, JSON.stringify(r));
    }
    await clickOn('#wsView .pv-more');
    await app.waitFor(() => app.execute('return !!document.querySelector(".pv-menu .pv-menu-item")'), 5000);
    await fits('.pv-menu', 'preview menu');
    const label = (await app.run(`const { t } = await import('/js/i18n/index.js'); return t('dev 열기');`)).value;
    await clickOn('.pv-menu .pv-menu-item', label);
    await app.waitFor(() => app.execute('return !!document.querySelector(".pv-menu .ports-port")'), 10000);
    await clickOn('.pv-menu .ports-fold');
    await app.waitFor(() => app.execute('return [...document.querySelectorAll(".pv-menu .ports-port")].filter((e) => e.getClientRects().length).length === 2'), 5000);
    await fits('.pv-menu', 'open-ports list');
    await screenshot(`preview-ports-${tag}`);
    await sendKeys(app, press(ESC));
    await app.waitFor(() => app.execute('return !document.querySelector(".pv-menu")'), 5000);
  });

  test(`${tag}: the file tree's search field shows its whole placeholder or ends it in an ellipsis`, async () => {
    await app.setWindowRect(size);
    await focusTerminal();
    await sendKeys(app, chord(...await keysOf('ws.addIde')));
    await app.waitFor(() => app.execute('const i = document.querySelector("#wsView .ide-tree-search"); return !!i && !!i.getClientRects().length'), 10000);
    await fits('#wsView .ide-tree', 'file tree');
    await screenshot(`file-tree-${tag}`);
    await focusTerminal();
    await sendKeys(app, chord(...await keysOf('ws.addIde')));
    await app.waitFor(() => app.execute('const i = document.querySelector("#wsView .ide-tree-search"); return !i || !i.getClientRects().length'), 10000);
  });
}

// Last, as it adds a file pane beside the others.
for (const size of SIZES) {
  const tag = `${size.width}x${size.height}`;

  test(`${tag}: a failed review send shows its status in a half-window file pane`, async () => {
    await app.setWindowRect(size);
    if (!(await app.execute('return !!document.querySelector("#wsView .ide")'))) {
      const r = await uiLocal('layoutSplit', { ws: 'proj', type: 'ide', path: 'src/main.js' });
      assert.equal(r?.ok, true, JSON.stringify(r));
      await app.waitFor(() => app.execute('return !!document.querySelector("#wsView .ide .CodeMirror")'), 15000);
    }
    const diff = '@@ -1,2 +1,2 @@\n-export const x = 1;\n+export const x = 2;\n keep\n';
    const opened = await uiLocal('review', { ws: 'proj', reviewId: 'r-' + tag, title: 'Review',
      files: [{ path: 'src/main.js', diffText: diff }, { path: 'src/a-rather-long-file-name-for-the-bar.js', diffText: diff }] });
    assert.equal(opened?.ok, true, JSON.stringify(opened));
    await app.waitFor(() => app.execute('return !!document.querySelector(".rv-bar .rv-submit")'), 10000);
    const widths = await app.execute(`const ide = document.querySelector('#wsView .ide').getBoundingClientRect();
      return [Math.round(ide.width), window.innerWidth];`);
    assert.ok(widths[0] < widths[1] * 0.75, `the file pane is a part of the window: ${widths}`);
    await clickOn('.rv-bar .rv-submit');
    // The failure's wording is the page's own; its start says that nothing was sent.
    const failed = (await app.run(`const { t } = await import('/js/i18n/index.js'); return t('보내지 못했어요 — {error}', { error: '' });`)).value;
    await app.waitFor(() => app.execute(`const s = document.querySelector('.rv-bar .rv-status');
      return !!s && s.textContent.startsWith(arguments[0]) && s.textContent.length > arguments[0].length;`, [failed]), 10000);
    await fits('.rv-bar', 'review bar');
    await screenshot(`review-bar-${tag}`);
  });
}

test('the chat tab: the "⋯" menu draws no empty lead column; the composer field draws no ring of its own', async () => {
  await app.setWindowRect(SIZES[0]);
  const r = await uiLocal('layoutSplit', { ws: 'proj', type: 'chat' });
  assert.equal(r?.ok, true, JSON.stringify(r));
  await clickToFocus('#wsView .cc-input', 'document.activeElement?.classList.contains("cc-input") === true');
  await sendKeys(app, typed('hello'));
  // Like every field, it is the box around it that marks the focus (its border darkens).
  const field = await app.execute(`const i = getComputedStyle(document.activeElement); const box = getComputedStyle(document.activeElement.closest('.cc'));
    return { ring: i.outlineStyle, boxBorder: box.borderTopWidth };`);
  assert.deepEqual(field, { ring: 'none', boxBorder: '1px' });
  await screenshot('chat-composer');
  await clickOn('#wsView .cv-more');
  await app.waitFor(() => app.execute('return !!document.querySelector(".cv-menu .cv-menu-row")'), 5000);
  const leads = await app.execute(`return [...document.querySelectorAll('.cv-menu .cv-menu-lead')].filter((e) => e.getClientRects().length && !e.textContent && !e.firstElementChild).length`);
  assert.equal(leads, 0, 'no empty lead column beside the menu\'s items');
  await fits('.cv-menu', 'chat menu');
  await screenshot('chat-menu');
  await sendKeys(app, press(ESC));
});

test('the agent-PC sheet fits', async () => {
  await app.setWindowRect(SIZES[1]);
  await app.run(`const { openDesktopSheet } = await import('/js/screens/desktop-sheet.js'); openDesktopSheet('linux'); return true;`);
  await app.waitFor(() => app.execute('return !!document.querySelector(".desk-sheet .desk-phase")'), 10000);
  await fits('.desk-sheet', 'agent-PC sheet');
  await screenshot('desktop-sheet');
  await sendKeys(app, press(ESC));
  await app.waitFor(() => app.execute('return !document.querySelector(".desk-sheet")'), 5000);
});
