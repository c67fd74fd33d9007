// The front end's only door to the native core. Every native command, daemon method (through
// the relay commands) and backend path a view uses is a method of `api`, so command names,
// argument keys and fixed time-outs live here and nowhere else. Methods resolve with the
// command's JSON result and reject with its error text (see errors.js for the grammars).
// The bridge object is read on every call, never at import, so the module loads anywhere.

// Conversation methods that may take long on the host.
export const CONV_LONG = new Set([
  'conv.create', 'conv.send', 'conv.open', 'conv.adopt', 'conv.toTerminal', 'conv.file',
]);

// A query string of an object, leaving out null, undefined and empty values.
export function qs(obj) {
  const params = new URLSearchParams();
  for (const [k, v] of Object.entries(obj || {})) {
    if (v === null || v === undefined || v === '') continue;
    params.append(k, String(v));
  }
  return params.toString();
}

function bridge() {
  return globalThis.__HALVANE__;
}

// Whether the engine draws the page with the GPU; true where the bridge does not say.
export function drawnWithGpu() {
  return bridge()?.graphics?.accelerated !== false;
}

// Whether dictation can act here (the core has its helper); false where the bridge does not say.
export function canDictate() {
  return bridge()?.dictation?.available === true;
}

// Uses the bridge object; always a promise, also when the bridge is missing or throws.
function framework(use) {
  try {
    return Promise.resolve(use(bridge()));
  } catch (e) {
    return Promise.reject(String(e && e.message !== undefined ? e.message : e));
  }
}

const call = (cmd, args) => framework((b) => (args === undefined ? b.invoke(cmd) : b.invoke(cmd, args)));

function listen(event, cb) {
  return bridge().event.listen(event, (e) => cb(e ? e.payload : undefined));
}

const orNull = (v) => (v === undefined ? null : v);
const emptyToNull = (v) => (v === undefined || v === null || v === '' ? null : v);
const emptyText = (v) => (v === undefined || v === null || v === '' ? '' : v);
const enc = encodeURIComponent;

const relay = (command) => (cmd, args) => call(command, { cmd, args: args ?? {} });
const emulator = (cmd, args) => call('emulator_local', { cmd, args });
const surface = (cmd, args) => call('surface_local', { cmd, args });

const backApi = (method, path, body, timeoutSecs) =>
  call('back_api', { method, path, body: orNull(body), timeoutSecs: orNull(timeoutSecs) });
const backApiAsync = (method, path, body, timeoutSecs) =>
  call('back_api_async', { method, path, body: orNull(body), timeoutSecs: orNull(timeoutSecs) });

export const api = {
  // Daemon status and pairing.
  daemonStatus: () => call('daemon_status'),
  pair: (code, server) => call('daemon_pair', { code, server: emptyToNull(server) }),
  pairSession: (server) => call('daemon_pair_session', { server: emptyToNull(server) }),
  pairPoll: (server, code, secret) => call('daemon_pair_poll', { server: emptyToNull(server), code, secret }),
  daemonStart: () => call('daemon_start'),
  daemonStop: () => call('daemon_stop'),
  unpair: () => call('daemon_unpair'),

  // Account, devices and workspaces.
  fetchWorkspaces: () => call('fetch_workspaces'),
  fetchMe: () => call('fetch_me'),
  fetchDevices: () => call('fetch_devices'),
  fetchUiClients: () => call('fetch_ui_clients'),
  deleteAccount: () => call('delete_account'),
  updateNickname: (nickname) => call('update_nickname', { nickname }),
  updateAppearance: (appearance) => call('update_appearance', { appearance }),
  revokeDevice: (deviceId) => call('revoke_device', { deviceId }),
  renameOwnDevice: (deviceId, name) =>
    backApi('PATCH', `/api/daemon/devices/${enc(deviceId)}/name`, { name }, 12),
  claimWorkspace: (wsId) => call('claim_workspace', { wsId }),
  wsDelete: (wsId) => call('ws_delete', { wsId }),
  projectDetach: (wsId) => call('project_detach', { wsId }),
  projectAttach: (wsId, targetWsId) => call('project_attach', { wsId, targetWsId }),
  createWorkspace: (absPath) => call('create_workspace', { absPath }),
  remoteFsList: (path, hostDeviceId) =>
    call('remote_fs_list', { path: emptyText(path), hostDeviceId: orNull(hostDeviceId) }),
  remoteFsMkdir: (path, hostDeviceId) => call('remote_fs_mkdir', { path, hostDeviceId: orNull(hostDeviceId) }),
  remoteWsCreate: (path, hostDeviceId) =>
    call('remote_ws_create', { path: emptyText(path), hostDeviceId: orNull(hostDeviceId) }),
  desktopLoginUrl: (code) => call('desktop_login_url', { code }),
  pathExists: (rel) => call('path_exists', { rel }),
  previewSuggest: (q) => call('preview_suggest', { q }),
  // The desktop's folder chooser: the chosen path, or null on cancel or without a dialog.
  async pickFolder(defaultPath) {
    const dialog = bridge() && bridge().dialog;
    if (!dialog || typeof dialog.open !== 'function') return null;
    const picked = await dialog.open({ directory: true, multiple: false, defaultPath: orNull(defaultPath) });
    return picked ?? null;
  },
  // The desktop's file chooser (several files, no folders): the chosen paths, empty on cancel.
  async pickFiles() {
    const dialog = bridge() && bridge().dialog;
    if (!dialog || typeof dialog.open !== 'function') return [];
    const picked = await dialog.open({ directory: false, multiple: true, defaultPath: null });
    if (Array.isArray(picked)) return picked.filter((p) => typeof p === 'string' && p);
    return typeof picked === 'string' && picked ? [picked] : [];
  },

  // Terminals.
  ptyOpen: (paneId, localPath, winIndex, cols, rows, replace) =>
    call('pty_open', { paneId, localPath, winIndex, cols, rows, replace: !!replace }),
  ptyWrite: (paneId, data) => call('pty_write', { paneId, data }),
  ptyModes: (paneId) => call('pty_modes', { paneId }),
  ptyAlive: (paneId) => call('pty_alive', { paneId }),
  ptyClose: (paneId) => call('pty_close', { paneId }),
  ptyResize: (paneId, cols, rows) => call('pty_resize', { paneId, cols, rows }),
  ptyClaim: (paneId, sync = false) => call('pty_claim', { paneId, sync }),
  listWindows: (localPath) => call('tmux_list_windows', { localPath }),
  newWindow: (localPath, paneId) => call('tmux_new_window', { localPath, paneId: emptyToNull(paneId) }),
  killWindow: (localPath, index) => call('tmux_kill_window', { localPath, index }),
  terminalLocalEndpoint: () => call('terminal_local_endpoint'),
  cloudTerminalStart: (cwd, hostDeviceId, paneId, opts) => call('cloud_terminal_start', {
    cwd, hostDeviceId: orNull(hostDeviceId), paneId: orNull(paneId),
    client: orNull(opts && opts.client), e2ee: orNull(opts && opts.e2ee),
  }),
  // Never rejects: a diagnostic line must not become a failure of its caller.
  debugLog: (msg) => call('debug_log', { msg: String(msg) }).catch(() => {}),

  // Files in the home folder.
  fsTree: (rel, depth) => call('fs_tree', { rel, depth: depth ?? 2 }),
  fsSearch: (rel, query, max) => call('fs_search', { rel, query, max: max ?? 500 }),
  fsRead: (rel) => call('fs_read', { rel }),
  fsReadBytes: (rel) => call('fs_read_b64', { rel }),
  fsAbs: (rel) => call('fs_abs', { rel }),
  fsMkdir: (rel) => call('fs_mkdir', { rel }),
  fsCreateFile: (rel) => call('fs_create_file', { rel }),
  fsDelete: (rel) => call('fs_delete', { rel }),
  fsTrash: (rel) => call('fs_trash', { rel }),
  fsWrite: (rel, content) => call('fs_write', { rel, content }),
  fsWriteB64: (rel, b64) => call('fs_write_b64', { rel, b64 }),
  fsRename: (rel, dest) => call('fs_rename', { rel, dest }),
  filePreviewB64: (path) => call('file_preview_b64', { path }),

  // UI state and application.
  uiLoad: () => call('ui_state_load'),
  uiSave: (state) => call('ui_state_save', { state }),
  appVersion: () => call('app_version'),
  updateCheck: () => call('update_check'),
  updateDownload: () => call('update_download'),
  updateStaged: () => call('update_staged'),
  updateInstall: () => call('update_install'),
  consumeInstallOnboardingReset: () => call('consume_install_onboarding_reset'),
  setIdeDirty: (dirty) => call('set_ide_dirty', { dirty: !!dirty }),
  quitApp: () => call('quit_app'),
  autostartEnabled: () => framework((b) => b.autostart.isEnabled()),
  autostartEnable: () => framework((b) => b.autostart.enable()),
  autostartDisable: () => framework((b) => b.autostart.disable()),
  // Whether the main window is the key window now (the framework's window query).
  windowIsFocused: () => framework((b) => b.window.getCurrent().isFocused()),

  // Desktop services.
  openExternal: (url) => call('open_external', { url }),
  openPath: (path) => call('open_path', { path }),
  clipboardPaths: () => call('clipboard_paths'),
  clipboardImagePng: () => call('clipboard_image_png'),
  clipboardPrimaryText: () => call('clipboard_primary_text'),
  startDictation: () => call('start_dictation'),
  sttStart: (locale) => call('stt_start', { locale: emptyText(locale) }),
  sttStop: () => call('stt_stop'),
  sttCancel: () => call('stt_cancel'),
  openFilesPrivacy: () => call('open_files_privacy_settings'),
  probeFolder: (folder) => call('probe_folder_access', { folder }),
  notifPermission: () => call('notification_permission'),
  notifPermissionState: () => call('notification_permission_state'),
  openNotificationSettings: () => call('open_notification_settings'),
  notify: (title, body, sound = 'default') => call('notify', { title, body: emptyText(body), sound }),

  // Preview panes.
  previewSync: (paneId, url, x, y, w, h, visible) =>
    call('preview_sync', { paneId, url: emptyText(url), x, y, w, h, visible }),
  previewNavigate: (paneId, url) => call('preview_navigate', { paneId, url }),
  previewControl: (paneId, action) => call('preview_control', { paneId, action }),
  previewInfo: (paneId) => call('preview_info', { paneId }),
  previewClose: (paneId) => call('preview_close', { paneId }),
  previewEval: (paneId, js, isolated) => call('preview_eval', isolated ? { pane: paneId, js, isolated: true } : { pane: paneId, js }),
  previewScreenshot: (paneId) => call('preview_screenshot', { pane: paneId }),
  previewCookies: (paneId) => call('preview_cookies', { pane: paneId }),
  previewSetCookies: (paneId, cookiesJson) => call('preview_set_cookies', { pane: paneId, cookiesJson }),
  previewWheel: (paneId, dx, dy) => call('preview_wheel', { pane: paneId, dx, dy }),
  previewZoom: (paneId, zoom) => call('preview_zoom', { pane: paneId, zoom }),
  // `rects`: the open overlays' rectangles ([x, y, w, h] in the page's pixels); without them the
  // overlays count as covering the whole window.
  previewShield: (on, rects) => call('preview_shield', on && Array.isArray(rects) ? { on: true, rects } : { on: !!on }),
  windowSetBg: (hex) => call('window_set_bg', { hex }),
  devtoolsWindow: (pv, open) => call('devtools_window', { pv, open }),

  // Backend calls (the native side adds the device's credentials).
  backApi,
  backApiAsync,
  backBase: () => call('back_base'),
  uiStreamUrl: () => call('ui_stream_url'),
  notifList: (limit, beforeId) => call('notif_list', { limit: limit ?? 50, beforeId: orNull(beforeId) }),
  notifCreate: (payload) => call('notif_create', { payload }),
  notifRead: (payload) => call('notif_read', { payload }),
  notifReadAll: () => call('notif_read_all'),
  previewPortsRemote: (cwd, hostDeviceId) =>
    backApi('GET', '/api/daemon/preview/ports?' + qs({ cwd, hostDeviceId }), null, 15),
  approvalList: () => backApi('GET', '/api/daemon/approvals', null, 12),
  approvalRespond: (id, body) => backApi('POST', `/api/daemon/approvals/${enc(id)}/respond`, body ?? {}, 20),
  reviewGet: (body) => backApi('POST', '/api/daemon/review/get', body ?? {}, 15),
  reviewCancel: (body) => backApi('POST', '/api/daemon/review/cancel', body ?? {}, 15),
  reviewSubmit: (body) => backApi('POST', '/api/daemon/review/submit', body ?? {}, 20),
  chatInput: (body) => backApi('POST', '/api/daemon/chat/input', body ?? {}, 20),
  chatAnswer: (body) => backApi('POST', '/api/daemon/chat/answer', body ?? {}, 35),
  // A conversation method on a computer, relayed by the backend; the time-out is the backend's
  // own limit plus 5 seconds unless the caller gives one.
  conv(method, params, hostDeviceId, timeoutSecs) {
    const body = { method, params: params ?? {} };
    if (hostDeviceId !== null && hostDeviceId !== undefined) body.hostDeviceId = hostDeviceId;
    return backApiAsync('POST', '/api/daemon/conv', body, timeoutSecs ?? (CONV_LONG.has(method) ? 35 : 20));
  },
  subscriptionMe: () => backApi('GET', '/api/subscription/me', null, 15),
  supporterCheckout: () => backApi('POST', '/api/billing/lemonsqueezy/checkout', { code: 'supporter' }, 25),
  supporterPortal: () => backApi('GET', '/api/billing/lemonsqueezy/portal', null, 25),

  // Daemon relays: {cmd, args} to this computer's daemon.
  taskLocal: relay('task_local'),
  autoLocal: relay('auto_local'),
  orchLocal: relay('orch_local'),
  powerLocal: relay('power_local'),
  agentsLocal: relay('agents_local'),
  reviewLocal: relay('review_local'),
  e2eeLocal: relay('e2ee_local'),
  portsLocal: (args) => call('ports_local', { cmd: 'net.ports', args: args ?? {} }),
  // The listening ports of a workspace folder; a daemon that cannot answer gives none.
  async listenPorts(localPath = '') {
    try {
      const r = await call('ports_local', { cmd: 'net.ports', args: { cwd: localPath } });
      const d = r && r.data != null ? r.data : r;
      return d && Array.isArray(d.ports) ? d.ports : [];
    } catch (_) {
      return [];
    }
  },
  surfaceList: (cwd) => surface('surface.list', { cwd }),
  surfaceAdd: (cwd, item) => surface('surface.add', { cwd, ...item }),
  surfaceUpdate: (cwd, item) => surface('surface.update', { cwd, ...item }),
  surfaceRemove: (cwd, id) => surface('surface.remove', { cwd, id }),
  emulatorList: () => emulator('emulator.list', {}),
  emulatorFrame: (id, opts) => emulator('emulator.frame', { id, ...opts }),
  emulatorInput: (body) => emulator('emulator.input', body ?? {}),
  emulatorPower: (id, action) => emulator(action === 'shutdown' ? 'emulator.shutdown' : 'emulator.boot', { id }),
  emulatorStreamStart: (id, opts) => emulator('emulator.stream.start', { id, ...opts }),
  emulatorStreamStop: (streamId) => emulator('emulator.stream.stop', { streamId }),
  desktopStatus: (os) => emulator('desktop.status', { os }),
  desktopAgent: (cmd, args) => emulator('desktop.agent.' + cmd, args ?? {}),
  desktopPause: (on, os) => emulator(on ? 'desktop.pause' : 'desktop.resume', { os }),
  desktopSettings: (os) => emulator('desktop.settings.get', { os }),
  desktopSettingsSet: (patch, os) => emulator('desktop.settings.set', { ...patch, os }),
  desktopPull: (os) => emulator('desktop.pull', { os }),
  desktopStart: (os) => emulator('desktop.start', { os }),
  desktopStop: (os) => emulator('desktop.stop', { os }),
  desktopDelete: (os) => emulator('desktop.delete', { os }),
  desktopSnapshots: (os) => emulator('desktop.snapshots', { os }),
  desktopSnapshot: (label, os) => emulator('desktop.snapshot', { label: emptyText(label), os }),
  desktopRestore: (name, os) => emulator('desktop.restore', { name, os }),
  desktopSnapshotDelete: (name, os) => emulator('desktop.snapshot.delete', { name, os }),

  // Commands with fixed daemon methods.
  forwardStart: (port, token, upstream, e2ee) =>
    call('forward_start', { port, token, upstream: orNull(upstream), e2ee: orNull(e2ee) }),
  lanProbe: (hostDeviceId) => call('lan_probe', { hostDeviceId }),
  lanStatus: (hostDeviceId) => call('lan_status', { hostDeviceId }),
  lanRpc: (hostDeviceId, method, params) => call('lan_rpc', { hostDeviceId, method, params: params ?? {} }),
  modePoke: (cwd, tid) => call('mode_poke', { cwd, tid }),
  uiLocalStart: (args) => call('ui_local_start', { args: args ?? {} }),
  uiLocalSend: (frame) => call('ui_local_send', { frame }),

  // Native events: each answers the promise of an unsubscribe function.
  onPtyData: (cb) => listen('pty://data', cb),
  onPtyExit: (cb) => listen('pty://exit', cb),
  onDaemonChanged: (cb) => listen('daemon-changed', () => cb()),
  onDeepLinkPair: (cb) => listen('deep-link-pair', cb),
  onOsDrag: (cb) => listen('hvn-drag', cb),
  onQuitGuard: (cb) => listen('hvn-quit-guard', cb),
  onOpenSettings: (cb) => listen('hvn-open-settings', () => cb()),
  onCheckUpdate: (cb) => listen('hvn-check-update', () => cb()),
  onUpdateProgress: (cb) => listen('hvn-update-progress', cb),
  onPower: (cb) => listen('hvn-power', cb),
  onStt: (cb) => listen('hvn-stt', cb),
  onPreviewLoaded: (cb) => listen('preview-loaded', cb),
  onPreviewFocus: (cb) => listen('preview-focus', cb),
  onFocus: (cb) => listen('hvn-focus', cb),
  onLocalUiCommand: (cb) => listen('hvn-local-ui', cb),
};

// Other modules subscribe to the framework's remaining events (window focus, developer tools)
// through this, so that the bridge object stays inside this module.
export function onEvent(name, cb) {
  return listen(name, cb);
}

// Sends a framework event to every app window (the developer-tools windows talk to the main
// window this way); always a promise.
export function emitEvent(name, payload) {
  return framework((b) => b.event.emit(name, payload));
}
