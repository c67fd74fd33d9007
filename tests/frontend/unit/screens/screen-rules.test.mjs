// The remote screen's rules: which stream messages are decoded and painted, pointer positions as
// ratios of the device screen (letterbox, rotation), gestures sent whole, the agent PC's keys and
// wheel, and which screens a closing pane asks about.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createStreamGate, createFrameSlot, shouldPaint, ratioOf, toDevice, gestureOf, wheelStep, desktopKeyInput, deviceButtons,
  stripSide, pollWidth, transientDesktopError, pushNotice, closingScreens, vmOsOfPath, memoryChoices,
  cpuChoices, paintAngle, nextWanted, liveVideoId, runningSummary,
} from '../../../../frontend/js/screens/screen-rules.js';

const msg = (flags, ...bytes) => Uint8Array.from([flags, ...bytes]);

test('the stream gate drops deltas before the first key frame and puts the parameter sets in front of it', () => {
  const g = createStreamGate();
  assert.equal(g.take(msg(0, 9, 9)), null, 'a delta before any key frame is dropped');
  assert.equal(g.take(msg(1, 0, 0, 0, 1, 0x67)), null, 'parameter sets are stored, not decoded');
  const key = g.take(msg(2, 0, 0, 0, 1, 0x65));
  assert.equal(key.type, 'key');
  assert.deepEqual([...key.data], [0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x65]);
  const delta = g.take(msg(0, 0, 0, 0, 1, 0x41));
  assert.equal(delta.type, 'delta');
  assert.deepEqual([...delta.data], [0, 0, 0, 1, 0x41]);
  assert.equal(delta.timestamp - key.timestamp, 1000);
  assert.equal(g.take(msg(2 | 4, 1)).catchUp, true, 'the catch-up bit is tested on its own');
  assert.equal(g.take(new Uint8Array(0)), null);
});

test('catch-up frames are never painted; others when nothing is queued or the paint gap passed', () => {
  const cases = [
    [{ catchUp: true, queued: 0, now: 1000, lastPaint: 0 }, false],
    [{ catchUp: false, queued: 0, now: 1000, lastPaint: 990 }, true],
    [{ catchUp: false, queued: 3, now: 1000, lastPaint: 900 }, false],
    [{ catchUp: false, queued: 3, now: 1000, lastPaint: 700 }, true],
  ];
  for (const [input, want] of cases) assert.equal(shouldPaint(input), want, JSON.stringify(input));
});

test('the frame waiting to be painted: a newer one closes it, the painter gets the last, a stop closes what waits', () => {
  const closed = [];
  const frame = (name) => ({ name, close() { closed.push(name); } });
  const slot = createFrameSlot();
  slot.hold(frame('a'));
  slot.hold(frame('b'));
  assert.deepEqual(closed, ['a'], 'the older frame is closed as soon as a newer one waits');
  assert.equal(slot.take().name, 'b');
  assert.equal(slot.take(), null, 'a frame is handed over once');
  assert.deepEqual(closed, ['a'], 'the painter closes the frame it took');
  slot.hold(frame('c'));
  slot.drop();
  slot.drop();
  assert.deepEqual(closed, ['a', 'c']);
  assert.equal(slot.take(), null);
});

test('pointer positions become ratios of the device screen', () => {
  const rect = { left: 0, top: 0, width: 400, height: 400 };
  // A portrait frame (0.5) contained in a square stage: the picture spans x 100..300.
  assert.equal(ratioOf({ x: 50, y: 200 }, rect, 0.5, 0), null, 'a tap on the letterbox margin sends nothing');
  assert.deepEqual(ratioOf({ x: 200, y: 100 }, rect, 0.5, 0), { x: 0.5, y: 0.25 });
  // Rotated by 90 the picture is shown landscape (ratio 2): it spans y 100..300.
  assert.deepEqual(ratioOf({ x: 0, y: 100 }, rect, 0.5, 90), { x: 0, y: 1 }, 'the displayed top-left reaches the device at (0, 1)');
  assert.equal(ratioOf({ x: 200, y: 50 }, rect, 0.5, 90), null);
  assert.deepEqual(toDevice(0.25, 0.75, 180), { x: 0.75, y: 0.25 });
  assert.deepEqual(toDevice(0.25, 0.75, 270), { x: 0.25, y: 0.25 });
  assert.equal(ratioOf({ x: 1, y: 1 }, rect, 0, 0), null, 'no frame known: no input');
});

test('rotation follows the wanted orientation and a device turned on its side', () => {
  assert.equal(paintAngle(true, false), 90);
  assert.equal(paintAngle(false, false), 0);
  assert.equal(nextWanted(null, null, true), true, 'the first frame sets the wanted orientation');
  assert.equal(nextWanted(false, false, true), true, 'the frame turned by itself');
  assert.equal(nextWanted(true, true, false), false);
  assert.equal(nextWanted(true, null, false), true, 'no earlier frame: the wish stays');
});

test('gestures sent whole on release', () => {
  const at = (px, py) => ({ x: px / 100, y: py / 100, px, py });
  assert.deepEqual(gestureOf(at(10, 10), at(40, 10), 50), { type: 'swipe', x: 0.1, y: 0.1, x2: 0.4, y2: 0.1, durationMs: 80 });
  assert.equal(gestureOf(at(10, 10), at(40, 10), 5000).durationMs, 800);
  assert.deepEqual(gestureOf(at(10, 10), at(12, 10), 100), { type: 'tap', x: 0.1, y: 0.1 });
  assert.deepEqual(gestureOf(at(10, 10), at(12, 10), 600), { type: 'longPress', x: 0.1, y: 0.1 });
});

test('the agent PC\'s wheel and keys', () => {
  assert.deepEqual([wheelStep(0), wheelStep(5), wheelStep(-5), wheelStep(200), wheelStep(99999), wheelStep(-99999)], [0, 1, -1, 5, 30, -30]);
  const k = (key, mods = {}) => desktopKeyInput({ key, ...mods });
  assert.deepEqual(k('a'), { type: 'text', text: 'a' });
  assert.deepEqual(k('가'), { type: 'text', text: '가' });
  assert.deepEqual(k('A', { shiftKey: true }), { type: 'text', text: 'A' });
  assert.deepEqual(k(' '), { type: 'text', text: ' ' });
  assert.deepEqual(k('c', { ctrlKey: true }), { type: 'key', key: 'ctrl+c' });
  assert.deepEqual(k('Tab', { metaKey: true, ctrlKey: true, altKey: true, shiftKey: true }), { type: 'key', key: 'cmd+ctrl+alt+shift+tab' });
  assert.deepEqual(k('ArrowLeft'), { type: 'key', key: 'left' });
  assert.deepEqual(k('F12'), { type: 'key', key: 'f12' });
  assert.equal(k('Shift', { shiftKey: true }), null, 'a modifier alone sends nothing');
  assert.equal(k('a', { isComposing: true }), null, 'composition sends its text when it ends');
  assert.equal(k('Unidentified'), null);
});

test('device buttons, strip side, poll width and the agent PC\'s quiet failures', () => {
  assert.deepEqual(deviceButtons({ keys: ['home', 'bogus', 'volumeUp'] }), ['home', 'volumeUp']);
  assert.deepEqual(deviceButtons({}), ['recents', 'home', 'back']);
  assert.equal(stripSide(400, 400, 0.5), 'right');
  assert.equal(stripSide(400, 200, 2), 'below');
  assert.equal(stripSide(300, 600, 0), 'below', '0.46 while the frame is not known');
  assert.deepEqual([pollWidth(0, 2), pollWidth(100, 1), pollWidth(500, 2), pollWidth(700, 1)], [480, 360, 1000, 700]);
  assert.equal(transientDesktopError('VNC 연결 실패'), true);
  assert.equal(transientDesktopError('권한이 없어요'), false);
});

test('a notice is logged when its source says something new, newest first, at most 40', () => {
  let log = [];
  let last = {};
  let r = pushNotice(log, last, 'error', 'boom', 'error', 1, 1);
  assert.equal(r.pushed.text, 'boom');
  r = pushNotice(r.log, r.last, 'error', 'boom', 'error', 2, 2);
  assert.equal(r.pushed, null, 'the same text again is not a new notice');
  r = pushNotice(r.log, r.last, 'error', '', 'error', 3, 3);
  assert.equal(r.pushed, null);
  r = pushNotice(r.log, r.last, 'error', 'boom', 'error', 4, 4);
  assert.equal(r.pushed.id, 4, 'after a quiet spell the same text counts again');
  ({ log, last } = r);
  for (let i = 0; i < 50; i++) ({ log, last } = pushNotice(log, last, 'video', 'n' + i, 'info', i, 10 + i));
  assert.equal(log.length, 40);
  assert.equal(log[0].text, 'n49');
});

test('closing asks only about the screens no other pane or tab shows', () => {
  const sim = { kind: 'emulator', tid: 't1', deviceId: 'ios:A' };
  const other = { kind: 'emulator', tid: 't2', deviceId: 'android:B' };
  const desk = { kind: 'emulator', tid: 't3', deviceId: 'desktop:linux' };
  const hostPane = { id: 'p1', kind: 'terminal', tabs: [{ win: 1 }, sim, other, desk] };
  const solo = { id: 'p2', kind: 'emulator', deviceId: 'ios:A' };
  const layout = { dir: 'h', first: hostPane, second: solo };
  assert.deepEqual(closingScreens(sim, layout), [], 'another pane still shows the simulator');
  assert.deepEqual(closingScreens(other, layout), ['android:B']);
  assert.deepEqual(closingScreens(desk, layout), [], 'agent PCs are never asked about');
  assert.deepEqual(closingScreens(hostPane, layout).sort(), ['android:B'], 'a whole pane: its tabs go with it');
  assert.deepEqual(closingScreens(solo, { dir: 'h', first: { id: 'p1', kind: 'terminal', tabs: [] }, second: solo }), ['ios:A']);
});

test('agent-PC paths, choices and live video ids', () => {
  const cases = [['.halvane/vm/linux/ws/app', 'linux'], ['x/.halvane/vm/macos/ws/a', 'macos'], ['x.halvane/vm/linux/ws/a', null], ['work/app', null]];
  for (const [path, os] of cases) assert.equal(vmOsOfPath(path), os, path);
  assert.deepEqual(memoryChoices(64), [8, 12, 16, 24, 32]);
  assert.deepEqual(memoryChoices(8), [8]);
  assert.deepEqual(cpuChoices(6), [4, 6]);
  assert.deepEqual(cpuChoices(0), [4, 6, 8]);
  assert.deepEqual(['android:x', 'ios:y', 'desktop:linux', 'avd:z', null].map(liveVideoId), [true, true, true, false, false]);
});

test('a running agent PC\'s phase line names only what its status or settings know', () => {
  const cases = [
    [{ memorySize: 8589934592, cpuCount: 4, screen: { width: 1920, height: 1080 } }, {}, '9 GB · 4 CPU · 1920×1080'],
    // The status comes first; the settings fill in what it leaves out.
    [{ cpuCount: 6 }, { memGB: 12, cpu: 8 }, '12 GB · 6 CPU'],
    [{ memorySize: 16e9 }, { memGB: 12 }, '16 GB'],
    [{ screen: { width: 1280, height: 800 } }, {}, '1280×800'],
    // Nothing known, or values that are no sizes, add nothing at all.
    [{ phase: 'running', osKind: 'linux' }, {}, ''],
    [{ memorySize: 0, cpuCount: null, screen: { width: 0, height: 800 } }, { memGB: '', cpu: 'x' }, ''],
    [{ memorySize: 1e6 }, { memGB: 8 }, '8 GB'],
    [null, undefined, ''],
  ];
  for (const [status, settings, text] of cases) assert.equal(runningSummary(status, settings), text, JSON.stringify([status, settings]));
});
