// Finding tmux, the tmux command's environment and how its outcome reads.
#include "fixture.h"
#include "terminal/context.h"
#include "terminal/tmux.h"

#include <gtest/gtest.h>

#include <fstream>

namespace hvn {
namespace {

// Checks what the tmux calls rest on: which binary and configuration are used, what environment a
// command gets and how its result is reported. command_env settles the locale from the app's
// variables, resolve_ctx looks in the resource folder before it asks the environment, and run puts
// the context's binary in front of the arguments. Ordinary programs take the place of tmux for
// run, so no server is needed. The last test adds files to one folder step by step, and its
// expectations depend on that order.
TEST(TmuxEnv, LocaleAndNesting) {
  struct Case {
    const char* what;
    std::optional<std::string> lang, ctype, all;
    std::optional<std::string> want_lang, want_ctype, want_all;
  };
  const std::string u = "en_US.UTF-8";
  // LANG decides: when it names UTF-8, LC_CTYPE is left as it is, even C or unset; otherwise both
  // become en_US.UTF-8. LC_ALL is judged on its own and dropped when it is not UTF-8, since it
  // outranks the other two.
  const Case cases[] = {
      {"Korean UTF-8 LANG passes, LC_CTYPE as inherited", "ko_KR.UTF-8", "C", {}, "ko_KR.UTF-8", "C", {}},
      {"lower-case marker", "en_us.utf8", {}, {}, "en_us.utf8", {}, {}},
      {"C locale", "C", "C", {}, u, u, {}},
      {"no LANG", {}, {}, {}, u, u, {}},
      {"a non-UTF-8 LC_ALL would override the rest", "C", {}, "C", u, u, {}},
      {"a UTF-8 LC_ALL stays", "C", {}, "ko_KR.UTF-8", u, u, "ko_KR.UTF-8"},
  };
  for (const auto& c : cases) {
    Env app;
    app.set("TMUX", "/tmp/tmux-0/default,1,0");
    app.set("PATH", "/bin");
    if (c.lang) app.set("LANG", *c.lang);
    if (c.ctype) app.set("LC_CTYPE", *c.ctype);
    if (c.all) app.set("LC_ALL", *c.all);
    const Env e = tmux::command_env(app);
    EXPECT_FALSE(e.get("TMUX")) << c.what;
    EXPECT_EQ(e.get("PATH"), "/bin") << c.what;
    EXPECT_EQ(e.get("LANG"), c.want_lang) << c.what;
    EXPECT_EQ(e.get("LC_CTYPE"), c.want_ctype) << c.what;
    EXPECT_EQ(e.get("LC_ALL"), c.want_all) << c.what;
  }
}

TEST(TmuxRun, OutcomeTexts) {
  TmuxCtx echo{"/bin/echo", {}};
  auto ok = tmux::run(echo, {"list-windows", "a b"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), "-L halvane list-windows a b\n");  // each argument whole, not trimmed

  // This program fails without printing, so the error text is empty; an empty error must not be
  // taken for success.
  auto silent = tmux::run(TmuxCtx{"/bin/false", {}}, {"x"});
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "");

  auto missing = tmux::run(TmuxCtx{"/nonexistent/tmux", {}}, {"x"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "tmux 실행 실패: No such file or directory (os error 2)");
}

TEST(TmuxRun, NoServerPhrases) {
  EXPECT_TRUE(tmux::no_server("no server running on /tmp/tmux-0/halvane"));
  EXPECT_TRUE(tmux::no_server("error connecting to /tmp/x/tmux-0/halvane (No such file or directory)"));
  // Permission denied means a server may well be there, so it must not read as no server.
  EXPECT_FALSE(tmux::no_server("error connecting to /tmp/x/tmux-0/halvane (Permission denied)"));
  EXPECT_FALSE(tmux::no_server("can't find session: x"));
}

TEST(ResolveCtx, ResourceLayoutThenEnvironment) {
  test::TempHome home;
  const auto res = home.root() / "res";
  auto touch = [](const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "";
  };
  const auto conf_env = home.root() / "env.conf";
  touch(conf_env);
  test::EnvGuard conf_var("HALVANE_TMUX_CONF", conf_env.c_str());
  test::EnvGuard tmux_var("HALVANE_TMUX", "/nonexistent/tmux");

  // No candidate: the variable names a missing file, so the system paths are tried.
  TmuxCtx c = resolve_ctx(res);
  EXPECT_EQ(c.tmux, "/usr/bin/tmux");
  EXPECT_EQ(c.conf, conf_env);
  EXPECT_EQ(resolve_ctx("").tmux, "/usr/bin/tmux");

  ::setenv("HALVANE_TMUX", conf_env.c_str(), 1);
  // The variable now names an empty file that is not executable, and it is accepted: the check is
  // for existence.
  EXPECT_EQ(resolve_ctx(res).tmux, conf_env);

  // The third candidate without its configuration: the environment is not consulted.
  touch(res / "_up_/daemon/tmux/bin/tmux");
  c = resolve_ctx(res);
  EXPECT_EQ(c.tmux, res / "_up_/daemon/tmux/bin/tmux");
  EXPECT_FALSE(c.conf);

  // This candidate ranks above the _up_ one, which still exists, and it has its configuration
  // beside it.
  touch(res / "resources/daemon/tmux/bin/tmux");
  touch(res / "resources/daemon/tmux/tmux.conf");
  c = resolve_ctx(res);
  EXPECT_EQ(c.tmux, res / "resources/daemon/tmux/bin/tmux");
  EXPECT_EQ(c.conf, res / "resources/daemon/tmux/tmux.conf");

  // A dangling link is no candidate.
  std::filesystem::create_directories(res / "daemon/tmux/bin");
  std::filesystem::create_symlink("/nonexistent/tmux", res / "daemon/tmux/bin/tmux");
  EXPECT_EQ(resolve_ctx(res).tmux, res / "resources/daemon/tmux/bin/tmux");
}

}  // namespace
}  // namespace hvn
