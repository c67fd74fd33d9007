#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace hvn {

namespace {

std::vector<std::string>& kept_keys() {
  static std::vector<std::string> keys;
  return keys;
}

}  // namespace

Env Env::current() {
  Env e;
  for (char** p = environ; p && *p; ++p) e.entries_.emplace_back(*p);
  for (const auto& key : kept_keys()) e.unset(key);
  return e;
}

void Env::keep_from_children(std::string_view key) {
  auto& keys = kept_keys();
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
}

std::vector<std::string> Env::kept_from_children() {
  return kept_keys();
}

void Env::set(std::string_view key, std::string_view value) {
  unset(key);
  std::string entry(key);
  entry += '=';
  entry += value;
  entries_.push_back(std::move(entry));
}

void Env::unset(std::string_view key) {
  std::erase_if(entries_, [&](const std::string& e) {
    return e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=';
  });
}

std::optional<std::string> Env::get(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=') {
      return e.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

namespace {

// The file a program name runs: a name with "/" as it stands; a bare name from the first
// absolute PATH entry that holds it as an executable. Empty and relative entries would run a
// file of whatever the current directory is, so they are skipped. nullopt when nothing matches.
std::optional<std::string> resolve_program(const std::string& program,
                                           const std::vector<std::string>& env) {
  if (program.find('/') != std::string::npos) return program;
  std::string_view path = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& e : env) {
    if (e.rfind("PATH=", 0) == 0) {
      path = std::string_view(e).substr(5);
      break;
    }
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    candidate += '/';
    candidate += program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A descriptor moved above the standard streams, so that setting up the child's streams can
// never overwrite it before it is used.
int above_stdio(UniqueFd& fd) {
  if (fd && fd.get() < 3) fd.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  return fd.get();
}

// A close-on-exec pipe; false (errno set) when it cannot be made.
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.reset(p[0]);
  write_end.reset(p[1]);
  return above_stdio(read_end) >= 0 && above_stdio(write_end) >= 0;
}

// Everything a child needs, made before it starts: the forked child may only call
// async-signal-safe functions.
struct Prepared {
  std::string program;  // resolved
  std::vector<std::string> env_entries;
  std::vector<char*> argv, envp;
  UniqueFd child_in, child_out, child_err;  // the child's ends; empty: see `Stdio`
  UniqueFd in, out, err;                    // ours
};

// Tells the parent why the child could not start, and ends the child.
[[noreturn]] void report_errno_and_exit(int report) {
  const int e = errno;
  [[maybe_unused]] const ssize_t n = ::write(report, &e, sizeof e);
  ::_exit(127);
}

// The forked child: resets signals, sets up its session and streams, asks for SIGKILL when the
// forking thread ends, closes every other descriptor and executes. A failing step writes its
// errno to `report` and ends the child.
[[noreturn]] void exec_forked(const SpawnSpec& spec, const Prepared& p, pid_t parent, int report) {
  auto fail = [report] { report_errno_and_exit(report); };
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // some are refused: fine
  if ((spec.new_session || spec.terminal) && ::setsid() < 0) fail();
  if (spec.terminal) {
    // Opened after setsid without O_NOCTTY: the controlling terminal of the new session.
    const int t = ::open(spec.terminal->c_str(), O_RDWR);
    if (t < 0) fail();
    for (int target = 0; target < 3; ++target) {
      if (t != target && ::dup2(t, target) < 0) fail();
    }
    if (t > 2) ::close(t);
  } else {
    const int from[3] = {p.child_in.get(), p.child_out.get(), p.child_err.get()};
    for (int target = 0; target < 3; ++target) {
      if (from[target] >= 0 && ::dup2(from[target], target) < 0) fail();
    }
  }
  if (spec.cwd && ::chdir(spec.cwd->c_str()) != 0) fail();
  if (spec.die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    // The parent may have ended before the request took effect: then nobody would send it.
    if (::getppid() != parent) ::_exit(127);
  }
  if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
  report_errno_and_exit(report);
}

pid_t fork_child(const SpawnSpec& spec, const Prepared& p, int* error) {
  UniqueFd report_read, report_write;
  if (!make_pipe(report_read, report_write)) {
    *error = errno;
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) exec_forked(spec, p, parent, report_write.get());
  if (pid < 0) {
    *error = errno;
    return -1;
  }
  report_write.reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    wait_pid(pid);
    *error = child_errno;
    return -1;
  }
  return pid;
}

// One thread, alive for the rest of the process, forks every child that must die with it.
// Signals stay blocked on this thread, so none is handled between a fork and the child's reset.
class Forker {
 public:
  static Forker& instance() {
    static Forker* forker = new Forker;  // never destroyed: its thread may outlive static teardown
    return *forker;
  }

  pid_t run(const SpawnSpec& spec, const Prepared& p, int* error) {
    std::packaged_task<pid_t()> task([&] { return fork_child(spec, p, error); });
    std::future<pid_t> done = task.get_future();
    {
      std::lock_guard lock(mu_);
      if (!started_) {
        try {
          std::thread([this] { loop(); }).detach();
          started_ = true;
        } catch (const std::system_error& e) {
          *error = e.code().value() ? e.code().value() : EAGAIN;
          return -1;
        }
      }
      jobs_.push_back(std::move(task));
    }
    cv_.notify_one();
    return done.get();
  }

 private:
  void loop() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      std::packaged_task<pid_t()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<pid_t()>> jobs_;
  bool started_ = false;
};

pid_t posix_spawn_child(const SpawnSpec& spec, Prepared& p, int* error) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (spec.terminal) {
    // setsid comes before the file actions, so opening the terminal without O_NOCTTY makes it
    // the controlling terminal of the new session.
    posix_spawn_file_actions_addopen(&fa, 0, spec.terminal->c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa, 0, 2);
  } else {
    const int from[3] = {p.child_in.get(), p.child_out.get(), p.child_err.get()};
    for (int target = 0; target < 3; ++target) {
      if (from[target] >= 0) posix_spawn_file_actions_adddup2(&fa, from[target], target);
    }
  }
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.new_session || spec.terminal) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, p.program.c_str(), &fa, &attr, p.argv.data(), p.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    *error = rc;
    return -1;
  }
  return pid;
}

}  // namespace

Spawned spawn_process(const SpawnSpec& spec) {
  Spawned result;
  Prepared p;
  p.env_entries = spec.env ? spec.env->entries() : Env::current().entries();
  std::optional<std::string> program = resolve_program(spec.program, p.env_entries);
  if (!program) {
    result.error = ENOENT;
    return result;
  }
  p.program = std::move(*program);

  if (!spec.terminal) {
    // Our end and the child's end of each stream: a pipe, the null device, or nothing (the
    // child inherits ours).
    struct Stream {
      Stdio mode;
      bool child_reads;
      UniqueFd& ours;
      UniqueFd& theirs;
    };
    const Stream streams[] = {{spec.in, true, p.in, p.child_in},
                              {spec.out, false, p.out, p.child_out},
                              {spec.err, false, p.err, p.child_err}};
    for (const Stream& s : streams) {
      bool ok = true;
      if (s.mode == Stdio::Pipe) {
        ok = s.child_reads ? make_pipe(s.theirs, s.ours) : make_pipe(s.ours, s.theirs);
      } else if (s.mode == Stdio::Null) {
        s.theirs.reset(::open("/dev/null", (s.child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
        ok = above_stdio(s.theirs) >= 0;
      }
      if (!ok) {
        result.error = errno;
        return result;
      }
    }
  }

  p.argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) p.argv.push_back(const_cast<char*>(a.c_str()));
  p.argv.push_back(nullptr);
  for (const auto& e : p.env_entries) p.envp.push_back(const_cast<char*>(e.c_str()));
  p.envp.push_back(nullptr);

  int error = 0;
  const pid_t pid = spec.die_with_parent ? Forker::instance().run(spec, p, &error)
                                         : posix_spawn_child(spec, p, &error);
  if (pid < 0) {
    result.error = error;
    return result;
  }
  result.pid = pid;
  result.in = std::move(p.in);
  result.out = std::move(p.out);
  result.err = std::move(p.err);
  return result;
}

int wait_pid(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

RunResult run_process(SpawnSpec spec, const RunOptions& opts) {
  RunResult r;
  spec.in = opts.feed_input ? Stdio::Pipe : Stdio::Null;
  spec.out = Stdio::Pipe;
  spec.err = Stdio::Pipe;
  Spawned child = spawn_process(spec);
  if (child.pid < 0) {
    r.spawn_error = child.error ? child.error : ENOENT;
    return r;
  }
  if (child.in) {
    ::fcntl(child.in.get(), F_SETFL, ::fcntl(child.in.get(), F_GETFL) | O_NONBLOCK);
    if (opts.input.empty()) child.in.reset();
  }
  size_t in_off = 0;
  const auto start = std::chrono::steady_clock::now();
  char buf[65536];
  while (child.out || child.err) {
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (child.out) { idx_out = n; fds[n++] = {child.out.get(), POLLIN, 0}; }
    if (child.err) { idx_err = n; fds[n++] = {child.err.get(), POLLIN, 0}; }
    if (child.in) { idx_in = n; fds[n++] = {child.in.get(), POLLOUT, 0}; }
    int wait_ms = -1;
    if (opts.timeout) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      if (elapsed >= *opts.timeout) {
        ::kill(child.pid, SIGKILL);
        r.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>((*opts.timeout - elapsed).count());
    }
    const int pr = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (pr < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, UniqueFd& fd, std::string& sink) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(idx_out, child.out, r.out);
    drain(idx_err, child.err, r.err);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w =
          ::write(child.in.get(), opts.input.data() + in_off, opts.input.size() - in_off);
      if (w > 0) in_off += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_off = opts.input.size();
      if (in_off >= opts.input.size()) child.in.reset();
    }
  }
  child.in.reset();
  child.out.reset();
  child.err.reset();
  const int status = wait_pid(child.pid);
  if (status >= 0 && WIFEXITED(status)) {
    r.exited = true;
    r.exit_code = WEXITSTATUS(status);
  } else if (status >= 0 && WIFSIGNALED(status)) {
    r.term_signal = WTERMSIG(status);
  }
  return r;
}

}  // namespace hvn
