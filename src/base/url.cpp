/*
 * Splits an absolute URL into scheme and host, and separately checks mail links. parse_web_url
 * cleans the text, reads the scheme, then takes one of three ways: file, the other special
 * schemes, or the rest. parse_authority drops credentials, checks the port and hands the host to
 * parse_host or parse_opaque_host; a file host goes to parse_host directly. A failed step travels
 * up as nullopt. mail_link shares none of these steps and works from its own lists of permitted
 * characters and fields.
 */
#include "base/url.h"

#include "base/text.h"

#include <arpa/inet.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

namespace {

using GText = std::unique_ptr<char, decltype(&g_free)>;

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// Includes "file", though parse_web_url handles that scheme before it asks here.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// The characters no host may hold; a domain may not hold "%", controls and DEL either.
bool forbidden_in_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool forbidden_in_domain(unsigned char c) { return forbidden_in_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal; nullopt when it is none.
// Values are capped just above what any part may hold, so a long part cannot overflow.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t v = 0;
  for (char c : s) {
    // A digit outside the radix refuses the part: "08" is octal and fails at 8. A bare "0x" has no
    // digits left and gives 0.
    const int d = hex_digit_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = std::min<uint64_t>(v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d), uint64_t{1} << 40);
  }
  return v;
}

std::vector<std::string_view> address_parts(std::string_view host) {
  auto parts = split_on(host, '.');
  // One trailing dot is dropped, so "1.2.3.4." still has four parts; the size test keeps the list
  // non-empty for the callers' back().
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// A domain whose last label is a number is an IPv4 address (or nothing at all).
bool ends_in_number(std::string_view host) {
  const auto parts = address_parts(host);
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(c);
  // All-digit labels count even when ipv4_number refuses them: "a.09" then fails as an address
  // instead of passing as a domain.
  return digits || ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_address(std::string_view host) {
  const auto parts = address_parts(host);
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    const auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all the bytes the earlier ones leave. For "127.1" it must be below 2^24,
  // and 1 + (127 << 24) gives 127.0.0.1.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::optional<std::string> ipv6_address(std::string_view host) {
  if (host.size() < 2 || host.back() != ']') return std::nullopt;
  const std::string inner(host.substr(1, host.size() - 2));
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, inner.c_str(), bytes) != 1) return std::nullopt;
  // inet_pton serves as a check alone: the text goes back as given, so "[::1]" and
  // "[0:0:0:0:0:0:0:1]" remain different strings.
  return std::string(host);
}

// The host of a URL with a special scheme.
std::optional<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') return ipv6_address(input);
  // Decoding comes first so that the later checks see the real characters: "a%2Fb" becomes "a/b"
  // and is refused below.
  const std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return std::nullopt;
  bool ascii_only = true;
  for (char c : domain) ascii_only = ascii_only && static_cast<unsigned char>(c) < 0x80;
  std::string ascii;
  if (ascii_only) {
    ascii = domain;
  } else {
    // International names are mapped to their ASCII form ("xn--" labels); names that map to
    // nothing valid (a space, a character no name may hold) are refused.
    const GText mapped(g_hostname_to_ascii(domain.c_str()), g_free);
    if (!mapped) return std::nullopt;
    ascii = mapped.get();
  }
  // Must come before the label loop below, which looks for "xn--" in small letters.
  for (char& c : ascii) c = ascii_lower(c);
  if (ascii.empty()) return std::nullopt;
  for (char c : ascii)
    if (forbidden_in_domain(static_cast<unsigned char>(c))) return std::nullopt;
  for (auto label : split_on(ascii, '.')) {
    if (label.substr(0, 4) != "xn--") continue;
    // Valid punycode that decodes to a name that maps back (not to a control character).
    const std::string l(label);
    const GText decoded(g_hostname_to_unicode(l.c_str()), g_free);
    if (!decoded || !*decoded || !GText(g_hostname_to_ascii(decoded.get()), g_free)) return std::nullopt;
  }
  if (ends_in_number(ascii)) return ipv4_address(ascii);
  return ascii;
}

// The host of a URL with another scheme: anything but the characters no host may hold.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') return ipv6_address(input);
  // No decoding, mapping or case change here, and an empty host passes.
  for (char c : input)
    if (forbidden_in_host(static_cast<unsigned char>(c))) return std::nullopt;
  return std::string(input);
}

// "[user[:password]@]host[:port]": the host, or nullopt.
std::optional<std::string> parse_authority(std::string_view authority, bool special) {
  // The last "@" counts: in "a@b@host" the credentials are "a@b".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return std::nullopt;  // credentials without a host
  }
  // Finds the first colon outside brackets, so in "[::1]:8080" the port starts after the colon
  // that follows "]".
  size_t colon = std::string_view::npos;
  bool bracket = false;
  for (size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') bracket = true;
    else if (authority[i] == ']') bracket = false;
    else if (authority[i] == ':' && !bracket) colon = i;
  }
  const std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    uint32_t port = 0;
    for (char c : authority.substr(colon + 1)) {
      if (!is_ascii_digit(c)) return std::nullopt;
      // The cap keeps a long run of digits from wrapping around to a port in range; 100000 stays
      // above the limit below. No digits at all, as in "host:", leave 0 and pass.
      port = std::min<uint32_t>(port * 10 + static_cast<uint32_t>(c - '0'), 100000);
    }
    if (port > 65535) return std::nullopt;
  }
  if (special && host.empty()) return std::nullopt;
  return special ? parse_host(host) : parse_opaque_host(host);
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string url;
  url.reserve(text.size());
  // Done before parsing, so a line break within the scheme or host does not split it.
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') url += c;

  WebUrl out;
  // A text without a scheme, such as "name/x", is refused: there is no base URL to resolve it
  // against.
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !is_ascii_alpha(url[0])) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    out.scheme += ascii_lower(c);
  }
  const std::string_view rest = std::string_view(url).substr(colon + 1);
  auto slash = [](char c) { return c == '/' || c == '\\'; };

  if (out.scheme == "file") {
    if (rest.size() < 2 || !slash(rest[0]) || !slash(rest[1])) return out;  // a path, no host
    const std::string_view after = rest.substr(2);
    const std::string_view host = after.substr(0, after.find_first_of("/\\?#"));
    const bool drive = host.size() == 2 && is_ascii_alpha(host[0]) && (host[1] == ':' || host[1] == '|');
    if (host.empty() || drive) return out;
    auto parsed = parse_host(host);
    if (!parsed) return std::nullopt;
    if (*parsed != "localhost") out.host = std::move(*parsed);
    return out;
  }
  if (is_special(out.scheme)) {
    size_t p = 0;
    while (p < rest.size() && slash(rest[p])) ++p;  // any run of slashes, either way round
    const std::string_view after = rest.substr(p);
    auto host = parse_authority(after.substr(0, after.find_first_of("/\\?#")), true);
    if (!host) return std::nullopt;
    out.host = std::move(*host);
    return out;
  }
  if (rest.substr(0, 2) == "//") {
    const std::string_view after = rest.substr(2);
    // Here a backslash is no separator; left in the host, it makes parse_opaque_host refuse it.
    auto host = parse_authority(after.substr(0, after.find_first_of("/?#")), false);
    if (!host) return std::nullopt;
    out.host = std::move(*host);
  }
  return out;  // a path of any kind: about:blank, data:..., mailto:...
}

std::optional<std::string> mail_link(std::string_view url) {
  constexpr std::string_view kScheme = "mailto:";
  constexpr std::string_view kMarks = "-._~!$'()*+,;:@/?=&";
  constexpr std::string_view kFields[] = {"to", "cc", "bcc", "subject", "body"};
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // A field name in small letters with each "%XX" decoded, so that no name hides behind escapes
  // (every "%" of the link was checked to stand before two hex digits).
  auto field_name = [&](std::string_view text) {
    std::string out = percent_decode(text);
    for (char& c : out) c = lower(c);
    return out;
  };
  if (url.size() < kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), url.begin(),
                  [&](char want, char c) { return want == lower(c); })) {
    return std::nullopt;
  }
  const std::string_view rest = url.substr(kScheme.size());
  if (rest.empty()) return std::nullopt;
  for (size_t i = 0; i < rest.size(); ++i) {
    // Letters, digits and kMarks pass, as do bytes from 0x80 up; "#" is in none of these, so a
    // fragment is refused.
    const auto c = static_cast<unsigned char>(rest[i]);
    if (c == '%') {
      if (i + 2 >= rest.size() || hex_digit_value(rest[i + 1]) < 0 || hex_digit_value(rest[i + 2]) < 0) {
        return std::nullopt;
      }
      i += 2;
    } else if (c < 0x80 && !std::isalnum(c) && kMarks.find(static_cast<char>(c)) == kMarks.npos) {
      return std::nullopt;
    }
  }
  const size_t query = rest.find('?');
  const std::string_view to = rest.substr(0, query);
  // No address is fine when fields follow, as in "mailto:?subject=x"; an empty one within a list,
  // as in "a@b,,c@d", has no "@" and is refused.
  if (!to.empty()) {
    for (std::string_view address : split_on(to, ',')) {
      const size_t at = address.rfind('@');
      if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return std::nullopt;
    }
  }
  if (query != std::string_view::npos) {
    for (std::string_view field : split_on(rest.substr(query + 1), '&')) {
      const size_t eq = field.find('=');
      // A bare "?" or a trailing "&" yields an empty field, which is refused here.
      if (eq == std::string_view::npos) return std::nullopt;
      // "%61ttach" is compared as "attach", so it fails the list.
      const std::string name = field_name(field.substr(0, eq));
      if (std::find(std::begin(kFields), std::end(kFields), name) == std::end(kFields)) return std::nullopt;
    }
  }
  // The scheme alone is rewritten; escapes and letter case in the rest stay as received.
  return std::string(kScheme) + std::string(rest);
}

}  // namespace hvn
