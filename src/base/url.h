// Reading a URL the way a WHATWG URL parser (the one browsers use) reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hvn {

// What an absolute URL is made of, as far as callers need it.
struct WebUrl {
  std::string scheme;  // lower case, without ":"
  // The host as the parser writes it: a domain in lower-case ASCII (international names in
  // their "xn--" form), an IPv4 address in dotted decimal, an IPv6 address in brackets as
  // given; empty for a URL without one.
  std::string host;
};

// Parses `text` as an absolute URL with the WHATWG URL rules: C0 controls and spaces around it
// are dropped and tabs and line breaks inside it removed; a special scheme (http, https, ws,
// wss, ftp) needs a host; a host must be a valid domain (after percent-decoding and the mapping
// of international names), IPv4 address (a domain ending in a number is read as one, with
// hexadecimal and octal parts) or IPv6 address; a port must be decimal and at most 65535.
// nullopt when it does not parse.
std::optional<WebUrl> parse_web_url(std::string_view text);

// A mail link as the desktop's mail program may receive it, with its scheme in small letters, or
// nullopt. "mailto:" (any case), then comma-separated addresses (each "local@domain") and an
// optional "?" with "name=value" fields joined by "&", all in the characters of a URL ("%" only
// before two hex digits; no blank, control or fragment). Only the fields that compose a message
// are let through: mail programs take others, such as "attach", as a file of this computer to
// attach to a message a link's author wrote.
std::optional<std::string> mail_link(std::string_view url);

}  // namespace hvn
