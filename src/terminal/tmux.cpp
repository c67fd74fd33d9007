/*
 * Runs one tmux command as a child process and turns its outcome into a Result. The child gets a
 * copy of the application's environment, adjusted so that tmux works in UTF-8 and not in the
 * context of an outer tmux session.
 */
#include "terminal/tmux.h"

#include "base/os_error.h"
#include "base/text.h"

namespace hvn::tmux {

namespace {

bool has_utf8_marker(std::string_view value) {
  // Upper-casing lets one test cover spellings such as "en_US.UTF-8" and "ko_KR.utf8".
  std::string upper = to_valid_utf8(value);
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos;
}

}  // namespace

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

Env command_env(Env env) {
  // tmux sets this inside its panes, so an application started from one would pass the outer
  // session on to its commands.
  env.unset("TMUX");
  const auto lang = env.get("LANG");
  if (!lang || !has_utf8_marker(*lang)) {
    env.set("LANG", "en_US.UTF-8");
    env.set("LC_CTYPE", "en_US.UTF-8");
  }
  // LC_ALL overrides both for tmux's own UTF-8 decision: a non-UTF-8 one would make the server
  // print every non-ASCII character of names and listings as "_".
  if (const auto all = env.get("LC_ALL"); all && !has_utf8_marker(*all)) env.unset("LC_ALL");
  return env;
}

Result<std::string> run(const TmuxCtx& ctx, const std::vector<std::string>& args) {
  SpawnSpec spec;
  spec.program = ctx.tmux.string();
  spec.args = {"-L", std::string(kServer)};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = command_env(Env::current());
  const RunResult r = run_process(std::move(spec));
  // A program that never started has no standard error to report, so this case gets its own text.
  if (r.spawn_error != 0) {
    return Result<std::string>::fail("tmux 실행 실패: " + os_error_text(r.spawn_error));
  }
  if (r.ok()) return Result<std::string>::ok(to_valid_utf8(r.out));
  return Result<std::string>::fail(std::string(trim_unicode(to_valid_utf8(r.err))));
}

bool no_server(std::string_view error) {
  const std::string e = lower(error);
  if (e.find("no server running") != std::string::npos) return true;
  // Both parts are needed: a failed connection for another reason, such as denied permission, does
  // not mean that the server is absent.
  return e.find("error connecting to") != std::string::npos &&
         e.find("(no such file or directory)") != std::string::npos;
}

}  // namespace hvn::tmux
