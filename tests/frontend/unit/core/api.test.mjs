import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { api, qs } from '../../../../frontend/js/core/api.js';
import { createFakeBridge } from '../../support/fake_bridge.mjs';

let fake;
beforeEach(() => {
  fake = createFakeBridge();
  globalThis.__HALVANE__ = fake.bridge;
});

// The native command table: name -> {required, optional} argument keys.
function commandTable() {
  const src = fs.readFileSync(new URL('../../../../src/app/command_rows.cpp', import.meta.url), 'utf8');
  const table = new Map();
  for (const m of src.matchAll(/\{\d+, "(\w+)", Kind::\w+, (\{\}|\{\{.*?\}\}),/g)) {
    const required = new Set();
    const optional = new Set();
    for (const a of m[2].matchAll(/\{"(\w+)", ArgType::\w+(, true)?\}/g)) (a[2] ? optional : required).add(a[1]);
    table.set(m[1], { required, optional });
  }
  return table;
}

// Arguments for methods whose parameters are objects; every other method gets texts.
const ARGS = {
  cloudTerminalStart: ['proj', 7, 'p1', { client: 'c1', e2ee: true }],
  surfaceAdd: ['proj', { id: 's1', url: 'http://127.0.0.1:3000' }],
  surfaceUpdate: ['proj', { id: 's1', url: 'http://127.0.0.1:3001' }],
  emulatorFrame: ['e1', { scale: 2 }],
  emulatorStreamStart: ['e1', { fps: 10 }],
  emulatorInput: [{ id: 'e1', type: 'tap' }],
  desktopSettingsSet: [{ cpu: 2 }, 'linux'],
  approvalRespond: ['a1', { decision: 'allow' }],
  uiSave: [{ v: 3 }],
  updateAppearance: [{ uiFont: 'system' }],
};
// Daemon families and the methods they accept.
const FAMILY = {
  emulator_local: /^(emulator|desktop)\./,
  surface_local: /^surface\./,
  ports_local: /^net\.ports$/,
};
const NOT_COMMANDS = new Set(['pickFolder', 'pickFiles', 'autostartEnabled', 'autostartEnable', 'autostartDisable', 'windowIsFocused']);

test('every wrapper calls a native command with exactly the argument keys it declares', async () => {
  const table = commandTable();
  assert.ok(table.size > 100, 'command table parsed');
  const methods = Object.keys(api).filter((k) => typeof api[k] === 'function' && !k.startsWith('on') && !NOT_COMMANDS.has(k));
  for (const name of methods) {
    fake.calls.length = 0;
    const args = ARGS[name] ?? ['a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7'];
    await api[name](...args).catch(() => {});
    assert.equal(fake.calls.length, 1, `${name} makes one call`);
    const { cmd, args: sent } = fake.calls[0];
    const row = table.get(cmd);
    assert.ok(row, `${name}: ${cmd} is a native command`);
    const keys = Object.keys(sent ?? {});
    for (const k of keys) assert.ok(row.required.has(k) || row.optional.has(k), `${name}: ${cmd} takes no \`${k}\``);
    for (const k of row.required) assert.ok(keys.includes(k), `${name}: ${cmd} needs \`${k}\``);
    if (FAMILY[cmd]) assert.match(sent.cmd, FAMILY[cmd], `${name}: ${sent.cmd} in ${cmd}`);
  }
});

test('optional arguments go out as null, defaults as documented', async () => {
  const cases = [
    [() => api.notifList(), 'notif_list', { limit: 50, beforeId: null }],
    [() => api.notifList(10, 99), 'notif_list', { limit: 10, beforeId: 99 }],
    [() => api.fsTree('src'), 'fs_tree', { rel: 'src', depth: 2 }],
    [() => api.fsTree('src', 0), 'fs_tree', { rel: 'src', depth: 0 }],
    [() => api.fsSearch('', 'main'), 'fs_search', { rel: '', query: 'main', max: 500 }],
    [() => api.pair('ABCD', ''), 'daemon_pair', { code: 'ABCD', server: null }],
    [() => api.pairPoll(undefined, 'c', 's'), 'daemon_pair_poll', { server: null, code: 'c', secret: 's' }],
    [() => api.ptyClaim('p1'), 'pty_claim', { paneId: 'p1', sync: false }],
    [() => api.newWindow('proj', ''), 'tmux_new_window', { localPath: 'proj', paneId: null }],
    [() => api.notify('t'), 'notify', { title: 't', body: '', sound: 'default' }],
    [() => api.sttStart(), 'stt_start', { locale: '' }],
    [() => api.previewSync('p', null, 1, 2, 3, 4, true), 'preview_sync', { paneId: 'p', url: '', x: 1, y: 2, w: 3, h: 4, visible: true }],
    [() => api.previewShield(1), 'preview_shield', { on: true }],
    [() => api.previewShield(true, [[1, 2, 3, 4]]), 'preview_shield', { on: true, rects: [[1, 2, 3, 4]] }],
    [() => api.previewShield(false, [[1, 2, 3, 4]]), 'preview_shield', { on: false }],
    [() => api.previewShield(true, null), 'preview_shield', { on: true }],
    [() => api.remoteFsList(null), 'remote_fs_list', { path: '', hostDeviceId: null }],
    [() => api.cloudTerminalStart('proj', 3, 'p1'), 'cloud_terminal_start', { cwd: 'proj', hostDeviceId: 3, paneId: 'p1', client: null, e2ee: null }],
    [() => api.taskLocal('task.list'), 'task_local', { cmd: 'task.list', args: {} }],
    [() => api.forwardStart(3000, 'tok'), 'forward_start', { port: 3000, token: 'tok', upstream: null, e2ee: null }],
    [() => api.lanRpc(5, 'fs.tree'), 'lan_rpc', { hostDeviceId: 5, method: 'fs.tree', params: {} }],
    [() => api.uiLocalStart(), 'ui_local_start', { args: {} }],
    [() => api.emulatorPower('e1', 'shutdown'), 'emulator_local', { cmd: 'emulator.shutdown', args: { id: 'e1' } }],
    [() => api.emulatorPower('e1', 'start'), 'emulator_local', { cmd: 'emulator.boot', args: { id: 'e1' } }],
    [() => api.desktopPause(false, 'linux'), 'emulator_local', { cmd: 'desktop.resume', args: { os: 'linux' } }],
    [() => api.desktopSnapshot('', 'macos'), 'emulator_local', { cmd: 'desktop.snapshot', args: { label: '', os: 'macos' } }],
    [() => api.desktopAgent('click', { x: 1 }), 'emulator_local', { cmd: 'desktop.agent.click', args: { x: 1 } }],
  ];
  for (const [call, cmd, args] of cases) {
    fake.calls.length = 0;
    await call().catch(() => {});
    assert.deepEqual(fake.calls[0], { cmd, args }, cmd);
  }
});

test('backend wrappers use their paths, bodies and time-outs', async () => {
  const cases = [
    [() => api.renameOwnDevice('a/b', 'Desk'), ['PATCH', '/api/daemon/devices/a%2Fb/name', { name: 'Desk' }, 12]],
    [() => api.previewPortsRemote('my proj', null), ['GET', '/api/daemon/preview/ports?cwd=my+proj', null, 15]],
    [() => api.previewPortsRemote('', 4), ['GET', '/api/daemon/preview/ports?hostDeviceId=4', null, 15]],
    [() => api.approvalList(), ['GET', '/api/daemon/approvals', null, 12]],
    [() => api.approvalRespond('x?1'), ['POST', '/api/daemon/approvals/x%3F1/respond', {}, 20]],
    [() => api.reviewGet(), ['POST', '/api/daemon/review/get', {}, 15]],
    [() => api.reviewCancel({ id: 1 }), ['POST', '/api/daemon/review/cancel', { id: 1 }, 15]],
    [() => api.reviewSubmit(), ['POST', '/api/daemon/review/submit', {}, 20]],
    [() => api.chatInput(), ['POST', '/api/daemon/chat/input', {}, 20]],
    [() => api.chatAnswer(), ['POST', '/api/daemon/chat/answer', {}, 35]],
    [() => api.subscriptionMe(), ['GET', '/api/subscription/me', null, 15]],
    [() => api.supporterCheckout(), ['POST', '/api/billing/lemonsqueezy/checkout', { code: 'supporter' }, 25]],
    [() => api.supporterPortal(), ['GET', '/api/billing/lemonsqueezy/portal', null, 25]],
    [() => api.backApi('GET', '/api/daemon/status'), ['GET', '/api/daemon/status', null, null]],
  ];
  for (const [call, [method, path, body, timeoutSecs]] of cases) {
    fake.calls.length = 0;
    await call().catch(() => {});
    assert.deepEqual(fake.calls[0], { cmd: 'back_api', args: { method, path, body, timeoutSecs } }, path);
  }
});

test('conversation calls wait by method and send a host only when there is one', async () => {
  const cases = [
    [['conv.send', { text: 'hi' }, 0], { method: 'conv.send', params: { text: 'hi' }, hostDeviceId: 0 }, 35],
    [['conv.list', undefined, null], { method: 'conv.list', params: {} }, 20],
    [['conv.open', {}, undefined], { method: 'conv.open', params: {} }, 35],
    [['conv.list', {}, 9, 60], { method: 'conv.list', params: {}, hostDeviceId: 9 }, 60],
  ];
  for (const [args, body, timeoutSecs] of cases) {
    fake.calls.length = 0;
    await api.conv(...args).catch(() => {});
    assert.deepEqual(fake.calls[0], {
      cmd: 'back_api_async', args: { method: 'POST', path: '/api/daemon/conv', body, timeoutSecs },
    }, args[0]);
  }
});

test('a failure rejects with the command error text', async () => {
  fake.fail('back_api', 'HTTP 409 ALREADY_RESOLVED: done');
  await assert.rejects(api.approvalList(), (e) => e === 'HTTP 409 ALREADY_RESOLVED: done');
  await assert.rejects(api.fetchMe(), (e) => e === 'Command fetch_me not found');
  delete globalThis.__HALVANE__;
  await assert.rejects(api.appVersion(), (e) => typeof e === 'string');
});

test('debugLog sends text and never rejects', async () => {
  fake.fail('debug_log', 'broken');
  assert.equal(await api.debugLog(42), undefined);
  assert.deepEqual(fake.calls[0], { cmd: 'debug_log', args: { msg: '42' } });
  delete globalThis.__HALVANE__;
  assert.equal(await api.debugLog('x'), undefined);
});

test('listenPorts takes the list in either envelope and answers none on failure', async () => {
  fake.answer('ports_local', { data: { ports: [3000] } });
  assert.deepEqual(await api.listenPorts('proj'), [3000]);
  assert.deepEqual(fake.calls[0].args, { cmd: 'net.ports', args: { cwd: 'proj' } });
  fake.answer('ports_local', { ports: [5173] });
  assert.deepEqual(await api.listenPorts(), [5173]);
  assert.deepEqual(fake.calls[1].args.args, { cwd: '' });
  fake.answer('ports_local', { ports: 'none' });
  assert.deepEqual(await api.listenPorts(), []);
  fake.fail('ports_local', '데몬에 연결할 수 없습니다');
  assert.deepEqual(await api.listenPorts(), []);
});

test('pickFolder opens a folder chooser when there is a dialog, else answers null', async () => {
  fake.answer('dialog.open', '/home/u/proj');
  assert.equal(await api.pickFolder('/home/u'), '/home/u/proj');
  assert.deepEqual(fake.calls[0].args, { directory: true, multiple: false, defaultPath: '/home/u' });
  fake.answer('dialog.open', null);
  assert.equal(await api.pickFolder(), null);
  globalThis.__HALVANE__ = { ...fake.bridge, dialog: undefined };
  assert.equal(await api.pickFolder(), null);
});

test('pickFiles opens a chooser of several files and answers the paths, empty on cancel', async () => {
  globalThis.__HALVANE__ = fake.bridge;
  fake.answer('dialog.open', ['/home/u/a.png', '', '/tmp/b.txt']);
  assert.deepEqual(await api.pickFiles(), ['/home/u/a.png', '/tmp/b.txt']);
  assert.deepEqual(fake.calls.at(-1).args, { directory: false, multiple: true, defaultPath: null });
  fake.answer('dialog.open', null);
  assert.deepEqual(await api.pickFiles(), []);
  globalThis.__HALVANE__ = { ...fake.bridge, dialog: undefined };
  assert.deepEqual(await api.pickFiles(), []);
  globalThis.__HALVANE__ = fake.bridge;
});

test('event wrappers hand on the payload and answer an unsubscribe function', async () => {
  const got = [];
  const off = await api.onPtyData((p) => got.push(p));
  await api.onDaemonChanged((...args) => got.push(args.length));
  fake.push('pty://data', { paneId: 'p1', b64: 'aGk=' });
  fake.push('daemon-changed', { paired: true });
  assert.deepEqual(got, [{ paneId: 'p1', b64: 'aGk=' }, 0]);
  off();
  assert.equal(fake.listening('pty://data'), 0);
});

test('qs leaves out empty values and encodes the rest', () => {
  assert.equal(qs({ a: 'x y', b: null, c: undefined, d: '', e: 0, f: false, g: '&=' }), 'a=x+y&e=0&f=false&g=%26%3D');
  assert.equal(qs(null), '');
});
