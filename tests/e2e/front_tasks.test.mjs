// The task dashboard, its detail, the new-task sheet and the orchestration run sheet in the real app,
// against the fake daemon's tasks and runs and the fake backend's computer list, driven with real
// clicks at on-screen positions. HVN_SHOTS=<dir> keeps screenshots of the dashboard and the detail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { daemonControl, daemonLog } from './harness.mjs';
import { press, sendKeys, startWorkspaceApp, typed } from './front_terminal_support.mjs';

const HOUR = 3600000;
const now = Date.now();
// Outside text carrying markup: it must show as text, never become elements.
const MARKUP_TITLE = 'Fix <b>flaky</b> test';
const MARKUP_CHECK = '<img src=x onerror="window.__pwned=1">lint';
const MARKUP_QUESTION = 'Which DB? <script>window.__pwned=1</script>';

const run = (id, over) => ({
  id, idx: 1, agent: 'claude', state: 'running', cwd: `.halvane/worktrees/${id}`, tid: null, branch: `halvane/${id}`,
  workspaceId: null, terminalAlive: true, op: null, lastOp: null, diff: { files: 0, additions: 0, deletions: 0 },
  commits: { ahead: 0 }, updatedAt: now - HOUR, lastActivityAt: now - HOUR, ...over,
});

const TASKS = {
  items: [
    {
      id: 'ta', title: 'Add a login page', state: 'open', base: 'main', workspaceId: 'w1', prompt: 'Build the login page',
      repo: { name: 'proj', path: 'proj', subdir: '', github: { owner: 'me', name: 'proj' } }, updatedAt: now,
      runs: [
        run('ta-1', {
          state: 'review_ready', tid: 3, dirty: true, diff: { files: 2, additions: 10, deletions: 3 }, commits: { ahead: 1 }, pushed: true,
          pr: { number: 12, url: 'https://example.invalid/pr/12', state: 'open', isDraft: false, mergeable: 'MERGEABLE',
            checks: { status: 'passing', items: [{ name: MARKUP_CHECK, status: 'passing' }] } },
        }),
        run('ta-2', { idx: 2, agent: 'codex', state: 'creating' }),
      ],
    },
    {
      id: 'tb', title: MARKUP_TITLE, state: 'open', base: 'main', workspaceId: 'w1', prompt: 'fix it',
      repo: { name: 'proj', path: 'proj', github: null }, updatedAt: now,
      runs: [run('tb-1', { state: 'failed', error: { code: 'AGENT_LAUNCH_FAILED' } })],
    },
    {
      id: 'td', title: 'Tidy the styles', state: 'open', base: 'main', workspaceId: 'w1', prompt: 'tidy',
      repo: { name: 'proj', path: 'proj', github: null }, updatedAt: now - 2 * HOUR,
      runs: [run('td-1', { state: 'review_ready', diff: { files: 1, additions: 1, deletions: 1 }, updatedAt: now - 2 * HOUR, lastActivityAt: now - 2 * HOUR })],
    },
    {
      id: 'tc', title: 'Old work', state: 'merged', base: 'main', workspaceId: 'w1', winnerRunId: 'tc-1', closedAt: now - 2 * HOUR,
      repo: { name: 'proj', path: 'proj' }, runs: [run('tc-1', { state: 'merged' })],
    },
  ],
  diffs: {
    'ta-1': [
      { path: 'src/login.js', diffText: '@@ -1,2 +1,3 @@\n const a = 1;\n-const b = 2;\n+const b = 3;\n+export { a, b };\n@@ -10,2 +11,2 @@\n function f() {\n-  return 1;\n+  return <b>2</b>;\n',
        truncated: false, omitted: false, binary: false },
      { path: 'src/big.js', diffText: '@@ -1 +1 @@\n-old\n+new\n', truncated: false, omitted: true, binary: false },
    ],
  },
  gh: { ghInstalled: true, ghAuthed: true },
  conflicts: { 'td-1': ['src/a.css', 'src/<b>b</b>.css'] },
  agents: [{ id: 'claude', name: 'Claude', installed: true, models: [] }, { id: 'codex', name: 'Codex', installed: true, models: [] }],
  faults: { 'task.create': [{ code: 'TIMEOUT', error: 'the answer was lost', afterRun: true }] },
  orch: {
    runs: [{
      id: 'run1', objective: 'Refactor the API\nin three parts', cwd: 'proj', state: 'active', createdAt: now - HOUR,
      coordinator: { cwd: 'proj', tid: 1, agent: 'claude' }, gates: [], tasks: [],
      workers: [
        { dispatchId: 'd1', title: 'Split handlers', agent: 'codex', cwd: 'proj', tid: 2, terminal: 'owned', state: 'ready', uiState: 'asking',
          phase: 'reading', question: { id: 'q1', text: MARKUP_QUESTION, options: ['Postgres', 'SQLite'] }, placement: 'current', createdAt: 1 },
        { dispatchId: 'd2', title: 'Write tests', agent: 'claude', cwd: 'proj', tid: 4, terminal: 'owned', state: 'succeeded',
          uiState: 'succeeded', result: { summary: 'All green' }, placement: 'worktree', branch: 'b2', createdAt: 2 },
      ],
    }],
    notes: [], sessions: [],
  },
};

// Another computer, reached through the backend's plain relay.
const RELAY = {
  serverCaps: ['task.v1'],
  hosts: {
    42: { caps: ['task.v1', 'orch.v1', 'dispatch.v1'] },
    7: {
      caps: ['task.v1', 'orch.v1'], online: true, gh: null,
      items: [{ id: 'r-task', title: 'Remote <u>work</u>', state: 'open', base: 'main', repo: { name: 'srv', path: 'srv' },
        runs: [run('r-run', { state: 'creating', agent: 'gemini' })] }],
      orch: { runs: [{ id: 'rrun', objective: 'Remote run', cwd: 'srv', state: 'active', coordinator: { cwd: 'srv', tid: 1 },
        workers: [{ dispatchId: 'rd', title: 'Far worker', cwd: 'srv', tid: 3, terminal: 'owned', state: 'ready', uiState: 'asking',
          question: { id: 'rq', text: 'Go on?', options: ['yes', 'no'] }, placement: 'current', createdAt: 1 }] }], notes: [], sessions: [] },
    },
  },
};

let s;

before(async () => {
  const seed = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnt-'));
  fs.writeFileSync(path.join(seed, 'relay.json'), JSON.stringify(RELAY));
  s = await startWorkspaceApp({
    script: { tasks: TASKS },
    routes: [{ method: 'GET', path: '/api/daemon/devices', body: JSON.stringify({
      devices: [{ id: 42, name: 'fake-pc', online: true }, { id: 7, name: 'remote-pc', online: true }, { id: 9, name: 'phone', role: 'controller' }],
      currentDeviceId: 42,
    }) }],
    backendArgs: ['--task-relay', path.join(seed, 'relay.json')],
  });
  s.seed = seed;
  await s.app.setWindowRect({ width: 1360, height: 900 });
  // The texts asserted are the system's own Korean ones.
  await s.app.execute(`localStorage.setItem('hvn.lang', 'ko'); window.__before = 1; setTimeout(() => location.reload(), 0); return true;`);
  await s.app.waitFor(() => s.app.execute('return window.__before === undefined && document.documentElement.dataset.booted === "1"'), 30000);
  s.shots = process.env.HVN_SHOTS || null;
  if (s.shots) fs.mkdirSync(s.shots, { recursive: true });
});

after(async () => {
  await s?.stop();
  if (s?.seed) fs.rmSync(s.seed, { recursive: true, force: true });
});

const app = () => s.app;
const home = () => s.app.home;
const requests = (cmd) => daemonLog(home(), 'request').filter((e) => e.cmd === cmd)
  .map((e) => JSON.parse(Buffer.from(e.raw, 'base64').toString('utf8')).args);

// The centre of the first visible element matching `selector` (and holding `text`, when given).
async function centre(selector, text) {
  return app().waitFor(() => app().execute(`
    const [sel, text] = arguments;
    const hit = [...document.querySelectorAll(sel)].find((e) => e.getClientRects().length && (text == null || e.textContent.includes(text)));
    if (!hit) return null;
    hit.scrollIntoView({ block: 'nearest' });
    const r = hit.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];`, [selector, text ?? null]), 15000);
}

async function click(selector, text) {
  const [x, y] = await centre(selector, text);
  await app().client.click(x, y);
}

const texts = (selector) => app().execute(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);`, [selector]);

async function shot(name) {
  if (!s.shots) return;
  const png = await app().client.session('GET', '/screenshot');
  fs.writeFileSync(path.join(s.shots, `${name}.png`), Buffer.from(png, 'base64'));
}

test('the dashboard groups the daemon\'s tasks by state, outside text as text', async () => {
  await app().run(`(await import('/js/tasks/tasks-view.js')).openTasksDashboard({}); return true;`);
  await app().waitFor(async () => (await texts('.tk-card')).length >= 3, 15000);
  const groups = await app().execute(`return [...document.querySelectorAll('.tk-group')].map((g) => [g.dataset.group,
    g.querySelector('.tk-count').textContent, [...g.querySelectorAll('.tk-card')].map((c) => c.dataset.runId || c.dataset.taskId)]);`);
  assert.deepEqual(groups, [
    ['needs_input', '1', ['tb-1']], ['working', '1', ['ta-2']], ['review_ready', '2', ['ta-1', 'td-1']], ['done', '1', []],
  ], 'done is folded at first');
  const failed = await app().execute(`const c = document.querySelector('.tk-card[data-run-id="tb-1"]');
    return [c.querySelector('.tk-task-title').textContent, c.querySelector('.tk-task-title').children.length,
      [...c.querySelectorAll('.tk-actions button')].map((b) => b.textContent), c.querySelector('.tk-status-text').textContent];`);
  assert.deepEqual(failed, [MARKUP_TITLE, 0, ['다시 열기', '프롬프트 다시 보내기', '폐기'], '에이전트를 실행하지 못했어요']);
  assert.match((await texts('.tk-card[data-run-id="ta-1"] .tk-status-text'))[0], /^리뷰 준비 · 파일 2개 · \+10 −3 · 커밋 1개 · PR #12 · 검사 통과$/);
  await click('.tk-group[data-group="done"] .tk-group-head');
  await app().waitFor(async () => (await texts('.tk-group[data-group="done"] .tk-card .tk-status-text'))[0] === '머지됨 · halvane/tc-1 → main');
  await shot('dashboard');
});

test('a task\'s detail shows its runs and a review of the selected run\'s changes', async () => {
  await click('.tk-card[data-run-id="ta-1"] .tk-agent');
  await app().waitFor(async () => (await texts('.tk-run .tk-run-head')).length === 2, 15000);
  assert.deepEqual(await texts('.tk-run .tk-run-head'), ['실행 1 · Claude', '실행 2 · Codex']);
  assert.deepEqual(await texts('.tk-detail-title'), ['Add a login page']);
  const check = await app().execute(`const e = document.querySelector('.tk-pr .tk-check-item span:last-child'); return [e.textContent, e.children.length];`);
  assert.deepEqual(check, [MARKUP_CHECK, 0]);
  await click('.tk-run[data-run-id="ta-1"] button[data-action="review"]');
  await app().waitFor(async () => (await texts('.tk-review .rv-path')).join() === 'src/login.js', 15000);
  assert.deepEqual(await texts('.tk-review .rv-add .rv-text'), ['const b = 3;', 'export { a, b };', '  return <b>2</b>;']);
  assert.deepEqual(await texts('.tk-review .rv-del .rv-text'), ['const b = 2;', '  return 1;']);
  assert.deepEqual(await texts('.tk-review .rv-at'), ['login.js 1/2']);
  assert.equal(await app().execute(`return document.querySelectorAll('.tk-review .rv-text b').length`), 0);
  assert.deepEqual(await texts('.tk-review .rv-send-comments'), ['코멘트 에이전트에게 보내기']);
  assert.equal(await app().execute(`return document.querySelector('.tk-review .rv-send-comments').disabled`), true, 'nothing to send yet');
  await shot('detail');
});

test('the review: a rejected hunk and a line comment reach the run\'s terminal; a failed send keeps them', async () => {
  const sent = () => s.backend.requests.filter((r) => r.target === '/api/daemon/chat/input').map((r) => JSON.parse(r.body));
  await click('.tk-review .rv-hunk[data-hunk="1"] .rv-reject');
  await app().waitFor(() => app().execute(`return !!document.querySelector('.tk-review .rv-hunk[data-hunk="1"] .rv-reject.on')`));
  await click('.tk-review .rv-hunk[data-hunk="0"] .rv-add .rv-comment-btn');
  await centre('.tk-review .rv-box textarea');
  await click('.tk-review .rv-box textarea');
  await sendKeys(app(), typed('Keep b at 2'));
  await click('.tk-review .rv-box .rv-add');
  await app().waitFor(async () => (await texts('.tk-review .rv-comment-text')).join() === 'Keep b at 2');
  // The file left out of the large diff is fetched alone when the user moves to it.
  await click('.tk-review .rv-next');
  await app().waitFor(async () => (await texts('.tk-review .rv-add .rv-text')).join() === 'new', 15000);
  assert.deepEqual(requests('task.diff').filter((a) => a.file).map((a) => [a.runId, a.file]), [['ta-1', 'src/big.js']]);
  await shot('review');

  await s.backend.route({ method: 'POST', path: '/api/daemon/chat/input', status: 500, body: JSON.stringify({ message: 'terminal busy' }) });
  await click('.tk-review .rv-send-comments');
  // The server's own sentence is not shown: the failure is worded from its status, in the app's language.
  const trouble = (await app().run(`const { t } = await import('/js/i18n/index.js'); return t(args[0]);`,
    ['서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요'])).value;
  await app().waitFor(async () => (await texts('.tk-review .rv-status')).join() === trouble, 15000);
  const text = '리뷰 코멘트 (Add a login page)\n- src/login.js:2 Keep b at 2\n- src/login.js hunk 1 [reject]';
  assert.deepEqual(sent(), [{ cwd: '.halvane/worktrees/ta-1', tid: 3, text, submit: true, hostDeviceId: 42 }]);
  await click('.tk-review .rv-prev');
  await app().waitFor(async () => (await texts('.tk-review .rv-comment-text')).join() === 'Keep b at 2');

  await s.backend.route({ method: 'POST', path: '/api/daemon/chat/input', status: 200, body: '{}' });
  await click('.tk-review .rv-send-comments');
  await app().waitFor(async () => (await texts('.tk-review .rv-status')).join() === '코멘트 0개', 15000);
  assert.deepEqual(sent().map((b) => b.text), [text, text]);
  assert.deepEqual(await texts('.tk-review .rv-comment-text'), []);
  assert.equal(await app().execute(`return document.querySelectorAll('.tk-review .on').length`), 0, 'decisions are cleared');
  assert.equal(await app().execute(`return document.querySelector('.tk-review .rv-send-comments').disabled`), true);
});

test('discarding a run that still holds work asks again; no leaves it, yes discards it', async () => {
  const discards = () => requests('task.discard').map((a) => [a.runId, a.force]);
  await click('.tk-selected-run button[data-action="discard"]');
  await centre('.tk-confirm button[data-action="confirm-no"]');
  assert.match((await texts('.tk-confirm-text'))[0], /^미커밋 변경 2개 파일은 30일 동안/);
  await click('.tk-confirm button[data-action="confirm-no"]');
  await app().waitFor(async () => (await texts('.tk-confirm')).length === 0);
  assert.deepEqual(discards(), [['ta-1', false]]);
  const kept = (await daemonControl(home(), { op: 'tasks' })).items.find((t) => t.id === 'ta').runs[0];
  assert.equal(kept.state, 'review_ready');

  await click('.tk-selected-run button[data-action="discard"]');
  await click('.tk-confirm button[data-action="confirm-yes"]');
  await app().waitFor(() => discards().length === 3, 15000);
  assert.deepEqual(discards(), [['ta-1', false], ['ta-1', false], ['ta-1', true]]);
  const ids = requests('task.discard').map((a) => a.opId);
  assert.equal(new Set(ids).size, 3, 'every send has its own operation id');
  await app().waitFor(async () => (await daemonControl(home(), { op: 'tasks' })).items.find((t) => t.id === 'ta').runs[0].state === 'discarded');
});

test('a new task from the sheet reaches the daemon with one operation id that survives a retry', async () => {
  const before = (await daemonControl(home(), { op: 'tasks' })).items.length;
  await click('.tk-topbar button[data-action="new-task"]');
  await app().waitFor(async () => (await texts('.tk-new-task .tk-agent-chip.on')).length === 1, 15000);
  await app().waitFor(() => app().execute(`return !!document.querySelector('.tk-new-task select') && document.querySelectorAll('.tk-new-task select').length >= 2`), 15000);
  await click('.tk-new-task .tk-prompt-input');
  await sendKeys(app(), typed('Add a signup form'));
  await app().waitFor(() => app().execute(`return !document.querySelector('.tk-new-task button[data-action="start"]').disabled`), 15000);
  await click('.tk-new-task button[data-action="start"]');
  await app().waitFor(async () => (await texts('.tk-new-task .tk-sheet-status'))[0] === '응답이 늦어요. 잠시 뒤 상태를 다시 확인하세요', 15000);
  assert.equal(requests('task.create').length, 1, 'an uncertain failure is not sent again by itself');
  await app().waitFor(() => app().execute(`return !document.querySelector('.tk-new-task button[data-action="start"]').disabled`));
  await click('.tk-new-task button[data-action="start"]');
  await app().waitFor(async () => (await texts('.tk-new-task')).length === 0, 15000);
  const creates = requests('task.create');
  assert.equal(creates.length, 2);
  assert.equal(creates[0].opId, creates[1].opId);
  assert.deepEqual([creates[1].repo, creates[1].base, creates[1].prompt, creates[1].agents, creates[1].workspaceId],
    ['proj', 'main', 'Add a signup form', [{ id: 'claude', count: 1 }], 'w1']);
  const items = (await daemonControl(home(), { op: 'tasks' })).items;
  assert.equal(items.length, before + 1, 'the retry made no second task');
  const made = items[items.length - 1];
  await app().waitFor(async () => (await texts('.tk-detail-title')).includes('Add a signup form'), 15000);
  assert.equal(made.prompt, 'Add a signup form');
});

test('an orchestration run lists its coordinator and workers, and a worker\'s question is answered', async () => {
  await app().waitFor(() => app().run(`const { state } = await import('/js/core/store.js'); return (state.orch.byHost['42']?.runs || []).length === 1;`)
    .then((r) => r.value), 15000);
  await app().run(`(await import('/js/orch/orch-view.js')).openOrchSheet({ host: 42, runId: 'run1' }); return true;`);
  await centre('.orch-sheet .orch-worker');
  assert.deepEqual(await texts('.orch-sheet .tk-sheet-title'), ['Refactor the API']);
  assert.deepEqual(await texts('.orch-sheet .orch-status > span'), ['워커 2개 · 확인 필요 1 · 완료 1']);
  assert.deepEqual(await texts('.orch-sheet button[data-action="coordinator"]'), ['코디네이터 터미널 열기']);
  assert.deepEqual(await texts('.orch-sheet .orch-worker-title'), ['Split handlers', 'Write tests']);
  assert.deepEqual(await texts('.orch-sheet .orch-worker-line'), ['질문 중 · 읽는 중 · 같은 폴더', '완료 · 전용 작업 폴더']);
  const q = await app().execute(`const e = document.querySelector('.orch-question-text'); return [e.textContent, e.children.length];`);
  assert.deepEqual(q, [MARKUP_QUESTION, 0]);
  await shot('orchestration');
  await click('.orch-sheet input.orch-reply');
  await sendKeys(app(), typed('Use SQLite'));
  await click('.orch-sheet button[data-action="reply"]');
  await app().waitFor(async () => (await texts('.orch-sheet .orch-question')).length === 0, 15000);
  assert.deepEqual(requests('orch.reply'), [{ id: 'q1', body: 'Use SQLite' }]);
  const worker = (await daemonControl(home(), { op: 'tasks' })).orch.runs[0].workers[0];
  assert.deepEqual([worker.lastReply, worker.uiState], ['Use SQLite', 'working']);
  assert.equal(await app().execute('return window.__pwned === undefined'), true);
});

test('another computer\'s tasks and runs come through the backend\'s relay, and its worker is answered there', async () => {
  const relayed = () => s.backend.requests.filter((r) => /^\/api\/daemon\/(task|orch)$/.test(r.target)).map((r) => {
    const b = JSON.parse(r.body);
    return [r.target, b.method, b.hostDeviceId];
  });
  await app().run(`(await import('/js/tasks/tasks-view.js')).openTasksDashboard({ host: 7 }); return true;`);
  await app().waitFor(async () => (await texts('.tk-card .tk-task-title')).join() === 'Remote <u>work</u>', 15000);
  assert.deepEqual(await texts('.tk-topbar .tk-pc'), ['remote-pc']);
  assert.deepEqual(await texts('.tk-card .tk-host'), ['remote-pc']);
  assert.ok(relayed().some(([p, m, h]) => p === '/api/daemon/task' && m === 'task.list' && h === 7));
  assert.ok(!relayed().some(([, , h]) => h === 42 || h === 9), 'this computer goes through its own daemon; phones are no computers');
  await app().waitFor(() => app().run(`const { state } = await import('/js/core/store.js'); return (state.orch.byHost['7']?.runs || []).length === 1;`)
    .then((r) => r.value), 15000);
  await app().run(`(await import('/js/orch/orch-view.js')).openOrchSheet({ host: 7, runId: 'rrun' }); return true;`);
  await click('.orch-sheet .orch-question button[data-action="option"]', 'yes');
  await app().waitFor(async () => (await texts('.orch-sheet .orch-question')).length === 0, 15000);
  assert.ok(relayed().some(([p, m, h]) => p === '/api/daemon/orch' && m === 'orch.reply' && h === 7));
  const reply = s.backend.requests.map((r) => (r.target === '/api/daemon/orch' ? JSON.parse(r.body) : null)).find((b) => b && b.method === 'orch.reply');
  assert.deepEqual(reply.params, { id: 'rq', body: 'yes' });
  await click('.orch-sheet button[data-action="close"]');
  await app().run(`(await import('/js/tasks/tasks-view.js')).openTasksDashboard({ host: 42 }); return true;`);
});

test('keyboard: arrows move the cursor over the rows; with one column Escape closes the detail, then the dashboard', async () => {
  await app().run(`(await import('/js/tasks/tasks-view.js')).openTasksDashboard({ host: 42 }); return true;`);
  await click('.tk-card[data-run-id="tb-1"] .tk-agent');
  await app().waitFor(async () => (await texts('.tk-detail-title')).join() === MARKUP_TITLE, 15000);
  assert.equal(await app().execute(`return document.querySelector('.tasks-view').classList.contains('one-col')`), true);
  await sendKeys(app(), press('\uE00C'));
  await app().waitFor(async () => (await texts('.tk-detail-title')).length === 0 && (await texts('.tk-card')).length > 0);
  assert.equal(await app().execute(`return document.querySelector('.tasks-view').classList.contains('has-detail')`), false);
  const cursor = () => app().execute(`return document.querySelector('.tk-card.cursor')?.dataset.k ?? null`);
  const order = await app().execute(`return [...document.querySelectorAll('.tk-card')].map((c) => c.dataset.k)`);
  assert.equal(await cursor(), order[0], 'the clicked row holds the cursor');
  await sendKeys(app(), [...press('\uE015'), ...press('\uE015')]);
  await app().waitFor(async () => (await cursor()) === order[2]);
  await sendKeys(app(), press('\uE013'));
  await app().waitFor(async () => (await cursor()) === order[1]);
  await sendKeys(app(), press('\uE00C'));
  await app().waitFor(() => app().run(`const { state } = await import('/js/core/store.js'); return state.view === 'workspace';`).then((r) => r.value));
  assert.equal(await app().execute(`return document.querySelector('.tasks-view').hidden`), true);
});

test('a local merge that stops on conflicts shows the conflict and its paths, though the operation itself went fine', async () => {
  await app().run(`(await import('/js/tasks/tasks-view.js')).openTasksDashboard({ host: 42 }); return true;`);
  await click('.tk-card[data-run-id="td-1"] .tk-agent');
  await app().waitFor(async () => (await texts('.tk-detail-title')).join() === 'Tidy the styles', 15000);
  assert.deepEqual(await texts('.tk-selected-run .tk-run-actions button'), ['로컬 머지', '커밋', '변경 확인', '폐기']);
  await click('.tk-selected-run button[data-action="merge-local"]');
  await click('.tk-sheet button[data-action="submit"]');
  await app().waitFor(async () => (await texts('.tk-opline.conflict .tk-paths li')).length === 2, 20000);
  assert.deepEqual(await texts('.tk-opline.conflict .tk-paths li'), ['src/a.css', 'src/<b>b</b>.css']);
  assert.deepEqual((await texts('.tk-opline.conflict .tk-err')), ['충돌이 났어요']);
  const merges = requests('git.merge.local');
  assert.equal(merges.length, 1);
  assert.deepEqual([merges[0].runId, merges[0].method, merges[0].discardOthers], ['td-1', 'merge', false]);
});

test('the sidebar lists the workspace\'s open tasks, and a click on a task row opens its detail', async () => {
  // The merge sheet of the test before is still open.
  await sendKeys(app(), press('\uE00C'));
  await app().waitFor(async () => (await texts('.tk-sheet')).length === 0);
  await app().run(`(await import('/js/tasks/tasks-view.js')).closeTasksDashboard(); return true;`);
  await centre('.sb-task[data-task="w1:tb"]');
  const rows = await app().execute(`return [...document.querySelectorAll('.sb-group[data-ws="w1"] .sb-task')].map((r) =>
    [r.dataset.task, r.querySelector('.sb-lead').textContent, r.querySelector('.sb-lead').children.length])`);
  assert.deepEqual(rows, [
    ['w1:tb', MARKUP_TITLE, 0], ['w1:ta', 'Add a login page', 0], ['w1:td', 'Tidy the styles', 0], ['w1:t1', 'Add a signup form', 0],
  ],
    'waiting for the user first; outside text as text');
  await shot('sidebar');
  await click('.sb-task[data-task="w1:tb"] .sb-lead');
  await app().waitFor(async () => (await texts('.tk-detail-title')).join() === MARKUP_TITLE, 15000);
  assert.equal(await app().run(`const { state } = await import('/js/core/store.js'); return state.view;`).then((r) => r.value), 'tasks');
});

test('a task list answered without its list keeps the computer\'s tasks and says the read failed', async () => {
  await app().run(`(await import('/js/tasks/tasks-view.js')).openTasksDashboard({}); return true;`);
  // The list itself, not the detail of the test before (one column at this width).
  if (await app().execute(`return !!document.querySelector('.tk-back')`)) await click('.tk-back');
  const cards = () => app().execute(`return [...document.querySelectorAll('.tk-card')].filter((c) => c.getClientRects().length)
    .map((c) => c.dataset.runId || c.dataset.taskId || c.dataset.k);`);
  await app().waitFor(async () => (await cards()).length >= 3, 15000);
  const sidebar = () => app().execute(`return [...document.querySelectorAll('.sb-task')].map((r) => r.dataset.task);`);
  const before = [await cards(), await sidebar()];
  assert.ok(before[0].includes('tb-1') && before[1].includes('w1:tb'), JSON.stringify(before));
  assert.deepEqual(await texts('.tk-banner'), []);
  // This computer's daemon answers the list with a success that carries no list.
  const ctl = path.join(home(), '.fake-daemon', 'script.json');
  const script = JSON.parse(fs.readFileSync(ctl, 'utf8'));
  fs.writeFileSync(ctl, JSON.stringify({ ...script, replies: { 'task.list': { line: { ok: true, result: { caps: { gh: null } } } } } }));
  try {
    const asked = requests('task.list').length;
    await click('.tk-topbar button[data-action="refresh"]');
    await app().waitFor(async () => (await texts('.tk-banner.err')).length === 1, 15000);
    assert.ok(requests('task.list').length > asked);
    assert.deepEqual(await texts('.tk-banner.err'), ['fake-pc · 실패했어요새로고침']);
    assert.deepEqual([await cards(), await sidebar()], before, 'the tasks held stay on the dashboard and in the sidebar');
    await shot('list-failed');
  } finally {
    fs.writeFileSync(ctl, JSON.stringify(script));
  }
  // Once the daemon answers with its list again, the next read clears the failure.
  await click('.tk-topbar button[data-action="refresh"]');
  await app().waitFor(async () => (await texts('.tk-banner')).length === 0, 15000);
  assert.deepEqual([await cards(), await sidebar()], before);
});
