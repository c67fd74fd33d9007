#include "base/json.h"

#include "base/text.h"

namespace hvn {

namespace {

// The code unit of a "\uXXXX" escape starting at `pos` (the backslash), or -1.
long escaped_unit(std::string_view text, size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  long unit = 0;
  for (size_t i = pos + 2; i < pos + 6; ++i) {
    const int d = hex_digit_value(text[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

std::string describe_at(std::string_view text, size_t pos, std::string_view what) {
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " +
         std::to_string(pos - line_start + 1) + ": " + std::string(what);
}

// One pass over the text before the parser sees it: refuses nesting deeper than the limit
// (brackets inside strings do not count) and, when asked, rewrites lone surrogate escapes to
// "\uFFFD" (the same length, so positions stay). The parser still judges everything else.
bool prescan(std::string_view text, const JsonReadOptions& options, std::string& rewritten,
             std::string& error) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        const long unit = options.replace_lone_surrogates ? escaped_unit(text, i) : -1;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const long next = escaped_unit(text, i + 6);
          if (next >= 0xDC00 && next <= 0xDFFF) {
            i += 11;  // a whole pair
            continue;
          }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          if (rewritten.empty()) rewritten.assign(text);
          rewritten.replace(i, 6, "\\uFFFD");
          i += 5;
          continue;
        }
        ++i;  // the escaped character
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        error = describe_at(text, i, "nesting deeper than " + std::to_string(kMaxJsonDepth) +
                                         " levels");
        return false;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<json> parse_exact(std::string_view text, std::string* error,
                                const JsonReadOptions& options) {
  std::string why;
  auto fail = [&]() -> std::optional<json> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (text.starts_with("\xEF\xBB\xBF")) {
    // The library would skip a byte-order mark; no peer of ours writes one.
    why = describe_at(text, 0, "syntax error while parsing value - unexpected byte-order mark");
    return fail();
  }
  std::string rewritten;
  if (!prescan(text, options, rewritten, why)) return fail();
  const std::string_view input = rewritten.empty() ? text : std::string_view(rewritten);
  try {
    return json::parse(input.begin(), input.end(), nullptr, /*allow_exceptions=*/true,
                       /*ignore_comments=*/false);
  } catch (const json::exception& e) {
    std::string_view cause = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (cause.starts_with("[")) {
      if (auto end = cause.find("] "); end != std::string_view::npos) cause.remove_prefix(end + 2);
    }
    why = cause;
    return fail();
  }
}

}  // namespace hvn
