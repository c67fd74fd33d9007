// The UI log, the UI state file, the quit guard and the exit clean-up, the stall probe.
#include "app/lifecycle.h"
#include "app/shell_commands.h"
#include "app/stall_watch.h"
#include "daemon/daemon.h"
#include "base/applog.h"
#include "base/files.h"
#include "support/temp_home.h"
#include "support/test_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

namespace hvn {
namespace {

namespace fs = std::filesystem;

// A line is the raw seconds, the time of day nine hours ahead of UTC, the message and a line feed.
// For 1797459105 the part beyond whole days is 79905 s, which is 22:11:45 UTC; nine hours more
// wrap past midnight to 07:11:45.
TEST(Applog, LineFormatAtUtcPlusNine) {
  struct Case {
    int64_t secs;
    const char* msg;
    const char* line;
  };
  const Case cases[] = {
      {0, "[quit] 정리 시작", "0 09:00:00 [quit] 정리 시작\n"},
      {54000, "x", "54000 00:00:00 x\n"},                   // 15:00:00 UTC
      {86399, "x", "86399 08:59:59 x\n"},                   // 23:59:59 UTC
      {1797459105, "a\nb", "1797459105 07:11:45 a\nb\n"},  // a line feed stays in the message
      {-5, "", "0 09:00:00 \n"},                            // before the epoch counts as 0
  };
  for (const auto& c : cases) EXPECT_EQ(applog_line(c.msg, c.secs), c.line);
}

// Logging must not bring the per-user folder into being: while it is missing, the message is
// dropped without an error. The test therefore creates the folder itself before it looks at sizes.
TEST(Applog, SizeBoundaryAndNoDirectoryCreated) {
  test::TempHome home;
  applog("nothing yet");
  EXPECT_FALSE(fs::exists(home.per_user()));

  fs::create_directory(home.per_user());
  const auto file = home.per_user() / "pc-ui.log";
  // The limit is checked against the size before the write. A file of exactly kApplogMaxBytes
  // still gets the line appended and so ends above the limit; one byte more and the old content is
  // thrown away, leaving the new line alone.
  for (uintmax_t size : {kApplogMaxBytes, kApplogMaxBytes + 1}) {
    std::ofstream(file, std::ios::trunc) << std::string(size, 'a');
    // The time is fixed at 0 so that the length of the added line can be computed below.
    applog_to(file, "next", 0);
    const uintmax_t after = fs::file_size(file);
    if (size == kApplogMaxBytes) EXPECT_EQ(after, size + applog_line("next", 0).size());
    else EXPECT_EQ(after, applog_line("next", 0).size());
  }
}

TEST(DebugLog, WritesTheWholeMessageToStandardErrorAndTheLog) {
  test::TempHome home;
  fs::create_directory(home.per_user());
  test::TestApp app;
  auto d = test::make_dispatcher(app, shell_bodies());
  // The explicit length 3 keeps the zero byte inside the string. A path through a C string would
  // cut this message to "a". The empty message must still produce a line.
  for (const std::string& msg : {std::string(), std::string("a\0b", 3)}) {
    // Emptying the log leaves this round's line as its sole content, which the parsing from the
    // start of the text below relies on.
    std::ofstream(home.per_user() / "pc-ui.log", std::ios::trunc);
    ::testing::internal::CaptureStderr();
    const Reply r = d.call("debug_log", {{"msg", msg}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(err, "[ui] " + msg + "\n");
    // The clock is real here, so the two leading fields are cut off instead of compared: the inner
    // find gives the blank after the seconds, the outer one the blank after the time, and the
    // message starts one further on.
    const std::string log = *read_file(home.per_user() / "pc-ui.log");
    EXPECT_EQ(log.substr(log.find(' ', log.find(' ') + 1) + 1), "[ui] " + msg + "\n");
  }
}

TEST(UiState, WritesTheExactFormAndReadsItBack) {
  test::TempHome home;
  const auto dir = home.per_user();
  // An empty string means success. The folder does not exist yet, so the save has to create it,
  // and the mode 0700 checked below is the one it gave.
  ASSERT_EQ(ui_state_save_to(dir, json::parse(R"({"b":1,"a":[],"c":{"z":"\u00e9\n","y":{}}})")), "");
  EXPECT_EQ(*read_file(dir / "pc-ui.json"),
            "{\n  \"a\": [],\n  \"b\": 1,\n  \"c\": {\n    \"y\": {},\n    \"z\": \"é\\n\"\n  }\n}");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ui_state_load_from(dir), json::parse(R"({"a":[],"b":1,"c":{"y":{},"z":"é\n"}})"));

  // A stored null loads as null, which is also the answer for an unusable file, so a caller cannot
  // tell the two apart.
  ASSERT_EQ(ui_state_save_to(dir, nullptr), "");
  EXPECT_EQ(*read_file(dir / "pc-ui.json"), "null");
  EXPECT_EQ(ui_state_load_from(dir), nullptr);
}

TEST(UiState, UnusableFilesLoadAsNull) {
  test::TempHome home;
  const auto dir = home.per_user();
  fs::create_directory(dir);
  // In turn: a byte order mark, a second document, text after the value, a cut-off array, a byte
  // that is not UTF-8, and an empty file. A valid beginning is not enough; the whole file has to
  // be one JSON value.
  for (const char* text : {"\xEF\xBB\xBF{}", "{} {}", "{}x", "[1,", "\"\xff\"", ""}) {
    std::ofstream(dir / "pc-ui.json", std::ios::trunc) << text;
    EXPECT_EQ(ui_state_load_from(dir), nullptr) << text;
  }
  // White space on either side of the value is accepted.
  std::ofstream(dir / "pc-ui.json", std::ios::trunc) << " \n{\"a\":1}\t\n";
  EXPECT_EQ(ui_state_load_from(dir), json::parse(R"({"a":1})"));
}

TEST(UiState, ADirectoryInTheWayFailsWithTheSystemText) {
  test::TempHome home;
  const auto dir = home.per_user();
  // This makes pc-ui.json itself a folder, so the save fails with EISDIR, number 21 on Linux. The
  // load gives no reason for its failure, just null.
  fs::create_directories(dir / "pc-ui.json");
  EXPECT_EQ(ui_state_save_to(dir, json::object()), "저장 실패: Is a directory (os error 21)");
  EXPECT_EQ(ui_state_load_from(dir), nullptr);
}

TEST(QuitGuard, HoldsOnlyACodelessRequestWhileDirty) {
  struct Case {
    std::optional<int> code;
    bool dirty;
    bool held;
    const char* log;
  };
  // A request is held only if it has no code and there are unsaved changes. Code 0 is still a
  // code: it goes through although the state is dirty, and the log shows it as Some(0), not None.
  const Case cases[] = {
      {std::nullopt, true, true, "[quit] 종료 요청 보류 — 미저장 IDE 변경(확인 창)"},
      {0, true, false, "[quit] 종료 요청 code=Some(0)"},
      {std::nullopt, false, false, "[quit] 종료 요청 code=None"},
      {2147483647, true, false, "[quit] 종료 요청 code=Some(2147483647)"},
  };
  for (const auto& c : cases) {
    test::TempHome home;
    fs::create_directory(home.per_user());
    test::TestApp app;
    // The states have to be registered first, because the pointer from try_get is used on the next
    // line without a check.
    register_startup_states(app.states());
    app.states().try_get<IdeDirty>()->value = c.dirty;
    EXPECT_EQ(hold_exit_request(app, c.code), c.held);
    const std::string log = *read_file(home.per_user() / "pc-ui.log");
    EXPECT_NE(log.find(std::string(c.log) + "\n"), std::string::npos) << log;
    // Holding a request emits one event and shows the window once; a request let through does
    // neither.
    EXPECT_EQ(app.events_named("hvn-quit-guard").size(), c.held ? 1u : 0u);
    EXPECT_EQ(app.shows(), c.held ? 1 : 0);
    if (c.held) {
      // The payload is JSON text, hence the quotation marks within the string.
      EXPECT_EQ(app.events_named("hvn-quit-guard")[0].payload, "\"exit-request\"");
    }
  }
}

// The guard keeps no memory of an earlier announcement, so a user who missed the first one is
// asked again. The per-user folder is absent here, which shows that holding does not depend on the
// log.
TEST(QuitGuard, EveryHeldRequestIsAnnouncedAgain) {
  test::TempHome home;
  test::TestApp app;
  register_startup_states(app.states());
  app.states().try_get<IdeDirty>()->value = true;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(hold_exit_request(app, std::nullopt));
  EXPECT_EQ(app.events_named("hvn-quit-guard").size(), 3u);
  EXPECT_EQ(app.shows(), 3);
}

TEST(ExitCleanup, RunsInOrderAndSkipsWhatIsNotRegistered) {
  test::TempHome home;
  fs::create_directory(home.per_user());
  test::TestApp app;  // nothing registered: every step is skipped
  bool armed = false;
  // The callback runs inside the clean-up, after the starting line has reached the log; the check
  // within it proves that order.
  exit_cleanup(app, [&] {
    armed = true;
    EXPECT_NE(read_file(home.per_user() / "pc-ui.log")->find("[quit] 정리 시작"), std::string::npos);
  });
  EXPECT_TRUE(armed);
  EXPECT_NE(read_file(home.per_user() / "pc-ui.log")->find("[quit] 정리 끝\n"), std::string::npos);

  register_startup_states(app.states());
  // The pointer stays in use across the second clean-up, so the flag is read from the same
  // registered object that the clean-up changed.
  auto* daemon = app.states().try_get<Daemon>();
  daemon->wanted = true;
  exit_cleanup(app, [] {});
  EXPECT_FALSE(daemon->wanted);  // with no child the daemon step only clears the flag
}

TEST(StallProbe, MeasuresTheMainThreadDelay) {
  auto delayed = [](std::chrono::milliseconds delay) {
    return [delay](std::function<void()> fn) {
      std::thread([delay, fn = std::move(fn)] {
        std::this_thread::sleep_for(delay);
        fn();
      }).detach();
      return true;
    };
  };
  auto quick = stall_probe(delayed(std::chrono::milliseconds(0)), std::chrono::seconds(5));
  ASSERT_TRUE(quick);
  // The bound is well above zero to leave room for starting a thread on a busy machine.
  EXPECT_LT(*quick, 200);
  auto slow = stall_probe(delayed(std::chrono::milliseconds(300)), std::chrono::seconds(5));
  ASSERT_TRUE(slow);
  EXPECT_GE(*slow, 300);
  // A probe that never runs ends the wait at the limit.
  auto stuck = stall_probe([](std::function<void()>) { return true; }, std::chrono::milliseconds(250));
  // Reaching the limit still gives a value, the time waited so far, so a hang can be reported
  // while it lasts. An empty result is kept for a post that was refused, as in the next check.
  ASSERT_TRUE(stuck);
  EXPECT_GE(*stuck, 250);
  EXPECT_FALSE(stall_probe([](std::function<void()>) { return false; }, std::chrono::seconds(1)));
  EXPECT_EQ(stall_log_line(1200, true), "[stall] main 1200ms focus=1");
  EXPECT_EQ(stall_log_line(200, false), "[stall] main 200ms focus=0");
}

}  // namespace
}  // namespace hvn
