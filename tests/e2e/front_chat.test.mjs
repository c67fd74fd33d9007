// A chat tab in the real app: the fake backend relays "/api/daemon/conv" to the fake daemon's
// conversation relay in this process, and the relay's pushes reach the page through the realtime
// channel. Opening a thread, a composer without a microphone where nothing can dictate, sending
// (pending, then confirmed), a streamed answer that keeps its finished blocks, stopping the agent,
// retrying a failed send, a file pasted from the clipboard (xclip) and sent, search into a folded
// group, the hand-over to a terminal, and a long answer drawn a part a frame and searched, all
// through real clicks and keys.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { daemonLog } from './harness.mjs';
import { ENTER, press, typed, sendKeys } from './front_terminal_support.mjs';
import { startChatApp } from './front_chat_support.mjs';

const CTRL = '\uE009';

const owners = [];  // the clipboard owners started by a test
const failNext = new Map();  // method -> code of the next call's failure
const holdAnswer = new Map();  // method -> promise the answer of its next call waits for
const handed = [];  // params of the hand-overs to a terminal (the relay does not take them)

// The relay's answer as the backend gives it: the daemon's result, or HTTP 500 with the code. A held
// method's answer waits for the test (the daemon did the work; its answer is late).
async function relayHttp(body, byRelay) {
  const m = body && body.method;
  let answer;
  if (failNext.has(m)) {
    const code = failNext.get(m);
    failNext.delete(m);
    answer = [500, { message: 'refused', detail: { code } }];
  } else if (m === 'conv.toTerminal') {
    handed.push(body.params);
    answer = [200, { agent: 'claude', args: ['--resume', body.params.threadId], cwd: 'proj' }];
  } else {
    answer = byRelay(body);
  }
  const held = holdAnswer.get(m);
  if (held) {
    holdAnswer.delete(m);
    await held;
  }
  return answer;
}

let chat;
let s;
let relay;
let page;
let rowKeys;
let clickOn;
let shot;

before(async () => {
  chat = await startChatApp({
    prefix: 'hvnc-',
    thread: { id: 'th-1', title: 'Fix the login' },
    answer: relayHttp,
    seed: (r) => {
      r.append('th-1', { op: 'msg', msg: { key: 'm1', role: 'user', kind: 'text', text: 'Why does the login fail?' } });
      r.append('th-1', { op: 'msg', msg: { key: 'm2', role: 'assistant', kind: 'text', text: 'Let me **look** at `auth.js`.' } });
      for (const [i, name] of ['Read', 'Read', 'Grep', 'Read'].entries()) {
        r.append('th-1', { op: 'msg', msg: { key: `tu${i}`, role: 'assistant', kind: 'tool_use', tool: { id: `t${i}`, name, title: `${name} file${i}.js` } } });
        r.append('th-1', { op: 'msg', msg: { key: `r:t${i}`, role: 'user', kind: 'tool_result', result: { toolUseId: `t${i}`, ok: true, preview: i === 2 ? 'token expired at line 42' : `ok ${i}` } } });
      }
    },
  });
  ({ s, relay, page, rowKeys, clickOn, shot } = chat);
});

after(async () => {
  for (const o of owners) o.kill();
  await chat?.stop();
});

const app = () => s.app;
const keys = (actions) => sendKeys(app(), actions);

test('the thread opens with its rows; finished tools fold into one group', async () => {
  await app().waitFor(async () => (await rowKeys()).length >= 3, 20000);
  assert.deepEqual(await rowKeys(), ['m1', 'm2', 'g:tu0']);
  // Four finished tools, three of one kind and one of another, in one folded line.
  assert.match(await page('return document.querySelector(".cr-group").textContent;'), /^✓\D*4\D+3\D+1›$/);
  assert.ok(relay.calls.some((c) => c.method === 'conv.open' && c.params.threadId === 'th-1'));
  await shot('chat-thread');
});

test('the composer offers no microphone where nothing can dictate', async () => {
  // The install layout holds no dictation helper, and this desktop has no dictation of its own.
  await app().waitFor(() => page('return !!document.querySelector(".cc-send")?.getClientRects().length;'), 10000);
  const got = await page(`const on = (s) => { const e = document.querySelector(s); return !!e && e.getClientRects().length > 0; };
    return { bridge: window.__HALVANE__.dictation, mic: on('.cc-mic'), send: on('.cc-send') };`);
  assert.deepEqual(got, { bridge: { available: false }, mic: false, send: true });
  await shot('chat-composer-no-mic');
});

test('a typed message shows pending, then confirmed by the log', async () => {
  await page(`window.__seen = [];
    new MutationObserver(() => { for (const e of document.querySelectorAll('.cr-user[data-key^="p:"]')) window.__seen.push(e.dataset.status); })
      .observe(document.querySelector('.cv-rows'), { subtree: true, childList: true, attributes: true });`);
  await clickOn('.cc-input');
  await keys([...typed('hello agent'), ...press(ENTER)]);
  await app().waitFor(async () => (await rowKeys()).some((k) => k.startsWith('u:')), 10000);
  const sent = relay.calls.filter((c) => c.method === 'conv.send');
  assert.equal(sent.at(-1).params.text, 'hello agent');
  assert.ok((await page('return window.__seen;')).includes('sending'));
  const keysNow = await rowKeys();
  assert.equal(keysNow.at(-1), `u:${sent.at(-1).params.clientId}`);
  assert.ok(!keysNow.some((k) => k.startsWith('p:')));
});

test('a streamed answer grows without replacing its finished blocks; the stop button interrupts', async () => {
  relay.append('th-1', { op: 'turn', turn: 1, phase: 'start' });
  const text = 'First, the token is checked.\n\nThen the session is **renewed** when it expired.\n\n' +
    '```js\nif (expired) renew();\n```\n\nFinally the user is sent back to the page they asked for.';
  const step = Math.ceil(text.length / 20);
  await page('window.__blocks = []; window.__lost = 0;');
  for (let off = 0; off < text.length; off += step) {
    relay.delta('th-1', 'a1', text.slice(off, off + step));
    await app().waitFor(() => page(`const row = document.querySelector('.cr[data-key="a1"]'); if (!row) return false;
      row.querySelectorAll('.cr-block:not(.cr-tail)').forEach((b, i) => {
        if (window.__blocks[i] && window.__blocks[i] !== b) window.__lost += 1;
        window.__blocks[i] = window.__blocks[i] || b;
      });
      return (row._copyText || '').length >= arguments[0];`, [Math.min(off + step, text.length)]), 5000);
  }
  assert.equal(await page('return window.__lost;'), 0);
  assert.ok((await page('return window.__blocks.length;')) >= 3);
  await shot('chat-streaming');
  // The send button is the stop button while the agent works.
  await app().waitFor(() => page('return document.querySelector(".cc-send")?.dataset.mode === "stop";'), 5000)
    .catch(async (e) => { await shot('chat-stop-missing'); console.error(await page('return document.body.innerText.slice(0, 400);')); throw e; });
  await clickOn('.cc-send');
  await app().waitFor(() => relay.calls.some((c) => c.method === 'conv.interrupt'), 5000);
  relay.append('th-1', { op: 'msg', msg: { key: 'a1', role: 'assistant', kind: 'text', text } });
  relay.append('th-1', { op: 'turn', turn: 1, phase: 'end', interrupted: true, durationMs: 4000 });
  await app().waitFor(() => page('return !document.querySelector(".cr[data-key=\\"a1\\"] .cr-caret");'), 5000);
  const kept = await page(`const row = document.querySelector('.cr[data-key="a1"]');
    return window.__blocks.filter((b) => b.isConnected && row.contains(b)).length === window.__blocks.length;`);
  assert.equal(kept, true);
});

test('a failed send keeps the bubble; retry sends the same client id', async () => {
  failNext.set('conv.send', 'AGENT_UNAVAILABLE');
  await clickOn('.cc-input');
  await keys([...typed('second try'), ...press(ENTER)]);
  await app().waitFor(() => page('return !!document.querySelector(".cr-user[data-status=failed] .cr-act-retry");'), 10000);
  await shot('chat-failed');
  await clickOn('.cr-user[data-status=failed] .cr-act-retry');
  await app().waitFor(() => relay.calls.some((c) => c.method === 'conv.send' && c.params.text === 'second try'), 10000);
  const tries = relay.calls.filter((c) => c.method === 'conv.send' && c.params.text === 'second try');
  // The failed attempt never reached the relay; the retry carries the bubble's client id.
  assert.equal(tries.length, 1);
  await app().waitFor(async () => (await rowKeys()).includes(`u:${tries[0].params.clientId}`), 10000);
});

test('a file copied outside the home folder is pasted as a chip, copied into home and sent', async () => {
  const outside = path.join(s.root, 'report.txt');
  fs.writeFileSync(outside, 'numbers\n');
  const file = path.join(s.root, 'uris');
  fs.writeFileSync(file, `file://${outside}\r\n`);
  owners.push(spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'text/uri-list', '-i', file], { env: app().env, stdio: 'ignore' }));
  await app().waitFor(() => spawnSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'],
    { env: app().env, encoding: 'utf8', timeout: 5000 }).stdout?.split('\n').includes('text/uri-list'), 5000);
  await clickOn('.cc-input');
  await keys([{ type: 'keyDown', value: CTRL }, ...press('v'), { type: 'keyUp', value: CTRL }]);
  await app().waitFor(() => page('return !!document.querySelector(".cc-chip:not(.cc-chip-staging)");'), 10000);
  assert.equal(await page('return document.querySelector(".cc-input").textContent;'), '');
  await shot('chat-composer');
  await keys([...typed('see file'), ...press(ENTER)]);
  await app().waitFor(() => relay.calls.some((c) => c.method === 'conv.send' && c.params.text === 'see file'), 10000);
  const sent = relay.calls.find((c) => c.method === 'conv.send' && c.params.text === 'see file').params;
  assert.equal(sent.attachments.length, 1);
  const p = sent.attachments[0].path;
  assert.ok(p.startsWith(path.join(app().home, '.halvane', 'attachments') + '/'), p);
  assert.equal(fs.readFileSync(p, 'utf8'), 'numbers\n');
  assert.deepEqual({ ...sent.attachments[0], path: '' }, { path: '', name: 'report.txt' });
});

test('search reaches the match inside the folded group', async () => {
  await page(`const { getPane } = await import('/js/terminal/pane.js'); getPane('c1').openSearch();`);
  await app().waitFor(() => page('return document.activeElement && document.activeElement.classList.contains("find-bar-input");'), 5000);
  await keys([...typed('token expired'), ...press(ENTER)]);
  await app().waitFor(() => page('return document.querySelector(".cv .find-bar-count").textContent === "1/1";'), 5000);
  const keysNow = await rowKeys();
  assert.ok(keysNow.includes('tu2') && !keysNow.includes('g:tu0'), keysNow.join(','));
  await shot('chat-search');
  await keys(press('\uE00C'));
  await app().waitFor(() => page('return document.querySelector(".cv .find-bar").hidden;'), 5000);
});

const say = (key, text, o) => relay.append('th-1', { op: 'msg', msg: { key, role: 'assistant', kind: 'text', text } }, o);
const bannerText = () => page('const b = document.querySelector(".cv-banner"); return b.hidden ? "" : b.textContent;');
const sendMode = () => page('return document.querySelector(".cc-send")?.dataset.mode ?? null;');

// Holds the view's fallback poll (or lets it run again), so that only the channel's return can
// pull what a push missed.
const holdPoll = (on) => page(`const { getPane } = await import('/js/terminal/pane.js');
  const sync = getPane('c1').bodies.get('c1')._sync;
  sync.heldTick ??= sync.tick;
  sync.tick = ${on} ? () => false : sync.heldTick;`);

test('the chat catches up as soon as the realtime channel comes back', async () => {
  // A hole in the pushes is mended by a pull.
  say('cu1', 'lost on the way', { silent: true });
  say('cu2', 'pushed');
  await app().waitFor(async () => (await rowKeys()).includes('cu2'), 5000);
  const opens = () => s.backend.lines.filter((l) => l.ws === 'open').length;
  const before = opens();
  await holdPoll(true);
  try {
    await s.backend.control({ ws: 'drop' });
    say('cu3', 'said while the channel was down');  // its push finds no socket
    await app().waitFor(() => opens() > before, 10000);
    await app().waitFor(async () => (await rowKeys()).includes('cu3'), 15000);
  } finally {
    await holdPoll(false);
  }
});

test('a working thread stays working through a catch-up, and idle after its turn', async () => {
  relay.append('th-1', { op: 'turn', turn: 2, phase: 'start' });
  await app().waitFor(async () => (await sendMode()) === 'stop', 5000);
  say('wk1', 'a step', { silent: true });
  say('wk2', 'the next step');
  await app().waitFor(async () => (await rowKeys()).includes('wk2'), 5000);
  await page('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  assert.equal(await sendMode(), 'stop', 'the catch-up did not make the working thread idle');
  relay.append('th-1', { op: 'turn', turn: 2, phase: 'end', ok: true, durationMs: 2000 });
  await app().waitFor(async () => (await sendMode()) !== 'stop', 5000);
});

test('a thread record pushed late, made while the turn ran, does not bring the working state back', async () => {
  const start = relay.append('th-1', { op: 'turn', turn: 3, phase: 'start' });
  await app().waitFor(async () => (await sendMode()) === 'stop', 5000);
  relay.append('th-1', { op: 'turn', turn: 3, phase: 'end', ok: true, durationMs: 1100 });
  await app().waitFor(async () => (await sendMode()) !== 'stop', 5000);
  // The record the daemon made at the turn's start arrives after its end, in a frame with a later line.
  const note = say('late1', 'a note after the turn', { silent: true });
  s.backend.control({ ws: 'push', json: { type: 'conv_event', threadId: 'th-1', hostDeviceId: 42, headSeq: note.seq, events: [note],
    thread: { ...relay.threads.get('th-1').thread, state: 'working', headSeq: start.seq } } });
  await app().waitFor(async () => (await rowKeys()).includes('late1'), 5000);
  await page('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  assert.notEqual(await sendMode(), 'stop');
  assert.equal(await page('return document.querySelector(".cv-working").hidden;'), true);
});

test('a request answered on another device closes at once and the chat says so', async () => {
  relay.request('th-1', { id: 'r-else', kind: 'permission', tool: 'Bash', summary: 'npm test', toolUseId: 'tu-else' });
  await app().waitFor(() => page('return !!document.querySelector(".cv-cards .ap-card[data-id=r-else] .ap-opt");'), 10000);
  // The other device's answer has not reached this daemon's log yet, but the daemon refuses ours.
  failNext.set('conv.respond', 'REQ_NOT_PENDING');
  await clickOn('.cv-cards .ap-card[data-id=r-else] .ap-opt');
  await app().waitFor(() => page('return !document.querySelector(".ap-card[data-id=r-else]");'), 3000);
  assert.equal(await bannerText(), 'This request was already handled.', 'in the app\'s language, English here');
  await shot('chat-answered-elsewhere');
  // The daemon's line comes later and the card does not come back.
  const req = relay.threads.get('th-1').events.find((e) => e.op === 'req' && e.req.id === 'r-else').req;
  relay.append('th-1', { op: 'req', req: { ...req, status: 'allowed' } });
  say('ae1', 'after the answer');
  await app().waitFor(async () => (await rowKeys()).includes('ae1'), 5000);
  assert.equal(await page('return !!document.querySelector(".ap-card[data-id=r-else]");'), false);
});

test('the thread is handed over to a terminal that resumes the agent', async () => {
  relay.append('th-1', { op: 'state', state: 'idle' });
  await clickOn('.cv-more');
  await app().waitFor(() => page('return !!document.querySelector(".cv-menu-row[data-id=term]");'), 5000);
  await shot('chat-menu');
  await clickOn('.cv-menu-row[data-id=term]');
  await app().waitFor(() => handed.length === 1, 5000);
  assert.equal(handed[0].threadId, 'th-1');
  await app().waitFor(() => page('return document.querySelectorAll(".lv-slot").length >= 2 && !!document.querySelector(".pane-term");'), 15000);
  // The new terminal asks the daemon to launch the agent with the resume arguments.
  const launch = await app().waitFor(() => daemonLog(app().home).filter((e) => e.ev === 'request' && e.cmd === 'agents.launch')
    .map((e) => JSON.parse(Buffer.from(e.raw, 'base64').toString('utf8')).args)[0], 20000);
  assert.equal(launch.id, 'claude');
  assert.deepEqual(launch.args, ['--resume', 'th-1']);
  await shot('chat-handed');
});

test('a long answer of ordinary markdown is drawn a part a frame, whole and in order; search finds its last word', async () => {
  let text = '';
  for (let i = 1; i <= 1100; i += 1) {
    text += `## Section ${i}\n\nStep ${i} reads **the config** and writes \`out/${i}.o\`.\n\n- check\n- run\n\n` +
      `\`\`\`sh\nmake step${i}\n\`\`\`\n\n| key | value |\n| --- | --- |\n| step | ${i} |\n\n`;
  }
  text += 'The end: zzlastword\n';
  // Elements added to the answer in each frame, counted by a frame loop started before it comes.
  await page(`const grew = window.__grew = [];
    let last = 0;
    const tick = () => {
      const n = document.querySelector('.cr[data-key="a-long"] .cr-md')?.getElementsByTagName('*').length ?? 0;
      if (n !== last) grew.push(n - last);
      last = n;
      if (!window.__grewStop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  say('a-long', text);
  await app().waitFor(() => page(`const md = document.querySelector('.cr[data-key="a-long"] .cr-md');
    return !!md?.querySelector('.cr-block:last-of-type')?.textContent.includes('zzlastword');`), 120000);
  const grew = await page('window.__grewStop = true; return window.__grew;');
  const total = grew.reduce((a, b) => a + b, 0);
  assert.ok(grew.length >= 4 && Math.max(...grew) <= total / 4, `elements added per frame: ${grew.join(' ')}`);
  const heads = await page('return [...document.querySelectorAll(\'.cr[data-key="a-long"] h2\')].map((h) => h.textContent);');
  assert.deepEqual(heads, Array.from({ length: 1100 }, (_, i) => `Section ${i + 1}`));
  await page(`const { getPane } = await import('/js/terminal/pane.js'); getPane('c1').openSearch();`);
  await app().waitFor(() => page('return document.activeElement && document.activeElement.classList.contains("find-bar-input") && !!document.activeElement.closest(".cv");'), 5000);
  await keys([...typed('zzlastword'), ...press(ENTER)]);
  await app().waitFor(() => page('return document.querySelector(".cv .find-bar-count").textContent === "1/1";'), 20000);
  await keys(press('\uE00C'));
  await app().waitFor(() => page('return document.querySelector(".cv .find-bar").hidden;'), 5000);
});

test('deleting the open thread from the list empties the tab quietly', async () => {
  await clickOn('.cv-more');
  await app().waitFor(() => page('return !!document.querySelector(".cv-menu-row[data-id=list]");'), 5000);
  await clickOn('.cv-menu-row[data-id=list]');
  await app().waitFor(() => page('return !!document.querySelector(".cv-thread.on .cv-thread-del");'), 5000);
  await clickOn('.cv-thread.on .cv-thread-del');
  await app().waitFor(() => page('return !!document.querySelector(".cv-confirm-yes");'), 5000);
  // Every text the banner shows from here on.
  await page(`const b = document.querySelector('.cv-banner'); window.__banners = [];
    new MutationObserver(() => { if (!b.hidden && b.textContent) window.__banners.push(b.textContent); })
      .observe(b, { childList: true, characterData: true, subtree: true, attributes: true });`);
  // The daemon's answer comes after its "deleted" frame, which alone can empty the tab meanwhile:
  // it is our own delete coming back, not news from another device.
  let answer;
  holdAnswer.set('conv.remove', new Promise((r) => { answer = r; }));
  await clickOn('.cv-confirm-yes');
  await app().waitFor(() => relay.calls.some((c) => c.method === 'conv.remove' && c.params.threadId === 'th-1'), 5000);
  const chatThread = () => page(`const { state } = await import('/js/core/store.js');
    let id = 'none'; const walk = (n) => { if (!n) return; if (n.dir) { walk(n.first); walk(n.second); } else if (n.kind === 'chat') id = n.threadId ?? null; };
    walk(state.ws.w1.layout); return id;`);
  await app().waitFor(async () => (await chatThread()) === null && (await rowKeys()).length === 0, 5000);
  await page('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
  answer();
  await app().waitFor(() => page('return !document.querySelector(".cv-confirm");'), 5000);
  assert.deepEqual(await page('return window.__banners;'), []);
  assert.equal(await bannerText(), '');
  await shot('chat-deleted-here');
});
