// The account's workspaces: the list with its offline cache `pc-ws-cache.json`, and the
// operations on single workspaces and on folders of the account's devices.
#pragma once

#include "app/command.h"
#include "base/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace hvn {

// `~/.halvane/pc-ws-cache.json`, or nullopt without a home directory.
std::optional<std::filesystem::path> ws_cache_path();

// 64-bit FNV-1a over `server_url`, "|" and `token`, as 16 lower-case hex digits.
std::string ws_cache_fingerprint(std::string_view server_url, std::string_view token);

// What the cache answers in place of the backend: an object `data` with `stale` true and
// `cachedAt` set, or {cachedAt, stale, workspaces: data} for any other value.
json stale_answer(const json& data, uint64_t at);

Reply fetch_workspaces();

Reply create_workspace(const std::string& abs_path);
Reply remote_ws_create(const std::string& path, std::optional<int64_t> host_device_id);
Reply claim_workspace(const std::string& ws_id);
Reply ws_delete(const std::string& ws_id);
Reply project_attach(const std::string& ws_id, const std::string& target_ws_id);
Reply project_detach(const std::string& ws_id);
Reply save_ws_session(const std::string& ws_id, const json& session);
Reply fetch_ws_session(const std::string& ws_id);
Reply remote_fs_list(const std::string& path, std::optional<int64_t> host_device_id);
Reply remote_fs_mkdir(const std::string& path, std::optional<int64_t> host_device_id);

}  // namespace hvn
