// Pairing links of the scheme halvane-pc: from a later launch's arguments, from the links the
// app was started with, and the link the app was opened with last.
#pragma once

#include "platform/handle.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

inline constexpr std::string_view kDeepLinkPrefix = "halvane-pc://";

// What a link's query holds: the last `code` and `server` pieces, decoded.
struct LinkQuery {
  std::optional<std::string> code;
  std::optional<std::string> server;
};

// Decodes a query value: "+" is a space, "%" with two hex digits is that byte, any other "%"
// stays; the bytes are then read as UTF-8 with U+FFFD for invalid sequences.
std::string decode_link_value(std::string_view value);

// The query of a link after trimming Unicode white space; nullopt when the trimmed link does not
// start with the scheme's prefix.
std::optional<LinkQuery> parse_deep_link(std::string_view link);

// The `deep-link-pair` payload: {"code": …, "server": … or null}.
std::string deep_link_pair_payload(const std::string& code, const std::optional<std::string>& server);

// Shows the window for any link of the scheme and sends `deep-link-pair` when it carries a code.
void handle_deep_link(AppHandle& app, std::string_view link);

// A later launch's arguments (program first): shows the window and hands each argument that
// starts with the scheme's prefix, as given, to handle_deep_link.
void on_second_launch(AppHandle& app, const std::vector<std::string>& args);

// Links opened while the app runs, as the text of a JSON array of URLs: each is parsed as an
// absolute URL and handed on in its normal text form. Anything else is dropped whole.
void deep_link_listener(AppHandle& app, std::string_view urls_json);

// The arguments of this launch that start with the scheme's prefix.
std::vector<std::string> links_in_args(const std::vector<std::string>& args);

// The links the app was opened with last (this launch's or a later launch's); nullopt before any.
std::optional<std::vector<std::string>> current_deep_links();
void set_current_deep_links(std::vector<std::string> links);

}  // namespace hvn
