#include "preview/layout.h"

#include "base/text.h"

#include <algorithm>
#include <cmath>

namespace hvn::preview {

std::string pane_label(std::string_view pane_id) {
  std::string label = "preview-";
  for (size_t pos = 0; pos < pane_id.size();) {
    const char c = pane_id[pos];
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    label += kept ? c : '-';
    decode_utf8(pane_id, pos);
  }
  return label;
}

Frame pane_frame(double x, double y, double w, double h, bool visible, int content_w, int content_h) {
  const bool usable = w > 1 && h > 1;
  const bool shown = usable && visible;
  auto round = [](double v) {
    const double r = std::round(v);  // halves away from zero
    return static_cast<int>(std::clamp(r, -1e9, 1e9));
  };
  Frame f{shown ? round(x) : kHiddenPos, shown ? round(y) : kHiddenPos, usable ? round(w) : 1,
          usable ? round(h) : 1};
  if (f.x + f.w > content_w && f.x < content_w) f.w = std::max(content_w - f.x, 1);
  if (f.y + f.h > content_h && f.y < content_h) f.h = std::max(content_h - f.y, 1);
  return f;
}

namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

bool loadable_url(std::string_view url) {
  // Leading and trailing C0 controls and spaces go, and tabs and line breaks inside, as a URL
  // parser reads it.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string u;
  for (char c : url)
    if (c != '\t' && c != '\n' && c != '\r') u += c;
  const size_t colon = u.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const char c = u[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
    scheme += static_cast<char>(alpha ? (c | 0x20) : c);
  }
  if (scheme == "javascript") return false;
  if (scheme == "file") return true;
  if (!is_special(scheme)) return true;  // about:, data:, mailto: ... parse with any rest
  // A special URL needs a host: the part after the slashes up to the path, query or fragment,
  // without credentials and port.
  size_t p = colon + 1;
  while (p < u.size() && (u[p] == '/' || u[p] == '\\')) ++p;
  const size_t end = u.find_first_of("/\\?#", p);
  std::string_view authority(u.data() + p, (end == std::string::npos ? u.size() : end) - p);
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = host.substr(0, close + 1);
  } else if (const size_t c = host.find(':'); c != std::string_view::npos) {
    for (char d : host.substr(c + 1))
      if (d < '0' || d > '9') return false;
    host = host.substr(0, c);
  }
  if (host.empty()) return false;
  if (host.front() == '[') return true;
  for (char c : host)  // the characters a host can never hold
    if (static_cast<unsigned char>(c) <= 0x20 || c == '<' || c == '>' || c == '[' || c == ']' || c == '^' ||
        c == '|')
      return false;
  return true;
}

BgColour parse_bg_hex(std::string_view hex) {
  while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  if (hex.size() != 6) return {std::nullopt, "hex 형식(#rrggbb) 이어야 합니다"};
  unsigned char v[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit_value(hex[2 * i]), lo = hex_digit_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return {std::nullopt, "invalid digit found in string"};
    v[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return {Rgb{v[0], v[1], v[2]}, {}};
}

}  // namespace hvn::preview
