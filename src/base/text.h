// UTF-8 and Unicode text helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hvn {

// True for a code point with the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// Removes leading and trailing Unicode white space (the text is UTF-8; invalid bytes are kept).
std::string_view trim_unicode(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Replaces every ill-formed sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Decodes one code point at `pos`; advances `pos`. Returns U+FFFD for an ill-formed sequence
// (advancing past the maximal ill-formed prefix).
char32_t decode_utf8(std::string_view bytes, size_t& pos, bool* ok = nullptr);

// Replaces every occurrence of `from` by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// Appends a byte as "%XX" (upper-case hexadecimal digits).
void append_percent(std::string& out, unsigned char byte);

// Every byte outside the unreserved set (ALPHA DIGIT - . _ ~) as "%XX" (upper-case hex).
std::string urlencoding_min(std::string_view text);

// The pieces between `sep` characters: "" gives one empty piece, "a<sep>" gives "a" and "".
std::vector<std::string_view> split_on(std::string_view text, char sep);

// The value of one hexadecimal digit (either case), or -1.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with each "%" followed by two hexadecimal digits replaced by that byte; any other "%"
// stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace hvn
