// What real tmux cannot show: tmux 3.3a never forwards ESC [3J to its clients, so a fake attach
// client writes it, split across reads, and the fake records the commands the view runs; and
// session creations that fail with the errors a test scripts.
#include "fixture.h"
#include "terminal/views.h"

#include <fstream>
#include <sstream>

namespace hvn {
namespace {

// Runs the terminal commands against a shell script in place of tmux, steering it through three
// files named in environment variables. One file receives a log line per tmux command, one is the
// script an attach plays, and one lists the errors for session creations. A test writes the script
// or the errors before the call, then reads the log to see which commands were run. The base
// fixture supplies the dispatcher, the event record and the final check for leftover processes.
class FakeTmuxTest : public test::TerminalTest {
 protected:
  FakeTmuxTest() : TerminalTest(std::filesystem::path(HVN_SOURCE_DIR) / "tests/support/fake_tmux.sh") {}

  // A log that does not exist yet reads as no lines.
  std::vector<std::string> log_lines() {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::filesystem::path log_ = home_.root() / "tmux.log";
  std::filesystem::path script_ = home_.root() / "attach.sh";
  std::filesystem::path errors_ = home_.root() / "new-session-errors";
  // The guards come after the paths because members are initialised in order and each guard reads
  // its path. They are destroyed after TearDown, so its kill-server still runs with them set.
  test::EnvGuard log_var_{"FAKE_TMUX_LOG", log_.c_str()};
  test::EnvGuard script_var_{"FAKE_TMUX_ATTACH_SCRIPT", script_.c_str()};
  test::EnvGuard errors_var_{"FAKE_TMUX_NEW_SESSION_ERRORS", errors_.c_str()};
};

TEST_F(FakeTmuxTest, ClearScrollbackFollowsTheStreamAcrossReads) {
  // The pauses make separate reads likely: the first ends inside the sequence, the second
  // completes it, and the third holds it twice.
  std::ofstream(script_) << "printf 'A\\033[3'; sleep 0.3\n"
                            "printf 'JB'; sleep 0.3\n"
                            "printf '\\033[3J-\\033[3Jc'; sleep 0.3\n";
  std::filesystem::create_directories(home_.home() / "proj");
  EXPECT_EQ(value("pty_open", {{"paneId", "p"}, {"localPath", "proj"}, {"winIndex", 7}, {"cols", 80}, {"rows", 24}}),
            7);
  ASSERT_TRUE(test::eventually([&] { return exits("p") == 1; }));

  const auto data = chunks("p");
  ASSERT_GE(data.size(), 2u);
  // The opening chunk clears scrollback and screen and homes the cursor, before any live output.
  EXPECT_EQ(data[0], "\x1b[3J\x1b[H\x1b[2J");
  std::string live;
  // The rest is joined before comparing, since where one chunk ends and the next begins depends on
  // timing.
  for (size_t i = 1; i < data.size(); ++i) live += data[i];
  EXPECT_EQ(live, "A\x1b[3JB\x1b[3J-\x1b[3Jc");  // every byte once, in order
  EXPECT_TRUE(test::eventually([&] { return !pty_alive(mgr(), "p"); }));

  const auto lines = log_lines();
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(count("-L halvane has-session -t =hvn-proj"), 1);
  EXPECT_EQ(count("-L halvane has-session -t =hvn-proj--t-7"), 1);
  EXPECT_EQ(count("-L halvane capture-pane -p -e -t =hvn-proj--t-7:0 -S -10000 -E -1"), 1);
  EXPECT_EQ(count("-L halvane attach -f ignore-size -t =hvn-proj--t-7 ; set -g window-size latest"), 1);
  // One for the sequence split over two reads, one for the read that holds it twice.
  EXPECT_EQ(count("-L halvane clear-history -t =hvn-proj--t-7:0"), 2);
}

TEST_F(FakeTmuxTest, NewWindowRetriesOnlyIdClashes) {
  struct Case {
    const char* what;
    std::vector<std::string> errors;  // what the creations answer, in turn ("" succeeds)
    size_t attempts;
    std::optional<std::string> failure;
  };
  // Only the duplicate session error leads to another try, and the third attempt is the last; its
  // error is then the answer.
  const Case cases[] = {
      {"two clashes, then a new id", {"duplicate session: a", "duplicate session: b", ""}, 3, {}},
      {"three clashes", {"duplicate session: a", "duplicate session: b", "duplicate session: c"}, 3,
       "duplicate session: c"},
      {"any other failure at once", {"bad working directory", ""}, 1, "bad working directory"},
  };
  for (const auto& c : cases) {
    // Each case counts from an empty log, or earlier creations would be added to its attempts.
    std::filesystem::remove(log_);
    std::ofstream errors(errors_);
    for (const auto& e : c.errors) errors << e << "\n";
    // Closing flushes the list to disk before the fake reads it.
    errors.close();

    Reply r = call("tmux_new_window", {{"localPath", "proj"}, {"paneId", "x"}});
    std::vector<std::string> created;
    for (const auto& line : log_lines()) {
      if (const size_t at = line.find(" new-session -d -s "); at != std::string::npos) {
        // 19 is the length of the searched text, so this takes the session name up to the next
        // space. With no further space, substr stops at the end of the line.
        created.push_back(line.substr(at + 19, line.find(' ', at + 19) - at - 19));
      }
    }
    ASSERT_EQ(created.size(), c.attempts) << c.what;
    if (c.failure) {
      EXPECT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.text(), *c.failure) << c.what;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.text();
    const json answer = json::parse(r.text());
    // The index in the answer must belong to the last session tried, not to one that clashed.
    EXPECT_EQ(created.back(), session_name("hvn-proj", answer["index"].get<int64_t>())) << c.what;
    const auto lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "-L halvane set-window-option -g automatic-rename on"),
              lines.end())
        << c.what;
  }
}

}  // namespace
}  // namespace hvn
