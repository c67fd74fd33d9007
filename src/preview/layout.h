// The pure rules of preview panes: their labels, where a pane's container goes in the main
// window's content, which URLs a pane may load, and the window background's colour text.
#pragma once

#include "base/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvn::preview {

// Where hidden panes live: far off to the top-left, still mapped so their pages keep running.
constexpr int kHiddenPos = -30000;
// The largest side of a pane: the largest surface a graphics card draws in one piece, which the
// web engine still renders (far larger views end the page's web process); a hidden pane of this
// size stays off the window.
constexpr int kMaxPaneSize = 16384;
// The farthest a pane's corner may lie from the window's (the window system's 16-bit range).
constexpr int kMaxPanePos = 32767;

// "preview-" and the pane id with every character other than an ASCII letter or digit replaced
// by one "-".
std::string pane_label(std::string_view pane_id);

struct Frame {
  int x, y, w, h;
  bool operator==(const Frame&) const = default;
};

// The container's frame for the rectangle the front end asked for (logical pixels from the
// top-left of the window content, which is `content_w` x `content_h`): shown only when the size
// is usable (w and h above 1) and `visible`, else at the hidden position; an unusable size
// becomes 1 x 1. Values are rounded (halves away from zero) and held within kMaxPanePos and
// kMaxPaneSize; a frame that starts inside the content and sticks out to the right or bottom is
// cut at the edge, never below 1.
Frame pane_frame(double x, double y, double w, double h, bool visible, int content_w, int content_h);

// The most overlay rectangles the shield takes; a page with more counts as covering everything.
constexpr size_t kMaxShieldCuts = 64;

// The rectangles of the page's open overlays that the shield cuts out of the panes, from the
// page's list of [x, y, w, h] in CSS pixels, in the main view's widget pixels (`zoom`: the main
// view's zoom level), each grown outwards to whole pixels and held within the toolkit's range.
// Entries that are not four finite numbers with a positive size are left out. nullopt (every pane
// cut whole, as under an overlay over the whole window) when there is no list, or a longer one
// than kMaxShieldCuts.
std::optional<std::vector<Frame>> shield_cuts(const json& rects, double zoom);

// True when `url` reads as an absolute URL by the WHATWG rules and a pane may load it. A
// javascript: URL never qualifies: it would run in whatever page the pane shows.
bool loadable_url(std::string_view url);

struct Rgb {
  unsigned char r, g, b;
};
// "#rrggbb" (any number of leading "#", either case): the colour, or the error text.
struct BgColour {
  std::optional<Rgb> rgb;
  std::string error;
};
BgColour parse_bg_hex(std::string_view hex);

}  // namespace hvn::preview
