// The app's own page saves no file: a download it starts (a link with a download name to a data:
// or blob: address) is cancelled before anything is written, also where the download folder is a
// link to somewhere else.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { AppSession } from './harness.mjs';

let app;
let elsewhere;
let home;
before(async () => {
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'hvn-dl-'));
  elsewhere = fs.mkdtempSync(path.join(os.tmpdir(), 'hvn-dl-target-'));
  fs.symlinkSync(elsewhere, path.join(home, 'Downloads'));
  fs.mkdirSync(path.join(home, '.config'));
  fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  app = await AppSession.start({ home, perUserDir: true });
});
after(async () => {
  await app?.stop();
  fs.rmSync(home, { recursive: true, force: true });
  fs.rmSync(elsewhere, { recursive: true, force: true });
});

const cancelled = () => (app.readLog().match(/앱 페이지의 다운로드를 취소함/g) || []).length;
const saved = () => [...fs.readdirSync(elsewhere), ...fs.readdirSync(home).filter((n) => n.startsWith('hvn-saved'))];

test('downloads started by the main page write nothing, in the download folder or the home folder', async () => {
  const links = [
    ['hvn-saved-data.txt', "'data:text/plain,hello'"],
    ['hvn-saved-blob.txt', "URL.createObjectURL(new Blob(['hello'], { type: 'application/octet-stream' }))"],
  ];
  for (const [i, [name, href]] of links.entries()) {
    await app.execute(`const a = document.createElement('a');
      a.download = arguments[0];
      a.href = ${href};
      document.body.append(a);
      a.click();
      a.remove();`, [name]);
    // The download ends one way or the other: cancelled, or a file written.
    await app.waitFor(() => cancelled() > i || saved().length > 0, 15000, () => ({ cancelled: cancelled(), saved: saved() }));
    assert.deepEqual(saved(), [], name);
  }
  assert.equal(cancelled(), 2);
});
