// Links and long lines in an agent's answer, in the real app: a mail link goes to the desktop's
// opener (a recording stand-in on PATH) by a real click, one the system refuses says so in the
// chat, a code span inside a link's address stays part of the address, and an answer of a few
// hundred thousand unmatched brackets is drawn without holding the page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startChatApp } from './front_chat_support.mjs';


const ANSWER = 'Write to [the team](mailto:team@a.test?subject=Login%20fails), not [with a file](mailto:team@a.test?attach=/etc/passwd); ' +
  'see [the page](https://example.com/`docs`/page).';

let chat;
let s;
let relay;
let page;
let rowKeys;
let clickOn;
let shot;

before(async () => {
  chat = await startChatApp({
    prefix: 'hvnl-',
    thread: { id: 'th-1', title: 'Links' },
    seed: (r, st) => {
      // The desktop's opener: a stand-in on PATH that records what it was asked to open.
      const bin = path.join(st.root, 'bin');
      fs.mkdirSync(bin);
      st.opened = path.join(st.root, 'opened');
      fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\n{ printf '%s' "$#"; printf ' %s' "$@"; echo; } >> ${st.opened}\n`, { mode: 0o755 });
      r.append('th-1', { op: 'msg', msg: { key: 'm1', role: 'user', kind: 'text', text: 'Where do I report it?' } });
      r.append('th-1', { op: 'msg', msg: { key: 'm2', role: 'assistant', kind: 'text', text: ANSWER } });
    },
    env: (st) => ({ PATH: `${path.join(st.root, 'bin')}:${process.env.PATH}` }),
  });
  ({ s, relay, page, rowKeys, clickOn, shot } = chat);
});

after(() => chat?.stop());

const app = () => s.app;
const bannerText = () => page('const b = document.querySelector(".cv-banner"); return !b || b.hidden ? "" : b.textContent;');
const openedLines = () => (fs.existsSync(s.opened) ? fs.readFileSync(s.opened, 'utf8').split('\n').filter(Boolean) : []);

test('a mail link opens in the mail program; one the system refuses says so', async () => {
  await app().waitFor(async () => (await rowKeys()).includes('m2'), 20000);
  const links = await page('return [...document.querySelectorAll(".cr[data-key=m2] .md-link")].map((a) => [a.textContent, a.dataset.href]);');
  assert.deepEqual(links, [
    ['the team', 'mailto:team@a.test?subject=Login%20fails'],
    ['with a file', 'mailto:team@a.test?attach=/etc/passwd'],
    ['the page', 'https://example.com/`docs`/page'],
  ]);
  await shot('chat-links');
  await clickOn('.cr[data-key=m2] .md-link:nth-of-type(1)');
  await app().waitFor(() => openedLines().length === 1, 5000);
  assert.deepEqual(openedLines(), ['1 mailto:team@a.test?subject=Login%20fails']);
  assert.equal(await bannerText(), '');

  await clickOn('.cr[data-key=m2] .md-link:nth-of-type(2)');
  // In the app's language, English here.
  await app().waitFor(async () => (await bannerText()) === "Couldn't open the link.", 5000);
  assert.deepEqual(openedLines(), ['1 mailto:team@a.test?subject=Login%20fails'], 'the refused link started nothing');
});

test('an answer of unmatched brackets is drawn without holding the page', async () => {
  // Lines that sent the link patterns back over the rest of the line from every bracket.
  const text = ['['.repeat(100000), '!['.repeat(50000), '[a]('.repeat(25000), 'done'].join('\n');
  relay.append('th-1', { op: 'msg', msg: { key: 'm3', role: 'assistant', kind: 'text', text } });
  await s.lastPush;
  await app().waitFor(async () => (await rowKeys()).includes('m3'), 15000);
  // A block this long goes in over a few frames.
  const drawn = () => page('return document.querySelector(".cr[data-key=m3]").textContent;');
  await app().waitFor(async () => (await drawn()).includes('done'), 30000);
  assert.ok((await drawn()).includes('['.repeat(1000)), 'the brackets show as written');
});
