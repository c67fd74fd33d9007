/*
 * Computes a script's SHA-256 over normalised line breaks and formats it as a quoted
 * content-security-policy source.
 */
#include "frontend/script_hash.h"

#include "base/base64.h"

#include <sodium.h>

namespace hvn {

std::string script_hash_of(std::string_view bytes) {
  std::string norm;
  norm.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      norm += '\n';
      // Skips the second half of a pair, so "a\r\nb" becomes "a\nb", not two breaks.
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      norm += bytes[i];
    }
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(norm.data()), norm.size());
  return "'sha256-" +
         base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "'";
}

}  // namespace hvn
