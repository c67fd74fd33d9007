// Streaming into a conversation: one pushed delta frame applied the way a chat view applies it
// (the sync machine's `onFrame`, then the one row it names redrawn from `liveRow`), on a thread
// of 2,000 rows against the same deltas on a thread of 20 rows, in the same run (goal: at most
// 1.5x; the cost of streaming must not grow with the thread). For scale, also the cost of
// rebuilding every row per delta, which is what the fast path avoids.
import { createConvSync } from '../../frontend/js/conv/conv-sync.js';
import { buildRows, liveRow } from '../../frontend/js/conv/conv-model.js';
import { median, summary } from '../support.mjs';

const DELTAS = 20000;
const ROUNDS = 21;

async function threadOf(rows) {
  const events = [];
  for (let i = 1; i <= rows; i += 1) {
    events.push({ seq: i, ts: i, op: 'msg', msg: { key: 'm' + i, role: i % 2 ? 'assistant' : 'user', kind: 'text', text: 'message ' + i } });
  }
  const sync = createConvSync({
    threadId: 'th', call: async () => ({ events, headSeq: rows, floorSeq: 1, thread: { id: 'th', state: 'working' } }),
    setTimeout: () => 0, clearTimeout: () => {},
  });
  await sync.open();
  // The draft exists: every delta measured grows it.
  sync.onFrame({ threadId: 'th', delta: { key: 'live', off: 0, text: 'x' } });
  return sync;
}

function stream(sync, n, full) {
  let off = sync.conv.live.get('live').text.length;
  let sink = 0;
  const t0 = performance.now();
  for (let i = 0; i < n; i += 1) {
    const r = sync.onFrame({ threadId: 'th', delta: { key: 'live', off, text: 'y' } });
    off += 1;
    if (full) sink += buildRows(sync.conv).length;
    else sink += liveRow(sync.conv.live.get(r.delta)).sig.length;
  }
  const ms = performance.now() - t0;
  if (sink === 0) throw new Error('nothing drawn');
  return ms;
}

// Microseconds per delta on fresh threads of both sizes, the sizes taking turns to go first in
// each round, so that neither gets the warmer engine or the emptier heap.
async function measure(n, full) {
  const times = { 20: [], 2000: [] };
  for (let r = 0; r < ROUNDS; r += 1) {
    const sizes = r % 2 ? [2000, 20] : [20, 2000];
    const threads = [await threadOf(sizes[0]), await threadOf(sizes[1])];
    sizes.forEach((size, i) => times[size].push(stream(threads[i], n, full)));
  }
  return [median(times[20]) / n * 1000, median(times[2000]) / n * 1000];
}

// Warm the engine's compiler on both sizes before timing.
stream(await threadOf(20), DELTAS, false);
stream(await threadOf(2000), DELTAS, false);
const [small, large] = await measure(DELTAS, false);
console.log(`delta on a live row: 20 rows ${small.toFixed(3)} µs, 2000 rows ${large.toFixed(3)} µs`);
summary('conv delta, 2000 vs 20 rows', `${large.toFixed(3)} µs`, `${small.toFixed(3)} µs`, large / small, '<= 1.5');
const [smallFull, largeFull] = await measure(200, true);
console.log(`for scale, every row rebuilt per delta: 20 rows ${smallFull.toFixed(1)} µs, 2000 rows ${largeFull.toFixed(1)} µs`);
summary('conv rows rebuilt per delta, 2000 vs 20 rows', `${largeFull.toFixed(1)} µs`, `${smallFull.toFixed(1)} µs`, largeFull / smallFull);
