#include "desktop/stt.h"

#include "base/json.h"
#include "base/os_error.h"
#include "base/process.h"
#include "base/text.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace hvn::stt {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUnavailable = "STT_UNAVAILABLE";
constexpr const char* kEvent = "hvn-stt";
constexpr size_t kLocaleMax = 24;
constexpr size_t kReadChunk = 8192;

// The running helper. It leads a process group of its own, so that ending it also ends whatever
// it started, and nothing it leaves behind keeps its output open.
struct Run {
  pid_t pid = -1;
  UniqueFd in;  // empty once the stop line was sent
  uint64_t id = 0;
};

std::mutex g_mu;
std::optional<Run> g_run;  // guarded by g_mu
std::atomic<uint64_t> g_seq{1};

// Ends a run taken out of the shared slot. Never called with the lock held: the wait must not
// keep the other commands or readers waiting.
void end_run(Run run) {
  run.in.reset();
  ::kill(-run.pid, SIGKILL);
  wait_pid(run.pid);
}

std::optional<Run> take_run(std::optional<uint64_t> only_id = std::nullopt) {
  std::lock_guard lock(g_mu);
  if (!g_run || (only_id && g_run->id != *only_id)) return std::nullopt;
  std::optional<Run> taken = std::move(g_run);
  g_run.reset();
  return taken;
}

std::string locale_arg(std::string_view locale) {
  std::string out;
  for (char c : locale) {
    if (out.size() == kLocaleMax) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (keep) out += c;
  }
  return out;
}

std::optional<fs::path> find_helper(const fs::path& resources) {
  if (resources.empty()) return std::nullopt;
  for (const char* rel : {"daemon/hvn-stt", "resources/daemon/hvn-stt", "_up_/daemon/hvn-stt"}) {
    struct stat st {};
    if (::stat((resources / rel).c_str(), &st) == 0) return resources / rel;
  }
  return std::nullopt;
}

void relay_line(AppHandle& app, std::string_view line, uint64_t id) {
  auto value = parse_exact(line);
  if (!value || !value->is_object()) return;
  (*value)["id"] = id;
  app.emit_waiting(kEvent, to_text(*value));
}

// After the helper ended, what it left in its output is still read, up to this much: a process
// it started may hold the output open and go on writing.
constexpr size_t kDrainAfterEnd = 1 << 20;

// Relays the helper's lines until its output ends, a read fails or a line is not UTF-8, or the
// helper itself ended (`helper`: a descriptor of its process that becomes readable then; a
// process it started may keep the output open for ever); then ends the run if it is still the
// current one and reports its end.
void read_output(AppHandle& app, UniqueFd out, UniqueFd helper, uint64_t id) {
  std::string pending;
  size_t scanned = 0;  // the first bytes of `pending` that hold no line break
  size_t after_end = 0;
  bool helper_ended = false;
  char buf[kReadChunk];
  auto last_line = [&] {
    if (!pending.empty() && is_valid_utf8(pending)) relay_line(app, pending, id);
  };
  for (bool stop = false; !stop;) {
    if (helper) {
      pollfd fds[2] = {{out.get(), POLLIN, 0}, {helper.get(), POLLIN, 0}};
      if (::poll(fds, 2, helper_ended ? 0 : -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents) helper_ended = true;
      if (!fds[0].revents) {
        if (!helper_ended) continue;
        last_line();  // all it left is read
        break;
      }
    }
    const ssize_t n = ::read(out.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) last_line();
      break;
    }
    if (helper_ended && (after_end += static_cast<size_t>(n)) > kDrainAfterEnd) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', std::max(start, scanned))) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!is_valid_utf8(line)) {
        stop = true;
        break;
      }
      relay_line(app, line, id);
    }
    pending.erase(0, start);
    scanned = pending.size();  // a long line is searched once, not again with every read
  }
  out.reset();
  if (auto run = take_run(id)) end_run(std::move(*run));
  app.emit_waiting(kEvent, to_text(json{{"id", id}, {"t", "exit"}}));
}

}  // namespace

bool helper_installed(const fs::path& resources) {
  const auto helper = find_helper(resources);
  return helper && ::access(helper->c_str(), X_OK) == 0;
}

Reply stt_start(const Call& call) {
  const auto helper = find_helper(call.app().resource_dir());
  if (!helper) return Reply::error(kUnavailable);
  stt_cancel(call);

  SpawnSpec spec;
  spec.program = helper->string();
  if (const std::string locale = locale_arg(call.str("locale")); !locale.empty()) {
    spec.args = {"--locale", locale};
  }
  spec.in = Stdio::Pipe;
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Null;
  spec.new_session = true;
  Spawned child = spawn_process(spec);
  if (child.pid < 0) return Reply::error(std::string(kUnavailable) + ": " + os_error_text(child.error));
  if (!child.out) {
    end_run(Run{child.pid, std::move(child.in), 0});
    return Reply::error(kUnavailable);
  }

  // Taken before anyone can reap the helper, so that it is never another process's.
  UniqueFd helper_fd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  const uint64_t id = g_seq.fetch_add(1);
  std::optional<Run> displaced;
  {
    std::lock_guard lock(g_mu);
    displaced = std::exchange(g_run, Run{child.pid, std::move(child.in), id});
  }
  if (displaced) end_run(std::move(*displaced));  // a start that raced with this one

  try {
    std::thread(read_output, std::ref(call.app()), std::move(child.out), std::move(helper_fd), id).detach();
  } catch (const std::system_error&) {
    if (auto run = take_run(id)) end_run(std::move(*run));
    return Reply::error(kUnavailable);
  }
  return Reply::value(json(id));
}

Reply stt_stop(const Call&) {
  UniqueFd in;
  {
    std::lock_guard lock(g_mu);
    if (g_run) in = std::move(g_run->in);
  }
  if (!in) return Reply::null();
  std::string_view line = "stop\n";
  while (!line.empty()) {
    const ssize_t n = ::write(in.get(), line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.remove_prefix(static_cast<size_t>(n));
  }
  return Reply::null();
}

Reply stt_cancel(const Call&) {
  if (auto run = take_run()) end_run(std::move(*run));
  return Reply::null();
}

// There is no system dictation to hand over to on this desktop.
Reply start_dictation(const Call&) { return Reply::value(json(false)); }

}  // namespace hvn::stt
