// Pseudo-terminal views on a real private tmux server: replay, live output, input, resize,
// replacement, closing, modes, history and UTF-8.
#include "fixture.h"
#include "terminal/clock.h"
#include "terminal/lease.h"
#include "terminal/numbers.h"
#include "terminal/views.h"

namespace hvn {
namespace {

using test::eventually;
using test::TerminalTest;

// Runs views end to end: a command opens a pane on a tmux session, and the test reads the data and
// exit events that follow and asks tmux for the real window size, options and screen. The helpers
// make a terminal and wait for its shell before a pane is opened or a line typed. Output arrives
// asynchronously, so most results are polled for; where nothing should happen, a short pause comes
// before the check. The lease tests add a clock that moves by assignment, which makes expiries and
// pauses exact.
class ViewTest : public TerminalTest {
 protected:
  // Answers the id of the terminal really opened, which can differ from tid. Without a replace
  // value the argument is left out, so the command's own default applies.
  json open(const std::string& pane, const std::string& rel, int64_t tid, int cols = 100, int rows = 30,
            std::optional<bool> replace = {}) {
    json args = {{"paneId", pane}, {"localPath", rel}, {"winIndex", tid}, {"cols", cols}, {"rows", rows}};
    if (replace) args["replace"] = *replace;
    return value("pty_open", args);
  }
  bool shows(const std::string& pane, const std::string& text) {
    return eventually([&] { return stream(pane).find(text) != std::string::npos; });
  }
  // Waits until the shell of the session prints its prompt and is idle.
  void wait_shell(const std::string& session) {
    // A failed ASSERT returns from this helper alone; the calling test carries on.
    ASSERT_TRUE(eventually([&] { return display(session, "#{pane_current_command}") == "bash"; }));
  }
  // A new terminal in `rel` whose shell is ready for input.
  std::string shell_terminal(const std::string& rel, int64_t* tid) {
    const std::string session = new_terminal(rel, tid);
    wait_shell(session);
    return session;
  }
  // Types a command line into the shell and waits until the screen shows `shown`.
  void run_until(const std::string& session, const std::string& line, const std::string& shown) {
    type_line(session, line);
    ASSERT_TRUE(eventually([&] { return tmux({"capture-pane", "-p", "-t", window0_target(session)}).find(shown) != std::string::npos; }));
  }
};

TEST_F(ViewTest, ReplayThenLiveOutputInputAndResize) {
  int64_t tid = 0;
  const std::string session = shell_terminal("proj", &tid);
  // Sixty lines do not fit on a screen of 30 rows, so the early ones have to come from the
  // scrollback in the replay.
  run_until(session, "seq 101 160", "160");

  // A wanted id that does not exist falls back to the oldest terminal.
  EXPECT_EQ(open("p1", "proj", 42), tid);
  const auto first = chunks("p1");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0].rfind(std::string(kReplayPrefix), 0), 0u);
  EXPECT_NE(first[0].find("\r\n101\r\n102\r\n103\r\n"), std::string::npos) << first[0];

  // The typed line holds $((6*7)), so its echo cannot match out-42; the shell must have run it.
  ASSERT_TRUE(value("pty_write", {{"paneId", "p1"}, {"data", "echo out-$((6*7))\r"}}).is_null());
  EXPECT_TRUE(shows("p1", "out-42"));
  EXPECT_EQ(display(session, "#{window_width}x#{window_height}"), "100x30");  // the first input sizes it

  ASSERT_TRUE(value("pty_resize", {{"paneId", "p1"}, {"cols", 90}, {"rows", 20}}).is_null());
  EXPECT_EQ(display(session, "#{window_width}x#{window_height}"), "90x20");
  EXPECT_TRUE(eventually([&] { return display(session, "#{client_width}x#{client_height}") == "90x20"; }));

  // Opening the same pane again without replace changes nothing.
  const size_t before = chunks("p1").size();
  EXPECT_EQ(open("p1", "proj", tid), tid);
  // Leaves time for a replay that should not come. Live output may still arrive, so the new chunks
  // are searched for the prefix rather than counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (size_t i = before; i < chunks("p1").size(); ++i) {
    EXPECT_EQ(chunks("p1")[i].find(std::string(kReplayPrefix)), std::string::npos);
  }
  EXPECT_EQ(exits("p1"), 0u);
}

TEST_F(ViewTest, ReplaceAndCloseEndClientsButNotTheTerminal) {
  int64_t tid = 0;
  const std::string session = shell_terminal("proj", &tid);
  open("p1", "proj", tid);
  const uint64_t first_epoch = mgr().views.at("p1").epoch;
  ASSERT_TRUE(eventually([&] { return chunks("p1").size() >= 2; }));  // the replay, then the screen

  open("p1", "proj", tid, 100, 30, true);
  ASSERT_TRUE(eventually([&] { return exits("p1") == 1; }));  // the old view's end
  // The pane keeps its name, so a higher epoch is what tells the new view from the old one.
  EXPECT_GT(mgr().views.at("p1").epoch, first_epoch);
  EXPECT_EQ(value("pty_alive", {{"paneId", "p1"}}), true);
  size_t replays = 0;
  for (const auto& c : chunks("p1")) replays += c.rfind(std::string(kReplayPrefix), 0) == 0;
  EXPECT_EQ(replays, 2u);
  value("pty_write", {{"paneId", "p1"}, {"data", "echo again-$((2+3))\r"}});
  EXPECT_TRUE(shows("p1", "again-5"));

  EXPECT_TRUE(value("pty_close", {{"paneId", "p1"}}).is_null());
  // The count runs over both views of the pane: one exit from the replaced view, one from this
  // close.
  EXPECT_TRUE(eventually([&] { return exits("p1") == 2; }));
  EXPECT_EQ(value("pty_alive", {{"paneId", "p1"}}), false);
  EXPECT_TRUE(tmux::run(ctx_, {"has-session", "-t", "=" + session}).ok());
  EXPECT_TRUE(eventually([] { return test::child_pids().empty(); })) << "attach clients not reaped";

  // A pane without a view: nothing happens, nothing fails.
  EXPECT_TRUE(value("pty_write", {{"paneId", "p1"}, {"data", "x"}}).is_null());
  EXPECT_TRUE(value("pty_resize", {{"paneId", "p1"}, {"cols", 10}, {"rows", 5}}).is_null());
  EXPECT_TRUE(value("pty_claim", {{"paneId", "p1"}}).is_null());
  EXPECT_EQ(value("pty_modes", {{"paneId", "p1"}}), json::object());
  EXPECT_EQ(to_text(value("pty_history", {{"paneId", "p1"}})),
            R"({"end":0,"hasMore":false,"rows":[],"start":0,"total":0})");
}

// Descriptors this process holds.
size_t open_descriptors() {
  // Reading the folder opens a descriptor that is counted too, in earlier and later counts alike,
  // so it cancels out when they are compared.
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(ViewTest, OpeningAndClosingLeavesNoDescriptorBehind) {
  int64_t tid = 0;
  shell_terminal("proj", &tid);
  open("p1", "proj", tid);  // the first open may set up what stays (the server's socket, threads)
  value("pty_close", {{"paneId", "p1"}});
  ASSERT_TRUE(eventually([&] { return exits("p1") == 1; }));
  const size_t before = open_descriptors();
  // The close above was exit number 1, so round doubles as the expected exit count: 2 after the
  // first pass, 101 after the hundredth.
  for (size_t round = 2; round <= 101; ++round) {
    open("p1", "proj", tid);
    value("pty_close", {{"paneId", "p1"}});
    ASSERT_TRUE(eventually([&] { return exits("p1") == round; })) << "round " << round;
  }
  EXPECT_TRUE(eventually([&] { return open_descriptors() == before; }))
      << before << " descriptors before, " << open_descriptors() << " after 100 opens and closes";
}

TEST_F(ViewTest, TheEndOfTheTerminalEndsTheView) {
  int64_t tid = 0;
  const std::string session = shell_terminal("proj", &tid);
  open("p1", "proj", tid);
  // Nothing closes the view here: the attach client ends because its session is killed, and that
  // has to reach the pane as an exit.
  value("tmux_kill_window", {{"localPath", "proj"}, {"index", tid}});
  EXPECT_TRUE(eventually([&] { return exits("p1") == 1; }));
  EXPECT_TRUE(eventually([&] { return !pty_alive(mgr(), "p1"); }));
  EXPECT_TRUE(eventually([] { return test::child_pids().empty(); }));
}

TEST_F(ViewTest, OpensWhenTheWorkspaceFolderIsGone) {
  int64_t tid = 0;
  const std::string session = shell_terminal("gone", &tid);
  std::filesystem::remove_all(home_.home() / "gone");  // tmux keeps the session
  // Starting a child in a missing folder fails, so the attach client cannot depend on the
  // workspace folder.
  EXPECT_EQ(open("p1", "gone", tid), tid);
  ASSERT_FALSE(chunks("p1").empty());
  value("pty_write", {{"paneId", "p1"}, {"data", "echo left-$((3*3))\r"}});
  EXPECT_TRUE(shows("p1", "left-9"));
}

TEST_F(ViewTest, ModesSeeAlternateScreenAndMouse) {
  int64_t tid = 0;
  const std::string session = shell_terminal("proj", &tid);
  open("p1", "proj", tid);
  EXPECT_EQ(to_text(value("pty_modes", {{"paneId", "p1"}})), R"({"altScreen":false,"mouseTracking":false})");
  // The shell's printf turns \033 into ESC: 1049 switches to the alternate screen, 1000 turns on
  // mouse reporting. The sleep holds the prompt back while the modes are read.
  type_line(session, "printf '\\033[?1049h\\033[?1000h'; sleep 30");
  EXPECT_TRUE(eventually([&] {
    return to_text(value("pty_modes", {{"paneId", "p1"}})) == R"({"altScreen":true,"mouseTracking":true})";
  }));
}

TEST_F(ViewTest, HistoryPagesRealScrollback) {
  int64_t tid = 0;
  const std::string session = shell_terminal("proj", &tid);
  run_until(session, "seq 1 1000", "1000");
  open("p1", "proj", tid, 80, 24);  // the window's own size: its history stays put

  json page = value("pty_history", {{"paneId", "p1"}});
  const int64_t total = page["total"];
  // Prompt lines and the rows still on screen shift the exact count, so the total gets a lower
  // bound and later checks are relative to it.
  ASSERT_GT(total, 900);
  EXPECT_EQ(page["end"], total);
  EXPECT_EQ(page["start"], total - 200);
  EXPECT_EQ(page["hasMore"], true);
  ASSERT_EQ(page["rows"].size(), 200u);
  // The newest history line sits right above the screen; the lines count up to it.
  const int64_t last = parse_i64(page["rows"][199]["text"].get<std::string>()).value_or(-1);
  ASSERT_GT(last, 0);
  // Offsets and numbers rise together: with a total of 980, row 0 has offset 780 and row 199 has
  // offset 979.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(page["rows"][i]["offset"], total - 200 + i);
    EXPECT_EQ(page["rows"][i]["text"], std::to_string(last - 199 + i));
  }

  // The before offset is exclusive: with limit 3 the page covers total-203 to total-201, right up
  // against the first page with no line missed or repeated.
  json older = value("pty_history", {{"paneId", "p1"}, {"before", page["start"]}, {"limit", 3}});
  EXPECT_EQ(older["end"], total - 200);
  EXPECT_EQ(older["start"], total - 203);
  ASSERT_EQ(older["rows"].size(), 3u);
  EXPECT_EQ(older["rows"][2]["text"], std::to_string(last - 200));

  // Five lines lie before offset 5, so the limit of 1000 is cut to offsets 0 to 4.
  json oldest = value("pty_history", {{"paneId", "p1"}, {"before", 5}, {"limit", 1000}});
  EXPECT_EQ(oldest["start"], 0);
  EXPECT_EQ(oldest["hasMore"], false);
  EXPECT_EQ(oldest["rows"].size(), 5u);
  EXPECT_EQ(value("pty_history", {{"paneId", "p1"}, {"before", -1}})["rows"], json::array());
}

TEST_F(ViewTest, KoreanRoundTripsWithACLocale) {
  test::EnvGuard all("LC_ALL", "C");
  int64_t tid = 0;
  const std::string session = shell_terminal("한글폴더", &tid);
  EXPECT_TRUE(eventually([&] {
    json list = value("tmux_list_windows", {{"localPath", "한글폴더"}});
    return list.size() == 1 && list[0]["name"] == "한글폴더";
  }));
  type_line(session, "cat");
  ASSERT_TRUE(eventually([&] { return display(session, "#{pane_current_command}") == "cat"; }));
  open("p1", "한글폴더", tid);
  value("pty_write", {{"paneId", "p1"}, {"data", "안녕 세계\r"}});
  EXPECT_TRUE(shows("p1", "안녕 세계"));
  // The text shows twice because the terminal echoes the typed line and cat prints it again.
  EXPECT_NE(tmux({"capture-pane", "-p", "-t", "=" + session + ":0"}).find("안녕 세계\n안녕 세계"), std::string::npos);
}

// The lease under a clock the test sets.
Millis g_now = 0;
Millis test_clock() { return g_now; }

// Works on one terminal, mostly through pane p1. The fixed start time makes expected expiries
// exact, and the tests play the other holder by writing the lease option into tmux themselves.
class LeaseTest : public ViewTest {
 protected:
  void SetUp() override {
    g_now = 1'700'000'000'000;
    set_clock_for_tests(test_clock);
    session_ = shell_terminal("proj", &tid_);
  }
  void TearDown() override {
    // The test clock is taken out before the base teardown, so the cleanup there does not run on
    // frozen time.
    set_clock_for_tests(nullptr);
    ViewTest::TearDown();
  }
  std::string lease() {
    std::string v = tmux({"show-options", "-wv", "-t", window0_target(session_), "@halvane_controller"});
    if (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
  }
  void set_lease(const std::string& v) {
    tmux({"set-option", "-w", "-t", window0_target(session_), "@halvane_controller", v});
  }
  std::string size() { return display(session_, "#{window_width}x#{window_height}"); }
  void write(const std::string& data) { value("pty_write", {{"paneId", "p1"}, {"data", data}}); }
  void resize(int cols, int rows) { value("pty_resize", {{"paneId", "p1"}, {"cols", cols}, {"rows", rows}}); }
  // The lease expected from a claim made at that time, running out 15 s later.
  std::string pc(Millis at) { return "pc:" + u128_text(at + 15'000); }

  std::string session_;
  int64_t tid_ = 0;
};

TEST_F(LeaseTest, ResizeRespectsAnotherHoldersLease) {
  open("p1", "proj", tid_, 100, 30);
  const Millis t0 = g_now;
  set_lease("ext:" + u128_text(t0 + 10'000));
  resize(90, 25);
  EXPECT_EQ(size(), "100x30");  // only stored
  EXPECT_EQ(mgr().views.at("p1").cols, 90);

  // At t0+1000 the lease of ext, good until t0+10000, is still live: input takes it over where a
  // resize had to hold back.
  g_now = t0 + 1'000;
  write(" ");  // the first input sends the stored size and takes the lease
  EXPECT_EQ(size(), "90x25");
  EXPECT_EQ(lease(), pc(t0 + 1'000));

  // None of these holds a resize back at t0+2000: the first ran out 500 ms ago, two have no
  // readable expiry, and the last is pc's own, replaced by t0+17000 even though it ran longer.
  for (const std::string& v : std::vector<std::string>{"ext:" + u128_text(t0 + 1'500), "ext:soon", "ext:", "pc:" + u128_text(t0 + 99'000)}) {
    set_lease(v);
    g_now = t0 + 2'000;
    resize(70, 20);
    EXPECT_EQ(size(), "70x20") << v;
    EXPECT_EQ(lease(), pc(t0 + 2'000)) << v;
    EXPECT_EQ(mgr().views.at("p1").last_claim_ms, t0 + 2'000);
    resize(71, 21);  // back to a different size for the next case
  }
  tmux({"set-option", "-wu", "-t", window0_target(session_), "@halvane_controller"});
  resize(60, 15);
  EXPECT_EQ(size(), "60x15");
}

TEST_F(LeaseTest, InputRenewsAndReassertsOnItsOwnSchedule) {
  open("p1", "proj", tid_, 100, 30);
  const Millis t0 = g_now;
  write(" ");
  EXPECT_EQ(size(), "100x30");
  EXPECT_EQ(lease(), pc(t0));

  tmux({"resize-window", "-t", window0_target(session_), "-x", "50", "-y", "15"});
  g_now = t0 + 200;
  write(" ");  // within 500 ms of the last input: nothing is re-asserted, nothing claimed
  EXPECT_EQ(size(), "50x15");
  EXPECT_EQ(lease(), pc(t0));

  // The last input was 700 ms ago but the claim just 900 ms, so the size is sent again and the
  // lease is not renewed.
  g_now = t0 + 900;
  write(" ");  // after a pause of more than 500 ms the stored size comes back
  EXPECT_EQ(size(), "100x30");
  EXPECT_EQ(lease(), pc(t0));

  set_lease("ext:" + u128_text(t0 + 60'000));
  // One millisecond short of 5000 since the claim at t0, so ext keeps its lease.
  g_now = t0 + 4'999;
  write(" ");
  EXPECT_EQ(lease(), "ext:" + u128_text(t0 + 60'000));
  // The last input was 1 ms ago, yet the renewal is due: it does not depend on a pause in typing.
  g_now = t0 + 5'000;
  write(" ");  // 5000 ms after the last claim, input takes the lease from anyone
  EXPECT_EQ(lease(), pc(t0 + 5'000));
}

TEST_F(LeaseTest, ClaimSizesTheWindowToTheView) {
  open("tiny", "proj", tid_, 3, 30);
  open("p1", "proj", tid_, 100, 30);
  // 50x15 matches neither view, so a claim that goes through shows in the size.
  tmux({"resize-window", "-t", window0_target(session_), "-x", "50", "-y", "15"});
  value("pty_claim", {{"paneId", "tiny"}, {"sync", true}});
  // An absence cannot be polled for, so the test waits before it looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(lease(), "");  // too small: no lease taken
  EXPECT_EQ(size(), "50x15");

  value("pty_claim", {{"paneId", "p1"}});
  EXPECT_TRUE(eventually([&] { return size() == "100x30"; }));
  EXPECT_TRUE(eventually([&] { return lease() == pc(g_now); }));
  EXPECT_EQ(mgr().views.at("p1").last_claim_ms, 0u);  // a claim by pty_claim is not input's
}

}  // namespace
}  // namespace hvn
