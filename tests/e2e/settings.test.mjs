// The settings window and the notification panel in the real app with the fake daemon and the fake
// backend: the search, closing back to the screen under it, the about section without an update
// endpoint, the notification panel's answers to an approval request, and linking this computer to
// another device with a typed code. Screenshots of both go to HVN_SCREENSHOT_DIR when it is set.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { AppSession, daemonLog, installLayout, startFakeBackend, stopPairedSession } from './harness.mjs';
import { typed, sendKeys } from './front_terminal_support.mjs';

const key = (n) => Buffer.alloc(32, n).toString('base64url');
const result = (r) => ({ line: { ok: true, result: r } });
const TODAY = new Date().toISOString();

// This computer waits for the key; another computer (device 7) holds it, so its row offers a
// code entry.
const SCRIPT = {
  replies: {
    'e2ee.state': result({ available: true, state: 'pending', keyState: 'pending', phase: 'pending', userRef: 'acct-1',
      accountEpoch: 2, epoch: 0, policy: 'preferred', scope: 'rpc', ikX: key(7), reason: '' }),
    'e2ee.pending': result({ pending: [] }),
    'e2ee.keyring': result({ devices: [{ deviceKeyId: 'k7', deviceId: 7, label: 'studio', platform: 'linux', ikX: key(9), state: 'trusted', isThisDevice: false }] }),
    'e2ee.link.claim': result({ ok: true }),
  },
};

const NOTIFS = [
  { id: 31, kind: 'approval_request', title: '명령 실행', body: '## Run `npm test` - in **proj**', wsName: 'proj', cwd: '/p', win: 2, createdAt: TODAY },
  { id: 32, kind: 'approval_request', title: '파일 쓰기', wsName: 'site', cwd: '/q', win: 4, createdAt: TODAY },
  { id: 30, kind: 'task_ready', title: 'Task done', body: 'ok', wsName: 'proj', createdAt: '2026-03-07T10:00:00Z', readAt: '2026-03-07T11:00:00Z' },
];
const APPROVALS = [
  { id: 'ap1', notifId: 31, kind: 'permission', tool: 'Bash', cwd: '/p', win: 2, alwaysLabel: 'npm test 항상 허용' },
  { id: 'ap2', kind: 'permission', tool: 'Bash', cwd: '/q', win: 4 },
];

let root;
let layout;
let backend;
let app;
const shots = process.env.HVN_SCREENSHOT_DIR || null;

before(async () => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnst-'));
  const home = path.join(root, 'home');
  backend = await startFakeBackend([
    { method: 'GET', path: '/api/daemon/me', body: JSON.stringify({ id: 5, nickname: 'kim', email: 'kim@example.com' }) },
    { method: 'GET', path: '/api/daemon/workspaces', body: JSON.stringify([]) },
    { method: 'GET', path: '/api/daemon/devices', body: JSON.stringify({ devices: [{ id: 42, name: 'fake-pc', isCurrent: true }, { id: 7, name: 'studio' }, { id: 8, name: 'phone', role: 'controller' }], currentDeviceId: 42 }) },
    { method: 'GET', path: '/api/notifications', body: JSON.stringify({ notifications: NOTIFS }) },
    { method: 'GET', path: '/api/daemon/approvals', body: JSON.stringify({ approvals: APPROVALS }) },
    { method: 'POST', path: '/api/daemon/approvals/ap1/respond', body: '{"ok":true}' },
    { method: 'POST', path: '/api/daemon/approvals/ap2/respond', body: '{"ok":true}' },
  ]);
  fs.mkdirSync(path.join(home, '.halvane'), { mode: 0o700, recursive: true });
  fs.writeFileSync(path.join(home, '.halvane', 'daemon.json'),
    JSON.stringify({ deviceToken: 'tok-1', deviceId: 42, deviceName: 'fake-pc', serverUrl: backend.url }));
  fs.mkdirSync(path.join(home, '.fake-daemon'));
  fs.writeFileSync(path.join(home, '.fake-daemon', 'script.json'), JSON.stringify(SCRIPT));
  layout = installLayout();
  app = await AppSession.start({ home, binary: path.join(layout, 'bin', 'halvane') });
  await app.setWindowRect({ width: 1200, height: 800 });
  // The screens in Korean, whatever the machine's language.
  await app.execute('localStorage.setItem("hvn.lang", "ko"); location.reload();');
  await app.waitFor(() => app.execute('return document.documentElement.dataset.booted === "1" && performance.getEntriesByType("navigation")[0]?.type === "reload"'), 15000);
});
after(() => stopPairedSession(app, backend, layout, root));

async function screenshot(name) {
  if (!shots) return;
  // The screenshot is of the last painted frame: let the current state reach the screen first.
  await app.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;');
  const png = await app.client.session('GET', '/screenshot');
  fs.mkdirSync(shots, { recursive: true });
  fs.writeFileSync(path.join(shots, name + '.png'), Buffer.from(png, 'base64'));
}

// A real click at the middle of the element the selector finds.
async function clickOn(selector) {
  const r = await app.waitFor(() => app.execute(`const e = document.querySelector(arguments[0]);
    if (!e || !e.getClientRects().length) return null;
    const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`, [selector]), 5000);
  await app.client.click(r.x, r.y);
}

const navLabels = () => app.execute('return [...document.querySelectorAll("#settingsView .st-nav-row")].map((b) => b.textContent)');
const settingsShown = () => app.execute('return !document.getElementById("settingsView").hidden');

test('the tray\'s settings entry opens the settings; the search finds a section by its keywords; Escape closes', async () => {
  await app.execute('window.__HALVANE__.event.emit("hvn-open-settings", null)');
  await app.waitFor(settingsShown);
  assert.equal(await app.execute('return document.querySelector("#settingsView .st-title").textContent'), '모양');
  assert.equal((await navLabels()).length, 11);
  await screenshot('settings-appearance');
  await clickOn('#settingsView .st-nav-row[data-key="notifications"]');
  await app.waitFor(() => app.execute(`const b = document.querySelector('#settingsView .st-body[data-section="notifications"] .st-badge');
    return !!b && b.textContent !== '확인 중…';`));
  await screenshot('settings-notifications');
  await clickOn('#settingsView .st-search');
  await sendKeys(app, typed('업데이트'));
  await app.waitFor(async () => (await navLabels()).length === 1);
  assert.deepEqual(await navLabels(), ['앱 정보']);
  await app.execute('const s = document.querySelector("#settingsView .st-search"); s.value = ""; s.dispatchEvent(new Event("input"));');
  await sendKeys(app, typed('language'));
  await app.waitFor(async () => (await navLabels()).length === 1);
  assert.deepEqual(await navLabels(), ['모양']);
  await app.execute('const s = document.querySelector("#settingsView .st-search"); s.value = ""; s.dispatchEvent(new Event("input"));');
  await clickOn('#settingsView .st-nav-row[data-key="about"]');
  // This build has no update endpoint: the check says it cannot check.
  const status = await app.waitFor(() => app.execute(`const s = document.querySelector('#settingsView .st-update-status');
    return s && s.textContent !== '확인 중…' && s.textContent;`), 10000);
  assert.equal(status, '확인 불가(개발 실행에선 미지원)');
  assert.match(await app.execute('return document.querySelector("#settingsView .st-version").textContent'), /^Halvane PC \d+\.\d+\.\d+$/);
  await sendKeys(app, [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }]);
  await app.waitFor(async () => !(await settingsShown()));
});

test('the system section offers only the desktop\'s user folders and names this computer, not a Mac', async () => {
  await app.execute('window.__HALVANE__.event.emit("hvn-open-settings", null)');
  await app.waitFor(settingsShown);
  await clickOn('#settingsView .st-nav-row[data-key="system"]');
  const body = '#settingsView .st-body[data-section="system"]';
  await app.waitFor(() => app.execute(`return !!document.querySelector('${body} .st-autostart')`));
  const cards = () => app.execute(`return [...document.querySelectorAll('${body} .st-card')].map((c) => ({
    title: c.querySelector('.st-card-title')?.textContent,
    rows: [...c.querySelectorAll('.st-row')].map((r) => [r.querySelector('.st-row-label').textContent, r.querySelector('.st-row-side').textContent]) }))`);
  const folders = (await cards()).find((c) => c.title === '폴더 접근 권한');
  assert.deepEqual(folders.rows, [['다운로드 폴더', '허용'], ['데스크탑 폴더', '허용'], ['문서 폴더', '허용']]);
  assert.equal(await app.execute(`return document.querySelector('${body} .st-row .st-row-desc').textContent`),
    '컴퓨터에 로그인하면 Halvane를 자동으로 시작해요.');
  const text = await app.execute(`return document.querySelector('${body}').textContent`);
  assert.doesNotMatch(text, /Mac|iCloud|음악 보관함|Finder/);
  await screenshot('settings-system');
  // Asking for a folder that the desktop keeps open to its user answers at once.
  const at = await app.execute(`const row = [...document.querySelectorAll('${body} .st-row')]
      .find((r) => r.querySelector('.st-row-label').textContent === '문서 폴더');
    const r = row.querySelector('.btn').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
  await app.client.click(at.x, at.y);
  await app.waitFor(async () => (await cards()).find((c) => c.title === '폴더 접근 권한').rows[2][1] === '허용됨', 5000);
  await sendKeys(app, [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }]);
  await app.waitFor(async () => !(await settingsShown()));
});

test('a code typed in lower case with a hyphen links this computer through the device that holds the key', async () => {
  await app.execute('window.__HALVANE__.event.emit("deep-link-pair", { code: "X" })');
  await app.waitFor(async () => (await app.execute('return document.querySelector("#settingsView .st-title")?.textContent')) === '계정');
  // The phone is never offered a link; the computer that holds the key is.
  await app.waitFor(() => app.execute('return !!document.querySelector(\'#settingsView .ac-dev[data-id="7"] .ac-link\')'), 10000);
  assert.equal(await app.execute('return !!document.querySelector(\'#settingsView .ac-dev[data-id="8"] .ac-link\')'), false);
  await screenshot('settings-account');
  await clickOn('#settingsView .ac-dev[data-id="7"] .ac-link');
  await clickOn('#settingsView .ac-entry-input');
  await sendKeys(app, typed('abcd-efg'));
  await clickOn('#settingsView .ac-entry .btn');
  await app.waitFor(async () => (await app.execute('return document.querySelector("#settingsView .ac-entry-msg").textContent')) === '코드 8자를 입력해 주세요');
  await clickOn('#settingsView .ac-entry-input');
  await sendKeys(app, typed('h'));
  await clickOn('#settingsView .ac-entry .btn');
  const claims = () => daemonLog(app.home, 'request').map((e) => JSON.parse(Buffer.from(e.raw, 'base64').toString('utf8')))
    .filter((q) => q.cmd === 'e2ee.link.claim');
  const sent = await app.waitFor(() => claims().length && claims(), 10000);
  assert.equal(sent.length, 1);
  assert.equal(JSON.stringify(sent[0]).includes('"ABCDEFGH"'), true, JSON.stringify(sent[0]));
  await app.waitFor(() => app.execute('return !document.querySelector("#settingsView .ac-entry")'));
  // Without the key, the mobile section offers the same code entry and the last resort.
  await clickOn('#settingsView .st-nav-row[data-key="mobile"]');
  await app.waitFor(() => app.execute('return !!document.querySelector(\'#settingsView .st-body[data-section="mobile"] .ac-entry\')'));
  await screenshot('settings-mobile');
});

test('the notification panel shows the rows and answers an approval with the specified bodies', async () => {
  await app.execute('window.__HALVANE__.event.emit("hvn-open-settings", null)');
  await app.waitFor(settingsShown);
  await clickOn('#settingsView .st-close');
  await app.waitFor(async () => !(await settingsShown()));
  // The sidebar hosts the panel; here it is drawn into a box of its own.
  await app.run(`const n = await import('/js/notifications/notifications.js');
    const box = document.createElement('div');
    box.id = 'npTest';
    box.style.cssText = 'position:fixed;right:20px;top:20px;width:360px;height:420px;z-index:5000;background:var(--base);border:1px solid var(--border);border-radius:10px;display:flex;flex-direction:column';
    document.body.append(box);
    window.__jumps = [];
    const draw = () => n.renderNotifPanel(box, (x) => window.__jumps.push(x.id));
    const store = await import('/js/core/store.js');
    store.subscribe(draw);
    draw();
    return true;`);
  await app.waitFor(() => app.execute('return document.querySelectorAll("#npTest .np-row").length === 3'), 10000);
  const rows = await app.execute(`return [...document.querySelectorAll('#npTest .np-row')].map((r) => ({
    body: r.querySelector('.np-body')?.textContent, meta: r.querySelector('.np-meta').textContent,
    buttons: [...r.querySelectorAll('.np-actions .btn')].map((b) => [b.textContent, b.title]) }))`);
  assert.equal(rows[0].body, 'Run npm test in proj');
  // Today's time, or the date when the day turned after the fixture was made.
  assert.match(rows[0].meta, /^proj · (\d\d:\d\d|\d\d?\/\d\d?)$/);
  assert.deepEqual(rows[0].buttons, [['허용', ''], ['허용하고 묻지 않기', 'npm test 항상 허용'], ['거절', '']]);
  // The second request is found by its terminal; it offers no "don't ask again".
  assert.deepEqual(rows[1].buttons, [['허용', ''], ['거절', '']]);
  assert.deepEqual(rows[2], { body: 'ok', meta: 'proj · 3/7', buttons: [] });
  await screenshot('notifications-panel');
  await clickOn('#npTest .np-row[data-id="31"] .np-actions .btn:nth-child(2)');
  const respond = await backend.until((e) => e.target === '/api/daemon/approvals/ap1/respond', 'the approval answer');
  assert.equal(respond.method, 'POST');
  assert.deepEqual(JSON.parse(respond.body), { decision: 'allow', always: true, deviceName: 'fake-pc' });
  // The answered request is gone from the mirror: its row says it ended and offers no buttons.
  await app.waitFor(() => app.execute('return document.querySelector(\'#npTest .np-row[data-id="31"] .np-meta\').textContent.endsWith(" · 종료됨")'));
  await clickOn('#npTest .np-row[data-id="32"] .np-actions .btn:nth-child(2)');
  const deny = await backend.until((e) => e.target === '/api/daemon/approvals/ap2/respond', 'the denial');
  assert.deepEqual(JSON.parse(deny.body), { decision: 'deny', deviceName: 'fake-pc' });
  assert.equal(await app.execute('return document.querySelectorAll(\'#npTest .np-row[data-id="31"] .np-actions\').length'), 0);
  assert.deepEqual(await app.execute('return window.__jumps'), [], 'answering does not open the row');
  await clickOn('#npTest .np-row[data-id="31"]');
  assert.deepEqual(await app.execute('return window.__jumps'), [31]);
  const read = await backend.until((e) => e.method === 'POST' && e.target === '/api/notifications/read', 'the read mark');
  assert.deepEqual(JSON.parse(read.body), { ids: [31] });
});
