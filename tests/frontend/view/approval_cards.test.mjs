// The approval and question cards as a user meets them: real clicks and typing, the bodies each
// answer sends, input that survives updates, the terminal's own wording replacing a card, the
// countdown of a request handed back to the terminal, errors shown for a while, outside text as
// text, and nothing left behind once disposed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { ViewHarness } from './harness.mjs';

let view = null;
after(async () => { if (view) await view.stop(); });

const MOUNT = `
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = '/styles.css';
  document.head.append(link);
  await new Promise((r) => { link.onload = r; });
  const { ApprovalCards } = await import('/js/conv/approval-cards.js');
  const root = document.getElementById('root');
  root.style.cssText = 'width: 560px; padding: 12px;';
  window.__sent = [];
  window.__dismissed = [];
  window.__now = 1000000;
  window.__answer = { ok: true };
  window.__cards = new ApprovalCards(root, {
    respond: async (row, body) => { window.__sent.push({ id: row.id, body }); return window.__answer; },
    dismiss: (row) => window.__dismissed.push(row.id),
    now: () => window.__now,
  });
`;

const ROWS = [
  { id: 'p1', tool: '<b>Tool</b>', summary: 'deploy <script>x()</script>', alwaysLabel: 'deploy:*' },
  { id: 'pl', kind: 'choice', tool: 'ExitPlanMode', prompt: { kind: 'choice', plan: '# Plan\n- step <img src=x>' } },
  { id: 'm1', kind: 'choice', prompt: { kind: 'choice', mirror: true, questions: [{ header: 'Bash', question: 'Run it?', options: [{ label: 'Yes' }, { label: 'No, tell it', input: true }] }] } },
  {
    id: 'q1', kind: 'choice', prompt: {
      kind: 'choice', questions: [
        { question: 'Pick stacks', multiSelect: true, options: [{ label: 'A' }, { label: 'B' }, { label: 'C' }] },
        { question: 'Name?', options: [{ label: 'x' }] },
        { question: 'Third?', options: [{ label: 'y' }] },
      ],
    },
  },
];

const update = (rows) => view.run('window.__cards.update(arguments[0]);', [rows]);
const sent = () => view.execute('return window.__sent');

async function clickOn(selector, index = 0) {
  const p = await view.execute(`const e = document.querySelectorAll(arguments[0])[arguments[1]];
    e.scrollIntoView({ block: 'center' });
    const r = e.getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];`, [selector, index]);
  await view.client.click(p[0], p[1]);
}

async function typeInto(selector, text) {
  await clickOn(selector);
  await view.client.session('POST', '/actions', {
    actions: [{ type: 'key', id: 'kb', actions: [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]) }],
  });
  await view.client.session('DELETE', '/actions');
}

test('cards answer with the specified bodies and keep what the user typed', async () => {
  view = await ViewHarness.start();
  await view.open('/__test__/blank.html', {});
  await view.trackListeners();
  await view.markListeners();
  await view.run(MOUNT);
  await update(ROWS);

  // Outside text goes in as text.
  const p1 = await view.execute(`const c = document.querySelector('.ap-card[data-id=p1]');
    return { title: c.querySelector('.ap-title').textContent, target: c.querySelector('.ap-target').textContent,
      scripts: document.querySelectorAll('#root script, #root img, #root b').length,
      opts: [...c.querySelectorAll('.ap-opt')].map((o) => o.textContent) };`);
  assert.deepEqual(p1, {
    title: '<b>Tool</b>', target: 'deploy <script>x()</script>', scripts: 0,
    opts: ['1.허용', '2.허용하고 다음부터 묻지 않기deploy:*', '3.거절'],
  });
  assert.equal(await view.execute('return document.querySelector(".ap-card[data-id=pl] .ap-plan h1").textContent'), 'Plan');

  // A comment typed into a mirror option survives updates; a click on its row sends it.
  await typeInto('.ap-card[data-id=m1] .ap-comment', 'careful');
  await update(ROWS.map((r) => ({ ...r })));
  assert.equal(await view.execute('return document.querySelector(".ap-card[data-id=m1] .ap-comment").value'), 'careful');
  await clickOn('.ap-card[data-id=m1] .ap-label', 1);  // the row outside its input
  await view.waitFor(async () => (await sent()).length === 1);
  assert.deepEqual((await sent())[0], { id: 'm1', body: { decision: 'answer', answers: [{ questionIndex: 0, labels: ['No, tell it'], text: 'careful' }] } });

  // A plan followed with a remark.
  await typeInto('.ap-card[data-id=pl] .ap-plan-comment', 'go slow');
  await clickOn('.ap-card[data-id=pl] .ap-opt', 0);
  await view.waitFor(async () => (await sent()).length === 2);
  assert.deepEqual((await sent())[1], { id: 'pl', body: { decision: 'answer', answers: [{ questionIndex: 0, labels: [], text: 'go slow' }] } });

  // The terminal's own wording arrives: the card is rebuilt with its options.
  const screen = { title: 'Bash command', body: 'deploy --prod', ask: 'Do you want to proceed?', options: [{ act: 'allow', label: 'Yes' }, { act: 'always', label: 'Yes, and don\'t ask again' }, { act: 'deny', label: 'No', input: true }] };
  await update([{ ...ROWS[0], prompt: { kind: 'permission', screen } }, ...ROWS.slice(1)]);
  assert.deepEqual(await view.execute(`const c = document.querySelector('.ap-card[data-id=p1]');
    return [c.querySelector('.ap-title').textContent, c.querySelector('.ap-screen').textContent, c.querySelectorAll('.ap-opt .ap-comment').length];`),
  ['Bash command', 'deploy --prod', 1]);
  await clickOn('.ap-card[data-id=p1] .ap-opt', 1);
  await view.waitFor(async () => (await sent()).length === 3);
  assert.deepEqual((await sent())[2].body, { decision: 'allow', always: true });

  // A question card: picks select without advancing; a blank "기타" does not count; the skipped
  // third question is left out.
  await clickOn('.ap-card[data-id=q1] .ap-opt', 0);
  await clickOn('.ap-card[data-id=q1] .ap-opt', 2);
  assert.equal(await view.execute('return document.querySelector(".ap-card[data-id=q1] .ap-step").textContent'), '1/3');
  await clickOn('.ap-card[data-id=q1] .ap-next');
  await view.waitFor(() => view.execute('return document.querySelector(".ap-card[data-id=q1] .ap-title").textContent === "Name?"'));
  await clickOn('.ap-card[data-id=q1] .ap-opt', 1);  // "기타"
  assert.equal(await view.execute('return document.querySelector(".ap-card[data-id=q1] .ap-next").disabled'), true);
  await typeInto('.ap-card[data-id=q1] .ap-etc', 'Kim');
  assert.equal(await view.execute('return document.querySelector(".ap-card[data-id=q1] .ap-next").disabled'), false);
  await clickOn('.ap-card[data-id=q1] .ap-next');
  await view.waitFor(() => view.execute('return document.querySelector(".ap-card[data-id=q1] .ap-title").textContent === "Third?"'));
  await clickOn('.ap-card[data-id=q1] .ap-skip');
  await view.waitFor(async () => (await sent()).length === 4);
  assert.deepEqual((await sent())[3].body, {
    decision: 'answer',
    answers: [{ questionIndex: 0, labels: ['A', 'C'] }, { questionIndex: 1, labels: [], text: 'Kim' }],
  });

  // A failed answer shows its message for a while.
  await view.run('window.__answer = { ok: false, message: "no route to PC" };');
  await clickOn('.ap-card[data-id=p1] .ap-opt', 0);
  await view.waitFor(() => view.execute('const e = document.querySelector(".ap-card[data-id=p1] .ap-err"); return !e.hidden && e.textContent === "no route to PC"'));
  await view.waitFor(() => view.execute('return document.querySelector(".ap-card[data-id=p1] .ap-err").hidden'), 6000);

  // A request handed back to the terminal counts down and then can only be closed.
  await update([{ id: 'd1', tool: 'Edit', summary: 'src/a.ts', deadlineAt: 1000000 + 61001 }]);
  assert.equal(await view.execute('return document.querySelectorAll(".ap-card").length'), 1);
  assert.equal(await view.execute('return document.querySelector(".ap-card[data-id=d1] .ap-timer").textContent'), '1:02');
  await view.run('window.__now += 62000;');
  await view.waitFor(() => view.execute('return document.querySelector(".ap-card[data-id=d1] .ap-timer").textContent === "종료"'), 4000);
  assert.equal(await view.execute('return document.querySelector(".ap-card[data-id=d1]").classList.contains("blocking")'), false);
  await clickOn('.ap-card[data-id=d1] .ap-ok');
  await view.waitFor(async () => (await view.execute('return window.__dismissed')).includes('d1'));
  assert.equal((await sent()).length, 5, 'an expired card sends nothing');

  await view.run('window.__cards.dispose();');
  assert.deepEqual(await view.leftovers(), { listeners: [], bodyChildren: [] });
  assert.equal(await view.execute('return document.querySelectorAll(".ap-card").length'), 0);
});

test('in a pane of about 110 px a card keeps its words whole and everything inside it', async () => {
  view ??= await ViewHarness.start();
  await view.open('/__test__/blank.html', {});
  await view.run(MOUNT);
  await view.run(`document.getElementById('root').style.cssText = 'width: 110px;';`);
  await update([{ id: 'p1', tool: 'Bash', summary: 'npm run deploy --prod', alwaysLabel: 'npm run:*' }, ROWS[3]]);
  const r = await view.execute(`return [...document.querySelectorAll('.ap-card')].flatMap((card) => {
    const box = card.getBoundingClientRect();
    return [...card.querySelectorAll('*')].filter((e) => e.getClientRects().length).flatMap((e) => {
      const b = e.getBoundingClientRect();
      const out = b.left < box.left - 0.5 || b.right > box.right + 0.5;
      // A line of text cut letter by letter: a word of the element's text wider than the element.
      const words = [...e.childNodes].filter((n) => n.nodeType === 3).flatMap((n) => n.data.split(/\\s+/)).filter((w) => w.length > 1);
      const c = document.createElement('canvas').getContext('2d');
      c.font = getComputedStyle(e).font;
      const broken = words.some((w) => c.measureText(w).width > Math.max(b.width, 1) + 1 && c.measureText(w).width < box.width - 24);
      return out || broken ? [card.dataset.id + ' ' + e.className + ' [' + [b.left, b.right, b.width].map(Math.round) + '] in [' + [box.left, box.right].map(Math.round) + ']'] : [];
    });
  });`);
  await view.screenshot('approval-card-110');
  assert.deepEqual(r, []);
});
