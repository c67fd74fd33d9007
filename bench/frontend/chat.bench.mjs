// A chat tab in the app's web engine (WebKitGTK, the view harness): a thread of 2,000 rows opened
// and scrolled from the bottom to the top, then 1,000 streamed deltas painted one per frame, against
// the same on an empty thread in the same run. Reported: frame times (the interval between
// animation frames) and the view's paint work per frame (its drawing plus the layout it causes),
// at p50 and p95; the goal is that the long thread stays within 1.5x of the empty one.
import { ViewHarness } from '../../tests/frontend/view/harness.mjs';
import { summary } from '../support.mjs';

const ROWS = 2000;
const DELTAS = 1000;
const SCROLL_STEP = 240;
const ROUNDS = Number(process.env.CHAT_BENCH_ROUNDS) || 3;

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
};

const PAGE = `
  const [rows] = args;
  for (const href of ['/styles.css']) {
    const sheet = document.createElement('link'); sheet.rel = 'stylesheet'; sheet.href = href;
    document.head.append(sheet);
    await new Promise((r) => { sheet.onload = r; sheet.onerror = r; });
  }
  const root = document.getElementById('root');
  root.style.cssText = 'position:relative;width:900px;height:700px';
  const events = [];
  for (let i = 1; i <= rows; i += 1) {
    const user = i % 2 === 1;
    events.push({ seq: i, ts: i, op: 'msg', msg: { key: 'm' + i, role: user ? 'user' : 'assistant', kind: 'text',
      text: user ? 'Question number ' + i + ' about the build?' : 'Answer ' + i + ' with **bold**, \`code\` and a list:\\n\\n- one\\n- two' } });
  }
  events.push({ seq: rows + 1, ts: rows + 1, op: 'turn', turn: 1, phase: 'start' });
  window.__fake.answer('back_api_async', (a) => {
    const { method } = a.body;
    if (method === 'conv.open') return { events, pending: [], thread: { id: 't', state: 'working', agent: 'claude' }, headSeq: rows + 1, floorSeq: 1, more: false, live: [] };
    if (method === 'conv.since') return { events: [], headSeq: rows + 1, pending: [] };
    if (method === 'conv.caps') return { agents: [{ id: 'claude', available: true }] };
    return {};
  });
  const { ConvView } = await import('/js/chat/conv-view.js');
  const { applyConvEvent } = await import('/js/conv/conv-live.js');
  const tab = { kind: 'chat', threadId: 't' };
  const v = new ConvView({ cwd: () => 'p', hostDeviceId: () => 1, isLocal: () => true, vmRoot: () => null, hostOffline: () => false,
    deviceName: () => 'd', tab: () => tab, patchTab: () => {}, refreshHead: () => {}, openFile: () => true, openUrl: () => false,
    fs: () => null, openTerminal: () => {}, markRead: () => {}, focusThread: () => false });
  root.append(v.mount());
  // The view's paint work per frame: its draw and the layout it causes.
  const work = [];
  for (const name of ['_drawNow', '_paintLive']) {
    const orig = v[name].bind(v);
    v[name] = (...a) => { const t0 = performance.now(); const r = orig(...a); void v.listEl.scrollHeight; work.push(performance.now() - t0); return r; };
  }
  window.__bench = { v, work, applyConvEvent };
  const opened0 = performance.now();
  v.setVisible(true);
  while (!v._sync.opened) await new Promise((r) => setTimeout(r, 5));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const openMs = performance.now() - opened0;
  window.__bench.openMs = performance.now() - opened0;
  return performance.now() - opened0;
`;

const PHASES = `
  const [deltas, step, phase] = args;
  const { v, work, applyConvEvent } = window.__bench;
  const frames = async (n, each) => {
    const gaps = [];
    let last = null;
    await new Promise((resolve) => {
      let i = 0;
      const tick = (ts) => {
        if (last !== null) gaps.push(ts - last);
        last = ts;
        if (i >= n || each(i) === false) { resolve(); return; }
        i += 1;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    return gaps;
  };
  const list = v.listEl;
  if (phase === 'scroll') {
  list.scrollTop = list.scrollHeight;
  work.length = 0;
  // At most 300 frames: rows coming into view take their real height, which the engine's scroll
  // anchoring may add back above the visible text.
  // The empty thread has nothing to scroll: it runs the 300 frames with the same steps (which move
  // nothing), so its frame times are the page's own cadence to compare against.
  const empty = list.scrollHeight <= list.clientHeight;
  const scrollGaps = await frames(300, () => {
    if (!empty && list.scrollTop <= 0) return false;
    list.scrollTop = Math.max(0, list.scrollTop - step);
    return true;
  });
  const scrollWork = work.splice(0);
  return { scrollGaps, scrollWork, openMs: window.__bench.openMs, top: list.scrollTop };
  }
  // Streaming: one delta per frame.
  let off = 0;
  const streamGaps = await frames(deltas, (i) => {
    const text = (i % 40 === 39 ? '\\n\\n' : 'word ');
    applyConvEvent({ threadId: 't', hostDeviceId: 1, delta: { key: 'live', off, text, kind: 'text' } });
    off += text.length;
  });
  const streamWork = work.splice(0);
  v.dispose();
  return { streamGaps, streamWork };
`;

const view = await ViewHarness.start();
// One run of the page script takes longer than the driver's default script time-out.
await view.client.session('POST', '/timeouts', { script: 600000 });
const runs = { long: [], empty: [] };
try {
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [name, rows] of round % 2 ? [['empty', 0], ['long', ROWS]] : [['long', ROWS], ['empty', 0]]) {
      await view.open('/__test__/blank.html', { debug_log: null, fs_abs: '/home/u' });
      const t0 = Date.now();
      await view.run(PAGE, [rows]);
      const a = await view.run(PHASES, [DELTAS, SCROLL_STEP, 'scroll']);
      const t1 = Date.now();
      const b = await view.run(PHASES, [DELTAS, SCROLL_STEP, 'stream']);
      console.error(`${name}: open+scroll ${t1 - t0} ms (${a.scrollGaps.length} frames, ends at ${a.top} px), stream ${Date.now() - t1} ms`);
      runs[name].push({ ...a, ...b });
    }
  }
} finally {
  await view.stop();
}

const all = (name, field) => runs[name].flatMap((r) => r[field]);
const line = (label, field) => {
  const out = {};
  for (const p of [0.5, 0.95]) {
    const l = pct(all('long', field), p);
    const e = pct(all("empty", field), p) ?? 0;
    out[p] = { l, e, ratio: l / Math.max(e, 0.01) };
  }
  console.log(`${label}: p50 ${out[0.5].l.toFixed(2)} ms vs ${out[0.5].e.toFixed(2)} ms (ratio ${out[0.5].ratio.toFixed(2)}), ` +
    `p95 ${out[0.95].l.toFixed(2)} ms vs ${out[0.95].e.toFixed(2)} ms (ratio ${out[0.95].ratio.toFixed(2)})`);
  return out;
};
console.log(`open of ${ROWS} rows: ${runs.long.map((r) => r.openMs.toFixed(0)).join(' ')} ms; empty: ${runs.empty.map((r) => r.openMs.toFixed(0)).join(' ')} ms`);
const sg = line('scroll to the top, frame time', 'scrollGaps');
line('scroll to the top, paint work', 'scrollWork');
const tg = line(`${DELTAS} streamed deltas, frame time`, 'streamGaps');
const tw = line(`${DELTAS} streamed deltas, paint work`, 'streamWork');
summary('chat: scroll 2,000 rows, frame time p95 vs empty', `${sg[0.95].l.toFixed(1)} ms`, `${sg[0.95].e.toFixed(1)} ms`, sg[0.95].ratio, '<= 1.5');
summary('chat: 1,000 deltas, frame time p95 vs empty', `${tg[0.95].l.toFixed(1)} ms`, `${tg[0.95].e.toFixed(1)} ms`, tg[0.95].ratio, '<= 1.5');
summary('chat: 1,000 deltas, paint work p95 vs empty', `${tw[0.95].l.toFixed(2)} ms`, `${tw[0.95].e.toFixed(2)} ms`, tw[0.95].ratio, '<= 1.5');
