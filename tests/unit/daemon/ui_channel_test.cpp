// The local UI channel against the fake daemon: attach line, incoming UI commands, outgoing
// frames and reconnection.
#include "base/base64.h"
#include "daemon/hvnsock.h"
#include "fixture.h"

#include <thread>

namespace hvn::test {
namespace {

constexpr std::string_view kNotConnected = "로컬 UI 채널이 연결돼 있지 않습니다.";

class UiChannelTest : public DaemonTest {
 protected:
  Reply start(const json& args) { return call("ui_local_start", {{"args", args}}); }
  Reply send(const json& frame) { return call("ui_local_send", {{"frame", frame}}); }

  std::vector<std::string> attaches() const { return fake_.raws("attach"); }
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& e : app_.events_named(kLocalUiEvent)) out.push_back(e.payload);
    return out;
  }
  // Waits for the n-th attach and for the channel to take frames.
  bool attached(size_t n) {
    return eventually([&] { return attaches().size() >= n; }) &&
           eventually([&] { return fake_.ui_conns().size() == 1; });
  }
};

TEST_F(UiChannelTest, NothingGoesOutBeforeAnAttach) {
  EXPECT_EQ(send({{"t", "ui_result"}}).text(), kNotConnected);
  // Started while no daemon listens: still nothing to write to.
  EXPECT_EQ(start(json::object()).text(), "null");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(send({{"t", "ui_result"}}).text(), kNotConnected);
}

TEST_F(UiChannelTest, AttachesSendsFramesAndForwardsUiCommands) {
  fake_.script({{"ui", {{"attachReply", "{\"ok\":true,\"t\":\"attached\"}\n"}}}});
  fake_.start_run();
  const json args = json::parse(R"({"kind":"pc","foreground":true,"deviceId":null,"clientKey":"k"})");
  EXPECT_EQ(start(args).text(), "null");
  ASSERT_TRUE(attached(1));
  EXPECT_EQ(attaches()[0],
            R"({"args":{"clientKey":"k","deviceId":null,"foreground":true,"kind":"pc"},"cmd":"ui.attach","id":1})"
            "\n");

  const json frame = json::parse(R"({"uiId":"loc-1","t":"ui_result","ok":true,"result":{"b":2,"a":1},"error":null})");
  ASSERT_EQ(send(frame).text(), "null");
  ASSERT_TRUE(eventually([&] { return !fake_.raws("frame").empty(); }));
  EXPECT_EQ(fake_.raws("frame")[0],
            R"({"error":null,"ok":true,"result":{"a":1,"b":2},"t":"ui_result","uiId":"loc-1"})" "\n");
  // The attach line is the first thing on its connection.
  const auto log = fake_.log();
  const auto first_ui = std::find_if(log.begin(), log.end(), [](const json& e) {
    return e.at("ev") == "attach" || e.at("ev") == "frame";
  });
  ASSERT_NE(first_ui, log.end());
  EXPECT_EQ(first_ui->at("ev"), "attach");

  // Only objects whose `t` is "ui_command" become events, whole and with sorted keys.
  fake_.push(
      "{\"t\":\"ui_command\",\"uiId\":\"loc-1\",\"cmd\":\"layoutTree\",\"params\":{\"ws\":\"a\",\"b\":[{\"z\":1,\"y\":2}]}}\n"
      "{\"t\":\"UI_COMMAND\",\"uiId\":\"x\"}\n"
      "{\"t\":5}\n"
      "[{\"t\":\"ui_command\"}]\n"
      "   \t \n"
      "not json\n"
      "{\"t\":\"ui_command\"} trailing\n"
      "  {\"uiId\":\"loc-2\",\"t\":\"ui_command\"}  \r\n");
  fake_.push("{\"t\":\"ui_command\",\"uiId\":\"end\"}\n");
  ASSERT_TRUE(app_.wait_for(kLocalUiEvent, 3, std::chrono::seconds(5)));
  EXPECT_EQ(payloads(), (std::vector<std::string>{
                            R"({"cmd":"layoutTree","params":{"b":[{"y":2,"z":1}],"ws":"a"},"t":"ui_command","uiId":"loc-1"})",
                            R"({"t":"ui_command","uiId":"loc-2"})",
                            R"({"t":"ui_command","uiId":"end"})"}));
  EXPECT_EQ(attaches().size(), 1u);  // none of those lines ended the connection

  // A line nested too deep is dropped like any line that is not JSON.
  fake_.push("{\"t\":\"ui_command\",\"deep\":" + std::string(40'000, '[') + std::string(40'000, ']') +
             "}\n{\"t\":\"ui_command\",\"uiId\":\"after\"}\n");
  ASSERT_TRUE(app_.wait_for(kLocalUiEvent, 4, std::chrono::seconds(5)));
  EXPECT_EQ(payloads().back(), R"({"t":"ui_command","uiId":"after"})");
  EXPECT_EQ(payloads().size(), 4u);
  EXPECT_EQ(attaches().size(), 1u);
}

TEST_F(UiChannelTest, ReconnectsWithTheLatestAttachRecord) {
  fake_.start_run();
  ASSERT_EQ(start({{"clientKey", "k1"}}).text(), "null");
  ASSERT_TRUE(attached(1));

  // A later start only replaces the record: no second thread, no new attach line now.
  ASSERT_EQ(start({{"clientKey", "k2"}}).text(), "null");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(attaches().size(), 1u);
  EXPECT_EQ(fake_.ui_conns().size(), 1u);

  // A line that is not UTF-8 ends the connection; frames fail until the next attach.
  fake_.push("\xff\n");
  ASSERT_TRUE(eventually([&] { return !fake_.log("close").empty(); }));
  const auto closed_at = std::chrono::steady_clock::now();
  EXPECT_EQ(send({{"t", "ui_result"}}).text(), kNotConnected);
  ASSERT_TRUE(attached(2));
  const auto gap = std::chrono::steady_clock::now() - closed_at;
  // One pause of two seconds, with room for a busy machine.
  EXPECT_GT(gap, std::chrono::milliseconds(1700));
  EXPECT_LT(gap, std::chrono::milliseconds(5000));
  EXPECT_EQ(attaches()[1], R"({"args":{"clientKey":"k2"},"cmd":"ui.attach","id":1})" "\n");
  EXPECT_EQ(send({{"t", "ui_result"}}).text(), "null");

  // The daemon goes away and comes back: the channel attaches again by itself.
  fake_.stop_run();
  EXPECT_TRUE(eventually([&] { return send({{"t", "x"}}).text() == kNotConnected; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto restarted_at = std::chrono::steady_clock::now();
  fake_.start_run();
  ASSERT_TRUE(attached(3));
  EXPECT_LT(std::chrono::steady_clock::now() - restarted_at, std::chrono::milliseconds(5000));
  EXPECT_EQ(attaches()[2], R"({"args":{"clientKey":"k2"},"cmd":"ui.attach","id":1})" "\n");
}

TEST_F(UiChannelTest, ASendIntoAFullSocketGivesUpAfterTenSeconds) {
  fake_.start_run();
  ASSERT_EQ(start(json::object()).text(), "null");
  ASSERT_TRUE(attached(1));
  fake_.control({{"op", "pauseUi"}});
  const json frame = {{"blob", std::string(16 << 20, 'x')}};
  const auto t0 = std::chrono::steady_clock::now();
  const Reply r = send(frame);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.text(), "전송 실패: Resource temporarily unavailable (os error 11)");
  EXPECT_GE(waited, std::chrono::milliseconds(9900));
  // Ten seconds of waiting, plus passing 16 MiB through the command on a machine that may be busy
  // with other tests: it gives up rather than waiting on.
  EXPECT_LT(waited, std::chrono::seconds(20));
  // Half a frame went out: the connection is dropped and attached afresh.
  fake_.control({{"op", "resumeUi"}});
  ASSERT_TRUE(attached(2));
  EXPECT_TRUE(eventually([&] { return send({{"t", "ok"}}).ok(); }));
}

}  // namespace
}  // namespace hvn::test
