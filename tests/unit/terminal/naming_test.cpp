// Namespaces, terminal ids and the parsers of tmux's listings.
#include "terminal/context.h"
#include "terminal/naming.h"
#include "terminal/numbers.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Pins down the names the terminal pool lives by and the text it reads back. A workspace path
// becomes a namespace and a working directory, the namespace and a numeric id become a tmux
// session name, and the listing parser takes ids back out of such names, keeping the lines of one
// namespace. Number parsing is covered too, at both ends of its ranges. The tests share no state
// and start no tmux.
TEST(SessionFor, NamespacesAndWorkingDirectories) {
  struct Case {
    std::string path, ns, cwd;
  };
  // A run of characters outside letters, digits, _ and - becomes one dash, and such dashes at the
  // ends are dropped: p#(touch X) gives p-touch-X. Different folders can thus share a namespace,
  // as a/b, a.b and a b do, while cwd keeps the real path.
  const Case cases[] = {
      {" /Projects/app/ ", "hvn-Projects-app", "/h/Projects/app"},
      {"", "halvane", "/h"},
      {"/", "halvane", "/h"},
      {" \t", "halvane", "/h"},
      {"프로젝트", "hvn-ws", "/h/프로젝트"},
      {"a/b", "hvn-a-b", "/h/a/b"},
      {"a.b", "hvn-a-b", "/h/a.b"},
      {"a b", "hvn-a-b", "/h/a b"},
      {"a-/b", "hvn-a--b", "/h/a-/b"},
      {"..x..", "hvn-x", "/h/..x.."},
      {"My_App-2/src", "hvn-My_App-2-src", "/h/My_App-2/src"},
      {"p#(touch X)", "hvn-p-touch-X", "/h/p#(touch X)"},
      {"x--view--y", "hvn-x--view--y", "/h/x--view--y"},
  };
  for (const auto& c : cases) {
    const Workspace ws = session_for(c.path, "/h");
    EXPECT_EQ(ws.ns, c.ns) << c.path;
    EXPECT_EQ(ws.cwd, c.cwd) << c.path;
  }
  EXPECT_EQ(session_for("proj", "/").cwd, "/proj");
}

TEST(NewTid, CoreArithmeticAndRange) {
  EXPECT_EQ(new_tid_from(0, 0), 1'000'000);
  EXPECT_EQ(new_tid_from(1, 0), 509'952'114);
  EXPECT_EQ(new_tid_from(999'999'999, 12345), 1'896'622'478);
  for (int i = 0; i < 50; ++i) {
    const int64_t id = new_tid();
    // Both ends lie below 2^31-1 (2147483647), so an id fits a signed 32-bit integer.
    EXPECT_GE(id, 1'000'000);
    EXPECT_LE(id, 2'146'483'646);
  }
}

TEST(Names, SessionAndTargets) {
  EXPECT_EQ(session_name("hvn-a", 1000001), "hvn-a--t-1000001");
  EXPECT_EQ(session_target("s"), "=s");
  EXPECT_EQ(window0_target("s"), "=s:0");
  EXPECT_EQ(window_target("s", 3), "=s:3");
  const auto j = to_json(WindowInfo{7, true, "n", "c", "@1"});
  EXPECT_EQ(to_text(j), R"({"index":7,"active":true,"name":"n","command":"c","id":"@1"})");
}

TEST(Numbers, StrictDecimals) {
  EXPECT_EQ(parse_i64("42"), 42);
  EXPECT_EQ(parse_i64("+42"), 42);
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
  // The whole text has to be the number: no blanks, no hex, no bare sign, and one past INT64_MAX
  // fails rather than wraps.
  for (const char* bad : {"", "+", "-", "9223372036854775808", "1 ", " 1", "1x", "0x1"}) {
    EXPECT_FALSE(parse_i64(bad)) << bad;
  }
  EXPECT_EQ(parse_u16("+65535"), 65535);
  EXPECT_FALSE(parse_u16("65536"));
  EXPECT_FALSE(parse_u16("-1"));
  EXPECT_EQ(u128_text(0), "0");
  EXPECT_EQ(u128_text(~Millis{0}), "340282366920938463463374607431768211455");
  EXPECT_EQ(parse_u128("340282366920938463463374607431768211455"), ~Millis{0});
  EXPECT_FALSE(parse_u128("340282366920938463463374607431768211456"));
}

TEST(ParseTerminals, FiltersDedupsAndOrders) {
  const std::string out =
      "hvn-a--t-5\t200\tsecond\tzsh\n"
      "hvn-a--t-5\t200\tother window\tvim\n"    // same session: the first line counts
      "hvn-a--t-3\t200\tfirst\tbash\r\n"        // same time: lower id first; CR dropped
      "hvn-a--t-9\tnot-a-time\tnew\t\n"         // unreadable time sorts first
      "hvn-a--t-7x\t1\tjunk\tsh\n"              // not a number after the marker
      "hvn-ab--t-1\t1\tneighbour\tsh\n"         // another namespace
      "hvn-a\t1\tlegacy\tsh\n"                  // the legacy session itself
      "   \n"
      "hvn-a--t-+4\t100\t name \t cmd\twith tab \n"
      "hvn-a--t-99999999999999999999\t1\tbig\tsh\n"
      "hvn-a--t-2\t300\n";
  const auto list = parse_terminals(out, "hvn-a");
  // Order is by time, then id: the unreadable time, 100, ids 3 and 5 at 200, then 300. The last
  // field keeps its inner tab, and the id text stays as tmux gave it, hvn-a--t-+4, though the
  // index is 4.
  const std::vector<WindowInfo> want = {
      {9, false, "new", "", "hvn-a--t-9"},
      {4, false, "name", "cmd\twith tab", "hvn-a--t-+4"},
      {3, false, "first", "bash", "hvn-a--t-3"},
      {5, false, "second", "zsh", "hvn-a--t-5"},
      {2, false, "", "", "hvn-a--t-2"},
  };
  EXPECT_EQ(list, want);
  EXPECT_TRUE(parse_terminals("", "hvn-a").empty());
}

TEST(ParseWindows, FieldsInOrder) {
  const std::string out =
      "0\t1\t@1\t터미널 1\tzsh\n"
      " 2 \t 1\t@7\t name \tvim\n"
      "x\t0\t@9\n"
      "\n";
  // The input order is index, active, id, name, command; the struct puts the id last. The index is
  // trimmed but the active flag is not, so a 1 with a blank before it reads as false. An
  // unreadable index becomes 0.
  const std::vector<WindowInfo> want = {
      {0, true, "터미널 1", "zsh", "@1"},
      {2, false, "name", "vim", "@7"},
      {0, false, "", "", "@9"},
  };
  EXPECT_EQ(parse_windows(out), want);
}

TEST(PoolTerminalNames, OnlyTheTwoForms) {
  // The last --t- marks the id, so hvn-a--t-1--t-2 ends in id 2, and hvn-a--t--3 in id -3.
  for (const char* yes : {"halvane--t-5", "hvn-x--view--y--t-1000001", "hvn-a--t--3", "hvn-a--t-1--t-2"}) {
    EXPECT_TRUE(is_pool_terminal(yes)) << yes;
  }
  for (const char* no : {"hvn-a--view--p1", "x--view--y", "hvn-a--t-5x", "hvn-a--t-", "hvn---t-1", "hvn-a.b--t-1",
                         "foo--t-1", "hvn-a", "halvane"}) {
    EXPECT_FALSE(is_pool_terminal(no)) << no;
  }
}

}  // namespace
}  // namespace hvn
