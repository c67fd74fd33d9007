/*
 * Turns what the front end sends for preview panes into values the toolkit code can use. The
 * functions share no state, and bad input comes back as a fallback frame, nullopt, false or an
 * error text. Coordinates stay doubles until they are clamped, because converting a double outside
 * int's range is undefined.
 */
#include "preview/layout.h"

#include "base/text.h"
#include "base/url.h"

#include <algorithm>
#include <cmath>

namespace hvn::preview {

std::string pane_label(std::string_view pane_id) {
  std::string label = "preview-";
  // decode_utf8 moves `pos` past a whole character, so "a/é1" becomes "preview-a--1".
  for (size_t pos = 0; pos < pane_id.size();) {
    const char c = pane_id[pos];
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    label += kept ? c : '-';
    decode_utf8(pane_id, pos);
  }
  return label;
}

Frame pane_frame(double x, double y, double w, double h, bool visible, int content_w, int content_h) {
  // A NaN size fails these comparisons and so counts as unusable.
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
  // With x 700, w 200 and a content width of 800, w becomes 100. A hidden frame ends at -13616 or
  // further left, so it is not cut.
  if (f.x + f.w > content_w && f.x < content_w) f.w = std::max(content_w - f.x, 1);
  if (f.y + f.h > content_h && f.y < content_h) f.h = std::max(content_h - f.y, 1);
  return f;
}

std::optional<std::vector<Frame>> shield_cuts(const json& rects, double zoom) {
  // An empty list passes and gives an empty vector, meaning no cuts, unlike nullopt.
  if (!rects.is_array() || rects.size() > kMaxShieldCuts) return std::nullopt;
  if (!std::isfinite(zoom) || zoom <= 0) zoom = 1;
  auto held = [](double v) { return std::clamp(v, -static_cast<double>(kMaxPanePos), static_cast<double>(kMaxPanePos)); };
  std::vector<Frame> cuts;
  for (const auto& r : rects) {
    if (!r.is_array() || r.size() != 4 || !std::all_of(r.begin(), r.end(), [](const json& v) { return v.is_number(); }))
      continue;
    const double x = r[0].get<double>(), y = r[1].get<double>(), w = r[2].get<double>(), h = r[3].get<double>();
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) continue;
    // Edges are rounded, not sizes: x 10.4 and w 5 at zoom 1.5 give 15.6 and 23.1, so 15 to 24.
    const double left = std::floor(held(x * zoom)), top = std::floor(held(y * zoom));
    const double right = std::ceil(held((x + w) * zoom)), bottom = std::ceil(held((y + h) * zoom));
    // A rectangle wholly out of range has both edges clamped to the same value.
    if (right <= left || bottom <= top) continue;
    cuts.push_back(Frame{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                         static_cast<int>(bottom - top)});
  }
  return cuts;
}

bool loadable_url(std::string_view url) {
  const auto parsed = parse_web_url(url);
  return parsed && parsed->scheme != "javascript";
}

BgColour parse_bg_hex(std::string_view hex) {
  while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  // The short form "#fff" is refused; "#1e90ff" gives 30, 144, 255.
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
