/*
 * Shows tmux sessions in panes by running an attach client on a pseudo-terminal for each view.
 * Opening a view captures the session's history, starts the client, registers a handle, emits the
 * history and then starts a reader thread that forwards output as events. Input and size changes
 * find the handle by pane id in the manager's map, and its mutex guards the map and the handles.
 * Closing kills the client and drops the handle; the reader then sees the stream end, reaps the
 * child and reports the exit. An epoch number keeps an old reader from removing the view that
 * replaced its own.
 */
#include "terminal/views.h"

#include "base/base64.h"
#include "base/home.h"
#include "base/json.h"
#include "base/text.h"
#include "terminal/lease.h"
#include "terminal/naming.h"
#include "terminal/pool.h"
#include "terminal/tmux.h"
#include "terminal/scan.h"

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <vector>

namespace hvn {

namespace {

constexpr std::string_view kClearScrollback = "\x1b[3J";
constexpr size_t kReadSize = 8192;

// The generation of the next view; tells a view from a later one under the same pane id.
std::atomic<uint64_t> PTY_EPOCH{1};

// The attach client's working directory: the workspace folder, or the home directory ("/" without
// one) when the folder is not there. tmux keeps a session whose folder was removed, and the
// client's own directory means nothing to it, so a missing folder must not keep the view shut.
std::filesystem::path attach_dir(const std::string& cwd) {
  std::error_code ec;
  if (std::filesystem::is_directory(cwd, ec)) return cwd;
  return home_dir().value_or("/");
}

// Ends a view's attach client; its reader thread reaps it.
void kill_client(PtyHandle& h) {
  if (h.child) h.child->kill(SIGKILL);
}

void reader_main(AppHandle& app, const TmuxCtx& ctx, const std::string& session, const std::string& pane_id,
                 pty::Fd reader, const std::shared_ptr<pty::Child>& child, uint64_t epoch) {
  const std::string target = window0_target(session);
  std::vector<char> buf(kReadSize, 0);
  ClearScanner scanner;
  for (;;) {
    const ssize_t n = pty::read_some(reader.get(), buf.data(), buf.size());
    if (n <= 0) break;
    const std::string_view chunk(buf.data(), static_cast<size_t>(n));
    // The sequence clears the scrollback of the terminal in the pane only; tmux keeps its own
    // history, which the next replay would bring back.
    if (scanner.feed(chunk)) tmux::run(ctx, {"clear-history", "-t", target});
    // A read can end in the middle of a UTF-8 character, so the bytes travel as base64 and not as
    // text.
    app.emit_waiting("pty://data", payload(DataEvent{pane_id, base64_encode(chunk)}));
  }
  reader.reset();
  // The stream ends when the client is gone; make sure of it and reap it.
  child->kill(SIGKILL);
  child->wait();
  app.emit_waiting("pty://exit", payload(ExitEvent{pane_id}));
  if (auto* mgr = app.states().try_get<PtyManager>()) {
    std::lock_guard lock(mgr->mu);
    // The pane id may already belong to a newer view: a reader with epoch 5 that finds epoch 6
    // here leaves the entry alone.
    if (auto it = mgr->views.find(pane_id); it != mgr->views.end() && it->second.epoch == epoch) {
      mgr->views.erase(it);
    }
  }
}

}  // namespace

// Reduces a line to its visible text, so that prompts differing only in colour or outer spaces
// compare equal. Other escape sequences than CSI stay in the key.
std::string replay_key(std::string_view line) {
  std::string key;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      i = csi_end(line, i);
      continue;
    }
    key += line[i++];
  }
  return std::string(trim_unicode(key));
}

// Takes a line for a prompt when one word contains "@" and one starts with "/" or "~": "ann@box
// ~/src %" qualifies, "ann@box:~/src$" does not, because its single word starts with "a". Reading
// w[0] relies on split_words giving no empty words.
bool is_prompt_key(std::string_view key) {
  bool at = false, path = false;
  for (std::string_view w : split_words(key)) {
    at = at || w.find('@') != std::string_view::npos;
    path = path || w[0] == '/' || w[0] == '~';
  }
  return at && path;
}

// Builds the text that fills the scrollback of a new view. Runs of the same prompt, as left by
// empty commands or redraws, shrink to the first one; a different line in between starts afresh,
// so prompt, prompt, "ls", prompt keeps three lines.
std::string build_replay(std::string_view captured) {
  while (!captured.empty() && captured.back() == '\n') captured.remove_suffix(1);
  std::string body;
  bool first = true;
  std::optional<std::string> remembered;
  for (std::string_view line : split_lines(captured)) {
    std::string key = replay_key(line);
    if (is_prompt_key(key)) {
      if (remembered == key) continue;
      remembered = std::move(key);
    } else {
      remembered.reset();
    }
    // A raw terminal needs "\r" to return to the first column. The flag is used because body can
    // still be empty after a leading blank line, which has to keep its line break.
    if (!first) body += "\r\n";
    body += line;
    first = false;
  }
  std::string replay(kReplayPrefix);
  if (!body.empty()) {
    replay += body;
    replay += "\r\n";
  }
  return replay;
}

bool ClearScanner::feed(std::string_view bytes) {
  // Only the carry and the head of this read can form a sequence across the boundary.
  std::string seam = carry_;
  // With a four-byte sequence, three bytes from each side are enough. If one read ends in ESC "[3"
  // and the next begins with "J", the match shows up here.
  seam.append(bytes.substr(0, kClearScrollback.size() - 1));
  const bool found = seam.find(kClearScrollback) != std::string::npos ||
                     bytes.find(kClearScrollback) != std::string_view::npos;
  if (bytes.size() >= 3) {
    carry_.assign(bytes.substr(bytes.size() - 3));
  } else {
    // A read shorter than three bytes extends the carry, so a sequence arriving one byte at a time
    // is still found.
    carry_.append(bytes);
    if (carry_.size() > 3) carry_.erase(0, carry_.size() - 3);
  }
  return found;
}

std::string payload(const DataEvent& e) {
  std::string out = "{\"paneId\":";
  out += to_text(json(std::string(e.pane_id)));
  // Base64 has no characters that JSON must escape, so it is appended as it is; the pane id goes
  // through the encoder.
  out += ",\"b64\":\"";
  out += e.b64;
  out += "\"}";
  return out;
}

std::string payload(const ExitEvent& e) {
  ordered_json j = ordered_json::object();
  j["paneId"] = std::string(e.pane_id);
  return to_text(j);
}

Env attach_env(Env env) {
  env.unset("TMUX");
  env.set("TERM", "xterm-256color");
  env.set("LANG", "en_US.UTF-8");
  env.set("LC_CTYPE", "en_US.UTF-8");
  // LC_ALL would override both; a non-UTF-8 one makes tmux draw every wide character as "_".
  env.unset("LC_ALL");
  return env;
}

Result<int64_t> pty_open(AppHandle& app, const TmuxCtx& ctx, PtyManager& mgr, const std::string& pane_id,
                         std::string_view local_path, int64_t win_index, uint16_t cols, uint16_t rows,
                         bool replace) {
  using R = Result<int64_t>;
  const Workspace ws = session_for(local_path);
  migrate_legacy_pool(ctx, ws.ns, ws.cwd);
  auto resolved = resolve_tid(ctx, ws.ns, win_index);
  if (!resolved.ok()) return resolved;
  const int64_t tid = resolved.value();
  {
    std::lock_guard lock(mgr.mu);
    if (auto it = mgr.views.find(pane_id); it != mgr.views.end()) {
      // Without `replace` an existing view is left running and no second client starts.
      if (!replace) return R::ok(tid);
      kill_client(it->second);
      mgr.views.erase(it);
    }
  }

  const std::string session = session_name(ws.ns, tid);
  // Lines -10000 to -1 are the history above the visible screen, which tmux draws itself on
  // attaching; "-e" keeps the colours. A failed capture only means an empty history.
  auto captured = tmux::run(ctx, {"capture-pane", "-p", "-e", "-t", window0_target(session), "-S", "-10000",
                                  "-E", "-1"});
  const std::string replay = build_replay(captured.ok() ? captured.value() : std::string());

  auto pair = pty::open_pair(rows, cols);
  if (!pair.ok()) return R::fail("PTY 생성 실패: " + pair.error());
  pty::Command cmd;
  cmd.program = to_valid_utf8(ctx.tmux.native());
  // "ignore-size" keeps this client from affecting the window size by itself. The lone ";" is
  // tmux's command separator, so the same call also sets the global size rule.
  cmd.args = {"-L", std::string(tmux::kServer), "attach", "-f", "ignore-size", "-t", session_target(session),
              ";", "set", "-g", "window-size", "latest"};
  cmd.cwd = attach_dir(to_valid_utf8(ws.cwd.native()));
  cmd.env = attach_env(Env::current());
  auto spawned = pty::spawn(pair.value(), cmd);
  // While this process held the slave open, the master would not report the end after the client
  // exits, and the reader would hang.
  pair.value().slave.reset();
  if (!spawned.ok()) return R::fail("tmux attach 실패: " + spawned.error());
  std::shared_ptr<pty::Child> child = spawned.value();

  // From here a failure must not leave the client behind: end it and reap it.
  auto abandon = [&](std::string error) {
    pair.value().master.reset();
    child->kill(SIGKILL);
    child->wait();
    return R::fail(std::move(error));
  };
  // The reader gets a descriptor of its own, so erasing the view closes the handle's descriptors
  // without pulling this one from under a blocked read.
  auto reader = pty::clone(pair.value().master.get());
  if (!reader.ok()) return abandon("reader 실패: " + reader.error());
  auto writer = pty::clone(pair.value().master.get());
  if (!writer.ok()) return abandon("writer 실패: " + writer.error());

  const uint64_t epoch = PTY_EPOCH.fetch_add(1);
  {
    std::lock_guard lock(mgr.mu);
    PtyHandle h;
    h.master = std::move(pair.value().master);
    h.writer = std::move(writer.value());
    h.child = child;
    h.session = session;
    h.epoch = epoch;
    h.cols = cols;
    h.rows = rows;
    // The lock was free during the capture and the spawn, so another call may have opened this
    // pane meanwhile; the later one wins and the earlier client is ended.
    if (auto it = mgr.views.find(pane_id); it != mgr.views.end()) {
      kill_client(it->second);
      it->second = std::move(h);
    } else {
      mgr.views.emplace(pane_id, std::move(h));
    }
  }
  // Sent before the reader starts, so the history comes ahead of live output, which waits in the
  // pseudo-terminal until then.
  app.emit("pty://data", payload(DataEvent{pane_id, base64_encode(replay)}));

  // A descriptor can only be moved; the shared pointer keeps the lambda copyable, and the thread
  // moves the descriptor out once.
  auto reader_fd = std::make_shared<pty::Fd>(std::move(reader.value()));
  // `app` is captured by reference and has to outlive the thread; the other captures are copies.
  mgr.threads->spawn([&app, ctx, session, pane_id, reader_fd, child, epoch] {
    reader_main(app, ctx, session, pane_id, std::move(*reader_fd), child, epoch);
  });
  return R::ok(tid);
}

Result<bool> pty_write(const TmuxCtx& ctx, PtyManager& mgr, std::string_view pane_id, std::string_view data) {
  std::lock_guard lock(mgr.mu);
  auto it = mgr.views.find(pane_id);
  // Input for a view that has already ended is dropped and counts as success.
  if (it == mgr.views.end()) return Result<bool>::ok(true);
  PtyHandle& h = it->second;
  const Millis now = now_ms();
  if (renewal_due(now, h.last_claim_ms)) {
    claim_controller(ctx, h.session, kOwnHolder);
    h.last_claim_ms = now;
  }
  // After a pause the window may have another size, so the remembered size is applied before the
  // input reaches the program.
  if (idle_due(now, h.last_input_ms)) {
    resize_window(ctx, h.session, h.cols, h.rows);
    pty::resize(h.master.get(), h.rows, h.cols);
  }
  h.last_input_ms = now;
  if (std::string err = pty::write_all(h.writer.get(), data); !err.empty()) {
    return Result<bool>::fail("write 실패: " + err);
  }
  return Result<bool>::ok(true);
}

Result<bool> pty_resize(const TmuxCtx& ctx, PtyManager& mgr, std::string_view pane_id, uint16_t cols,
                        uint16_t rows) {
  std::lock_guard lock(mgr.mu);
  auto it = mgr.views.find(pane_id);
  if (it == mgr.views.end()) return Result<bool>::ok(true);
  PtyHandle& h = it->second;
  // Without the lease the window is left alone and only the new size is stored, for pty_write to
  // apply on later input. If the resize itself fails, the old size stays stored.
  if (lease_allows(ctx, h.session)) {
    claim_controller(ctx, h.session, kOwnHolder);
    h.last_claim_ms = now_ms();
    resize_window(ctx, h.session, cols, rows);
    if (std::string err = pty::resize(h.master.get(), rows, cols); !err.empty()) {
      return Result<bool>::fail("resize 실패: " + err);
    }
  }
  h.cols = cols;
  h.rows = rows;
  return Result<bool>::ok(true);
}

// Ends the attach client only; the tmux session and its shell go on and can be opened again.
void pty_close(PtyManager& mgr, std::string_view pane_id) {
  std::lock_guard lock(mgr.mu);
  if (auto it = mgr.views.find(pane_id); it != mgr.views.end()) {
    kill_client(it->second);
    mgr.views.erase(it);
  }
}

// Tells whether the pane has an entry, which can outlast the client briefly until the reader
// removes it.
bool pty_alive(PtyManager& mgr, std::string_view pane_id) {
  std::lock_guard lock(mgr.mu);
  return mgr.views.find(pane_id) != mgr.views.end();
}

std::optional<std::string> view_session(PtyManager& mgr, std::string_view pane_id) {
  std::lock_guard lock(mgr.mu);
  auto it = mgr.views.find(pane_id);
  if (it == mgr.views.end()) return std::nullopt;
  // Returned as a copy, since the entry may vanish once the lock is released.
  return it->second.session;
}

}  // namespace hvn
