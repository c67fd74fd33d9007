// Staging of dropped files that live in temporary folders.
#include "desktop/dropstage.h"
#include "desktop/stage.h"
#include "fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace hvn::test {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(DropStage, TemporaryFolders) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/var/folders/xy/tmp/shot.png", "", true},
      {"/private/var/folders/xy/tmp/shot.png", "", true},
      {"/var/foldersX/a.png", "", false},
      {"/tmp/a.png", "", true},
      {"/tmp", "", true},
      {"/tmpfoo/a.png", "", false},
      {"/var/tmp/x/a.png", "", true},
      {"/home/ann/Documents/a.png", "", false},
      {"/scratch/me/a.png", "/scratch/me/", true},
      {"/scratch/meX/a.png", "/scratch/me", false},
      {"/home/ann/a.png", "/", false},
      {"relative/a.png", "relative", false},
  };
  for (const auto& [path, tmpdir, want] : cases) {
    EXPECT_EQ(dropstage::is_temporary(path, tmpdir), want) << path << " with TMPDIR " << tmpdir;
  }
}

class Stage : public FsTest {
 protected:
  fs::path drops() const { return home() / ".halvane" / "drops"; }
  // A staged entry whose modification time lies `age` before `now`.
  void entry_aged(const std::string& name, system_clock::time_point now,
                  system_clock::duration age) {
    fs::create_directories(drops() / name);
    const auto t =
        std::chrono::duration_cast<std::chrono::nanoseconds>((now - age).time_since_epoch());
    const struct timespec times[2] = {{t.count() / 1'000'000'000, t.count() % 1'000'000'000},
                                      {t.count() / 1'000'000'000, t.count() % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (drops() / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
};

TEST_F(Stage, CopiesTemporaryFilesOnly) {
  // The test's scratch space lies under /tmp, one of the temporary folders.
  ASSERT_TRUE(dropstage::is_temporary(root().string(), ""));
  const fs::path shot = put(root() / "drop" / "shot.png", "png bytes");
  fs::permissions(shot, fs::perms(0640));
  fs::create_directories(root() / "folder");
  const fs::path huge = sized(root() / "huge.mov", dropstage::kMaxBytes + 1);
  // A regular file outside every temporary folder (the checkout itself may lie under /tmp).
  const std::string not_temp = "/etc/passwd";
  const std::string missing = (root() / "gone.png").string();

  const auto now = system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  const std::vector<std::string> in = {not_temp, (root() / "folder").string(), shot.string(),
                                       missing, huge.string()};
  const auto out = dropstage::stage_at(in, now);
  ASSERT_EQ(out.size(), in.size());
  const fs::path copy = drops() / "1700000000123-2" / "shot.png";
  EXPECT_EQ(out, (std::vector<std::string>{in[0], in[1], copy.string(), in[3], in[4]}));
  EXPECT_EQ(slurp(copy), "png bytes");
  EXPECT_EQ(mode_of(copy), 0640u);
  EXPECT_EQ(mode_of(drops()), 0700u);
  EXPECT_EQ(mode_of(copy.parent_path()), 0700u);
  EXPECT_EQ(slurp(shot), "png bytes");

  // A path with a NUL byte names no file, not the file named by the part before it.
  const std::vector<std::string> nul = {shot.string() + std::string("\0.txt", 5)};
  EXPECT_EQ(dropstage::stage_at(nul, now + std::chrono::seconds(1)), nul);
  EXPECT_EQ(std::distance(fs::directory_iterator(drops()), fs::directory_iterator()), 1);

  EXPECT_TRUE(stage({}).empty());
}

TEST_F(Stage, PurgesEntriesOlderThanThreeDays) {
  const auto now = system_clock::now();
  entry_aged("kept", now, dropstage::kKeep);
  entry_aged("gone", now, dropstage::kKeep + seconds(1));
  entry_aged("future", now, -seconds(100));
  put(drops() / "gone" / "inside.png", "x");
  entry_aged("gone", now, dropstage::kKeep + seconds(1));  // writing inside touched it

  // An empty drop purges nothing.
  EXPECT_TRUE(dropstage::stage_at({}, now).empty());
  EXPECT_TRUE(fs::exists(drops() / "gone"));

  const std::vector<std::string> in = {"/etc/passwd"};
  EXPECT_EQ(dropstage::stage_at(in, now), in);
  EXPECT_TRUE(fs::exists(drops() / "kept"));
  EXPECT_TRUE(fs::exists(drops() / "future"));
  EXPECT_FALSE(fs::exists(drops() / "gone"));
}

}  // namespace
}  // namespace hvn::test
