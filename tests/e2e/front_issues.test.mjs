// The issues place and the command palette in the real app with the fake daemon and backend: an
// issue created, edited while its creation is in flight, given a file and started reaches the
// daemon with the expected calls; the palette finds and runs a command; a user shortcut survives
// a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { AppSession, daemonLog } from './harness.mjs';
import { startWorkspaceApp, sendKeys, typed, press, ENTER } from './front_terminal_support.mjs';

const CTRL = '\uE009';
const SHIFT = '\uE008';
const chord = (...k) => [...k.map((c) => ({ type: 'keyDown', value: c })), ...k.slice().reverse().map((c) => ({ type: 'keyUp', value: c }))];

// The orchestration requests the daemon received, as {cmd, args}.
function issueRequests(home) {
  return daemonLog(home, 'request')
    .map((e) => JSON.parse(Buffer.from(e.raw, 'base64').toString('utf8')))
    .filter((r) => String(r.cmd).startsWith('orch.issue'))
    .map((r) => ({ cmd: r.cmd, args: r.args }));
}
const edits = (home) => issueRequests(home).filter((r) => r.cmd !== 'orch.issueList');

async function clickOn(app, selector) {
  await app.waitFor(() => app.execute('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;', [selector]));
  const [x, y] = await app.execute('const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.x + b.width / 2, b.y + b.height / 2];', [selector]);
  await app.client.click(x, y);
}

function shot(app, name) {
  const dir = process.env.HVN_SCREENSHOT_DIR;
  if (!dir) return Promise.resolve();
  return app.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));')
    .then(() => app.client.session('GET', '/screenshot'))
    .then((b64) => fs.writeFileSync(path.join(dir, name + '.png'), Buffer.from(b64, 'base64')));
}

test('an issue is created, edited during its creation, given a file and started', async () => {
  const s = await startWorkspaceApp();
  try {
    const { app } = s;
    const home = app.home;
    fs.writeFileSync(path.join(home, '.fake-daemon', 'script.json'),
      JSON.stringify({ terminal: {}, issues: { delayMs: { 'orch.issueCreate': 1500 } } }));
    // A 1×1 PNG in the workspace, to attach.
    fs.writeFileSync(path.join(home, 'proj', 'shot.png'), Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64'));
    await app.run('(await import("/js/issues/issues-view.js")).openIssues();');
    await app.waitFor(() => issueRequests(home).some((r) => r.cmd === 'orch.issueList'), 10000);
    assert.deepEqual(issueRequests(home).find((r) => r.cmd === 'orch.issueList').args, { cwds: ['proj'], fresh: false });

    await clickOn(app, '.iss-new');
    await app.waitFor(() => app.execute('return document.activeElement?.classList.contains("iss-title-input")'));
    await sendKeys(app, typed('Fix login'));
    await app.waitFor(() => edits(home).length === 1, 5000);
    await sendKeys(app, typed(' now'));
    await app.waitFor(() => edits(home).some((r) => r.args.title === 'Fix login now'), 8000);
    const first = edits(home);
    assert.equal(first[0].cmd, 'orch.issueCreate');
    assert.equal(first[0].args.provider, 'halvane');
    assert.equal(first[0].args.draft, true);
    assert.equal(first[0].args.cwd, 'proj');
    assert.equal(first.filter((r) => r.cmd === 'orch.issueCreate').length, 1, 'one creation');
    assert.deepEqual(first.at(-1), { cmd: 'orch.issueUpdate', args: { id: 'iss-1', title: 'Fix login now' } });

    await sendKeys(app, press(ENTER));
    await app.waitFor(() => app.execute('return !!document.activeElement?.closest(".ProseMirror")'));
    await sendKeys(app, typed('Open the page'));
    await app.waitFor(() => edits(home).some((r) => r.args.body === 'Open the page'), 5000);

    // A file dropped on the window while the sheet is open is attached by its path.
    const file = path.join(home, 'proj', 'shot.png');
    const dropped = await app.run(`return (await import("/js/issues/issues-view.js")).issueSheetDrop([${JSON.stringify(file)}]);`);
    assert.deepEqual(dropped, { value: true });
    await app.waitFor(() => edits(home).some((r) => r.cmd === 'orch.issueAttach'), 5000);
    const attach = edits(home).find((r) => r.cmd === 'orch.issueAttach').args;
    assert.equal(attach.path, file);
    assert.equal(attach.name, 'shot.png');
    await app.waitFor(() => edits(home).some((r) => r.cmd === 'orch.issueUpdate' && String(r.args.body).includes(`(att:${attach.attId})`)), 5000);
    await app.waitFor(() => app.execute('const i = document.querySelector(".ie-img img"); return !!i && i.naturalWidth === 1;'), 5000);
    await shot(app, 'e2e-issue-sheet');

    await clickOn(app, '.iss-startbtn');
    await app.waitFor(() => edits(home).some((r) => r.cmd === 'orch.issueStart'), 5000);
    assert.deepEqual(edits(home).find((r) => r.cmd === 'orch.issueStart').args, { id: 'iss-1', mode: 'task', agent: 'claude', cwd: 'proj' });
    await app.waitFor(() => app.execute('return !document.querySelector(".iss-sheet")'), 5000);
  } finally {
    await s.stop();
  }
});

test('the palette finds a command by a fuzzy term and runs it; a user shortcut survives a restart', async () => {
  const s = await startWorkspaceApp();
  let again = null;
  try {
    const { app } = s;
    const collapsed = () => app.execute('return document.querySelector(".shell").classList.contains("sb-collapsed")');
    // The user types once the workspace has given its terminal the keyboard.
    await app.waitFor(() => app.execute('return !!document.activeElement?.classList.contains("xterm-helper-textarea")'), 20000);
    await sendKeys(app, chord(CTRL, SHIFT, 'p'));
    await app.waitFor(() => app.execute('return document.activeElement?.classList.contains("palette-input")'));
    await sendKeys(app, typed('> sidebr'));
    await app.waitFor(() => app.execute('return document.querySelector(".palette-row.selected")?.dataset.key === "cmd:sidebar.toggle"'));
    await shot(app, 'e2e-palette');
    await sendKeys(app, press(ENTER));
    await app.waitFor(async () => (await collapsed()) === true);

    await app.run('(await import("/js/palette/shortcuts.js")).setBinding("sidebar.toggle", "Ctrl+Shift+K");');
    assert.equal(await app.execute('return localStorage.getItem("hvn.shortcuts")'), '{"sidebar.toggle":"Ctrl+Shift+K"}');
    const home = app.home;
    // The app quits as a user quits it, so the page's storage is written out before it ends: its
    // engine's network process writes it after the app's own process has gone.
    await app.invoke('quit_app').catch(() => {});
    await app.waitFor(() => app.appEnded(), 15000);
    await app.stop();
    s.app = null;
    again = await AppSession.start({ home, binary: path.join(s.layout, 'bin', 'halvane') });
    const collapsedAgain = () => again.execute('return document.querySelector(".shell").classList.contains("sb-collapsed")');
    await again.waitFor(async () => (await collapsedAgain()) === false);
    await sendKeys(again, chord(CTRL, SHIFT, 'k'));
    await again.waitFor(async () => (await collapsedAgain()) === true);
    await sendKeys(again, chord(CTRL, SHIFT, 'b'));
    await sendKeys(again, chord(CTRL, SHIFT, 'k'));
    await again.waitFor(async () => (await collapsedAgain()) === false);
  } finally {
    if (again) await again.stop();
    await s.stop();
  }
});
