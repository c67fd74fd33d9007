#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace hvn {

Env Env::current() {
  Env e;
  for (char** p = environ; p && *p; ++p) e.entries_.emplace_back(*p);
  return e;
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

std::string resolve_program(const std::string& program, const std::vector<std::string>& env) {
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
    std::string candidate(end > start ? path.substr(start, end - start) : std::string_view("."));
    candidate += '/';
    candidate += program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Spawned spawn_process(const SpawnSpec& spec) {
  Spawned result;
  const std::vector<std::string> env_entries =
      spec.env ? spec.env->entries() : Env::current().entries();
  const std::string program = resolve_program(spec.program, env_entries);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if ((spec.in == Stdio::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (spec.out == Stdio::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (spec.err == Stdio::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    result.error = errno;
    cleanup();
    return result;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto setup_stdio = [&](Stdio mode, int child_end, int target, int oflag) {
    if (mode == Stdio::Pipe) {
      posix_spawn_file_actions_adddup2(&fa, child_end, target);
    } else if (mode == Stdio::Null) {
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", oflag, 0);
    }
  };
  if (spec.terminal) {
    // setsid comes before the file actions, so opening the terminal without O_NOCTTY makes it
    // the controlling terminal of the new session.
    posix_spawn_file_actions_addopen(&fa, 0, spec.terminal->c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa, 0, 2);
  } else {
    setup_stdio(spec.in, in_pipe[0], 0, O_RDONLY);
    setup_stdio(spec.out, out_pipe[1], 1, O_WRONLY);
    setup_stdio(spec.err, err_pipe[1], 2, O_WRONLY);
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

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env_entries) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    result.error = rc;
    cleanup();
    return result;
  }
  result.pid = pid;
  result.in = in_pipe[1];
  result.out = out_pipe[0];
  result.err = err_pipe[0];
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
  if (child.in >= 0) {
    ::fcntl(child.in, F_SETFL, ::fcntl(child.in, F_GETFL) | O_NONBLOCK);
    if (opts.input.empty()) close_fd(child.in);
  }
  size_t in_off = 0;
  const auto start = std::chrono::steady_clock::now();
  char buf[65536];
  while (child.out >= 0 || child.err >= 0) {
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (child.out >= 0) { idx_out = n; fds[n++] = {child.out, POLLIN, 0}; }
    if (child.err >= 0) { idx_err = n; fds[n++] = {child.err, POLLIN, 0}; }
    if (child.in >= 0) { idx_in = n; fds[n++] = {child.in, POLLOUT, 0}; }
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
    auto drain = [&](int idx, int& fd, std::string& sink) {
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(fd);
      }
    };
    drain(idx_out, child.out, r.out);
    drain(idx_err, child.err, r.err);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = ::write(child.in, opts.input.data() + in_off, opts.input.size() - in_off);
      if (w > 0) in_off += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_off = opts.input.size();
      if (in_off >= opts.input.size()) close_fd(child.in);
    }
  }
  close_fd(child.in);
  close_fd(child.out);
  close_fd(child.err);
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
