// Folders and files made private to their user: created so, or taken down to it, links untouched.
#include "base/files.h"

#include "support/temp_home.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace hvn {
namespace {

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PrivateFiles, CreatedOrTightenedNeverThroughALink) {
  test::TempHome t;
  const auto dir = t.home() / "d";
  const auto file = dir / "f";
  ASSERT_TRUE(ensure_private_dir(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_FALSE(ensure_private_file(file, false));  // no file, none made
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(ensure_private_file(file, true));
  EXPECT_EQ(mode_of(file), 0600u);

  // Looser ones, left by anyone's umask, are taken down; nothing is loosened.
  ::chmod(dir.c_str(), 0755);
  ::chmod(file.c_str(), 0644);
  EXPECT_TRUE(ensure_private_dir(dir));
  EXPECT_TRUE(ensure_private_file(file, false));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  ::chmod(file.c_str(), 0400);
  EXPECT_TRUE(ensure_private_file(file, true));
  EXPECT_EQ(mode_of(file), 0400u);

  // A link in their place is refused, and what it points at keeps its mode.
  const auto open_dir = t.root() / "open";
  std::filesystem::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  const auto open_file = t.root() / "open.txt";
  ASSERT_TRUE(ensure_private_file(open_file, true));
  ::chmod(open_file.c_str(), 0644);
  std::filesystem::create_directory_symlink(open_dir, t.home() / "ld");
  std::filesystem::create_symlink(open_file, t.home() / "lf");
  EXPECT_FALSE(ensure_private_dir(t.home() / "ld"));
  EXPECT_FALSE(ensure_private_file(t.home() / "lf", true));
  EXPECT_EQ(mode_of(open_dir), 0755u);
  EXPECT_EQ(mode_of(open_file), 0644u);
  // A file where a folder should be is no folder.
  EXPECT_FALSE(ensure_private_dir(file));
}

}  // namespace
}  // namespace hvn
