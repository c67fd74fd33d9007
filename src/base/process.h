// The one process runner: posix_spawn with an explicit environment, descriptors >= 3 closed in
// the child, signals reset to default, both output pipes drained while the child runs, and the
// child reaped by its own pid.
#pragma once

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
  static Env current();  // a copy of this process's environment
  void set(std::string_view key, std::string_view value);
  void unset(std::string_view key);
  std::optional<std::string> get(std::string_view key) const;
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

enum class Stdio { Null, Pipe, Inherit };

struct SpawnSpec {
  std::string program;             // a path; without "/" it is looked up in PATH (of `env`)
  std::vector<std::string> args;   // argv[1...]; argv[0] is `program`
  std::optional<Env> env;          // nullopt: this process's environment
  std::optional<std::filesystem::path> cwd;
  Stdio in = Stdio::Null, out = Stdio::Pipe, err = Stdio::Pipe;
  bool new_session = false;        // setsid in the child
  // A terminal device (a pseudo-terminal's slave path): opened as standard input, output and
  // error in a new session, so it becomes the child's controlling terminal. `in`, `out` and
  // `err` are then not used.
  std::optional<std::filesystem::path> terminal;
};

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // our ends of the pipes (close-on-exec), -1 when not piped
  int error = 0;                    // errno when the spawn failed (pid == -1)
};

// Starts a child. The caller owns the returned descriptors and must reap the pid.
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
