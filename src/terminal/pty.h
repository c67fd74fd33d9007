// A small pseudo-terminal layer: open a pair of a given size, spawn a program on the slave side
// as the leader of a new session with the slave as its controlling terminal, read, write,
// resize, and signal and reap the child. Every descriptor is close-on-exec.
#pragma once

#include "base/process.h"
#include "base/result.h"
#include "base/unique_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvn::pty {

using Fd = UniqueFd;

// Both sides of a fresh pseudo-terminal.
struct Pair {
  Fd master;
  Fd slave;
  std::string slave_path;
};

// Opens a pair with the window size set (pixel sizes 0). The error is an os error text.
Result<Pair> open_pair(uint16_t rows, uint16_t cols);

// Sets the window size through the master side; "" on success, else the os error text.
std::string resize(int master_fd, uint16_t rows, uint16_t cols);

// A duplicate of a descriptor (close-on-exec), e.g. a second reader of the master side.
Result<Fd> clone(int fd);

// Writes every byte; "" on success, else the os error text.
std::string write_all(int fd, std::string_view bytes);

// One read, retried on EINTR. 0 at the end of the stream; the pty master's EIO (all slave
// descriptors closed) also counts as the end. -1 on any other error.
ssize_t read_some(int fd, char* buf, size_t len);

// A child started on a pseudo-terminal. kill() signals it only while it has not been reaped, so
// a pid reused by another process is never signalled; wait() reaps it once.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Sends `sig` unless the child was reaped; false when nothing was sent.
  bool kill(int sig);
  // Blocks until the child has ended and reaps it; the raw wait status (-1 on error).
  int wait();
  bool reaped() const;

 private:
  const pid_t pid_;
  mutable std::mutex mu_;
  bool reaped_ = false;
  int status_ = -1;
};

struct Command {
  std::string program;  // without "/" it is looked up in the PATH of `env`
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  Env env;
};

// Starts `cmd` with the slave side as standard input, output and error and as its controlling
// terminal, in a new session, signals at their defaults, descriptors >= 3 closed.
Result<std::shared_ptr<Child>> spawn(const Pair& pair, const Command& cmd);

}  // namespace hvn::pty
