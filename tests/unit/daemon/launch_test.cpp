// Finding the daemon, its environment, starting and stopping the `run` mode, and supervision.
#include "fixture.h"

#include <atomic>
#include <thread>

namespace hvn::test {
namespace {

// Runs the daemon launcher against a fake daemon laid out in a temporary resource folder. The fake
// logs its invocations, so a test can compare three views: the slot in the shared Daemon, the
// processes in /proc and the count of change events. The slot and the wanted flag have separate
// locks, which tests take when they touch those fields directly. Since a child logs some time
// after it is spawned, tests poll or sleep before they count runs. The fixture's tear-down fails a
// test that leaves a logged process behind.
class LaunchTest : public DaemonTest {};

// A candidate needs both node and the entry script. With the script missing from "daemon", the
// search moves on to "resources/daemon"; when both later candidates are complete,
// "resources/daemon" comes before "_up_/daemon".
TEST_F(LaunchTest, TheFirstCandidateHoldingBothFilesIsUsed) {
  struct Case {
    std::vector<FakeLayout> layouts;
    std::string used;  // "" when none qualifies
  };
  const Case cases[] = {
      {{{.candidate = "daemon"}}, "daemon"},
      {{{.candidate = "resources/daemon"}}, "resources/daemon"},
      {{{.candidate = "_up_/daemon"}}, "_up_/daemon"},
      {{{.candidate = "daemon", .script = false}, {.candidate = "resources/daemon"}},
       "resources/daemon"},
      {{{.candidate = "daemon", .node = false}, {.candidate = "_up_/daemon"}}, "_up_/daemon"},
      {{{.candidate = "resources/daemon"}, {.candidate = "_up_/daemon"}}, "resources/daemon"},
      {{{.candidate = "daemon", .script = false}}, ""},
      {{{.candidate = "other"}}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a new folder, so files laid out for an earlier case cannot satisfy a later
    // one.
    const fs::path res = home_.root() / ("res" + std::to_string(n++));
    for (const auto& l : c.layouts) lay_out_daemon(res, l);
    app_.set_resource_dir(res);
    SCOPED_TRACE(res);
    const Result<DaemonCommand> built = build_command(app_);
    if (c.used.empty()) {
      ASSERT_FALSE(built.ok());
      EXPECT_EQ(built.error(), "사이드카를 찾을 수 없습니다(resource_dir=" + res.string() +
                                   "). bundle-sidecar 실행 여부 확인.");
    } else {
      ASSERT_TRUE(built.ok()) << built.error();
      EXPECT_EQ(built.value().program, (res / c.used / "node").string());
      EXPECT_EQ(built.value().script, (res / c.used / kEntryScript).string());
    }
  }
}

TEST_F(LaunchTest, DaemonEnvironmentNamesOnlyToolsThatExist) {
  // These values stand for what the app itself inherited. TMUX must be dropped and the version
  // replaced by the app's own, while the two unset names can then reach the child only through the
  // bundled files.
  const ScopedEnv tmux("TMUX", "/tmp/tmux-0/default,1,0");
  const ScopedEnv own_tmux("HALVANE_TMUX", "/from/app/env");
  const ScopedEnv own_lume("HVN_LUME", std::nullopt);
  const ScopedEnv own_pipe("HVN_H264PIPE", std::nullopt);
  const ScopedEnv version("HVN_APP_VERSION", "9.9.9");
  struct Case {
    FakeLayout layout;
    std::optional<std::string> tmux, lume, h264pipe;  // relative to the daemon dir
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt, std::nullopt},
      {{.tmux = true, .lume = true, .h264pipe = true}, "tmux/bin/tmux", "lume/lume", "h264pipe"},
      {{.candidate = "resources/daemon", .h264pipe = true}, std::nullopt, std::nullopt, "h264pipe"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path res = home_.root() / ("env" + std::to_string(n++));
    const fs::path dir = lay_out_daemon(res, c.layout);
    app_.set_resource_dir(res);
    // Without this the log would still hold the previous case's invocation and the count of one
    // would fail.
    fake_.clear_log();
    ASSERT_TRUE(call("daemon_pair_session", {{"server", nullptr}}).ok());
    const auto inv = invocations("pair-session");
    ASSERT_EQ(inv.size(), 1u);
    const json& env = inv[0].at("env");
    SCOPED_TRACE(to_text(env));
    EXPECT_FALSE(env.contains("TMUX"));
    EXPECT_EQ(env.value("HVN_APP_VERSION", ""), "0.1.422");
    EXPECT_EQ(env.value("HVN_CANONICAL_TERMINAL", ""), "1");
    EXPECT_EQ(env.value("HOME", ""), home_.home().string());
    // A bundled tmux replaces the inherited setting; without one, the inherited path stays.
    EXPECT_EQ(env.value("HALVANE_TMUX", ""),
              c.tmux ? (dir / *c.tmux).string() : std::string("/from/app/env"));
    EXPECT_EQ(env.contains("HVN_LUME"), c.lume.has_value());
    if (c.lume) {
      EXPECT_EQ(env.value("HVN_LUME", ""), (dir / *c.lume).string());
    }
    EXPECT_EQ(env.contains("HVN_H264PIPE"), c.h264pipe.has_value());
    if (c.h264pipe) {
      EXPECT_EQ(env.value("HVN_H264PIPE", ""), (dir / *c.h264pipe).string());
    }
  }
}

// The running count of events is 1 after the first start, still 1 after the second, and 2 after
// the stop. The second start finds the child alive and keeps its pid.
TEST_F(LaunchTest, StartStartStopSendsExactlyTwoEvents) {
  lay_out_daemon(resources_);
  paired(R"(,"deviceId":3,"deviceName":"pc")");
  const ScopedEnv tmux("TMUX", "/tmp/tmux-0/default,1,0");

  Reply r = call("daemon_start");
  ASSERT_TRUE(r.ok()) << r.text();
  EXPECT_EQ(r.text(), R"({"paired":true,"running":true,"device_name":"pc","server":null,"deviceId":3})");
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_EQ(app_.events_named(kDaemonChanged)[0].payload, "null");
  const auto first = child();
  ASSERT_TRUE(first);
  {
    std::lock_guard lock(daemon_->wanted_mu);
    EXPECT_TRUE(daemon_->wanted);
  }

  r = call("daemon_start");
  ASSERT_TRUE(r.ok()) << r.text();
  EXPECT_NE(r.text().find(R"("running":true)"), std::string::npos);
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_EQ(child(), first);

  // The spawn returns before the child has written its log entry, so the entry has to be waited
  // for.
  ASSERT_TRUE(eventually([&] { return invocations("run").size() == 1; }));
  const json run = invocations("run")[0];
  EXPECT_EQ(run.at("argv"), json::array({"run"}));
  EXPECT_FALSE(run.at("env").contains("TMUX"));
  // The pid the child logs for itself equals the one in the slot, so a signal sent to the slot's
  // pid reaches the daemon itself, with no wrapper in between.
  EXPECT_EQ(run.at("pid").get<pid_t>(), *first);

  r = call("daemon_stop");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.text(), R"({"paired":true,"running":false,"device_name":"pc","server":null,"deviceId":3})");
  EXPECT_EQ(changed_events(), 2u);
  EXPECT_FALSE(child());
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*first)));  // killed and reaped
  {
    std::lock_guard lock(daemon_->wanted_mu);
    EXPECT_FALSE(daemon_->wanted);
  }
}

TEST_F(LaunchTest, StartFailuresLeaveEverythingAsItWas) {
  // Not paired: nothing is looked up or started.
  Reply r = call("daemon_start");
  EXPECT_EQ(r.text(), "페어링이 필요합니다.");
  paired();
  // Paired, but no daemon files.
  r = call("daemon_start");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.text(), "사이드카를 찾을 수 없습니다(resource_dir=" + resources_.string() +
                          "). bundle-sidecar 실행 여부 확인.");
  // A `node` that cannot be executed.
  const fs::path d = resources_ / "daemon";
  // Both files are put in place so that the lookup succeeds and the failure comes from the launch
  // itself.
  fs::create_directories((d / kEntryScript).parent_path());
  write_text(d / "node", "not a program");
  // With no execute bit at all the launch gives error 13, for root as well.
  fs::permissions(d / "node", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(fake_daemon_script(), d / kEntryScript);
  r = call("daemon_start");
  EXPECT_EQ(r.text(), "데몬 run 실패: Permission denied (os error 13)");
  EXPECT_EQ(changed_events(), 0u);
  EXPECT_FALSE(child());
  std::lock_guard lock(daemon_->wanted_mu);
  EXPECT_FALSE(daemon_->wanted);
}

TEST_F(LaunchTest, ALeftoverRunChildIsEndedAtStartUpAndThePidFileFollowsTheChild) {
  lay_out_daemon(resources_);
  paired();
  const fs::path pid_file = home_.per_user() / kRunPidFile;
  // An earlier app started a daemon and died without its clean-up: its slot is simply gone.
  const pid_t leftover = [&] {
    // This Daemon goes out of scope without a stop, so its process runs on and the pid file is the
    // remaining record of it.
    Daemon earlier;
    EXPECT_EQ(start_run(app_, earlier), "");
    std::lock_guard lock(earlier.child_mu);
    return earlier.child.value_or(-1);
  }();
  ASSERT_GT(leftover, 0);
  EXPECT_EQ(read_text(pid_file), std::to_string(leftover) + "\n");
  EXPECT_EQ(fs::status(pid_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // The next app's supervisor ends it as it starts, paired or not.
  fs::remove(fake_.config_path());
  {
    // Leaving the block asks the thread to stop and joins it, so the checks below run after the
    // supervisor has finished.
    std::jthread supervisor([&](std::stop_token stop) { run_supervisor(app_, stop); });
    EXPECT_TRUE(eventually([&] { return !running_process(leftover); })) << "the leftover still runs";
  }
  wait_pid(leftover);  // the test started it, so the test reaps it
  EXPECT_FALSE(fs::exists(pid_file));

  paired();
  ASSERT_EQ(start_run(app_, *daemon_), "");
  ASSERT_TRUE(child());
  EXPECT_EQ(read_text(pid_file), std::to_string(*child()) + "\n");
  stop_and_wait(*daemon_);
  EXPECT_FALSE(fs::exists(pid_file));
}

TEST_F(LaunchTest, APidFileNamingAnotherProcessEndsNothing) {
  lay_out_daemon(resources_);
  paired();
  // A pid reused by an unrelated program, and the same daemon script run by another `node`.
  SpawnSpec sleep_spec;
  sleep_spec.program = "/bin/sleep";
  sleep_spec.args = {"30"};
  const pid_t sleeper = spawn_process(sleep_spec).pid;
  fake_.start_run();
  for (const pid_t other : {sleeper, fake_.run_pid()}) {
    SCOPED_TRACE(other);
    // An empty slot for each pid makes the start go through, and with it the look at the pid file
    // written below.
    Daemon fresh;
    write_text(home_.per_user() / kRunPidFile, std::to_string(other) + "\n");
    ASSERT_EQ(start_run(app_, fresh), "");
    // Gives a wrongly sent signal time to take effect before the process is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(running_process(other));
    stop_and_wait(fresh);
  }
  ::kill(sleeper, SIGKILL);
  wait_pid(sleeper);
}

TEST_F(LaunchTest, NothingStartsOnceTheExitCleanUpHasBegun) {
  lay_out_daemon(resources_);
  paired();
  ASSERT_EQ(start_run(app_, *daemon_), "");
  const auto first = child();
  ASSERT_TRUE(first);
  // Ends the child, removes the pid file and also closes the door: later starts return the closing
  // error and a supervisor pass does nothing.
  stop_for_exit(*daemon_);
  EXPECT_FALSE(child());
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(*first)));
  EXPECT_FALSE(fs::exists(home_.per_user() / kRunPidFile));

  EXPECT_EQ(start_run(app_, *daemon_), kClosingError);
  EXPECT_EQ(call("daemon_start").text(), kClosingError);
  {
    std::lock_guard lock(daemon_->wanted_mu);
    daemon_->wanted = true;  // as if a start had slipped in: the supervisor still starts nothing
  }
  supervise_once(app_);
  EXPECT_FALSE(child());
  EXPECT_EQ(changed_events(), 1u);  // the first start's only
}

// The event follows the stop request, not a change of state, so it is sent even with an empty
// slot.
TEST_F(LaunchTest, StopWithoutDaemonStillSendsTheEvent) {
  const Reply r = call("daemon_stop");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.text(), kUnpairedStatus);
  EXPECT_EQ(changed_events(), 1u);
}

TEST_F(LaunchTest, StatusCollectsADaemonThatEnded) {
  lay_out_daemon(resources_);
  paired();
  ASSERT_TRUE(call("daemon_start").ok());
  const pid_t pid = *child();
  ::kill(pid, SIGKILL);
  // No supervisor runs here, so the status calls themselves have to notice the death. They are
  // repeated because the signal may take a moment to work.
  ASSERT_TRUE(eventually([&] {
    return call("daemon_status").text().find(R"("running":false)") != std::string::npos;
  }));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));  // no zombie
}

TEST_F(LaunchTest, StopWithoutWaitingKillsAndForgets) {
  lay_out_daemon(resources_);
  paired();
  ASSERT_TRUE(call("daemon_start").ok());
  const pid_t pid = *child();
  // Empties the slot at once and sends no event of its own, unlike the daemon_stop command.
  stop_no_wait(*daemon_);
  EXPECT_FALSE(child());
  // Killed and, without anyone waiting for it, reaped: no zombie is left for a restart.
  EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
  EXPECT_EQ(changed_events(), 1u);  // the start's only
}

TEST_F(LaunchTest, SupervisorRestartsAKilledDaemonAndRespectsAStop) {
  lay_out_daemon(resources_);
  paired();
  ASSERT_TRUE(call("daemon_start").ok());
  const pid_t first = *child();
  // The first run must have logged before it is killed, or the later count of two runs might never
  // be reached.
  ASSERT_TRUE(eventually([&] { return invocations("run").size() == 1; }));
  std::jthread supervisor([this](std::stop_token st) { run_supervisor(app_, st); });

  const auto killed_at = std::chrono::steady_clock::now();
  ::kill(first, SIGKILL);
  // The second event in total: the start sent the first and the restart sends this one.
  ASSERT_TRUE(app_.wait_for(kDaemonChanged, 2, std::chrono::milliseconds(3500)));
  EXPECT_LT(std::chrono::steady_clock::now() - killed_at, std::chrono::milliseconds(3500));
  const auto second = child();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, first);
  EXPECT_TRUE(running_process(*second));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first)));
  ASSERT_TRUE(eventually([&] { return invocations("run").size() == 2; }));

  // Once stopped, the supervisor leaves it stopped.
  ASSERT_TRUE(call("daemon_stop").ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(3300));
  EXPECT_FALSE(child());
  // Start, restart and stop, one event each.
  EXPECT_EQ(changed_events(), 3u);
  EXPECT_EQ(invocations("run").size(), 2u);
}

TEST_F(LaunchTest, SupervisorWaitsForPairingAndDaemonFiles) {
  lay_out_daemon(resources_);
  {
    std::lock_guard lock(daemon_->wanted_mu);
    daemon_->wanted = true;  // Lost: wanted, no child
  }
  // The unpaired pass starts nothing but leaves the wanted flag set, so the next pass can start
  // the daemon once pairing is there.
  supervise_once(app_);  // not paired
  EXPECT_FALSE(child());
  paired();
  supervise_once(app_);
  ASSERT_TRUE(child());
  EXPECT_EQ(changed_events(), 1u);
  ASSERT_TRUE(eventually([&] { return invocations("run").size() == 1; }));
  supervise_once(app_);  // alive: nothing to do
  EXPECT_EQ(changed_events(), 1u);
  // A second daemon started by mistake would need this time to appear in the log.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(invocations("run").size(), 1u);
}

TEST_F(LaunchTest, ConcurrentStartsAndSupervisionKeepOneDaemon) {
  lay_out_daemon(resources_);
  paired();
  for (int round = 0; round < 6; ++round) {
    // From the second round on, the slot still holds the live daemon of the round before, and the
    // start keeps it.
    ASSERT_TRUE(start_run(app_, *daemon_).empty());
    const pid_t pid = *child();
    ::kill(pid, SIGKILL);
    // The process is dead now, but the slot still names it, so the threads race to replace the
    // same dead child.
    ASSERT_TRUE(eventually([&] { return !running_process(pid); }));
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        if (i % 2) supervise_once(app_);
        else start_run(app_, *daemon_);
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every spawned node has logged
    // Exactly one live daemon, the one in the slot.
    const auto held = child();
    ASSERT_TRUE(held);
    // The log grows over the rounds, so earlier daemons are checked again each time.
    for (const auto& e : invocations("run")) {
      const pid_t p = e.at("pid").get<pid_t>();
      if (p != *held) {
        EXPECT_FALSE(running_process(p)) << "round " << round << ": pid " << p;
      }
    }
  }
}

TEST_F(LaunchTest, AStopDuringASupervisorPassLeavesNoDaemon) {
  lay_out_daemon(resources_);
  paired();
  {
    std::lock_guard lock(daemon_->wanted_mu);
    daemon_->wanted = true;  // Lost: wanted, no child
  }
  // Taken before the thread starts, so the pass is certain to block at the child step.
  std::unique_lock child_lock(daemon_->child_mu);
  std::thread pass([&] { supervise_once(app_); });
  // The pass has read the wanted flag and waits for the child lock; now a stop runs (its child
  // step finds nothing to take) before the pass gets the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  {
    // Taken while child_mu is held here: if the pass kept wanted_mu while waiting for the child
    // lock, the two threads would deadlock.
    std::lock_guard lock(daemon_->wanted_mu);
    daemon_->wanted = false;
  }
  child_lock.unlock();
  pass.join();
  EXPECT_FALSE(child());
  // Whether the pass starts nothing or takes its child back, no event may announce a daemon.
  EXPECT_EQ(changed_events(), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A logged run is allowed here, provided its process has ended.
  for (const auto& e : invocations("run")) {
    EXPECT_FALSE(running_process(e.at("pid").get<pid_t>()));
  }
}

}  // namespace
}  // namespace hvn::test
