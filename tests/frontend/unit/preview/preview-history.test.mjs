// The address history of a workspace on another computer: read and written through that
// computer's file adapter, kept apart per computer, and empty when no adapter is wired.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { configurePreviewHistory, recordVisit, queryHistory, historyFile } from '../../../../frontend/js/preview/preview-history.js';

// A computer's home as a map of files; a write into a folder that does not exist yet fails.
function fakeComputer(files = {}) {
  const disk = new Map(Object.entries(files));
  const dirs = new Set([...disk.keys()].map((p) => p.slice(0, p.lastIndexOf('/'))));
  return {
    disk,
    adapter: {
      async fsRead(p) {
        if (!disk.has(p)) throw new Error('no such file');
        return disk.get(p);
      },
      async fsWrite(p, text) {
        if (!dirs.has(p.slice(0, p.lastIndexOf('/')))) throw new Error('no such folder');
        disk.set(p, text);
      },
      async fsMkdir(p) { dirs.add(p); },
    },
  };
}

const FILE = historyFile(null, 'code/app');
const ctx = (host) => ({ localPath: 'code/app', isLocal: false, hostDeviceId: host });

test('another computer\'s workspace: the history goes through its file adapter, apart from other computers\'', async () => {
  assert.deepEqual(await queryHistory(ctx(70), ''), [], 'no adapter wired: empty');
  await recordVisit(ctx(70), { url: 'https://example.com/', title: 'x' });

  const seven = fakeComputer({ [FILE]: JSON.stringify({ v: 1, entries: [{ u: 'http://localhost:3000/', t: 'dev', f: '', n: 5, ts: 1 }] }) });
  const eight = fakeComputer();
  const asked = [];
  configurePreviewHistory({
    remoteFiles: (host) => {
      asked.push(host);
      return { 7: seven, 8: eight }[host]?.adapter ?? null;
    },
  });
  assert.deepEqual((await queryHistory(ctx(7), 'local')).map((e) => e.u), ['http://localhost:3000/'], 'another device\'s visit');

  await recordVisit(ctx(8), { url: 'https://example.com/a', title: 'A', favicon: '' });
  await recordVisit(ctx(8), { url: 'https://example.com/a', title: '', favicon: '' });
  const written = JSON.parse(eight.disk.get(FILE));
  assert.deepEqual(written.entries.map((e) => [e.u, e.t, e.n]), [['https://example.com/a', 'A', 2]], 'the folder is made on first use');
  assert.equal(written.v, 1);
  assert.deepEqual((await queryHistory(ctx(7), '')).map((e) => e.u), ['http://localhost:3000/'], 'same path, other computer');
  assert.ok(!seven.disk.get(FILE).includes('example.com'));
  assert.deepEqual([...new Set(asked)].sort(), [7, 8]);
  assert.deepEqual(await queryHistory(ctx(9), ''), [], 'a computer without an adapter');
});
