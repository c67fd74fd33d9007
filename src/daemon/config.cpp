#include "daemon/config.h"

#include "base/files.h"
#include "base/home.h"
#include "base/text.h"

namespace hvn {

std::optional<json> read_config() {
  auto dir = per_user_dir();
  if (!dir) return std::nullopt;
  auto text = read_file(*dir / "daemon.json");
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return parse_exact(*text);
}

const json* config_value(const std::optional<json>& cfg, std::string_view key) {
  if (!cfg || !cfg->is_object()) return nullptr;
  auto it = cfg->find(key);
  return it == cfg->end() ? nullptr : &*it;
}

std::optional<std::string> config_string(const std::optional<json>& cfg, std::string_view key) {
  const json* v = config_value(cfg, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> config_i64(const std::optional<json>& cfg, std::string_view key) {
  const json* v = config_value(cfg, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return v->get<int64_t>();
}

bool is_paired(const std::optional<json>& cfg) {
  auto token = config_string(cfg, "deviceToken");
  return token && !token->empty();
}

bool is_paired() { return is_paired(read_config()); }

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::string resolve_server(const std::optional<std::string>& override_url) {
  if (override_url && !is_blank(*override_url)) return *override_url;
  if (auto server = config_string(read_config(), "serverUrl"); server && !is_blank(*server)) {
    return *server;
  }
  return std::string(kDefaultBackendUrl);
}

}  // namespace hvn
