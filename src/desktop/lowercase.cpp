/*
 * Lower-cases UTF-8 in one pass: ASCII bytes are mapped in place, other characters go through
 * GLib's simple mapping, with U+0130 and capital sigma handled apart. Sigma alone depends on its
 * neighbours, which are decoded backwards and forwards from its place in the input. The output
 * starts at the input's size, grows for longer mappings and is cut at the end.
 */
#include "desktop/lowercase.h"

#include "base/text.h"

#include <glib.h>

#include <cstring>

namespace hvn {

namespace {

// Other_Lowercase / Other_Uppercase letters that GLib files under other categories.
bool other_cased(gunichar c) {
  return c == 0xAA || c == 0xBA || (c >= 0x2160 && c <= 0x217F) || (c >= 0x24B6 && c <= 0x24E9);
}

bool is_cased(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
      return true;
    default:
      return other_cased(c);
  }
}

bool is_case_ignorable(gunichar c) {
  switch (c) {
    case 0x27:
    case 0x2E:
    case 0x3A:
    case 0xB7:
    case 0x387:
    case 0x55F:
    case 0x5F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      break;
  }
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
      return true;
    default:
      return false;
  }
}

// Decodes the character that ends just before `pos` and moves `pos` to its start.
char32_t decode_before(std::string_view s, size_t& pos) {
  size_t start = pos - 1;
  // Steps back over at most three continuation bytes, as a UTF-8 character has at most four bytes.
  // `pos` must be above 0, or `pos - 1` wraps around.
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && pos - start < 4) {
    --start;
  }
  size_t p = start;
  const char32_t c = decode_utf8(s, p);
  pos = start;
  return c;
}

// Final_Sigma: a cased letter before (skipping case-ignorables) and none after.
bool sigma_is_final(std::string_view s, size_t at, size_t after) {
  bool cased_before = false;
  for (size_t pos = at; pos > 0;) {
    const char32_t c = decode_before(s, pos);
    if (is_case_ignorable(c)) continue;
    cased_before = is_cased(c);
    break;
  }
  if (!cased_before) return false;
  // In "ΟΣ." the full stop is skipped and the text ends, so the sigma is final; in "ΟΣ.Α" the
  // alpha is cased, so it is not.
  for (size_t pos = after; pos < s.size();) {
    const char32_t c = decode_utf8(s, pos);
    if (is_case_ignorable(c)) continue;
    return !is_cased(c);
  }
  return true;
}

}  // namespace

void lowercase_into(std::string_view s, std::string& out) {
  // `s` must not view `out`, which is resized and overwritten while `s` is still being read.
  out.resize(s.size());
  size_t pos = 0, w = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      out[w++] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++pos;
      continue;
    }
    const size_t at = pos;
    const char32_t c = decode_utf8(s, pos);
    std::string piece;
    if (c == 0x130) {
      piece = "i\xCC\x87";
    } else if (c == 0x3A3) {
      piece = sigma_is_final(s, at, pos) ? "\xCF\x82" : "\xCF\x83";
    } else {
      append_utf8(piece, g_unichar_tolower(c));
    }
    // Keep room for the rest of the input at one byte per byte.
    if (out.size() < w + piece.size() + (s.size() - pos)) {
      out.resize(w + piece.size() + (s.size() - pos));
    }
    std::memcpy(out.data() + w, piece.data(), piece.size());
    w += piece.size();
  }
  // Mappings can also shrink, as the three-byte Kelvin sign U+212A does to "k", so the unused tail
  // is dropped.
  out.resize(w);
}

std::string lowercase(std::string_view utf8) {
  std::string out;
  lowercase_into(utf8, out);
  return out;
}

}  // namespace hvn
