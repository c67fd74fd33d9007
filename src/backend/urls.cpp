/*
 * Derives the service's HTTP, WebSocket and public site addresses from the daemon configuration,
 * and rewrites URLs into a form that a request can carry. Most addresses start from `server_url`;
 * the base variants then strip trailing slashes or swap the scheme. The overloads without a
 * parameter read the configuration again on each call, so code that needs several values to agree
 * should read it once and pass it in.
 */
#include "backend/urls.h"

#include "base/text.h"
#include "daemon/config.h"

#include <cctype>

namespace hvn {

namespace {

// Replaces the first occurrence of `from` by `to`.
std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  if (auto pos = text.find(from); pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

}  // namespace

// The result is a view into `text`; the callers here copy it into a string before the temporary it
// came from is destroyed.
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

// Rewriting comes before stripping because it can expose a slash: a path ending in "\" first ends
// in "/", which is then removed.
std::string request_base(const std::optional<json>& cfg) {
  return std::string(strip_trailing(request_url(server_url(cfg)), '/'));
}

namespace {

bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Each of the two trims can uncover characters that only the other removes, so they alternate
// until a full pass leaves the length unchanged.
std::string_view trim_controls_and_space(std::string_view text) {
  for (;;) {
    const size_t before = text.size();
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    text = trim_unicode(text);
    if (text.size() == before) return text;
  }
}

}  // namespace

std::string request_target(std::string_view target) {
  static constexpr std::string_view kUnsafe = "\"<>\\^`{|}";
  std::string kept;
  kept.reserve(target.size());
  // Tabs and line breaks go in a pass of their own, so that "%2", a tab and "0" are seen below as
  // the complete escape "%20".
  for (char c : target) {
    if (!is_tab_or_newline(c)) kept += c;
  }
  std::string out;
  out.reserve(kept.size());
  bool in_path = true;
  for (size_t i = 0; i < kept.size(); ++i) {
    // The path ends at the first "?" or "#". From there a "\" is no longer a separator and is
    // encoded as "%5C".
    if (kept[i] == '?' || kept[i] == '#') in_path = false;
    if (in_path && kept[i] == '\\') kept[i] = '/';  // a separator in an http(s) path
    const auto c = static_cast<unsigned char>(kept[i]);
    // Both digits must lie inside the text: "%41" is kept, while "%4" at the end becomes "%254".
    // Only the "%" is handled here; the digits are copied by the next two rounds.
    const bool escape_start = c == '%' && i + 2 < kept.size() &&
                              std::isxdigit(static_cast<unsigned char>(kept[i + 1])) &&
                              std::isxdigit(static_cast<unsigned char>(kept[i + 2]));
    if (escape_start) {
      out += '%';
    } else if (c == '%' || c <= 0x20 || c >= 0x7F || kUnsafe.find(kept[i]) != std::string_view::npos) {
      append_percent(out, c);
    } else {
      out += kept[i];
    }
  }
  return out;
}

std::string request_url(std::string_view url) {
  url = trim_controls_and_space(url);
  size_t host_end = 0;
  if (const size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    // The search starts after "://" so that the scheme's own slashes do not end the host. Without
    // a scheme `host_end` stays 0 and the whole text is treated as a target.
    host_end = url.find_first_of("/?#\\", scheme_end + 3);
    if (host_end == std::string_view::npos) host_end = url.size();
  }
  std::string out;
  out.reserve(url.size());
  // Scheme and host lose only tabs and line breaks; percent-encoding starts after them.
  for (char c : url.substr(0, host_end)) {
    if (!is_tab_or_newline(c)) out += c;
  }
  return out + request_target(url.substr(host_end));
}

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

// Only the first match is replaced, so a scheme written later in the URL survives the replacement
// of the leading one.
std::string ws_base(const std::optional<json>& cfg) {
  return replace_first(replace_first(back_base(cfg), "https://", "wss://"), "http://", "ws://");
}

}  // namespace hvn
