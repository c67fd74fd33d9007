// The install-state file and the onboarding marker, with a file of the test's own standing in
// for the running executable.
#include "base/files.h"
#include "support/temp_home.h"
#include "update/install_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

namespace hvn {
namespace {

namespace fs = std::filesystem;

// Checks how the application tells its own updates from an executable replaced by something else,
// and that the onboarding marker counts once. Authorising writes the coming version into a record
// beside the old fingerprint; reconciling at the next start compares that record with the
// executable, logs a replacement nobody authorised, and rewrites the record for the present one.
// The log and the record lie in the per-user directory of the test's TempHome, which must exist
// before these functions are called. The expected records are compared as exact text.
size_t replacement_logs(const test::TempHome& home) {
  const std::string log = read_file(home.per_user() / "pc-ui.log").value_or("");
  size_t n = 0;
  for (size_t at = 0; (at = log.find(kReplacedMessage, at)) != std::string::npos; at += kReplacedMessage.size()) ++n;
  return n;
}

// `authorized` goes in as raw JSON, so pass null or a version with its own quotes; the other two
// are quoted here. Member order and the lack of spaces matter to the comparisons.
std::string record(const std::string& authorized, const std::string& fingerprint, const std::string& version) {
  return R"({"authorizedVersion":)" + authorized + R"(,"fingerprint":")" + fingerprint +
         R"(","version":")" + version + R"("})";
}

// The content is 10 bytes long, which is the size expected in the fingerprint test.
struct Exe {
  explicit Exe(const fs::path& p) : path(p) { EXPECT_EQ(write_file_atomic(p, "#!/bin/sh\n", 0755), ""); }
  std::string fingerprint() const { return install_fingerprint(path).value(); }
  fs::path path;
};

TEST(InstallState, FingerprintIsDeviceInodeSizeAndMtime) {
  test::TempHome home;
  Exe exe(home.root() / "halvane");
  struct stat st {};
  ASSERT_EQ(::stat(exe.path.c_str(), &st), 0);
  // The parts are joined by colons, and the time counts in whole seconds.
  EXPECT_EQ(exe.fingerprint(), std::to_string(uint64_t(st.st_dev)) + ":" + std::to_string(st.st_ino) + ":10:" +
                                   std::to_string(st.st_mtim.tv_sec));
  fs::create_symlink(exe.path, home.root() / "link");
  // A link gives the fingerprint of the file it points to, not one of its own.
  EXPECT_EQ(install_fingerprint(home.root() / "link"), exe.fingerprint());
  EXPECT_FALSE(install_fingerprint(home.root() / "missing"));
  EXPECT_TRUE(current_install_fingerprint());
}

TEST(InstallState, ReconcileTable) {
  const std::string running = "0.1.423";
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // file content, "{F}" standing for the current fingerprint
    bool logged;
  } cases[] = {
      {"first start", std::nullopt, false},
      {"ordinary start", record("null", "{F}", running), false},
      {"only another fingerprint", R"({"fingerprint":"1:2:3:4"})", true},
      {"update this application authorised", record("\"0.1.423\"", "1:2:3:4", "0.1.422"), false},
      {"authorised another version", record("\"0.1.424\"", "1:2:3:4", "0.1.422"), true},
      {"authorisation never used", record("\"0.1.424\"", "{F}", running), false},
      {"authorisation not a text", R"({"authorizedVersion":423,"fingerprint":"1:2:3:4","version":"x"})", true},
      {"not JSON", "pc-install", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    // A new home for each case, so the log count starts at zero.
    test::TempHome home;
    Exe exe(home.root() / "halvane");
    fs::create_directories(home.per_user());
    const auto file = home.per_user() / "pc-install.json";
    if (c.stored) {
      std::string text = *c.stored;
      if (auto at = text.find("{F}"); at != std::string::npos) text.replace(at, 3, exe.fingerprint());
      ASSERT_EQ(write_file_atomic(file, text), "");
    }
    reconcile_app_install_for(exe.path, running);
    EXPECT_EQ(replacement_logs(home), c.logged ? 1u : 0u) << c.name;
    // The same end state for every case: a damaged record is replaced, and an authorisation is
    // cleared whether it was used or not.
    EXPECT_EQ(read_file(file).value_or(""), record("null", exe.fingerprint(), running)) << c.name;
    EXPECT_FALSE(fs::exists(home.per_user() / "pc-install.json.tmp")) << c.name;
  }
}

TEST(InstallState, TouchedExecutableIsLoggedOnceAsReplaced) {
  test::TempHome home;
  Exe exe(home.root() / "halvane");
  reconcile_app_install_for(exe.path, "0.1.422");
  // The first entry leaves the access time alone, the second sets the modification time. Device,
  // inode and size stay, so the time alone changes the fingerprint.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, exe.path.c_str(), times, 0), 0);
  reconcile_app_install_for(exe.path, "0.1.422");
  // The call before has logged the change and stored the new fingerprint, so this one finds a
  // match and adds nothing.
  reconcile_app_install_for(exe.path, "0.1.422");
  EXPECT_EQ(replacement_logs(home), 1u);
}

TEST(InstallState, AuthorisationThenRestartIntoTheNewExecutable) {
  test::TempHome home;
  Exe old_exe(home.root() / "old");
  reconcile_app_install_for(old_exe.path, "0.1.422");
  // The per-user directory the app creates is private.
  EXPECT_EQ(fs::status(home.per_user()).permissions() & fs::perms::all, fs::perms::owner_all);

  authorize_app_update_for(old_exe.path, "0.1.423");
  const auto file = home.per_user() / "pc-install.json";
  EXPECT_EQ(read_file(file).value(), record("\"0.1.423\"", old_exe.fingerprint(), "0.1.422"));

  // Both executables exist at the same time, so their inodes differ, and with them the
  // fingerprints, although content and size are equal.
  Exe new_exe(home.root() / "new");
  reconcile_app_install_for(new_exe.path, "0.1.423");
  EXPECT_EQ(replacement_logs(home), 0u);
  // The authorisation is used up by this start and does not cover a later replacement.
  EXPECT_EQ(read_file(file).value(), record("null", new_exe.fingerprint(), "0.1.423"));

  // Without a fingerprint nothing is written.
  authorize_app_update_for(home.root() / "missing", "9.9.9");
  EXPECT_EQ(read_file(file).value(), record("null", new_exe.fingerprint(), "0.1.423"));
}

TEST(OnboardingReset, ConsumesTheMarkerOnce) {
  test::TempHome home;
  EXPECT_FALSE(consume_install_onboarding_reset());  // no per-user directory
  fs::create_directories(home.per_user());
  const auto marker = home.per_user() / "reset-onboarding";
  // The content is arbitrary: the marker counts by being there.
  ASSERT_EQ(write_file_atomic(marker, "any"), "");
  EXPECT_TRUE(consume_install_onboarding_reset());
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(consume_install_onboarding_reset());

  fs::create_directory(marker);  // a folder of that name is not removed
  EXPECT_FALSE(consume_install_onboarding_reset());
  EXPECT_TRUE(fs::is_directory(marker));
}

}  // namespace
}  // namespace hvn
