// Streams a large output (cat of a generated file, 200 MB by default) through a terminal view
// into an event sink, and through a plain `tmux attach` on a pseudo-terminal that only reads,
// alternately on one private tmux server, and prints the throughput ratio view / plain.
//
//   terminal_bench [megabytes] [rounds]
#include "terminal/context.h"
#include "terminal/naming.h"
#include "terminal/pool.h"
#include "terminal/pty.h"
#include "terminal/tmux.h"
#include "terminal/views.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace hvn;

// Records when output last arrived and how much.
struct Progress {
  // Written by the thread that receives output and read by the one that waits, hence atomic. It
  // stays 0 until the first arrival.
  std::atomic<int64_t> last_ns{0};
  std::atomic<uint64_t> bytes{0};
  void add(size_t n) {
    bytes += n;
    // Stamped after the count, so whoever sees the new time also sees its bytes counted.
    last_ns = Clock::now().time_since_epoch().count();
  }
  // Waits until nothing arrived for `quiet`; the time of the last arrival.
  Clock::time_point settle(std::chrono::milliseconds quiet) {
    for (;;) {
      // Samples the stamp, sleeps, and accepts it if it has not moved. With a quiet time of 300
      // ms, a last arrival at 2.0 s and samples at 1.9 s and 2.2 s, the second one holds and the
      // call returns at 2.5 s with the value 2.0 s, so the waiting is not part of a measured time.
      const int64_t seen = last_ns;
      std::this_thread::sleep_for(quiet);
      if (last_ns == seen) return Clock::time_point(Clock::duration(seen));
    }
  }
};

// The event sink: the payloads are counted and dropped, as a web view would take them.
class SinkApp : public AppHandle {
 public:
  Progress progress;
  void emit(std::string_view, std::string payload) override { progress.add(payload.size()); }
  StateRegistry& states() override { return states_; }
  std::filesystem::path resource_dir() const override { return {}; }
  std::string version() const override { return "bench"; }
  bool post_main(std::function<void()> fn) override {
    // Runs the function at once on the calling thread, as no main loop runs here.
    fn();
    return true;
  }
  void request_exit(std::optional<int>) override {}
  void request_restart() override {}
  void show_main_window() override {}

 private:
  StateRegistry states_;
};

// Lines are 100 bytes with the line feed, and neighbours differ in their padding. A block takes
// 10,486 of them, 1,048,600 bytes.
void make_file(const std::filesystem::path& path, size_t megabytes) {
  std::string block;
  for (int line = 0; block.size() < (1 << 20); ++line) {
    std::string text = "line " + std::to_string(line) + " ";
    while (text.size() < 99) text += static_cast<char>('a' + (text.size() + line) % 26);
    block += text + "\n";
  }
  // Cuts 24 bytes to make exactly 1 MiB, so the last line keeps 76 bytes without a line feed and
  // runs into the first line of the next block.
  block.resize(1 << 20);
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < megabytes; ++i) out << block;
}

// Runs the cat in the session's shell; returns the seconds until the last output arrived.
double run_cat(const TmuxCtx& ctx, const std::string& session, const std::filesystem::path& file, int round,
               Progress& progress) {
  // Lets the first drawing after an attach die down before the clock starts. Its bytes stay in the
  // count.
  progress.settle(std::chrono::milliseconds(300));
  // A channel name of its own per run keeps one run's signal from ending another's wait.
  const std::string channel = "bench-done-" + std::to_string(round);
  const auto t0 = Clock::now();
  // -l types the text literally instead of looking up key names, so Enter needs a call of its own.
  tmux::run(ctx, {"send-keys", "-t", window0_target(session), "-l", "cat '" + file.string() + "'; tmux wait-for -S " + channel});
  tmux::run(ctx, {"send-keys", "-t", window0_target(session), "Enter"});
  tmux::run(ctx, {"wait-for", channel});
  // The signal only says that cat has ended in the shell; the client may still be receiving, so
  // the end is the last arrival.
  const auto end = progress.settle(std::chrono::milliseconds(300));
  return std::chrono::duration<double>(end - t0).count();
}

double plain_attach(const TmuxCtx& ctx, const std::string& session, const std::filesystem::path& file, int round) {
  auto pair = pty::open_pair(40, 120);
  if (!pair.ok()) std::abort();
  pty::Command cmd;
  cmd.program = ctx.tmux.string();
  // ignore-size keeps this client from changing the window size that main has set.
  cmd.args = {"-L", std::string(tmux::kServer), "attach", "-f", "ignore-size", "-t", session_target(session)};
  cmd.env = attach_env(Env::current());
  auto child = pty::spawn(pair.value(), cmd);
  if (!child.ok()) std::abort();
  // Only the child may hold the slave side; with a copy open here, the reader would never see the
  // end after the kill.
  pair.value().slave.reset();
  Progress progress;
  std::thread reader([&] {
    std::vector<char> buf(65536);
    for (;;) {
      const ssize_t n = pty::read_some(pair.value().master.get(), buf.data(), buf.size());
      if (n <= 0) break;
      progress.add(static_cast<size_t>(n));
    }
  });
  const double secs = run_cat(ctx, session, file, round, progress);
  // The kill ends the reader's loop, and the join must come before progress goes out of scope.
  child.value()->kill(SIGKILL);
  reader.join();
  child.value()->wait();
  std::printf("  plain attach: %6.3f s, %8.1f MB of terminal output\n", secs, progress.bytes / 1e6);
  return secs;
}

double view(SinkApp& app, const TmuxCtx& ctx, const std::string& session, int64_t tid,
            const std::filesystem::path& file, int round) {
  auto& mgr = *app.states().try_get<PtyManager>();
  // The sink lives through all rounds, so its count starts again here.
  app.progress.bytes = 0;
  // The same 120 by 40 as the plain attach, with the two numbers in the other order.
  if (!pty_open(app, ctx, mgr, "bench", "", tid, 120, 40, false).ok()) std::abort();
  const double secs = run_cat(ctx, session, file, round, app.progress);
  pty_close(mgr, "bench");
  // Keeps work left over from this view out of the next plain run.
  mgr.threads->wait_idle(std::chrono::seconds(30));
  std::printf("  view:         %6.3f s, %8.1f MB of event payloads\n", secs, app.progress.bytes / 1e6);
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  char tmpl[] = "/tmp/hvnb.XXXXXX";
  const std::filesystem::path root = ::mkdtemp(tmpl);
  std::filesystem::create_directories(root / "home");
  // TMUX_TMPDIR puts the server's socket here, apart from the user's own server, so it must be set
  // before the first tmux call.
  std::filesystem::create_directories(root / "tmux");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("TMUX_TMPDIR", (root / "tmux").c_str(), 1);
  ::unsetenv("TMUX");

  SinkApp app;
  app.states().manage(std::make_shared<PtyManager>());
  const TmuxCtx ctx = resolve_ctx(HVN_RESOURCE_DIR);
  const auto file = root / "data.txt";
  make_file(file, megabytes);

  const int64_t tid = 1'000'001;
  const std::string session = session_name("halvane", tid);
  if (!new_detached_session(ctx, session, root / "home").ok()) return 1;
  tmux::run(ctx, {"resize-window", "-t", window0_target(session), "-x", "120", "-y", "40"});

  std::printf("cat of %zu MB through tmux (%s), %d rounds\n", megabytes, ctx.tmux.c_str(), rounds);
  std::vector<double> plain, ours;
  for (int r = 0; r < rounds; ++r) {
    // Channel numbers are even for plain runs and odd for views: 0 and 1, then 2 and 3.
    plain.push_back(plain_attach(ctx, session, file, 2 * r));
    ours.push_back(view(app, ctx, session, tid, file, 2 * r + 1));
  }
  std::sort(plain.begin(), plain.end());
  std::sort(ours.begin(), ours.end());
  // With an even number of rounds this is the upper of the two middle times.
  const double p = plain[plain.size() / 2], o = ours[ours.size() / 2];
  std::printf("median: plain %.3f s (%.0f MB/s), view %.3f s (%.0f MB/s)\n", p, megabytes / p, o, megabytes / o);
  // Both read the same file, so the throughput ratio is the inverse ratio of times: plain 2.0 s
  // and view 2.5 s give 0.80.
  std::printf("throughput ratio view / plain attach: %.2f\n", p / o);
  std::printf("summary\tterminal view throughput vs plain attach\t%.0f MB/s\t%.0f MB/s\t%.2f\t-\n",
              megabytes / o, megabytes / p, p / o);

  // The server goes first, as its socket and the session's starting folder lie under root.
  tmux::run(ctx, {"kill-server"});
  std::filesystem::remove_all(root);
  return 0;
}
