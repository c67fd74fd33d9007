// A conversation kept live against the fake daemon's conversation relay: the page's backend calls
// to "/api/daemon/conv" reach the relay in this process, and the relay's pushes arrive as
// `conv_event` frames through the realtime channel's dispatch. Pushed events show in order, a hole
// is mended by a pull, a streamed piece grows its row, and a request shows as a card whose answer
// reaches the daemon with the body the cards specify.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { ViewHarness } from './harness.mjs';

const require = createRequire(import.meta.url);
const { createConvRelay, relayAnswer } = require('../../support/fake_daemon/conv.js');

let view = null;
after(async () => { if (view) await view.stop(); });

// The page's side: the realtime dispatch wired to the conversation views, one sync machine with a
// plain row list (key, type, text) and the card renderer under it.
const PAGE = `
  const { dispatchPush, registerPushHandler, configureUiChannel } = await import('/js/channels/ui-channel.js');
  const { installConvLive, registerConvView } = await import('/js/conv/conv-live.js');
  const { mountApprovals } = await import('/js/conv/approvals.js');
  const { getCardRenderer } = await import('/js/conv/conv-live.js');
  const { createConvSync } = await import('/js/conv/conv-sync.js');
  const { convCall } = await import('/js/conv/conv-api.js');
  const { buildRows } = await import('/js/conv/conv-model.js');
  installConvLive({ registerPushHandler, configureUiChannel });
  mountApprovals();
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = '/styles.css';
  document.head.append(link);
  const root = document.getElementById('root');
  root.style.cssText = 'width: 560px; padding: 12px;';
  const list = document.createElement('div');
  list.className = 'rows';
  const dock = document.createElement('div');
  root.append(list, dock);
  const sync = createConvSync({ threadId: arguments[0], cwd: 'work/app', call: convCall, onChange: draw });
  const cards = getCardRenderer();
  let cardSet = null;
  function draw() {
    const rows = buildRows(sync.conv);
    list.replaceChildren(...rows.map((r) => {
      const d = document.createElement('div');
      d.className = 'row row-' + r.type;
      d.dataset.key = r.key;
      d.textContent = r.msg ? r.msg.text : r.text ?? '';
      return d;
    }));
    cardSet = cards(dock, sync.cardRows('test-pc'));
  }
  registerConvView({ onConvEvent: (f) => sync.onFrame(f) });
  window.__conv = { sync, dispatchPush, dispose: () => { cardSet.dispose(); sync.dispose(); } };
  await sync.open();
  draw();
`;

const rowsShown = () => view.execute('return [...document.querySelectorAll(".rows .row")].map((d) => d.dataset.key + "=" + d.textContent);');

test('a thread stays live through pushes, gaps, deltas and an answered request', async () => {
  view = await ViewHarness.start();
  const frames = [];
  const relay = createConvRelay({ push: (f) => frames.push(f) });
  const relayCalls = [];
  view.route('/__test__/conv', (args) => {
    relayCalls.push(args);
    return relayAnswer(relay, args.body);
  });
  const th = relay.create({ id: 'th-1', cwd: 'work/app', title: 'Fix it' });
  const say = (n, text, o) => relay.append(th.id, { op: 'msg', msg: { key: 'm' + n, role: 'assistant', kind: 'text', text } }, o);
  say(1, 'one');
  say(2, 'two');
  say(3, '<b>three</b>');
  frames.length = 0;

  await view.open('/__test__/blank.html', {});
  await view.answerWith('back_api_async', `(args) => fetch('/__test__/conv', { method: 'POST', body: JSON.stringify(args) })
    .then((r) => r.json()).then((a) => { if (!a.ok) throw a.error; return a.result; })`);
  await view.trackListeners();
  // The store's own listeners come with its module; the baseline is taken after it loaded.
  await view.run('await import("/js/channels/ui-channel.js"); await import("/js/conv/approvals.js");');
  await view.markListeners();
  await view.run(PAGE, [th.id]);
  assert.deepEqual(await rowsShown(), ['m1=one', 'm2=two', 'm3=<b>three</b>']);
  assert.deepEqual(relayCalls.map((c) => [c.method, c.path, c.body.method, c.timeoutSecs]), [['POST', '/api/daemon/conv', 'conv.open', 35]]);

  const deliver = async () => {
    for (const f of frames.splice(0)) await view.run('await window.__conv.dispatchPush(arguments[0]);', [f]);
  };
  const pulls = () => relay.calls.filter((c) => c.method === 'conv.since').map((c) => c.params.sinceSeq);

  // Pushed events continue the log: shown in order, nothing pulled.
  say(4, 'four');
  say(5, 'five');
  await deliver();
  await view.waitFor(async () => (await rowsShown()).length === 5);
  assert.deepEqual((await rowsShown()).slice(3), ['m4=four', 'm5=five']);
  assert.deepEqual(pulls(), []);

  // A frame lost on the way: the next one is a hole, nothing of it is applied, a pull mends it.
  say(6, 'six', { silent: true });
  say(7, 'seven');
  await deliver();
  await view.waitFor(async () => (await rowsShown()).length === 7);
  assert.deepEqual((await rowsShown()).slice(5), ['m6=six', 'm7=seven']);
  assert.deepEqual(pulls(), [5]);

  // A streamed piece grows its draft row; a piece at a wrong offset is mended by a pull.
  relay.delta(th.id, 'm8', 'Hel');
  relay.delta(th.id, 'm8', 'lo');
  await deliver();
  await view.waitFor(async () => (await rowsShown()).at(-1) === 'm8=Hello');
  relay.delta(th.id, 'm8', ' world', { silent: true });
  relay.delta(th.id, 'm8', '!');
  await deliver();
  await view.waitFor(async () => (await rowsShown()).at(-1) === 'm8=Hello world!');
  assert.deepEqual(pulls(), [5, 7]);

  // A permission request becomes a card; outside text goes in as text; the answer reaches the daemon.
  relay.request(th.id, { id: 'r1', kind: 'permission', tool: 'Bash', summary: '<img src=x onerror="window.__pwned=1">rm -rf build', toolUseId: 'tu1' });
  await deliver();
  await view.waitFor(() => view.execute('return !!document.querySelector(".ap-card[data-id=r1]")'));
  const card = await view.execute(`const c = document.querySelector('.ap-card[data-id=r1]');
    return { title: c.querySelector('.ap-title').textContent, target: c.querySelector('.ap-target').textContent,
      imgs: c.querySelectorAll('img').length, opts: [...c.querySelectorAll('.ap-opt .ap-label')].map((e) => e.textContent) };`);
  assert.deepEqual(card, { title: '명령 실행', target: '<img src=x onerror="window.__pwned=1">rm -rf build', imgs: 0, opts: ['허용', '거절'] });
  const at = await view.execute(`const r = document.querySelectorAll('.ap-card[data-id=r1] .ap-opt')[0].getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];`);
  await view.client.click(at[0], at[1]);
  await view.waitFor(() => relay.calls.some((c) => c.method === 'conv.respond'));
  assert.deepEqual(relay.calls.find((c) => c.method === 'conv.respond').params,
    { threadId: th.id, reqId: 'r1', decision: 'allow', by: 'test-pc' });
  await view.waitFor(() => view.execute('return !document.querySelector(".ap-card[data-id=r1]")'));
  assert.equal(await view.execute('return window.__pwned === undefined'), true);

  // A question card: the second of two questions skipped, the first answered by a pick.
  relay.request(th.id, {
    id: 'r2', kind: 'question', toolUseId: 'tu2',
    questions: [
      { question: 'Which database?', header: 'DB', options: [{ label: 'Postgres', description: 'server' }, { label: 'SQLite' }] },
      { question: 'Add tests?', options: [{ label: 'Yes' }, { label: 'No' }] },
    ],
  });
  await deliver();
  await view.waitFor(() => view.execute('return !!document.querySelector(".ap-card[data-id=r2]")'));
  const clickOn = async (selector, index = 0) => {
    const p = await view.execute(`const r = document.querySelectorAll(arguments[0])[arguments[1]].getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];`, [selector, index]);
    await view.client.click(p[0], p[1]);
  };
  assert.equal(await view.execute('return document.querySelector(".ap-card[data-id=r2] .ap-step").textContent'), '1/2');
  await clickOn('.ap-card[data-id=r2] .ap-opt', 1);
  await view.waitFor(() => view.execute('return !document.querySelector(".ap-card[data-id=r2] .ap-next").disabled'));
  await clickOn('.ap-card[data-id=r2] .ap-next');
  await view.waitFor(() => view.execute('return document.querySelector(".ap-card[data-id=r2] .ap-title").textContent === "Add tests?"'));
  await clickOn('.ap-card[data-id=r2] .ap-skip');
  await view.waitFor(() => relay.calls.filter((c) => c.method === 'conv.respond').length === 2);
  assert.deepEqual(relay.calls.filter((c) => c.method === 'conv.respond')[1].params,
    { threadId: th.id, reqId: 'r2', decision: 'answer', answers: { 'Which database?': 'SQLite' }, by: 'test-pc' });

  // Disposed, the cards leave nothing behind.
  await view.run('window.__conv.dispose();');
  assert.deepEqual(await view.leftovers(), { listeners: [], bodyChildren: [] });
  assert.equal(await view.execute('return document.querySelectorAll(".ap-cards").length'), 0);
});
