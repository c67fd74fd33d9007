// One-shot requests on the daemon's socket: the request bytes, the families' allow-lists, the
// fixed requests and how replies are judged, against the fake daemon.
#include "daemon/hvnsock.h"
#include "daemon/relay.h"
#include "fixture.h"

#include <pthread.h>
#include <signal.h>

#include <optional>
#include <thread>

namespace hvn::test {
namespace {

// Starts the fake's `run` process before a test, so its socket is there to connect to. No daemon
// files are laid out, since these commands talk to the socket and run no sub-command. Tests about
// a missing or foreign daemon stop this one first.
class RelayTest : public DaemonTest {
 protected:
  void SetUp() override { fake_.start_run(); }

  // The request lines the fake received, in order.
  std::vector<std::string> requests() const { return fake_.raws("request"); }
};

// Pins the exact bytes sent. Keys are sorted by byte at every depth: "B" (0x42) comes before "a"
// (0x61), and "é", whose first UTF-8 byte is 0xC3, comes after "z". Non-ASCII text goes out as it
// is, while the control character stays escaped, and a single line feed ends the request.
TEST_F(RelayTest, RequestIsOneCompactLineWithKeysInByteOrder) {
  // The keys are deliberately out of order, inside the nested array too, where "b" precedes "a".
  const json args = json::parse(
      R"({"z":{"y":[{"b":1,"a":"é"}],"x":null},"B":true,"a":-1.5,"é":"\u0001"})");
  const Reply r = call("task_local", {{"cmd", "task.list"}, {"args", args}});
  ASSERT_TRUE(r.ok()) << r.text();
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0],
            "{\"args\":{\"B\":true,\"a\":-1.5,\"z\":{\"x\":null,\"y\":[{\"a\":\"é\",\"b\":1}]},"
            "\"é\":\"\\u0001\"},\"cmd\":\"task.list\",\"id\":1}\n");
  // The fake echoes what it parsed: the arguments arrive intact.
  EXPECT_EQ(json::parse(r.text()), json({{"args", args}, {"cmd", "task.list"}}));
}

// These commands take named parameters and build the request themselves, so the table fixes both
// the renaming (wsId becomes workspaceId, mode_poke sends status.poke) and what happens to absent,
// null and blank values.
TEST_F(RelayTest, FixedRequestsBuildTheirArguments) {
  struct Case {
    std::string command;
    json args;
    std::string line;  // without the line feed
  };
  // A null or absent reason becomes "periodic", but an empty one is kept. A blank cwd is left out,
  // while "  work/app " keeps its spaces. lan_rpc sends null params as null, whereas forward_start
  // drops a null e2ee or upstream and still sends e2ee when it is false. The extreme values show
  // that ports 0 and 65535 and the largest signed 64-bit device id pass unchanged.
  const Case cases[] = {
      {"sync_checkpoint", {{"wsId", "w1"}},
       R"({"args":{"reason":"periodic","workspaceId":"w1"},"cmd":"sync.checkpoint","id":1})"},
      {"sync_checkpoint", {{"wsId", "w1"}, {"reason", nullptr}, {"cwd", " \t "}},
       R"({"args":{"reason":"periodic","workspaceId":"w1"},"cmd":"sync.checkpoint","id":1})"},
      {"sync_checkpoint", {{"wsId", "w1"}, {"reason", ""}, {"cwd", "  work/app "}},
       R"({"args":{"cwd":"  work/app ","reason":"","workspaceId":"w1"},"cmd":"sync.checkpoint","id":1})"},
      {"lan_rpc", {{"hostDeviceId", -9}, {"method", "fs.read"}, {"params", nullptr}},
       R"({"args":{"hostDeviceId":-9,"method":"fs.read","params":null},"cmd":"lan.rpc","id":1})"},
      {"lan_rpc", {{"hostDeviceId", 1}, {"method", "m"}, {"params", {{"q", {{"b", 1}, {"a", 2}}}}}},
       R"({"args":{"hostDeviceId":1,"method":"m","params":{"q":{"a":2,"b":1}}},"cmd":"lan.rpc","id":1})"},
      {"lan_status", {{"hostDeviceId", 7}},
       R"({"args":{"hostDeviceId":7},"cmd":"lan.status","id":1})"},
      {"lan_probe", {{"hostDeviceId", 9223372036854775807LL}},
       R"({"args":{"hostDeviceId":9223372036854775807},"cmd":"lan.probe","id":1})"},
      {"mode_poke", {{"cwd", " a b "}, {"tid", -3}},
       R"({"args":{"cwd":" a b ","tid":-3},"cmd":"status.poke","id":1})"},
      {"forward_stop", {{"port", 65535}}, R"({"args":{"port":65535},"cmd":"forward.stop","id":1})"},
      {"forward_start", {{"port", 0}, {"token", "t"}, {"e2ee", nullptr}, {"upstream", nullptr}},
       R"({"args":{"port":0,"token":"t"},"cmd":"forward.start","id":1})"},
      {"forward_start", {{"port", 80}, {"token", "t"}, {"e2ee", false}, {"upstream", {{"h", "x"}}}},
       R"({"args":{"e2ee":false,"port":80,"token":"t","upstream":{"h":"x"}},"cmd":"forward.start","id":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + to_text(c.args));
    // Cleared per row, so that the single request counted below belongs to this call.
    fake_.clear_log();
    const Reply r = call(c.command, c.args);
    EXPECT_TRUE(r.ok()) << r.text();
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0], c.line + "\n");
  }
  // Argument rules are the dispatcher's: nothing is sent.
  fake_.clear_log();
  // 65536 is one above the largest port accepted in the table, and 1.5 is not an integer.
  EXPECT_FALSE(call("forward_stop", {{"port", 65536}}).ok());
  EXPECT_FALSE(call("lan_status", {{"hostDeviceId", 1.5}}).ok());
  EXPECT_TRUE(requests().empty());
}

// Checks which methods a family lets through, and that a refusal is the same whether or not a
// daemon is listening.
TEST_F(RelayTest, AllowListsRefuseBeforeAnyConnection) {
  struct Case {
    std::string command, method;
    json args;
    bool allowed;
  };
  // Arguments for "e2ee.rpc", which wraps another method; families that accept it look at this
  // inner name.
  const json task_rpc = {{"method", "task.list"}};
  // Entries ending in a dot match as prefixes, so "auto." passes, while full names must match
  // exactly: "chat.opens" is refused. Case matters. For "e2ee.rpc" the arguments must be an object
  // with a text method that the family takes, so auto_local accepts dispatch.get but not
  // task.list. auto_local also takes power methods other than power.event, directly or wrapped.
  // emulator_local and review_local refuse the wrapper even around their own methods.
  const std::vector<Case> cases = {
      {"chat_local", "chat.open", json::object(), true},
      {"chat_local", "chat.commands", json::object(), true},
      {"chat_local", "CHAT.OPEN", json::object(), false},
      {"chat_local", "chat.opens", json::object(), false},
      {"chat_local", "chat.", json::object(), false},
      {"power_local", "power.event", json::object(), true},
      {"power_local", "power.status", json::object(), false},
      {"auto_local", "power.event", json::object(), false},
      {"auto_local", "power.status", json::object(), true},
      {"auto_local", "power.", json::object(), true},
      {"auto_local", "auto.", json::object(), true},
      {"auto_local", "dispatch.plan", json::object(), true},
      {"auto_local", "task.list", json::object(), false},
      {"auto_local", "e2ee.rpc", task_rpc, false},
      {"auto_local", "e2ee.rpc", {{"method", "dispatch.get"}}, true},
      {"auto_local", "e2ee.rpc", {{"method", "power.event"}}, false},
      {"task_local", "git.", json::object(), true},
      {"task_local", "git", json::object(), false},
      {"task_local", "task.run.prompt", json::object(), true},
      {"task_local", "e2ee.rpc", task_rpc, true},
      {"task_local", "e2ee.rpc", {{"method", "git.push"}, {"params", {1}}}, true},
      {"task_local", "e2ee.rpc", json::array({task_rpc}), false},
      {"task_local", "e2ee.rpc", {{"method", 5}}, false},
      {"task_local", "e2ee.rpc", json::object(), false},
      {"task_local", "e2ee.rpc", nullptr, false},
      {"orch_local", "orch.runList", json::object(), true},
      {"orch_local", "e2ee.rpc", {{"method", "orch.status"}}, true},
      {"orch_local", "e2ee.rpc", task_rpc, false},
      {"emulator_local", "emulator.list", json::object(), true},
      {"emulator_local", "desktop.status", json::object(), true},
      {"emulator_local", "desktopX", json::object(), false},
      {"emulator_local", "e2ee.rpc", {{"method", "emulator.list"}}, false},
      {"review_local", "review.", json::object(), true},
      {"review_local", "e2ee.rpc", {{"method", "review.get"}}, false},
      {"surface_local", "surface.list", json::object(), true},
      {"surface_local", "Surface.list", json::object(), false},
      {"ports_local", "net.ports", json::object(), true},
      {"ports_local", "net.ports.x", json::object(), false},
      {"agents_local", "agents.list", json::object(), true},
      {"agents_local", "agent.list", json::object(), false},
      {"e2ee_local", "e2ee.rpc", task_rpc, true},
      {"e2ee_local", "e2ee.state", json::object(), true},
      {"e2ee_local", "e2e.state", json::object(), false},
  };
  // The second round repeats the table without a daemon. Refused rows must still say kNotAllowed
  // rather than report a connection failure, which shows that the check comes before connecting.
  for (bool daemon_up : {true, false}) {
    if (!daemon_up) fake_.stop_run();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command + " " + c.method + " " + to_text(c.args));
      fake_.clear_log();
      const Reply r = call(c.command, {{"cmd", c.method}, {"args", c.args}});
      if (!c.allowed) {
        EXPECT_EQ(r.text(), kNotAllowed);
        EXPECT_TRUE(requests().empty());
      } else if (daemon_up) {
        ASSERT_TRUE(r.ok()) << r.text();
        // One request per accepted call: nothing is sent twice.
        ASSERT_EQ(requests().size(), 1u);
        // Forwarded unchanged, "e2ee.rpc" included.
        EXPECT_EQ(requests()[0], request_line(c.method, c.args));
      } else {
        // Error 111 rather than 2: the socket file is still there after the stop, but nobody
        // listens on it.
        EXPECT_EQ(r.text(), "hvn.sock 연결 실패(데몬 미기동?): Connection refused (os error 111)");
      }
    }
  }
  // Argument errors come from the dispatcher, before the allow-list.
  EXPECT_FALSE(call("task_local", {{"cmd", "task.list"}}).ok());
}

// Asks for the limits directly, as waiting them out would take minutes. In this table the method
// matters for the emulator family: desktop.start gets 180 seconds, emulator.list 90.
TEST(FamilyTimeouts, EachFamilyWaitsItsOwnTime) {
  struct Case {
    Family f;
    std::string_view method;
    int secs;
  };
  const Case cases[] = {
      {Family::Power, "power.event", 5},     {Family::Orch, "orch.list", 65},
      {Family::Auto, "auto.list", 35},       {Family::Task, "task.list", 35},
      {Family::Chat, "chat.open", 10},       {Family::Emulator, "emulator.list", 90},
      {Family::Emulator, "desktop.start", 180}, {Family::Review, "review.get", 10},
      {Family::Surface, "surface.list", 10}, {Family::Ports, "net.ports", 10},
      {Family::Agents, "agents.list", 10},   {Family::E2ee, "e2ee.state", 10},
  };
  for (const auto& c : cases) EXPECT_EQ(family_timeout_secs(c.f, c.method), c.secs) << c.method;
}

// Sends the same scripted reply through two families, because they differ in one point:
// review_local puts the reply's code before the error text and agents_local does not.
TEST_F(RelayTest, RepliesAreJudgedByOkErrorAndCode) {
  struct Case {
    json reply;           // what the fake answers
    bool ok;
    std::string coded;    // through review_local (code prefix)
    std::string plain;    // through agents_local (no prefix)
  };
  // Stands in when the reply carries no error text, or one that is not a string.
  const std::string failed = "hvn 명령 실패";
  // Only a literal true in "ok" counts as success; 1 and "true" fail. A missing result reads as
  // null, and results are written out again with sorted keys. Reading stops at the first line feed
  // or at the end of the stream, so later lines are ignored. A code is used if it is a non-empty
  // string, untrimmed: " C " gives " C : bad". It is also put before the fallback text, as the E2
  // row shows.
  const std::vector<Case> cases = {
      {{{"raw", "{\"ok\":true}\n"}}, true, "null", "null"},
      {{{"raw", "{\"ok\":true,\"result\":{\"b\":1,\"a\":[{\"d\":1,\"c\":2}]}}\n"}}, true,
       R"({"a":[{"c":2,"d":1}],"b":1})", R"({"a":[{"c":2,"d":1}],"b":1})"},
      {{{"raw", "{\"ok\":true,\"result\":1}\r\n"}}, true, "1", "1"},
      {{{"raw", " \t{\"ok\":true,\"result\":\"x\"} \n"}}, true, "\"x\"", "\"x\""},
      {{{"raw", "{\"ok\":true,\"result\":1}\n{\"ok\":false}\nmore"}}, true, "1", "1"},
      {{{"raw", "{\"ok\":true,\"result\":2}"}}, true, "2", "2"},  // no line feed, then the end
      {{{"raw", "{\"ok\":1,\"result\":1}\n"}}, false, failed, failed},
      {{{"raw", "{\"ok\":\"true\"}\n"}}, false, failed, failed},
      {{{"raw", "{\"ok\":false,\"error\":\"bad\",\"code\":\"E1\"}\n"}}, false, "E1: bad", "bad"},
      {{{"raw", "{\"ok\":false,\"error\":\"bad\",\"code\":\" C \"}\n"}}, false, " C : bad", "bad"},
      {{{"raw", "{\"ok\":false,\"error\":\"bad\",\"code\":\"\"}\n"}}, false, "bad", "bad"},
      {{{"raw", "{\"ok\":false,\"error\":\"bad\",\"code\":5}\n"}}, false, "bad", "bad"},
      {{{"raw", "{\"ok\":false,\"error\":{\"m\":1},\"code\":\"E2\"}\n"}}, false, "E2: " + failed, failed},
      {{{"raw", "{\"result\":1}\n"}}, false, failed, failed},
      {{{"raw", "[1]\n"}}, false, failed, failed},
      {{{"rawB64", base64_encode("\"\xff\"\n")}}, false,
       "응답 수신 실패: stream did not contain valid UTF-8",
       "응답 수신 실패: stream did not contain valid UTF-8"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = std::to_string(n++);
    // The row number makes method names such as "review.3" and "agents.3". Both pass the
    // allow-lists, which take any name after the prefix, and each finds its own scripted reply.
    fake_.script({{"replies", {{"review." + id, c.reply}, {"agents." + id, c.reply}}}});
    SCOPED_TRACE(to_text(c.reply));
    const Reply coded = call("review_local", {{"cmd", "review." + id}, {"args", json::object()}});
    const Reply plain = call("agents_local", {{"cmd", "agents." + id}, {"args", json::object()}});
    EXPECT_EQ(coded.ok(), c.ok);
    EXPECT_EQ(coded.text(), c.coded);
    EXPECT_EQ(plain.ok(), c.ok);
    EXPECT_EQ(plain.text(), c.plain);
  }
  // Fixed requests never put the code in front.
  fake_.script({{"replies", {{"lan.status", {{"raw", "{\"ok\":false,\"error\":\"bad\",\"code\":\"E\"}\n"}}}}}});
  EXPECT_EQ(call("lan_status", {{"hostDeviceId", 1}}).text(), "bad");
}

// Covers two values on one line, an empty line, a connection closed without an answer, and a byte
// order mark before the value. All end as parse failures, none as an empty success.
TEST_F(RelayTest, RepliesThatAreNotOneJsonValue) {
  const json replies[] = {
      {{"raw", "{\"ok\":true} {\"ok\":true}\n"}},
      {{"raw", "\r\n"}},
      {{"close", true}},
      {{"rawB64", base64_encode("\xEF\xBB\xBF{\"ok\":true}\n")}},
  };
  for (const auto& reply : replies) {
    SCOPED_TRACE(to_text(reply));
    // "*" scripts the answer without naming a method.
    fake_.script({{"replies", {{"*", reply}}}});
    const Reply r = call("surface_local", {{"cmd", "surface.list"}, {"args", json::object()}});
    EXPECT_FALSE(r.ok());
    // Only the start is compared, since the column differs between the replies.
    EXPECT_TRUE(r.text().starts_with("응답 파싱 실패: parse error at line 1, column ")) << r.text();
    // The JSON library begins its messages with an exception id, which must not reach the user.
    EXPECT_EQ(r.text().find("json.exception"), std::string::npos) << r.text();
  }
}

// Nesting is limited to 128 levels. In surface.tree the 129th bracket is the first one too deep,
// hence column 129. In surface.list the outer object is already level 1 and its text before the
// brackets takes 20 characters, so the 128th bracket exceeds the limit, at column 20 + 128 = 148.
TEST_F(RelayTest, DeeplyNestedRepliesAreParseFailures) {
  // The brackets are balanced, so depth alone makes the reply fail.
  const std::string deep = std::string(40'000, '[') + std::string(40'000, ']');
  fake_.script({{"replies", {{"surface.list", {{"raw", "{\"ok\":true,\"result\":" + deep + "}\n"}}},
                             {"surface.tree", {{"raw", deep + "\n"}}}}}});
  for (const char* cmd : {"surface.list", "surface.tree"}) {
    const Reply r = call("surface_local", {{"cmd", cmd}, {"args", json::object()}});
    EXPECT_EQ(r.text(), "응답 파싱 실패: parse error at line 1, column " +
                            std::string(cmd == std::string_view("surface.list") ? "148" : "129") +
                            ": nesting deeper than 128 levels");
  }
  // The process and the daemon link are fine afterwards.
  fake_.script(json::object());
  // Shows that the failure leaves nothing behind: the next request gets a normal answer.
  EXPECT_TRUE(call("surface_local", {{"cmd", "surface.list"}, {"args", json::object()}}).ok());
}

// Checks both sides of the line limit: a 4 MiB result arrives whole, and a line beyond
// kMaxDaemonLine ends in an error instead of being collected without end.
TEST_F(RelayTest, LargeRepliesPassAndEndlessOnesAreCut) {
  // The flood's payload alone is as long as the limit, so the JSON around it takes the line over.
  fake_.script({{"replies", {{"emulator.frame", {{"oversize", 4 << 20}}},
                             {"emulator.flood", {{"oversize", kMaxDaemonLine}}}}}});
  Reply r = call("emulator_local", {{"cmd", "emulator.frame"}, {"args", json::object()}});
  ASSERT_TRUE(r.ok());
  // 4 << 20 is 4,194,304; the two extra bytes are the quotes of a JSON string.
  EXPECT_EQ(r.text().size(), (4u << 20) + 2);
  r = call("emulator_local", {{"cmd", "emulator.flood"}, {"args", json::object()}});
  EXPECT_EQ(r.text(), "응답 수신 실패: line longer than " + std::to_string(kMaxDaemonLine) + " bytes");
}

// Uses power.event because its 5 seconds are the shortest limit in the family table. A receive
// timeout on a socket shows up as EAGAIN, which is error 11.
TEST_F(RelayTest, ASilentDaemonTimesOut) {
  fake_.script({{"replies", {{"power.event", {{"noReply", true}}}}}});
  const auto start = std::chrono::steady_clock::now();
  const Reply r = call("power_local", {{"cmd", "power.event"}, {"args", json::object()}});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.text(), "응답 수신 실패: Resource temporarily unavailable (os error 11)");
  // The lower bound leaves 100 ms for clock and timer rounding; the upper one leaves room for a
  // slow machine but would catch a second full wait.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::milliseconds(7000));
}

// Both requests carry id 1, so the id cannot tell the replies apart; matching them up depends on
// the calls not sharing a connection.
TEST_F(RelayTest, ConcurrentRequestsEachGetTheirOwnReply) {
  // The delay keeps the first request open while the second is sent, so the two overlap.
  fake_.script({{"replies", {{"*", {{"delayMs", 300}}}}}});
  Reply a = Reply::null(), b = Reply::null();
  // Each thread writes its own Reply, and both are read only after the joins, so no lock is
  // needed.
  std::thread ta([&] { a = call("task_local", {{"cmd", "task.get"}, {"args", {{"n", 1}}}}); });
  std::thread tb([&] { b = call("task_local", {{"cmd", "task.get"}, {"args", {{"n", 2}}}}); });
  ta.join();
  tb.join();
  EXPECT_EQ(a.text(), R"({"args":{"n":1},"cmd":"task.get"})");
  EXPECT_EQ(b.text(), R"({"args":{"n":2},"cmd":"task.get"})");
  for (const auto& line : requests()) EXPECT_TRUE(line.ends_with(",\"id\":1}\n")) << line;
}

TEST_F(RelayTest, NoDaemonIsReportedAtOnce) {
  fake_.stop_run();
  // Without the file, connecting fails with ENOENT (2) rather than the refusal (111) that a
  // leftover socket gives.
  fs::remove(fake_.socket_path());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call("e2ee_local", {{"cmd", "e2ee.state"}, {"args", json::object()}}).text(),
            "hvn.sock 연결 실패(데몬 미기동?): No such file or directory (os error 2)");
  EXPECT_EQ(call("lan_probe", {{"hostDeviceId", 1}}).text(),
            "hvn.sock 연결 실패(데몬 미기동?): No such file or directory (os error 2)");
  // The bound covers both calls together, so neither may wait or retry for long when there is no
  // daemon.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A daemon whose listen queue is full keeps connect() waiting; a signal that arrives meanwhile
// must not leave an unconnected socket that passes for a connection.
TEST_F(DaemonTest, AConnectInterruptedBySignalIsMadeAgain) {
  // This test uses the plain DaemonTest fixture and starts no fake, so it makes the socket's
  // folder and listens there itself.
  fs::create_directories(fake_.socket_path().parent_path());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; as addr is zeroed, the path stays
  // terminated.
  std::strncpy(addr.sun_path, fake_.socket_path().c_str(), sizeof addr.sun_path - 1);
  const Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // On Linux a backlog of 0 still admits one pending connection. The queued socket below takes
  // that place, so the next connect() has to wait.
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  const Fd queued(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(queued.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct sigaction quiet {}, old {};
  // An empty handler lets the signal interrupt the system call; the default action of SIGUSR1
  // would end the process.
  quiet.sa_handler = [](int) {};
  // On Linux, SA_RESTART does not resume a connect() on a socket that has a send timeout; such a
  // call still fails with EINTR.
  quiet.sa_flags = SA_RESTART;
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &old), 0);
  // Filled in by the client thread and read only after join(). The optional allows for a result
  // that does not exist yet.
  std::optional<Result<Fd>> conn;
  std::thread client([&] { conn.emplace(hvn_connect()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // waiting for room in the queue
  ::pthread_kill(client.native_handle(), SIGUSR1);
  // The queue is still full at this point, so a renewed attempt has to wait as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Takes the queued connection out, which makes room for the client; joining before this could
  // block for good.
  const Fd first(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  client.join();
  ::sigaction(SIGUSR1, &old, nullptr);

  ASSERT_TRUE(conn && conn->ok()) << (conn ? conn->error() : "");
  ASSERT_TRUE(conn->value().valid());
  // The next connection in the queue has to be the client's, which shows that its socket really
  // reached the listener.
  const Fd second(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(second.valid());
  // A byte sent by one end and read at the other is the actual proof of a connection. MSG_NOSIGNAL
  // turns a broken one into a failed check instead of a SIGPIPE that ends the test program.
  ASSERT_EQ(::send(conn->value().get(), "x", 1, MSG_NOSIGNAL), 1);
  char c = 0;
  EXPECT_EQ(::read(second.get(), &c, 1), 1);
}

// Connecting is not enough: the process at the other end must run as the same user, otherwise the
// call fails as if there were no daemon.
TEST_F(RelayTest, ASocketOfAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the daemon as another user";
  fake_.stop_run();
  // The other user's daemon listens in a folder it can write; its socket is then moved to ours.
  char tmpl[] = "/tmp/hvns.XXXXXX";
  // mkdtemp writes the final name into tmpl, which is why that is a writable array and not a
  // literal.
  const fs::path other = ::mkdtemp(tmpl);
  // mkdtemp creates the folder for its owner alone, so it is opened up for uid 65534 to create the
  // socket in it.
  fs::permissions(other, fs::perms::all);
  fake_.script({{"run", {{"uid", 65534}, {"gid", 65534}, {"sockPath", (other / "s").string()}}}});
  // Does not wait here, because the socket appears at the scripted path; the check below polls for
  // that one.
  fake_.start_run(/*wait=*/false);
  ASSERT_TRUE(eventually([&] { return fs::exists(other / "s"); }));
  // A listening Unix socket stays reachable after its file is renamed, so clients now meet the
  // other user's process at the usual path. The rename needs both folders on one file system.
  fs::rename(other / "s", fake_.socket_path());
  EXPECT_EQ(call("ports_local", {{"cmd", "net.ports"}, {"args", json::object()}}).text(),
            "hvn.sock 연결 실패(데몬 미기동?): socket peer runs as uid 65534, not as uid 0");
  // The daemon is stopped before its folder is deleted.
  fake_.stop_run();
  fs::remove_all(other);
}

}  // namespace
}  // namespace hvn::test
