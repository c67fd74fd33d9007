// The terminal pool on a real private tmux server.
#include "fixture.h"
#include "terminal/pool.h"

#include <fstream>
#include <sstream>

namespace hvn {
namespace {

using test::eventually;
using test::TerminalTest;

// Drives the terminal pool's commands against a live tmux server and checks the outcome in tmux
// itself as well as in the replies. Tests make terminals through the commands or sessions with
// tmux directly, then list, kill or sweep them and look at names, environment and window options.
// One test needs no server and compares the environment built for new terminals. The logging test
// depends on the order of its calls, and reads the log through a helper that gives an empty string
// when the file cannot be opened.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The variables are compared as an ordered list, so their order counts too. ZDOTDIR is added once
// the shim's zdot folder exists, and the app's own ZDOTDIR is passed on under another name when it
// is a different, non-empty path.
TEST(PoolEnv, PathAndZdotdirRules) {
  test::TempHome home;
  const auto h = home.home();
  const auto zdot = (h / ".halvane" / "shim" / "zdot").string();
  const TmuxCtx ctx{"/usr/bin/tmux", {}};
  using Vars = std::vector<std::pair<std::string, std::string>>;
  const Vars base = {{"HVN_WS", "w"},
                     {"HVN_SOCK", (h / ".halvane" / "hvn.sock").string()},
                     {"HVN_TMUX", "/usr/bin/tmux"}};
  auto with = [&](Vars tail) {
    Vars v = base;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  const std::string bin = (h / ".halvane" / "bin").string();

  // The zdot folder does not exist yet, so no ZDOTDIR is expected; a missing PATH falls back to
  // three system folders.
  Env no_path;
  EXPECT_EQ(pool_env(ctx, h / "w", h, no_path), with({{"PATH", bin + ":/usr/local/bin:/usr/bin:/bin"}}));

  std::filesystem::create_directories(zdot);
  Env same;
  same.set("PATH", "/bin");
  same.set("ZDOTDIR", zdot);
  EXPECT_EQ(pool_env(ctx, h / "w", h, same), with({{"PATH", bin + ":/bin"}, {"ZDOTDIR", zdot}}));

  Env empty = same;
  empty.set("ZDOTDIR", "");
  EXPECT_EQ(pool_env(ctx, h / "w", h, empty), with({{"PATH", bin + ":/bin"}, {"ZDOTDIR", zdot}}));

  Env other = same;
  other.set("ZDOTDIR", "/z");
  EXPECT_EQ(pool_env(ctx, h / "w", h, other),
            with({{"PATH", bin + ":/bin"}, {"ZDOTDIR", zdot}, {"HVN_ORIG_ZDOTDIR", "/z"}}));
}

TEST_F(TerminalTest, NoServerIsAnEmptyPool) {
  // The socket directory has never existed, then the server has come and gone.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(value("tmux_list_windows", {{"localPath", "proj"}}), json::array());
    Reply open = call("pty_open", {{"paneId", "p"}, {"localPath", "proj"}, {"winIndex", 5}, {"cols", 80}, {"rows", 24}});
    EXPECT_FALSE(open.ok());
    EXPECT_EQ(open.text(), "열린 터미널이 없습니다");
    // Killing in a pool without a server succeeds with null, since the terminal is gone either
    // way.
    EXPECT_EQ(value("tmux_kill_window", {{"localPath", "proj"}, {"index", 1000001}}), json());
    sweep_views(ctx_);
    new_terminal("other");
    tmux({"kill-server"});
  }
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(TerminalTest, NewWindowSessionEnvironmentAndNames) {
  std::filesystem::create_directories(home_.per_user() / "shim" / "zdot");
  const auto zdot = (home_.per_user() / "shim" / "zdot").string();
  test::EnvGuard orig("ZDOTDIR", "/elsewhere/zdot");
  test::EnvGuard path("PATH", "/usr/bin:/bin");

  int64_t tid = 0;
  const std::string session = new_terminal("work/app", &tid);
  EXPECT_GE(tid, 1'000'000);
  EXPECT_EQ(session, "hvn-work-app--t-" + std::to_string(tid));
  EXPECT_EQ(display(session, "#{session_path}"), (home_.home() / "work/app").string());

  // With -t and no -g, tmux shows the session's own variables, not the server-wide ones, so a hit
  // proves the value was set for this session.
  const std::string env = tmux({"show-environment", "-t", "=" + session});
  for (const std::string& line : std::vector<std::string>{
           "HVN_WS=work/app",
           "HVN_SOCK=" + (home_.per_user() / "hvn.sock").string(),
           "HVN_TMUX=" + ctx_.tmux.string(),
           "PATH=" + (home_.per_user() / "bin").string() + ":/usr/bin:/bin",
           "ZDOTDIR=" + zdot,
           "HVN_ORIG_ZDOTDIR=/elsewhere/zdot",
       }) {
    EXPECT_NE(env.find(line + "\n"), std::string::npos) << line << " in\n" << env;
  }
  EXPECT_EQ(tmux({"show-options", "-gwv", "automatic-rename-format"}), std::string(kAutoRenameFormat) + "\n");
  EXPECT_EQ(tmux({"show-options", "-gwv", "automatic-rename"}), "on\n");

  // The home pool, no shim, the same ZDOTDIR as the shim's: neither variable is given.
  std::filesystem::remove_all(home_.per_user() / "shim");
  const std::string home_session = new_terminal("");
  EXPECT_EQ(home_session.rfind("halvane--t-", 0), 0u) << home_session;
  EXPECT_EQ(display(home_session, "#{session_path}"), home_.home().string());
  const std::string home_env = tmux({"show-environment", "-t", "=" + home_session});
  EXPECT_NE(home_env.find("HVN_WS=\n"), std::string::npos) << home_env;
  EXPECT_EQ(home_env.find("ZDOTDIR"), std::string::npos) << home_env;

  // Listed oldest first, as terminals.
  json list = value("tmux_list_windows", {{"localPath", "/work/app/"}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["index"], tid);
  EXPECT_EQ(list[0]["id"], session);
  EXPECT_EQ(list[0]["active"], false);

  // The second kill finds nothing and still answers null. The home terminal keeps the server up,
  // so the empty list afterwards comes from a running server.
  EXPECT_EQ(value("tmux_kill_window", {{"localPath", "work/app"}, {"index", tid}}), json());
  EXPECT_EQ(value("tmux_kill_window", {{"localPath", "work/app"}, {"index", tid}}), json());
  EXPECT_EQ(value("tmux_list_windows", {{"localPath", "work/app"}}), json::array());

  // A new terminal answers the name the pool lists once its shell runs (its folder's), not the
  // name of tmux's own process that the window carries for a moment.
  json made = value("tmux_new_window", {{"localPath", "work/app"}});
  EXPECT_EQ(made["name"], "app");
  json l = value("tmux_list_windows", {{"localPath", "work/app"}});
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]["name"], "app") << "listed at once under its folder's name";
  // Giving a window a name turns automatic-rename off for it in tmux, so the option is checked
  // again: the name must still be able to follow the shell.
  EXPECT_EQ(tmux({"show-options", "-wv", "-t", window0_target(l[0]["id"].get<std::string>()), "automatic-rename"}), "on\n");
}

// tmux expands #{...} and runs #(...) as a shell command wherever it reads a format. This folder
// name holds both, so an unescaped use would show the host's name or create X in the home folder.
TEST_F(TerminalTest, FolderNamesAreNotFormats) {
  const std::string rel = "p#(touch $HOME/X)/q#{host}";
  const std::string session = new_terminal(rel);
  EXPECT_EQ(display(session, "#{window_name}"), "q#{host}");
  EXPECT_EQ(display(session, "#{session_path}"), (home_.home() / rel).string());
  EXPECT_NE(tmux({"show-environment", "-t", "=" + session}).find("HVN_WS=" + rel + "\n"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return display(session, "#{pane_current_command}") == "bash"; }));
  // tmux runs #() commands in the background, so X could appear late; the pause gives it time
  // before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(home_.home() / "X"));
}

// The legacy pool is one session, hvn-old, with a window per terminal. Listing it moves the
// windows into sessions of their own, with ids that count up in window order: first, second and
// third get n, n+1 and n+2.
TEST_F(TerminalTest, LegacyPoolMovesToConsecutiveIds) {
  std::filesystem::create_directories(home_.home() / "old");
  tmux({"new-session", "-d", "-s", "hvn-old", "-c", (home_.home() / "old").string()});
  tmux({"rename-window", "-t", "=hvn-old:0", "first"});
  tmux({"new-window", "-d", "-t", "=hvn-old:", "-n", "second"});
  tmux({"new-window", "-d", "-t", "=hvn-old:", "-n", "third"});

  json list = value("tmux_list_windows", {{"localPath", "old"}});
  ASSERT_EQ(list.size(), 3u) << list;
  std::vector<int64_t> ids;
  for (const auto& t : list) ids.push_back(t["index"].get<int64_t>());
  // Sorted by id, so the checks do not lean on the order of the listing.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids[1], ids[0] + 1);
  EXPECT_EQ(ids[2], ids[0] + 2);
  std::vector<std::string> names;
  for (int64_t id : ids) names.push_back(display(session_name("hvn-old", id), "#{window_name}"));
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(tmux({"has-session", "-t", "=hvn-old"}), "");
  EXPECT_NE(tmux({"show-environment", "-t", "=" + session_name("hvn-old", ids[2])}).find("HVN_WS=old\n"),
            std::string::npos);
}

TEST_F(TerminalTest, SweepKillsViewsButNoTerminal) {
  // The third name contains --view-- yet ends in --t- and a number, which makes it a terminal;
  // killing by the view marker alone would lose it.
  for (const char* s : {"hvn-a--view--p1", "x--view--y", "hvn-x--view--y--t-1000001", "halvane--t-5", "plain"}) {
    tmux({"new-session", "-d", "-s", s});
  }
  sweep_views(ctx_);
  EXPECT_EQ(tmux({"list-sessions", "-F", "#{session_name}"}), "halvane--t-5\nhvn-x--view--y--t-1000001\nplain\n");
}

TEST_F(TerminalTest, EmptyPoolIsLoggedOncePerRun) {
  std::filesystem::create_directories(home_.per_user());
  const auto log = home_.per_user() / "pc-ui.log";
  auto marks = [&] {
    const std::string text = read_text(log);
    size_t n = 0;
    for (size_t at = text.find("0개 급전이!"); at != std::string::npos; at = text.find("0개 급전이!", at + 1)) ++n;
    return n;
  };
  // Two empty lists in a row form one run and leave one mark.
  value("tmux_list_windows", {{"localPath", "e"}});
  value("tmux_list_windows", {{"localPath", "e"}});
  EXPECT_EQ(marks(), 1u);
  EXPECT_NE(read_text(log).find("[tmux] list ns=hvn-e -> 0개 급전이! raw ERR: error connecting to"),
            std::string::npos)
      << read_text(log);

  int64_t tid = 0;
  new_terminal("e", &tid);
  // The terminal in f keeps the server running after e's is killed, so the second mark reports a
  // server that answers with one session instead of a connection error.
  new_terminal("f");
  // A list that finds a terminal ends the run, which lets the next empty one be logged again.
  EXPECT_EQ(value("tmux_list_windows", {{"localPath", "e"}}).size(), 1u);
  value("tmux_kill_window", {{"localPath", "e"}, {"index", tid}});
  value("tmux_list_windows", {{"localPath", "e"}});
  EXPECT_EQ(marks(), 2u);
  EXPECT_NE(read_text(log).find("서버 응답 세션 1개: [hvn-f--t-"), std::string::npos) << read_text(log);
}

}  // namespace
}  // namespace hvn
