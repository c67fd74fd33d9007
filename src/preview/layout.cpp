#include "preview/layout.h"

#include "base/text.h"
#include "base/url.h"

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
  // Rounded (halves away from zero) into what the toolkit can hold; no number (NaN) counts as 0.
  auto round = [](double v, int lo, int hi) {
    if (std::isnan(v)) v = 0;
    return static_cast<int>(std::clamp(std::round(v), static_cast<double>(lo), static_cast<double>(hi)));
  };
  Frame f{shown ? round(x, -kMaxPanePos, kMaxPanePos) : kHiddenPos,
          shown ? round(y, -kMaxPanePos, kMaxPanePos) : kHiddenPos, usable ? round(w, 1, kMaxPaneSize) : 1,
          usable ? round(h, 1, kMaxPaneSize) : 1};
  if (f.x + f.w > content_w && f.x < content_w) f.w = std::max(content_w - f.x, 1);
  if (f.y + f.h > content_h && f.y < content_h) f.h = std::max(content_h - f.y, 1);
  return f;
}

bool loadable_url(std::string_view url) {
  const auto parsed = parse_web_url(url);
  return parsed && parsed->scheme != "javascript";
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
