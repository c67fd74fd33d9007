import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  attachInfo, looksInHome, attachPlan, attachUploadName, attachmentsForWire, splitAttachLines, speechLocale,
} from '../../../../frontend/js/chat/attach.js';

test('a path is inside the home folder: exactly with the real home, leaning to "outside" without it', () => {
  const cases = [
    // [path, home, inside]
    ['/home/kim/a.png', '/home/kim', true],
    ['/home/kim', '/home/kim', false],
    ['/home/kimberly/a.png', '/home/kim', false],       // a prefix of another name
    ['/home/other/a.png', '/home/kim', false],           // another user's home on this computer
    ['/tmp/shot.png', '/home/kim', false],
    ['/srv/data/x.txt', '/srv/data/', true],             // a home outside /home, given with a slash
    ['/srv/database/x.txt', '/srv/data', false],
    // Another computer: the heuristic.
    ['/home/kim/a.png', '', true],
    ['/Users/kim/Desktop/a.png', '', true],
    ['/Users/Shared/a.png', '', false],
    ['C:\\Users\\kim\\a.png', '', true],
    ['c:/users/kim/a.png', '', true],
    ['C:\\Users\\Shared\\a.png', '', false],
    ['/tmp/a.png', '', false],
    ['relative/a.png', '', false],
  ];
  for (const [p, home, inside] of cases) assert.equal(looksInHome(p, home), inside, `${p} in ${home}`);
});

test('the staging plan: virtual machine, keep, copy, upload', () => {
  assert.equal(attachPlan('/tmp/a', { vmRoot: '/vm/ws', isLocal: true, home: '/home/k' }), 'vm');
  assert.equal(attachPlan('/home/k/a', { isLocal: true, home: '/home/k' }), 'keep');
  // The fault this rule mends: a file of another home folder on this computer is copied, never
  // sent by a path the daemon would silently drop.
  assert.equal(attachPlan('/home/other/a', { isLocal: true, home: '/home/k' }), 'copy');
  assert.equal(attachPlan('/home/k/a', { isLocal: false, home: '' }), 'upload');
});

test('attachment information by extension and media type', () => {
  assert.deepEqual(attachInfo('/a/b/Shot.PNG'), { name: 'Shot.PNG', ext: 'png', image: true, mediaType: 'image/png' });
  assert.deepEqual(attachInfo('/a/doc', 'report.pdf'), { name: 'report.pdf', ext: 'pdf', image: false, mediaType: 'application/pdf' });
  assert.deepEqual(attachInfo('/a/x.heic', '', 'application/octet-stream'), { name: 'x.heic', ext: 'heic', image: false, mediaType: 'application/octet-stream' });
  assert.deepEqual(attachInfo('/a/noext'), { name: 'noext', ext: '', image: false, mediaType: '' });
});

test('upload names are safe and stamped', () => {
  const at = new Date(2026, 0, 2, 3, 4, 5);
  assert.equal(attachUploadName('my shot/\u0007x.png', at), '.halvane/attachments/20260102-030405-my_shot_x.png');
  assert.equal(attachUploadName('', at), '.halvane/attachments/20260102-030405-file');
  assert.equal(attachUploadName('a'.repeat(200), at).length, '.halvane/attachments/20260102-030405-'.length + 120);
});

test('attachments on the wire: paths once, at most twelve', () => {
  const many = Array.from({ length: 14 }, (_, i) => ({ path: `/p/${i}`, name: `n${i}`, mediaType: '' }));
  const w = attachmentsForWire([{ path: '' }, { path: '/p/0', name: 'dup' }, ...many]);
  assert.equal(w.length, 12);
  assert.deepEqual(w[0], { path: '/p/0', name: 'dup' });
  assert.deepEqual(attachmentsForWire([]), []);
});

test('"[첨부] " lines at the end of a stored message become chips', () => {
  const atts = [{ path: '/h/a.png', name: 'A.png', mediaType: 'image/png' }];
  const two = splitAttachLines('look\n\n[첨부] /h/a.png\n[첨부]  /h/b.txt ', atts);
  assert.equal(two.text, 'look');
  assert.deepEqual(two.files.map((f) => [f.path, f.name, f.image]), [['/h/a.png', 'A.png', true], ['/h/b.txt', 'b.txt', false]]);
  const mid = splitAttachLines('[첨부] /h/a.png\nmore text', []);
  assert.deepEqual(mid, { text: '[첨부] /h/a.png\nmore text', files: [] });
  const listed = splitAttachLines('plain', atts);
  assert.equal(listed.text, 'plain');
  assert.equal(listed.files.length, 1);
  assert.deepEqual(splitAttachLines('/cmd\n[첨부] /h/a.png', atts, true), { text: '/cmd\n[첨부] /h/a.png', files: [] });
});

test('speech locales by language', () => {
  assert.deepEqual(['ko', 'zh-CN', 'fr', 'pt'].map(speechLocale), ['ko-KR', 'zh-CN', 'fr-FR', 'en-US']);
});
