// Pairing through the daemon's sub-commands, against the fake daemon.
#include "daemon/config.h"
#include "fixture.h"

namespace hvn::test {
namespace {

// Puts the daemon's files into resources_ before a test but starts no `run` process, so a test
// decides for itself whether a daemon is up when the sub-command is called.
class PairingTest : public DaemonTest {
 protected:
  void SetUp() override { lay_out_daemon(resources_); }
};

// A std::string copy, so the default address can be joined into expected texts and placed in the
// expected argument lists.
const std::string kDef(kDefaultBackendUrl);

// Builds the expected status as exact text, because replies are compared as strings: the key order
// and the lack of spaces are part of the check. The server goes in unescaped, so it must not hold
// quotes or backslashes. The device name and id are fixed, and the pairing cases rely on the fake
// daemon reporting the same ones.
std::string status(bool running, const std::string& server) {
  return R"({"paired":true,"running":)" + std::string(running ? "true" : "false") +
         R"(,"device_name":"fake-pc","server":")" + server + R"(","deviceId":42})";
}

// Runs the rows one after another on a single fixture, so the loop has to undo what the previous
// row left behind: process, log, config file and script. A row states the starting state, the
// call, and then four results: the reply, the sub-command's arguments, the `run` processes started
// and the events sent.
TEST_F(PairingTest, ScenarioTable) {
  struct Case {
    std::string name;
    // Overrides for the fake, keyed by sub-command, such as an exit status or the output to print.
    // Left empty, the fake pairs successfully, as the first row shows.
    json script;
    // Without a value the file is absent, unless the row also asks for a running daemon: then the
    // one made by paired() stays in place.
    std::optional<std::string> config;  // daemon.json before the call
    bool running;                       // a `run` daemon before the call
    std::string command;
    json args;
    bool ok;
    // Holds the result's JSON text or the error message, depending on ok; both are read through
    // Reply::text().
    std::string reply;
    // The first element is the sub-command's name, which the loop also uses to look up the logged
    // invocation.
    json argv;           // the sub-command's arguments (null: not run)
    size_t new_runs;     // `run` processes started by the call
    size_t new_events;   // `daemon-changed` sent by the call
  };
  const json none = nullptr;
  const std::vector<Case> cases = {
      {"pair trims the code and falls back to the default server", {}, std::nullopt, false,
       "daemon_pair", {{"code", " \tAB12 \n"}, {"server", nullptr}}, true, status(true, kDef),
       {"pair", "--code", "AB12", "--server", kDef}, 1, 1},
      {"a blank server falls back to the configured one", {},
       R"({"serverUrl":"https://cfg.example"})", false, "daemon_pair",
       {{"code", "c"}, {"server", "   "}}, true, status(true, "https://cfg.example"),
       {"pair", "--code", "c", "--server", "https://cfg.example"}, 1, 1},
      {"the server argument goes untrimmed", {}, std::nullopt, false, "daemon_pair",
       {{"code", "c"}, {"server", " https://o.example "}}, true, status(true, " https://o.example "),
       {"pair", "--code", "c", "--server", " https://o.example "}, 1, 1},
      {"pairing while the daemon runs keeps it", {}, std::nullopt, true, "daemon_pair",
       {{"code", "c"}}, true, status(true, kDef), {"pair", "--code", "c", "--server", kDef}, 0, 0},
      {"pair fails with its standard output when stderr is blank",
       {{"pair", {{"exit", 1}, {"stdout", "bad code\n"}, {"stderr", " \n"}, {"config", nullptr}}}},
       std::nullopt, false, "daemon_pair", {{"code", "c"}}, false, "페어링 실패: bad code",
       {"pair", "--code", "c", "--server", kDef}, 0, 0},
      {"pair fails with nothing to say",
       {{"pair", {{"exit", 1}, {"config", nullptr}}}}, std::nullopt, false, "daemon_pair",
       {{"code", "c"}}, false, "페어링 실패: ", {"pair", "--code", "c", "--server", kDef}, 0, 0},
      {"pair prefers standard error",
       {{"pair", {{"exit", 3}, {"stderr", "  boom \n"}, {"stdout", "ignored"}, {"config", nullptr}}}},
       std::nullopt, false, "daemon_pair", {{"code", "c"}}, false, "페어링 실패: boom",
       {"pair", "--code", "c", "--server", kDef}, 0, 0},
      {"pair output that is not UTF-8 is decoded lossily",
       {{"pair", {{"exit", 1}, {"stderrB64", "/3g="}, {"config", nullptr}}}}, std::nullopt, false,
       "daemon_pair", {{"code", "c"}}, false, "페어링 실패: \xEF\xBF\xBDx",
       {"pair", "--code", "c", "--server", kDef}, 0, 0},
      {"pair succeeds without writing a token", {{"pair", {{"config", nullptr}}}}, std::nullopt,
       false, "daemon_pair", {{"code", "c"}}, false, "페어링이 필요합니다.",
       {"pair", "--code", "c", "--server", kDef}, 0, 0},

      {"a session's output is handed back as it is", {}, std::nullopt, false,
       "daemon_pair_session", {{"server", nullptr}}, true,
       R"({"code":"FAKE-CODE","expiresAt":"2030-01-01T00:00:00Z","sessionSecret":"fake-secret"})",
       {"pair-session", "--server", kDef}, 0, 0},
      {"a session ignores the exit status",
       {{"pair-session", {{"exit", 1}, {"stdout", "\n {\"code\":\"X\"} \n"}}}}, std::nullopt, false,
       "daemon_pair_session", json::object(), true, R"({"code":"X"})",
       {"pair-session", "--server", kDef}, 0, 0},
      {"a session prints a log line first",
       {{"pair-session", {{"stdout", "starting\n{\"code\":\"C\"}\n"}}}}, std::nullopt, false,
       "daemon_pair_session", json::object(), false, "세션 생성 실패: starting\n{\"code\":\"C\"}",
       {"pair-session", "--server", kDef}, 0, 0},
      {"a session error that is null", {{"pair-session", {{"stdout", R"({"error":null})"}}}},
       std::nullopt, false, "daemon_pair_session", json::object(), false, "세션 생성 실패",
       {"pair-session", "--server", kDef}, 0, 0},
      {"a session error text", {{"pair-session", {{"stdout", R"({"error":"expired","code":"C"})"}}}},
       std::nullopt, false, "daemon_pair_session", json::object(), false, "expired",
       {"pair-session", "--server", kDef}, 0, 0},
      {"a session that prints an array", {{"pair-session", {{"stdout", " [1,2] "}}}}, std::nullopt,
       false, "daemon_pair_session", json::object(), true, "[1,2]",
       {"pair-session", "--server", kDef}, 0, 0},

      {"a claim passes trimmed code and secret and the server as given",
       {{"pair-claim", {{"stdout", R"({"paired":false})"}, {"config", nullptr}}}}, std::nullopt,
       false, "daemon_pair_poll", {{"server", " https://o "}, {"code", " c1 "}, {"secret", "\ts1 "}},
       true, R"({"paired":false})",
       {"pair-claim", "--server", " https://o ", "--code", "c1", "--secret", "s1"}, 0, 0},
      {"a claim's error wins over paired",
       {{"pair-claim", {{"stdout", R"({"paired":true,"error":"denied"})"}, {"config", nullptr}}}},
       std::nullopt, true, "daemon_pair_poll", {{"code", "c"}, {"secret", "s"}}, false, "denied",
       {"pair-claim", "--server", kDef, "--code", "c", "--secret", "s"}, 0, 0},
      {"a claim with paired as a string restarts nothing",
       {{"pair-claim", {{"stdout", R"({"paired":"true"})"}, {"config", nullptr}}}}, std::nullopt,
       true, "daemon_pair_poll", {{"code", "c"}, {"secret", "s"}}, true, R"({"paired":"true"})",
       {"pair-claim", "--server", kDef, "--code", "c", "--secret", "s"}, 0, 0},
      {"a completed claim starts the daemon", {}, std::nullopt, false, "daemon_pair_poll",
       {{"code", "c"}, {"secret", "s"}}, true, R"({"paired":true})",
       {"pair-claim", "--server", kDef, "--code", "c", "--secret", "s"}, 1, 1},
      {"a completed claim restarts a running daemon", {}, std::nullopt, true, "daemon_pair_poll",
       {{"code", "c"}, {"secret", "s"}}, true, R"({"paired":true})",
       {"pair-claim", "--server", kDef, "--code", "c", "--secret", "s"}, 1, 1},
      {"a claim that is not JSON", {{"pair-claim", {{"stdout", "oops\n"}}}}, std::nullopt, false,
       "daemon_pair_poll", {{"code", "c"}, {"secret", "s"}}, false, "연결 확인 실패: oops",
       {"pair-claim", "--server", kDef, "--code", "c", "--secret", "s"}, 0, 0},
      {"a claim error that is not a text", {{"pair-claim", {{"stdout", R"({"error":5})"}}}},
       std::nullopt, false, "daemon_pair_poll", {{"code", "c"}, {"secret", "s"}}, false, "연결 실패",
       {"pair-claim", "--server", kDef, "--code", "c", "--secret", "s"}, 0, 0},
      {"a claim that prints a number", {{"pair-claim", {{"stdout", "7"}, {"config", nullptr}}}},
       std::nullopt, false, "daemon_pair_poll", {{"code", "c"}, {"secret", "s"}}, true, "7",
       {"pair-claim", "--server", kDef, "--code", "c", "--secret", "s"}, 0, 0},

      {"unpair stops the daemon and forgets the token", {},
       R"({"deviceToken":"tok","deviceName":"n"})", true, "daemon_unpair", json::object(), true,
       R"({"paired":false,"running":false,"device_name":"n","server":null,"deviceId":null})",
       json::array({"unpair"}), 0, 1},
      {"unpair ignores the sub-command's failure",
       {{"unpair", {{"exit", 9}, {"stderr", "no"}, {"removeToken", false}}}}, R"({"deviceToken":"tok"})", false,
       "daemon_unpair", json::object(), true,
       R"({"paired":true,"running":false,"device_name":null,"server":null,"deviceId":null})",
       json::array({"unpair"}), 0, 1},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old daemon has to be gone before the log is cleared and the config removed; otherwise it
    // could still touch them while the next row is being set up.
    stop_and_wait(*daemon_);
    fake_.clear_log();
    fs::remove(fake_.config_path());
    fake_.script(c.script);
    if (c.running) {
      paired();
      // start_run gives back an error text, so an empty one means success. It comes after
      // paired(), which supplies the pairing the daemon starts with.
      ASSERT_TRUE(start_run(app_, *daemon_).empty());
      // Waits until the fake has logged its start. Were the log cleared earlier, this entry could
      // arrive late and be counted as a `run` started by the call under test.
      ASSERT_TRUE(eventually([&] { return invocations("run").size() == 1; }));
    }
    // Written after the start, so a row can have a running daemon and its own config too. The
    // unpair row needs this: its reply must show the name "n" from this text, not the one paired()
    // wrote.
    if (c.config) fake_.config(*c.config);
    else if (!c.running) fs::remove(fake_.config_path());
    // Drops the `run` entry of the setup, so that new_runs counts from zero.
    fake_.clear_log();
    // Both baselines are taken after the setup, because starting a daemon sends an event itself
    // and creates the child that the later checks compare with.
    const auto before_child = child();
    const size_t before_events = changed_events();

    const Reply r = call(c.command, c.args);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(r.text(), c.reply);
    const std::string sub = c.argv.is_null() ? "" : c.argv[0].get<std::string>();
    const auto inv = invocations(sub);
    // An assertion rather than an expectation, since the next line indexes the first entry.
    // Exactly one entry also shows that the sub-command was not tried twice.
    ASSERT_EQ(inv.size(), 1u);
    EXPECT_EQ(inv[0].at("argv"), c.argv);
    // Polled because the new process writes its log entry in its own time, possibly after the call
    // has returned.
    EXPECT_TRUE(eventually([&] { return invocations("run").size() == c.new_runs; }));
    // A restart counts as one change: the row where a completed claim replaces a running daemon
    // expects 1, not one event for the stop and another for the start.
    EXPECT_EQ(changed_events() - before_events, c.new_events);
    // Where nothing was started, the daemon must be the very same process, not an unnoticed
    // replacement. Unpair is left out because it stops the daemon, which also gives no new run.
    if (c.running && c.new_runs == 0 && c.command != "daemon_unpair") {
      EXPECT_EQ(child(), before_child);
    }
    // After a start or restart there must be a live child with a new pid. The assertion comes
    // first because the pid is dereferenced below.
    if (c.new_runs > 0) {
      ASSERT_TRUE(child());
      EXPECT_NE(child(), before_child);
      EXPECT_TRUE(running_process(*child()));
    }
    // A zombie keeps its entry under /proc, so a missing entry proves that the old process was
    // reaped as well as ended.
    if (before_child && child() != before_child) {
      EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*before_child)));
    }
  }
}

// Stopping must not depend on finding the sub-command: the call reports the missing files, yet the
// daemon is gone and no longer wanted afterwards.
TEST_F(PairingTest, UnpairWithoutDaemonFilesStillStops) {
  paired();
  ASSERT_TRUE(start_run(app_, *daemon_).empty());
  // Copied before the call, since child() is empty once the daemon has stopped.
  const pid_t pid = *child();
  // Switched only after the start, so that start_run still worked with the files laid out by
  // SetUp.
  app_.set_resource_dir(home_.root() / "empty");
  const Reply r = call("daemon_unpair");
  EXPECT_EQ(r.text(), "사이드카를 찾을 수 없습니다(resource_dir=" + (home_.root() / "empty").string() +
                          "). bundle-sidecar 실행 여부 확인.");
  EXPECT_FALSE(child());
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
  EXPECT_EQ(changed_events(), 2u);  // the start's and the stop's
  // wanted is shared state guarded by this mutex, so the test takes it for reading too.
  std::lock_guard lock(daemon_->wanted_mu);
  EXPECT_FALSE(daemon_->wanted);
}

// Covers a failure to start the process at all, as opposed to a process that exits with an error.
// The three commands then give the same message, without their own prefixes such as "페어링 실패".
TEST_F(PairingTest, ASubCommandThatCannotRun) {
  const fs::path node = resources_ / "daemon/node";
  // Removed before writing: if node is a link, writing through it would change the target instead
  // of making a new file here.
  fs::remove(node);
  write_text(node, "");
  // With no execute bit set, exec fails with EACCES (13) even for root, so the expected text holds
  // whichever user runs the tests.
  fs::permissions(node, fs::perms::owner_read);
  const std::string expected = "데몬 실행 실패: Permission denied (os error 13)";
  EXPECT_EQ(call("daemon_pair", {{"code", "c"}}).text(), expected);
  EXPECT_EQ(call("daemon_pair_session", json::object()).text(), expected);
  EXPECT_EQ(call("daemon_pair_poll", {{"code", "c"}, {"secret", "s"}}).text(), expected);
}

}  // namespace
}  // namespace hvn::test
