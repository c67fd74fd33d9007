/*
 * Creates, lists and ends terminals by running tmux commands, with one detached session standing
 * for one terminal. Listing and creating both derive the namespace from the local path and first
 * move windows out of an old shared session, so that such windows appear as terminals too.
 * Creation then draws an id, starts the session with the shell variables, and turns automatic
 * naming on. Two process-wide tables, each behind its own mutex, remember the last terminal counts
 * and the sessions whose naming was already set up; no tmux command runs while either lock is
 * held.
 */
#include "terminal/pool.h"

#include "base/applog.h"
#include "base/home.h"
#include "base/text.h"
#include "terminal/numbers.h"
#include "terminal/tmux.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace hvn {

// Picks a window name in three steps. While a shell runs, including login shells with a leading
// "-", it is the base name of the current folder. Otherwise it is the pane title, provided that is
// not empty, not the host name and does not contain "@" plus the short host name, as a title set
// by a shell prompt would. Failing that, it is the command name.
const std::string_view kAutoRenameFormat =
    "#{?#{||:#{==:#{pane_current_command},zsh},#{||:#{==:#{pane_current_command},bash},"
    "#{||:#{==:#{pane_current_command},sh},#{||:#{==:#{pane_current_command},fish},"
    "#{||:#{==:#{pane_current_command},-zsh},#{||:#{==:#{pane_current_command},-bash},"
    "#{==:#{pane_current_command},login}}}}}}},#{b:pane_current_path},"
    "#{?#{&&:#{!=:#{pane_title},},#{&&:#{!=:#{pane_title},#{host}},"
    "#{&&:#{!=:#{pane_title},#{host_short}},#{?#{m:*@#{host_short}*,#{pane_title}},0,1}}}},"
    "#{pane_title},#{pane_current_command}}}";

namespace {

// Terminal counts of the last successful listing per namespace.
std::mutex LAST_MU;
// Updated only by a successful listing, so a failed one does not hide a later drop to zero.
std::map<std::string, size_t, std::less<>> LAST;

// Session names whose automatic-rename settings were already applied.
std::mutex DONE_MU;
std::set<std::string, std::less<>> DONE;

std::string path_text(const std::filesystem::path& p) { return to_valid_utf8(p.native()); }

// The working directory relative to the home directory, or whole when it lies outside.
std::string relative_ws(const std::filesystem::path& cwd, const std::filesystem::path& home) {
  std::string c = cwd.native(), h = home.native();
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  std::string rel = c;
  if (c == h) {
    rel.clear();
  } else if (h == "/" && !c.empty() && c[0] == '/') {
    // Home "/" needs its own case, because the general test below looks for a second "/" right
    // after the home prefix.
    rel = c.substr(1);
  } else if (c.size() > h.size() && c.compare(0, h.size(), h) == 0 && c[h.size()] == '/') {
    // The "/" after the prefix is required: with home "/home/ann", "/home/ann/src" gives "src",
    // but "/home/annex" stays whole.
    rel = c.substr(h.size() + 1);
  }
  std::string out = to_valid_utf8(rel);
  for (char& ch : out) {
    if (ch == '\\') ch = '/';
  }
  return out;
}

// A variable that is not valid UTF-8 counts as unset, so callers fall back to their default
// instead of passing broken bytes on.
std::optional<std::string> valid_env(const Env& env, std::string_view key) {
  auto v = env.get(key);
  if (!v || !is_valid_utf8(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> pool_env(const TmuxCtx& ctx,
                                                          const std::filesystem::path& cwd,
                                                          const std::filesystem::path& home,
                                                          const Env& app_env) {
  const auto per_user = home / ".halvane";
  std::vector<std::pair<std::string, std::string>> vars;
  vars.emplace_back("HVN_WS", relative_ws(cwd, home));
  vars.emplace_back("HVN_SOCK", path_text(per_user / "hvn.sock"));
  vars.emplace_back("HVN_TMUX", path_text(ctx.tmux));
  // The per-user bin folder comes first, so its programs win over others of the same name.
  vars.emplace_back("PATH", path_text(per_user / "bin") + ":" +
                                valid_env(app_env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
  const auto zdot = per_user / "shim" / "zdot";
  std::error_code ec;
  // ZDOTDIR is redirected only when the folder exists; zsh would otherwise look for its startup
  // files in a missing place. An error from the check counts as absent.
  if (std::filesystem::exists(zdot, ec)) {
    const std::string zdot_text = path_text(zdot);
    vars.emplace_back("ZDOTDIR", zdot_text);
    const auto orig = valid_env(app_env, "ZDOTDIR");
    // The user's own ZDOTDIR is kept under a second name. A value equal to the redirected one is
    // skipped, since it would point the folder back at itself when the application was started
    // from such a shell.
    if (orig && !orig->empty() && *orig != zdot_text) vars.emplace_back("HVN_ORIG_ZDOTDIR", *orig);
  }
  return vars;
}

std::vector<std::pair<std::string, std::string>> pool_env(const TmuxCtx& ctx,
                                                          const std::filesystem::path& cwd) {
  return pool_env(ctx, cwd, home_dir().value_or("/"), Env::current());
}

// Text that tmux expands as a format (start directories, window names), taken literally.
static std::string literal_format(std::string_view text) {
  std::string out;
  for (char ch : text) {
    out += ch;
    if (ch == '#') out += '#';
  }
  return out;
}

std::string literal_start_dir(const std::filesystem::path& cwd) {
  return literal_format(cwd.native());
}

Result<bool> new_detached_session(const TmuxCtx& ctx, std::string_view session,
                                  const std::filesystem::path& cwd, std::string_view name) {
  std::vector<std::string> args;
  // "-f" is an option of tmux itself, so it has to stand before the command name.
  if (ctx.conf) args.insert(args.end(), {"-f", ctx.conf->string()});
  args.insert(args.end(), {"new-session", "-d", "-s", std::string(session), "-c", literal_start_dir(cwd)});
  // An empty name leaves "-n" out, and tmux then names the window by itself.
  if (!name.empty()) args.insert(args.end(), {"-n", literal_format(name)});
  for (const auto& [key, value] : pool_env(ctx, cwd)) args.insert(args.end(), {"-e", key + "=" + value});
  auto r = tmux::run(ctx, args);
  if (!r.ok()) return Result<bool>::fail(r.error());
  return Result<bool>::ok(true);
}

// Session variables reach only processes that tmux starts afterwards; a shell already running
// keeps the environment it began with.
void inject_pool_env(const TmuxCtx& ctx, std::string_view session, const std::filesystem::path& cwd) {
  for (const auto& [key, value] : pool_env(ctx, cwd)) {
    tmux::run(ctx, {"set-environment", "-t", session_target(session), key, value});
  }
}

void ensure_auto_rename_once(const TmuxCtx& ctx, std::string_view session) {
  {
    std::lock_guard lock(DONE_MU);
    // The name is recorded before the commands run, so two threads cannot both do the work, and a
    // failed command is not tried again for this session.
    if (!DONE.emplace(session).second) return;
  }
  tmux::run(ctx, {"set-window-option", "-g", "automatic-rename-format", std::string(kAutoRenameFormat)});
  tmux::run(ctx, {"set-window-option", "-g", "automatic-rename", "on"});
  constexpr std::string_view kNumbered = "터미널 ";
  for (const auto& w : list_windows(ctx, session)) {
    if (w.name.compare(0, kNumbered.size(), kNumbered) != 0) continue;
    // Only a number after the prefix marks a generated name: "터미널 3" goes back to automatic
    // naming, while "터미널 build" is left as it is.
    if (!parse_i64(trim_unicode(std::string_view(w.name).substr(kNumbered.size())))) continue;
    tmux::run(ctx, {"set-window-option", "-t", window_target(session, w.index), "automatic-rename", "on"});
  }
}

// Gives each window of the old session a session of its own, under consecutive ids. A window that
// cannot be moved stays where it was, and the next call tries again. Once the last window has
// left, tmux drops the empty session and later calls end at the has-session check.
void migrate_legacy_pool(const TmuxCtx& ctx, std::string_view ns, const std::filesystem::path& cwd) {
  if (ns == "halvane") return;
  if (!tmux::run(ctx, {"has-session", "-t", session_target(ns)}).ok()) return;
  const auto legacy = list_windows(ctx, ns);
  std::set<int64_t> taken;
  if (auto listed = list_terminals(ctx, ns); listed.ok()) {
    for (const auto& t : listed.value()) taken.insert(t.index);
  }
  const auto n = static_cast<int64_t>(legacy.size());
  // Accepts a base only when the whole run of n ids is unused and stays below 2^31. With n = 3 and
  // base 10, the ids 10, 11 and 12 must all be free.
  auto fits = [&](int64_t base) {
    if (base + n >= (int64_t{1} << 31)) return false;
    for (int64_t i = 0; i < n; ++i) {
      if (taken.count(base + i)) return false;
    }
    return true;
  };
  int64_t base = new_tid();
  // Draws at most 32 more times, then goes on with the last base even if it does not fit.
  for (int draw = 0; draw < 32 && !fits(base); ++draw) base = new_tid();

  int64_t tid = base;
  for (const auto& w : legacy) {
    const std::string session = session_name(ns, tid++);
    if (!new_detached_session(ctx, session, cwd).ok()) continue;
    const std::string target0 = window0_target(session);
    // "-k" replaces the placeholder window that new-session opened at the target, so the moved
    // window becomes the session's only one.
    if (!tmux::run(ctx, {"move-window", "-k", "-s", window_target(ns, w.index), "-t", target0}).ok()) {
      // Without this, the placeholder shell would remain in the list as an extra terminal.
      tmux::run(ctx, {"kill-session", "-t", session_target(session)});
      continue;
    }
    // Removes the window's own size setting, which travels with it, so that the inherited one
    // applies.
    tmux::run(ctx, {"set-option", "-w", "-u", "-t", target0, "window-size"});
    inject_pool_env(ctx, session, cwd);
  }
}

ordered_json to_json(const NewWindowInfo& w) {
  ordered_json j = ordered_json::object();
  j["index"] = w.index;
  j["name"] = w.name;
  return j;
}

Result<std::vector<WindowInfo>> tmux_list_windows(const TmuxCtx& ctx, std::string_view local_path) {
  const Workspace ws = session_for(local_path);
  migrate_legacy_pool(ctx, ws.ns, ws.cwd);
  auto listed = list_terminals(ctx, ws.ns);
  if (!listed.ok()) {
    const std::string msg = "[tmux] list ns=" + ws.ns + " -> ERR " + listed.error();
    std::fprintf(stderr, "%s\n", msg.c_str());
    applog(msg);
    return listed;
  }
  const size_t count = listed.value().size();
  std::fprintf(stderr, "[tmux] list ns=%s -> %zu terminals\n", ws.ns.c_str(), count);
  std::optional<size_t> previous;
  {
    std::lock_guard lock(LAST_MU);
    auto [it, inserted] = LAST.try_emplace(ws.ns, count);
    if (!inserted) {
      previous = it->second;
      it->second = count;
    }
  }
  // Logs the moment a list turns empty, not each empty poll: counts 3, 0, 0 log once. A first
  // listing that is empty also qualifies, because an unset previous value differs from 0.
  if (count == 0 && previous != size_t{0}) {
    std::string detail;
    // Asks for the sessions of the whole server, to show in the log whether they are gone or
    // merely did not match this namespace.
    auto raw = tmux::run(ctx, {"list-windows", "-a", "-F", "#{session_name}"});
    if (!raw.ok()) {
      detail = "raw ERR: " + raw.error();
    } else {
      const auto lines = output_lines(raw.value());
      std::string joined;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += ',';
        joined += lines[i];
      }
      detail = "서버 응답 세션 " + std::to_string(lines.size()) + "개: [" + joined + "]";
    }
    applog("[tmux] list ns=" + ws.ns + " -> 0개 급전이! " + detail);
  }
  return listed;
}

Result<NewWindowInfo> tmux_new_window(const TmuxCtx& ctx, std::string_view local_path) {
  const Workspace ws = session_for(local_path);
  migrate_legacy_pool(ctx, ws.ns, ws.cwd);
  std::string session;
  int64_t tid = 0;
  // Until its shell has started, a window is named after the process tmux forked for it; the
  // rename format names a shell after its folder. The window starts under that name, so the pool
  // lists it so from the first moment, and renames itself automatically from then on.
  const std::string name = ws.cwd.filename().string();
  for (int attempt = 1;; ++attempt) {
    tid = new_tid();
    session = session_name(ws.ns, tid);
    auto created = new_detached_session(ctx, session, ws.cwd, name);
    if (created.ok()) break;
    // Only a clash of session names is worth a new id; other errors return at once, and the third
    // clash is final.
    if (created.error().find("duplicate session") == std::string::npos || attempt == 3) {
      return Result<NewWindowInfo>::fail(created.error());
    }
  }
  inject_pool_env(ctx, session, ws.cwd);
  ensure_auto_rename_once(ctx, session);
  // A given name turns the window's automatic rename off; it goes back on.
  tmux::run(ctx, {"set-window-option", "-t", window0_target(session), "automatic-rename", "on"});
  return Result<NewWindowInfo>::ok({tid, name});
}

Result<bool> tmux_kill_window(const TmuxCtx& ctx, std::string_view local_path, int64_t index) {
  const Workspace ws = session_for(local_path);
  // The index is used directly as the terminal id, and ending the session ends its shell.
  auto r = tmux::run(ctx, {"kill-session", "-t", session_target(session_name(ws.ns, index))});
  if (r.ok()) return Result<bool>::ok(true);
  const std::string e = tmux::lower(r.error());
  if (tmux::no_server(r.error()) || e.find("can't find session") != std::string::npos ||
      e.find("session not found") != std::string::npos) {
    // A session or server that is already gone is the wanted result, so closing a terminal twice
    // succeeds.
    return Result<bool>::ok(true);
  }
  return Result<bool>::fail(r.error());
}

}  // namespace hvn
