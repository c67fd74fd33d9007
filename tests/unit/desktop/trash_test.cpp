// Moving entries to the user's trash.
#include "fixture.h"

#include <glib.h>

namespace hvn::test {
namespace {

using Trash = FsTest;

// GLib reads HOME and XDG_DATA_HOME once per process, so every trash case lives in this one
// test, which points both at its own folder before GLib first looks.
TEST_F(Trash, MovesEntriesToTheUsersTrash) {
  const fs::path data = home() / ".local" / "share";
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  struct Restore {
    const std::optional<std::string>& v;
    ~Restore() { v ? ::setenv("XDG_DATA_HOME", v->c_str(), 1) : ::unsetenv("XDG_DATA_HOME"); }
  } restore{saved};
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  if (g_get_home_dir() != home().string() || g_get_user_data_dir() != data.string()) {
    GTEST_SKIP() << "GLib already read another home in this process";
  }
  const fs::path trash = data / "Trash";

  put("notes.txt", "one");
  // A trash that cannot be made takes nothing.
  put(trash, "not a folder");
  EXPECT_EQ(run("fs_trash", {{"rel", "notes.txt"}}), "err TRASH_UNSUPPORTED");
  EXPECT_EQ(slurp(home() / "notes.txt"), "one");
  fs::remove(trash);

  EXPECT_EQ(run("fs_trash", {{"rel", "notes.txt"}}), "ok null");
  EXPECT_FALSE(fs::exists(home() / "notes.txt"));
  EXPECT_EQ(slurp(trash / "files" / "notes.txt"), "one");
  EXPECT_TRUE(fs::exists(trash / "info" / "notes.txt.trashinfo"));

  // A second notes.txt gets a name of its own beside the first.
  put("notes.txt", "two");
  EXPECT_EQ(run("fs_trash", {{"rel", "/notes.txt"}}), "ok null");
  EXPECT_EQ(slurp(trash / "files" / "notes.txt"), "one");
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(trash / "files")) count += !e.is_directory();
  EXPECT_EQ(count, 2u);

  // Folders go whole; a link goes as itself and its target stays.
  put("proj/src/main.c", "int main;");
  put("keep/k.txt", "k");
  fs::create_symlink("keep", home() / "link");
  EXPECT_EQ(run("fs_trash", {{"rel", "proj"}}), "ok null");
  EXPECT_EQ(slurp(trash / "files" / "proj" / "src" / "main.c"), "int main;");
  EXPECT_EQ(run("fs_trash", {{"rel", "link"}}), "ok null");
  EXPECT_TRUE(fs::is_symlink(trash / "files" / "link"));
  EXPECT_EQ(slurp(home() / "keep/k.txt"), "k");

  fs::create_directories(root() / "other");
  const std::pair<const char*, std::string> cases[] = {
      {"", "err 잘못된 경로"},
      {"keep/..", "err 잘못된 경로"},
      {"../other", "err 홈 디렉토리 밖은 접근할 수 없어요."},
      {"gone.txt", "err TRASH_UNSUPPORTED"},
  };
  for (const auto& [rel, want] : cases) {
    EXPECT_EQ(run("fs_trash", {{"rel", rel}}), want) << rel;
  }
  EXPECT_TRUE(fs::exists(home() / "keep/k.txt"));
  EXPECT_TRUE(fs::exists(root() / "other"));
}

}  // namespace
}  // namespace hvn::test
