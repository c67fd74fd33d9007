// The pure rules of preview panes: labels, frames, loadable URLs and the background colour text.
#include "preview/layout.h"

#include <gtest/gtest.h>

#include <limits>

namespace hvn::preview {
namespace {

TEST(PaneLayout, Labels) {
  EXPECT_EQ(pane_label("pv-a1b2"), "preview-pv-a1b2");
  EXPECT_EQ(pane_label("a_b"), "preview-a-b");
  EXPECT_EQ(pane_label("a.b"), "preview-a-b");
  EXPECT_EQ(pane_label("a b미"), "preview-a-b-");  // one "-" per character, however many bytes
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PaneLayout, FrameRule) {
  struct Case {
    double x, y, w, h;
    bool visible;
    Frame want;
  };
  const int W = 1000, H = 700;
  const Case cases[] = {
      {10, 20, 300, 200, true, {10, 20, 300, 200}},
      {900, 100, 140, 200, true, {900, 100, 100, 200}},          // cut at the right edge
      {100, 600, 200, 300, true, {100, 600, 200, 100}},          // cut at the bottom edge
      {999.6, 10, 50, 50, true, {1000, 10, 50, 50}},             // starts beyond the edge: not cut
      {999.4, 10, 50, 50, true, {999, 10, 1, 50}},               // cut, never below 1
      {10.5, -10.5, 100.5, 99.5, true, {11, -11, 101, 100}},     // halves away from zero
      {10, 20, 800, 600, false, {-30000, -30000, 800, 600}},     // hidden keeps its size
      {10, 20, 1, 600, true, {-30000, -30000, 1, 1}},            // unusable size: hidden, 1 x 1
      {10, 20, 800, 0.5, true, {-30000, -30000, 1, 1}},
      {-50, -50, 100, 100, true, {-50, -50, 100, 100}},          // off the top-left: not cut
      // What the toolkit cannot hold is held at its limits; no number counts as 0.
      {0, 0, 1e308, 1e308, false, {-30000, -30000, 16384, 16384}},
      {-1e308, 1e308, 1e308, 1e308, true, {-32767, 32767, 16384, 16384}},
      {kInf, -kInf, kInf, 40, true, {32767, -32767, 16384, 40}},
      {kNaN, kNaN, 100, 100, true, {0, 0, 100, 100}},
      {10, 10, kNaN, 100, true, {-30000, -30000, 1, 1}},
      {10, 10, 1e308, 1e308, true, {10, 10, 990, 690}},           // cut at the edges as any other
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pane_frame(c.x, c.y, c.w, c.h, c.visible, W, H), c.want)
        << c.x << "," << c.y << " " << c.w << "x" << c.h << " visible=" << c.visible;
  }
}

TEST(PaneLayout, ShieldCuts) {
  using Cuts = std::vector<Frame>;
  struct Case {
    const char* rects;
    double zoom;
    std::optional<Cuts> want;
  };
  const Case cases[] = {
      {"[[10, 20, 300, 200]]", 1, Cuts{{10, 20, 300, 200}}},
      {"[]", 1, Cuts{}},                                                  // on, nothing to cut
      {"[[10.5, 20.25, 99.2, 10.5]]", 1, Cuts{{10, 20, 100, 11}}},        // grown outwards to whole pixels
      {"[[10, 20, 30, 40]]", 1.5, Cuts{{15, 30, 45, 60}}},                // in the view's pixels
      {"[[10, 20, 30, 40]]", 0, Cuts{{10, 20, 30, 40}}},                  // no usable zoom counts as 1
      {"[[-50, -50, 100, 100], [1e308, 0, 10, 10]]", 1, Cuts{{-50, -50, 100, 100}}},
      {"[[-1e308, -1e308, 1e308, 1e308]]", 1, Cuts{{-32767, -32767, 32767, 32767}}},
      // Entries that are not four numbers with a size are left out; the rest stay.
      {"[[1, 2, 0, 4], [1, 2, 3, -4], [1, 2, 3], [1, 2, 3, 4, 5], [\"1\", 2, 3, 4], null, {\"x\": 1}, [1, 2, 3, 4]]", 1,
       Cuts{{1, 2, 3, 4}}},
      {"null", 1, std::nullopt},                                          // no list: the whole window
      {"{\"x\": 1}", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shield_cuts(json::parse(c.rects), c.zoom), c.want) << c.rects << " zoom " << c.zoom;
  }
  // More than the shield takes: the whole window.
  json many = json::array();
  for (size_t i = 0; i < kMaxShieldCuts; ++i) many.push_back({i, 0, 1, 1});
  EXPECT_EQ(shield_cuts(many, 1)->size(), kMaxShieldCuts);
  many.push_back({0, 0, 1, 1});
  EXPECT_EQ(shield_cuts(many, 1), std::nullopt);
}

TEST(PaneLayout, LoadableUrls) {
  for (const char* ok : {"http://127.0.0.1:8080/a.html", "https://example.test", " http://h/ ", "HTTP://h",
                         "about:blank", "data:text/html,hi", "file:///tmp/x.html", "http://u:p@h:1/x?y#z",
                         "http://[::1]:80/", "http:///x", "ht\ttp://h/"}) {
    EXPECT_TRUE(loadable_url(ok)) << ok;
  }
  for (const char* bad : {"", "not a url", "/relative", "http://", "https://:80/", "http://h:x/",
                          "1http://h", "javascript:alert(1)", " JavaScript:alert(1)", "java\nscript:void 0",
                          "http://a b/", "://h", "http://a:99999/", "http://%zz/", "http://999.1.1.1/",
                          "http://[::1]x/", "http://\xc2\xad/", "http://a\xe3\x80\x80""b/"}) {
    EXPECT_FALSE(loadable_url(bad)) << bad;
  }
}

TEST(PaneLayout, BackgroundColourText) {
  struct Case {
    const char* hex;
    int r, g, b;
    const char* error;
  };
  const Case cases[] = {
      {"##0A0b0C", 10, 11, 12, ""},
      {"#ffffff", 255, 255, 255, ""},
      {"000000", 0, 0, 0, ""},
      {"#fff", 0, 0, 0, "hex 형식(#rrggbb) 이어야 합니다"},
      {"#1234567", 0, 0, 0, "hex 형식(#rrggbb) 이어야 합니다"},
      {"#gg0000", 0, 0, 0, "invalid digit found in string"},
      {"#+f0000", 0, 0, 0, "invalid digit found in string"},
      {"#가000", 0, 0, 0, "invalid digit found in string"},  // six bytes, not six digits
  };
  for (const auto& c : cases) {
    const BgColour got = parse_bg_hex(c.hex);
    EXPECT_EQ(got.error, c.error) << c.hex;
    if (!*c.error) {
      ASSERT_TRUE(got.rgb) << c.hex;
      EXPECT_EQ(got.rgb->r, c.r);
      EXPECT_EQ(got.rgb->g, c.g);
      EXPECT_EQ(got.rgb->b, c.b);
    }
  }
}

}  // namespace
}  // namespace hvn::preview
