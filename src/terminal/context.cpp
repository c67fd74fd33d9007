/*
 * Finds the tmux program to run, removes leftover view sessions from its server and keeps count of
 * the views' detached threads. The context from resolve_ctx is what the tmux calls need, so it is
 * made before sweep_views can run. The sweep asks is_pool_terminal before it kills a session, to
 * spare real terminals. ViewThreads guards its count with its own mutex, apart from the one in
 * PtyManager.
 */
#include "terminal/context.h"

#include "base/text.h"
#include "terminal/naming.h"
#include "terminal/numbers.h"
#include "terminal/tmux.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace hvn {

namespace {

// An entry at the path, links followed.
bool path_exists(const std::filesystem::path& p) {
  // With an error code the check does not throw on a file system error; such a path counts as
  // absent.
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

// An environment variable that is set, valid UTF-8 and names an existing path.
std::optional<std::filesystem::path> existing_from_env(const char* key) {
  const char* v = std::getenv(key);
  if (!v || !is_valid_utf8(v) || !path_exists(v)) return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace

TmuxCtx resolve_ctx(const std::filesystem::path& resource_dir) {
  TmuxCtx ctx;
  if (!resource_dir.empty()) {
    for (const char* dir : {"daemon", "resources/daemon", "_up_/daemon"}) {
      const auto base = resource_dir / dir / "tmux";
      if (!path_exists(base / "bin" / "tmux")) continue;
      ctx.tmux = base / "bin" / "tmux";
      if (path_exists(base / "tmux.conf")) ctx.conf = base / "tmux.conf";
      // A bundled tmux ends the search before the environment is read: without a tmux.conf beside
      // it, conf stays empty even if HALVANE_TMUX_CONF is set.
      return ctx;
    }
  }
  if (auto p = existing_from_env("HALVANE_TMUX")) {
    ctx.tmux = *p;
  } else {
    ctx.tmux = "tmux";
    for (const char* p : {"/opt/homebrew/bin/tmux", "/usr/local/bin/tmux", "/usr/bin/tmux"}) {
      if (path_exists(p)) {
        ctx.tmux = p;
        break;
      }
    }
  }
  ctx.conf = existing_from_env("HALVANE_TMUX_CONF");
  return ctx;
}

bool is_pool_terminal(std::string_view session) {
  // The last marker counts, since a namespace may contain one: "hvn-a--t-b--t-5" is namespace
  // "hvn-a--t-b" with id 5.
  const size_t marker = session.rfind("--t-");
  if (marker == std::string_view::npos || !parse_i64(session.substr(marker + 4))) return false;
  const std::string_view ns = session.substr(0, marker);
  if (ns == "halvane") return true;
  if (ns.size() <= 4 || ns.substr(0, 4) != "hvn-") return false;
  for (char ch : ns) {
    const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                    ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

void sweep_views(const TmuxCtx& ctx) {
  auto listed = tmux::run(ctx, {"list-sessions", "-F", "#{session_name}\t#{session_group_size}"});
  if (!listed.ok()) return;
  for (std::string_view line : output_lines(listed.value())) {
    const std::string_view name = line.substr(0, line.find('\t'));
    // A workspace folder may itself contain the marker; its terminals are never views.
    if (name.find("--view--") == std::string_view::npos || is_pool_terminal(name)) continue;
    tmux::run(ctx, {"kill-session", "-t", std::string(name)});
  }
}

void ViewThreads::spawn(std::function<void()> body) {
  {
    std::lock_guard lock(mu_);
    // Counted before the thread starts, so that a wait_idle right after spawn cannot see zero
    // while the body has yet to run.
    ++running_;
  }
  try {
    // The thread shares ownership of the counter, which therefore outlives a PtyManager destroyed
    // in the meantime.
    std::thread([self = shared_from_this(), body = std::move(body)] {
      body();
      self->finished();
    }).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

void ViewThreads::finished() {
  std::lock_guard lock(mu_);
  --running_;
  cv_.notify_all();
}

bool ViewThreads::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

}  // namespace hvn
