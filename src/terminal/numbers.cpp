/*
 * Turns decimal text into integers of a fixed width and back. Each parser has split_sign reject an
 * empty number or a stray character, then folds the digits itself and gives nullopt once the value
 * would leave its range.
 */
#include "terminal/numbers.h"

#include <limits>
#include <utility>

namespace hvn {

namespace {

// Digits of an unsigned decimal after an optional "+" (a "-" only when `allow_minus`).
std::optional<std::pair<bool, std::string_view>> split_sign(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  return std::pair{negative, text};
}

}  // namespace

std::string u128_text(Millis v) {
  if (v == 0) return "0";
  std::string out;
  while (v > 0) {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return out;
}

std::optional<Millis> parse_u128(std::string_view text) {
  auto parts = split_sign(text, false);
  if (!parts) return std::nullopt;
  const Millis max = ~Millis{0};
  Millis v = 0;
  for (char ch : parts->second) {
    const auto d = static_cast<unsigned>(ch - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently: v * 10 + d fits
    // exactly when v <= (max - d) / 10.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<int64_t> parse_i64(std::string_view text) {
  auto parts = split_sign(text, true);
  if (!parts) return std::nullopt;
  const auto [negative, digits] = *parts;
  // Accumulate as a negative number so that the minimum value fits.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char ch : digits) {
    const int d = ch - '0';
    // Division truncates toward zero, which keeps the bound exact: at v = -922337203685477580 a
    // digit 8 passes and yields the minimum, while a 9 moves the bound to -922337203685477579 and
    // is refused.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  if (v == kMin) return std::nullopt;
  return -v;
}

std::optional<uint16_t> parse_u16(std::string_view text) {
  auto parts = split_sign(text, false);
  if (!parts) return std::nullopt;
  uint32_t v = 0;
  for (char ch : parts->second) {
    v = v * 10 + static_cast<uint32_t>(ch - '0');
    // Checking after each digit keeps v at 65535 or less, so the next v * 10 + 9 stays far inside
    // 32 bits.
    if (v > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace hvn
