// The running app's install state: the start-up reconciliation of pc-install.json, the
// onboarding marker, and the update slot as the page sees them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { APP_BIN, AppSession } from './harness.mjs';

const REPLACED = '앱 번들 교체 감지 — 로컬 계정 및 암호화 키 유지';

describe('install state at start-up', () => {
  let app;
  let home;
  before(async () => {
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'hvnu-'));
    const dir = path.join(home, '.halvane');
    fs.mkdirSync(dir, { mode: 0o700 });
    // Written by an installation that was then replaced from outside.
    fs.writeFileSync(path.join(dir, 'pc-install.json'), '{"fingerprint":"1:2:3:4","version":"0.1.421"}');
    app = await AppSession.start({ home });
  });
  after(async () => {
    await app.stop();
    fs.rmSync(home, { recursive: true, force: true });
  });

  test('logs the replacement once and records the running executable', async () => {
    const log = await app.waitFor(() => app.readLog().includes(REPLACED) && app.readLog());
    assert.equal(log.split(REPLACED).length - 1, 1);
    const st = fs.statSync(fs.realpathSync(APP_BIN), { bigint: true });
    const fingerprint = `${st.dev}:${st.ino}:${st.size}:${st.mtimeNs / 1000000000n}`;
    assert.equal(fs.readFileSync(path.join(home, '.halvane', 'pc-install.json'), 'utf8'),
      `{"authorizedVersion":null,"fingerprint":"${fingerprint}","version":"0.1.422"}`);
  });

  test('consumes the onboarding marker once', async () => {
    fs.writeFileSync(path.join(home, '.halvane', 'reset-onboarding'), '');
    assert.deepEqual(await app.invoke('consume_install_onboarding_reset'), { value: true });
    assert.deepEqual(await app.invoke('consume_install_onboarding_reset'), { value: false });
    assert.equal(fs.existsSync(path.join(home, '.halvane', 'reset-onboarding')), false);
  });

  test('has nothing staged', async () => {
    assert.deepEqual(await app.invoke('update_staged'), { value: null });
  });
});
