// Attachments for an issue on another computer go there first; thumbnails never read this
// computer's files for another computer's path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  stagePath, thumbnailBytes, attachUploadName, newAttId, isImagePath, homeRelative,
} from '../../../../frontend/js/issues/issues-attach.js';

test('a file for another computer is uploaded and attached by the answered path', async () => {
  const writes = [];
  const adapter = { fsWriteBytes: async (rel, b64) => { writes.push([rel, b64]); return { absPath: '/home/ann/' + rel }; } };
  const when = new Date(2026, 0, 2, 3, 4, 5);
  const path = await stagePath({ path: '/tmp/shot 1.png', local: false, readLocal: async () => 'QUJD', adapter, now: when });
  assert.deepEqual(writes, [['.halvane/attachments/20260102-030405-shot_1.png', 'QUJD']]);
  assert.equal(path, '/home/ann/.halvane/attachments/20260102-030405-shot_1.png');
  assert.equal(await stagePath({ path: '/home/me/a.png', local: true }), '/home/me/a.png');
  await assert.rejects(stagePath({ path: '/tmp/a', local: false, readLocal: async () => '', adapter: null }));
  await assert.rejects(stagePath({ path: '/tmp/a', local: false, readLocal: async () => '', adapter: { fsWriteBytes: async () => ({}) } }));
});

test('thumbnails: home files by relative path, others by preview here; another computer only through its adapter', async () => {
  const calls = [];
  const api = {
    fsReadBytes: async (rel) => { calls.push(['read', rel]); return rel === 'pics/a.png' ? { base64: 'AAA' } : { base64: '' }; },
    filePreviewB64: async (p) => { calls.push(['preview', p]); return 'BBB'; },
  };
  assert.equal(await thumbnailBytes({ path: '/home/me/pics/a.png', local: true, home: '/home/me', api }), 'AAA');
  assert.equal(await thumbnailBytes({ path: '/home/me/empty.png', local: true, home: '/home/me', api }), 'BBB');
  assert.equal(await thumbnailBytes({ path: '/tmp/x.png', local: true, home: '/home/me', api }), 'BBB');
  calls.length = 0;
  const remote = { fsReadBytes: async (rel) => ({ base64: 'R:' + rel }) };
  assert.equal(await thumbnailBytes({ path: '/home/ann/.halvane/a.png', local: false, api, adapter: remote }), 'R:.halvane/a.png');
  assert.equal(await thumbnailBytes({ path: '/home/ann/a.png', local: false, api, adapter: null }), null);
  assert.equal(await thumbnailBytes({ path: '/opt/a.png', local: false, api, adapter: remote }), null);
  assert.deepEqual(calls, [], 'nothing of this computer is read for another computer\'s path');
  const failing = { fsReadBytes: async () => { throw new Error('x'); } };
  assert.equal(await thumbnailBytes({ path: '/home/ann/a.png', local: false, api, adapter: failing }), null);
});

test('names, ids and kinds', () => {
  assert.match(newAttId(), /^[0-9a-f]{10}$/);
  assert.equal(newAttId(() => [0, 1, 171, 255, 16]), "0001abff10");
  assert.equal(attachUploadName('', new Date(2026, 10, 12, 13, 14, 15)), '.halvane/attachments/20261112-131415-file');
  assert.equal(attachUploadName('a/b\\c\u0001  d.txt', new Date(2026, 0, 1)).endsWith('-a_b_c_d.txt'), true);
  assert.equal(isImagePath('/x/Y.JPEG'), true);
  assert.equal(isImagePath('/x/y.pdf'), false);
  assert.equal(homeRelative('/home/meow/x', '/home/me'), null);
});
