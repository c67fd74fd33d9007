// The theme in the real app: "system" follows the desktop's light/dark preference as the settings
// portal gives it (dark while none can be read), and the user's choice overrides it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { AppSession, startScriptedPeer } from './harness.mjs';

let app;
let portal;
before(async () => { app = await AppSession.start({ perUserDir: true }); });
after(async () => {
  await portal?.stop();
  if (app) await app.stop();
});

// What the page shows and what it told its subscribers, and the window colour it asked for.
const look = () => app.execute(`const root = document.documentElement;
  return { theme: root.dataset.theme, dark: matchMedia('(prefers-color-scheme: dark)').matches,
    told: window.__told ? window.__told.slice() : null };`);
const themeIs = (want) => app.waitFor(async () => (await look()).theme === want, 5000);
// The desktop's preference as the page's engine sees it: a change reaches the page a moment after
// the portal sent it (the app sets GTK's preference, the engine hands it to the page's process).
const desktopDarkIs = (want) => app.waitFor(async () => (await look()).dark === want, 5000);

test('"system" follows the desktop preference; the choice of the user overrides it', async () => {
  await app.run(`const theme = await import('/js/theme/theme.js');
    window.__told = [];
    theme.onAppearanceChange((t) => window.__told.push(t));
    return theme.getThemeMode();`);
  // No portal on the bus: the preference cannot be read, so the app is dark.
  assert.deepEqual(await look(), { theme: 'dark', dark: true, told: [] });

  // A portal that prefers light comes up: it is read at once.
  portal = await startScriptedPeer('fake_portal', ['2'], { env: app.env });
  await themeIs('light');
  assert.deepEqual(await look(), { theme: 'light', dark: false, told: ['light'] });
  assert.equal(await app.execute('return getComputedStyle(document.documentElement).getPropertyValue("--base").trim()'), '#ffffff');

  // The desktop switches to dark and back.
  await portal.send('color-scheme 1');
  await themeIs('dark');
  await portal.send('color-scheme 2');
  await themeIs('light');

  // The user's choice wins over the desktop's and is kept across its changes, each waited for
  // until the page has it (a change still on its way would be applied after the return to
  // "system" below, as the page's own next step).
  await app.run('const theme = await import("/js/theme/theme.js"); theme.setThemeMode("dark"); return true;');
  await themeIs('dark');
  await portal.send('color-scheme 1');
  await desktopDarkIs(true);
  await portal.send('color-scheme 2');
  await desktopDarkIs(false);
  assert.equal((await look()).theme, 'dark');
  // Back to "system": the desktop's light again, told once.
  await app.run('const theme = await import("/js/theme/theme.js"); theme.setThemeMode("system"); return true;');
  await themeIs('light');
  assert.deepEqual((await look()).told, ['light', 'dark', 'light', 'dark', 'light']);
});
