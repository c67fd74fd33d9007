/*
 * Cuts terminal text into pieces in single forward passes. The words and lines are views into the
 * caller's text, so that text has to outlive them.
 */
#include "terminal/scan.h"

#include "base/text.h"

namespace hvn {

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0, start = std::string_view::npos;
  while (pos < text.size()) {
    const size_t at = pos;
    // decode_utf8 moves pos past the character, so `at` keeps where it began and the word ends
    // before the space.
    if (is_unicode_space(decode_utf8(text, pos))) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::vector<std::string_view> split_lines(std::string_view text) { return split_on(text, '\n'); }

size_t csi_end(std::string_view text, size_t pos) {
  // For ESC "[31mX" at 0 the scan starts at 2, stops at "m" in 4 and returns 5.
  pos += 2;
  while (pos < text.size() && !(text[pos] >= '@' && text[pos] <= '~')) ++pos;
  return pos < text.size() ? pos + 1 : pos;
}

}  // namespace hvn
