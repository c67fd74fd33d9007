// Settings sections on the booted page: in "연결", "모바일 앱 설치" shows the two store tiles, and
// what each tile's image shows on the page scans as that platform's store link; "에이전트" tells
// an agent list still being asked from one the daemon answered empty.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createRequire } from 'node:module';
import { ViewHarness, GENERATED } from './harness.mjs';

const ROOT = path.resolve(new URL('../../..', import.meta.url).pathname);
const jsQR = createRequire(path.join(ROOT, 'vendor/node_modules/noop.js'))('jsqr');

const PAIRED = {
  consume_install_onboarding_reset: false,
  ui_state_load: null,
  ui_state_save: null,
  daemon_status: { paired: true, running: true },
  update_check: { available: false },
  fetch_workspaces: [],
  fetch_me: { id: 7, nickname: 'kim' },
  fetch_devices: { devices: [], currentDeviceId: null },
  notif_list: { notifications: [] },
  back_api: { approvals: [] },
  notification_permission_state: 'granted',
  debug_log: null,
  preview_shield: null,
};

let view;
before(async () => { view = await ViewHarness.start(); });
after(async () => { if (view) await view.stop(); });

async function boot(table = PAIRED, held = []) {
  await view.open('/__test__/blank.html');
  await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "ko"); localStorage.setItem("hvn.setupDone.7", "1");');
  await view.open('/index.html', table, held);
  await view.waitFor(() => view.execute('return document.documentElement.dataset.booted === "1"'), 30000);
}

test('the mobile section shows an Android and an iOS tile whose images scan as their store links', async () => {
  const links = await import(path.join(GENERATED, 'js/settings/store-qr.js'));
  await boot();
  await view.run(`(await import('/js/settings/settings.js')).openSettingsSection('mobile'); return true;`);
  await view.waitFor(() => view.execute(`const imgs = [...document.querySelectorAll('#settingsView .ac-qr-tile img')];
    return imgs.length === 2 && imgs.every((i) => i.complete && i.naturalWidth > 0 && i.getClientRects().length > 0);`));
  const tiles = await view.execute(`return [...document.querySelectorAll('#settingsView .ac-qr-tile')].map((tile) => {
    const img = tile.querySelector('img');
    const box = img.getBoundingClientRect();
    // What the page shows, read back from the drawn image at its own size.
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    let bin = '';
    for (let i = 0; i < px.length; i += 8192) bin += String.fromCharCode.apply(null, px.subarray(i, i + 8192));
    return { platform: tile.dataset.platform, name: tile.querySelector('figcaption').textContent, alt: img.alt,
      card: tile.closest('.st-card').querySelector('.st-card-title').textContent,
      shown: [box.width, box.height], size: [c.width, c.height], pixels: btoa(bin) };
  });`);
  assert.deepEqual(tiles.map((x) => [x.platform, x.name, x.alt, x.card]), [
    ['Android', 'Android', 'Android 앱 설치 QR', '모바일 앱 설치'],
    ['iOS', 'iOS', 'iOS 앱 설치 QR', '모바일 앱 설치'],
  ]);
  const want = { Android: links.ANDROID_STORE_URL, iOS: links.IOS_STORE_URL };
  for (const x of tiles) {
    assert.ok(x.shown[0] >= 100 && x.shown[0] === x.shown[1], `${x.platform} is shown square: ${x.shown}`);
    const read = jsQR(new Uint8ClampedArray(Buffer.from(x.pixels, 'base64')), x.size[0], x.size[1]);
    assert.equal(read?.data, want[x.platform], `${x.platform} scans as its store link`);
  }
  assert.equal(await view.execute(`return document.querySelector('#settingsView .ac-qr-tiles').previousElementSibling.textContent`),
    '카메라로 QR을 스캔해 앱을 설치하세요.');
  await view.screenshot('settings-mobile');
});

test('the agents section says "checking" only until the daemon answers; an empty answer says no agent was found', async () => {
  await boot(PAIRED, ['agents_local']);
  await view.run(`(await import('/js/settings/settings.js')).openSettingsSection('agents'); return true;`);
  const shown = () => view.execute(`return [...document.querySelectorAll('#settingsView .ag-empty, #settingsView .ag-row .ag-name')]
    .map((e) => e.textContent)`);
  await view.waitFor(async () => (await shown()).length > 0);
  assert.deepEqual(await shown(), ['에이전트를 확인하는 중…']);
  await view.release('agents_local', { agents: [], onboardedAt: null });
  await view.waitFor(async () => (await shown())[0] !== '에이전트를 확인하는 중…');
  assert.deepEqual(await shown(), ['이 PC에서 찾은 에이전트가 없어요']);
  await view.screenshot('settings-agents-empty');
  // Reopened later, the known list is drawn at once and a list with agents shows its rows.
  await view.answer('agents_local', { agents: [{ id: 'claude', name: 'Claude Code', installed: false, tier: 'full' }] });
  await view.run(`const s = await import('/js/settings/settings.js'); s.openSettingsSection('appearance'); s.openSettingsSection('agents'); return true;`);
  await view.waitFor(async () => JSON.stringify(await shown()) === '["Claude Code"]');
});

test('the language picker draws every language\'s name in glyphs, Japanese and Chinese included, in a Japanese page', async () => {
  await view.open('/__test__/blank.html');
  await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "ja"); localStorage.setItem("hvn.setupDone.7", "1");');
  await view.open('/index.html', PAIRED);
  await view.waitFor(() => view.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  await view.run(`(await import('/js/settings/settings.js')).openSettingsSection('appearance'); return true;`);
  await view.clickOn('#settingsView .st-lang .st-dd-btn');
  await view.waitFor(() => view.execute('return !!document.querySelector("#settingsView .st-lang.open")'));
  // Each character drawn in its label's face: characters without a glyph are drawn as the same
  // empty box (or not at all), so two different characters drawn alike have none.
  const boxed = await view.execute(`const c = document.createElement('canvas');
    c.width = 48; c.height = 48;
    const g = c.getContext('2d', { willReadFrequently: true });
    const draw = (font, ch) => { g.clearRect(0, 0, 48, 48); g.font = font; g.fillStyle = '#000'; g.fillText(ch, 4, 36);
      const px = g.getImageData(0, 0, 48, 48).data;
      return px.some((v) => v) ? Array.from(px).join() : ''; };
    return [...document.querySelectorAll('#settingsView .st-lang .st-dd-label')].flatMap((label) => {
      const font = '32px ' + getComputedStyle(label).fontFamily;
      const chars = [...new Set(label.textContent.replace(/\\s/g, ''))];
      const drawn = chars.map((ch) => draw(font, ch));
      return chars.filter((ch, i) => !drawn[i] || drawn.some((d, j) => j !== i && d === drawn[i])).map((ch) => label.textContent + ': ' + ch);
    });`);
  assert.deepEqual(boxed, []);
  assert.deepEqual(await view.execute(`return ['ja', 'zh-CN'].map((l) => document.querySelector('#settingsView .st-lang [data-value="' + l + '"] .st-dd-label').lang)`),
    ['ja', 'zh-CN']);
  await view.screenshot('settings-language-picker-ja');
});

test('notifications the desktop does not deliver: Linux words, and a button that cannot open anything goes', async () => {
  await view.open('/__test__/blank.html');
  await view.execute('localStorage.clear(); localStorage.setItem("hvn.lang", "en"); localStorage.setItem("hvn.setupDone.7", "1");');
  await view.open('/index.html', { ...PAIRED, notification_permission_state: 'denied' });
  await view.waitFor(() => view.execute('return document.documentElement.dataset.booted === "1"'), 30000);
  await view.fail('open_notification_settings', 'no settings window: ENOENT');
  await view.run(`(await import('/js/settings/settings.js')).openSettingsSection('notifications'); return true;`);
  await view.waitFor(() => view.execute('const w = document.querySelector("#settingsView .st-warn"); return !!w && !w.hidden;'));
  const warn = () => view.execute('const w = document.querySelector("#settingsView .st-warn"); return { text: w.textContent, button: !!w.querySelector("button") };');
  assert.doesNotMatch((await warn()).text, /System Settings/);
  await view.clickOn('#settingsView .st-warn button');
  await view.waitFor(async () => !(await warn()).button);
  assert.match((await warn()).text, /cannot be opened from here on this desktop/);
  await view.screenshot('settings-notifications-linux');
});

test('settings reopened after a search show every section again, with an empty search', async () => {
  await boot();
  const rows = () => view.execute('return document.querySelectorAll("#settingsView .st-nav-list .st-nav-row").length;');
  await view.run(`(await import('/js/settings/settings.js')).openSettingsSection('appearance'); return true;`);
  await view.waitFor(async () => (await rows()) > 3);
  const all = await rows();
  await view.clickOn('#settingsView .st-search');
  await view.keys('알림');
  await view.waitFor(async () => (await rows()) < all);
  await view.clickOn('#settingsView .st-close');
  await view.waitFor(() => view.run(`return (await import('/js/core/store.js')).state.view !== 'settings';`));
  await view.run(`(await import('/js/settings/settings.js')).openSettingsSection('appearance'); return true;`);
  await view.waitFor(async () => (await rows()) === all);
  assert.equal(await view.execute('return document.querySelector("#settingsView .st-search").value'), '');
});

test('the settings\' on/off choices are drawn as the app\'s switches, not browser boxes', async () => {
  await boot({ ...PAIRED, autostart_enabled: true });
  await view.run(`(await import('/js/settings/settings.js')).openSettingsSection('system'); return true;`);
  await view.waitFor(() => view.execute('return !!document.querySelector("#settingsView .st-autostart")'));
  const boxes = await view.execute(`return [...document.querySelectorAll('#settingsView input[type=checkbox]')].filter((b) => b.getClientRects().length)
    .map((b) => { const cs = getComputedStyle(b); const r = b.getBoundingClientRect();
      return { cls: b.className, appearance: cs.appearance || cs.webkitAppearance, wide: r.width > r.height * 1.4, knob: getComputedStyle(b, '::after').content }; });`);
  assert.ok(boxes.length > 0);
  for (const b of boxes) assert.deepEqual([b.appearance, b.wide, b.knob !== 'none'], ['none', true, true], JSON.stringify(b));
  await view.screenshot('settings-switches');
});
