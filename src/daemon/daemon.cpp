#include "daemon/daemon.h"

#include "base/files.h"
#include "base/home.h"
#include "base/os_error.h"
#include "daemon/config.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

namespace hvn {

namespace {

constexpr std::string_view kCandidates[] = {"daemon", "resources/daemon", "_up_/daemon"};
constexpr std::string_view kEntryScript = "app/node_modules/@halvane/daemon/index.js";

bool file_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

enum class ChildState { None, Running, Exited, QueryFailed };

// Asks without blocking whether the held child has exited; collecting its exit status empties
// the slot. The caller holds `child_mu`.
ChildState query_child(Daemon& d) {
  if (!d.child) return ChildState::None;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(*d.child, &status, WNOHANG);
    if (r == 0) return ChildState::Running;
    if (r == *d.child) {
      d.child.reset();
      return ChildState::Exited;
    }
    if (errno == EINTR) continue;
    return ChildState::QueryFailed;
  }
}

void emit_changed(AppHandle& app) { app.emit(kDaemonChanged, "null"); }

std::optional<std::filesystem::path> run_pid_path() {
  auto dir = per_user_dir();
  if (!dir) return std::nullopt;
  return *dir / kRunPidFile;
}

std::optional<pid_t> recorded_run_pid() {
  const auto path = run_pid_path();
  if (!path) return std::nullopt;
  const auto text = read_file(*path);
  if (!text) return std::nullopt;
  pid_t pid = 0;
  const char* end = text->data() + text->size();
  const auto [rest, ec] = std::from_chars(text->data(), end, pid);
  if (ec != std::errc() || pid <= 1 || (rest != end && *rest != '\n')) return std::nullopt;
  return pid;
}

// Failures are ignored: without the file a leftover child cannot be found, nothing more.
void record_run_pid(pid_t pid) {
  if (!ensure_per_user_dir()) return;
  if (const auto path = run_pid_path()) {
    (void)write_file_atomic(*path, std::to_string(pid) + "\n", 0600);
  }
}

void forget_run_pid(pid_t pid) {
  if (recorded_run_pid() == pid) {
    std::error_code ec;
    std::filesystem::remove(*run_pid_path(), ec);
  }
}

// Spawns the `run` mode: the child inherits our standard streams and is killed by the system
// when this process ends, however it ends.
pid_t spawn_run(const DaemonCommand& cmd, int* error) {
  SpawnSpec spec = cmd.spawn_spec({"run"});
  spec.in = spec.out = spec.err = Stdio::Inherit;
  spec.die_with_parent = true;
  const Spawned s = spawn_process(spec);
  *error = s.error;
  if (s.pid > 0) record_run_pid(s.pid);
  return s.pid;
}

// Kills a child taken out of the slot and, with `wait`, waits for it; the pid file then no
// longer names it.
void end_child(pid_t pid, bool wait) {
  ::kill(pid, SIGKILL);
  if (wait) {
    wait_pid(pid);
  } else {
    // Nobody waits here, yet the process is still reaped: a restart re-executes this program in
    // the same process, where a child left unreaped would stay a zombie for its whole life.
    try {
      std::thread([pid] { wait_pid(pid); }).detach();
    } catch (const std::system_error&) {
    }
  }
  forget_run_pid(pid);
}

// A process that exists and has not ended (a zombie has).
bool process_running(pid_t pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

void set_wanted(Daemon& d, bool value) {
  std::lock_guard lock(d.wanted_mu);
  d.wanted = value;
}

bool is_wanted(Daemon& d) {
  std::lock_guard lock(d.wanted_mu);
  return d.wanted;
}

}  // namespace

SpawnSpec DaemonCommand::spawn_spec(std::vector<std::string> subcommand) const {
  SpawnSpec s;
  s.program = program;
  s.args.reserve(subcommand.size() + 1);
  s.args.push_back(script);
  for (auto& a : subcommand) s.args.push_back(std::move(a));
  s.env = env;
  return s;
}

Result<DaemonCommand> build_command(AppHandle& app) {
  const std::filesystem::path res = app.resource_dir();
  if (res.empty()) {
    return Result<DaemonCommand>::fail("resource_dir 해석 실패: unknown resource directory");
  }
  std::optional<std::filesystem::path> dir;
  for (std::string_view name : kCandidates) {
    const auto d = res / name;
    if (file_exists(d / "node") && file_exists(d / kEntryScript)) {
      dir = d;
      break;
    }
  }
  if (!dir) {
    return Result<DaemonCommand>::fail("사이드카를 찾을 수 없습니다(resource_dir=" + res.string() +
                                       "). bundle-sidecar 실행 여부 확인.");
  }
  DaemonCommand cmd;
  cmd.program = (*dir / "node").string();
  cmd.script = (*dir / kEntryScript).string();
  cmd.env = Env::current();
  cmd.env.unset("TMUX");
  cmd.env.set("HVN_APP_VERSION", app.version());
  cmd.env.set("HVN_CANONICAL_TERMINAL", "1");
  const std::pair<const char*, const char*> tools[] = {
      {"HALVANE_TMUX", "tmux/bin/tmux"}, {"HVN_LUME", "lume/lume"}, {"HVN_H264PIPE", "h264pipe"}};
  for (const auto& [var, rel] : tools) {
    const auto p = *dir / rel;
    if (file_exists(p)) cmd.env.set(var, p.string());
  }
  return Result<DaemonCommand>::ok(std::move(cmd));
}

std::string start_run(AppHandle& app, Daemon& daemon) {
  if (auto why = pairing_refusal("페어링이 필요합니다.")) return *why;
  end_leftover_run(app, daemon);
  {
    // Held from the liveness query through the store: two callers start one child.
    std::lock_guard lock(daemon.child_mu);
    if (daemon.closing) return std::string(kClosingError);
    if (query_child(daemon) == ChildState::Running) return {};
    Result<DaemonCommand> built = build_command(app);
    if (!built.ok()) return built.error();
    int err = 0;
    const pid_t pid = spawn_run(built.value(), &err);
    if (pid < 0) return "데몬 run 실패: " + os_error_text(err);
    daemon.child = pid;
  }
  set_wanted(daemon, true);
  emit_changed(app);
  return {};
}

void stop_and_wait(Daemon& daemon) {
  set_wanted(daemon, false);
  kill_child_and_wait(daemon);
}

void kill_child_and_wait(Daemon& daemon) {
  std::lock_guard lock(daemon.child_mu);
  std::optional<pid_t> child;
  child.swap(daemon.child);
  if (child) end_child(*child, true);
}

void stop_no_wait(Daemon& daemon) {
  set_wanted(daemon, false);
  std::lock_guard lock(daemon.child_mu);
  std::optional<pid_t> child;
  child.swap(daemon.child);
  if (child) end_child(*child, false);
}

void stop_for_exit(Daemon& daemon) {
  {
    std::lock_guard lock(daemon.child_mu);
    daemon.closing = true;
  }
  stop_and_wait(daemon);
}

void end_leftover_run(AppHandle& app, Daemon& daemon) {
  std::call_once(daemon.leftover_checked, [&] {
    const auto pid = recorded_run_pid();
    if (!pid) return;
    const Result<DaemonCommand> built = build_command(app);
    if (!built.ok()) return;  // nothing to tell our daemon from another program
    std::string expected;
    for (const std::string& arg : {built.value().program, built.value().script, std::string("run")}) {
      expected += arg;
      expected += '\0';
    }
    if (read_file("/proc/" + std::to_string(*pid) + "/cmdline") == expected) {
      ::kill(*pid, SIGKILL);
      // Not our child: its end shows in /proc once the system has taken it down.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (process_running(*pid) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    std::error_code ec;
    std::filesystem::remove(*run_pid_path(), ec);
  });
}

ordered_json daemon_status(Daemon& daemon) {
  bool running = false;
  {
    std::lock_guard lock(daemon.child_mu);
    running = query_child(daemon) == ChildState::Running;
  }
  const auto cfg = read_config();
  auto or_null = [](auto v) { return v ? ordered_json(*v) : ordered_json(); };
  ordered_json status = ordered_json::object();
  status["paired"] = is_paired(cfg);
  status["running"] = running;
  status["device_name"] = or_null(config_string(cfg, "deviceName"));
  status["server"] = or_null(config_string(cfg, "serverUrl"));
  status["deviceId"] = or_null(config_i64(cfg, "deviceId"));
  return status;
}

ordered_json daemon_stop(AppHandle& app, Daemon& daemon) {
  stop_and_wait(daemon);
  emit_changed(app);
  return daemon_status(daemon);
}

void supervise_once(AppHandle& app) {
  Daemon* daemon = app.states().try_get<Daemon>();
  if (!daemon || !is_wanted(*daemon)) return;
  end_leftover_run(app, *daemon);
  pid_t spawned = -1;
  {
    // Held from the liveness query through spawn and store, as start_run does, so the two can
    // never start two daemons.
    std::lock_guard lock(daemon->child_mu);
    if (daemon->closing) return;
    const ChildState state = query_child(*daemon);
    if (state == ChildState::Running || state == ChildState::QueryFailed) return;
    if (!is_paired()) return;
    Result<DaemonCommand> built = build_command(app);
    if (!built.ok()) return;
    int err = 0;
    spawned = spawn_run(built.value(), &err);
    if (spawned < 0) return;
    daemon->child = spawned;
  }
  // A stop that ran between the wanted check and the spawn has already emptied the slot and
  // would leave this child running unwanted: take it back.
  if (!is_wanted(*daemon)) {
    std::lock_guard lock(daemon->child_mu);
    if (daemon->child == spawned) {
      daemon->child.reset();
      end_child(spawned, true);
    }
    return;
  }
  emit_changed(app);
}

void run_supervisor(AppHandle& app, std::stop_token stop) {
  if (Daemon* daemon = app.states().try_get<Daemon>()) end_leftover_run(app, *daemon);
  std::mutex mu;
  std::condition_variable_any cv;
  for (;;) {
    {
      std::unique_lock lock(mu);
      cv.wait_for(lock, stop, std::chrono::seconds(3), [] { return false; });
      if (stop.stop_requested()) return;
    }
    supervise_once(app);
  }
}

void run_supervisor(AppHandle& app) { run_supervisor(app, std::stop_token{}); }

}  // namespace hvn
