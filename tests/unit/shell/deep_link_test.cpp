// Pairing links: value decoding, the query rules, and what reaches the page for each way a link
// comes in.
#include "app/deep_link.h"
#include "base/json.h"
#include "support/test_app.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::TestApp;

TEST(DeepLinkDecode, FormDecodingWithLoneAndBrokenEscapes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%2Fb", "a/b"},
      {"a+b", "a b"},
      {"x%20y%2b", "x y+"},
      {"%41%4a%4A", "AJJ"},
      {"ends%4", "ends%4"},
      {"ends%", "ends%"},
      {"%zz", "%zz"},
      {"%%41", "%A"},      // the first "%" stays, decoding goes on right after it
      {"%4g1", "%4g1"},
      {"a%3Db", "a=b"},
      {"", ""},
      {"%ED%95%9C", "한"},
      {"%FF", "\xEF\xBF\xBD"},              // not UTF-8: U+FFFD
      {"ok%C3", "ok\xEF\xBF\xBD"},          // a cut sequence
      {"%C3%28", "\xEF\xBF\xBD("},          // a bad continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(decode_link_value(c.in), c.out) << c.in;
}

// What handle_deep_link does with a link: whether it shows the window and which payload (if
// any) it sends.
struct LinkCase {
  const char* link;
  bool shows;
  const char* payload;  // nullptr: no deep-link-pair
};

TEST(HandleDeepLink, QueryRules) {
  const LinkCase cases[] = {
      {"halvane-pc://pair?code=a%2Fb&code=x+y&server=https%3A%2F%2Fh.example%2F", true,
       R"({"code":"x y","server":"https://h.example/"})"},
      {"halvane-pc://pair?code=abc", true, R"({"code":"abc","server":null})"},
      {"halvane-pc://pair", true, nullptr},                       // no query
      {"halvane-pc://pair?server=https%3A%2F%2Fh", true, nullptr},  // server without code
      {"halvane-pc://pair?other=1", true, nullptr},
      {"halvane-pc://pair?code=", true, R"({"code":"","server":null})"},
      {"halvane-pc://pair?code", true, R"({"code":"","server":null})"},  // a piece without "="
      {"halvane-pc://pair?Code=abc", true, nullptr},                     // keys are case-sensitive
      {"halvane-pc://pair?code%3D=abc", true, nullptr},                  // keys are not decoded
      {"halvane-pc://pair?code=a=b=c", true, R"({"code":"a=b=c","server":null})"},
      {"halvane-pc://pair?code=1&&=2&code=2", true, R"({"code":"2","server":null})"},
      {"halvane-pc://pair?server=s1&code=c&server=s2", true, R"({"code":"c","server":"s2"})"},
      {"halvane-pc://pair?code=a#frag", true, R"({"code":"a#frag","server":null})"},  // no fragment rule
      {"halvane-pc://x?y?code=1", true, nullptr},  // the key is "y?code"
      {"halvane-pc://pair?code=%FF", true, R"({"code":"\uFFFD","server":null})"},
      {" \t halvane-pc://pair?code=t \n", true, R"({"code":"t","server":null})"},
      {"\u3000halvane-pc://pair?code=w\u00a0", true, R"({"code":"w","server":null})"},  // Unicode spaces
      {"https://pair?code=1", false, nullptr},
      {"HALVANE-PC://pair?code=1", false, nullptr},
      {"halvane-pc:/pair?code=1", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    TestApp app;
    handle_deep_link(app, c.link);
    EXPECT_EQ(app.shows(), c.shows ? 1 : 0) << c.link;
    const auto events = app.events();
    if (c.payload) {
      ASSERT_EQ(events.size(), 1u) << c.link;
      EXPECT_EQ(events[0].name, "deep-link-pair");
      EXPECT_EQ(events[0].payload, to_text(json::parse(c.payload))) << c.link;
    } else {
      EXPECT_TRUE(events.empty()) << c.link;
    }
  }
}

TEST(HandleDeepLink, PayloadKeepsCodeBeforeServer) {
  EXPECT_EQ(deep_link_pair_payload("c", std::string("s")), R"({"code":"c","server":"s"})");
  EXPECT_EQ(deep_link_pair_payload("", std::nullopt), R"({"code":"","server":null})");
}

TEST(SecondLaunch, ShowsTheWindowAndHandsOnEachLinkArgument) {
  {
    TestApp app;
    on_second_launch(app, {"/usr/bin/halvane"});
    EXPECT_EQ(app.shows(), 1);
    EXPECT_TRUE(app.events().empty());
  }
  {
    TestApp app;
    on_second_launch(app, {"/usr/bin/halvane", "halvane-pc://a?code=1", "--flag", "halvane-pc://b",
                           " halvane-pc://c?code=3", "halvane-pc://d?code=4&server=s"});
    // The window is shown first, then once per link of the scheme (a, b, d); the argument with
    // a leading blank is not a link here.
    EXPECT_EQ(app.shows(), 4);
    const auto pairs = app.events_named("deep-link-pair");
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].payload, R"({"code":"1","server":null})");
    EXPECT_EQ(pairs[1].payload, R"({"code":"4","server":"s"})");
    EXPECT_EQ(current_deep_links(),
              (std::vector<std::string>{"halvane-pc://a?code=1", "halvane-pc://b", "halvane-pc://d?code=4&server=s"}));
  }
  // The program path itself is never taken for a link.
  EXPECT_TRUE(links_in_args({"halvane-pc://x?code=1"}).empty());
}

TEST(DeepLinkListener, TakesOnlyAnArrayOfUrls) {
  {
    TestApp app;
    deep_link_listener(app, R"(["halvane-pc://pair?code=a%2Fb","halvane-pc://pair?code=2"])");
    const auto pairs = app.events_named("deep-link-pair");
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].payload, R"({"code":"a/b","server":null})");
    EXPECT_EQ(pairs[1].payload, R"({"code":"2","server":null})");
  }
  {
    TestApp app;  // malformed escapes keep the URL valid and stay as written
    deep_link_listener(app, R"(["halvane-pc://pair?code=%zz&server=a%4"])");
    const auto pairs = app.events_named("deep-link-pair");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].payload, R"({"code":"%zz","server":"a%4"})");
  }
  for (const char* bad : {"", "halvane-pc://pair?code=1", R"({"url":"halvane-pc://p?code=1"})",
                          R"(["halvane-pc://pair?code=1", 3])", R"(["halvane-pc://pair?code=1", "not a url"])"}) {
    TestApp app;
    deep_link_listener(app, bad);
    EXPECT_EQ(app.shows(), 0) << bad;
    EXPECT_TRUE(app.events().empty()) << bad;
  }
  {
    TestApp app;  // a valid URL of another scheme is ignored by handle_deep_link
    deep_link_listener(app, R"(["https://example.com/?code=1"])");
    EXPECT_EQ(app.shows(), 0);
    EXPECT_TRUE(app.events().empty());
  }
}

}  // namespace
}  // namespace hvn
