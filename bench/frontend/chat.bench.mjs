// A chat tab in the app's web engine (WebKitGTK, the view harness): a thread of 2,000 rows opened
// and scrolled from the bottom to the top, then 1,000 streamed deltas painted one per frame, against
// the same on an empty thread in the same run. Reported: frame times (the interval between
// animation frames) and the view's paint work per frame (its drawing plus the layout it causes),
// at p50 and p95; the goal is that the long thread stays within 1.5x of the empty one.
// Then a finished answer of ordinary markdown (sections of a heading, a paragraph, a list, a fenced
// code block and a small table) of 50, 100 and 200 KB, opened in turns with a 2 KB one: the time
// until its whole text is shown and laid out, and the longest interval between animation frames
// meanwhile (the longest stall of the page). Painting is linear when time(200 KB) stays within 1.5x
// of 4 x time(50 KB); the 200 KB answer's longest stall is reported against the 2 KB answer's and
// should stay under a second.
import { ViewHarness } from '../../tests/frontend/view/harness.mjs';
import { median, summary } from '../support.mjs';

const ROWS = 2000;
const DELTAS = 1000;
const SCROLL_STEP = 240;
const ROUNDS = Number(process.env.CHAT_BENCH_ROUNDS) || 3;
const ANSWER_KB = [2, 50, 100, 200];
const END_MARK = 'closingword';

// Ordinary markdown of about `kb` kilobytes, its last word END_MARK.
function answerText(kb) {
  const parts = [];
  let size = 0;
  for (let i = 1; size < kb * 1024; i += 1) {
    const s = `## Section ${i}\n\nThe build step ${i} reads **the config** and writes \`out/${i}.o\` once.\n\n` +
      `- check the input\n- run the step\n\n\`\`\`sh\nmake step${i}\n\`\`\`\n\n| key | value |\n| --- | --- |\n| step | ${i} |\n\n`;
    parts.push(s);
    size += s.length;
  }
  return `${parts.join('')}The end: ${END_MARK}\n`;
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
};

// The page's chat view \`v\` (mounted, not yet shown) of a thread in \`state\` whose opening answers
// \`events\` (defined before).
const mountView = (state) => `
  for (const href of ['/styles.css']) {
    const sheet = document.createElement('link'); sheet.rel = 'stylesheet'; sheet.href = href;
    document.head.append(sheet);
    await new Promise((r) => { sheet.onload = r; sheet.onerror = r; });
  }
  const root = document.getElementById('root');
  root.style.cssText = 'position:relative;width:900px;height:700px';
  const head = events.length ? events[events.length - 1].seq : 0;
  window.__fake.answer('back_api_async', (a) => {
    const { method } = a.body;
    if (method === 'conv.open') return { events, pending: [], thread: { id: 't', state: '${state}', agent: 'claude' }, headSeq: head, floorSeq: 1, more: false, live: [] };
    if (method === 'conv.since') return { events: [], headSeq: head, pending: [] };
    if (method === 'conv.caps') return { agents: [{ id: 'claude', available: true }] };
    return {};
  });
  const { ConvView } = await import('/js/chat/conv-view.js');
  const tab = { kind: 'chat', threadId: 't' };
  const v = new ConvView({ cwd: () => 'p', hostDeviceId: () => 1, isLocal: () => true, vmRoot: () => null, hostOffline: () => false,
    deviceName: () => 'd', tab: () => tab, patchTab: () => {}, refreshHead: () => {}, openFile: () => true, openUrl: () => false,
    fs: () => null, openTerminal: () => {}, markRead: () => {}, focusThread: () => false });
  root.append(v.mount());
`;

const PAGE = `
  const [rows] = args;
  const events = [];
  for (let i = 1; i <= rows; i += 1) {
    const user = i % 2 === 1;
    events.push({ seq: i, ts: i, op: 'msg', msg: { key: 'm' + i, role: user ? 'user' : 'assistant', kind: 'text',
      text: user ? 'Question number ' + i + ' about the build?' : 'Answer ' + i + ' with **bold**, \`code\` and a list:\\n\\n- one\\n- two' } });
  }
  events.push({ seq: rows + 1, ts: rows + 1, op: 'turn', turn: 1, phase: 'start' });
  ${mountView('working')}
  const { applyConvEvent } = await import('/js/conv/conv-live.js');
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

// A thread of a question and one finished answer, opened in the view: the time until the answer's
// last word is on the page and laid out, and the longest interval between animation frames from
// the opening until a frame after that.
const ANSWER = `
  const [text, mark] = args;
  const events = [
    { seq: 1, ts: 1, op: 'msg', msg: { key: 'q', role: 'user', kind: 'text', text: 'Write the build notes.' } },
    { seq: 2, ts: 2, op: 'msg', msg: { key: 'a', role: 'assistant', kind: 'text', text } },
  ];
  ${mountView('idle')}
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const shown = () => {
    const md = v.rowsEl.querySelector('.cr-assistant .cr-md');
    const last = md && md.lastElementChild;
    return !!last && last.textContent.includes(mark);
  };
  let stall = 0;
  let last = performance.now();
  let done = false;
  const ticking = new Promise((resolve) => {
    const tick = () => {
      const now = performance.now();
      stall = Math.max(stall, now - last);
      last = now;
      if (done) { resolve(); return; }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const t0 = performance.now();
  last = t0;
  v.setVisible(true);
  while (!shown()) await new Promise((r) => setTimeout(r, 2));
  void v.listEl.scrollHeight;
  const ms = performance.now() - t0;
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  done = true;
  await ticking;
  v.dispose();
  return { ms, stall };
`;

const view = await ViewHarness.start();
// One run of the page script takes longer than the driver's default script time-out.
await view.client.session('POST', '/timeouts', { script: 600000 });
const runs = { long: [], empty: [] };
const answers = {};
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
  for (let round = 0; round < ROUNDS; round += 1) {
    const order = round % 2 ? [...ANSWER_KB].reverse() : ANSWER_KB;
    for (const kb of order) {
      await view.open('/__test__/blank.html', { debug_log: null, fs_abs: '/home/u' });
      const r = await view.run(ANSWER, [answerText(kb), END_MARK]);
      console.error(`answer of ${kb} KB: shown in ${r.ms.toFixed(0)} ms, longest stall ${r.stall.toFixed(0)} ms`);
      (answers[kb] ??= []).push(r);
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

const ansMs = (kb) => median(answers[kb].map((r) => r.ms));
const ansStall = (kb) => median(answers[kb].map((r) => r.stall));
for (const kb of ANSWER_KB) console.log(`answer of ${kb} KB: shown in ${ansMs(kb).toFixed(0)} ms, longest stall ${ansStall(kb).toFixed(0)} ms (medians)`);
summary('chat: 200 KB answer shown, time vs 4 x 50 KB', `${ansMs(200).toFixed(0)} ms`, `${(4 * ansMs(50)).toFixed(0)} ms`,
  ansMs(200) / Math.max(4 * ansMs(50), 0.01), '<= 1.5');
summary('chat: 200 KB answer shown, longest stall vs 2 KB answer', `${ansStall(200).toFixed(0)} ms`, `${ansStall(2).toFixed(0)} ms`,
  ansStall(200) / Math.max(ansStall(2), 0.01), 'figure < 1000 ms');
