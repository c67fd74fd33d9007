// Account and device commands, and the notification inbox.
#include "backend_fixture.h"

namespace hvn::test {
namespace {

class AccountTest : public BackendTest {};

TEST_F(AccountTest, SignedOutReadsAreNullAndChangesFail) {
  // The configuration exists and names a server but holds no token, which is what signed out means
  // here.
  write_config({{"serverUrl", server_.url()}});
  for (const char* cmd : {"fetch_me", "fetch_devices", "fetch_ui_clients"}) {
    EXPECT_EQ(ok(cmd), "null") << cmd;
  }
  // The arguments are valid, so the missing token is the one reason left for these calls to fail.
  const std::pair<const char*, json> changes[] = {
      {"update_nickname", {{"nickname", "n"}}},
      {"update_appearance", {{"appearance", json::object()}}},
      {"delete_account", json::object()},
      {"revoke_device", {{"deviceId", 1}}},
  };
  for (const auto& [cmd, args] : changes) EXPECT_EQ(err(cmd, args), "로그인이 필요합니다.") << cmd;
  // Both outcomes are decided from the configuration alone, before the network is touched.
  EXPECT_EQ(server_.count(), 0u);
  // The id has to be a JSON number; the text "1" is not converted.
  EXPECT_FALSE(call("revoke_device", {{"deviceId", "1"}}).ok());  // argument error
}

TEST_F(AccountTest, UnauthorisedIsNullOnlyForReads) {
  pair();
  const std::pair<const char*, const char*> reads[] = {
      {"fetch_me", "/api/daemon/me"},
      {"fetch_devices", "/api/daemon/devices"},
      {"fetch_ui_clients", "/api/daemon/ui/clients"},
  };
  for (const auto& [cmd, path] : reads) {
    // A 401 to a read is treated like a missing token and its message is dropped. The 403 further
    // down is a real error and keeps its URL and status.
    server_.route("GET", path, FakeResponse::json(401, R"({"message":"signed out"})"));
    EXPECT_EQ(ok(cmd), "null") << cmd;
  }
  server_.route("GET", "/api/daemon/me", FakeResponse::json(403, "{}"));
  EXPECT_EQ(err("fetch_me"), "계정 조회 실패: " + server_.url() + "/api/daemon/me: status code 403");
  // For a change, null would look like success, so here a 401 is reported as a failure.
  server_.route("POST", "/api/daemon/devices/5/revoke", FakeResponse::json(401, "{}"));
  EXPECT_EQ(err("revoke_device", {{"deviceId", 5}}),
            "기기 삭제 실패: " + server_.url() + "/api/daemon/devices/5/revoke: status code 401");
  // Status 200 with an empty body is not taken as null: the answer has to parse as JSON.
  server_.route("GET", "/api/daemon/devices", FakeResponse::json(200, ""));
  EXPECT_TRUE(err("fetch_devices").starts_with("응답 파싱 실패: "));
}

TEST_F(AccountTest, ChangesSendTheirBodies) {
  pair();
  // The routes accept any method, so a wrong verb would still be answered; the recorded requests
  // below are what prove the verbs.
  server_.route("*", "/api/daemon/me", FakeResponse::json(200, R"({"nickname":"n"})"));
  server_.route("*", "/api/daemon/account", FakeResponse::json(200, "{}"));
  server_.route("*", "/api/daemon/devices/-5/revoke", FakeResponse::json(200, "{}"));
  // The blanks around the nickname are sent as given; the client does not trim.
  ok("update_nickname", {{"nickname", "  n  "}});
  ok("update_appearance", {{"appearance", {{"font", "x"}, {"a", {1, 2}}}}});
  ok("delete_account");
  ok("revoke_device", {{"deviceId", -5}});
  const auto r = server_.requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].method, "PATCH");
  EXPECT_EQ(r[0].body, R"({"nickname":"  n  "})");
  // Keys are sorted when the body is written, so "a" precedes "font" although it was given second.
  EXPECT_EQ(r[1].body, R"({"appearance":{"a":[1,2],"font":"x"}})");
  EXPECT_EQ(r[2].method, "DELETE");
  EXPECT_EQ(r[2].target, "/api/daemon/account");
  EXPECT_EQ(r[3].method, "POST");
  // The signed id goes into the path unchanged, minus sign included.
  EXPECT_EQ(r[3].target, "/api/daemon/devices/-5/revoke");
  // Revoking needs nothing beyond the path, so neither a body nor a content type is sent.
  EXPECT_EQ(r[3].body, "");
  EXPECT_FALSE(r[3].content_type);
}

TEST_F(AccountTest, RedirectedFailureNamesBothUrls) {
  pair();
  FakeBackend other;
  // The second backend has no route for /gone and answers 404. The error names the address that
  // failed first and then the one originally asked for.
  server_.route("GET", "/api/daemon/me", FakeResponse::redirect(302, other.url() + "/gone"));
  EXPECT_EQ(err("fetch_me"), "계정 조회 실패: " + other.url() + "/gone: status code 404 (redirected from " +
                                 server_.url() + "/api/daemon/me)");
}

class InboxTest : public BackendTest {};

TEST_F(InboxTest, ListQueryStrings) {
  pair();
  server_.route("GET", "/api/notifications", FakeResponse::json(200, R"({"notifications":[]})"));
  // An absent and a null argument mean the same: limit becomes 50 and beforeId is left out. Zero
  // is a real value and is sent. The limit reaches up to the largest unsigned 32-bit number, while
  // beforeId may be negative.
  const std::pair<json, const char*> cases[] = {
      {json::object(), "/api/notifications?limit=50"},
      {{{"limit", nullptr}, {"beforeId", nullptr}}, "/api/notifications?limit=50"},
      {{{"limit", 0}, {"beforeId", 0}}, "/api/notifications?limit=0&beforeId=0"},
      {{{"limit", 4294967295u}, {"beforeId", -7}}, "/api/notifications?limit=4294967295&beforeId=-7"},
  };
  for (const auto& [args, target] : cases) {
    // Without this, at(0) would keep returning the request of the first case.
    server_.clear_requests();
    EXPECT_EQ(ok("notif_list", args), R"({"notifications":[]})");
    EXPECT_EQ(server_.requests().at(0).target, target);
  }
}

TEST_F(InboxTest, ChangesAndTheirFailures) {
  pair();
  server_.route("POST", "/api/notifications/read", FakeResponse::json(200, "{}"));
  server_.route("POST", "/api/notifications/read-all", FakeResponse::json(200, "{}"));
  server_.route("POST", "/api/notifications", FakeResponse::json(500, "{}"));
  ok("notif_read", {{"payload", nullptr}});
  ok("notif_read_all");
  EXPECT_EQ(err("notif_create", {{"payload", {{"title", "t"}}}}),
            "알림 생성 실패: " + server_.url() + "/api/notifications: status code 500");
  const auto r = server_.requests();
  ASSERT_EQ(r.size(), 3u);
  // A null payload is passed on as the JSON text null with a content type. That differs from
  // leaving payload out, which is an argument error, as checked at the end.
  EXPECT_EQ(r[0].body, "null");
  EXPECT_EQ(r[0].content_type, "application/json");
  EXPECT_EQ(r[1].body, "{}");
  EXPECT_EQ(r[2].body, R"({"title":"t"})");

  // Replacing the file takes the token away in mid-test. The next calls notice it, so the
  // configuration is read anew for a call and not kept from the earlier ones.
  write_config({{"serverUrl", server_.url()}});
  // Unlike the account reads, listing notifications without a token is an error and not null.
  EXPECT_EQ(err("notif_list"), "페어링이 필요합니다.");
  EXPECT_EQ(err("notif_read_all"), "페어링이 필요합니다.");
  EXPECT_FALSE(call("notif_read").ok());  // payload is required
  // Still the three requests from before: none of the failed calls after the token was removed
  // reached the server.
  EXPECT_EQ(server_.count(), 3u);
}

}  // namespace
}  // namespace hvn::test
