// What the page commands read and write without a page: the cookie array they plant and the text
// of a number that an evaluation gives.
#include "preview/page_async.h"

#include <gtest/gtest.h>

namespace hvn::preview {
namespace {

TEST(PageAsync, CookieSpecs) {
  const CookieSpecs full = parse_cookie_specs(
      R"([{"name":"a","value":"1","domain":"h"},
          {"name":"b","value":"2","domain":"h","path":"/p","expiresAt":1.5e9,"secure":true,"httpOnly":true},
          {"name":"c","value":"3","domain":"h","path":null,"expiresAt":null,"secure":null}])");
  ASSERT_EQ(full.error, "");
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
    EXPECT_EQ(got.error.rfind(c.error_start, 0), 0u) << c.text << " gave " << got.error;
    EXPECT_TRUE(got.specs.empty());
  }
}

TEST(PageAsync, NumberTexts) {
  const std::pair<double, const char*> cases[] = {
      {42, "42"}, {-1.5, "-1.5"}, {0.1, "0.1"}, {-0.0, "0"}, {1e21, "1e+21"}, {123456789012, "123456789012"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(number_text(v), text) << v;
}

}  // namespace
}  // namespace hvn::preview
