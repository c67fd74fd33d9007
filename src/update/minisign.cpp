/*
 * Decides whether a package was signed by the holder of a given key and for a given version. A key
 * is decoded once into its id and its Ed25519 part; minisign_verify then takes the signature file
 * apart by line position and checks two signatures, one over the package and one that ties the
 * trusted comment to the first. verify_release adds the comparison of that comment with the
 * offered version, so a genuine package of another release is refused too.
 */
#include "update/minisign.h"

#include "base/base64.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace hvn {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) std::abort();
  });
}

// Lines split at LF with a trailing CR removed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // A final LF adds no empty line: "a\r\nb\n" gives "a" and "b".
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Result<MinisignKey> parse_minisign_key_line(std::string_view line) {
  using R = Result<MinisignKey>;
  const auto raw = base64_decode(line);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which fixes the offsets
  // of the copies below.
  if (!raw || raw->size() != 42) return R::fail("the update public key is not a minisign public key");
  if (raw->compare(0, 2, "Ed") != 0) return R::fail("the update public key has an unknown algorithm");
  MinisignKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return R::ok(key);
}

Result<MinisignKey> parse_minisign_key(std::string_view file_base64) {
  const auto text = base64_decode(file_base64);
  if (!text) return Result<MinisignKey>::fail("the update public key is not valid base64");
  for (auto line : lines_of(*text)) {
    // The first line that is neither empty nor a comment decides the result; whatever follows it
    // is not looked at.
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    return parse_minisign_key_line(line);
  }
  return Result<MinisignKey>::fail("the update public key is not a minisign public key");
}

std::string minisign_verify(const MinisignKey& key, std::string_view data,
                            std::string_view signature_file, std::string* trusted_comment) {
  sodium_once();
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return "the signature is not a minisign signature";
  }
  const auto sig = base64_decode(lines[1]);
  const auto global = base64_decode(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The sizes must be
  // settled before the fixed offsets below are read.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return "the signature is not a minisign signature";
  }
  const std::string_view alg(sig->data(), 2);
  if (alg != "Ed" && alg != "ED") return "the signature has an unknown algorithm";
  // The id only picks a clearer error text for a wrong key; the proof is the signature check that
  // follows.
  if (std::memcmp(sig->data() + 2, key.id.data(), 8) != 0) {
    return "the signature was made with another key than the update public key";
  }
  const auto* signature = bytes(*sig) + 10;

  int bad;
  if (alg == "ED") {
    // BYTES_MAX is 64 bytes, the full BLAKE2b-512 length; another length would give a different
    // hash.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes(data), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(signature, hash, sizeof hash, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(signature, bytes(data), data.size(), key.key.data());
  }
  if (bad) return "the signature does not match the downloaded package";

  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The second signature covers the 64 raw bytes of the first followed by the comment without its
  // "trusted comment: " prefix.
  std::string signed_part(sig->data() + 10, 64);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_part), signed_part.size(),
                                  key.key.data())) {
    return "the signature's trusted comment has been altered";
  }
  // Set only after both signatures hold, so a caller does not receive a comment from a failed
  // check.
  if (trusted_comment) trusted_comment->assign(comment);
  return {};
}

bool names_version(std::string_view trusted_comment, std::string_view version) {
  // The version must end the comment or be followed by a space: "1.2.0" accepts "halvane 1.2.0
  // x.deb" but not "halvane 1.2.0-rc.1 x.deb".
  const std::string head = "halvane " + std::string(version);
  return trusted_comment == head || trusted_comment.starts_with(head + " ");
}

std::string verify_release(const MinisignKey& key, std::string_view data, std::string_view signature_file,
                           std::string_view version) {
  std::string comment;
  if (std::string why = minisign_verify(key, data, signature_file, &comment); !why.empty()) return why;
  if (!names_version(comment, version)) {
    return "the package's signature is for another release than the offered version " + std::string(version) +
           " (its trusted comment: " + comment + ")";
  }
  return {};
}

}  // namespace hvn
