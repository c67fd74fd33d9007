// URLs read with the WHATWG rules: what parses, to which scheme and host, and what is refused.
#include "base/url.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

TEST(WebUrl, ParsesToSchemeAndHost) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/a.html", "http", "127.0.0.1"},
      {" \x01HTTPS://Example.COM \n", "https", "example.com"},
      {"ht\ttp://h/", "http", "h"},
      {"http://u:p@h:1/x?y#z", "http", "h"},
      {"http://a@b@h:00080/", "http", "h"},            // the last "@" ends the credentials
      {"http:///x", "http", "x"},                       // any run of slashes
      {"http:\\\\h\\p", "http", "h"},
      {"http:h", "http", "h"},
      {"http://h:/", "http", "h"},                      // an empty port
      {"http://h:65535/", "http", "h"},
      {"http://[::1]:80/", "http", "[::1]"},
      {"http://[::ffff:1.2.3.4]/", "http", "[::ffff:1.2.3.4]"},
      {"http://0x7f.1/", "http", "127.0.0.1"},          // a host ending in a number is an address
      {"http://017700000001/", "http", "127.0.0.1"},
      {"http://4294967295/", "http", "255.255.255.255"},
      {"http://1.2.3.4./", "http", "1.2.3.4"},
      {"http://%41%62/", "http", "ab"},                 // escapes in the host are decoded
      {"http://\xc3\xa9.fr/", "http", "xn--9ca.fr"},
      {"http://xn--9ca.fr/", "http", "xn--9ca.fr"},
      {"http://a\xc2\xad""b/", "http", "ab"},           // a soft hyphen inside a name maps to nothing
      {"http://\xef\xbc\xa1.com/", "http", "a.com"},    // full-width letters map to ASCII
      {"http://a_b..c/", "http", "a_b..c"},
      {"http://h/%zz", "http", "h"},                    // a bad escape in the path is kept as it is
      {"file:///tmp/x.html", "file", ""},
      {"file://localhost/tmp", "file", ""},
      {"file://C:/x", "file", ""},
      {"about:blank", "about", ""},
      {"data:text/html,<p>hi", "data", ""},
      {"javascript:alert(1)", "javascript", ""},
      {"foo://a%zz:1/", "foo", "a%zz"},                 // another scheme's host is taken as it is
      {"foo://", "foo", ""},
      {"mailto:a@b", "mailto", ""},
  };
  for (const auto& c : cases) {
    const auto u = parse_web_url(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(u->scheme, c.scheme) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
  }
}

TEST(WebUrl, RefusesWhatTheRulesRefuse) {
  for (const char* bad : {
           "", "not a url", "/relative", "1http://h", "://h", "ht tp://h",
           "http://", "https://:80/", "http://u@/", "http://u@:80/",                  // no host
           "http://h:x/", "http://a:99999/", "http://h:65536/", "http://h:-1/",      // ports
           "http://%zz/", "http://a%/", "http://%00/", "http://a%20b/",              // escapes
           "http://999.1.1.1/", "http://1.2.3.4.5/", "http://4294967296/", "http://1.256.0.0x/",
           "http://08/", "http://a.0x100000000/", "http://1..2/",                    // addresses
           "http://[::1]x/", "http://[1::2::3]/", "http://[::1/", "http://[]/", "http://[::1%25eth0]/",
           "http://a b/", "http://a<b/", "http://a^b/", "http://a|b/", "http://a\x7f""b/",
           "http://\xc2\xad/", "http://a\xe3\x80\x80""b/", "http://\xe3\x80\x80/",    // map to nothing, or to a space
           "http://a\xff""b/", "http://a%ff/", "http://xn--a/",                       // not UTF-8, not punycode
           "file://a b/x", "foo://a b/", "foo://[x]/", "foo://h:99999/",
       }) {
    EXPECT_FALSE(parse_web_url(bad)) << bad;
  }
}

}  // namespace
}  // namespace hvn
