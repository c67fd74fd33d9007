// Release signing for tests, done by the `minisign` tool itself: a key pair in a folder of the
// test's own, and signature files made of given bytes.
#pragma once

#include "base/base64.h"
#include "base/files.h"
#include "base/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace hvn::test {

class SigningKey {
 public:
  // Makes a new key pair (without a password) in `dir`.
  explicit SigningKey(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    run({"-G", "-W", "-p", pub().string(), "-s", sec().string()});
  }

  std::filesystem::path pub() const { return dir_ / "k.pub"; }
  std::filesystem::path sec() const { return dir_ / "k.sec"; }
  // The public-key file as the embedded configuration holds it: base64 of the file's text.
  std::string public_b64() const { return base64_encode(read_file(pub()).value_or("")); }

  // The signature file's text for `data` ("ED", or "Ed" with `legacy`).
  std::string sign(std::string_view data, bool legacy = false,
                   const std::string& trusted = "timestamp:1 file:package") const {
    const auto file = dir_ / "data";
    std::string err = write_file_atomic(file, data);
    EXPECT_EQ(err, "");
    std::vector<std::string> args = {"-S", "-s", sec().string(), "-m", file.string(), "-x",
                                     (dir_ / "data.minisig").string(), "-t", trusted};
    if (legacy) args.push_back("-l");
    run(args);
    return read_file(dir_ / "data.minisig").value_or("");
  }

  static RunResult minisign(std::vector<std::string> args) {
    SpawnSpec spec;
    spec.program = "minisign";
    spec.args = std::move(args);
    return run_process(spec);
  }

 private:
  void run(std::vector<std::string> args) const {
    const RunResult r = minisign(std::move(args));
    ASSERT_TRUE(r.ok()) << r.err << r.out;
  }
  std::filesystem::path dir_;
};

}  // namespace hvn::test
