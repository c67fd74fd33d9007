// Pure rules of the file tree: path strings, git marks, selection, copy names, moves and what a
// move does to open documents, file kinds and tables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { basename, dirname, splitSegs, isAbs, joinPath, shellQuote } from '../../../../frontend/js/ide/path-utils.js';
import { buildTreeStatus, statusOf, statusSig, clickSelect, topLevel } from '../../../../frontend/js/ide/tree-status.js';
import { uniqueName, canMoveInto, retarget } from '../../../../frontend/js/ide/tree-ops.js';
import { previewKind, parseTable, needsBytes, dataUri } from '../../../../frontend/js/ide/preview-kind.js';
import { nestItems, makeRemoteFs, isVmPath } from '../../../../frontend/js/ide/remote-fs.js';

test('path helpers', () => {
  assert.deepEqual([basename('a/b/c.txt'), basename('a\\b'), dirname('a/b/c'), dirname('c'), dirname('C:\\x\\y')],
    ['c.txt', 'b', 'a/b', '', 'C:\\x']);
  assert.deepEqual(splitSegs('/a//b/'), ['a', 'b']);
  assert.deepEqual(['/x', '\\x', 'C:/x', 'x', 'C:x'].map(isAbs), [true, true, true, false, false]);
  assert.equal(joinPath('a/', '/b', 'c'), 'a/b/c');
  assert.equal(joinPath('C:\\w', 'b'), 'C:\\w\\b');
  assert.equal(joinPath('', 'b'), 'b');
  assert.equal(shellQuote("it's", false), "'it'\\''s'");
  assert.equal(shellQuote("it's", true), "'it''s'");
});

test('copy names: a copy.txt, a copy 2.txt, … and names without an extension', () => {
  const known = new Set(['a.txt']);
  const made = [];
  for (let i = 0; i < 3; i++) { const n = uniqueName('a.txt', known); known.add(n); made.push(n); }
  assert.deepEqual(made, ['a copy.txt', 'a copy 2.txt', 'a copy 3.txt']);
  assert.equal(uniqueName('.env', new Set(['.env'])), '.env copy');
  assert.equal(uniqueName('Makefile', ['Makefile']), 'Makefile copy');
  assert.equal(uniqueName('free.txt', new Set()), 'free.txt');
  const full = new Set(['x.js', 'x copy.js', ...Array.from({ length: 98 }, (_, i) => `x copy ${i + 2}.js`)]);
  assert.equal(uniqueName('x.js', full, () => 42), 'x copy 42.js');
});

test('moves: into itself, its child or its own parent do nothing; open documents follow', () => {
  const cases = [
    ['w/src', 'w/src', false], ['w/src', 'w/src/lib', false], ['w/src/a.js', 'w/src', false],
    ['w/src/a.js', 'w/lib', true], ['w/src', 'w/srcx', true], ['w/a', 'w', false], ['w/a/b', 'w', true],
  ];
  for (const [from, dest, ok] of cases) assert.equal(canMoveInto(from, dest), ok, `${from} → ${dest}`);
  assert.equal(retarget('w/src/a.js', 'w/src', 'w/lib'), 'w/lib/a.js');
  assert.equal(retarget('w/src', 'w/src', 'w/lib'), 'w/lib');
  assert.equal(retarget('w/srcx/a.js', 'w/src', 'w/lib'), null);
});

test('git marks: strongest letter wins, whole folders, ignored paths, signature', () => {
  const answer = {
    repo: true, branch: 'main',
    entries: [{ path: 'src/a.js', status: 'M' }, { path: 'src/b.js', status: 'D' }, { path: 'src/c.js', status: 'A' },
      { path: 'new/', status: 'U' }],
    ignored: ['out/', 'x.log'],
  };
  const st = buildTreeStatus(answer);
  assert.deepEqual(statusOf(st, 'src'), { letter: 'D' });
  assert.deepEqual(statusOf(st, 'src/a.js'), { letter: 'M' });
  assert.deepEqual(statusOf(st, 'new/deep/f'), { letter: 'U' });
  assert.deepEqual(statusOf(st, 'out/z'), { ignored: true });
  assert.deepEqual(statusOf(st, 'x.log'), { ignored: true });
  assert.equal(statusOf(st, ''), null);
  assert.equal(statusOf(buildTreeStatus({ ...answer, repo: false }), 'src/a.js'), null);
  const reordered = { ...answer, entries: answer.entries.slice().reverse(), ignored: answer.ignored.slice().reverse() };
  assert.equal(statusSig(reordered), statusSig(answer));
  assert.notEqual(statusSig({ ...answer, repo: false }), statusSig(answer));
});

test('selection: plain, toggle keeps the last one, range from the anchor, top level', () => {
  const vis = ['w', 'w/a', 'w/a/x', 'w/b', 'w/c'];
  let s = clickSelect(new Set(), null, vis, 'w/a');
  s = clickSelect(s.selected, s.anchor, vis, 'w/c', { shift: true });
  assert.deepEqual([...s.selected], ['w/a', 'w/a/x', 'w/b', 'w/c']);
  assert.equal(s.anchor, 'w/a');
  s = clickSelect(new Set(['w/b']), 'w/b', vis, 'w/b', { meta: true });
  assert.deepEqual([...s.selected], ['w/b']);
  assert.deepEqual(topLevel(['w', 'w/a', 'w/a/x', 'w/c'], 'w'), ['w/a', 'w/c']);
});

test('file kinds and tables', () => {
  const kinds = [['Makefile', 'text'], ['photo.HEIC', 'image'], ['archive.tar.gz', 'unsupported'], ['.env', 'text'],
    ['a.md', 'markdown'], ['d.tsv', 'table'], ['x.svg', 'svg'], ['clip.mov', 'video'], ['a.json', 'json']];
  for (const [name, kind] of kinds) assert.equal(previewKind(name), kind, name);
  assert.equal(needsBytes('pdf'), true);
  assert.equal(dataUri('a.PNG', 'AA=='), 'data:image/png;base64,AA==');
  assert.deepEqual(parseTable('"a,b",c\r\n"say ""hi""",d'), { rows: [['a,b', 'c'], ['say "hi"', 'd']], truncated: false });
  assert.deepEqual(parseTable('a\tb\n', 'tsv').rows, [['a', 'b']]);
  assert.deepEqual(parseTable('"multi\nline",x\n').rows, [['multi\nline', 'x']]);
  const many = Array.from({ length: 600 }, (_, i) => `${i},v`).join('\n');
  const r = parseTable(many);
  assert.equal(r.rows.length, 500);
  assert.equal(r.truncated, true);
  assert.equal(parseTable(Array.from({ length: 500 }, () => 'x').join('\n') + '\n').truncated, false);
});

test('a remote flat list nests into folders first, names in order', () => {
  const nodes = nestItems('w', [{ path: 'b.txt' }, { path: 'src/z.js' }, { path: 'src\\a.js' }, { path: 'a.txt' }]);
  assert.deepEqual(nodes.map((n) => [n.path, n.dir]), [['w/src', true], ['w/a.txt', false], ['w/b.txt', false]]);
  assert.deepEqual(nodes[0].children.map((n) => n.path), ['w/src/a.js', 'w/src/z.js']);
  assert.equal(nestItems('', [{ path: 'x/y' }])[0].children[0].path, 'x/y');
});

test('another computer\'s files: LAN, then sealed, then the relay; a real failure stops; answers unwrapped', async () => {
  const log = [];
  const roads = (lanAnswer, sealedAnswer, relayAnswer) => ({
    lanRpc: async (host, method, params) => { log.push(['lan', host, method, params]); return lanAnswer(method); },
    sealedRpc: async (method, params, host, ms) => { log.push(['sealed', host, method, params, ms]); return sealedAnswer(method); },
    backApi: async (verb, path, body) => { log.push(['relay', verb, path, body]); return relayAnswer(path); },
  });
  const none = () => null;
  let fs = makeRemoteFs(7, roads(none, none, (p) => (p.includes('/tree') ? { data: { items: [{ path: 'x/y.txt' }] } } : { content: 'hi' })));
  assert.deepEqual((await fs.fsTree('w', 4)).map((n) => [n.path, n.dir, n.children.map((c) => c.path)]), [['w/x', true, ['w/x/y.txt']]]);
  assert.deepEqual(log.map((l) => l[0]), ['lan', 'sealed', 'relay']);
  assert.deepEqual(log[2], ['relay', 'GET', '/api/daemon/fs/tree?path=w&hostDeviceId=7', null]);
  log.length = 0;
  await fs.fsRename('w/a', 'w/b');
  assert.deepEqual(log.map((l) => l[0]), ['sealed', 'relay'], 'rename skips the LAN road');
  assert.deepEqual(log[1], ['relay', 'POST', '/api/daemon/fs/rename', { path: 'w/a', dest: 'w/b', hostDeviceId: 7 }]);
  log.length = 0;
  fs = makeRemoteFs(7, roads(() => ({ matches: [{ path: 'a.js', line: 3, text: 't' }] }), none, none));
  assert.deepEqual(await fs.fsSearch('w', 'q'), [{ path: 'w/a.js', name: 'a.js', line: 3, text: 't' }]);
  assert.deepEqual(log.map((l) => l[0]), ['lan']);
  fs = makeRemoteFs(7, roads(none, () => ({ binary: true }), none));
  await assert.rejects(fs.fsRead('w/a.bin'), /바이너리 파일은 열 수 없습니다/);
  fs = makeRemoteFs(7, roads(none, () => { throw new Error('host said no'); }, () => { throw new Error('relay must not run'); }));
  await assert.rejects(fs.fsWrite('w/a', 'x'), /host said no/);
  assert.equal(isVmPath('.halvane/vm/linux/ws/proj'), true);
  assert.equal(isVmPath('a/.halvane/vm/macos/ws'), true);
  assert.equal(isVmPath('a/.halvane/vm/win/ws/p'), false);
});

test('a write whose answer did not come on any road is not made again; a read goes on to the next road', async () => {
  const { unknownOutcomeError } = await import('../../../../frontend/js/core/errors.js');
  const late = () => { throw unknownOutcomeError(); };
  const ok = () => ({ content: 'relay' });
  // [the late road, what each of the other roads answers]
  const cases = [
    ['lan', { lan: late, sealed: () => null }],
    ['sealed', { lan: () => null, sealed: late }],
  ];
  for (const [name, r] of cases) {
    const log = [];
    const fs = makeRemoteFs(7, {
      lanRpc: async (host, method) => { log.push(['lan', method]); return r.lan(); },
      sealedRpc: async (method) => { log.push(['sealed', method]); return r.sealed(); },
      backApi: async (verb, path) => { log.push(['relay', path.split('?')[0]]); return ok(); },
    });
    for (const write of [() => fs.fsWrite('w/a', 'x'), () => fs.fsWriteBytes('w/a', 'eA==')]) {
      log.length = 0;
      const e = await write().then(() => null, (err) => err);
      assert.equal(e?.unknownOutcome, true, `${name}: the write fails as unknown`);
      assert.equal(log.filter((l) => l[0] === name).length, 1, `${name}: sent once: ${JSON.stringify(log)}`);
      assert.ok(!log.some((l) => l[0] === 'relay' || l[1] === 'fs.mkdir'), `${name}: ${JSON.stringify(log)}`);
    }
    log.length = 0;
    assert.equal(await fs.fsRead('w/a'), 'relay', name);
    assert.equal(log.at(-1)[0], 'relay', name);
  }
});
