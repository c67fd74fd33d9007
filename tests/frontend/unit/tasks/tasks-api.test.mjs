// The coded transport against a scripted daemon relay and plain relay: every road, every failure
// form, the sealed-off cache, the read retry, the capability cache and the remote agent list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setLangRuntime } from '../../../../frontend/js/i18n/index.js';
import {
  createTaskApi, createHostCaps, agentsRemoteWith, parseCodedError, isLocalHostId, newOpId, TaskError,
} from '../../../../frontend/js/tasks/tasks-api.js';

// Each scripted answer is a value to resolve with or {fail: text} to reject with.
function scripted(list, log, name) {
  return async (...args) => {
    log.push([name, ...args]);
    if (list.length === 0) throw new Error(`${name}: no scripted answer left`);
    const a = list.shift();
    if (a && a.fail !== undefined) throw a.fail;
    return a;
  };
}

function setup({ local = [], plain = [], e2ee = { ready: true, policy: 'preferred' }, isLocal = false } = {}) {
  const log = [];
  let clock = 1000;
  const api = createTaskApi({
    local: scripted(local, log, 'local'),
    backApi: scripted(plain, log, 'plain'),
    e2ee: () => e2ee,
    isLocalHost: () => isLocal,
    now: () => clock,
  });
  return { api, log, advance: (ms) => { clock += ms; } };
}

async function outcome(promise) {
  try {
    return { result: await promise };
  } catch (e) {
    assert.ok(e instanceof TaskError, `a TaskError, got ${e}`);
    const err = { code: e.code, path: e.path, message: e.message };
    if (e.sealedCode !== undefined) err.sealedCode = e.sealedCode;
    if (e.status !== undefined) err.status = e.status;
    return { error: err };
  }
}

const roads = (log) => log.map(([name, cmd]) => (name === 'local' ? cmd : 'plain'));
const REQUIRED = { ready: true, policy: 'required' };
const NOT_READY_REQUIRED = { ready: false, policy: 'required' };

test('every road and failure of one call', async () => {
  const cases = [
    ['local ok', { isLocal: true, local: [{ items: [] }] }, 'task.list', { result: { items: [] } }, ['task.list']],
    ['local coded failure', { isLocal: true, local: [{ fail: 'TASK_NOT_FOUND: no such task' }] }, 'task.get',
      { error: { code: 'TASK_NOT_FOUND', path: 'local', message: 'no such task' } }, ['task.get']],
    ['sealed ok answers r', { local: [{ ok: true, r: { items: [1] } }] }, 'task.list', { result: { items: [1] } }, ['e2ee.rpc']],
    ['sealed ok without r answers the answer', { local: [{ ok: true, v: 2 }] }, 'git.status', { result: { ok: true, v: 2 } }, ['e2ee.rpc']],
    ['sealed null result is an empty object', { local: [{ ok: true, r: null }] }, 'git.push', { result: {} }, ['e2ee.rpc']],
    ['sealed fallback goes plain once', { local: [{ fail: 'E2EE_NO_KEY: no key' }], plain: [{ success: true, data: { ok: 1 } }] },
      'git.status', { result: { ok: 1 } }, ['e2ee.rpc', 'plain']],
    ['sealed fallback under "required" refuses plain', { e2ee: REQUIRED, local: [{ fail: 'E2EE_UNSUPPORTED: old daemon' }] },
      'git.push', { error: { code: 'E2EE_REQUIRED', path: 'sealed', message: "종단간 암호화가 '항상' 으로 설정돼 있어 평문으로 보낼 수 없어요" } },
      ['e2ee.rpc']],
    ['not ready under "required" sends nothing', { e2ee: NOT_READY_REQUIRED }, 'task.list',
      { error: { code: 'E2EE_REQUIRED', path: 'sealed', message: "종단간 암호화가 '항상' 으로 설정돼 있어 평문으로 보낼 수 없어요" } }, []],
    ['not ready and preferred goes plain', { e2ee: { ready: false, policy: 'preferred' }, plain: [{ items: [] }] }, 'task.list',
      { result: { items: [] } }, ['plain']],
    ['relay time-out of a change is TIMEOUT, never plain', { local: [{ fail: 'E2EE_RELAY_FAILED: relay timed out' }] }, 'git.push',
      { error: { code: 'TIMEOUT', path: 'sealed', message: 'relay timed out', sealedCode: 'E2EE_RELAY_FAILED' } }, ['e2ee.rpc']],
    ['other relay failure keeps its code', { local: [{ fail: 'E2EE_RELAY_FAILED: host gone' }] }, 'git.push',
      { error: { code: 'E2EE_RELAY_FAILED', path: 'sealed', message: 'host gone', sealedCode: 'E2EE_RELAY_FAILED' } }, ['e2ee.rpc']],
    ['uncoded sealed failure (socket read limit) is TIMEOUT', { local: [{ fail: 'read: Resource temporarily unavailable' }] },
      'task.create', { error: { code: 'TIMEOUT', path: 'sealed', message: 'read: Resource temporarily unavailable', sealedCode: '' } },
      ['e2ee.rpc']],
    ['ok:false means the host ran it', { local: [{ ok: false, code: 'MERGE_CONFLICT', e: 'conflict in a.txt' }] }, 'git.merge.local',
      { error: { code: 'MERGE_CONFLICT', path: 'sealed', message: 'conflict in a.txt' } }, ['e2ee.rpc']],
    ['ok:false without code or text', { local: [{ ok: false }] }, 'git.push',
      { error: { code: '', path: 'sealed', message: 'task rpc failed' } }, ['e2ee.rpc']],
    ['plain 404 without code', { e2ee: null, plain: [{ fail: 'HTTP 404' }] }, 'task.create',
      { error: { code: 'SERVER_NEEDS_UPDATE', path: 'plain', message: 'HTTP 404', status: 404 } }, ['plain']],
    ['plain 405 without code', { e2ee: null, plain: [{ fail: 'HTTP 405: Method Not Allowed' }] }, 'git.push',
      { error: { code: 'SERVER_NEEDS_UPDATE', path: 'plain', message: 'Method Not Allowed', status: 405 } }, ['plain']],
    ['plain 409 without code', { e2ee: null, plain: [{ fail: 'HTTP 409: runner offline' }] }, 'git.push',
      { error: { code: 'DAEMON_OFFLINE', path: 'plain', message: 'runner offline', status: 409 } }, ['plain']],
    ['plain code wins over the status', { e2ee: null, plain: [{ fail: 'HTTP 409 TASK_LIMIT: too many' }] }, 'task.create',
      { error: { code: 'TASK_LIMIT', path: 'plain', message: 'too many', status: 409 } }, ['plain']],
    ['plain success:false', { e2ee: null, plain: [{ success: false, message: 'closed', detail: { code: 'TASK_CLOSED' } }] },
      'task.run.reopen', { error: { code: 'TASK_CLOSED', path: 'plain', message: 'closed' } }, ['plain']],
    ['plain answer without data', { e2ee: null, plain: [{ current: 'main' }] }, 'git.branches', { result: { current: 'main' } }, ['plain']],
    ['a change that timed out is not repeated', { e2ee: null, plain: [{ fail: '요청 실패: operation timed out' }] }, 'git.push',
      { error: { code: 'TIMEOUT', path: 'plain', message: '요청 실패: operation timed out', status: 0 } }, ['plain']],
    ['a read that timed out is tried once more', { e2ee: null, plain: [{ fail: '요청 실패: RPC 타임아웃' }, { data: { items: [] } }] },
      'task.list', { result: { items: [] } }, ['plain', 'plain']],
    ['a read with an uncoded failure is tried once more and fails', { e2ee: null, plain: [{ fail: 'boom' }, { fail: 'boom again' }] },
      'task.diff', { error: { code: '', path: 'plain', message: 'boom again', status: 0 } }, ['plain', 'plain']],
    ['a read with a coded failure is not repeated', { e2ee: null, plain: [{ fail: 'HTTP 404 TASK_NOT_FOUND: gone' }] }, 'task.get',
      { error: { code: 'TASK_NOT_FOUND', path: 'plain', message: 'gone', status: 404 } }, ['plain']],
    // A task list that comes without its list is no empty list, on any road, and is not asked again.
    ['a local task list without items', { isLocal: true, local: [{}] }, 'task.list',
      { error: { code: 'BAD_ANSWER', path: 'local', message: 'task.list: answer without items' } }, ['task.list']],
    ['a sealed task list without items', { local: [{ ok: true, r: { caps: { gh: null } } }] }, 'task.list',
      { error: { code: 'BAD_ANSWER', path: 'sealed', message: 'task.list: answer without items' } }, ['e2ee.rpc']],
    ['a sealed task list answered null', { local: [{ ok: true, r: null }] }, 'task.list',
      { error: { code: 'BAD_ANSWER', path: 'sealed', message: 'task.list: answer without items' } }, ['e2ee.rpc']],
    ['a plain task list without items', { e2ee: null, plain: [{ success: true, data: { caps: {} } }] }, 'task.list',
      { error: { code: 'BAD_ANSWER', path: 'plain', message: 'task.list: answer without items' } }, ['plain']],
    ['a plain task list whose items are no list', { e2ee: null, plain: [{ data: { items: { 0: 'a' } } }] }, 'task.list',
      { error: { code: 'BAD_ANSWER', path: 'plain', message: 'task.list: answer without items' } }, ['plain']],
    ['a plain task list answered null', { e2ee: null, plain: [null] }, 'task.list',
      { error: { code: 'BAD_ANSWER', path: 'plain', message: 'task.list: answer without items' } }, ['plain']],
    ['an empty task list is a list', { e2ee: null, plain: [{ success: true, data: { items: [], caps: { gh: null } } }] }, 'task.list',
      { result: { items: [], caps: { gh: null } } }, ['plain']],
    ['a sealed read time-out is retried sealed', { local: [{ fail: 'E2EE_RELAY_FAILED: RPC 타임아웃' }, { ok: true, r: { files: [] } }] },
      'task.diff', { result: { files: [] } }, ['e2ee.rpc', 'e2ee.rpc']],
  ];
  for (const [name, script, method, want, wantRoads] of cases) {
    const { api, log } = setup(script);
    assert.deepEqual(await outcome(api.taskRpc(method, { taskId: 't1' }, 7)), want, name);
    assert.deepEqual(roads(log), wantRoads, `${name}: roads`);
  }
});

test('the refusal under "required" is shown in the language of the page', async () => {
  setLangRuntime('en');
  try {
    const { api } = setup({ e2ee: NOT_READY_REQUIRED });
    const { error } = await outcome(api.taskRpc('task.list', {}, 7));
    assert.equal(error.message, 'End-to-end encryption is set to “Always”, so this can’t be sent unencrypted');
  } finally {
    setLangRuntime('ko');
  }
});

test('the wire form of the sealed and the plain call', async () => {
  const { api, log } = setup({ local: [{ fail: 'E2EE_SCOPE: rpc off' }], plain: [{ data: {} }] });
  await api.taskRpc('task.diff', { taskId: 't', runId: 'r' }, 7);
  assert.deepEqual(log, [
    ['local', 'e2ee.rpc', { method: 'task.diff', params: { taskId: 't', runId: 'r' }, hostDeviceId: 7, timeoutMs: 30000 }],
    ['plain', { method: 'POST', path: '/api/daemon/task', body: { method: 'task.diff', params: { taskId: 't', runId: 'r' }, hostDeviceId: 7 }, timeoutSecs: 35 }],
  ]);
  const local = setup({ isLocal: true, local: [{ items: [] }] });
  await local.api.taskRpc('task.list', undefined, null);
  assert.deepEqual(local.log, [['local', 'task.list', {}]]);
  const plain = setup({ e2ee: null, plain: [{}] });
  await plain.api.taskRpc('task.run.prompt', null, null, 2500);
  assert.deepEqual(plain.log[0][1], { method: 'POST', path: '/api/daemon/task', body: { method: 'task.run.prompt', params: {} }, timeoutSecs: 8 });
});

test('a structural sealed failure sends that host in plain for 10 minutes', async () => {
  const { api, log, advance } = setup({
    local: [{ fail: 'E2EE_NO_KEY: none' }, { ok: true, r: { n: 3 } }, { ok: true, r: { n: 4 } }],
    plain: [{ n: 1 }, { n: 2 }],
  });
  assert.deepEqual(await api.taskRpc('git.status', {}, 7), { n: 1 });
  advance(599999);
  assert.deepEqual(await api.taskRpc('git.status', {}, 7), { n: 2 });
  assert.deepEqual(await api.taskRpc('git.status', {}, 8), { n: 3 }, 'another host is still sealed');
  advance(1);
  assert.deepEqual(await api.taskRpc('git.status', {}, 7), { n: 4 }, 'sealed again after 10 minutes');
  assert.deepEqual(roads(log), ['e2ee.rpc', 'plain', 'plain', 'e2ee.rpc', 'e2ee.rpc']);
});

test('coded failures of every road parse to status, code and message', () => {
  const cases = [
    ['HTTP 502', { status: 502, code: '', message: 'HTTP 502' }],
    ['HTTP 409 DAEMON_OFFLINE: offline\nsecond line', { status: 409, code: 'DAEMON_OFFLINE', message: 'offline\nsecond line' }],
    ['HTTP 500: E2EE_X: y', { status: 500, code: '', message: 'E2EE_X: y' }],
    ['E2EE_EPOCH_MISMATCH:  stale epoch ', { status: 0, code: 'E2EE_EPOCH_MISMATCH', message: 'stale epoch' }],
    ['AB: too short a code', { status: 0, code: '', message: 'AB: too short a code' }],
    ['요청 실패: error sending request: Timed Out', { status: 0, code: 'TIMEOUT', message: '요청 실패: error sending request: Timed Out' }],
    ['요청 실패: timeout', { status: 0, code: 'TIMEOUT', message: '요청 실패: timeout' }],
    ['요청 실패: connection refused', { status: 0, code: '', message: '요청 실패: connection refused' }],
    ['timed out', { status: 0, code: '', message: 'timed out' }],
  ];
  for (const [text, want] of cases) {
    assert.deepEqual(parseCodedError(text), want, text);
    assert.deepEqual(parseCodedError(new Error(text)), want, `${text} (as an error)`);
  }
});

test('this computer is known only by an equal, known device id', () => {
  assert.equal(isLocalHostId({ daemon: { deviceId: 7 } }, '7'), true);
  assert.equal(isLocalHostId({ daemon: { deviceId: 7 } }, 8), false);
  assert.equal(isLocalHostId({ daemon: { deviceId: null } }, 7), false);
  assert.equal(isLocalHostId({ daemon: null }, 7), false);
  assert.equal(isLocalHostId({ daemon: { deviceId: 7 } }, null), false);
});

test('operation ids are version-4 UUIDs, also without the platform generator', () => {
  const V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  assert.match(newOpId(), V4);
  const saved = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
  Object.defineProperty(globalThis, 'crypto', { value: undefined, configurable: true });
  try {
    const ids = Array.from({ length: 200 }, newOpId);
    for (const id of ids) assert.match(id, V4);
    assert.equal(new Set(ids).size, ids.length);
  } finally {
    Object.defineProperty(globalThis, 'crypto', saved);
  }
});

test('capabilities: unknown until read, one read at a time, old values kept on failure', async () => {
  const answers = [];
  let reads = 0;
  const caps = createHostCaps(async (req) => {
    reads += 1;
    assert.deepEqual(req, { method: 'GET', path: '/api/daemon/status', body: null, timeoutSecs: 12 });
    const a = answers.shift();
    if (a instanceof Error) throw a;
    return a;
  });
  let notified = 0;
  const off = caps.onCapsChanged(() => { notified += 1; });
  assert.equal(caps.hostHasTasks(7), null);
  assert.equal(caps.serverHasTasks(), null);

  answers.push({ data: { runners: [{ deviceId: 7, caps: ['task.v1'] }, { deviceId: '9', caps: 'task.v1' }], serverCaps: ['task.v1'] } });
  await Promise.all([caps.refreshHostCaps(), caps.refreshHostCaps()]);
  assert.equal(reads, 1);
  assert.deepEqual([caps.hostHasTasks('7'), caps.hostHasTasks(9), caps.hostCaps(9), caps.hostHasTasks(8)], [true, false, [], null]);
  assert.deepEqual([caps.serverHasTasks(), caps.serverHasCap('conv.v1')], [true, false]);

  answers.push(new Error('HTTP 502'));
  await caps.refreshHostCaps();
  assert.equal(caps.hostHasTasks(7), true, 'a failed read keeps the old values');

  answers.push({ runners: [{ deviceId: 8, caps: ['conv.v1'] }] });
  await caps.refreshHostCaps();
  assert.deepEqual([caps.hostHasTasks(7), caps.hostHasTasks(8), caps.serverHasTasks()], [null, false, true],
    'the host list is replaced; the server caps stay without a new list');

  caps.noteRunnerStatus({ deviceId: 8, online: false });
  assert.equal(caps.hostCaps(8), null);
  caps.noteRunnerStatus({ online: true });
  answers.push({ runners: [{ deviceId: 8, caps: ['task.v1'] }] });
  caps.noteRunnerStatus({ deviceId: 8, online: true });
  await caps.refreshHostCaps();
  assert.equal(caps.hostHasTasks(8), true);
  assert.equal(reads, 4);
  assert.equal(notified, 4);
  off();
});

test('remote agents: sealed first, plain for a read, never plain under "required"', async () => {
  const calls = [];
  const backApi = async (req) => {
    calls.push(req.path);
    return { data: { agents: [{ id: 'codex' }], onboardedAt: 5 } };
  };
  const sealed = (answer) => async (...args) => {
    calls.push(['sealed', ...args]);
    if (answer instanceof Error) throw answer;
    return answer;
  };
  assert.deepEqual(await agentsRemoteWith({ sealedRpc: sealed({ agents: [{ id: 'claude' }] }), policy: 'preferred', backApi }, 7),
    { agents: [{ id: 'claude' }], onboardedAt: null });
  assert.deepEqual(calls, [['sealed', 'agents.list', { refresh: false }, 7, 15000]]);
  calls.length = 0;
  assert.deepEqual(await agentsRemoteWith({ sealedRpc: sealed(null), policy: 'preferred', backApi }, 'a b'),
    { agents: [{ id: 'codex' }], onboardedAt: 5 });
  assert.deepEqual(await agentsRemoteWith({ sealedRpc: sealed(new Error('요청이 실패했어요.')), policy: 'preferred', backApi }, 7),
    { agents: [{ id: 'codex' }], onboardedAt: 5 });
  assert.deepEqual(calls.filter((c) => typeof c === 'string'), ['/api/daemon/agents?hostDeviceId=a%20b', '/api/daemon/agents?hostDeviceId=7']);
  calls.length = 0;
  await assert.rejects(agentsRemoteWith({ sealedRpc: sealed(new Error('gate')), policy: 'required', backApi }, 7), /gate/);
  await assert.rejects(agentsRemoteWith({ sealedRpc: sealed(null), policy: 'required', backApi }, 7), { code: 'E2EE_REQUIRED' });
  assert.equal(calls.filter((c) => typeof c === 'string').length, 0);
});

test('the application instance: native commands through api, the sealing module handed in', async () => {
  const { createFakeBridge } = await import('../../support/fake_bridge.mjs');
  const { state } = await import('../../../../frontend/js/core/store.js');
  const tasks = await import('../../../../frontend/js/tasks/tasks-api.js');
  const fake = createFakeBridge({
    task_local: ({ cmd }) => (cmd === 'e2ee.rpc' ? { ok: true, r: { sealed: true } } : { local: true }),
    back_api_async: ({ path }) => (path === '/api/daemon/status'
      ? { data: { runners: [{ deviceId: 9, caps: ['task.v1'] }], serverCaps: [] } }
      : { success: true, data: { plain: true } }),
  });
  globalThis.__HALVANE__ = fake.bridge;
  state.daemon = { deviceId: 7 };
  // Before the sealing module is handed in (or after it is taken back) another computer's call
  // fails closed: no plain relay.
  await assert.rejects(tasks.taskRpc('task.get', { taskId: 't' }, 9), { code: 'E2EE_REQUIRED' });
  assert.deepEqual(fake.calls, []);
  assert.throws(() => tasks.setE2eeSource({ e2eeReady: () => true, policyRequird: () => false }), /unknown hook "policyRequird"/);
  assert.throws(() => tasks.setE2eeSource({ e2eeReady: () => true }), /not wired: policyRequired, sealedRpc/);
  let ready = false;
  tasks.setE2eeSource({ e2eeReady: () => ready, policyRequired: () => false, sealedRpc: async () => ({ agents: [{ id: 'claude' }] }) });
  try {
    assert.deepEqual(await tasks.taskRpc('git.status', undefined, 7), { local: true });
    assert.deepEqual(await tasks.taskRpc('task.get', { taskId: 't' }, 9), { plain: true });
    ready = true;
    assert.deepEqual(await tasks.taskRpc('task.get', { taskId: 't' }, 9), { sealed: true });
    await tasks.refreshHostCaps();
    assert.deepEqual([tasks.hostHasTasks(9), tasks.hostHasTasks(7), tasks.serverHasTasks()], [true, null, false]);
    assert.deepEqual(await tasks.agentsRemote(9), { agents: [{ id: 'claude' }], onboardedAt: null });
    assert.deepEqual(fake.calls, [
      { cmd: 'task_local', args: { cmd: 'git.status', args: {} } },
      { cmd: 'back_api_async', args: { method: 'POST', path: '/api/daemon/task', body: { method: 'task.get', params: { taskId: 't' }, hostDeviceId: 9 }, timeoutSecs: 20 } },
      { cmd: 'task_local', args: { cmd: 'e2ee.rpc', args: { method: 'task.get', params: { taskId: 't' }, hostDeviceId: 9, timeoutMs: 15000 } } },
      { cmd: 'back_api_async', args: { method: 'GET', path: '/api/daemon/status', body: null, timeoutSecs: 12 } },
    ]);
  } finally {
    tasks.setE2eeSource(null);
    state.daemon = null;
    delete globalThis.__HALVANE__;
  }
});
