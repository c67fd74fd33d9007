// The loopback terminal endpoint, relayed terminals and the realtime channel's URL.
#include "backend_fixture.h"

namespace hvn::test {
namespace {

class TerminalEndpointTest : public BackendTest {};

TEST_F(TerminalEndpointTest, LocalEndpointErrorsInOrder) {
  // No configuration has been written yet; the first case below shows that a file that does not
  // parse gives the same message.
  EXPECT_EQ(err("terminal_local_endpoint"), "데몬 설정이 없습니다(페어링 필요)");
  // The checks run from the outside in: readable configuration, terminalLocal present, port,
  // token. A null terminalLocal counts as present and fails at the port. A port must be an integer
  // in range, so 4100.5, -1, "4100" and 70000 are all reported as no port.
  const std::pair<const char*, const char*> cases[] = {
      {"{broken", "데몬 설정이 없습니다(페어링 필요)"},
      {"[1]", "데몬이 로컬 터미널 리스너를 아직 열지 않았습니다"},
      {R"({"deviceId":1})", "데몬이 로컬 터미널 리스너를 아직 열지 않았습니다"},
      {R"({"terminalLocal":null})", "포트 없음"},
      {R"({"terminalLocal":{"token":"t"}})", "포트 없음"},
      {R"({"terminalLocal":{"port":4100.5,"token":"t"}})", "포트 없음"},
      {R"({"terminalLocal":{"port":-1,"token":"t"}})", "포트 없음"},
      {R"({"terminalLocal":{"port":"4100","token":"t"}})", "포트 없음"},
      {R"({"terminalLocal":{"port":70000,"token":"t"}})", "포트 없음"},
      {R"({"terminalLocal":{"port":4100}})", "토큰 없음"},
      {R"({"terminalLocal":{"port":4100,"token":null}})", "토큰 없음"},
  };
  for (const auto& [cfg, text] : cases) {
    write_config_text(cfg);
    EXPECT_EQ(err("terminal_local_endpoint"), text) << cfg;
  }
}

TEST_F(TerminalEndpointTest, LocalEndpointRecordKeepsItsKeyOrder) {
  // Records are compared as text because their order, port, token, client, device_name, is not
  // alphabetical. An integer device id is appended to "pc-", so -3 gives "pc--3", while 1.5 and
  // "7" leave plain "pc". Port 0 and an empty token are accepted, and a device name that is not a
  // string becomes "".
  const std::pair<const char*, const char*> cases[] = {
      {R"({"terminalLocal":{"port":4100,"token":""},"deviceId":42,"deviceName":"맥북"})",
       R"({"port":4100,"token":"","client":"pc-42","device_name":"맥북"})"},
      {R"({"terminalLocal":{"port":0,"token":"k"},"deviceId":-3,"deviceName":5})",
       R"({"port":0,"token":"k","client":"pc--3","device_name":""})"},
      {R"({"terminalLocal":{"port":1,"token":"k"},"deviceId":1.5})",
       R"({"port":1,"token":"k","client":"pc","device_name":""})"},
      {R"({"terminalLocal":{"port":1,"token":"k"},"deviceId":"7"})",
       R"({"port":1,"token":"k","client":"pc","device_name":""})"},
  };
  for (const auto& [cfg, record] : cases) {
    write_config_text(cfg);
    EXPECT_EQ(ok("terminal_local_endpoint"), record) << cfg;
  }
}

TEST_F(TerminalEndpointTest, CloudTerminalRequestBody) {
  pair("tok-1", {{"deviceId", 9}, {"deviceName", "desk"}});
  server_.route("POST", "/api/daemon/terminal/device-start", FakeResponse::json(200, R"({"token":"rt"})"));
  // A missing or empty client falls back to the device's own, here pc-9. hostDeviceId and paneId
  // are sent even when absent, as null and "", but a null e2ee is left out. cwd keeps its blanks,
  // and the keys inside e2ee are sorted.
  const std::pair<json, const char*> cases[] = {
      {{{"cwd", " /w "}},
       R"({"client":"pc-9","cwd":" /w ","deviceName":"desk","hostDeviceId":null,"paneId":"","terminalProtocol":3})"},
      {{{"cwd", "/w"}, {"client", ""}, {"e2ee", nullptr}, {"paneId", nullptr}},
       R"({"client":"pc-9","cwd":"/w","deviceName":"desk","hostDeviceId":null,"paneId":"","terminalProtocol":3})"},
      {{{"cwd", "/w"}, {"client", "web"}, {"hostDeviceId", -2}, {"paneId", "p1"}, {"e2ee", {{"z", 1}, {"a", false}}}},
       R"({"client":"web","cwd":"/w","deviceName":"desk","e2ee":{"a":false,"z":1},"hostDeviceId":-2,"paneId":"p1","terminalProtocol":3})"},
  };
  for (const auto& [args, body] : cases) {
    // Clearing makes request 0 the one sent for this case.
    server_.clear_requests();
    ok("cloud_terminal_start", args);
    const RecordedRequest r = server_.requests().at(0);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.authorization, "Bearer tok-1");
  }
  EXPECT_FALSE(call("cloud_terminal_start").ok());  // cwd is required
}

TEST_F(TerminalEndpointTest, CloudTerminalAnswers) {
  pair();
  // The expected base is the fake server's own address with ws in place of http.
  const std::string ws = "ws://127.0.0.1:" + std::to_string(server_.port());
  // The outer record keeps the order token, wsBase, e2ee, while the service's e2ee object has its
  // keys sorted. A missing e2ee is reported as null, and an empty token is still a token.
  const std::pair<FakeResponse, std::string> answers[] = {
      {FakeResponse::json(200, R"({"token":"rt"})"), R"({"token":"rt","wsBase":")" + ws + R"(","e2ee":null})"},
      {FakeResponse::json(200, R"({"e2ee":{"y":[1],"b":"x"},"token":""})"),
       R"({"token":"","wsBase":")" + ws + R"(","e2ee":{"b":"x","y":[1]}})"},
  };
  for (const auto& [resp, record] : answers) {
    // Routing the same path again replaces the earlier answer, so one pairing serves all the
    // cases.
    server_.route("POST", "/api/daemon/terminal/device-start", resp);
    EXPECT_EQ(ok("cloud_terminal_start", {{"cwd", "/"}}), record);
  }
  // A 200 answer without a string token has its own message; an HTTP error names the URL and
  // status instead.
  const std::pair<FakeResponse, std::string> failures[] = {
      {FakeResponse::json(200, R"({"token":5})"), "토큰 없음"},
      {FakeResponse::json(200, "[]"), "토큰 없음"},
      {FakeResponse::json(502, "{}"),
       "터미널 시작 실패: " + server_.url() + "/api/daemon/terminal/device-start: status code 502"},
  };
  for (const auto& [resp, text] : failures) {
    server_.route("POST", "/api/daemon/terminal/device-start", resp);
    EXPECT_EQ(err("cloud_terminal_start", {{"cwd", "/"}}), text);
  }
  // This configuration has a server but no device token, so the call stops at the pairing check.
  write_config({{"serverUrl", server_.url()}});
  EXPECT_EQ(err("cloud_terminal_start", {{"cwd", "/"}}), "페어링이 필요합니다.");
}

TEST_F(TerminalEndpointTest, UiStreamUrl) {
  pair();
  const std::string stream = "ws://127.0.0.1:" + std::to_string(server_.port()) + "/api/daemon/agent/stream";
  const std::pair<const char*, std::string> cases[] = {
      {R"({"ticket":"a b/+"})", stream + "?ticket=a%20b%2F%2B&client=pc"},
      {R"({"ticket":"top","data":{"ticket":"t","wsUrl":"wss://x/s?v=1"}})", "wss://x/s?v=1&ticket=t&client=pc"},
      {R"({"ticket":"top","wsUrl":"wss://y/z","data":{"wsUrl":"wss://no"}})", "wss://y/z?ticket=top&client=pc"},
      {R"({"ticket":"t","wsUrl":"wss://x/?ticket=old"})", "wss://x/?ticket=old"},
      {R"({"ticket":"t","wsUrl":" \t"})", stream + "?ticket=t&client=pc"},
  };
  for (const auto& [answer, url] : cases) {
    server_.route("POST", "/api/daemon/ui/ticket", FakeResponse::json(200, answer));
    // The URL is dumped as JSON to match the quoted string that ok() returns.
    EXPECT_EQ(ok("ui_stream_url"), json(url).dump()) << answer;
  }
  // The requests were not cleared, so this is the first one of the loop above.
  const RecordedRequest r = server_.requests().at(0);
  EXPECT_EQ(r.body, "{}");
  EXPECT_EQ(r.content_type, "application/json");

  // In the second answer data has a ticket of the wrong type. It is still the object chosen, so
  // the valid ticket at the top level does not rescue it.
  for (const char* answer : {R"({"ticket":""})", R"({"data":{"ticket":5},"ticket":"t"})", "[]"}) {
    server_.route("POST", "/api/daemon/ui/ticket", FakeResponse::json(200, answer));
    EXPECT_EQ(err("ui_stream_url"), "티켓 없음") << answer;
  }
  server_.route("POST", "/api/daemon/ui/ticket", FakeResponse::json(401, "{}"));
  EXPECT_EQ(err("ui_stream_url"),
            "UI 채널 티켓 발급 실패: " + server_.url() + "/api/daemon/ui/ticket: status code 401");
  server_.route("POST", "/api/daemon/ui/ticket", FakeResponse::json(200, "ticket"));
  // The status is 200 but the body is not JSON, which is a separate failure from a missing ticket.
  EXPECT_TRUE(err("ui_stream_url").starts_with("응답 파싱 실패: "));
}

}  // namespace
}  // namespace hvn::test
