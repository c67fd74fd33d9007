/*
 * Wraps the system calls for pseudo-terminals and for the child that runs on one. A caller opens a
 * pair, spawns on its slave path and then talks to the child through the master, closing its own
 * slave descriptor so that the stream can end. Child shares its reaped state between threads under
 * a mutex.
 */
#include "terminal/pty.h"

#include "base/os_error.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace hvn::pty {

Result<Pair> open_pair(uint16_t rows, uint16_t cols) {
  Pair p;
  p.master = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!p.master) return Result<Pair>::fail(os_error_text(errno));
  // The slave side cannot be opened until these two calls have set its access rights and unlocked
  // it.
  if (::grantpt(p.master.get()) != 0 || ::unlockpt(p.master.get()) != 0) {
    return Result<Pair>::fail(os_error_text(errno));
  }
  char name[128];
  if (const int rc = ::ptsname_r(p.master.get(), name, sizeof name); rc != 0) {
    return Result<Pair>::fail(os_error_text(rc));
  }
  p.slave_path = name;
  // O_NOCTTY keeps the terminal from becoming this process's own controlling terminal.
  p.slave = Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!p.slave) return Result<Pair>::fail(os_error_text(errno));
  if (std::string err = resize(p.master.get(), rows, cols); !err.empty()) {
    return Result<Pair>::fail(err);
  }
  return Result<Pair>::ok(std::move(p));
}

std::string resize(int master_fd, uint16_t rows, uint16_t cols) {
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master_fd, TIOCSWINSZ, &ws) != 0) return os_error_text(errno);
  return {};
}

Result<Fd> clone(int fd) {
  Fd dup(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!dup) return Result<Fd>::fail(os_error_text(errno));
  return Result<Fd>::ok(std::move(dup));
}

std::string write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    // The kernel may take fewer bytes than offered; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

ssize_t read_some(int fd, char* buf, size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EIO ? 0 : -1;
  }
}

bool Child::kill(int sig) {
  // The lock spans both the check and the signal, so wait() cannot reap the child and free its pid
  // in between.
  std::lock_guard lock(mu_);
  if (reaped_) return false;
  return ::kill(pid_, sig) == 0;
}

int Child::wait() {
  {
    std::lock_guard lock(mu_);
    if (reaped_) return status_;
  }
  // Wait without reaping first, so that kill() never races with the pid being freed.
  for (;;) {
    siginfo_t info{};
    // This blocks without the lock, so kill() stays usable meanwhile. WNOWAIT leaves the ended
    // child as a zombie, which keeps its pid reserved until the locked section below.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    break;
  }
  std::lock_guard lock(mu_);
  // Several threads may wake from waitid together; the first one reaps and the others return the
  // stored status.
  if (!reaped_) {
    status_ = wait_pid(pid_);
    reaped_ = true;
  }
  return status_;
}

bool Child::reaped() const {
  std::lock_guard lock(mu_);
  return reaped_;
}

Result<std::shared_ptr<Child>> spawn(const Pair& pair, const Command& cmd) {
  using R = Result<std::shared_ptr<Child>>;
  SpawnSpec spec;
  spec.program = cmd.program;
  spec.args = cmd.args;
  spec.env = cmd.env;
  spec.cwd = cmd.cwd;
  spec.terminal = pair.slave_path;
  const Spawned child = spawn_process(spec);
  if (child.pid < 0) return R::fail(os_error_text(child.error));
  return R::ok(std::make_shared<Child>(child.pid));
}

}  // namespace hvn::pty
