// Small scanners over terminal text: words, lines and CSI escape sequences.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace hvn {

// Words separated by runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);

// The pieces between "\n" characters: "" gives one empty line, "a\n" gives "a" and "".
std::vector<std::string_view> split_lines(std::string_view text);

// With `text[pos]` an ESC followed by "[": the index just past the sequence (its final byte is
// the first in "@" to "~"), or the end of the text when no final byte comes.
size_t csi_end(std::string_view text, size_t pos);

}  // namespace hvn
