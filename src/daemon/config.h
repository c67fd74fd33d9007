// The daemon's configuration file `~/.halvane/daemon.json`: read afresh on every use, never
// written by the app.
#pragma once

#include "base/json.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hvn {

// The built-in backend base URL used when the configuration names no server.
inline constexpr std::string_view kDefaultBackendUrl = "https://halvane-back.example.com";

// One reading of the configuration: the operating system's text when the file is there but
// could not be read (no descriptor left, no permission, a folder in its place). The value is
// absent when there is no home directory, no file (or no folder), or a text that is not UTF-8 or
// not exactly one JSON value (the daemon may be half-way through writing it).
Result<std::optional<json>> load_config();

// The configuration value, or nullopt when load_config has none for any reason.
std::optional<json> read_config();

// Typed lookups on a configuration value: nullopt when absent or of another JSON type
// (a value that is not an object yields nullopt for every key).
std::optional<std::string> config_string(const std::optional<json>& cfg, std::string_view key);
// An integer within the signed 64-bit range (no fraction, no exponent).
std::optional<int64_t> config_i64(const std::optional<json>& cfg, std::string_view key);
const json* config_value(const std::optional<json>& cfg, std::string_view key);

// A device token of at least one character (not trimmed).
bool is_paired();
bool is_paired(const std::optional<json>& cfg);
// Why an operation that needs pairing cannot go on: the operating system's text when daemon.json
// could not be read, `not_paired` when it holds no device token; nullopt when paired.
std::optional<std::string> pairing_refusal(std::string_view not_paired);

// The override when it is not blank (returned unchanged), else the configured `serverUrl` when
// not blank (as stored), else the default backend URL.
std::string resolve_server(const std::optional<std::string>& override_url);

// True when the text is empty after removing Unicode white space at both ends.
bool is_blank(std::string_view text);

}  // namespace hvn
