// The chat tab's conversation view in the shipped engine, against a scripted daemon in the page
// (answers of the relay command by method) and pushed frames: opening, sending with the optimistic
// bubble, streaming without redrawing finished blocks, failing and retrying, interrupting,
// searching into a folded group, the hand-over to a terminal, a thread made by the first
// message, and long answers drawn a part a frame (finished, one large block, or streamed).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

const TABLE = {
  debug_log: null, clipboard_paths: [], clipboard_image_png: null, fs_abs: '/home/u', file_preview_b64: 'AAAA',
  fs_write_b64: '/home/u/.halvane/attachments/x', open_path: null, open_external: null,
};

const tool = (seq, id, name, preview) => [
  { seq, op: 'msg', msg: { key: `u:${id}`, role: 'assistant', kind: 'tool_use', tool: { id, name, title: `${name} ${id}` } } },
  { seq: seq + 1, op: 'msg', msg: { key: `r:${id}`, role: 'user', kind: 'tool_result', result: { toolUseId: id, ok: true, preview } } },
];

// The scripted daemon: window.__D holds threads' events; every relay call is recorded in D.calls.
// D.fail[method] = code makes the next call of that method fail with that code.
const SETUP = `
  for (const href of ['/styles.css']) {
    const sheet = document.createElement('link'); sheet.rel = 'stylesheet'; sheet.href = href;
    document.head.append(sheet);
    await new Promise((r) => { sheet.onload = r; sheet.onerror = r; });
  }
  const root = document.getElementById('root');
  root.style.cssText = 'position:relative;width:900px;height:640px';
  const D = window.__D = { calls: [], fail: {}, head: 0, events: [], hold: {}, created: 0, floor: args[2] || 1 };
  const ev = (e) => { D.head = e.seq; D.events.push(e); return e; };
  D.ev = ev;
  for (const e of args[0]) ev(e);
  window.__fake.answer('back_api_async', (a) => {
    const { method, params } = a.body;
    D.calls.push({ method, params });
    if (D.fail[method]) { const code = D.fail[method]; delete D.fail[method]; return Promise.reject('HTTP 500 ' + code + ': no'); }
    if (D.hold[method]) return new Promise((res) => { D.hold[method] = res; });
    switch (method) {
      case 'conv.caps': return { agents: [{ id: 'claude', available: true }], modes: [] };
      case 'conv.open': return { events: D.events.filter((e) => e.seq >= D.floor), pending: [], thread: { id: 't1', title: 'Fix it', agent: 'claude', state: 'idle' },
        headSeq: D.head, floorSeq: D.floor, more: false, live: [] };
      case 'conv.before': return { events: D.events.filter((e) => e.seq < params.beforeSeq), floorSeq: 1 };
      case 'conv.since': return { events: D.events.filter((e) => e.seq > params.sinceSeq), headSeq: D.head, pending: [] };
      case 'conv.send': return D.onSend ? D.onSend(params) : { status: 'sent' };
      case 'conv.create': D.created += 1; return { thread: { id: 'new1', title: '' } };
      case 'conv.interrupt': return { ok: true };
      case 'conv.commands': return { items: [] };
      case 'conv.toTerminal': return { agent: 'claude', command: "claude --resume 'abc def'", cwd: 'proj' };
      default: return {};
    }
  });
  const { ConvView } = await import('/js/chat/conv-view.js');
  const { applyConvEvent } = await import('/js/conv/conv-live.js');
  window.__push = applyConvEvent;
  const T = window.__T = { tab: { kind: 'chat', threadId: args[1] || undefined }, terminals: [], heads: 0 };
  const v = new ConvView({
    cwd: () => 'proj', hostDeviceId: () => 7, isLocal: () => true, vmRoot: () => null, hostOffline: () => !!T.offline,
    deviceName: () => 'desk', tab: () => T.tab,
    patchTab: (p) => { T.tab = { ...T.tab }; for (const [k, val] of Object.entries(p)) { if (val === undefined) delete T.tab[k]; else T.tab[k] = val; } },
    refreshHead: () => { T.heads += 1; }, openFile: () => true, openUrl: () => false, fs: () => null,
    openTerminal: (agent, argv, cwd) => T.terminals.push({ agent, argv, cwd }), markRead: () => {}, focusThread: () => false,
  });
  root.append(v.mount());
  v.setVisible(true);
  window.__v = v;
`;

const settle = 'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));';

async function start(events, threadId = 't1', floor = 1) {
  await view.open('/__test__/blank.html', TABLE);
  await view.run(SETUP, [events, threadId, floor]);
  if (threadId) await view.waitFor(() => view.run('return window.__v._sync.opened;'));
  await view.run(settle);
}

const rowsText = () => view.run('return [...window.__v.rowsEl.querySelectorAll(".cr[data-key]")].map((r) => r.dataset.key + "=" + r.textContent);');

test('opening shows the thread; a message is a pending bubble until the log holds it', async () => {
  await start([
    { seq: 1, op: 'msg', msg: { key: 'm1', role: 'user', kind: 'text', text: "look at '/home/u/a.png' <b>x</b>" } },
    { seq: 2, op: 'msg', msg: { key: 'm2', role: 'assistant', kind: 'text', text: 'Sure <script>alert(1)</script>' } },
  ]);
  const first = await rowsText();
  assert.equal(first.length, 2);
  assert.match(first[0], /^m1=look at PNGa\.png <b>x<\/b>/);
  assert.equal(await view.run('return !!window.__v.rowsEl.querySelector("script, b");'), false);
  assert.deepEqual(await view.run('return window.__T.tab.title;'), 'Fix it');
  await view.run("window.__D.hold['conv.send'] = true; window.__v.composer.insertText('hello'); window.__v.composer.send();");
  await view.run(settle);
  const pending = await view.run('const r = window.__v.rowsEl.querySelector(".cr-user:last-child"); return [r.dataset.key, r.dataset.status, r.textContent];');
  assert.match(pending[0], /^p:/);
  assert.equal(pending[1], 'sending');
  assert.match(pending[2], /보내는 중…/);
  const sent = await view.run('return window.__D.calls.filter((c) => c.method === "conv.send").map((c) => c.params);');
  assert.equal(sent[0].text, 'hello');
  await view.run("window.__D.hold['conv.send']({ status: 'sent' });");
  await view.waitFor(() => view.run('return window.__v.rowsEl.querySelector(".cr-user:last-child").dataset.status === "sent";'));
  // The log's line with the same client id replaces the bubble.
  const clientId = sent[0].clientId;
  await view.run(`__push({ threadId: 't1', hostDeviceId: 7, events: [__D.ev({ seq: 3, op: 'msg', msg: { key: 'm3', role: 'user', kind: 'text', text: 'hello', clientId: '${clientId}', status: 'sent' } })] }); ${settle}`);
  const after = await rowsText();
  assert.deepEqual(after.map((r) => r.split('=')[0]), ['m1', 'm2', 'm3']);
  // A frame of another computer with the same thread changes nothing.
  await view.run(`__push({ threadId: 't1', hostDeviceId: 8, events: [{ seq: 4, op: 'msg', msg: { key: 'm4', role: 'assistant', kind: 'text', text: 'other' } }] }); ${settle}`);
  assert.equal((await rowsText()).length, 3);
});

test('a streamed answer grows without replacing finished blocks; the finished message keeps the element', async () => {
  await start([{ seq: 1, op: 'msg', msg: { key: 'm1', role: 'user', kind: 'text', text: 'go' } }]);
  const r = await view.run(`
    __push({ threadId: 't1', hostDeviceId: 7, events: [__D.ev({ seq: 2, op: 'turn', turn: 1, phase: 'start' })] });
    const text = 'First paragraph here.\\n\\nSecond paragraph with \`code\`.\\n\\n' + 'word '.repeat(60);
    const step = Math.ceil(text.length / 20);
    let off = 0;
    const seen = new Map();
    let replaced = 0;
    let rowEl = null;
    for (let i = 0; i < 20; i += 1) {
      const piece = text.slice(off, off + step);
      if (!piece) break;
      __push({ threadId: 't1', hostDeviceId: 7, delta: { key: 'a1', off, text: piece, kind: 'text' } });
      off += piece.length;
      ${settle}
      const row = window.__v.drawn.get('a1').el;
      rowEl = rowEl || row;
      if (row !== rowEl) replaced += 100;
      row._stream.blocks.forEach((b, idx) => { if (seen.has(idx) && seen.get(idx) !== b.el) replaced += 1; if (!seen.has(idx)) seen.set(idx, b.el); });
    }
    const busy = window.__v.composer.sendMode;
    __push({ threadId: 't1', hostDeviceId: 7, events: [__D.ev({ seq: 3, op: 'msg', msg: { key: 'a1', role: 'assistant', kind: 'text', text } })] });
    ${settle}
    const fin = window.__v.drawn.get('a1').el;
    return { replaced, blocks: seen.size, same: fin === rowEl, firstSame: fin._stream.blocks[0].el === seen.get(0),
      caret: !!fin.querySelector('.cr-caret'), busy };
  `);
  assert.equal(r.replaced, 0);
  assert.equal(r.blocks, 2);
  assert.equal(r.same, true);
  assert.equal(r.firstSame, true);
  assert.equal(r.caret, false);
  assert.equal(r.busy, 'stop');
  // Stopping the agent: the stop button calls the interrupt.
  await view.run('window.__v.composer.sendBtn.click();');
  await view.waitFor(() => view.run('return window.__D.calls.some((c) => c.method === "conv.interrupt");'));
});

test('a long thread is placed in small blocks in order, across a history page and a streaming draft', async () => {
  const msgs = Array.from({ length: 120 }, (_, i) => ({
    seq: i + 1, op: 'msg', msg: { key: `m${i + 1}`, role: i % 2 ? 'assistant' : 'user', kind: 'text', text: `message ${i + 1}` },
  }));
  await start(msgs, 't1', 31);
  const layout = () => view.run(`const blocks = [...window.__v.rowsEl.children];
    return { sizes: blocks.map((b) => b.querySelectorAll(':scope > .cr').length),
      keys: blocks.flatMap((b) => [...b.querySelectorAll(':scope > .cr[data-key]')].map((r) => r.dataset.key)) };`);
  const keys = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `m${from + i}`);
  let l = await layout();
  assert.deepEqual(l.keys, keys(31, 120));
  assert.deepEqual(l.sizes.map((n) => n > 0 && n <= 40), [true, true, true], `blocks of ${l.sizes}`);
  await view.run('window.__v.listEl.scrollTop = 0;');
  await view.waitFor(async () => (await layout()).keys.length === 120);
  l = await layout();
  assert.deepEqual(l.keys, keys(1, 120));
  await view.run(`__push({ threadId: 't1', hostDeviceId: 7, events: [__D.ev({ seq: 121, op: 'turn', turn: 1, phase: 'start' })] });
    __push({ threadId: 't1', hostDeviceId: 7, delta: { key: 'a1', off: 0, text: 'streaming', kind: 'text' } });`);
  await view.waitFor(async () => (await layout()).keys.at(-1) === 'a1');
  l = await layout();
  assert.deepEqual(l.keys, [...keys(1, 120), 'a1']);
  assert.ok(l.sizes.at(-1) <= 40, `the draft's block holds ${l.sizes.at(-1)} rows`);
  assert.equal(l.sizes.filter((n) => n === 0).length, 0);
});

test('the floating more button does not cover the first row in a narrow tab', async () => {
  await start([{ seq: 1, op: 'msg', msg: { key: 'm1', role: 'user', kind: 'text', text: 'a question long enough to fill the whole width of a narrow chat tab' } }]);
  const r = await view.run(`document.getElementById('root').style.width = '480px'; ${settle}
    const a = window.__v.moreBtn.getBoundingClientRect(); const b = window.__v.rowsEl.querySelector('.cr-bubble').getBoundingClientRect();
    return { apart: a.bottom <= b.top || a.right <= b.left || b.right <= a.left || b.bottom <= a.top, wide: b.right - b.left };`);
  assert.ok(r.wide > 300);
  assert.equal(r.apart, true);
});

test('a failed send keeps the bubble with its text; retry goes with the same client id', async () => {
  await start([]);
  await view.run("window.__D.fail['conv.send'] = 'AGENT_UNAVAILABLE'; window.__v.composer.insertText('try me'); window.__v.composer.send();");
  await view.waitFor(() => view.run('const r = window.__v.rowsEl.querySelector(".cr-user"); return r && r.dataset.status === "failed";'));
  const failed = await view.run('return window.__v.rowsEl.querySelector(".cr-user").textContent;');
  assert.match(failed, /try me/);
  assert.match(failed, /전송 실패이 PC에 에이전트가 설치되어 있지 않아요\./);
  assert.equal(await view.run('return getComputedStyle(window.__v.rowsEl.querySelector(".cr-fail-why"), "::before").content;'), '" · "');
  await view.run('window.__v.rowsEl.querySelector(".cr-act-retry").click();');
  await view.waitFor(() => view.run('return window.__v.rowsEl.querySelector(".cr-user").dataset.status === "sent";'));
  const ids = await view.run('return window.__D.calls.filter((c) => c.method === "conv.send").map((c) => c.params.clientId);');
  assert.equal(ids.length, 2);
  assert.equal(ids[0], ids[1]);
  // With the host offline the bubble fails at once, without a call.
  await view.run("window.__T.offline = true; window.__v.composer.insertText('offline'); window.__v.composer.send();");
  await view.waitFor(() => view.run('return [...window.__v.rowsEl.querySelectorAll(".cr-user")].some((r) => r.dataset.status === "failed");'));
  assert.equal((await view.run('return window.__D.calls.filter((c) => c.method === "conv.send").length;')), 2);
});

test('search opens a folded group that holds the match and counts the hits', async () => {
  await start([
    ...tool(1, 'a', 'Read', 'alpha'), ...tool(3, 'b', 'Read', 'beta'), ...tool(5, 'c', 'Grep', 'needle here'), ...tool(7, 'd', 'Read', 'delta'),
    { seq: 9, op: 'msg', msg: { key: 'x', role: 'assistant', kind: 'text', text: 'done, no needle' } },
  ]);
  const before = await rowsText();
  assert.deepEqual(before.map((r) => r.split('=')[0]), ['g:u:a', 'x']);
  await view.run(`window.__v.openSearch(); const s = window.__v.search; s.input.value = 'NEEDLE';
    s.input.dispatchEvent(new Event('input')); ${settle}`);
  const r = await view.run(`const s = window.__v.search; s.move(1);
    return { count: s.count.textContent, keys: [...window.__v.rowsEl.querySelectorAll('.cr[data-key]')].map((e) => e.dataset.key),
      cur: s.current && s.current.key, highlights: !!(window.CSS && CSS.highlights && CSS.highlights.has('conv-find')) };`);
  assert.ok(r.keys.includes('u:c'), 'the group opened');
  assert.equal(r.count, '2/2');
  assert.equal(r.cur, 'x');
  await view.run('window.__v.search.hide();');
  assert.equal(await view.run('return window.__v.search.el.hidden;'), true);
});

test('the hand-over to a terminal launches the agent with the daemon\'s arguments', async () => {
  await start([]);
  await view.run('await window.__v.toTerminal();');
  assert.deepEqual(await view.run('return window.__T.terminals;'), [{ agent: 'claude', argv: ['--resume', 'abc def'], cwd: 'proj' }]);
});

test('two quick messages in a new tab make one thread; the second goes with conv.send', async () => {
  await start([], null);
  assert.equal(await view.run('return !window.__v.emptyEl.hidden && window.__v.emptyEl.textContent;'), '무엇이든 요청하세요');
  await view.run(`window.__D.hold['conv.create'] = true;
    window.__v.composer.insertText('one'); window.__v.composer.send();
    window.__v.composer.insertText('two'); window.__v.composer.send();`);
  await view.waitFor(() => view.run('return typeof window.__D.hold["conv.create"] === "function";'));
  await view.run("window.__D.hold['conv.create']({ thread: { id: 'new1', title: '' } });");
  await view.waitFor(() => view.run('return window.__D.calls.some((c) => c.method === "conv.send");'));
  const r = await view.run(`return { creates: window.__D.calls.filter((c) => c.method === 'conv.create').length,
    send: window.__D.calls.find((c) => c.method === 'conv.send').params, tab: window.__T.tab.threadId };`);
  assert.equal(r.creates, 1);
  assert.equal(r.send.threadId, 'new1');
  assert.equal(r.send.text, 'two');
  assert.equal(r.tab, 'new1');
});

test('a deleted control empties the tab', async () => {
  await start([{ seq: 1, op: 'msg', msg: { key: 'm1', role: 'user', kind: 'text', text: 'hi' } }]);
  await view.run(`__push({ hostDeviceId: 7, control: { kind: 'deleted', threadId: 't1' } }); ${settle}`);
  const r = await view.run('return { tab: window.__T.tab.threadId ?? null, banner: window.__v.bannerEl.textContent, rows: window.__v.rowsEl.querySelectorAll(".cr").length };');
  assert.deepEqual(r, { tab: null, banner: '이 대화는 삭제됐어요.', rows: 0 });
});

test('the working line counts the turn\'s seconds in its clock, the pulsing dot left in place', async () => {
  await start([{ seq: 1, op: 'msg', msg: { key: 'm1', role: 'user', kind: 'text', text: 'go' } }]);
  await view.run(`__push({ threadId: 't1', hostDeviceId: 7,
    events: [__D.ev({ seq: 2, op: 'turn', turn: 1, phase: 'start', ts: Date.now() - 5000 })] });`);
  const line = () => view.run(`const w = window.__v.workEl;
    return { hidden: w.hidden, text: w.textContent, dot: w.querySelector('.cv-dot') === (window.__dot ??= w.querySelector('.cv-dot')) };`);
  await view.waitFor(async () => /\d/.test((await line()).text));
  const first = await line();
  assert.equal(first.hidden, false);
  await view.waitFor(async () => (await line()).text !== first.text);
  const later = await line();
  assert.ok(later.dot, 'the dot element is kept while the clock moves');
  assert.equal(later.text.replace(/\d+/g, '#'), first.text.replace(/\d+/g, '#'));
});

test('a link the system refuses to open says so in the conversation', async () => {
  await start([{ seq: 1, op: 'msg', msg: { key: 'm1', role: 'assistant', kind: 'text',
    text: 'Mail [the team](mailto:team@a.test?subject=hi) or see [the page](https://a.test/`docs`/x).' } }]);
  const banner = () => view.run('const b = window.__v.bannerEl; return b.hidden ? "" : b.textContent;');
  const opened = async () => (await view.calls('open_external')).map((c) => c.args.url);
  // Refused: the mail link (the system opens it) and the web link (the tab's browser pane declines it).
  await view.fail('open_external', 'http/https URL 만 열 수 있습니다.');
  for (const [nth, url] of [[1, 'mailto:team@a.test?subject=hi'], [2, 'https://a.test/`docs`/x']]) {
    await view.run('window.__v.banner("");');
    await view.clickOn(`.cr-assistant .md-link:nth-of-type(${nth})`);
    await view.waitFor(async () => (await banner()) === '링크를 열 수 없어요.');
    assert.equal((await opened()).at(-1), url);
  }
  await view.screenshot('conv-link-refused');
  // Opened: nothing to say.
  await view.answer('open_external', null);
  await view.run('window.__v.banner("");');
  await view.clickOn('.cr-assistant .md-link');
  await view.waitFor(async () => (await opened()).length === 3);
  await view.run(settle);
  assert.equal(await banner(), '');
});

test('a command that works only in a terminal is no send failure: the view pulls the refused message and its notice', async () => {
  await start([{ seq: 1, op: 'msg', msg: { key: 'm1', role: 'user', kind: 'text', text: 'hi' } }]);
  // The daemon records the refused message and its notice, and declines the send with the code.
  await view.run(`window.__seen = [];
    new MutationObserver(() => { for (const e of window.__v.rowsEl.querySelectorAll('.cr-user')) window.__seen.push(e.dataset.status); })
      .observe(window.__v.rowsEl, { subtree: true, childList: true, attributes: true });
    __D.onSend = (p) => {
      __D.ev({ seq: __D.head + 1, op: 'msg', msg: { key: 'u:' + p.clientId, role: 'user', kind: 'slash', text: p.text, clientId: p.clientId, status: 'failed' } });
      __D.ev({ seq: __D.head + 1, op: 'notice', level: 'warn', code: 'TERMINAL_ONLY_COMMAND', text: 'terminal only' });
      return { ok: false, code: 'TERMINAL_ONLY_COMMAND' };
    };
    window.__v.composer.insertText('/doctor'); window.__v.composer.send();`);
  await view.waitFor(() => view.run('return !!window.__v.rowsEl.querySelector(".cr-user[data-status=blocked]");'));
  const r = await view.run(`${settle} return { since: __D.calls.filter((c) => c.method === 'conv.since').length,
    users: [...window.__v.rowsEl.querySelectorAll('.cr-user')].map((e) => [e.dataset.key, e.dataset.status]),
    retry: !!window.__v.rowsEl.querySelector('.cr-act-retry'), failedText: window.__v.rowsEl.textContent.includes('전송 실패'),
    notice: window.__v.rowsEl.textContent.includes('이 명령은 터미널에서만 쓸 수 있어요.'), seen: window.__seen };`);
  assert.ok(r.since >= 1, 'the view caught up');
  assert.equal(r.users.at(-1)[1], 'blocked');
  assert.match(r.users.at(-1)[0], /^u:/);
  assert.deepEqual([r.retry, r.failedText, r.notice], [false, false, true]);
  assert.ok(!r.seen.includes('failed'), `the bubble never showed as failed: ${r.seen}`);
});

// Ordinary markdown of `n` sections (a heading, a paragraph, a list, a fenced code block and a small
// table), ending in a word found nowhere else; `sel` picks an element of each section, `marks` their
// texts in order.
function longAnswer(n) {
  let s = '';
  for (let i = 1; i <= n; i += 1) {
    s += `## Section ${i}\n\nStep ${i} reads **the config** and writes \`out/${i}.o\`.\n\n- check\n- run\n\n` +
      `\`\`\`sh\nmake step${i}\n\`\`\`\n\n| key | value |\n| --- | --- |\n| step | ${i} |\n\n`;
  }
  return { name: 'of many sections', text: `${s}The end: zzlastword\n`, sel: 'h2', marks: Array.from({ length: n }, (_, i) => `Section ${i + 1}`) };
}

// One block too large for a frame: a table of `n` rows, its last row holding the last word.
function longTable(n) {
  let s = '| name | value |\n| --- | --- |\n';
  for (let i = 1; i <= n; i += 1) s += `| row ${i} | **${i}** \`x\` |\n`;
  return { name: 'of one large table', text: `${s}| zzlastword | end |\n`, sel: 'td:first-child', marks: [...Array.from({ length: n }, (_, i) => `row ${i + 1}`), 'zzlastword'] };
}

// What the answer row `key` shows: the texts of the elements `sel` picks, in order, whether its last
// block holds the last word, and whether a caret is left.
const shownAnswer = (key, sel) => view.run(`const row = window.__v.drawn.get(${JSON.stringify(key)})?.el;
  if (!row) return null;
  const md = row.querySelector('.cr-md');
  return { marks: [...md.querySelectorAll(${JSON.stringify(sel)})].map((e) => e.textContent),
    ends: !!md.querySelector('.cr-block:last-of-type')?.textContent.includes('zzlastword'), caret: !!md.querySelector('.cr-caret') };`);

// Elements added to the answer in each frame (window.__grew), counted by a frame loop started
// before the answer comes, until window.__stopTicks.
const COUNT_GROWTH = `
  const grew = window.__grew = [];
  let last = 0;
  const tick = () => {
    const n = window.__v.rowsEl.querySelector('.cr-assistant .cr-md')?.getElementsByTagName('*').length ?? 0;
    if (n !== last) grew.push(n - last);
    last = n;
    if (!window.__stopTicks) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

// No frame drew more than a quarter of the answer's elements.
async function drawnInParts() {
  const grew = await view.run('window.__stopTicks = true; return window.__grew;');
  const total = grew.reduce((a, b) => a + b, 0);
  assert.ok(grew.length >= 4 && Math.max(...grew) <= total / 4, `elements added per frame: ${grew.join(' ')}`);
}

for (const doc of [longAnswer(1200), longTable(4000)]) {
  test(`a long answer ${doc.name} is drawn a part a frame, whole and in order; copy and search take all of it meanwhile`, async () => {
    await start([{ seq: 1, op: 'msg', msg: { key: 'm1', role: 'user', kind: 'text', text: 'notes please' } }]);
    await view.run(`window.__v.openSearch(); const s = window.__v.search; s.input.value = 'zzlastword'; s.input.dispatchEvent(new Event('input'));
      window.__clip = []; Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: (t) => { window.__clip.push(t); return Promise.resolve(); } } });
      ${COUNT_GROWTH}
      __push({ threadId: 't1', hostDeviceId: 7, events: [__D.ev({ seq: 2, op: 'msg', msg: { key: 'a1', role: 'assistant', kind: 'text', text: args[0] } })] });
      await new Promise((r) => requestAnimationFrame(r));
      window.__v.drawn.get('a1').el.querySelector('.cr-copy').click();`, [doc.text]);
    await view.waitFor(async () => (await shownAnswer('a1', doc.sel))?.ends);
    await view.waitFor(() => view.run('return window.__v.search.count.textContent !== "0/0";'));
    await drawnInParts();
    assert.deepEqual((await shownAnswer('a1', doc.sel)).marks, doc.marks);
    assert.deepEqual(await view.run('return window.__clip;'), [doc.text]);
    assert.match(await view.run('return window.__v.search.count.textContent;'), /^\d\/1$/);
  });
}

test('a long answer streamed in deltas while its start is still drawn in parts loses nothing and keeps its order', async () => {
  await start([{ seq: 1, op: 'msg', msg: { key: 'm1', role: 'user', kind: 'text', text: 'notes please' } }]);
  const doc = longAnswer(1200);
  await view.run(`const text = args[0];
    __push({ threadId: 't1', hostDeviceId: 7, events: [__D.ev({ seq: 2, op: 'turn', turn: 1, phase: 'start' })] });
    // Most of it at once (drawn over several frames), then the rest in small deltas, one a frame,
    // each cut where it falls (inside a line, a fence or a table).
    ${COUNT_GROWTH}
    let off = Math.floor(text.length * 0.6);
    __push({ threadId: 't1', hostDeviceId: 7, delta: { key: 'a1', off: 0, text: text.slice(0, off), kind: 'text' } });
    while (off < text.length) {
      await new Promise((r) => requestAnimationFrame(r));
      const piece = text.slice(off, off + 1777);
      __push({ threadId: 't1', hostDeviceId: 7, delta: { key: 'a1', off, text: piece, kind: 'text' } });
      off += piece.length;
    }`, [doc.text]);
  await view.waitFor(async () => (await shownAnswer('a1', doc.sel))?.ends);
  await drawnInParts();
  const live = await shownAnswer('a1', doc.sel);
  assert.equal(live.caret, true);
  assert.deepEqual(live.marks, doc.marks);
  await view.run(`__push({ threadId: 't1', hostDeviceId: 7, events: [__D.ev({ seq: 3, op: 'msg', msg: { key: 'a1', role: 'assistant', kind: 'text', text: args[0] } })] });
    ${settle}`, [doc.text]);
  await view.waitFor(async () => (await shownAnswer('a1', doc.sel))?.caret === false);
  assert.deepEqual((await shownAnswer('a1', doc.sel)).marks, doc.marks);
});

test('in a narrow tab the composer, its send button and the find bar stay inside the tab', async () => {
  await start([{ seq: 1, op: 'msg', msg: { key: 'm1', role: 'user', kind: 'text', text: 'a question' } }]);
  for (const width of [375, 160, 110]) {
    const out = await view.run(`document.getElementById('root').style.width = args[0] + 'px'; window.__v.openSearch(); ${settle}
      const tab = window.__v.el.getBoundingClientRect();
      const sel = '.cv-composer button, .cv-composer textarea, .find-bar input, .find-bar button, .find-bar-count';
      return [...window.__v.el.querySelectorAll(sel)].filter((e) => e.getClientRects().length).flatMap((e) => {
        const b = e.getBoundingClientRect();
        return b.width > 0 && b.left >= tab.left - 0.5 && b.right <= tab.right + 0.5 ? [] : [e.className + ' [' + [b.left, b.right].map(Math.round) + '] in ' + Math.round(tab.right)];
      });`, [width]);
    await view.screenshot(`chat-narrow-${width}`);
    assert.deepEqual(out, [], `${width} px`);
  }
});

test('the first answer of a new chat ends its working line at the turn\'s end, whatever older word arrives after it', async () => {
  // What arrives after the pushes of the first exchange, made while the turn still ran.
  const late = {
    'a thread hint': `__push({ threadId: 'new1', hostDeviceId: 7, thread: { id: 'new1', state: 'working', headSeq: 2 } });`,
    'the catch-up asked at the creation': `window.__D.hold['conv.since']({ events: window.__D.events.filter((e) => e.seq <= 2), headSeq: 2, pending: [],
      thread: { id: 'new1', state: 'working' } });`,
    'an answer naming the thread without a place in its log': `window.__v.controls.o.applyHint({ id: 'new1', state: 'working' });`,
  };
  for (const [what, script] of Object.entries(late)) {
    await start([], null);
    await view.run(`window.__D.hold['conv.create'] = true; window.__D.hold['conv.since'] = true;
      window.__v.composer.insertText('hi'); window.__v.composer.send();`);
    await view.waitFor(() => view.run('return typeof window.__D.hold["conv.create"] === "function";'));
    await view.run("window.__D.hold['conv.create']({ thread: { id: 'new1', title: '', state: 'working' } });");
    await view.waitFor(() => view.run('return window.__T.tab.threadId === "new1" && typeof window.__D.hold["conv.since"] === "function";'));
    await view.run(`const ev = (e) => __push({ threadId: 'new1', hostDeviceId: 7, events: [__D.ev(e)] });
      ev({ seq: 1, op: 'msg', msg: { key: 'u1', role: 'user', kind: 'text', text: 'hi' } });
      ev({ seq: 2, op: 'turn', turn: 1, phase: 'start', ts: Date.now() });
      ev({ seq: 3, op: 'msg', msg: { key: 'a1', role: 'assistant', kind: 'text', text: 'hello' } });
      ev({ seq: 4, op: 'turn', turn: 1, phase: 'end', ok: true });
      window.__v._drawWorking(); ${settle}`);
    assert.equal(await view.run('return window.__v.workEl.hidden;'), true, `${what}: idle at the turn's end`);
    await view.run(script + settle + 'window.__v._drawWorking();');
    assert.deepEqual(await view.run('return [window.__v.workEl.hidden, window.__v.conv.thread.state];'), [true, 'idle'], `${what} brings back no older state`);
  }
});
