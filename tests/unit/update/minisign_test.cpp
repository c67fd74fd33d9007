// Signatures made by the minisign tool, checked by our verifier.
#include "signing.h"
#include "support/temp_home.h"
#include "update/minisign.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::SigningKey;

// Skips `index` newlines, so lines count from 0, and swaps the text up to the next newline, which
// stays in place. The text must have at least `index` newlines, because a failed find plus 1 wraps
// `start` back to 0.
std::string replace_line(std::string text, size_t index, const std::string& line) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  const size_t end = text.find('\n', start);
  return text.replace(start, end - start, line);
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(Minisign, VerifiesWhatTheToolSigns) {
  test::TempHome home;
  SigningKey key(home.root() / "key");
  const auto parsed = parse_minisign_key(key.public_b64());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const std::string data = "package bytes\n" + std::string(100000, 'x');
  for (bool legacy : {false, true}) {
    const std::string sig = key.sign(data, legacy);
    EXPECT_EQ(minisign_verify(parsed.value(), data, sig), "") << "legacy " << legacy;
    EXPECT_EQ(minisign_verify(parsed.value(), data, with_crlf(sig)), "") << "CR LF, legacy " << legacy;
  }
}

TEST(Minisign, RefusesWhatWasNotSignedAsGiven) {
  test::TempHome home;
  SigningKey key(home.root() / "key"), other(home.root() / "other");
  const auto parsed = parse_minisign_key(key.public_b64()).value();
  const std::string data(5000, 'p');
  const std::string sig = key.sign(data);
  std::string tampered = data;
  // Flips the lowest bit, 'p' (0x70) to 'q' (0x71), so the length stays the same and just the
  // content differs.
  tampered[2500] ^= 1;

  // A signature file has four lines, and its last one signs the trusted comment at index 2. The
  // untrusted comment at index 0 is not signed, so that edit stays valid. The truncation searches
  // for the comment up to the `t` of `timestamp`, because the shorter text would already match
  // inside "untrusted comment: " on the first line.
  struct Case {
    const char* name;
    std::string data, sig;
    bool valid;
  } cases[] = {
      {"the signed bytes", data, sig, true},
      {"a tampered byte", tampered, sig, false},
      {"another key", data, other.sign(data), false},
      {"an edited trusted comment", data, replace_line(sig, 2, "trusted comment: timestamp:2 file:package"), false},
      {"an edited untrusted comment", data, replace_line(sig, 0, "untrusted comment: edited"), true},
      {"a truncated signature file", data, sig.substr(0, sig.find("trusted comment: t")), false},
      {"no signature", data, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(minisign_verify(parsed, c.data, c.sig).empty(), c.valid) << c.name;
  }
}

TEST(Minisign, ReadsTheKeyFileOrItsKeyLine) {
  test::TempHome home;
  SigningKey key(home.root() / "key");
  const std::string file = read_file(key.pub()).value();
  // The key line is 56 base64 characters without padding: 42 bytes, made of a 2-byte algorithm, an
  // 8-byte key id and the 32-byte key.
  const std::string line = file.substr(file.find('\n') + 1, 56);
  const auto a = parse_minisign_key(key.public_b64()), b = parse_minisign_key_line(line);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value().id, b.value().id);
  EXPECT_EQ(a.value().key, b.value().key);
  EXPECT_FALSE(parse_minisign_key("not base64").ok());
  // The outer base64 is valid here, so the refusal has to come from the key line, 4 characters
  // instead of 56.
  EXPECT_FALSE(parse_minisign_key(base64_encode("untrusted comment: x\nRWQ=\n")).ok());
}

}  // namespace
}  // namespace hvn
