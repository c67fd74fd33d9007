/*
 * Wraps libsodium's base64 routines for std::string, sizing each buffer for the worst case and
 * then trimming it to the real length.
 */
#include "base/base64.h"

#include <sodium.h>

namespace hvn {

std::string base64_encode(std::string_view bytes) {
  const size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // drop the terminating NUL
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Four characters give three bytes; the extra 3 cover a remainder cut off by the division.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t bin_len = 0;
  const char* end = nullptr;
  // Given `end`, libsodium reports where it stopped instead of failing on leftover characters, so
  // the comparison must reject them.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &bin_len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(bin_len);
  return out;
}

}  // namespace hvn
