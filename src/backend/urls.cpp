#include "backend/urls.h"

#include "base/text.h"
#include "daemon/config.h"

namespace hvn {

namespace {

// Replaces the first occurrence of `from` by `to`.
std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  if (auto pos = text.find(from); pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

}  // namespace

std::string_view strip_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string server_url(const std::optional<json>& cfg) {
  if (auto s = config_string(cfg, "serverUrl"); s && !is_blank(*s)) return *s;
  return std::string(kDefaultBackendUrl);
}
std::string server_url() { return server_url(read_config()); }

std::optional<std::string> device_token(const std::optional<json>& cfg) {
  auto token = config_string(cfg, "deviceToken");
  if (!token || token->empty()) return std::nullopt;
  return token;
}
std::optional<std::string> device_token() { return device_token(read_config()); }

std::string back_base(const std::optional<json>& cfg) {
  return std::string(strip_trailing(server_url(cfg), '/'));
}
std::string back_base() { return back_base(read_config()); }

std::string front_base() {
  const auto cfg = read_config();
  if (auto f = config_string(cfg, "frontUrl"); f && !is_blank(*f)) return *f;
  std::string s = replace_all(server_url(cfg), "-back.", ".");
  s = replace_all(std::move(s), ":5300", ":3400");
  return replace_all(std::move(s), ":5100", ":3400");
}

std::string front_base_url() { return std::string(strip_trailing(front_base(), '/')); }

std::string desktop_login_url(std::string_view code) {
  return front_base_url() + "/desktop-login?code=" + urlencoding_min(code);
}

std::string ws_base(const std::optional<json>& cfg) {
  return replace_first(replace_first(back_base(cfg), "https://", "wss://"), "http://", "ws://");
}

std::string urlencoding_min(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace hvn
