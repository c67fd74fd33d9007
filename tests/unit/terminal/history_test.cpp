// History page arithmetic, rows, modes and strip_ansi.
#include "terminal/history.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Checks the pure text and number helpers behind the terminal history with tables of inputs and
// results; no tmux is run. Page bounds, captured lines, rows, escape stripping and mode flags are
// each tested alone, with the broken and out-of-range inputs beside the ordinary ones.
TEST(HistoryPage, Arithmetic) {
  struct Case {
    int64_t total;
    std::optional<int64_t> before, limit;
    int64_t start, end;
  };
  // The page ends at before, held within 0 and total, and starts limit lines earlier but not below
  // 0. The limit is 200 when absent and is held between 1 and 500: a total of 5000 with limit 777
  // gives 4500 to 5000.
  const Case cases[] = {
      {1000, {}, {}, 800, 1000},
      {1000, 800, {}, 600, 800},
      {1000, 150, 1000, 0, 150},
      {1000, {}, 0, 999, 1000},
      {1000, {}, -7, 999, 1000},
      {1000, -3, {}, 0, 0},
      {1000, 5000, {}, 800, 1000},
      {1000, 0, 10, 0, 0},
      {0, {}, {}, 0, 0},
      {50, {}, 200, 0, 50},
      {5000, {}, 777, 4500, 5000},
      {-5, 10, {}, 0, 0},
  };
  for (const auto& c : cases) {
    const HistoryPage p = history_page(c.total, c.before, c.limit);
    EXPECT_EQ(p.start, c.start) << c.total << " " << c.before.value_or(-1) << " " << c.limit.value_or(-1);
    EXPECT_EQ(p.end, c.end) << c.total << " " << c.before.value_or(-1) << " " << c.limit.value_or(-1);
  }
}

TEST(HistoryRows, CaptureLinesAndRows) {
  EXPECT_TRUE(capture_lines("").empty());
  EXPECT_TRUE(capture_lines("\n").empty());
  // The final newline ends the last line and starts no new one, so a blank line appears only when
  // there is a second newline.
  EXPECT_EQ(capture_lines("a\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(capture_lines("a\n\n"), (std::vector<std::string_view>{"a", ""}));
  EXPECT_EQ(capture_lines("\na"), (std::vector<std::string_view>{"", "a"}));

  // A row with colour codes gets a reset at its end, so its style cannot run into the next row;
  // the plain row below gets none.
  EXPECT_EQ(to_text(history_row("\x1b[32mword\x1b[39m", 5)),
            R"({"ansi":"\u001b[32mword\u001b[39m\u001b[0m","offset":5,"text":"word","wrapped":false})");
  // Trailing carriage returns are dropped from both forms.
  EXPECT_EQ(to_text(history_row("plain\r\r", 0)), R"({"ansi":"plain","offset":0,"text":"plain","wrapped":false})");
  EXPECT_EQ(to_text(history_row("", 9)), R"({"ansi":"","offset":9,"text":"","wrapped":false})");
}

TEST(StripAnsi, Sequences) {
  struct Case {
    std::string in, out;
  };
  // An unfinished sequence swallows the rest of the text. An escape inside a title ends the title,
  // and what follows it is read as a new sequence: in the case with Xy the X survives, while [1m
  // is removed.
  const Case cases[] = {
      {"plain 한글", "plain 한글"},
      {"\x1b[1;31mred\x1b[0m!", "red!"},
      {"\x1b]0;title\x07rest", "rest"},
      {"\x1b]0;title\x1b\\rest", "rest"},
      {"\x1b(B", "B"},
      {"a\x1b", "a"},
      {"\x1b[12", ""},
      {"\x1b]0;no end", ""},
      {"\x1b]0;t\x1bXy", "Xy"},
      {"\x1b]0;t\x1b\x1b[1mz", "z"},
      {"\x1b]0;t\x1b", ""},
      {"\x1b\xed\x95\x9cz", "z"},
      {"\x1b=x\x1b>", "x"},
      {"\x1b\x1bq", "q"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

TEST(Modes, FromTmuxAnswer) {
  struct Case {
    std::string answer;
    bool alt, mouse;
  };
  // Spaces around the whole answer are trimmed but not those after the comma, so "1, 1" leaves the
  // mouse off. Missing fields count as off and extra ones are ignored.
  const Case cases[] = {
      {"1,1\n", true, true}, {"1,0", true, false}, {"0,1", false, true}, {"", false, false},
      {"1, 1", true, false}, {"1", true, false},   {" 1,1 ", true, true},  {"1,1,0", true, true},
  };
  for (const auto& c : cases) {
    const auto j = modes_from(c.answer);
    EXPECT_EQ(j["altScreen"], c.alt) << c.answer;
    EXPECT_EQ(j["mouseTracking"], c.mouse) << c.answer;
  }
  EXPECT_EQ(to_text(modes_from("0,0")), R"({"altScreen":false,"mouseTracking":false})");
}

}  // namespace
}  // namespace hvn
