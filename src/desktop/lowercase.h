// Locale-independent Unicode lower-casing, as used to sort and match file names and lines.
#pragma once

#include <string>
#include <string_view>

namespace hvn {

// The full Unicode lower-case mapping of well-formed UTF-8 text: the simple mapping of each
// character, U+0130 to "i" + U+0307, and capital sigma to the final form at the end of a word.
// Line breaks map to themselves, so lines of the result match lines of the input.
std::string lowercase(std::string_view utf8);

// Lower-cases `utf8` into `out` (replacing its content); ASCII runs take a fast path.
void lowercase_into(std::string_view utf8, std::string& out);

}  // namespace hvn
