// The issues place on the whole page over the scripted bridge: a page-side daemon answers the
// orchestration relay, and the test drives the list and the sheet with real clicks and keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

const BOOT = {
  consume_install_onboarding_reset: false,
  ui_state_load: null,
  ui_state_save: null,
  daemon_status: { paired: true, running: true, deviceId: 42 },
  update_check: { available: false },
  fetch_workspaces: [{ id: 1, name: 'app', localPath: 'work/app', compute: 'local', hostDeviceId: 42 }],
  fetch_me: { id: 7, nickname: 'kim' },
  fetch_devices: { devices: [], currentDeviceId: 42 },
  notif_list: { notifications: [] },
  back_api: { approvals: [] },
  notification_permission_state: 'granted',
  debug_log: null,
  preview_shield: null,
  fs_abs: '/home/kim',
  fs_read_b64: { base64: 'iVBORw0KGgo=', size: 8 },
  clipboard_paths: [],
  clipboard_image_png: null,
};

// The daemon's issue methods, in the page: own issues kept in memory; the methods named in
// `window.__holdIssue` wait until `window.__releaseIssue()`.
const DAEMON = `(args) => {
  const s = (window.__iss ||= { seq: 0, clock: 1000, items: new Map(), waiting: [] });
  const a = args.args || {};
  const touch = (i) => { s.clock += 1; i.updatedAt = s.clock; return { issue: JSON.parse(JSON.stringify(i)) }; };
  const run = () => {
    switch (args.cmd) {
      case 'orch.issueList': return { issues: [...s.items.values()], sources: [] };
      case 'orch.issueCreate': {
        s.seq += 1;
        const i = { id: 'iss-' + s.seq, key: 'H-' + s.seq, number: s.seq, title: '', body: '', status: 'todo', priority: 'none',
          labels: [], cwd: '', attachments: [], source: { provider: a.provider } };
        for (const k of ['title', 'body', 'status', 'priority', 'cwd', 'labels']) if (a[k] !== undefined) i[k] = a[k];
        s.items.set(i.id, i);
        return touch(i);
      }
      case 'orch.issueUpdate': {
        const i = s.items.get(a.id);
        for (const k of ['title', 'body', 'status', 'priority', 'cwd', 'labels']) if (a[k] !== undefined) i[k] = a[k];
        return touch(i);
      }
      case 'orch.issueDelete': s.items.delete(a.id); return {};
      case 'orch.issueAttach': {
        const i = s.items.get(a.id);
        i.attachments.push({ id: a.attId, path: a.path, name: a.name, image: /\\.png$/.test(a.path) });
        return touch(i);
      }
      case 'orch.issueStart': {
        const i = s.items.get(a.id);
        i.status = 'in_progress';
        return { started: { taskId: 'task-1' }, ...touch(i) };
      }
      default: throw 'UNKNOWN_METHOD: ' + args.cmd;
    }
  };
  if ((window.__holdIssue || []).includes(args.cmd)) return new Promise((r) => s.waiting.push(() => r(run())));
  return run();
}`;

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

async function boot() {
  await view.open('/__test__/blank.html');
  await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "ko"); localStorage.setItem("hvn.setupDone.7", "1");');
  await view.open('/index.html', BOOT);
  await view.answerWith('orch_local', DAEMON);
  await view.waitFor(() => view.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  await view.run('(await import("/js/issues/issues-view.js")).openIssues();');
}



const issueCalls = async () => (await view.calls('orch_local')).map((c) => c.args)
  .filter((a) => String(a.cmd).startsWith('orch.issue') && a.cmd !== 'orch.issueList');


test('a new issue: typing during its creation is saved right after, the body autosaves, a file attaches, start goes out', async () => {
  await boot();
  await view.waitFor(async () => (await view.calls('orch_local')).some((c) => c.args.cmd === 'orch.issueList'));
  const list = (await view.calls('orch_local')).find((c) => c.args.cmd === 'orch.issueList');
  assert.deepEqual(list.args.args, { cwds: ['work/app'], fresh: false });
  await view.waitFor(() => view.execute('return document.querySelector(".iss-empty-title")?.textContent === "작업이 없어요"'));

  await view.clickOn('.iss-new');
  await view.waitFor(() => view.execute('return document.activeElement?.classList.contains("iss-title-input")'));
  await view.execute('window.__holdIssue = ["orch.issueCreate"];');
  await view.keys('Fix login');
  await view.waitFor(async () => (await issueCalls()).length === 1, 3000);
  await view.keys(' now');
  assert.equal((await issueCalls()).length, 1, 'nothing more goes out while the creation is in flight');
  await view.execute('window.__holdIssue = []; for (const w of window.__iss.waiting.splice(0)) w();');
  await view.waitFor(async () => (await issueCalls()).some((c) => c.args.title === 'Fix login now'), 3000);
  let calls = await issueCalls();
  assert.equal(calls[0].cmd, 'orch.issueCreate');
  assert.ok(calls[0].args.title && 'Fix login'.startsWith(calls[0].args.title), calls[0].args.title);
  assert.deepEqual(
    { provider: calls[0].args.provider, draft: calls[0].args.draft, cwd: calls[0].args.cwd },
    { provider: 'halvane', draft: true, cwd: 'work/app' }, 'a new issue takes the active workspace',
  );
  assert.equal(calls.filter((c) => c.cmd === 'orch.issueCreate').length, 1);
  assert.deepEqual(calls.at(-1), { cmd: 'orch.issueUpdate', args: { id: 'iss-1', title: 'Fix login now' } });
  await view.waitFor(() => view.execute('return document.querySelector(".iss-save-state")?.textContent === "저장됨"'));

  // The body: Enter moves from the title to the editor; typing there autosaves the markdown.
  await view.keys('\uE007');
  await view.waitFor(() => view.execute('return !!document.activeElement?.closest(".ProseMirror")'));
  await view.keys('Steps: open the page');
  await view.waitFor(async () => (await issueCalls()).some((c) => c.args.body === 'Steps: open the page'), 3000);

  // A selection shows the bubble bar; its bold button formats the selection, which saves as markdown.
  await view.keys(['\uE008', '\uE011']);
  await view.waitFor(() => view.execute('return document.querySelector(".ie-bubble")?.hidden === false'));
  await view.clickOn('.ie-bubble [data-cmd="bold"]');
  await view.waitFor(async () => (await issueCalls()).some((c) => c.args.body === '**Steps: open the page**'), 3000);
  await view.keys('\uE010');

  // A file pasted from the clipboard is attached by its path and shown in the body.
  await view.answer('clipboard_paths', ['/home/kim/shots/a.png']);
  await view.execute('window.__fake_paste = new DataTransfer(); window.__fake_paste.setData("text/plain", ""); document.querySelector(".ProseMirror").dispatchEvent(new ClipboardEvent("paste", { clipboardData: window.__fake_paste, bubbles: true, cancelable: true }));');
  await view.waitFor(async () => (await issueCalls()).some((c) => c.cmd === 'orch.issueAttach'), 3000);
  const attach = (await issueCalls()).find((c) => c.cmd === 'orch.issueAttach').args;
  assert.equal(attach.id, 'iss-1');
  assert.equal(attach.path, '/home/kim/shots/a.png');
  assert.equal(attach.name, 'a.png');
  assert.match(attach.attId, /^[0-9a-f]{10}$/);
  await view.waitFor(async () => (await issueCalls()).some((c) => c.cmd === 'orch.issueUpdate' && String(c.args.body).includes(`(att:${attach.attId})`)), 3000);
  assert.deepEqual((await view.calls('fs_read_b64')).map((c) => c.args.rel), ['shots/a.png'], 'the thumbnail is read by its home path');
  await view.waitFor(() => view.execute('return !!document.querySelector(".ie-img img")'));
  await view.screenshot('issue-sheet');

  await view.clickOn('.iss-startbtn');
  await view.waitFor(async () => (await issueCalls()).some((c) => c.cmd === 'orch.issueStart'), 3000);
  calls = await issueCalls();
  assert.deepEqual(calls.find((c) => c.cmd === 'orch.issueStart').args, { id: 'iss-1', mode: 'task', agent: 'claude', cwd: 'work/app' });
  await view.waitFor(() => view.execute('return !document.querySelector(".iss-sheet")'), 3000);
  await view.waitFor(() => view.execute('return document.querySelector(".iss-row .iss-rtitle")?.textContent === "Fix login now"'), 3000);
});

test('issue bodies from others keep no script links or raw HTML, and opening and closing writes nothing', async () => {
  await boot();
  await view.execute(`window.__iss = { seq: 1, clock: 5000, waiting: [], items: new Map([['iss-9', {
    id: 'iss-9', key: 'H-9', number: 9, title: 'Theirs', status: 'todo', priority: 'high', labels: ['x'], cwd: 'work/app',
    attachments: [], updatedAt: 5000, source: { provider: 'halvane' },
    body: '[bad](javascript:alert(1)) [ok](https://example.org) <img src=x onerror="window.__pwned=1"> <b>bold</b>\\n\\n![p](data:image/png;base64,AAAA)',
  }]]) };`);
  await view.run('(await import("/js/issues/issues-view.js")).refreshIssues();');
  await view.clickOn('.iss-row[data-issue="iss-9"]');
  await view.waitFor(() => view.execute('return !!document.querySelector(".ProseMirror a")'));
  const doc = await view.execute(`const pm = document.querySelector('.ProseMirror'); return {
    hrefs: [...pm.querySelectorAll('a')].map((a) => a.getAttribute('href')),
    imgs: pm.querySelectorAll('img').length, bold: pm.querySelectorAll('b, strong').length,
    text: pm.textContent, pwned: !!window.__pwned };`);
  assert.deepEqual(doc.hrefs, ['https://example.org']);
  assert.equal(doc.imgs, 0);
  assert.equal(doc.bold, 0);
  assert.match(doc.text, /<img src=x onerror=/, 'raw HTML stays text');
  assert.equal(doc.pwned, false);
  await view.keys('\uE00C');
  await view.waitFor(() => view.execute('return !document.querySelector(".iss-sheet")'));
  // A closing sheet saves at once; a list load asked for afterwards comes after anything it sent.
  const loads = async () => (await view.calls('orch_local')).filter((c) => c.args.cmd === 'orch.issueList').length;
  const before = await loads();
  await view.run('await (await import("/js/issues/issues-view.js")).refreshIssues();');
  await view.waitFor(async () => (await loads()) > before);
  assert.deepEqual(await issueCalls(), [], 'an untouched sheet saves nothing');
});

test('moving an own issue from to-do to in progress on the board asks first; "status only" just updates it', async () => {
  await boot();
  await view.execute(`localStorage.setItem('hvn.issues.pref', JSON.stringify({ view: 'board' }));
    window.__iss = { seq: 1, clock: 5000, waiting: [], items: new Map([['iss-3', {
      id: 'iss-3', key: 'H-3', number: 3, title: 'Move me', body: '', status: 'todo', priority: 'none', labels: [], cwd: 'work/app',
      attachments: [], updatedAt: 5000, source: { provider: 'halvane' } }]]) };`);
  await view.run('(await import("/js/issues/issues-view.js")).refreshIssues();');
  await view.waitFor(() => view.execute('return !!document.querySelector(\'.iss-card[data-issue="iss-3"]\')'));
  const [from, to] = await view.execute(`const c = document.querySelector('.iss-card[data-issue="iss-3"]').getBoundingClientRect();
    const col = document.querySelector('.iss-col[data-status="in_progress"]').getBoundingClientRect();
    return [[c.x + 20, c.y + c.height / 2], [col.x + col.width / 2, col.y + 60]];`);
  await view.client.mouse([from, [from[0] + 10, from[1]], [(from[0] + to[0]) / 2, to[1]], to]);
  await view.waitFor(() => view.execute('return document.querySelector(".hvn-ask-title")?.textContent === "이 작업을 시작할까요?"'));
  assert.match(await view.execute('return document.querySelector(".hvn-ask-detail").textContent'), /H-3 Move me · claude · 새 브랜치에서 · app/);
  assert.equal(await view.execute('return !!document.querySelector(".iss-sheet")'), false, 'the drag opened no sheet');
  await view.clickOn('.hvn-ask [data-choice="status"]');
  await view.waitFor(async () => (await issueCalls()).length === 1);
  assert.deepEqual(await issueCalls(), [{ cmd: 'orch.issueUpdate', args: { id: 'iss-3', status: 'in_progress' } }]);
  await view.waitFor(() => view.execute('return !!document.querySelector(\'.iss-col[data-status="in_progress"] .iss-card[data-issue="iss-3"]\')'));
});
