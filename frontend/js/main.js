// Boot page: asks the native core for its version through the bridge and shows it.
const bridge = window.__HALVANE__;

async function boot() {
  bridge.invoke('debug_log', { msg: 'boot' }).catch(() => {});
  const el = document.getElementById('version');
  try {
    const version = await bridge.invoke('app_version');
    el.textContent = version;
    document.documentElement.dataset.version = version;
  } catch (err) {
    el.textContent = String(err);
  }
  document.documentElement.dataset.booted = '1';
}

boot();
