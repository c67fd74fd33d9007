// Placeholder lifecycle until the daemon link lands: nothing is started.
#include "daemon/daemon.h"

#include "base/process.h"

#include <signal.h>

#include <chrono>
#include <thread>

namespace hvn {

std::string start_run(AppHandle&, Daemon&) { return "daemon not available"; }

void stop_and_wait(Daemon& daemon) {
  { std::lock_guard lock(daemon.wanted_mu); daemon.wanted = false; }
  std::optional<pid_t> child;
  { std::lock_guard lock(daemon.child_mu); child.swap(daemon.child); }
  if (child) {
    ::kill(*child, SIGKILL);
    wait_pid(*child);
  }
}

void stop_no_wait(Daemon& daemon) {
  { std::lock_guard lock(daemon.wanted_mu); daemon.wanted = false; }
  std::optional<pid_t> child;
  { std::lock_guard lock(daemon.child_mu); child.swap(daemon.child); }
  if (child) ::kill(*child, SIGKILL);
}


void run_supervisor(AppHandle&) {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(3));
}

}  // namespace hvn
