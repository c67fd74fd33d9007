// Dictation with a fake helper at the resource layout's place: its command line, the relayed
// lines, one run at a time, and runs that end promptly however the helper behaves.
#include "fixture.h"

#include "desktop/stt.h"

#include <csignal>
#include <thread>

namespace hvn::test {
namespace {

using namespace std::chrono_literals;

class Dictation : public FsTest {
 protected:
  Dictation() {
    std::signal(SIGPIPE, SIG_IGN);  // as in the app
    app_.set_resource_dir(root() / "res");
  }
  ~Dictation() override {
    // No reader may outlive the application handle it reports to.
    call("stt_cancel", json::object());
    wait_exits(starts_);
  }

  // Installs the helper: a shell script whose body follows a line that records its arguments.
  void helper(const std::string& body, const std::string& place = "daemon/hvn-stt") {
    const fs::path path = put(root() / "res" / place,
                              "#!/bin/sh\necho \"$$ $*\" >> " + (root() / "runs").string() + "\n" + body);
    fs::permissions(path, fs::perms(0755));
  }

  uint64_t start(const std::string& locale = "") {
    const Reply r = call("stt_start", {{"locale", locale}});
    EXPECT_TRUE(r.ok()) << r.text();
    ++starts_;
    return r.ok() ? json::parse(r.text()).get<uint64_t>() : 0;
  }

  // The payloads of `hvn-stt` so far, as parsed values.
  std::vector<json> payloads() {
    std::vector<json> out;
    for (const auto& e : app_.events_named("hvn-stt")) out.push_back(json::parse(e.payload));
    return out;
  }
  bool wait_exits(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      size_t exits = 0;
      for (const auto& p : payloads()) exits += p.value("t", "") == "exit";
      if (exits >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The recorded runs: "<pid> <arguments>" a line.
  std::vector<std::string> runs(size_t n) {
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
      lines.clear();
      std::istringstream in(slurp(root() / "runs"));
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= n) break;
      std::this_thread::sleep_for(10ms);
    }
    return lines;
  }
  static std::string args_of(const std::string& run) { return run.substr(run.find(' ') + 1); }
  static pid_t pid_of(const std::string& run) { return std::stoi(run.substr(0, run.find(' '))); }

  size_t starts_ = 0;
};

TEST_F(Dictation, NoHelperIsUnavailable) {
  EXPECT_EQ(run("stt_start", {{"locale", "ko-KR"}}), "err STT_UNAVAILABLE");
  helper("exit 0\n");
  fs::permissions(root() / "res/daemon/hvn-stt", fs::perms(0644));
  EXPECT_EQ(run("stt_start", {{"locale", ""}}), "err STT_UNAVAILABLE: Permission denied (os error 13)");
  EXPECT_EQ(run("start_dictation", json::object()), "ok false");
  EXPECT_EQ(run("stt_stop", json::object()), "ok null");
  EXPECT_EQ(run("stt_cancel", json::object()), "ok null");
}

// What the page is told before it offers dictation: a helper that stt_start finds and may run.
TEST_F(Dictation, HelperInstalledOnlyWhenStartCanRunIt) {
  const fs::path res = root() / "res";
  EXPECT_FALSE(stt::helper_installed(res));
  helper("exit 0\n", "_up_/daemon/hvn-stt");  // the last of the three places
  EXPECT_TRUE(stt::helper_installed(res));
  helper("exit 0\n");  // the first place, found before the others, but not runnable
  fs::permissions(res / "daemon/hvn-stt", fs::perms(0644));
  EXPECT_FALSE(stt::helper_installed(res));
  EXPECT_EQ(run("stt_start", {{"locale", ""}}), "err STT_UNAVAILABLE: Permission denied (os error 13)");
  EXPECT_FALSE(stt::helper_installed(fs::path()));
}

TEST_F(Dictation, LocaleIsFilteredIntoTheCommandLine) {
  helper("exec sleep 600\n", "_up_/daemon/hvn-stt");  // the last of the three places
  const std::pair<std::string, std::string> cases[] = {
      {"en_US.UTF-8", "--locale en_USUTF-8"},
      {"ko-KR", "--locale ko-KR"},
      {"", ""},
      {".@! ", ""},
      {std::string(30, 'a'), "--locale " + std::string(24, 'a')},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    start(cases[i].first);
    runs(i + 1);  // each helper records itself before the next start ends it
  }
  const auto got = runs(std::size(cases));
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(args_of(got[i]), cases[i].second) << cases[i].first;
}

TEST_F(Dictation, RelaysObjectsWithTheRunIdAndEndsWithExit) {
  helper(R"(printf '%s\n' '[1,2]' 'plain text' '' '{"t":"ready","id":99}' '{"v":0.5,"t":"level"}'
printf '{"text":"안녕","t":"text"}\r\n'
printf '{"t":"end"}'
)");
  const uint64_t id = start("ko-KR");
  ASSERT_TRUE(wait_exits(1));
  std::vector<std::string> texts;
  for (const auto& p : payloads()) texts.push_back(p.dump());
  const std::string n = std::to_string(id);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "{\"id\":" + n + ",\"t\":\"ready\"}",
                       "{\"id\":" + n + ",\"t\":\"level\",\"v\":0.5}",
                       "{\"id\":" + n + ",\"t\":\"text\",\"text\":\"안녕\"}",
                       "{\"id\":" + n + ",\"t\":\"end\"}",
                       "{\"id\":" + n + ",\"t\":\"exit\"}",
                   }));
}

TEST_F(Dictation, StopSendsOneStopLineAndTheHelperFinishes) {
  helper(R"(echo '{"t":"ready"}'
read line
echo "{\"t\":\"got\",\"line\":\"$line\"}"
if read more; then echo '{"t":"more"}'; fi
echo '{"t":"end"}'
)");
  const uint64_t id = start();
  ASSERT_TRUE(app_.wait_for("hvn-stt", 1, 10s));
  EXPECT_EQ(run_within("stt_stop", json::object()), "ok null");
  EXPECT_EQ(run_within("stt_stop", json::object()), "ok null");
  ASSERT_TRUE(wait_exits(1));
  std::vector<std::string> kinds;
  for (const auto& p : payloads()) {
    EXPECT_EQ(p["id"], id);
    kinds.push_back(p["t"].get<std::string>() + (p.contains("line") ? ":" + p["line"].get<std::string>() : ""));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"ready", "got:stop", "end", "exit"}));
}

TEST_F(Dictation, ASecondStartEndsTheFirstRun) {
  helper("echo '{\"t\":\"ready\"}'\nsleep 600\n");  // the sleep shares the helper's output
  const uint64_t first = start("ko-KR");
  ASSERT_TRUE(app_.wait_for("hvn-stt", 1, 10s));
  const uint64_t second = start("ko-KR");
  EXPECT_EQ(second, first + 1);
  ASSERT_TRUE(wait_exits(1));
  const auto got = runs(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(::kill(pid_of(got[0]), 0), 0) << "the first helper still exists";
  json first_exit;
  for (const auto& p : payloads()) {
    if (p["t"] == "exit") first_exit = p;
  }
  EXPECT_EQ(first_exit, (json{{"id", first}, {"t", "exit"}}));
  EXPECT_EQ(::kill(pid_of(got[1]), 0), 0) << "the second helper should still run";
}

TEST_F(Dictation, SilentHelpersNeverHoldTheCommands) {
  // Invalid UTF-8 ends the reading while the helper lives on without a word.
  helper("printf '{\"t\":\"ready\"}\\n\\377\\n'\nsleep 600\n");
  const uint64_t id = start();
  ASSERT_TRUE(wait_exits(1)) << "the run did not end after its invalid line";
  EXPECT_EQ(payloads().back(), (json{{"id", id}, {"t", "exit"}}));
  EXPECT_EQ(run_within("stt_stop", json::object(), 10s), "ok null");
  EXPECT_EQ(run_within("stt_cancel", json::object(), 10s), "ok null");
  EXPECT_NE(::kill(pid_of(runs(1).at(0)), 0), 0) << "the helper was not ended";

  // A helper that never answers is cancelled at once, with whatever it started.
  helper("echo '{\"t\":\"ready\"}'\nsleep 600\n");
  start();
  ASSERT_TRUE(app_.wait_for("hvn-stt", 3, 10s));
  EXPECT_EQ(run_within("stt_cancel", json::object(), 10s), "ok null");
  EXPECT_TRUE(wait_exits(2));
}

TEST_F(Dictation, TheRunEndsWithItsHelperEvenWhenAProcessItStartedHoldsTheOutput) {
  // The background process leaves the helper's process group and keeps its output open.
  helper("echo '{\"t\":\"ready\"}'\nsetsid sleep 600 &\necho $! > " + (root() / "held").string() +
         "\nprintf '{\"t\":\"end\"}'\n");
  const uint64_t id = start();
  const bool ended = wait_exits(1);
  const pid_t holder = std::stoi(slurp(root() / "held"));
  ::kill(holder, SIGKILL);
  ASSERT_TRUE(ended);
  std::vector<std::string> kinds;
  for (const auto& p : payloads()) {
    EXPECT_EQ(p["id"], id);
    kinds.push_back(p["t"]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"ready", "end", "exit"}));
  EXPECT_NE(::kill(pid_of(runs(1).at(0)), 0), 0) << "the helper was not reaped";
}

TEST_F(Dictation, AVeryLongLineIsRelayedWhole) {
  // 8 MB in one line, read 8 KiB at a time: a thousand reads end in one whole record (the search
  // for its end resumes where it stopped).
  helper("printf '{\"t\":\"text\",\"text\":\"'\nhead -c 8000000 /dev/zero | tr '\\0' x\n"
         "printf '\"}\\r\\n{\"t\":\"end\"}\\n'\n");
  start();
  ASSERT_TRUE(app_.wait_for("hvn-stt", 3, 60s));
  const auto got = payloads();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]["text"].get<std::string>(), std::string(8'000'000, 'x'));
  EXPECT_EQ(got[1]["t"], "end");
}

}  // namespace
}  // namespace hvn::test
