// JSON types used across the app. `json` keeps object keys in byte order (free values);
// `ordered_json` keeps insertion order (records with a fixed key order).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace hvn {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact text of a value. Invalid UTF-8 in strings is replaced rather than thrown on.
inline std::string to_text(const json& v) {
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}
inline std::string to_text(const ordered_json& v) {
  return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Parses exactly one JSON value surrounded only by JSON white space; nullopt otherwise.
// A byte-order mark counts as not JSON.
std::optional<json> parse_exact(std::string_view text);

}  // namespace hvn
