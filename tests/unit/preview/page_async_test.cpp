// What the page commands read and write without a page: the cookie array they plant and the text
// of a number that an evaluation gives.
#include "preview/page_async.h"

#include "platform/gobj.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>

namespace hvn::preview {
namespace {

TEST(PageAsync, CookieSpecs) {
  // The three cookies cover optional fields left out, given, and set to null. Null counts as left
  // out, so the path of the third is "/" again.
  const CookieSpecs full = parse_cookie_specs(
      R"([{"name":"a","value":"1","domain":"h"},
          {"name":"b","value":"2","domain":"h","path":"/p","expiresAt":1.5e9,"secure":true,"httpOnly":true},
          {"name":"c","value":"3","domain":"h","path":null,"expiresAt":null,"secure":null}])");
  ASSERT_EQ(full.error, "");
  // Ends the test on a wrong count, since the elements are indexed below.
  ASSERT_EQ(full.specs.size(), 3u);
  EXPECT_EQ(full.specs[0].path, "/");
  EXPECT_FALSE(full.specs[0].expires_at);
  EXPECT_FALSE(full.specs[0].secure);
  EXPECT_EQ(full.specs[1].path, "/p");
  EXPECT_EQ(full.specs[1].expires_at, 1.5e9);
  EXPECT_TRUE(full.specs[1].secure);
  EXPECT_EQ(full.specs[2].path, "/");
  EXPECT_TRUE(parse_cookie_specs("[]").specs.empty());
  EXPECT_EQ(parse_cookie_specs("[]").error, "");

  struct Case {
    const char* text;
    // Only the beginning is compared, so the rest of the message may vary.
    const char* error_start;
  };
  const Case bad[] = {
      {"not json", "parse error"},
      {R"({"name":"a"})", "invalid type: expected a sequence"},
      {R"([{"name":"a","value":"1"}])", "missing field `domain`"},
      {R"([{"name":"a","value":1,"domain":"h"}])", "invalid type for `value`"},
      {R"([{"name":"a","value":"1","domain":"h","expiresAt":"soon"}])", "invalid type for `expiresAt`"},
      {R"([{"name":"a","value":"1","domain":"h","secure":"yes"}])", "invalid type for `secure`"},
      {R"([1])", "invalid type: expected a cookie object"},
  };
  for (const auto& c : bad) {
    const CookieSpecs got = parse_cookie_specs(c.text);
    // Searching backwards from position 0 can match only at the start, so 0 means that the error
    // begins with this text.
    EXPECT_EQ(got.error.rfind(c.error_start, 0), 0u) << c.text << " gave " << got.error;
    EXPECT_TRUE(got.specs.empty());
  }
}

TEST(PageAsync, CookieExpiryOnlyWhereADateCanHoldIt) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> expires;
    bool made;
    gint64 unix_secs;  // of the expiry, when made with one
  };
  // The limits are those of GDateTime, years 1 to 9999. Fractions are dropped, so 253402300799.5
  // still falls in the last valid second, while one second past either end gives no cookie.
  // Infinities and NaN are refused as well.
  const Case cases[] = {
      {std::nullopt, true, 0},                 // a session cookie
      {1.5e9, true, 1500000000},
      {1.5e9 + 0.25, true, 1500000000},
      {253402300799.5, true, 253402300799},    // the last second of year 9999
      {-62135596800.0, true, -62135596800},    // the first of year 1
      {253402300800.0, false, 0},              // year 10000
      {-62135596801.0, false, 0},
      {1e308, false, 0}, {-1e308, false, 0}, {inf, false, 0}, {-inf, false, 0},
      {std::numeric_limits<double>::quiet_NaN(), false, 0},
  };
  for (const auto& c : cases) {
    CookieSpec spec{"n", "v", "h", "/", c.expires, true};
    // Owns the cookie for one round of the loop and frees it with soup_cookie_free, also when an
    // ASSERT leaves early.
    const platform::GBox<SoupCookie, soup_cookie_free> cookie(make_cookie(spec));
    ASSERT_EQ(cookie != nullptr, c.made) << (c.expires ? *c.expires : -1);
    if (!cookie) continue;
    EXPECT_STREQ(soup_cookie_get_name(cookie.get()), "n");
    EXPECT_TRUE(soup_cookie_get_secure(cookie.get()));
    // The date belongs to the cookie, so it is not freed here and must not be used after it.
    GDateTime* at = soup_cookie_get_expires(cookie.get());
    // A session cookie is made but has no date, which is different from a refused expiry, where no
    // cookie is made.
    ASSERT_EQ(at != nullptr, c.expires.has_value());
    if (at) {
      EXPECT_EQ(g_date_time_to_unix(at), c.unix_secs);
    }
  }
}

TEST(PageAsync, NumberTexts) {
  // The texts match what JavaScript prints: negative zero loses its sign, twelve digits stay
  // written out, and 1e21 switches to an exponent.
  const std::pair<double, const char*> cases[] = {
      {42, "42"}, {-1.5, "-1.5"}, {0.1, "0.1"}, {-0.0, "0"}, {1e21, "1e+21"}, {123456789012, "123456789012"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(number_text(v), text) << v;
}

TEST(PageAsync, ScreenshotJpegAboveTheLimitIsEncodedAgainAtLowerQuality) {
  // Noise compresses badly, so the two qualities give clearly different sizes.
  const platform::GRef<GdkPixbuf> pb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 300, 200));
  // The fixed seed gives the same picture, and so the same sizes, on each run.
  std::mt19937 rng(7);
  guchar* px = gdk_pixbuf_get_pixels(pb.get());
  for (int i = 0, n = gdk_pixbuf_get_rowstride(pb.get()) * 200; i < n; ++i) px[i] = static_cast<guchar>(rng());
  auto encode = [&](const char* quality) {
    gchar* buf = nullptr;
    gsize size = 0;
    // The first nullptr is the unused error slot; the last one ends the list of option names and
    // values.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb.get(), &buf, &size, "jpeg", nullptr, "quality", quality, nullptr));
    const platform::GBox<gchar, g_free> owned(buf);
    // Copied by size because JPEG data can contain zero bytes, and copied before owned frees the
    // buffer.
    return std::string(buf, size);
  };
  const std::string q80 = encode("80"), q40 = encode("40");
  // If the two sizes were equal, no limit could separate the qualities in the checks below.
  ASSERT_LT(q40.size(), q80.size());
  EXPECT_EQ(snapshot_jpeg(pb.get()).bytes, q80);
  EXPECT_EQ(snapshot_jpeg(pb.get(), q80.size()).bytes, q80);  // exactly at the limit: kept
  // One byte under the size at quality 80 is enough to get the quality 40 bytes instead.
  EXPECT_EQ(snapshot_jpeg(pb.get(), q80.size() - 1).bytes, q40);
  // Falling back to the lower quality is a normal result and leaves no error text.
  EXPECT_EQ(snapshot_jpeg(pb.get(), q80.size() - 1).error, "");
}

}  // namespace
}  // namespace hvn::preview
