// Where the service lives and the device's credential, read afresh from the daemon's
// configuration on every use, and the percent-encoder for query values and path parameters.
#pragma once

#include "base/json.h"
#include "base/text.h"  // urlencoding_min

#include <optional>
#include <string>
#include <string_view>

namespace hvn {

// The configured `serverUrl` as stored when it is a non-blank string, else the default backend
// URL. Never empty.
std::string server_url();
std::string server_url(const std::optional<json>& cfg);

// The configured `deviceToken` when it is a string of at least one character (not trimmed).
std::optional<std::string> device_token();
std::optional<std::string> device_token(const std::optional<json>& cfg);

// The server URL without its trailing "/" characters.
std::string back_base();
std::string back_base(const std::optional<json>& cfg);

// The base URL that backend requests go to: the server URL read by request_url, without its
// trailing "/" characters.
std::string request_base(const std::optional<json>& cfg);

// A URL in the form a request line can carry, read the way a WHATWG URL parser reads it: C0
// controls and white space around it dropped, tabs and line breaks inside it removed, "\" in the
// path read as "/", and after the host every byte that a request line cannot carry
// percent-encoded (controls, blanks, bytes outside ASCII, and " < > \ ^ ` { | }). A "%" stays
// when two hexadecimal digits follow it, else it becomes "%25". A URL already in this form
// comes back unchanged.
std::string request_url(std::string_view url);
// The same reading for what follows the host (a path with its query), without the trimming.
std::string request_target(std::string_view target);

// The public site: the configured `frontUrl` when not blank (as stored), else the server URL
// with "-back." → "." and ":5300"/":5100" → ":3400".
std::string front_base();
// The same without trailing "/".
std::string front_base_url();

// The page the browser opens to sign this desktop in with a one-time code.
std::string desktop_login_url(std::string_view code);

// The WebSocket base of the backend: the base URL with its scheme turned into ws/wss.
std::string ws_base(const std::optional<json>& cfg);

// Removes every trailing `c`.
std::string_view strip_trailing(std::string_view text, char c);

}  // namespace hvn
