// The one reader of JSON texts from outside: exact texts only, a nesting limit checked before
// anything is built, the reader's description without the library's tag, and lone surrogates.
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

// Checks the JSON reader by feeding it whole texts and comparing the value or the exact error
// text. The nesting tests build their input from brackets with this helper: a depth of 3 around
// "1" gives "[[[1]]]". Failures go through a second helper that expects a refusal and hands back
// the description, while the surrogate tests turn on a lenient option.
std::string nested(size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The "(none)" start value shows up in the comparison if the reader leaves the error unset. The
// failure message is cut to 80 bytes because some inputs run to 40,000.
std::string error_of(std::string_view text, const JsonReadOptions& options = {}) {
  std::string error = "(none)";
  EXPECT_FALSE(parse_exact(text, &error, options)) << text.substr(0, 80);
  return error;
}

TEST(JsonReadTest, NestingStopsAtTheLimitBeforeAValueIsBuilt) {
  EXPECT_TRUE(parse_exact(nested(kMaxJsonDepth)));
  // An object counts as a level too: 1 for the braces plus 127 for the arrays makes exactly 128.
  EXPECT_TRUE(parse_exact("{\"a\":" + nested(kMaxJsonDepth - 1) + "}"));
  EXPECT_EQ(error_of(nested(kMaxJsonDepth + 1)),
            "parse error at line 1, column 129: nesting deeper than 128 levels");
  EXPECT_EQ(error_of(" \n  " + nested(40'000)),
            "parse error at line 2, column 131: nesting deeper than 128 levels");
  // The second "{" is already a syntax error at column 2, yet column 129 is reported: the depth
  // check runs ahead of the parser. The first 33 characters end just after that column.
  EXPECT_EQ(error_of(std::string(40'000, '{')).substr(0, 33), "parse error at line 1, column 129");
  // Brackets inside strings, escaped quotes included, are text.
  const std::string in_string = "[\"\\\"" + std::string(40'000, '[') + "\"]";
  auto v = parse_exact(in_string);
  ASSERT_TRUE(v);
  // One unescaped quote plus 40,000 brackets.
  EXPECT_EQ((*v)[0].get<std::string>().size(), 40'001u);
  // Closing brackets bring the depth back down.
  EXPECT_TRUE(parse_exact("[" + nested(kMaxJsonDepth - 1) + "," + nested(kMaxJsonDepth - 1) + "]"));
}

TEST(JsonReadTest, FailuresReadAsTheReadersDescription) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
           "input; expected '[', '{', or a literal"},
      {"{\"ok\":true} x", "parse error at line 1, column 13: syntax error while parsing value - "
                          "invalid literal; last read: '\"ok\":true} x'; expected end of input"},
      {"\xEF\xBB\xBF{}", "parse error at line 1, column 1: syntax error while parsing value - "
                         "unexpected byte-order mark"},
      {"\"\\ud83d\"", "parse error at line 1, column 8: syntax error while parsing value - "
                      "invalid string: surrogate U+D800..U+DBFF must be followed by "
                      "U+DC00..U+DFFF; last read: '\"\\ud83d\"'"},
  };
  // Columns count from 1. In the second case the object fills 11 columns and the space is the
  // 12th, so the stray x is at 13.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
  EXPECT_EQ(parse_exact(" \t\r\n{\"a\":[1]}\n "), json({{"a", {1}}}));
}

TEST(JsonReadTest, LoneSurrogatesBecomeReplacementCharactersWhenAsked) {
  const JsonReadOptions lenient{.replace_lone_surrogates = true};
  struct Case {
    std::string text;  // the inside of a JSON string
    std::string value;
  };
  const Case cases[] = {
      {"\\ud83d", "\uFFFD"},
      {"a\\uD83Db", "a\uFFFDb"},
      {"\\ude00", "\uFFFD"},
      {"\\ud83d\\ude00", "\U0001F600"},
      {"\\ud83d\\ud83d\\ude00", "\uFFFD\U0001F600"},
      {"\\ude00\\ud83d", "\uFFFD\uFFFD"},
      {"\\ud83d\\u0041", "\uFFFDA"},
      {"\\\\ud83d", "\\ud83d"},  // an escaped backslash, then plain letters
      {"\\ud83d\\n", "\uFFFD\n"},
      {"\\u00e9\\ud83d", "\u00e9\uFFFD"},
  };
  for (const auto& c : cases) {
    // The escape appears in two values of one text, so a replacement in the first must not upset
    // the reading of the second.
    const std::string text = "{\"k\":\"" + c.text + "\",\"n\":\"" + c.text + "\"}";
    auto v = parse_exact(text, nullptr, lenient);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->at("k").get<std::string>(), c.value) << text;
    EXPECT_EQ(v->at("n").get<std::string>(), c.value) << text;
  }
  // Only surrogate escapes change: other faults stay faults.
  EXPECT_FALSE(parse_exact("\"\\ud83d\\uZZZZ\"", nullptr, lenient));
  // The array is not closed, and the lenient option does not excuse that.
  EXPECT_FALSE(parse_exact("[\"\\ud83d\"", nullptr, lenient));
}

}  // namespace
}  // namespace hvn
