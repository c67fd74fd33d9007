// Drawing while output floods in: the rows, the scroll bar and the input's place wait for one
// frame every 100 ms; slower output and explicit scrolls are drawn at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { paceRendering } from '../../../../frontend/js/terminal/term-widget.js';

// A widget's frame scheduling as the emulator has it: the row debouncer, the scroll bar's
// refresh and the input's placement; `onRender` is what a drawn frame fires.
function fakeTerm() {
  const log = [];
  const renders = new Set();
  class Debouncer {
    // Draws the rows (`duringDraw` stands for what the drawing itself asks for), then tells the listeners.
    constructor() { this._renderCallback = () => { this.duringDraw?.(); for (const fn of renders) fn(); }; }
    refresh(start, end, count) { log.push(['rows', start, end, count]); }
  }
  class Viewport { _refresh(immediate) { log.push(['scroll', immediate]); } }
  class Core { _syncTextArea() { log.push(['input']); } }
  const core = new Core();
  core._renderService = { _renderDebouncer: new Debouncer() };
  core.viewport = new Viewport();
  const term = {
    _core: core,
    onRender(fn) { renders.add(fn); return { dispose: () => renders.delete(fn) }; },
  };
  const draw = () => core._renderService._renderDebouncer._renderCallback();
  return { term, core, log, draw, listeners: () => renders.size };
}

function fakeTimers() {
  let t = 0;
  const timers = [];
  return {
    now: () => t,
    setTimer: (fn, ms) => { const h = { fn, at: t + ms }; timers.push(h); return h; },
    clearTimer: (h) => { const i = timers.indexOf(h); if (i >= 0) timers.splice(i, 1); },
    advance(ms) {
      t += ms;
      for (;;) {
        const due = timers.filter((h) => h.at <= t).sort((a, b) => a.at - b.at)[0];
        if (!due) return;
        timers.splice(timers.indexOf(due), 1);
        due.fn();
      }
    },
    pending: () => timers.length,
  };
}

function setup() {
  const f = fakeTerm();
  const clock = fakeTimers();
  const pacer = paceRendering(f.term, clock);
  const debouncer = f.core._renderService._renderDebouncer;
  const ask = () => {
    debouncer.refresh(3, 5, 24);
    f.core.viewport._refresh(false);
    f.core._syncTextArea();
  };
  return { ...f, clock, pacer, debouncer, ask };
}

test('output below the flood rate is drawn on the next frame', () => {
  const s = setup();
  for (let i = 0; i < 20; i++) {
    s.pacer.note(1000);  // 1 kB every 10 ms: 20 kB in 200 ms
    s.ask();
    s.draw();
    s.clock.advance(10);
  }
  assert.equal(s.log.length, 60);
  assert.equal(s.clock.pending(), 0);
});

test('a flood draws once per 100 ms with every row asked for, and its end is drawn', () => {
  const s = setup();
  s.pacer.note(40_000);
  s.ask();  // the first frame of a flood is not held
  assert.deepEqual(s.log, [['rows', 3, 5, 24], ['scroll', false], ['input']]);
  s.draw();
  s.log.length = 0;
  s.clock.advance(20);
  s.pacer.note(40_000);
  s.ask();
  s.debouncer.refresh(undefined, 1, 24);  // from the top
  s.debouncer.refresh(20, undefined, 24);  // to the bottom
  s.clock.advance(30);
  s.ask();
  assert.deepEqual(s.log, [], 'held within the frame');
  s.core.viewport._refresh(true);  // an explicit scroll is not held
  assert.deepEqual(s.log, [['scroll', true]]);
  s.log.length = 0;
  s.clock.advance(50);  // 100 ms after the last frame
  assert.deepEqual(s.log, [['scroll', false], ['input'], ['rows', 0, 23, 24]]);
  s.draw();
  // Within 200 ms of the flood's last bytes output still waits for the next frame; later, nothing is held.
  s.log.length = 0;
  s.clock.advance(10);
  s.ask();
  s.clock.advance(90);
  assert.deepEqual(s.log, [['scroll', false], ['input'], ['rows', 3, 5, 24]]);
  s.draw();
  s.log.length = 0;
  s.clock.advance(300);
  s.ask();
  assert.equal(s.log.length, 3);
});

test('a redraw asked for while a frame of the flood is drawn waits for the next one', () => {
  const s = setup();
  s.pacer.note(40_000);
  s.ask();
  s.log.length = 0;
  s.debouncer.duringDraw = () => {
    s.debouncer.duringDraw = null;
    s.clock.advance(5);
    s.debouncer.refresh(0, 1, 24);
  };
  s.draw();
  assert.deepEqual(s.log, [], 'held while the frame is drawn');
  s.clock.advance(95);
  assert.deepEqual(s.log, [['rows', 0, 1, 24]], 'drawn 100 ms after the frame began');
});

test('output that arrived at once floods until it is parsed, however long one piece takes; a lone piece is drawn at once', () => {
  const s = setup();
  for (let i = 0; i < 3; i++) s.pacer.queued(65_536);
  s.pacer.note(65_536);  // the first piece is parsed at once, the next takes 300 ms
  s.clock.advance(240);
  s.ask();
  s.draw();
  s.log.length = 0;
  s.clock.advance(10);
  s.ask();
  assert.deepEqual(s.log, [], 'held while more waits behind the piece being parsed');
  s.clock.advance(90);
  assert.equal(s.log.length, 3, 'drawn 100 ms after the last frame');

  // A large piece after a quiet moment: what its parse asks for is drawn on the next frame.
  const q = setup();
  q.ask();
  q.draw();
  q.log.length = 0;
  q.clock.advance(50);
  q.pacer.queued(40_000);
  q.ask();
  assert.equal(q.log.length, 3);
});

test('dispose puts the widget back and drops what was held', () => {
  const s = setup();
  s.pacer.note(40_000);
  s.draw();
  s.ask();
  assert.equal(s.clock.pending(), 1);
  s.pacer.dispose();
  assert.equal(s.clock.pending(), 0);
  assert.equal(s.listeners(), 0);
  for (const o of [s.debouncer, s.core.viewport, s.core]) {
    assert.deepEqual(Object.keys(o).filter((k) => ['refresh', '_refresh', '_syncTextArea'].includes(k)), []);
  }
  s.ask();
  assert.equal(s.log.length, 3, 'drawn as the widget draws');
});

test('a widget without the scheduling it works on is left as it is', () => {
  const term = { onRender() { throw new Error('not listened to'); } };
  const pacer = paceRendering(term);
  pacer.note(1 << 20);
  pacer.dispose();
});
