// Verification of minisign signatures (Ed25519 over the data or its BLAKE2b-512 hash, with a
// signed trusted comment) against a minisign public key.
#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace hvn {

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

// The key from the base64 text of a public-key file ("untrusted comment: …" line, then the key
// line), as the embedded configuration holds it.
Result<MinisignKey> parse_minisign_key(std::string_view file_base64);

// The key from the key line of a public-key file (base64 of "Ed", the key id and the key).
Result<MinisignKey> parse_minisign_key_line(std::string_view line);

// Checks `data` against the contents of a signature file: the algorithm ("Ed": the data itself
// is signed; "ED": its BLAKE2b-512 hash), the key id, the signature and the signature over the
// signature and the trusted comment. A line may end in CR LF. Empty on success (with the
// verified trusted comment in `trusted_comment` when given), else why not.
std::string minisign_verify(const MinisignKey& key, std::string_view data,
                            std::string_view signature_file, std::string* trusted_comment = nullptr);

// The largest package a release may have: it is held in memory until it is installed.
inline constexpr uint64_t kReleasePackageMax = uint64_t(512) << 20;

// The trusted comment a release signs each package with: "halvane <version> <file name>".
// Through it a package is bound to the version it is offered as.
bool names_version(std::string_view trusted_comment, std::string_view version);

// `minisign_verify`, and the trusted comment must name `version`. Empty on success.
std::string verify_release(const MinisignKey& key, std::string_view data, std::string_view signature_file,
                           std::string_view version);

}  // namespace hvn
