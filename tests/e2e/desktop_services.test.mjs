// The small desktop services in the running app: the opener, the clipboard on the app's own
// display, and a dictation run with a fake helper in the resource directory.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { AppSession, daemonDir, installLayout } from './harness.mjs';

describe('desktop services', () => {
  let app;
  let layout;
  let scratch;
  const owners = [];

  before(async () => {
    layout = installLayout();
    scratch = fs.mkdtempSync(path.join(layout, 'scratch-'));
    const bin = path.join(scratch, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'xdg-open'),
      `#!/bin/sh\n{ printf '%s' "$#"; printf ' %s' "$@"; echo; } >> ${path.join(scratch, 'opened')}\n`, { mode: 0o755 });
    fs.writeFileSync(path.join(daemonDir(layout), 'hvn-stt'),
      '#!/bin/sh\necho "$*" > ' + path.join(scratch, 'stt-args') + '\n' +
      'echo \'{"t":"ready"}\'\nread line\necho "{\\"t\\":\\"text\\",\\"text\\":\\"$line\\"}"\necho \'{"t":"end"}\'\n',
      { mode: 0o755 });
    app = await AppSession.start({
      binary: path.join(layout, 'bin', 'halvane'),
      env: { PATH: `${bin}:${process.env.PATH}`, TMPDIR: scratch },
    });
  });

  after(async () => {
    for (const p of owners) p.kill('SIGTERM');
    if (app) await app.stop();
    fs.rmSync(layout, { recursive: true, force: true });
  });

  // xclip owning the app's clipboard with one target, until the next owner or the end.
  async function offer(target, bytes) {
    const file = path.join(scratch, `offer-${owners.length}`);
    fs.writeFileSync(file, bytes);
    owners.push(spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', target, '-i', file],
      { env: app.env, stdio: 'ignore' }));
    await app.waitFor(() => spawnSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'],
      { env: app.env, encoding: 'utf8', timeout: 5000 }).stdout?.split('\n').includes(target));
  }

  test('web links and documents go to the opener as one argument; programs never do', async () => {
    assert.deepEqual(await app.invoke('open_external', { url: '  https://example.test/a b  ' }), { value: null });
    assert.deepEqual(await app.invoke('open_external', { url: 'HTTPS://example.test' }),
      { error: 'http/https URL 만 열 수 있습니다.' });
    const doc = path.join(app.home, 'doc.txt');
    fs.writeFileSync(doc, 'text\n');
    const script = path.join(app.home, 'run.sh');
    fs.writeFileSync(script, '#!/bin/sh\ntouch /tmp/ran\n', { mode: 0o755 });
    assert.deepEqual(await app.invoke('open_path', { path: doc }), { value: null });
    assert.deepEqual(await app.invoke('open_path', { path: script }), { error: '실행할 수 있는 파일은 열 수 없습니다.' });
    assert.deepEqual(await app.invoke('open_path', { path: 'doc.txt' }),
      { error: '존재하는 파일 절대경로만 열 수 있습니다.' });
    assert.deepEqual(await app.invoke('open_privacy_settings', {}), { value: null });
    const opened = await app.waitFor(() => {
      const text = fs.existsSync(path.join(scratch, 'opened')) ? fs.readFileSync(path.join(scratch, 'opened'), 'utf8') : '';
      return text.split('\n').length > 2 && text;
    });
    assert.equal(opened, `1 https://example.test/a b\n1 ${doc}\n`);
  });

  test('the clipboard gives copied files, then images as PNG files', async () => {
    await offer('text/uri-list', 'file:///tmp/one\r\nfile:///tmp/two%20b\r\n');
    assert.deepEqual(await app.invoke('clipboard_paths', {}), { value: ['/tmp/one', '/tmp/two b'] });
    assert.deepEqual(await app.invoke('clipboard_image_png', {}), { value: null });
    const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
      '1f15c4890000000d49444154789c6360000002000105fe02fea70000000049454e44ae426082', 'hex');
    await offer('image/png', png);
    const { value } = await app.invoke('clipboard_image_png', {});
    assert.match(path.basename(value), /^hvn-paste-\d+-\d{6}\.png$/);
    assert.equal(path.dirname(value), scratch);
    assert.deepEqual(fs.readFileSync(value), png);
    assert.equal(fs.statSync(value).mode & 0o777, 0o600);
  });

  test('a dictation run relays its lines with its id and ends with exit', async () => {
    const got = await app.run(`
      const seen = [];
      const off = await window.__HALVANE__.event.listen('hvn-stt', (e) => seen.push(e.payload));
      const id = await window.__HALVANE__.invoke('stt_start', { locale: 'en_US.UTF-8' });
      const until = async (pred) => { for (let i = 0; i < 100 && !pred(); i++) await new Promise((r) => setTimeout(r, 50)); };
      await until(() => seen.length >= 1);
      await window.__HALVANE__.invoke('stt_stop', {});
      await until(() => seen.some((p) => p.t === 'exit'));
      off();
      return { id, seen, dictation: await window.__HALVANE__.invoke('start_dictation', {}), can: window.__HALVANE__.dictation };`);
    const { id, seen, dictation, can } = got.value;
    // With the helper installed the page is told that dictation can act, so it offers it.
    assert.deepEqual(can, { available: true });
    assert.deepEqual(seen, [
      { id, t: 'ready' }, { id, t: 'text', text: 'stop' }, { id, t: 'end' }, { id, t: 'exit' },
    ]);
    assert.equal(fs.readFileSync(path.join(scratch, 'stt-args'), 'utf8'), '--locale en_USUTF-8\n');
    assert.equal(dictation, false);
  });
});
