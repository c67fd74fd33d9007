// The daemon's shared state, the command line every daemon sub-command runs with, and the
// lifecycle of its long-running `run` mode: start, stop and the supervisor.
#pragma once

#include "base/json.h"
#include "base/process.h"
#include "base/result.h"
#include "platform/handle.h"

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

// The daemon's wanted flag and the child of its `run` mode. The two locks are never held
// together: every operation releases one before it takes the other.
// `child` holds the pid of a process we have not reaped yet: a liveness query that collects the
// exit status empties the slot, so a pid in the slot is never one the system could reuse.
// Once `closing` is set (by the exit clean-up, under `child_mu`) no `run` child is started again.
struct Daemon {
  static constexpr std::string_view kStateName = "Daemon";
  std::mutex wanted_mu;
  bool wanted = false;
  std::mutex child_mu;
  std::optional<pid_t> child;
  bool closing = false;
  std::once_flag leftover_checked;
};

// The file in the per-user directory that names the pid of the running `run` child, so that a
// child left behind by an app that died can be ended by the next one.
inline constexpr std::string_view kRunPidFile = "daemon-run.pid";

// The `start_run` failure once the exit clean-up has begun.
inline constexpr std::string_view kClosingError = "앱 종료 중에는 데몬을 시작할 수 없습니다.";

// The event sent (payload null) after a `run` child was spawned and after `daemon_stop`.
inline constexpr std::string_view kDaemonChanged = "daemon-changed";

// The daemon's command line: `node` and the entry script of the daemon directory, and the
// environment prepared for it. Sub-commands and their options go after the script.
struct DaemonCommand {
  std::string program;  // <D>/node
  std::string script;   // <D>/app/node_modules/@halvane/daemon/index.js
  Env env;
  SpawnSpec spawn_spec(std::vector<std::string> subcommand) const;
};

// Finds the daemon directory under the resource directory ("daemon", "resources/daemon",
// "_up_/daemon", the first holding both `node` and the entry script) and builds the command.
Result<DaemonCommand> build_command(AppHandle& app);

// Starts the `run` mode unless a child is alive; the error text, or empty on success.
std::string start_run(AppHandle& app, Daemon& daemon);
// Clears the wanted flag; takes the child out, kills it and waits for it to end.
void stop_and_wait(Daemon& daemon);
// Clears the wanted flag; takes the child out and kills it without waiting.
void stop_no_wait(Daemon& daemon);
// Takes the child out (the wanted flag untouched), kills it and waits for it to end.
void kill_child_and_wait(Daemon& daemon);
// The exit clean-up's stop: from now on `start_run` and the supervisor start nothing; then as
// stop_and_wait.
void stop_for_exit(Daemon& daemon);

// Once per `Daemon`, before its first `run` child: when the pid file names a live process whose
// command line is this app's `run` command, kills it and waits (up to 2 s) until it has ended.
// A pid that now belongs to any other process is left alone. The start paths call this
// themselves; the supervisor calls it as it starts, so it also happens while not paired.
void end_leftover_run(AppHandle& app, Daemon& daemon);

// The status record {paired, running, device_name, server, deviceId}, in this order.
ordered_json daemon_status(Daemon& daemon);
// stop_and_wait, `daemon-changed`, then the status.
ordered_json daemon_stop(AppHandle& app, Daemon& daemon);

// One pass of the supervisor: when the daemon is wanted, the device paired and the child gone,
// spawns a new `run` child and sends `daemon-changed`.
void supervise_once(AppHandle& app);
// The supervisor loop (every 3 s one pass). Runs on its own thread for the life of the process.
void run_supervisor(AppHandle& app);
// The same loop, ending once `stop` is requested.
void run_supervisor(AppHandle& app, std::stop_token stop);

}  // namespace hvn
