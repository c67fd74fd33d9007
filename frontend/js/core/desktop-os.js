// The guest system of the agent computer ("macos" or "linux"), as last reported by its status or
// chosen in the workspace view; null until known.
let cached = null;

export function getDesktopOs() {
  return cached;
}

// Accepts "linux" and "macos" only; answers whether the value changed, so callers redraw labels.
export function setDesktopOs(k) {
  if (k !== 'linux' && k !== 'macos') return false;
  if (k === cached) return false;
  cached = k;
  return true;
}

export function osVmLabel(k) {
  return (k ?? cached) === 'linux' ? 'Linux · VM' : 'macOS · VM';
}

// "desktop:linux" and "desktop:macos" name their system; any other "desktop:" id (the older single
// agent computer) is the cached one; other devices have none.
export function osOfDeviceId(id) {
  if (typeof id !== 'string' || !id.startsWith('desktop:')) return null;
  if (id === 'desktop:linux') return 'linux';
  if (id === 'desktop:macos') return 'macos';
  return cached;
}
