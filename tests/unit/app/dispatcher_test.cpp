// The dispatcher's rules: exact names, supplied state before arguments, argument types and
// ranges, optional values, and the exact texts of every refusal.
#include "app/dispatcher.h"
#include "app/lifecycle.h"
#include "terminal/context.h"
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace hvn {
namespace {

// Sends calls through dispatchers built on the real command rows but with small recording bodies,
// so what is tested is the checking around a body and not the commands themselves. A call passes
// the name lookup, then the supplied state, then the arguments, and only then reaches the body.
// Recorder is shared by the tests and shows whether a body ran and what it received; SetUp resets
// its run count but leaves the last value. Most tests use call, which waits for the reply, while
// the later ones use dispatch with a queue to control when async work runs.
struct Recorder {
  static inline std::atomic<int> runs{0};
  static inline json last;
};

Reply echo(const Call& c) {
  ++Recorder::runs;
  json out = json::object();
  for (const auto& a : c.row().args) {
    // Copies only the keys the row declares and the call supplies. Extra arguments therefore
    // disappear and optional ones not given stay out, which lets a test compare the result with
    // exactly what the body could see.
    if (c.has(a.key)) out[std::string(a.key)] = c.value(a.key);
  }
  Recorder::last = out;
  return Reply::value(out);
}

Reply fails(const Call&) { return Reply::error("본문 실패: 그대로"); }

// Rows of the real table, with recording bodies.
const BodyEntry kBodies[] = {
    {"pty_resize", echo},   {"pty_open", echo},    {"set_ide_dirty", echo}, {"notif_list", echo},
    {"ui_state_save", echo}, {"preview_sync", echo}, {"fs_search", echo},    {"lan_rpc", echo},
    {"app_version", fails}, {"fs_tree", echo},     {"revoke_device", echo},
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::runs = 0;
    // State is checked before arguments, so without these registrations the argument tests would
    // get a missing-state error instead of the text they expect.
    register_startup_states(app.states());
    app.states().manage(std::make_shared<TmuxCtx>());
  }
  std::string call_error(const std::string& name, const json& args) {
    Reply r = d.call(name, args);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_FALSE(r.ok()) << name << " " << args.dump();
    return r.text();
  }
  // Declared before d, because members are built in this order and the dispatcher is constructed
  // with app. SetUp runs after both exist, so the states are registered later but before the first
  // call.
  test::TestApp app;
  Dispatcher d = test::make_dispatcher(app, kBodies);
};

TEST_F(DispatcherTest, UnknownNamesAreMatchedExactly) {
  // Near misses of a real name: a trailing space, other letter case, a bare prefix and an empty
  // string. For an unknown name dispatch returns false and does not run the callback, so its
  // caller has to produce the answer.
  for (const char* name : {"pty_write", "pty_resize ", "PTY_RESIZE", "pty", "", "daemon_status"}) {
    bool answered = false;
    EXPECT_FALSE(d.dispatch(name, json::object(), [&](Reply) { answered = true; })) << name;
    EXPECT_FALSE(answered);
  }
  // call turns that false into an error reply. The name is quoted as given, so its trailing space
  // makes two spaces in the text.
  EXPECT_EQ(d.call("pty_resize ", {}).text(), "Command pty_resize  not found");
  EXPECT_EQ(Recorder::runs, 0);
}

TEST_F(DispatcherTest, ArgumentErrorTexts) {
  struct Case {
    const char* cmd;
    json args;
    const char* text;
  };
  // The out-of-range numbers sit just past a limit where possible: 4294967296 is the u32 maximum
  // plus one, 2147483648 the i32 maximum plus one, and 9223372036854775808 the i64 maximum plus
  // one, which JSON can still hold as unsigned. Numbers of the right kind but wrong size give
  // "invalid value", while another kind gives "invalid type"; 80.0 is refused for a u16 although
  // it is whole. The string built with length 7 needs that length, or it would end at its embedded
  // zero byte.
  const Case cases[] = {
      {"pty_open", {{"localPath", "/x"}},
       "invalid args `paneId` for command `pty_open`: command pty_open missing required key paneId"},
      // Two keys missing: only the first in the row's order is reported.
      {"pty_resize", json::object(),
       "invalid args `paneId` for command `pty_resize`: command pty_resize missing required key paneId"},
      {"pty_resize", {{"paneId", "p"}, {"cols", 70000}, {"rows", 1}},
       "invalid args `cols` for command `pty_resize`: invalid value: integer `70000`, expected u16"},
      {"pty_resize", {{"paneId", "p"}, {"cols", -1}, {"rows", 1}},
       "invalid args `cols` for command `pty_resize`: invalid value: integer `-1`, expected u16"},
      {"pty_resize", {{"paneId", "p"}, {"cols", 80.5}, {"rows", 1}},
       "invalid args `cols` for command `pty_resize`: invalid type: floating point `80.5`, expected u16"},
      {"pty_resize", {{"paneId", "p"}, {"cols", 80.0}, {"rows", 1}},
       "invalid args `cols` for command `pty_resize`: invalid type: floating point `80.0`, expected u16"},
      {"pty_resize", {{"paneId", "p"}, {"cols", "80"}, {"rows", 1}},
       "invalid args `cols` for command `pty_resize`: invalid type: string \"80\", expected u16"},
      {"pty_resize", {{"paneId", nullptr}, {"cols", 1}, {"rows", 1}},
       "invalid args `paneId` for command `pty_resize`: invalid type: null, expected a string"},
      {"set_ide_dirty", {{"dirty", "true"}},
       "invalid args `dirty` for command `set_ide_dirty`: invalid type: string \"true\", expected a boolean"},
      {"set_ide_dirty", {{"dirty", 1}},
       "invalid args `dirty` for command `set_ide_dirty`: invalid type: integer `1`, expected a boolean"},
      {"set_ide_dirty", {{"dirty", json::array()}},
       "invalid args `dirty` for command `set_ide_dirty`: invalid type: sequence, expected a boolean"},
      {"set_ide_dirty", {{"dirty", json::object()}},
       "invalid args `dirty` for command `set_ide_dirty`: invalid type: map, expected a boolean"},
      {"notif_list", {{"limit", 4294967296LL}},
       "invalid args `limit` for command `notif_list`: invalid value: integer `4294967296`, expected u32"},
      {"fs_tree", {{"rel", ""}, {"depth", 2147483648LL}},
       "invalid args `depth` for command `fs_tree`: invalid value: integer `2147483648`, expected i32"},
      {"revoke_device", {{"deviceId", 9223372036854775808ULL}},
       "invalid args `deviceId` for command `revoke_device`: invalid value: integer `9223372036854775808`, expected i64"},
      {"fs_search", {{"rel", ""}, {"query", "q"}, {"max", -5}},
       "invalid args `max` for command `fs_search`: invalid value: integer `-5`, expected usize"},
      {"preview_sync", {{"paneId", "p"}, {"url", "u"}, {"x", "1"}},
       "invalid args `x` for command `preview_sync`: invalid type: string \"1\", expected f64"},
      // String values in the reader's debug form: escapes, and \u{…} for what does not print.
      {"set_ide_dirty", {{"dirty", std::string("a\0b\t\"\\'", 7)}},
       "invalid args `dirty` for command `set_ide_dirty`: invalid type: string \"a\\0b\\t\\\"\\\\'\", expected a boolean"},
      {"set_ide_dirty", {{"dirty", "\x01\x7f\u0085\u00a0\u200b\u2028\ufeff\U000F0000\U000E0041"}},
       "invalid args `dirty` for command `set_ide_dirty`: invalid type: string "
       "\"\\u{1}\\u{7f}\\u{85}\\u{a0}\\u{200b}\\u{2028}\\u{feff}\\u{f0000}\\u{e0041}\", expected a boolean"},
      // Printing text stays as it is; a combining mark is written out after its base.
      {"set_ide_dirty", {{"dirty", "한글 \u00e9 e\u0301 \U0001F600 \ufffd"}},
       "invalid args `dirty` for command `set_ide_dirty`: invalid type: string "
       "\"한글 \u00e9 e\\u{301} \U0001F600 \ufffd\", expected a boolean"},
      // A snake-case spelling does not stand in for the camel-case key.
      {"pty_open", {{"pane_id", "p"}},
       "invalid args `paneId` for command `pty_open`: command pty_open missing required key paneId"},
      // Arguments that are not an object have no keys.
      {"set_ide_dirty", json::array({true}),
       "invalid args `dirty` for command `set_ide_dirty`: command set_ide_dirty missing required key dirty"},
      {"ui_state_save", json::object(),
       "invalid args `state` for command `ui_state_save`: command ui_state_save missing required key state"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_error(c.cmd, c.args), c.text) << c.cmd << " " << c.args.dump();
  // None of the refused calls above got as far as a body.
  EXPECT_EQ(Recorder::runs, 0);
}

TEST_F(DispatcherTest, AcceptedValuesReachTheBody) {
  struct Case {
    const char* cmd;
    json args;
    json seen;
  };
  // 65535 and 0 are the two ends of u16, and the undeclared key extra is ignored rather than
  // refused. An f64 takes whole numbers such as 1, although a u16 refuses 80.0. The null state is
  // accepted, but has reports it as absent, so echo records an empty object. The lowest i64 is
  // written as a subtraction because its positive counterpart does not fit a long long literal.
  const Case cases[] = {
      {"pty_resize", {{"paneId", "p"}, {"cols", 65535}, {"rows", 0}, {"extra", 1}},
       {{"paneId", "p"}, {"cols", 65535}, {"rows", 0}}},
      // Optional: null and a missing key both mean "not given".
      {"notif_list", {{"limit", nullptr}}, json::object()},
      {"notif_list", json::object(), json::object()},
      {"notif_list", {{"limit", 50}, {"beforeId", -3}}, {{"limit", 50}, {"beforeId", -3}}},
      // A json argument takes null as a value.
      {"ui_state_save", {{"state", nullptr}}, json::object()},
      {"preview_sync", {{"paneId", "p"}, {"url", ""}, {"x", 1}, {"y", 2.5}, {"w", -1}, {"h", 0}, {"visible", false}},
       {{"paneId", "p"}, {"url", ""}, {"x", 1}, {"y", 2.5}, {"w", -1}, {"h", 0}, {"visible", false}}},
      {"revoke_device", {{"deviceId", -9223372036854775807LL - 1}}, {{"deviceId", -9223372036854775807LL - 1}}},
  };
  for (const auto& c : cases) {
    Reply r = d.call(c.cmd, c.args);
    // Stops at the first refusal, since Recorder::last would still hold the value from an earlier
    // case.
    ASSERT_TRUE(r.ok()) << c.cmd << ": " << r.text();
    EXPECT_EQ(Recorder::last, c.seen) << c.cmd;
  }
}

TEST_F(DispatcherTest, BodyErrorsAndBytesPayloads) {
  // The body's own error text reaches the caller unchanged, with no prefix and with its non-ASCII
  // characters intact.
  EXPECT_EQ(call_error("app_version", {}), "본문 실패: 그대로");
  std::string text;
  // The last argument marks the payload as raw bytes. pty_alive has no body in kBodies, so it
  // counts as unknown whatever the payload is.
  ASSERT_TRUE(d.dispatch("pty_alive", {}, [&](Reply r) { text = r.text(); }, true) == false);
  // This command is sync, so text is already filled in when dispatch returns. A bytes payload gets
  // its own message, not the one for a missing key.
  d.dispatch("set_ide_dirty", {}, [&](Reply r) { text = r.text(); }, true);
  EXPECT_EQ(text, "invalid args `dirty` for command `set_ide_dirty`: command set_ide_dirty expected a value "
                  "for key dirty but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, StateIsCheckedBeforeArguments) {
  test::TestApp bare;  // nothing registered
  Dispatcher d2 = test::make_dispatcher(bare, kBodies);
  // The arguments are empty too, so if they were checked first the text would name paneId instead
  // of the state.
  const std::string text = d2.call("pty_resize", json::object()).text();
  // pty_resize takes TmuxCtx first, then PtyManager: the first missing one is named.
  EXPECT_NE(text.find("TmuxCtx"), std::string::npos) << text;
  EXPECT_NE(text.find("pty_resize"), std::string::npos) << text;
  EXPECT_EQ(Recorder::runs, 0);
}

TEST_F(DispatcherTest, SyncAnswersBeforeReturnAsyncOnTheRunner) {
  std::vector<std::function<void()>> queued;
  // This runner stores the job instead of starting a thread, so the test decides when the async
  // part runs.
  Dispatcher d3(command_rows(), kBodies, app, [&](std::function<void()> job) { queued.push_back(std::move(job)); });
  bool sync_answered = false;
  ASSERT_TRUE(d3.dispatch("set_ide_dirty", {{"dirty", true}}, [&](Reply) { sync_answered = true; }));
  EXPECT_TRUE(sync_answered);
  std::string async_text;
  // dispatch returns true although query is missing: the name is known, and the arguments are
  // checked later, inside the queued job.
  ASSERT_TRUE(d3.dispatch("fs_search", {{"rel", ""}}, [&](Reply r) { async_text = r.text(); }));
  EXPECT_TRUE(async_text.empty());
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();  // an async command's argument errors come from its task
  EXPECT_EQ(async_text, "invalid args `query` for command `fs_search`: command fs_search missing required key query");
}

TEST_F(DispatcherTest, BodiesSeeTheCallingWindow) {
  // Commands that act for the main window alone (the preview shield) tell its page from others.
  static const BodyEntry kWindow[] = {{"set_ide_dirty", [](const Call& c) { return Reply::value(json(c.window())); }},
                                      {"fs_search", [](const Call& c) { return Reply::value(json(c.window())); }}};
  std::vector<std::function<void()>> queued;
  Dispatcher dw(command_rows(), kWindow, app, [&](std::function<void()> job) { queued.push_back(std::move(job)); });
  std::vector<std::string> seen;
  // Replies are stored in the order they arrive, which is what the final comparison relies on.
  auto keep = [&](Reply r) { seen.push_back(r.text()); };
  ASSERT_TRUE(dw.dispatch("set_ide_dirty", {{"dirty", true}}, keep, false, "dt-p1"));
  ASSERT_TRUE(dw.dispatch("fs_search", {{"rel", ""}, {"query", "q"}}, keep, false, "main"));
  // With no window given, the body sees an empty label.
  ASSERT_TRUE(dw.dispatch("set_ide_dirty", {{"dirty", true}}, keep));
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  // The fs_search reply comes last although it was sent second, because its job waited in the
  // queue; it still carries the label "main" from its own call. The inner quotes are there because
  // a reply's text is JSON.
  EXPECT_EQ(seen, (std::vector<std::string>{"\"dt-p1\"", "\"\"", "\"main\""}));
}

}  // namespace
}  // namespace hvn
