// The terminal stream: frame format, the viewer's channel rules and the open decisions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  TERMINAL_OPCODE_V3 as OP, decodeTerminalFrameV3, encodeTerminalFrameV3, createChannelState,
  channelOpening, channelOpened, channelMessage, inOrderOutput, channelClosed, channelOpenFailed, channelClaim,
  fitResize, localTerminalUrl, remoteTerminalUrl, remoteClientId, offerPlan, startPlan, acceptResult,
  noticeText, openFailedText, reconnectDelayMs, recoveryDelayMs,
} from '../../../../frontend/js/terminal/terminal-stream-v3.js';

const hex = (s) => Uint8Array.from(s.replace(/\s+/g, '').match(/../g).map((h) => parseInt(h, 16)));
const text = (d) => (typeof d === 'string' ? d : Buffer.from(d).toString('utf8'));
const json = (o) => JSON.stringify(o);
const frame = (op, seq, payload) => encodeTerminalFrameV3(op, seq, payload).buffer;

function openChannel() {
  const st = createChannelState();
  channelOpening(st);
  channelOpened(st);
  return st;
}

// Effects in a compact form: writes as text, sends as parsed objects.
const brief = (effects) => effects.map((e) => {
  if (e.type === 'write') return ['write', text(e.data)];
  if (e.type === 'send') return ['send', JSON.parse(e.text)];
  const { type, ...rest } = e;
  return Object.keys(rest).length ? [type, rest] : [type];
});

test('frames decode byte-exactly; the encoder writes the same bytes', () => {
  // "HVN3", version 1, OUTPUT, seq 0x01020304, len 3, "abc", one trailing byte to ignore.
  const wire = hex('48564e33 01 01 01020304 00000003 616263 ff');
  const f = decodeTerminalFrameV3(wire.buffer);
  assert.deepEqual({ opcode: f.opcode, seq: f.seq, payload: text(f.payload) }, { opcode: 1, seq: 0x01020304, payload: 'abc' });
  assert.equal(f.payload.buffer, wire.buffer, 'the payload is a view, not a copy');
  assert.deepEqual(encodeTerminalFrameV3(OP.OUTPUT, 0x01020304, 'abc'), wire.subarray(0, 17));
  assert.deepEqual([...encodeTerminalFrameV3(OP.EXIT, 0xffffffff)], [...hex('48564e33 01 06 ffffffff 00000000')]);
  assert.equal(decodeTerminalFrameV3([...wire]).seq, 0x01020304, 'a plain byte array is accepted');
  const big = decodeTerminalFrameV3(hex('48564e33 01 02 80000000 00000000'));
  assert.equal(big.seq, 0x80000000, 'seq is unsigned');
});

test('messages that are not frames are written to the terminal as raw bytes', () => {
  const cases = {
    '13 bytes': hex('48564e33 01 01 00000001 000000'),
    'another magic': hex('48564e34 01 01 00000001 00000001 41'),
    'version 2': hex('48564e33 02 01 00000001 00000001 41'),
    'shorter than its length': hex('48564e33 01 01 00000001 00000005 4142'),
  };
  for (const [name, bytes] of Object.entries(cases)) {
    assert.equal(decodeTerminalFrameV3(bytes), null, name);
    const st = openChannel();
    const out = channelMessage(st, bytes.buffer);
    assert.equal(out.length, 1, name);
    assert.equal(out[0].type, 'write', name);
    assert.deepEqual([...out[0].data], [...bytes], name);
  }
  assert.deepEqual(brief(channelMessage(openChannel(), 'plain text')), [['write', 'plain text']]);
});

test('output after a snapshot: gaps ask for a resume, duplicates are dropped', () => {
  const st = openChannel();
  channelMessage(st, frame(OP.SNAPSHOT, 0, json({ seq: 4, epoch: 'e1', self: true, cols: 80, rows: 24, ansi: '' })));
  const seen = [5, 6, 8, 7].map((seq) => brief(channelMessage(st, frame(OP.OUTPUT, seq, `o${seq}`))));
  assert.deepEqual(seen, [
    [['write', 'o5']],
    [['write', 'o6']],
    [['send', { type: 'hello', lastSeq: 6, epoch: 'e1' }], ['write', 'o8']],
    [],
  ]);

  const fresh = openChannel();
  assert.deepEqual([3, 9].map((seq) => brief(channelMessage(fresh, frame(OP.OUTPUT, seq, 'x')))),
    [[['write', 'x']], [['write', 'x']]], 'no resume before the first snapshot set a sequence');
});

// The shortcut for in-order output gives exactly what the rules give, and leaves everything else
// (gaps, duplicates, other frames, raw bytes) to them untouched.
test('in-order output taken by the shortcut matches the rules; anything else is left to them', () => {
  const messages = [
    frame(OP.OUTPUT, 1, 'before the snapshot'),
    frame(OP.SNAPSHOT, 0, json({ seq: 4, epoch: 'e1', free: true, cols: 80, rows: 24, ansi: '' })),
    frame(OP.OUTPUT, 5, 'o5'), frame(OP.OUTPUT, 6, 'o6'), frame(OP.OUTPUT, 8, 'o8'), frame(OP.OUTPUT, 7, 'o7'),
    frame(OP.OUTPUT, 9, ''), frame(OP.RESIZED, 9, json({ cols: 90, rows: 30 })), new Uint8Array([1, 2, 3]).buffer,
    'text', frame(OP.EXIT, 9),
  ];
  const viaRules = openChannel();
  const viaShortcut = openChannel();
  for (const m of messages) {
    const want = brief(channelMessage(viaRules, m));
    const taken = inOrderOutput(viaShortcut, m);
    const got = taken === null ? brief(channelMessage(viaShortcut, m)) : [['write', text(taken)]];
    assert.deepEqual(got, want, typeof m === 'string' ? m : JSON.stringify([...new Uint8Array(m).subarray(0, 14)]));
    // Only the shortcut's output is counted until the terminal has parsed it.
    assert.deepEqual({ ...viaShortcut, queued: 0 }, viaRules);
  }
});

test('a snapshot resets, restores input modes, adopts grid and ownership', () => {
  const st = openChannel();
  const snap = { seq: 2, epoch: 7, owner: { deviceId: 'd2', name: '노트북' }, self: false, free: false,
    cols: 0, rows: 1, modes: { altScreen: true, mouseTracking: true, appCursor: false }, ansi: 'SCREEN' };
  assert.deepEqual(brief(channelMessage(st, frame(OP.SNAPSHOT, 0, json(snap)))), [
    ['owner', { viewer: true, name: '노트북' }],
    ['rescale'],
    ['grid', { cols: 2, rows: 2 }],
    ['reset'],
    ['write', '\x1b[?1049h\x1b[?1000h\x1b[?1006hSCREEN'],
    ['rescale'],
  ]);
  assert.equal(st.live, true);
  assert.deepEqual([st.lastSeq, st.epoch, st.isOwner, st.ownerFree], [2, 7, false, false]);

  const all = openChannel();
  const modes = { altScreen: true, appCursor: true, bracketedPaste: true, mouseTracking: true };
  const w = channelMessage(all, frame(OP.SNAPSHOT, 0, json({ seq: 1, free: true, cols: 100, rows: 30, modes, ansi: '' })));
  assert.equal(text(w.find((e) => e.type === 'write').data), '\x1b[?1049h\x1b[?1h\x1b[?2004h\x1b[?1000h\x1b[?1006h');
  assert.deepEqual(w.filter((e) => e.type === 'fit'), [{ type: 'fit', force: true }], 'a free grid is fitted at once');

  // Both screens in one snapshot: the normal screen, the switch, the alternate screen; no switch
  // ahead of the normal part.
  const both = openChannel();
  const ansi = 'history\r\n$ vim\x1b[?1049h\x1b[H~ vim';
  const b = channelMessage(both, frame(OP.SNAPSHOT, 0, json({ seq: 1, free: true, cols: 80, rows: 24, modes: { altScreen: true, appCursor: true }, ansi })));
  assert.equal(text(b.find((e) => e.type === 'write').data), '\x1b[?1h' + ansi);

  const broken = openChannel();
  assert.deepEqual(channelMessage(broken, frame(OP.SNAPSHOT, 0, '{not json')), []);
  assert.equal(broken.live, true, 'an unreadable snapshot still marks the connection live');
});

test('a viewer never sends a size until it claims or is given the size', () => {
  const st = openChannel();
  assert.equal(fitResize(st, 120, 40), '{"type":"resize","cols":120,"rows":40}');
  assert.equal(fitResize(st, 120, 40), null, 'a repeated fit sends nothing');
  assert.equal(fitResize(st, 7, 40), null, 'never below 8 columns');
  assert.equal(fitResize(st, 120, 2), null, 'never below 3 rows');
  assert.equal(fitResize(st, 120, 40, { force: true }), '{"type":"resize","cols":120,"rows":40}', 'force forgets the last size');

  channelMessage(st, frame(OP.OWNER, 0, json({ owner: { deviceId: 'phone-1' }, self: false, free: false })));
  assert.equal(fitResize(st, 100, 30), null);
  assert.equal(fitResize(st, 90, 30, { force: true }), null);

  const claim = channelClaim(st);
  assert.equal(claim.text, '{"type":"claim"}');
  assert.deepEqual(brief(claim.effects), [['owner', { viewer: false, name: 'phone-1' }], ['rescale'], ['fit', { force: true }]]);
  assert.equal(fitResize(st, 100, 30, { force: true }), '{"type":"resize","cols":100,"rows":30}');

  channelMessage(st, frame(OP.RESIZED, 0, json({ cols: 132, rows: 43 })));
  assert.equal(fitResize(st, 132, 43), null, 'an adopted grid is not echoed back');

  const closed = createChannelState();
  assert.equal(fitResize(closed, 100, 30), null, 'nothing is sent before the socket opens');
  assert.equal(channelClaim(closed).text, null);
});

test('end of terminal, lost connections and the back-off', () => {
  const st = openChannel();
  channelMessage(st, frame(OP.SNAPSHOT, 0, json({ seq: 3, self: true, cols: 80, rows: 24, ansi: '' })));
  assert.deepEqual(brief(channelMessage(st, frame(OP.EXIT, 9))), [['exit']]);
  assert.equal(st.lastSeq, 0);
  assert.deepEqual(channelClosed(st, { mounted: true }), { notice: null, reconnectMs: null }, 'the close after an exit is silent');

  channelOpening(st);
  channelOpened(st);
  channelMessage(st, frame(OP.SNAPSHOT, 0, json({ seq: 1, self: true, cols: 80, rows: 24, ansi: '' })));
  assert.deepEqual(channelClosed(st, { mounted: true }), { notice: 'disconnected', reconnectMs: 2000 });
  channelOpening(st);
  assert.deepEqual(channelClosed(st, { mounted: true }), { notice: null, reconnectMs: 4000 }, 'never live: silent');
  assert.equal(channelOpenFailed(st).reconnectMs, 6000);
  channelOpened(st);
  assert.equal(st.attempt, 0, 'an opened socket starts the back-off over');
  assert.deepEqual(channelClosed(st, { mounted: false }), { notice: null, reconnectMs: null }, 'a disposed pane stops');

  assert.deepEqual([1, 2, 3, 7, 8, 9].map(reconnectDelayMs), [2000, 4000, 6000, 14000, 15000, 15000]);
  assert.deepEqual([1, 2, 3, 6, 7, 8].map(recoveryDelayMs), [1500, 3000, 4500, 9000, 10000, 10000]);

  const err = openChannel();
  assert.deepEqual(brief(channelMessage(err, frame(OP.ERROR, 0, json({ message: 'no such window' })))),
    [['write', '\r\n\x1b[31mno such window\x1b[0m\r\n']]);
  assert.deepEqual(brief(channelMessage(err, frame(OP.ERROR, 0, 'x'))), [['write', '\r\n\x1b[31merror\x1b[0m\r\n']]);
  assert.deepEqual(channelMessage(err, frame(OP.HISTORY_PAGE, 0, 'page')), []);
  assert.deepEqual(channelMessage(err, frame(42, 0, 'x')), []);
});

test('connection URLs and the sealed open decisions', () => {
  assert.equal(
    localTerminalUrl({ port: 4711, token: 't/k n', cwd: 'work/앱', paneId: 'p1-x', client: 'pc-a', cols: 0, rows: null, deviceName: 'my pc', win: 3 }),
    'ws://127.0.0.1:4711/v3/terminal?token=t%2Fk+n&cwd=work%2F%EC%95%B1&paneId=p1-x&client=pc-a&cols=80&rows=24&deviceName=my+pc&win=3&pin=1');
  assert.ok(!localTerminalUrl({ port: 1, cols: 90, rows: 30, win: 'new' }).includes('win='));
  assert.equal(remoteTerminalUrl('wss://relay.example/', 'abc'), 'wss://relay.example/api/daemon/terminal/abc');
  assert.deepEqual([remoteClientId('dev9'), remoteClientId(null)], ['pc-dev9', 'pc']);

  // Only the local daemon's own word that it has no encryption lets a stream go plain; a missing
  // or malformed answer, or a failure with another code, fails the open (and the back-off retries).
  const offered = { ok: true, offer: { o: 1 }, pid: 'p' };
  const offers = [
    // [answer, under "preferred", under "required"]
    [offered, { offer: { o: 1 }, pid: 'p' }, { offer: { o: 1 }, pid: 'p' }],
    [{ ok: false, code: 'E2EE_UNSUPPORTED' }, { plain: true }, { fail: 'E2EE_REQUIRED' }],
    [{ ok: false, code: 'E2EE_UNKNOWN_CMD' }, { plain: true }, { fail: 'E2EE_REQUIRED' }],
    [{ ok: false, code: 'UNKNOWN_CMD' }, { plain: true }, { fail: 'E2EE_REQUIRED' }],
    [{ ok: false, code: 'E2EE_DISABLED' }, { plain: true }, { fail: 'E2EE_REQUIRED' }],
    [{ ok: false, code: 'E2EE_NO_KEY' }, { plain: true }, { fail: 'E2EE_REQUIRED' }],
    [{ ok: false, code: 'E2EE_SCOPE' }, { plain: true }, { fail: 'E2EE_REQUIRED' }],
    [null, { fail: 'E2EE_NO_OFFER' }, { fail: 'E2EE_REQUIRED' }],
    [{}, { fail: 'E2EE_NO_OFFER' }, { fail: 'E2EE_REQUIRED' }],
    [{ cmd: 'e2ee.viewerOffer', args: {} }, { fail: 'E2EE_NO_OFFER' }, { fail: 'E2EE_REQUIRED' }],
    [{ ok: true }, { fail: 'E2EE_NO_OFFER' }, { fail: 'E2EE_REQUIRED' }],
    [{ ok: false }, { fail: 'E2EE_NO_OFFER' }, { fail: 'E2EE_REQUIRED' }],
    [{ ok: false, code: '' }, { fail: 'E2EE_NO_OFFER' }, { fail: 'E2EE_REQUIRED' }],
    [{ ok: false, code: 'E2EE_RELAY_FAILED' }, { fail: 'E2EE_RELAY_FAILED' }, { fail: 'E2EE_REQUIRED' }],
    [{ ok: true, code: 'E2EE_NO_KEY' }, { fail: 'E2EE_NO_KEY' }, { fail: 'E2EE_REQUIRED' }],
    [{ ok: false, code: '\x1b[2Jwiped' }, { fail: 'E2EE_NO_OFFER' }, { fail: 'E2EE_REQUIRED' }],
  ];
  for (const [answer, preferred, required] of offers) {
    const name = JSON.stringify(answer);
    assert.deepEqual(offerPlan(answer, {}), preferred, name);
    assert.deepEqual(offerPlan(answer, { required: true }), required, name + ' under "required"');
  }
  // After an offer the relay must bring the host's answer: leaving it out is no way to go plain.
  const starts = [
    // [offered, relay answer, under "preferred", under "required"]
    [true, { e2ee: { a: 1 } }, { accept: { a: 1 } }, { accept: { a: 1 } }],
    [true, {}, { fail: 'E2EE_NO_ANSWER' }, { fail: 'E2EE_REQUIRED' }],
    [true, { e2ee: null }, { fail: 'E2EE_NO_ANSWER' }, { fail: 'E2EE_REQUIRED' }],
    [true, { e2ee: 'sealed' }, { fail: 'E2EE_NO_ANSWER' }, { fail: 'E2EE_REQUIRED' }],
    [true, null, { fail: 'E2EE_NO_ANSWER' }, { fail: 'E2EE_REQUIRED' }],
    [false, { e2ee: { a: 1 } }, { plain: true }, { fail: 'E2EE_REQUIRED' }],
    [false, {}, { plain: true }, { fail: 'E2EE_REQUIRED' }],
  ];
  for (const [wasOffered, answer, preferred, required] of starts) {
    const name = `${wasOffered} ${JSON.stringify(answer)}`;
    assert.deepEqual(startPlan(wasOffered, answer, {}), preferred, name);
    assert.deepEqual(startPlan(wasOffered, answer, { required: true }), required, name + ' under "required"');
  }
  assert.deepEqual(acceptResult({ ok: true, keys: { k: 1 } }), { keys: { k: 1 } });
  assert.deepEqual([acceptResult({ ok: false, code: 'E2EE_EPOCH' }), acceptResult({ ok: true })], [{ fail: 'E2EE_EPOCH' }, { fail: 'E2EE' }]);

  const t = (k, p) => (p ? k.replace('{error}', p.error) : k);
  assert.equal(openFailedText('PC 가 연결되어 있지 않아요', t), '터미널 연결 실패: PC 가 연결되어 있지 않아요');
  assert.equal(noticeText('ended', t), '\r\n\x1b[90m[세션 종료 — 재연결 대기]\x1b[0m\r\n');
  assert.equal(noticeText('disconnected', t), '\r\n\x1b[90m[연결 끊김 — 재연결 중…]\x1b[0m\r\n');
  assert.equal(noticeText('reconnected', t), '\r\n\x1b[90m[재연결됨]\x1b[0m\r\n');
});

test('a failing open shows one notice, rewritten in place while the failures go on', () => {
  const st = createChannelState();
  const writes = (r) => r.effects.map((e) => e.data);
  const a = '터미널 연결 실패: 데몬이 로컬 터미널 리스너를 아직 열지 않았습니다';  // 66 cells
  const b = 'Terminal connection failed: The PC isn’t set up yet (pairing needed)';
  // The first failure opens a line of its own; the same words again write nothing.
  assert.deepEqual(writes(channelOpenFailed(st, a, 40)), ['\r\n\x1b[31m' + a + '\x1b[0m']);
  assert.deepEqual(writes(channelOpenFailed(st, a, 40)), []);
  // Other words replace it from its first row: two rows wide at 40 columns.
  assert.deepEqual(writes(channelOpenFailed(st, b, 40)), ['\r\x1b[1A\x1b[J\x1b[31m' + b + '\x1b[0m']);
  assert.deepEqual(writes(channelOpenFailed(st, a, 200)), ['\r\x1b[1A\x1b[J\x1b[31m' + a + '\x1b[0m']);
  assert.deepEqual(writes(channelOpenFailed(st, b, 200)), ['\r\x1b[J\x1b[31m' + b + '\x1b[0m']);
  // The waits still grow with every failure.
  assert.equal(st.attempt, 5);
  // Once anything else reached the terminal, the next failure starts a new line.
  channelMessage(st, 'prompt$ ');
  assert.deepEqual(writes(channelOpenFailed(st, b, 200)), ['\r\n\x1b[31m' + b + '\x1b[0m']);
  channelOpened(st);
  assert.deepEqual(writes(channelOpenFailed(st, a, 200)), ['\r\x1b[J\x1b[31m' + a + '\x1b[0m'],
    'a socket that closed before showing anything leaves the notice standing');
});
