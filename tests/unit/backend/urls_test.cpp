// Base URLs, the device token and the percent-encoder.
#include "backend/urls.h"
#include "backend_fixture.h"

namespace hvn::test {
namespace {

TEST(UrlencodingMin, EncodesEverythingOutsideTheUnreservedSet) {
  // Encoding works on the bytes of the UTF-8 text, so one Korean syllable becomes three escapes. A
  // space becomes %20, not "+", and a literal "+" is escaped as well.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"%", "%25"},
      {"a b+c/d", "a%20b%2Bc%2Fd"},
      {":?&=#", "%3A%3F%26%3D%23"},
      {"한", "%ED%95%9C"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},  // outside the BMP: four octets
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(urlencoding_min(in), out) << in;
}

TEST(RequestUrl, ReadsAUrlAsABrowserWouldAndEncodesWhatARequestLineCannotCarry) {
  // Blanks and control characters are trimmed at the ends, and tabs and line breaks are dropped
  // anywhere, even inside the host. A percent sign is kept only before two hex digits: %41 stays,
  // while "%zz%4%" becomes "%25zz%254%25". A backslash turns into a slash before the query and is
  // escaped inside it.
  const std::pair<std::string, std::string> cases[] = {
      {" \t http://h:1/a b\n\x01", "http://h:1/a%20b"},
      {"\xE3\x80\x80https://h/\xE3\x80\x80", "https://h/"},  // blanks beyond ASCII too
      {"http://h/\xC3\xA9?q=\"x\"&r=<{|}>#f g", "http://h/%C3%A9?q=%22x%22&r=%3C%7B%7C%7D%3E#f%20g"},
      {"http://h/%41%2f%zz%4%", "http://h/%41%2f%25zz%254%25"},
      {"http://h/a\tb\r\nc", "http://h/abc"},
      {"http://h\t:1\n/x", "http://h:1/x"},
      {"http://h/a\\b?c\\d", "http://h/a/b?c%5Cd"},
      // A backslash ends the host as a browser reads it; what follows cannot become the host.
      {"http://evil.example\\@127.0.0.1/", "http://evil.example/@127.0.0.1/"},
      {"http://h", "http://h"},
      {"h/a b", "h/a%20b"},  // no scheme: refused later, but the same reading
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(request_url(in), out) << in;
    // Feeding the result back in must change nothing. This holds because %25 is itself a valid
    // escape and is not encoded a second time.
    EXPECT_EQ(request_url(out), out) << out;  // already in form: unchanged
  }
}

class BaseUrlTest : public BackendTest {};

TEST_F(BaseUrlTest, ServerAndSiteBasesFollowTheConfiguration) {
  struct Case {
    const char* cfg;  // daemon.json text, or nullptr for no file
    const char* back;
    const char* front;
  };
  const Case cases[] = {
      {nullptr, "https://halvane-back.example.com", "https://halvane.example.com"},
      {"not json", "https://halvane-back.example.com", "https://halvane.example.com"},
      {R"({"serverUrl":"  \t"})", "https://halvane-back.example.com", "https://halvane.example.com"},
      {R"({"serverUrl":5})", "https://halvane-back.example.com", "https://halvane.example.com"},
      {R"({"serverUrl":"http://h:5300/"})", "http://h:5300", "http://h:3400"},
      {R"({"serverUrl":"http://api-back.x.io:5100//"})", "http://api-back.x.io:5100", "http://api.x.io:3400"},
      {R"({"serverUrl":" http://a "})", " http://a ", " http://a "},
      {R"({"serverUrl":"http://h:5300","frontUrl":"https://site.test//"})", "http://h:5300",
       "https://site.test"},
      {R"({"serverUrl":"http://h:5300","frontUrl":" "})", "http://h:5300", "http://h:3400"},
  };
  for (const Case& c : cases) {
    // Removing the file first gives the nullptr case a missing file instead of the text of an
    // earlier case.
    std::filesystem::remove(home_.per_user() / "daemon.json");
    if (c.cfg) write_config_text(c.cfg);
    EXPECT_EQ(ok("back_base"), json(c.back).dump()) << (c.cfg ? c.cfg : "none");
    EXPECT_EQ(ok("front_base_url"), json(c.front).dump()) << (c.cfg ? c.cfg : "none");
  }
}

TEST_F(BaseUrlTest, DeviceTokenIsAnyNonEmptyString) {
  // No configuration exists yet, which gives no token, just like the empty and non-string values
  // that follow.
  EXPECT_FALSE(device_token());
  write_config({{"deviceToken", ""}});
  EXPECT_FALSE(device_token());
  write_config({{"deviceToken", 7}});
  EXPECT_FALSE(device_token());
  // Unlike a blank serverUrl, a single space counts as a value here and is returned untrimmed.
  write_config({{"deviceToken", " "}});
  EXPECT_EQ(device_token(), " ");
}

TEST_F(BaseUrlTest, DesktopLoginUrlEncodesTheCode) {
  write_config({{"frontUrl", "https://site.test/"}});
  // The slash at the end of frontUrl is removed before the path is added, so no double slash
  // appears.
  EXPECT_EQ(ok("desktop_login_url", {{"code", "a b"}}),
            json("https://site.test/desktop-login?code=a%20b").dump());
  // An empty code is a valid argument and gives an empty parameter; leaving the argument out
  // altogether is the error.
  EXPECT_EQ(ok("desktop_login_url", {{"code", ""}}), json("https://site.test/desktop-login?code=").dump());
  EXPECT_EQ(ok("desktop_login_url", {{"code", "\xF0\x9F\x98\x80/%"}}),
            json("https://site.test/desktop-login?code=%F0%9F%98%80%2F%25").dump());
  EXPECT_FALSE(call("desktop_login_url").ok());  // argument error from the dispatcher
}

TEST(WsBase, TurnsTheSchemeIntoItsWebSocketForm) {
  // Only http and https have a WebSocket form. Another scheme passes through unchanged, and
  // trailing slashes are stripped from the first two.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/", "wss://h"},
      {"http://h:5300//", "ws://h:5300"},
      {"ftp://h", "ftp://h"},
  };
  for (const auto& [server, ws] : cases) {
    // ws_base takes the configuration as an argument, so this test needs neither the fixture nor a
    // file on disk.
    EXPECT_EQ(ws_base(json{{"serverUrl", server}}), ws) << server;
  }
}

}  // namespace
}  // namespace hvn::test
