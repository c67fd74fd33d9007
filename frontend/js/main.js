// Boot page: asks the native core for its version through the bridge and shows it.
import { api } from './api.js';

async function boot() {
  api.debugLog('boot');
  const el = document.getElementById('version');
  try {
    const version = await api.appVersion();
    el.textContent = version;
    document.documentElement.dataset.version = version;
  } catch (err) {
    el.textContent = String(err);
  }
  document.documentElement.dataset.booted = '1';
}

boot();
