// The page in the real app: choosing a language reloads the page in it, and a quit held for
// unsaved editor files opens the guard dialog, whose "취소" keeps the app and whose
// "저장 안 하고 종료" quits.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { AppSession } from './harness.mjs';

const alive = (pid) => {
  try { return !fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z '); } catch (_) { return false; }
};
const booted = (app) => app.execute('return document.documentElement.dataset.booted === "1"');
const closeMain = (app) => app.run('await window.__HALVANE__.window.getCurrent().close(); return true;');
const dialog = (app) => app.execute(`const d = document.querySelector('.quit-guard-backdrop');
  return d && { title: d.querySelector('.modal-title').textContent, text: d.querySelector('.modal-text').textContent,
    buttons: [...d.querySelectorAll('button')].map((b) => b.textContent) };`);

let app;
before(async () => { app = await AppSession.start({ perUserDir: true }); });
after(async () => { if (app) await app.stop(); });

test('choosing another language reloads the page in it', async () => {
  const headline = () => app.execute('return document.querySelector("#loginGate .lg-headline").textContent');
  assert.equal(await headline(), 'Your PC, just as it is, on your phone and tablet');
  await app.run('const { setLangSetting } = await import("/js/theme/theme.js"); setLangSetting("ko"); return true;');
  await app.waitFor(async () => (await booted(app).catch(() => false)) && (await headline()) === '폰과 태블릿에서, 내 PC 그대로', 10000);
});

test('a held quit opens the guard: 취소 closes it, 저장 안 하고 종료 quits', async () => {
  const pid = app.appPid();
  await app.waitFor(() => app.readLog().includes('[tray] 트레이 호스트 없음'));
  assert.deepEqual(await app.invoke('set_ide_dirty', { dirty: true }), { value: null });
  await closeMain(app);
  const shown = await app.waitFor(() => dialog(app), 5000);
  assert.deepEqual(shown, {
    title: '저장되지 않은 변경이 있습니다',
    text: '파일 0개가 아직 저장되지 않았습니다. 지금 종료하면 변경 내용이 사라집니다.',
    buttons: ['취소', '저장 안 하고 종료'],
  });
  await app.execute('document.querySelector(".quit-guard-backdrop [data-act=cancel]").click();');
  assert.equal(await dialog(app), null);
  assert.ok(alive(pid));

  await closeMain(app);
  await app.waitFor(() => dialog(app), 5000);
  // The app may be gone before the driver answers.
  await app.execute('document.querySelector(".quit-guard-backdrop [data-act=quit]").click();').catch(() => {});
  await app.waitFor(() => !alive(pid), 5000);
});
