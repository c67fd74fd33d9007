// The daemon's shared state and its lifecycle operations used by the shell.
#pragma once

#include "platform/handle.h"

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hvn {

// The daemon's wanted flag and the child of its `run` mode. The two locks are never held
// together; where both are needed the wanted flag's lock comes first.
struct Daemon {
  static constexpr std::string_view kStateName = "Daemon";
  std::mutex wanted_mu;
  bool wanted = false;
  std::mutex child_mu;
  std::optional<pid_t> child;
};

// Starts the `run` mode unless a child is alive; the error text, or empty on success.
std::string start_run(AppHandle& app, Daemon& daemon);
// Clears the wanted flag; takes the child out, kills it and waits for it to end.
void stop_and_wait(Daemon& daemon);
// Clears the wanted flag; takes the child out and kills it without waiting.
void stop_no_wait(Daemon& daemon);
// True when daemon.json holds a device token.
bool is_paired();
// The supervisor loop (every 3 s restarts a wanted, paired daemon whose child has ended).
// Runs on its own thread for the life of the process.
void run_supervisor(AppHandle& app);

}  // namespace hvn
