// The general authorised call: its allow-lists, error texts, request shape, time-out and
// redirects.
#include "backend/api.h"
#include "backend_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hvn::test {
namespace {

class BackApiTest : public BackendTest {
 protected:
  // Gives just the two required arguments; tests that need a body or a time limit write out the
  // whole object.
  json args(const std::string& method, const std::string& path) {
    return {{"method", method}, {"path", path}};
  }
};

TEST_F(BackApiTest, WithoutTokenEverythingNeedsPairingFirst) {
  // Method and path are both forbidden here, yet the missing token is what gets reported. With the
  // path rules below this fixes the order of the checks: token, then path, then method.
  EXPECT_EQ(err("back_api", args("PUT", "/etc/passwd")), "페어링이 필요합니다.");
  // An empty token counts as no token.
  write_config({{"deviceToken", ""}, {"serverUrl", server_.url()}});
  EXPECT_EQ(err("back_api_async", args("GET", "/api/daemon/x")), "페어링이 필요합니다.");
  EXPECT_EQ(server_.count(), 0u);
}

TEST_F(BackApiTest, PathRulesAreCheckedBeforeAnyRequest) {
  pair();
  // The prefix needs its final slash and exact case, and the paths outside it must match whole,
  // without query or trailing slash. Dot segments are refused also when dots or slashes are
  // percent-encoded: a server that decodes "a%2F..%2Fadmin" sees "a/../admin". A backslash is
  // refused even in the query.
  const char* refused[] = {
      "/api/daemon",
      "/api/daemons/x",
      "api/daemon/x",
      "/API/daemon/x",
      "/api/subscription/me?x=1",
      "/api/billing/lemonsqueezy/portal/",
      "/api/daemon/..",
      "/api/daemon/a/./b",
      "/api/daemon/../x",
      "/api/daemon/a/%2e%2E/b",
      "/api/daemon/%2E",
      "/api/daemon/a%2F..%2Fadmin",
      "/api/daemon/a%2f%2e%2e%2fadmin",
      "/api/daemon/a%5C..%5Cadmin",
      "/api/daemon/a%5c..",
      "/api/daemon/a\\b",
      "/api/daemon/x?q=a\\b",
  };
  for (const char* path : refused) {
    EXPECT_EQ(err("back_api", args("GET", path)), "허용되지 않은 경로입니다.") << path;
    // A bad path wins over a bad method.
    EXPECT_EQ(err("back_api", args("PUT", path)), "허용되지 않은 경로입니다.") << path;
  }
  EXPECT_EQ(server_.count(), 0u);

  // path as given → the path the backend sees (the client never sends a fragment)
  const std::pair<const char*, const char*> allowed[] = {
      {"/api/daemon/", "/api/daemon/"},
      {"/api/daemon/x?q=../..", "/api/daemon/x"},
      {"/api/daemon/x#/../..", "/api/daemon/x"},
      {"/api/daemon/a..b/...", "/api/daemon/a..b/..."},
      {"/api/subscription/me", "/api/subscription/me"},
      {"/api/billing/lemonsqueezy/checkout", "/api/billing/lemonsqueezy/checkout"},
  };
  for (const auto& [path, served] : allowed) {
    server_.route("GET", served, FakeResponse::json(200, "{}"));
    EXPECT_EQ(ok("back_api", args("GET", path)), "{}") << path;
  }
  // Each allowed path led to exactly one request, and the refused ones added none.
  EXPECT_EQ(server_.count(), std::size(allowed));
}

TEST_F(BackApiTest, MethodRules) {
  pair();
  // This route would answer any method, so a refused call that slipped through would succeed and
  // be counted.
  server_.route("*", "/api/daemon/x", FakeResponse::json(200, "1"));
  server_.route("DELETE", "/api/daemon/api-keys/k-1", FakeResponse::json(200, R"({"ok":true})"));
  // Methods are compared exactly, with no change of case and no trimming. DELETE needs one
  // non-empty segment after api-keys/: an empty key, a second segment, a query or a fragment is
  // refused.
  const std::pair<const char*, const char*> refused[] = {
      {"get", "/api/daemon/x"},
      {"PUT", "/api/daemon/x"},
      {" GET", "/api/daemon/x"},
      {"DELETE", "/api/daemon/x"},
      {"DELETE", "/api/daemon/api-keys/"},
      {"DELETE", "/api/daemon/api-keys/a/b"},
      {"DELETE", "/api/daemon/api-keys/a?force=1"},
      {"DELETE", "/api/daemon/api-keys/a#x"},
      {"DELETE", "/api/daemon/workspaces/w1"},
      {"delete", "/api/daemon/api-keys/k-1"},
  };
  for (const auto& [method, path] : refused) {
    EXPECT_EQ(err("back_api", args(method, path)), "허용되지 않은 메서드입니다.") << method << " " << path;
  }
  EXPECT_EQ(server_.count(), 0u);
  for (const char* method : {"GET", "POST", "PATCH"}) {
    EXPECT_EQ(ok("back_api", args(method, "/api/daemon/x")), "1") << method;
  }
  // Revoking an API key: DELETE on exactly one key.
  EXPECT_EQ(ok("back_api", args("DELETE", "/api/daemon/api-keys/k-1")), R"({"ok":true})");
  EXPECT_EQ(server_.requests().back().method, "DELETE");
}

TEST_F(BackApiTest, ErrorStatusTexts) {
  pair();
  // The text grows from "HTTP 403" by " NO_SEAT" if detail.code is a non-empty string, then by ":
  // nope" if message is one. A part that is empty or of another type is left out, and a body that
  // is not a JSON object leaves the status alone.
  const std::tuple<int, const char*, const char*> cases[] = {
      {403, R"({"message":"nope","detail":{"code":"NO_SEAT"}})", "HTTP 403 NO_SEAT: nope"},
      {403, R"({"message":"m","detail":{"code":""}})", "HTTP 403: m"},
      {403, R"({"message":"m","detail":"NO_SEAT"})", "HTTP 403: m"},
      {403, R"({"message":5,"detail":{"code":"C"}})", "HTTP 403 C"},
      {403, R"({"message":"","detail":{"code":"C"}})", "HTTP 403 C"},
      {403, "<html>nope</html>", "HTTP 403"},
      {404, "", "HTTP 404"},
      {500, R"(["message"])", "HTTP 500"},
  };
  for (const auto& [status, body, text] : cases) {
    server_.route("GET", "/api/daemon/e", FakeResponse::json(status, body));
    EXPECT_EQ(err("back_api", args("GET", "/api/daemon/e")), text) << body;
  }
}

TEST_F(BackApiTest, SuccessMustBeJson) {
  pair();
  server_.route("GET", "/api/daemon/ok", FakeResponse::json(200, R"( {"b":1,"a":{"d":[],"c":null}} )"));
  // The answer is parsed and written again, so outer blanks vanish and keys are sorted; it is not
  // the server's text byte for byte.
  EXPECT_EQ(ok("back_api", args("GET", "/api/daemon/ok")), R"({"a":{"c":null,"d":[]},"b":1})");
  server_.route("GET", "/api/daemon/ok", FakeResponse::json(201, "\"text\""));
  EXPECT_EQ(ok("back_api", args("GET", "/api/daemon/ok")), "\"text\"");
  // A success status does not excuse a missing body: even 204, which by definition has none, ends
  // as a parse failure.
  for (auto resp : {FakeResponse::raw(204, ""), FakeResponse::json(200, ""), FakeResponse::raw(200, "<html>")}) {
    server_.route("GET", "/api/daemon/ok", resp);
    EXPECT_TRUE(err("back_api", args("GET", "/api/daemon/ok")).starts_with("응답 파싱 실패: "))
        << resp.status;
  }
}

TEST_F(BackApiTest, RequestCarriesTokenAndOnlyARealBody) {
  pair("tok-1");
  server_.route("*", "/api/daemon/x", FakeResponse::json(200, "{}"));
  // A null body means no body at all, so neither the text null nor a content type goes out. In
  // notif_read a null payload is sent.
  ok("back_api", {{"method", "POST"}, {"path", "/api/daemon/x"}, {"body", nullptr}});
  ok("back_api", {{"method", "GET"}, {"path", "/api/daemon/x?a=1"}});
  const std::string big(1'100'000, 'x');  // large enough that the client would ask for 100-continue
  // Giving a body to a GET must not turn it into a POST.
  ok("back_api", {{"method", "GET"}, {"path", "/api/daemon/x"}, {"body", {{"z", big}, {"a", {{"d", 1}, {"c", 2}}}}}});

  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.authorization, "Bearer tok-1");
    // An Expect header would make the client wait for an interim answer before it sends a large
    // body.
    EXPECT_FALSE(r.expect);
  }
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].content_type);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/api/daemon/x?a=1");
  EXPECT_FALSE(reqs[1].content_type);
  EXPECT_EQ(reqs[2].method, "GET");
  EXPECT_EQ(reqs[2].content_type, "application/json");
  EXPECT_EQ(reqs[2].body, R"({"a":{"c":2,"d":1},"z":")" + big + "\"}");
}

TEST_F(BackApiTest, TrailingSlashesOfTheServerGiveOneSlash) {
  // The three slashes would otherwise stand before the path's own slash and give a target the
  // server does not route.
  write_config({{"deviceToken", " "}, {"serverUrl", server_.url() + "///"}});
  server_.route("GET", "/api/daemon/x", FakeResponse::json(200, "{}"));
  ok("back_api", args("GET", "/api/daemon/x"));  // a token of one blank counts as present
  EXPECT_EQ(server_.requests().at(0).target, "/api/daemon/x");
}

TEST(BackApiTimeout, AbsentZeroAndLargeValues) {
  // An absent limit gives 25 seconds; a given one is forced into the range 1 to 900, so 0 becomes
  // 1 and 5000 becomes 900.
  EXPECT_EQ(back_api_timeout(std::nullopt).count(), 25);
  EXPECT_EQ(back_api_timeout(0).count(), 1);
  EXPECT_EQ(back_api_timeout(900).count(), 900);
  EXPECT_EQ(back_api_timeout(5000).count(), 900);
}

TEST_F(BackApiTest, ZeroTimeoutMeansOneSecond) {
  pair();
  FakeResponse slow = FakeResponse::json(200, "{}");
  // The delay is well beyond the one-second limit, so the time-out comes first even on a slow
  // machine.
  slow.delay = std::chrono::milliseconds(3000);
  server_.route("GET", "/api/daemon/slow", slow);
  const std::string text = err("back_api", {{"method", "GET"}, {"path", "/api/daemon/slow"}, {"timeoutSecs", 0}});
  EXPECT_TRUE(text.starts_with("요청 실패: " + server_.url() + "/api/daemon/slow: timed out: ")) << text;
  // A negative limit is rejected as an argument and not raised to 1.
  EXPECT_FALSE(call("back_api", {{"method", "GET"}, {"path", "/api/daemon/slow"}, {"timeoutSecs", -1}}).ok());

  // The limit covers the redirects together: six hops of 400 ms each do not fit into 1 s.
  FakeResponse hop = FakeResponse::redirect(302, "/api/daemon/hop");
  hop.delay = std::chrono::milliseconds(400);
  server_.route("GET", "/api/daemon/hop", hop);
  const std::string hops = err("back_api", {{"method", "GET"}, {"path", "/api/daemon/hop"}, {"timeoutSecs", 0}});
  EXPECT_TRUE(hops.starts_with("요청 실패: ") && hops.find(": timed out: ") != std::string::npos) << hops;
  // One request came from the slow call and none from the rejected one. The hops start at about 0,
  // 400 and 800 ms, and the third is cut off at 1 s, so there are at most 1 + 3 = 4.
  EXPECT_LE(server_.count(), 4u);
}

TEST_F(BackApiTest, NoAnswerIsARequestFailure) {
  uint16_t dead_port;
  {
    // The backend lives only inside these braces. Once it is gone, nothing listens on the port it
    // had, and connecting fails.
    FakeBackend gone;
    dead_port = gone.port();
  }
  write_config({{"deviceToken", "t"}, {"serverUrl", "http://127.0.0.1:" + std::to_string(dead_port)}});
  const std::string text = err("back_api_async", args("GET", "/api/daemon/x"));
  EXPECT_TRUE(text.starts_with("요청 실패: http://127.0.0.1:" + std::to_string(dead_port) +
                               "/api/daemon/x: connection failed: "))
      << text;
}

// The descriptors of this process connected to 127.0.0.1:`port`, each with whether it is
// close-on-exec.
std::vector<std::pair<int, bool>> connections_to(uint16_t port) {
  std::vector<std::pair<int, bool>> out;
  // The folder lists each open descriptor of the process as a decimal name, including the one used
  // for this listing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // getpeername fails for whatever is not a connected socket, which skips files and listeners.
    // If the server's end is in this process too, its peer port is the client's own, so just the
    // client's end matches. The port is stored in network byte order.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      out.emplace_back(fd, (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
  }
  return out;
}

TEST_F(BackApiTest, TheConnectionIsNotInheritedByChildren) {
  pair();
  server_.route("GET", "/api/daemon/x", FakeResponse::json(200, "{}"));
  std::vector<std::pair<int, bool>> during;
  // The descriptors have to be looked at while the request is being served, as the connection may
  // be closed by the time the call returns.
  server_.on_request([&](const RecordedRequest&) { during = connections_to(server_.port()); });
  ok("back_api", args("GET", "/api/daemon/x"));
  // This must come before during[0] is read; an empty list would mean the connection was not
  // found, not that it is fine.
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during[0].second) << "descriptor " << during[0].first;
}

TEST_F(BackApiTest, ServerWithoutSchemeIsNotGuessed) {
  // Guessing "http://" would send the token in clear text to a server meant as https.
  const std::string server = "127.0.0.1:" + std::to_string(server_.port());
  write_config({{"deviceToken", "t"}, {"serverUrl", server}});
  server_.route("*", "/api/daemon/x", FakeResponse::json(200, "{}"));
  EXPECT_EQ(err("back_api", args("GET", "/api/daemon/x")),
            "요청 실패: " + server + "/api/daemon/x: bad URL: it names no http or https scheme");
  // Another command fails the same way, so the rule is not special to back_api.
  EXPECT_TRUE(err("fetch_me").starts_with("계정 조회 실패: " + server + "/api/daemon/me: bad URL: "));
  EXPECT_EQ(server_.count(), 0u);
  // The scheme is recognised regardless of case.
  write_config({{"deviceToken", "t"}, {"serverUrl", "HTTP://" + server}});
  EXPECT_EQ(ok("back_api", args("GET", "/api/daemon/x")), "{}");
}

TEST_F(BackApiTest, RedirectsDropTheTokenAndFollowTheStatusRules) {
  pair("tok-1");
  FakeBackend other;
  other.route("*", "/api/daemon/final", FakeResponse::json(200, R"({"where":"other"})"));
  // The three redirects differ in what matters: 302 to another port, 307 on the same port, and a
  // 301 that points at itself.
  server_.route("*", "/api/daemon/away", FakeResponse::redirect(302, other.url() + "/api/daemon/final"));
  server_.route("*", "/api/daemon/keep", FakeResponse::redirect(307, "/api/daemon/here"));
  server_.route("*", "/api/daemon/here", FakeResponse::json(200, R"({"where":"here"})"));
  server_.route("*", "/api/daemon/loop", FakeResponse::redirect(301, "/api/daemon/loop"));

  // Another port: the answer comes from there; no token goes with it; POST turns into GET.
  EXPECT_EQ(ok("back_api", {{"method", "POST"}, {"path", "/api/daemon/away"}, {"body", {{"a", 1}}}}),
            R"({"where":"other"})");
  // Stops the test here if nothing arrived, because the next line takes the first request without
  // a check.
  ASSERT_EQ(other.count(), 1u);
  const RecordedRequest there = other.requests()[0];
  EXPECT_FALSE(there.authorization);
  EXPECT_EQ(there.method, "GET");
  EXPECT_EQ(there.body, "");

  // The same port with 307: method and body repeat, the token does not.
  EXPECT_EQ(ok("back_api", {{"method", "PATCH"}, {"path", "/api/daemon/keep"}, {"body", {{"a", 1}}}}),
            R"({"where":"here"})");
  const auto reqs = server_.requests();
  // In order: the POST to /away, the PATCH to /keep and its repetition at /here. The token is
  // present at index 1 and gone at index 2, so staying on the same server is no reason to send it
  // again.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].authorization, "Bearer tok-1");
  EXPECT_EQ(reqs[2].target, "/api/daemon/here");
  EXPECT_EQ(reqs[2].method, "PATCH");
  EXPECT_EQ(reqs[2].body, R"({"a":1})");
  EXPECT_FALSE(reqs[2].authorization);

  // Five redirects are followed, the sixth is not.
  server_.clear_requests();
  const std::string text = err("back_api", args("GET", "/api/daemon/loop"));
  EXPECT_TRUE(text.starts_with("요청 실패: ") && text.find("too many redirects") != std::string::npos) << text;
  // The first request plus five followed redirects make six; the sixth redirect is answered with
  // the error.
  EXPECT_EQ(server_.count(), 6u);
}

}  // namespace
}  // namespace hvn::test

namespace hvn::test {
namespace {

TEST_F(BackApiTest, RequestUrlsGoOutAsARequestLineCanCarryThem) {
  // Blanks and control characters around the stored server are dropped, as a browser would.
  write_config({{"deviceToken", "t"}, {"serverUrl", " \t" + server_.url() + "/ \n"}});
  server_.route("*", "/api/daemon/x", FakeResponse::json(200, "{}"));
  EXPECT_EQ(ok("back_api", args("GET", "/api/daemon/x")), "{}");
  // A command with a fixed path gets the same cleaned server address.
  server_.route("POST", "/api/notifications/read-all", FakeResponse::json(200, "{}"));
  EXPECT_EQ(ok("notif_read_all"), "{}");

  // path as given → the target on the request line
  const std::pair<std::string, std::string> cases[] = {
      {"/api/daemon/a b", "/api/daemon/a%20b"},
      {"/api/daemon/\xC3\xA9/\xED\x95\x9C", "/api/daemon/%C3%A9/%ED%95%9C"},
      {"/api/daemon/q?x=\"<>{}|^`", "/api/daemon/q?x=%22%3C%3E%7B%7D%7C%5E%60"},
      {"/api/daemon/%2Fkeep%zz%4", "/api/daemon/%2Fkeep%25zz%254"},
      {"/api/daemon/a\tb\nc\r", "/api/daemon/abc"},
      {"/api/daemon/x?q=a b&r=\x7F", "/api/daemon/x?q=a%20b&r=%7F"},
  };
  // Drops the requests of the two calls above, so that the count below equals the number of cases.
  server_.clear_requests();
  for (const auto& [path, target] : cases) {
    // Routes match without the query. If the target has no question mark, find gives npos and
    // substr takes the whole string.
    server_.route("GET", target.substr(0, target.find('?')), FakeResponse::json(200, "1"));
    EXPECT_EQ(ok("back_api", args("GET", path)), "1") << path;
    ASSERT_FALSE(server_.requests().empty());
    EXPECT_EQ(server_.requests().back().target, target);
  }
  EXPECT_EQ(server_.count(), std::size(cases));

  // The path rules judge the path as it goes out: a dot segment split by a tab is one.
  for (const char* path : {"/api/daemon/.\t./x", "/api/daemon/a/.\n/b", "/api/daemon/%2\te%2e/x"}) {
    // With the tab gone, "%2" and "e" join into an encoded dot, so the last path holds "..", and
    // ".\t." in the first becomes "..". Checking before the removal would let all three through.
    EXPECT_EQ(err("back_api", args("GET", path)), "허용되지 않은 경로입니다.") << path;
  }
  EXPECT_EQ(server_.count(), std::size(cases));
}

TEST_F(BackApiTest, DeeplyNestedAnswersAreParseFailures) {
  pair();
  const std::string deep = std::string(40'000, '[') + std::string(40'000, ']');
  server_.route("GET", "/api/daemon/deep", FakeResponse::json(200, deep));
  server_.route("GET", "/api/daemon/deep-error", FakeResponse::json(500, "{\"message\":" + deep + "}"));
  server_.route("GET", "/api/daemon/workspaces", FakeResponse::json(200, "{\"w\":" + deep + "}"));
  // The first 128 brackets are accepted and the one at column 129 is a level too many.
  const std::string too_deep = "응답 파싱 실패: parse error at line 1, column 129: nesting deeper than 128 levels";
  EXPECT_EQ(err("back_api", args("GET", "/api/daemon/deep")), too_deep);
  // An error body that cannot be parsed is no failure of its own; it merely adds nothing to the
  // status.
  EXPECT_EQ(err("back_api", args("GET", "/api/daemon/deep-error")), "HTTP 500");
  // The object is level 1, so 127 arrays fit in it. The opening text takes five columns, and the
  // 128th bracket stands at 5 + 128 = 133.
  EXPECT_EQ(err("fetch_workspaces"),
            "응답 파싱 실패: parse error at line 1, column 133: nesting deeper than 128 levels");
  // Tagless, like every parse failure.
  server_.route("GET", "/api/daemon/deep", FakeResponse::json(200, "nope"));
  // The JSON library puts a tag with this name into its exception texts; it must not reach the
  // user.
  EXPECT_EQ(err("back_api", args("GET", "/api/daemon/deep")).find("json.exception"), std::string::npos);
}

// The text `back_api` answers in a child whose descriptors are all in use.
std::string back_api_without_descriptors() {
  // The work is done in a forked child, because lowering the limit and using up the descriptors
  // would break the tests that follow. The pipe is made beforehand, while descriptors are still
  // available.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // Both the soft and the hard limit become 64, which keeps the loop below short.
    const rlimit low{64, 64};
    ::setrlimit(RLIMIT_NOFILE, &low);
    // Opens files until the system refuses, so that not one descriptor is left for reading the
    // configuration.
    while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
    }
    // Called directly, without the dispatcher. The result can still be reported, as the write end
    // of the pipe is already open.
    const std::string text = back_api("GET", "/api/daemon/x", nullptr, std::nullopt).text();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  // Reads until the end of the pipe, which comes only when no write end is open: the child's
  // closes as it exits, and the parent's own was closed above. With that one left open, this loop
  // would never finish.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

TEST_F(BackApiTest, AnUnreadableConfigurationIsNotAMissingOne) {
  pair();
  server_.route("*", "/api/daemon/x", FakeResponse::json(200, "{}"));
  // The file is there but cannot be opened, so the system's own text is returned. Calling this
  // "not paired" would send a paired user to pair again.
  EXPECT_EQ(back_api_without_descriptors(), "Too many open files (os error 24)");

  // A folder in the file's place.
  std::filesystem::remove(home_.per_user() / "daemon.json");
  // The name exists but cannot be read as a file, a second way to fail that is not a missing file.
  std::filesystem::create_directory(home_.per_user() / "daemon.json");
  const std::string is_dir = "Is a directory (os error 21)";
  EXPECT_EQ(err("back_api", args("GET", "/api/daemon/x")), is_dir);
  EXPECT_EQ(err("fetch_workspaces"), is_dir);
  EXPECT_EQ(err("fetch_me"), is_dir);  // a read that is null when signed out
  EXPECT_EQ(err("terminal_local_endpoint"), is_dir);
  // Without a readable configuration there is no token or address to use, so nothing is sent.
  EXPECT_EQ(server_.count(), 0u);

  // Only a missing file means "not paired".
  std::filesystem::remove(home_.per_user() / "daemon.json");
  EXPECT_EQ(err("back_api", args("GET", "/api/daemon/x")), "페어링이 필요합니다.");
  // With the file gone, the same read that failed above is back to null, the signed-out answer.
  EXPECT_EQ(ok("fetch_me"), "null");
}

}  // namespace
}  // namespace hvn::test
