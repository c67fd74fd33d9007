// The one process runner: posix_spawn with an explicit environment, descriptors >= 3 closed in
// the child, signals reset to default, both output pipes drained while the child runs, and the
// child reaped by its own pid. A child that must die with this process is forked instead (see
// `SpawnSpec::die_with_parent`).
#pragma once

#include "base/unique_fd.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

// An environment as an ordered list of "KEY=VALUE" entries.
class Env {
 public:
  static Env current();  // a copy of this process's environment, less what is kept from children
  // Leaves `key` out of current() from now on, so out of every child this process starts: a
  // variable set for this process and the engine's own helper processes alone. Call it before
  // any other thread starts.
  static void keep_from_children(std::string_view key);
  static std::vector<std::string> kept_from_children();  // the keys kept so far
  void set(std::string_view key, std::string_view value);
  void unset(std::string_view key);
  std::optional<std::string> get(std::string_view key) const;
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

enum class Stdio { Null, Pipe, Inherit };

struct SpawnSpec {
  // A path; without "/" it is looked up in the absolute entries of PATH (of `env`), never in the
  // current directory: empty and relative entries are skipped.
  std::string program;
  std::vector<std::string> args;   // argv[1...]; argv[0] is `program`
  std::optional<Env> env;          // nullopt: this process's environment
  std::optional<std::filesystem::path> cwd;
  Stdio in = Stdio::Null, out = Stdio::Pipe, err = Stdio::Pipe;
  bool new_session = false;        // setsid in the child
  // A terminal device (a pseudo-terminal's slave path): opened as standard input, output and
  // error in a new session, so it becomes the child's controlling terminal. `in`, `out` and
  // `err` are then not used and no pipe is made.
  std::optional<std::filesystem::path> terminal;
  // The child gets SIGKILL when this process ends, however it ends (a parent-death signal). The
  // signal is tied to the thread that forks, so such children are forked by one thread that
  // lives as long as the process; the caller's thread does not matter.
  bool die_with_parent = false;
};

struct Spawned {
  pid_t pid = -1;
  UniqueFd in, out, err;  // our ends of the pipes (close-on-exec), empty when not piped
  int error = 0;          // errno when the spawn failed (pid == -1)
};

// Starts a child. The caller must reap the pid.
Spawned spawn_process(const SpawnSpec& spec);

struct RunResult {
  int spawn_error = 0;   // errno when the program could not be started; nothing else is valid
  bool exited = false;   // true: exit_code is valid; false: killed by term_signal
  int exit_code = -1;
  int term_signal = 0;
  bool timed_out = false;  // the child was killed because the time-out passed
  std::string out, err;
  bool ok() const { return spawn_error == 0 && exited && exit_code == 0; }
};

struct RunOptions {
  std::string input;                                  // written to stdin (then closed) when set
  bool feed_input = false;
  std::optional<std::chrono::milliseconds> timeout;   // kill (SIGKILL) and reap after this
};

// Runs a child to its end, draining both pipes. Never throws.
RunResult run_process(SpawnSpec spec, const RunOptions& opts = {});

// Waits for a pid (EINTR-safe). Returns the raw wait status, or -1 on error.
int wait_pid(pid_t pid);

}  // namespace hvn
