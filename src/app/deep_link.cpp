/*
 * Turns pairing links into a shown window and an event for the page. Links arrive as a later
 * launch's arguments or as a JSON array of URLs, and both paths end in handle_deep_link, which
 * parses the query and emits only when it finds a code. Of the two, only on_second_launch records
 * its links as the current ones. That record sits behind a mutex and is handed out as a copy, so
 * callers hold no reference into it.
 */
#include "app/deep_link.h"

#include "base/json.h"
#include "base/text.h"
#include "platform/gobj.h"

#include <glib.h>

#include <mutex>

namespace hvn {

namespace {

std::mutex current_mu;
std::optional<std::vector<std::string>> current_links;

}  // namespace

std::string decode_link_value(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < value.size() && hex_digit_value(value[i + 1]) >= 0 &&
               hex_digit_value(value[i + 2]) >= 0) {
      // In "a%20b" the digits 2 and 0 give 2 * 16 + 0 = 32, a space, and the index skips both. A
      // "%4" at the end of the text fails the length test and stays as written.
      bytes += static_cast<char>(hex_digit_value(value[i + 1]) * 16 + hex_digit_value(value[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // UTF-8 is checked only once all bytes are there, because one character may span several
  // escapes, as in "%ED%95%9C".
  return to_valid_utf8(bytes);
}

std::optional<LinkQuery> parse_deep_link(std::string_view link) {
  const std::string_view trimmed = trim_unicode(link);
  if (trimmed.substr(0, kDeepLinkPrefix.size()) != kDeepLinkPrefix) return std::nullopt;
  LinkQuery q;
  const size_t mark = trimmed.find('?');
  // A link without a query is still valid: it shows the window but sends no event.
  if (mark == std::string_view::npos) return q;
  std::string_view query = trimmed.substr(mark + 1);
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    // Only the first "=" splits, so "code=a=b" gives "a=b". A bare "code" gives an empty string
    // rather than nullopt, which still counts as a code being present.
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (key == "code") q.code = decode_link_value(value);
    else if (key == "server") q.server = decode_link_value(value);
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return q;
}

std::string deep_link_pair_payload(const std::string& code, const std::optional<std::string>& server) {
  // The ordered type keeps "code" before "server" in the text.
  ordered_json payload;
  payload["code"] = code;
  payload["server"] = server ? ordered_json(*server) : ordered_json(nullptr);
  return to_text(payload);
}

void handle_deep_link(AppHandle& app, std::string_view link) {
  const auto q = parse_deep_link(link);
  if (!q) return;
  app.show_main_window();
  if (q->code) app.emit("deep-link-pair", deep_link_pair_payload(*q->code, q->server));
}

std::vector<std::string> links_in_args(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  // Starts at 1 to skip the program name.
  for (size_t i = 1; i < args.size(); ++i) {
    if (std::string_view(args[i]).substr(0, kDeepLinkPrefix.size()) == kDeepLinkPrefix) links.push_back(args[i]);
  }
  return links;
}

void on_second_launch(AppHandle& app, const std::vector<std::string>& args) {
  app.show_main_window();
  const auto links = links_in_args(args);
  // A launch without links leaves the earlier record in place. Recording comes before handling, so
  // code that reacts to the event can already read the new links.
  if (!links.empty()) set_current_deep_links(links);
  for (const auto& link : links) handle_deep_link(app, link);
}

void deep_link_listener(AppHandle& app, std::string_view urls_json) {
  const auto parsed = parse_exact(urls_json);
  if (!parsed || !parsed->is_array()) return;
  std::vector<std::string> urls;
  for (const auto& v : *parsed) {
    if (!v.is_string()) return;
    const std::string text = v.get<std::string>();
    // A malformed percent escape does not make a URL invalid ("%zz" stays as written, like the
    // URL standard's parser leaves it); the relaxed parse is only the fallback for such text.
    const auto flags = GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS);
    platform::GBox<GUri, g_uri_unref> uri(g_uri_parse(text.c_str(), flags, nullptr));
    if (!uri) uri.reset(g_uri_parse(text.c_str(), GUriFlags(flags | G_URI_FLAGS_PARSE_RELAXED), nullptr));
    if (!uri) return;
    const platform::GStr normal(g_uri_to_string(uri.get()));
    if (!normal) return;
    urls.emplace_back(normal.get());
  }
  // Links are handled only after the whole array has parsed, so a bad third element cannot leave
  // the first two already acted on.
  for (const auto& url : urls) handle_deep_link(app, url);
}

std::optional<std::vector<std::string>> current_deep_links() {
  std::lock_guard lock(current_mu);
  return current_links;
}

void set_current_deep_links(std::vector<std::string> links) {
  std::lock_guard lock(current_mu);
  current_links = std::move(links);
}

}  // namespace hvn
