#include "terminal/pty.h"

#include "base/os_error.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace hvn::pty {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Pair> open_pair(uint16_t rows, uint16_t cols) {
  Pair p;
  p.master = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!p.master) return Result<Pair>::fail(os_error_text(errno));
  if (::grantpt(p.master.get()) != 0 || ::unlockpt(p.master.get()) != 0) {
    return Result<Pair>::fail(os_error_text(errno));
  }
  char name[128];
  if (const int rc = ::ptsname_r(p.master.get(), name, sizeof name); rc != 0) {
    return Result<Pair>::fail(os_error_text(rc));
  }
  p.slave_path = name;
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
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    break;
  }
  std::lock_guard lock(mu_);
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
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child is a session leader by then (setsid comes before the file actions), so opening
  // the slave by its path without O_NOCTTY makes it the controlling terminal.
  posix_spawn_file_actions_addopen(&fa, 0, pair.slave_path.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (cmd.cwd) posix_spawn_file_actions_addchdir_np(&fa, cmd.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(cmd.program.c_str()));
  for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : cmd.env.entries()) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, cmd.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return R::fail(os_error_text(rc));
  return R::ok(std::make_shared<Child>(pid));
}

}  // namespace hvn::pty
