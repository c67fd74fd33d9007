// The native commands in step on both sides: the page's `api` reaches only commands of the native
// table, and the native table holds exactly the commands listed here, in this order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../../../../', import.meta.url));
const read = (p) => readFileSync(root + p, 'utf8');

const NATIVE_COMMANDS = Object.freeze([
  'daemon_status', 'daemon_pair', 'daemon_pair_session', 'daemon_pair_poll', 'daemon_start', 'daemon_stop',
  'daemon_unpair', 'debug_log', 'set_ide_dirty', 'quit_app', 'app_version', 'update_check', 'update_download',
  'update_staged', 'update_install', 'consume_install_onboarding_reset', 'fs_trash', 'fs_delete', 'fs_rename',
  'fs_create_file', 'fs_mkdir', 'file_preview_b64', 'fs_read_b64', 'fs_write_b64', 'fs_write', 'fs_abs',
  'fs_read', 'fs_search', 'path_exists', 'fs_tree', 'window_set_bg', 'preview_zoom', 'preview_wheel',
  'preview_shield', 'preview_close', 'preview_set_cookies', 'preview_cookies', 'preview_screenshot',
  'preview_eval', 'preview_info', 'preview_control', 'preview_navigate', 'preview_sync', 'ui_local_send',
  'ui_local_start', 'sync_checkpoint', 'lan_rpc', 'lan_status', 'lan_probe', 'power_local', 'orch_local',
  'auto_local', 'task_local', 'chat_local', 'mode_poke', 'emulator_local', 'review_local', 'surface_local',
  'ports_local', 'agents_local', 'e2ee_local', 'forward_stop', 'forward_start', 'back_base', 'back_api_async',
  'back_api', 'ui_stream_url', 'notif_read_all', 'notif_read', 'notif_create', 'notif_list', 'notify',
  'notification_permission_state', 'open_privacy_settings', 'open_notification_settings',
  'open_files_privacy_settings', 'probe_folder_access', 'notification_permission', 'clipboard_image_png',
  'stt_cancel', 'stt_stop', 'stt_start', 'start_dictation', 'clipboard_paths', 'open_path', 'open_external',
  'ui_state_save', 'ui_state_load', 'create_workspace', 'cloud_terminal_start', 'save_ws_session',
  'fetch_ws_session', 'front_base_url', 'desktop_login_url', 'project_attach', 'devtools_window',
  'project_detach', 'remote_ws_create', 'remote_fs_mkdir', 'remote_fs_list', 'ws_delete', 'claim_workspace',
  'fetch_ui_clients', 'fetch_devices', 'revoke_device', 'delete_account', 'update_appearance',
  'update_nickname', 'preview_suggest', 'fetch_me', 'fetch_workspaces', 'tmux_kill_window', 'tmux_new_window',
  'tmux_list_windows', 'pty_close', 'pty_alive', 'pty_claim', 'pty_resize', 'pty_write',
  'terminal_local_endpoint', 'pty_history', 'pty_modes', 'pty_open', 'clipboard_primary_text',
]);

// "{place, "name", ...}" rows of the native table, in the order written.
function nativeRows() {
  return [...read('src/app/command_rows.cpp').matchAll(/\{\s*(\d+),\s*"([a-z0-9_]+)"/g)].map((m) => [Number(m[1]), m[2]]);
}

// Every command name the api module hands to the bridge.
function apiCommands() {
  const src = read('frontend/js/core/api.js');
  return new Set([...src.matchAll(/\b(?:call|relay)\('([a-z0-9_]+)'/g)].map((m) => m[1]));
}

test('the native table holds exactly the listed commands, in order', () => {
  const rows = nativeRows();
  assert.equal(NATIVE_COMMANDS.length, 124);
  assert.equal(new Set(NATIVE_COMMANDS).size, NATIVE_COMMANDS.length);
  assert.deepEqual(rows.map(([, name]) => name), NATIVE_COMMANDS);
  assert.equal(new Set(rows.map(([place]) => place)).size, rows.length, 'every row has its own place');
});

test('the api module calls only commands of the native table', () => {
  const known = new Set(NATIVE_COMMANDS);
  const used = apiCommands();
  assert.ok(used.size > 100, 'the scan finds the api module\'s commands');
  assert.deepEqual([...used].filter((c) => !known.has(c)), []);
});
