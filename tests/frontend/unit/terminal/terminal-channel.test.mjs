// The viewer's channel: opens, generations, back-off, keep-alive and the end of a terminal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeClock } from '../../support/fake_clock.mjs';
import { createTerminalChannel } from '../../../../frontend/js/terminal/terminal-channel.js';
import {
  encodeTerminalFrameV3, TERMINAL_OPCODE_V3 as OP, BEHIND_MAX_BYTES, RESYNC_WAIT_MS, BEHIND_LAG_MS, LAG_CHECK_MS,
} from '../../../../frontend/js/terminal/terminal-stream-v3.js';

class FakeSocket {
  constructor(url, keys) { this.url = url; this.keys = keys; this.readyState = 0; this.sent = []; this.hellos = []; this.closed = false; }
  send(m) {
    const o = typeof m === 'string' ? JSON.parse(m) : null;
    this.sent.push(o ? o.type : 'bytes');
    if (o?.type === 'hello') this.hellos.push(o);
  }
  close() { this.closed = true; this.readyState = 3; }
  fireOpen() { this.readyState = 1; this.onopen(); }
  fireFrame(op, seq, payload) { this.onmessage({ data: encodeTerminalFrameV3(op, seq, payload).buffer }); }
  fireClose() { this.readyState = 3; this.onclose(); }
}

function setup(over = {}) {
  const clock = installFakeClock();
  const log = { writes: [], sockets: [], endpointAt: [], exits: 0, effects: [], fits: [] };
  const deps = {
    target: () => ({ isLocal: true, cwd: 'proj', paneId: 'p1-a', cols: 100, rows: 30, ...over.target }),
    localEndpoint: async () => {
      log.endpointAt.push(clock.now());
      return { port: 5000, token: 'tk', client: 'pc-1', device_name: 'pc' };
    },
    viewerOffer: async () => null,
    cloudStart: async () => ({ wsBase: 'ws://127.0.0.1:1', token: 'r1' }),
    viewerAccept: async () => ({ ok: true, keys: { k: 1 } }),
    createSocket: (url, keys) => { const s = new FakeSocket(url, keys); log.sockets.push(s); return s; },
    effects: (list) => log.effects.push(...list),
    write: (d) => log.writes.push(d),
    mounted: () => true,
    onExit: () => { log.exits += 1; },
    fitLocal: () => log.fits.push(['local', clock.now()]),
    refit: () => log.fits.push(['refit', clock.now()]),
    t: (k, p) => (p ? k.replace('{error}', p.error) : k),
    ...over.deps,
  };
  return { clock, log, ch: createTerminalChannel(deps) };
}

const snapshot = (s) => s.fireFrame(OP.SNAPSHOT, 0, JSON.stringify({ seq: 1, self: true, cols: 80, rows: 24, ansi: '' }));

test('a failing endpoint is retried after 2 s, 4 s, then 6 s, with one notice worded from the failure', async () => {
  const failures = [
    '데몬이 로컬 터미널 리스너를 아직 열지 않았습니다', '데몬이 로컬 터미널 리스너를 아직 열지 않았습니다',
    'HTTP 503: https://api.example.test/x is down',
  ];
  const { clock, log, ch } = setup({ deps: { localEndpoint: async () => {
    log.endpointAt.push(clock.now());
    if (failures.length) throw failures.shift();
    return { port: 5000, token: 'tk', client: 'pc-1', device_name: 'pc' };
  } } });
  const t0 = clock.now();
  await ch.open(3);
  await clock.tick(20_000);
  assert.deepEqual(log.endpointAt.map((t) => t - t0), [0, 2000, 6000, 12000]);
  // The repeat writes nothing; a failure of another kind rewrites the same line; no raw text shows.
  assert.deepEqual(log.writes, [
    '\r\n\x1b[31m터미널 연결 실패: 데몬이 로컬 터미널 리스너를 아직 열지 않았습니다\x1b[0m',
    '\r\x1b[J\x1b[31m터미널 연결 실패: 서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요\x1b[0m',
  ]);
  assert.equal(log.sockets.length, 1);
  assert.match(log.sockets[0].url, /&win=3&pin=1$/);
  clock.uninstall();
});

test('only the latest of overlapping opens creates a socket', async () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  let calls = 0;
  const { clock, log, ch } = setup({ deps: { localEndpoint: async () => {
    calls += 1;
    if (calls === 1) await gate;
    return { port: 5000, token: 'tk', client: 'pc-1', device_name: 'pc' };
  } } });
  const first = ch.switchTo(4);
  const second = ch.switchTo(5);
  release();
  await Promise.all([first, second]);
  await clock.tick(0);
  assert.equal(log.sockets.length, 1);
  assert.match(log.sockets[0].url, /&win=5&pin=1$/);
  const t0 = clock.now();
  await clock.tick(2000);
  assert.deepEqual(log.fits.map(([k, t]) => [k, t - t0]), [['local', 0], ['local', 0], ['refit', 250], ['refit', 1200]],
    'the later fits of a replaced open do not run');
  clock.uninstall();
});

test('keep-alive, a lost live connection, and the end of a terminal', async () => {
  const { clock, log, ch } = setup();
  await ch.open(1);
  const s = log.sockets[0];
  s.fireOpen();
  snapshot(s);
  await clock.tick(50_000);
  assert.deepEqual(s.sent, ['keepalive', 'keepalive']);
  assert.equal(ch.fitted(120, 40, true), true);
  assert.equal(ch.fitted(120, 40, false), false);
  s.fireClose();
  assert.deepEqual(log.writes, ['\r\n\x1b[90m[연결 끊김 — 재연결 중…]\x1b[0m\r\n']);
  await clock.tick(1_999);
  assert.equal(log.sockets.length, 1);
  await clock.tick(1);
  assert.equal(log.sockets.length, 2, 'reconnected after 2 s');

  const s2 = log.sockets[1];
  s2.fireOpen();
  snapshot(s2);
  s2.fireFrame(OP.EXIT, 0);
  s2.fireClose();
  await clock.tick(60_000);
  assert.equal(log.exits, 1);
  assert.equal(log.writes.length, 1, 'no disconnect line after an exit');
  assert.equal(log.sockets.length, 2, 'no back-off reconnect after an exit');

  await ch.switchTo(2);
  const s3 = log.sockets[2];
  s3.fireOpen();
  s3.fireFrame(OP.EXIT, 0);
  assert.equal(log.exits, 1, 'the exit of a tab switch is expected');
  s3.onmessage({ data: 'late' });
  log.sockets[1].onmessage({ data: 'from a replaced socket' });
  assert.ok(!log.effects.some((e) => e.data === 'from a replaced socket'));
  ch.dispose();
  await clock.tick(60_000);
  assert.equal(log.sockets.length, 3);
  clock.uninstall();
});

test('remote terminals: sealed when keys come, never plain when sealing is required', async () => {
  const sealed = setup({
    target: { isLocal: false, hostDeviceId: 'h1', deviceId: 'd1' },
    deps: {
      viewerOffer: async () => ({ ok: true, offer: { o: 1 }, pid: 'pid1' }),
      cloudStart: async (req) => { assert.equal(req.client, 'pc-d1'); return { wsBase: 'ws://127.0.0.1:9', token: 'r2', e2ee: { a: 1 } }; },
    },
  });
  await sealed.ch.open(null);
  const s = sealed.log.sockets[0];
  assert.deepEqual([s.url, s.keys], ['ws://127.0.0.1:9/api/daemon/terminal/r2', { k: 1 }]);
  s.fireOpen();
  assert.equal(s.sent[0], 'keepalive', 'a sealed socket first sends a keepalive');
  sealed.ch.dispose();
  sealed.clock.uninstall();

  const required = setup({ target: { isLocal: false, hostDeviceId: 'h1', required: true } });
  await required.ch.open(null);
  assert.equal(required.log.sockets.length, 0);
  assert.deepEqual(required.log.writes, ["\r\n\x1b[31m터미널 연결 실패: 종단간 암호화가 '항상' 으로 설정돼 있어 평문으로 보낼 수 없어요\x1b[0m"]);
  assert.equal(required.ch.reconnectPending(), true, 'the normal back-off retries');
  required.ch.dispose();
  required.clock.uninstall();
});

test('a remote stream runs plain only on the local daemon\'s word that it has no encryption, and says so', async () => {
  const offer = { ok: true, offer: { o: 1 }, pid: 'pid1' };
  const silent = '그 PC가 지금 응답하지 않아요';
  const cases = [
    // [name, viewerOffer, relay answer, sockets' keys, unsealed reports, why the open failed]
    ['the daemon does not know the method', async () => { throw new Error('E2EE_UNKNOWN_CMD: unknown command'); }, {},
      [null], [true], null],
    ['the daemon holds no key', async () => ({ ok: false, code: 'E2EE_NO_KEY' }), {}, [null], [true], null],
    ['no answer from the daemon', async () => null, {}, [], [], silent],
    ['a reply without an offer', async () => ({ cmd: 'e2ee.viewerOffer', args: {} }), {}, [], [], silent],
    ['a failed call without a code', async () => { throw new Error('daemon socket closed'); }, {}, [], [], silent],
    ['a failure that is no statement', async () => { throw new Error('E2EE_RELAY_FAILED: busy'); }, {}, [], [],
      '문제가 생겼어요 (E2EE_RELAY_FAILED)'],
    ['the relay leaves out the host\'s answer', async () => offer, {}, [], [], silent],
    ['the relay answers null', async () => offer, { e2ee: null }, [], [], silent],
    ['sealed', async () => offer, { e2ee: { a: 1 } }, [{ k: 1 }], [false], null],
  ];
  for (const [name, viewerOffer, relay, keys, reports, failure] of cases) {
    const unsealed = [];
    const told = [];
    const c = setup({
      target: { isLocal: false, hostDeviceId: 7, deviceId: 'd1' },
      deps: {
        viewerOffer,
        cloudStart: async () => ({ wsBase: 'ws://127.0.0.1:9', token: 'r2', ...relay }),
        unsealed: (on) => unsealed.push(on),
        openFailed: (why) => told.push(why),
      },
    });
    await c.ch.open(3);
    assert.deepEqual(c.log.sockets.map((s) => s.keys), keys, name);
    assert.deepEqual(unsealed, reports, name);
    assert.deepEqual(c.log.writes, failure ? [`\r\n\x1b[31m터미널 연결 실패: ${failure}\x1b[0m`] : [], name);
    assert.deepEqual(told, failure ? [failure] : [], name + ': the pane is told why');
    assert.equal(c.ch.reconnectPending(), !!failure, name + ': a failed open is retried');
    if (keys.length) {
      c.ch.close();
      assert.deepEqual(unsealed, [...reports, false], name + ': letting go of the terminal clears the mark');
    }
    c.ch.dispose();
    c.clock.uninstall();
  }

  const local = [];
  const l = setup({ deps: { unsealed: (on) => local.push(on) } });
  await l.ch.open(1);
  assert.deepEqual(local, [false], 'a local stream never leaves this computer');
  l.ch.dispose();
  l.clock.uninstall();
});

test('another PC out of reach is named as such, the pane is told until its terminal shows, and a retry goes at once', async () => {
  const offline = '그 PC가 꺼져 있거나 연결되어 있지 않아요';
  const start = '터미널 시작 실패: http://127.0.0.1:9/api/daemon/terminal/device-start: ';
  const cases = [
    // [name, the list says the PC is off, the viewer offer's failure, the relay start's failure, why]
    ['the relay finds its daemon not connected', false, null, start + 'status code 409', offline],
    ['the daemon says the host is offline', false, new Error('DAEMON_OFFLINE: not connected'), null, offline],
    ['the list says the PC is off', true, null, start + 'status code 503', offline],
    ['the server is in trouble', false, null, start + 'status code 503', '서버에 문제가 생겼어요. 잠시 후 다시 시도해 주세요'],
    ['the relay start takes too long', false, null, start + 'timed out', '응답이 너무 늦어요. 잠시 후 다시 시도해 주세요'],
  ];
  for (const [name, hostOffline, offerFails, startFails, why] of cases) {
    const told = [];
    let reachable = false;
    let starts = 0;
    const c = setup({
      target: { isLocal: false, hostDeviceId: 7, deviceId: 'd1', hostOffline },
      deps: {
        viewerOffer: async () => {
          if (offerFails && !reachable) throw offerFails;
          return { ok: false, code: 'E2EE_NO_KEY' };
        },
        cloudStart: async () => {
          starts += 1;
          if (startFails && !reachable) throw startFails;
          return { wsBase: 'ws://127.0.0.1:9', token: 'r2' };
        },
        openFailed: (w) => told.push(w),
      },
    });
    await c.ch.open(null);
    assert.deepEqual(told, [why], name);
    assert.equal(c.log.sockets.length, 0, name);
    // Reachable again: the user's retry does not wait for the back-off, and the terminal showing
    // takes the reason away.
    reachable = true;
    const before = starts;
    await c.ch.retry();
    assert.equal(starts, before + 1, name + ': the retry went at once');
    assert.equal(c.ch.reconnectPending(), false, name);
    const s = c.log.sockets[0];
    s.fireOpen();
    assert.deepEqual(told, [why], name + ': an open socket is no terminal yet');
    snapshot(s);
    assert.deepEqual(told, [why, null], name + ': the terminal shows');
    c.ch.dispose();
    c.clock.uninstall();
  }

  // This computer's terminal is never called out of reach; its line says what failed.
  const told = [];
  const l = setup({ deps: { localEndpoint: async () => { throw new Error('DAEMON_OFFLINE: x'); }, openFailed: (w) => told.push(w) } });
  await l.ch.open(1);
  assert.deepEqual(told, []);
  assert.deepEqual(l.log.writes, ['\r\n\x1b[31m터미널 연결 실패: PC 가 연결되어 있지 않아요\x1b[0m']);
  l.ch.dispose();
  l.clock.uninstall();
});

test('a pane that falls too far behind drops what arrives, catches up, then takes a fresh snapshot', async () => {
  const pending = [];  // written and not parsed yet: [bytes, parsed()]
  const { clock, log, ch } = setup({ deps: { write: (d, parsed) => { log.writes.push(d); pending.push([d.length, parsed]); } } });
  const parseAll = () => { for (const [, parsed] of pending.splice(0)) parsed?.(); };
  await ch.open(1);
  const s = log.sockets[0];
  s.fireOpen();
  snapshot(s);
  const chunk = new Uint8Array(256 << 10).fill(0x79);
  // Every other frame as a view of its bytes, the way a sealed socket delivers what it opened.
  const flood = (from, n) => {
    for (let i = 0; i < n; i++) {
      if (i % 2) s.onmessage({ data: encodeTerminalFrameV3(OP.OUTPUT, from + i, chunk) });
      else s.fireFrame(OP.OUTPUT, from + i, chunk);
    }
  };

  // A terminal that keeps up is never cut short, however much goes through it.
  for (let i = 0; i < 64; i++) { flood(2 + i, 1); parseAll(); }
  assert.equal(log.writes.length, 64);

  // One that falls behind: output past the bound is dropped, and nothing is asked while the
  // terminal still parses what it has.
  flood(66, 64);
  const held = pending.reduce((n, [b]) => n + b, 0);
  assert.ok(held > 0 && held <= BEHIND_MAX_BYTES, `held ${held}`);
  assert.ok(log.writes.length < 64 + 64);
  const written = log.writes.length;
  assert.deepEqual(s.hellos, []);
  // Caught up: one fresh snapshot is asked for (a hello without a position); output until it comes is dropped.
  parseAll();
  flood(130, 8);
  parseAll();
  assert.deepEqual(s.hellos, [{ type: 'hello', lastSeq: 0, epoch: null }]);
  assert.equal(log.writes.length, written);
  const effects = log.effects.length;
  s.fireFrame(OP.SNAPSHOT, 0, JSON.stringify({ seq: 137, self: true, cols: 80, rows: 24, ansi: 'screen' }));
  assert.ok(log.effects.slice(effects).some((e) => e.type === 'reset'), 'the snapshot repaints the terminal');
  flood(138, 2);
  assert.equal(log.writes.length, written + 2, 'the stream goes on after the snapshot');
  assert.equal(log.sockets.length, 1);

  // A daemon that answers the hello with no snapshot: the pane joins again (a join starts with one).
  flood(140, 64);
  parseAll();
  assert.equal(s.hellos.length, 2);
  await clock.tick(RESYNC_WAIT_MS);
  assert.equal(log.sockets.length, 2, 'a new socket after the wait');
  assert.ok(s.closed);
  const s2 = log.sockets[1];
  s2.fireOpen();
  snapshot(s2);
  const before = log.writes.length;
  s2.fireFrame(OP.OUTPUT, 2, chunk);
  assert.equal(log.writes.length, before + 1, 'the new socket\'s stream is written');
  ch.dispose();
  clock.uninstall();
});

test('a page too busy to take its output in time drops it and takes a fresh snapshot; an idle one never', async () => {
  const { clock, log, ch } = setup({ deps: { write: (d, parsed) => { log.writes.push(d); parsed(); } } });
  await ch.open(1);
  const s = log.sockets[0];
  s.fireOpen();
  snapshot(s);
  const out = (seq) => s.fireFrame(OP.OUTPUT, seq, 'x');

  // Stalls with nothing coming (a hidden page's slow timers) ask for nothing.
  clock.stall(10_000);
  await clock.tick(LAG_CHECK_MS);
  assert.deepEqual(s.hellos, []);

  // Output keeps coming while the page runs late: dropped from there on, and a snapshot asked.
  out(2);
  await clock.tick(LAG_CHECK_MS);
  out(3);
  clock.stall(2 * BEHIND_LAG_MS);
  await clock.tick(LAG_CHECK_MS);
  assert.deepEqual(s.hellos, [{ type: 'hello', lastSeq: 0, epoch: null }]);
  out(4);
  assert.equal(log.writes.length, 2, 'what still waited is dropped');
  s.fireFrame(OP.SNAPSHOT, 0, JSON.stringify({ seq: 9, self: true, cols: 80, rows: 24, ansi: '' }));
  s.fireFrame(OP.OUTPUT, 10, 'y');
  assert.equal(log.writes.length, 3);
  ch.dispose();
  clock.uninstall();
});
