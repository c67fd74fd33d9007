// A fresh temporary HOME (and TMUX_TMPDIR) for one test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace hvn::test {

// Makes a private directory tree under /tmp, points HOME and TMUX_TMPDIR into it while the object
// lives, then puts the old values back and deletes the tree. The environment belongs to the whole
// process, so overlapping objects must be destroyed in reverse order of creation, or a later
// restore brings back a deleted path.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/hvnh.XXXXXX";  // short: tmux socket paths must stay under 108 bytes
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) std::abort();
    root_ = dir;
    home_ = root_ / "home";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(root_ / "tmux");
    // Must come before the setenv calls, or the temporary paths would be saved as the old values.
    save("HOME", old_home_);
    save("TMUX_TMPDIR", old_tmux_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TMUX_TMPDIR", (root_ / "tmux").c_str(), 1);
  }
  ~TempHome() {
    restore("HOME", old_home_);
    restore("TMUX_TMPDIR", old_tmux_);
    std::error_code ec;
    // Gives the owner full access to the root again, since a test may have taken it away and
    // removal needs it. The error_code forms keep the destructor from throwing.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& root() const { return root_; }  // scratch space beside HOME
  std::filesystem::path per_user() const { return home_ / ".halvane"; }
  std::filesystem::path tmux_tmpdir() const { return root_ / "tmux"; }

 private:
  static void save(const char* key, std::optional<std::string>& slot) {
    // An unset variable leaves the slot empty, which restore turns into unsetenv; a variable set
    // to "" is kept as "".
    if (const char* v = std::getenv(key)) slot = v;
  }
  static void restore(const char* key, const std::optional<std::string>& slot) {
    if (slot) ::setenv(key, slot->c_str(), 1);
    else ::unsetenv(key);
  }
  std::filesystem::path root_, home_;
  std::optional<std::string> old_home_, old_tmux_;
};

}  // namespace hvn::test
