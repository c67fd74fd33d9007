// Home-relative paths: resolution inside the home folder and the texts of its refusals.
#include "desktop/fsapi.h"
#include "fixture.h"

#include <fcntl.h>

namespace hvn::test {
namespace {

using Resolve = FsTest;

TEST_F(Resolve, HomeItselfAndNewEntries) {
  fs::create_directories(home() / "projects");
  const std::string h = canon_home();
  // All three spellings mean the home folder: leading slashes are dropped and nothing remains.
  for (const char* rel : {"", "/", "//"}) {
    EXPECT_EQ(run("fs_abs", {{"rel", rel}}), "ok " + json(h).dump()) << rel;
  }
  EXPECT_EQ(fsapi::rel_of(h), "");
  // The last part need not exist as long as its parent does, so a path for a new file can be
  // resolved.
  EXPECT_EQ(run("fs_abs", {{"rel", "projects/new.txt"}}),
            "ok " + json(h + "/projects/new.txt").dump());
  // "." parts and the slashes at both ends are dropped: "/projects/./new/" becomes "projects/new".
  EXPECT_EQ(run("fs_abs", {{"rel", "/projects/./new/"}}), "ok " + json(h + "/projects/new").dump());
}

TEST_F(Resolve, RefusalsAndErrors) {
  fs::create_directories(root() / "other");
  put(root() / "homeX" / "f");
  put("f.txt", "x");
  fs::create_symlink(root() / "other", home() / "out");
  // stat() reaches the pipe through the magic link, but the link's text names no path.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The link's target reads like "pipe:[123]", so following its text leads to a missing name.
  fs::create_symlink("/proc/self/fd/" + std::to_string(fds[0]), home() / "p");

  const std::string outside = "err 홈 디렉토리 밖은 접근할 수 없어요.";
  const std::pair<const char*, std::string> cases[] = {
      {"a/b/c.txt", "err 상위 경로 오류: No such file or directory (os error 2)"},
      {"../other/x", outside},
      {"../other", outside},
      {"out", outside},
      {"out/new.txt", outside},
      {"../homeX/f", outside},
      {"f.txt/..", "err 파일명 없음"},
      {"p", "err 경로 오류: No such file or directory (os error 2)"},
  };
  // Both commands must give the same text, since resolution fails before either does its own work.
  for (const auto& [rel, want] : cases) {
    EXPECT_EQ(run("fs_abs", {{"rel", rel}}), want) << rel;
    EXPECT_EQ(run("fs_read", {{"rel", rel}}), want) << rel;
  }
  ::close(fds[0]);
  ::close(fds[1]);

  // An absolute path is read as home-relative: it never reaches the file system's root.
  put("etc/hostname", "mine");
  EXPECT_EQ(run("fs_read", {{"rel", "/etc/hostname"}}), "ok \"mine\"");
}

TEST_F(Resolve, HomeThatIsALink) {
  put("x.txt", "x");
  fs::create_symlink(home(), root() / "link");
  ::setenv("HOME", (root() / "link").c_str(), 1);  // TempHome restores HOME
  // Results lie under the real folder, not under the link in HOME. The tree's paths must still
  // come out relative, which requires both sides to be compared in resolved form.
  EXPECT_EQ(run("fs_abs", {{"rel", "x.txt"}}), "ok " + json(canon_home() + "/x.txt").dump());
  EXPECT_EQ(run("fs_tree", {{"rel", ""}, {"depth", 0}}),
            R"(ok [{"name":"x.txt","path":"x.txt","dir":false}])");
}

TEST_F(Resolve, PathExistsOnlyForFoldersInside) {
  fs::create_directories(home() / "ws");
  fs::create_directories(root() / "other");
  put("f.txt");
  // f.txt exists but is no folder, so the answer is false. A path outside the home folder also
  // gives false, not an error.
  const std::pair<const char*, bool> cases[] = {
      {"ws", true}, {"", true}, {"f.txt", false}, {"missing", false}, {"../other", false}};
  for (const auto& [rel, want] : cases) {
    EXPECT_EQ(run("path_exists", {{"rel", rel}}), want ? "ok true" : "ok false") << rel;
  }
}

TEST(RelOf, ComponentWise) {
  EXPECT_EQ(fsapi::rel_of("/h/ann/x/y", "/h/ann"), "x/y");
  EXPECT_EQ(fsapi::rel_of("/h/ann", "/h/ann"), "");
  // "/h/ann" is a prefix of "/h/anna/x" by characters but not by whole parts, so the path comes
  // back unchanged.
  EXPECT_EQ(fsapi::rel_of("/h/anna/x", "/h/ann"), "/h/anna/x");
  EXPECT_EQ(fsapi::rel_of("/etc/hosts", "/h/ann"), "/etc/hosts");
  // The base "/" already ends in a slash, so no further separator may be expected after it.
  EXPECT_EQ(fsapi::rel_of("/etc/hosts", "/"), "etc/hosts");
}

}  // namespace
}  // namespace hvn::test
