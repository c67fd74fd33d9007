/*
 * Decodes, checks and rewrites UTF-8 and percent-escaped text byte by byte, independent of the
 * locale. decode_utf8 is the base of validation, repair and trimming: these move a position
 * through the text with it and use its ok flag or the U+FFFD it returns. The percent functions
 * work on raw bytes and do not check that the result is UTF-8. The string_views handed back point
 * into the caller's text, which must outlive them.
 */
#include "base/text.h"

namespace hvn {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// `pos` must be below s.size(), since the first byte is read unchecked; the loops here test that
// before they call.
char32_t decode_utf8(std::string_view s, size_t& pos, bool* ok) {
  auto bad = [&](size_t advance) {
    pos += advance;
    if (ok) *ok = false;
    return char32_t{0xFFFD};
  };
  if (ok) *ok = true;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len;
  char32_t cp;
  // Bounds for the second byte. E0 needs A0 or more and F0 needs 90 or more, or the form would be
  // overlong; ED stops at 9F to shut out surrogates, F4 at 8F to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad(1);
  }
  for (int i = 1; i < len; ++i) {
    // Skips the i bytes accepted so far but not the offending one: E2 82 41 gives one U+FFFD for
    // two bytes, then "A" is decoded by itself.
    if (pos + i >= s.size()) return bad(i);
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char l = (i == 1) ? lo : 0x80, h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) return bad(i);
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Going on after the inserted text keeps a `to` that contains `from` from being replaced
    // again.
    pos += to.size();
  }
  return text;
}

bool is_valid_utf8(std::string_view s) {
  size_t pos = 0;
  bool ok = true;
  while (pos < s.size()) {
    decode_utf8(s, pos, &ok);
    if (!ok) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) append_utf8(out, decode_utf8(s, pos));
  return out;
}

std::string_view trim_unicode(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t p = start;
    bool ok = true;
    const char32_t cp = decode_utf8(s, p, &ok);
    if (!ok || !is_unicode_space(cp)) break;
    start = p;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the previous code point.
    size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80 && end - b < 4) --b;
    size_t p = b;
    bool ok = true;
    const char32_t cp = decode_utf8(s, p, &ok);
    // p != end means stray bytes follow the code point, as in a space followed by 80; they are
    // kept, and so is the space.
    if (!ok || p != end || !is_unicode_space(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

void append_percent(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

std::string urlencoding_min(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      append_percent(out, c);
    }
  }
  return out;
}

std::vector<std::string_view> split_on(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const size_t at = text.find(sep);
    // With no separator left, `at` is npos and substr takes the whole rest.
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Output is not scanned again: "%2541" becomes "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 && hex_digit_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace hvn
