// The previews' pure rules: the address rule, the history file and ranking, the snapshot ids and
// restore address, the automation guard and filters, and the element-picking line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { smartUrl, urlKey, loopbackTarget, pathOf, displayUrl, SEARCH_URL } from '../../../../frontend/js/preview/smart-url.js';
import { historySlug, historyFile, rankHistory, withVisit, recordable, wantsSuggestions, HISTORY_MAX } from '../../../../frontend/js/preview/preview-history.js';
import {
  isSnapId, cleanIndex, newSnapId, restoreUrl, classify, snapLabel, summaryUrl, rewriteCookiesForTarget, pageCookies,
  storageWriteScript,
} from '../../../../frontend/js/preview/snapshots.js';
import {
  isChanging, isLocalPage, wrapCall, agentExpression, filterConsole, filterNetwork, logLimit, waitDeadline,
  handleBrowserCommand, PATTERN_MAX, ENTRY_TEXT_MAX,
} from '../../../../frontend/js/preview/automation.js';
import { pickText, clean, relSource } from '../../../../frontend/js/preview/design-pick.js';

test('smartUrl: local hosts and word:port get http, dotted names https, the rest a search', () => {
  const table = [
    ['localhost:3000', 'http://localhost:3000'],
    ['  localhost  ', 'http://localhost'],
    ['127.0.0.1:8080/a?b', 'http://127.0.0.1:8080/a?b'],
    ['0.0.0.0', 'http://0.0.0.0'],
    ['[::1]:5173', 'http://[::1]:5173'],
    ['::1/x', 'http://::1/x'],
    ['devbox:5173/app', 'http://devbox:5173/app'],
    ['devbox:5173?x', 'http://devbox:5173?x'],
    ['example.com', 'https://example.com'],
    ['docs.example.co.kr/path#h', 'https://docs.example.co.kr/path#h'],
    ['HTTP://Keep.As/Is', 'HTTP://Keep.As/Is'],
    ['https://a.b', 'https://a.b'],
    ['localhostx', SEARCH_URL + 'localhostx'],
    ['날씨', SEARCH_URL + encodeURIComponent('날씨')],
    ['how to a.b c', SEARCH_URL + encodeURIComponent('how to a.b c')],
    ['word:port', SEARCH_URL + encodeURIComponent('word:port')],
    ['javascript:alert(1)', SEARCH_URL + encodeURIComponent('javascript:alert(1)')],
    ['   ', ''],
    [null, ''],
  ];
  for (const [raw, want] of table) assert.equal(smartUrl(raw), want, String(raw));
});

test('remote rule: only http(s) loopback addresses with a 2-5 digit port are forwarded; proxy URLs display as local', () => {
  const table = [
    ['http://localhost:5173/app', { port: 5173 }],
    ['https://127.0.0.1/x', { port: 80 }],
    ['http://[::1]:3000', { port: 3000 }],
    ['http://0.0.0.0:99', { port: 99 }],
    ['http://localhost:1/', null],
    ['http://localhost:123456/', null],
    ['http://example.com:3000/', null],
    ['ftp://localhost:3000/', null],
    ['http://localhost.evil.com:3000/', null],
  ];
  for (const [url, want] of table) assert.deepEqual(loopbackTarget(url), want, url);
  assert.equal(pathOf('http://localhost:5173/app?x=1#t'), '/app?x=1#t');
  assert.equal(pathOf('http://localhost:5173'), '/');
  const proxies = new Map([['https://back.example/p/abc', 'http://localhost:5173']]);
  assert.equal(displayUrl('https://back.example/p/abc/app?x', proxies), 'http://localhost:5173/app?x');
  assert.equal(displayUrl('https://back.example/p/abc', proxies), 'http://localhost:5173/');
  assert.equal(displayUrl('https://back.example/p/abcdef/', proxies), 'https://back.example/p/abcdef/');
  assert.equal(urlKey(' HTTP://Host/A/#frag '), 'http://host/a');
});

test('history: file names by account and workspace slug; ranking by prefix, then substring, visits and time', () => {
  assert.equal(historySlug('work/my app.v2'), 'work-my-app-v2');
  assert.equal(historySlug('--/--'), 'root');
  assert.equal(historySlug(''), 'root');
  assert.equal(historySlug('프로젝트/웹'), 'root');
  assert.equal(historyFile(5, 'proj'), '.halvane/preview-history/u5--proj.json');
  assert.equal(historyFile(null, '../x'), '.halvane/preview-history/uanon--x.json');
  const entries = [
    { u: 'https://blog.example/loc-notes', t: 'notes', n: 9, ts: 5 },
    { u: 'http://localhost:3000/', t: 'app', n: 1, ts: 1 },
    { u: 'https://www.location.test/', t: 'x', n: 1, ts: 2 },
    { u: 'https://other.test/', t: 'Local news', n: 4, ts: 3 },
    { u: 'https://none.test/', t: 'z', n: 50, ts: 9 },
  ];
  assert.deepEqual(rankHistory(entries, 'loc', 10).map((e) => e.u), [
    'https://www.location.test/', 'http://localhost:3000/', 'https://blog.example/loc-notes', 'https://other.test/',
  ]);
  assert.deepEqual(rankHistory(entries, '', 2).map((e) => e.u), ['https://none.test/', 'https://blog.example/loc-notes']);
  let list = withVisit([], { url: 'http://a/', title: 'A', favicon: 'f' }, 1);
  list = withVisit(list, { url: 'http://b/', title: '', favicon: '' }, 2);
  list = withVisit(list, { url: 'http://a/', title: '', favicon: '' }, 3);
  assert.deepEqual(list, [{ u: 'http://a/', t: 'A', f: 'f', n: 2, ts: 3 }, { u: 'http://b/', t: '', f: '', n: 1, ts: 2 }]);
  let many = [];
  for (let i = 0; i < HISTORY_MAX + 5; i++) many = withVisit(many, { url: 'http://h/' + i }, i);
  assert.equal(many.length, HISTORY_MAX);
  assert.equal(many[0].u, 'http://h/' + (HISTORY_MAX + 4));
  assert.equal(recordable('http://localhost:3000/'), true);
  assert.equal(recordable(SEARCH_URL + 'x'), false);
  assert.equal(recordable('about:blank'), false);
  for (const [q, want] of [['날씨', true], ['localhost:3000', true], ['https://a.b', false], ['HTTP://x', false],
    ['about:blank', false], ['javascript:x', false], ['', false]]) assert.equal(wantsSuggestions(q), want, q);
});

test('snapshot ids: only the own form becomes a file name; the index drops the rest', () => {
  for (const id of ['1734400000000-abc', '1-0', newSnapId(1734400000000, 0.999999)]) assert.equal(isSnapId(id), true, id);
  for (const id of ['../../../.halvane/daemon', '1734400000000-ABC', '1734400000000-abc/..', '1734400000000-',
    'abc-1', '1734400000000-abcdefg', '', 17344, null, '1-a\n']) assert.equal(isSnapId(id), false, String(id));
  const index = [{ id: '1-a', label: 'x' }, { id: '../../../.halvane/daemon' }, null, 'str', { id: 5 }, { id: '2-b' }];
  assert.deepEqual(cleanIndex(index).map((e) => e.id), ['1-a', '2-b']);
  assert.deepEqual(cleanIndex({ id: '1-a' }), []);
});

test('restoring: only http(s) addresses are navigated; logical pages go to localhost', () => {
  assert.equal(restoreUrl({ logical: { port: 5173, path: '/app?x=1#top' } }), 'http://localhost:5173/app?x=1#top');
  assert.equal(restoreUrl({ logical: { path: '' } }), 'http://localhost:80/');
  assert.equal(restoreUrl({ externalUrl: 'https://example.com/a' }), 'https://example.com/a');
  for (const bad of ['javascript:alert(1)', 'file:///etc/passwd', 'data:text/html,x', 'not a url']) {
    assert.throws(() => restoreUrl({ externalUrl: bad }), { message: 'URL 파싱 실패' }, bad);
  }
  assert.throws(() => restoreUrl({}), { message: '복원할 URL 없음' });
  const m = classify('http://localhost:5173/app?x=1#top');
  assert.deepEqual(m, { logical: { port: 5173, path: '/app?x=1#top', scheme: 'http' }, externalUrl: null });
  assert.equal(snapLabel(summaryUrl(m)), ':5173/app');
  assert.deepEqual(classify('https://[::1]/').logical, { port: 443, path: '/', scheme: 'https' });
  assert.deepEqual(classify('::weird'), { logical: null, externalUrl: '::weird' });
  assert.equal(snapLabel('https://' + 'x'.repeat(50)), 'x'.repeat(40));
});

test('cookies: only the page host and its parents are kept; __Host- loses its prefix on http', () => {
  const all = [{ name: 'a', domain: '.example.com' }, { name: 'b', domain: 'app.example.com' },
    { name: 'c', domain: 'other.com' }, { name: 'd', domain: '' }, { name: 'e', domain: 'ample.com' }];
  assert.deepEqual(pageCookies(all, 'app.example.com').map((c) => c.name), ['a', 'b', 'd']);
  assert.equal(pageCookies(all, '').length, 5);
  const out = rewriteCookiesForTarget([{ name: '__Host-sid', value: 'v', secure: true, domain: 'x' }, { value: 'nameless' }],
    'http://localhost:5173/');
  assert.deepEqual(out, [{ name: 'sid', value: 'v', domain: 'localhost', path: '/', expiresAt: null, secure: false }]);
  assert.equal(rewriteCookiesForTarget([{ name: '__Secure-a', secure: true }], 'https://h/')[0].name, '__Secure-a');
});

test('storage script: page values are embedded only as JSON strings', () => {
  const evil = { local: { '"); throw 1; ("': '</script>`${x}`' }, session: { k: "'\\" } };
  const seen = { local: {}, session: {} };
  const store = (k) => ({ setItem: (a, b) => { seen[k][a] = b; } });
  assert.equal(vm.runInNewContext(storageWriteScript(evil), { window: { localStorage: store('local'), sessionStorage: store('session') } }), 'ok');
  assert.deepEqual(seen, evil);
});

// The worker's matching, here on node's own thread.
const matchHere = async (src, texts) => texts.map((s) => new RegExp(src).test(s));

test('automation: changing operations, local pages, limits and filters', async () => {
  assert.deepEqual(['click', 'type', 'fill', 'eval', 'press', 'snapshot', 'get', 'scroll', 'screenshot', 'console']
    .map((op) => isChanging(op)), [true, true, true, true, true, false, false, false, false, false]);
  assert.equal(isChanging('wait', { js: '1' }), true);
  assert.equal(isChanging('wait', { selector: 'a' }), false);
  for (const [url, want] of [['http://localhost:3000/', true], ['http://127.0.0.1/', true], ['http://[::1]:80/', true],
    ['https://example.com/', false], ['http://localhost.evil.com/', false], ['', false]]) assert.equal(isLocalPage(url), want, url);
  assert.deepEqual([logLimit(0, 100, 500), logLimit(900, 100, 500), logLimit(undefined, 50, 300), logLimit(7, 50, 300)], [100, 500, 50, 7]);
  assert.equal(waitDeadline(60_000, 0), 25_000);
  assert.equal(waitDeadline(1000, 5), 1005);
  const cons = Array.from({ length: 150 }, (_, i) => ({ lv: i % 2 ? 'error' : 'log', msg: 'm' + i }));
  assert.equal((await filterConsole(cons, {}, matchHere)).length, 100);
  assert.deepEqual((await filterConsole(cons, { level: 'error', pattern: '^m1\\d$', limit: 3 }, matchHere)).map((e) => e.msg), ['m15', 'm17', 'm19']);
  await assert.rejects(filterConsole(cons, { pattern: '(' }, matchHere), { message: 'pattern 정규식 오류: (' });
  const net = [{ u: '/a', s: 200 }, { u: '/b', s: 404 }, { u: '/c', s: 0 }, { u: '/d', s: 503, err: '' }, { u: '/e', s: 200, err: 'x' }];
  const pick = async (p) => (await filterNetwork(net, p, matchHere)).map((e) => e.u);
  assert.deepEqual(await pick({ status: '4xx' }), ['/b']);
  assert.deepEqual(await pick({ status: '5xx' }), ['/d']);
  assert.deepEqual(await pick({ status: 'err' }), ['/c', '/e']);
  assert.deepEqual(await pick({ status: '200', pattern: 'e' }), ['/e']);
  assert.deepEqual((await pick({ status: '' })).length, 5);
});

test('automation: a pattern is capped, sees capped entries, and a matcher that gives up fails the command', async () => {
  // What the matcher is handed: the pattern as given, each entry's text cut at the cap.
  const seen = [];
  const spy = async (src, texts) => { seen.push({ src, texts }); return texts.map(() => true); };
  const long = 'x'.repeat(ENTRY_TEXT_MAX + 50);
  await filterConsole([{ lv: 'log', msg: long }, { lv: 'log', msg: 7 }, { lv: 'log' }], { pattern: 'x' }, spy);
  await filterNetwork([{ u: long, s: 200 }], { pattern: 'x' }, spy);
  assert.deepEqual(seen.map((c) => c.texts.map((x) => x.length)), [[ENTRY_TEXT_MAX, 1, 0], [ENTRY_TEXT_MAX]]);
  // A pattern over the cap, or an invalid one, never reaches the matcher.
  const never = async () => { throw new Error('matcher called'); };
  const cases = [
    ['a|' + 'b'.repeat(PATTERN_MAX - 2), null],
    ['a|' + 'b'.repeat(PATTERN_MAX - 1), `pattern이 너무 길어요(최대 ${PATTERN_MAX}자)`],
    ['(', 'pattern 정규식 오류: ('],
  ];
  for (const [pattern, error] of cases) {
    const run = filterConsole([{ lv: 'log', msg: 'a' }], { pattern }, error ? never : matchHere);
    if (error) await assert.rejects(run, { message: error }, pattern.slice(0, 20));
    else assert.equal((await run).length, 1);
  }
  // The matcher's failure (its time-out) is the command's error answer.
  const deps = {
    surfaceId: async () => 'pv-1',
    info: async () => ({ url: 'http://localhost/' }),
    evalJs: async () => JSON.stringify([{ lv: 'log', msg: 'aaaa!' }]),
    match: async () => { throw new Error('pattern 검사가 2000ms 안에 끝나지 않았어요'); },
  };
  for (const op of ['console', 'network']) {
    assert.deepEqual(await handleBrowserCommand(op, { pattern: '^(a+)+$' }, deps),
      { ok: false, error: 'pattern 검사가 2000ms 안에 끝나지 않았어요' }, op);
  }
});

test('automation: text arguments are JSON literals; the wrapper re-checks the page host', () => {
  const run = (expr, guard, host) => JSON.parse(vm.runInNewContext(wrapCall(expr, guard), {
    location: { hostname: host, href: `http://${host}/p` },
    window: { __hvnAgent: { type: (t, s) => ({ t, s }), click: () => ({ clicked: 'a' }) } },
  }));
  const evil = '"); globalThis.pwned = 1; ("';
  assert.deepEqual(run(agentExpression('type', { ref: 'e1', text: evil }), true, 'localhost'),
    { ok: true, result: { t: 'e1', s: evil } });
  assert.deepEqual(run(agentExpression('click', { selector: '#a' }), true, 'evil.com'),
    { ok: false, error: '로컬(localhost) 페이지가 아니어서 조작 거부: http://evil.com/p' });
  assert.deepEqual(run(agentExpression('click', { selector: '#a' }), false, 'evil.com'), { ok: true, result: { clicked: 'a' } });
  assert.equal(agentExpression('click', { target: 'e2', x: 3, y: 4 }), 'a.click("e2", 3, 4)');
  assert.equal(agentExpression('fill', { selector: '#q', text: 'x' }), 'a.fill("#q", "x")');
  assert.equal(agentExpression('press', { key: 'a', mod: 'ctrl, shift' }), 'a.press({"key":"a","target":"","modifiers":["ctrl","shift"]})');
  assert.equal(agentExpression('scroll', { dy: 5, x: 'no' }), 'a.scroll({"target":"","dy":5})');
  assert.equal(agentExpression('zoom', {}), null);
});

test('automation commands: refusal before any call, wait gives up at its deadline, unknown op', async () => {
  let clock = 0;
  const calls = [];
  const deps = (url, evalAnswer) => ({
    surfaceId: async () => 'pv-1',
    info: async () => ({ url }),
    evalJs: async (id, js) => { calls.push(js); return evalAnswer(js); },
    screenshot: async () => 'B64',
    sleep: async (ms) => { clock += ms; },
    now: () => clock,
  });
  const refused = await handleBrowserCommand('click', { ref: 'e1' }, deps('https://example.com/x', () => ''));
  assert.deepEqual(refused, { ok: false, error: '로컬(localhost) 페이지가 아니어서 조작 거부: https://example.com/x' });
  assert.equal(calls.length, 0);
  assert.equal((await handleBrowserCommand('click', {}, deps('', () => ''))).error, '로컬(localhost) 페이지가 아니어서 조작 거부: (URL 없음)');
  const notReady = (js) => (js.includes('a.wait') ? JSON.stringify({ ok: true, result: { ready: false } }) : 'ok');
  assert.deepEqual(await handleBrowserCommand('wait', { timeoutMs: 1000, selector: '#x' }, deps('http://localhost/', notReady)),
    { ok: true, result: { ready: false, timeout: true } });
  assert.equal(clock, 1000);
  assert.deepEqual(await handleBrowserCommand('zoom', {}, deps('http://localhost/', () => 'ok')),
    { ok: false, error: '알 수 없는 browser 명령: zoom' });
  assert.deepEqual(await handleBrowserCommand('screenshot', {}, deps('https://example.com/', () => 'ok')),
    { ok: true, result: { format: 'jpeg', base64: 'B64' } });
  assert.equal((await handleBrowserCommand('get', {}, deps('https://example.com/', () => 'garbage'))).error,
    '에이전트 응답 파싱 실패: garbage');
  const logs = JSON.stringify(Array.from({ length: 700 }, (_, i) => ({ lv: 'log', msg: String(i) })));
  const r = await handleBrowserCommand('console', { limit: 900 }, deps('https://example.com/', () => logs));
  assert.equal(r.result.entries.length, 500);
  assert.equal(r.result.device, 'pc');
});

test('element picking: page text loses every control character and each piece is one quoted word', () => {
  const pick = { selector: 'div#a\u001b[31m', tag: 'div', text: 'Hi\u000f "there"\u009b\u007f\n', src: { file: '/home/u/proj/src/\u0007App.jsx', line: 12 } };
  const { text, line } = pickText(pick, "/home/u/proj/.halvane/attachments/d'1\u001b.jpg", 'proj');
  assert.equal(text, `[디자인] src/App.jsx:12 div#a[31m "Hi 'there'"`);
  assert.equal(line, `'[디자인]' 'src/App.jsx:12' 'div#a[31m' 'Hi "there"' '/home/u/proj/.halvane/attachments/d'\\''1.jpg' `);
  assert.doesNotMatch(line, /[\u0000-\u001f\u007f-\u009f]/);
  assert.equal(pickText({ tag: 'span', text: '' }, '/p', '').line, "'[디자인]' 'span' '/p' ");
  assert.equal(relSource('/x/projector/a.js', 'proj'), '/x/projector/a.js');
  assert.equal(clean('a\u0085b\u00a0c'), 'ab\u00a0c');
});

test('element picking: a hostile page\'s selector, text and source reach the shell as words and run nothing', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hvn-pick-'));
  // A file the tag would name if the shell read it as a glob.
  fs.writeFileSync(path.join(dir, '디'), '');
  try {
    const picks = [
      { selector: '#$(touch A)', tag: 'div', text: '`touch B` $(touch C)', src: { file: "x';touch D;'.jsx", line: '1;touch E' } },
      { selector: "a'\n touch F; '", tag: 'p', text: '"$(touch G)"\u001b[201~\r touch H\u0003', src: { file: '$HOME/`touch I`' } },
      { selector: '', tag: '#$(touch J)', text: "'\\'' touch K '" },
    ];
    for (const pick of picks) {
      const { line } = pickText(pick, `${dir}/design-1.jpg`, '');
      assert.doesNotMatch(line, /[\u0000-\u001f\u007f-\u009f]/);
      // The line as a command's arguments: the tag, then source, selector, text and path as one word each.
      const r = spawnSync('bash', ['-c', `printf '<%s>' ${line}`], { cwd: dir, encoding: 'utf8' });
      const want = ['[디자인]'];
      if (pick.src) want.push(clean(pick.src.file) + ':' + (Number(pick.src.line) || 0));
      want.push(clean(pick.selector) || clean(pick.tag), clean(pick.text).slice(0, 40), `${dir}/design-1.jpg`);
      assert.equal(r.stdout, want.map((w) => `<${w}>`).join(''), line);
    }
    assert.deepEqual(fs.readdirSync(dir), ['디']);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
