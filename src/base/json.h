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

// The deepest nesting of arrays and objects that a text from outside may hold. Deeper values
// are refused before they are built: copying, serialising and destroying them recurses.
inline constexpr int kMaxJsonDepth = 128;

struct JsonReadOptions {
  // Reads an escape of half a surrogate pair without its other half ("\ud83d" alone) as U+FFFD
  // instead of refusing the whole text.
  bool replace_lone_surrogates = false;
};

// The one reader of JSON texts that come from outside the process (files, the daemon, the
// backend, the page). Parses exactly one JSON value surrounded only by JSON white space, nested
// at most kMaxJsonDepth deep; nullopt otherwise. A byte-order mark counts as not JSON. On a
// failure `error`, when given, receives the reader's description with its line and column
// ("parse error at line 1, column 3: ...").
std::optional<json> parse_exact(std::string_view text, std::string* error = nullptr,
                                const JsonReadOptions& options = {});

}  // namespace hvn
