// The file commands: reads and writes with their limits, creation, renaming and removal.
#include "fixture.h"

#include "base/base64.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <csignal>

namespace hvn::test {
namespace {

using FileOps = FsTest;
using namespace std::string_literals;

// Sorted because directory_iterator gives entries in no fixed order. Links and dotfiles are listed
// too, so comparing the whole list also exposes a temporary file left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(FileOps, ReadText) {
  // The limit counts decimal megabytes and is inclusive: 2,000,000 bytes are read, one more is
  // refused.
  put("exact.txt", std::string(2'000'000, 'a'));
  put("over.txt", std::string(2'000'001, 'a'));
  std::string zero_in = std::string(8'000, 'a'), zero_after = std::string(8'001, 'a');
  // The search for a zero byte covers the first 8,000 bytes. Index 7,999 is the last one inside
  // that range, so this file counts as binary; index 8,000 is just past it, so the other file is
  // read as text.
  zero_in[7'999] = '\0';
  zero_after[8'000] = '\0';
  put("zero_in.txt", zero_in);
  put("zero_after.txt", zero_after);
  // A lone 0xE9 followed by "!" is not valid UTF-8. The reply carries U+FFFD (EF BF BD) in its
  // place instead of failing the read.
  put("latin1.txt", "caf\xE9!");
  fs::create_directories(home() / "dir");
  // Opening a pipe for reading normally blocks until a writer comes, and none does here. The
  // command has to answer with an error instead of waiting, which is why the cases below go
  // through run_within.
  ASSERT_EQ(::mkfifo((home() / "fifo").c_str(), 0600), 0);

  const Reply exact = call("fs_read", {{"rel", "exact.txt"}});
  ASSERT_TRUE(exact.ok());
  // The reply text is a JSON string, so it is parsed before its bytes are counted; the raw text
  // would include the quotes.
  EXPECT_EQ(json::parse(exact.text()).get<std::string>().size(), 2'000'000u);
  EXPECT_TRUE(call("fs_read", {{"rel", "zero_after.txt"}}).ok());
  const std::pair<const char*, std::string> cases[] = {
      {"over.txt", "err 파일이 너무 커요 (2MB 초과)."},
      {"zero_in.txt", "err 바이너리 파일은 편집할 수 없어요."},
      {"latin1.txt", "ok \"caf\xEF\xBF\xBD!\""},
      {"missing.txt", "err No such file or directory (os error 2)"},
      {"dir", "err 읽기 실패: Is a directory (os error 21)"},
      {"fifo", "err 읽기 실패: Invalid argument (os error 22)"},
  };
  for (const auto& [rel, want] : cases) {
    EXPECT_EQ(run_within("fs_read", {{"rel", rel}}), want) << rel;
  }
}

TEST_F(FileOps, WriteReplacesThroughATemporaryFile) {
  const fs::path kept = put("kept.txt", "old");
  // A mode other than the 0644 of new files, so that the check after the save can tell a kept mode
  // from a default one.
  fs::permissions(kept, fs::perms(0640));
  fs::create_symlink("kept.txt", home() / "alias");
  fs::create_directories(home() / "dir");

  EXPECT_EQ(run("fs_write", {{"rel", "new.txt"}, {"content", "héllo"}}), "ok null");
  EXPECT_EQ(slurp(home() / "new.txt"), "héllo");
  EXPECT_EQ(mode_of(home() / "new.txt"), 0644u);

  // Saving through a link changes the file it leads to: kept.txt gets the text and keeps its 0640,
  // while the link stays a link. Renaming a temporary file onto the unresolved name would replace
  // the link instead.
  EXPECT_EQ(run("fs_write", {{"rel", "alias"}, {"content", "new"}}), "ok null");
  EXPECT_EQ(slurp(kept), "new");
  EXPECT_EQ(mode_of(kept), 0640u);
  EXPECT_TRUE(fs::is_symlink(home() / "alias"));

  fs::create_directories(home() / "ws" / ".halvane" / "snapshots");
  EXPECT_EQ(run("fs_write", {{"rel", "ws/.halvane/snapshots/s.json"}, {"content", "{}"}}),
            "ok null");
  // A new file below .halvane is private to its owner, unlike the 0644 of new.txt above.
  EXPECT_EQ(mode_of(home() / "ws/.halvane/snapshots/s.json"), 0600u);

  // A name near the 255-byte limit still leaves room for the temporary file.
  const std::string long_name(250, 'n');
  // With 250 bytes taken, 5 are left. A temporary name built by adding a longer suffix to this one
  // would fail with ENAMETOOLONG.
  EXPECT_EQ(run("fs_write", {{"rel", long_name}, {"content", "x"}}), "ok null");
  EXPECT_EQ(slurp(home() / long_name), "x");
  fs::remove(home() / long_name);

  EXPECT_EQ(run("fs_write", {{"rel", "dir"}, {"content", "x"}}),
            "err 저장 실패: Is a directory (os error 21)");
  // fs_write makes no missing folders. The parent is resolved first, so the error speaks of the
  // parent path and not of the save.
  EXPECT_EQ(run("fs_write", {{"rel", "no/such/f.txt"}, {"content", "x"}}),
            "err 상위 경로 오류: No such file or directory (os error 2)");
  // The exact list shows that neither the successful saves nor the refused ones left a temporary
  // file.
  EXPECT_EQ(names_in(home()),
            (std::vector<std::string>{"alias", "dir", "kept.txt", "new.txt", "ws"}));
}

TEST_F(FileOps, FailedWriteKeepsTheOldFile) {
  const fs::path f = put("notes.txt", "the user's words");
  // The file-size limit makes the write fail part-way.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, write() fails with EFBIG (27) and the command can report it.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowering the soft limit alone lets an unprivileged process raise it again afterwards. Of the
  // 100 bytes, 4 fit before the write fails.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The reply is kept and checked after the limit is restored, since the limit holds for the whole
  // process, including a test report written to a file.
  const std::string got =
      run("fs_write", {{"rel", "notes.txt"}, {"content", std::string(100, 'x')}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(got, "err 저장 실패: File too large (os error 27)");
  // The failure hits the temporary file before it takes the old one's place, so the old text is
  // whole. The list below shows that the partial file was removed as well.
  EXPECT_EQ(slurp(f), "the user's words");
  EXPECT_EQ(names_in(home()), std::vector<std::string>{"notes.txt"});
}

// A NUL byte ends a path for the system: every command refuses such a path instead of acting on
// the part before it.
TEST_F(FileOps, PathsWithANulByteAreRefused) {
  // Makes "d" a real folder with matching content. A command that cut "d\0/x" at the NUL would
  // then succeed on "d" and be noticed.
  put("d/inner.txt", "precious");
  // The s suffix keeps the bytes after the NUL; a plain literal turned into a string would end
  // there and test nothing.
  const std::string keep_nul = "keep\0.bak"s, abs_nul = (home() / "keep").string() + "\0.bak"s;
  const std::pair<const char*, json> cases[] = {
      {"fs_read", {{"rel", keep_nul}}},
      {"fs_write", {{"rel", keep_nul}, {"content", "lost"}}},
      {"fs_read_b64", {{"rel", keep_nul}}},
      {"file_preview_b64", {{"path", abs_nul}}},
      {"fs_write_b64", {{"rel", keep_nul}, {"b64", "bG9zdA=="}}},
      {"fs_create_file", {{"rel", "new\0.txt"s}}},
      {"fs_mkdir", {{"rel", "new\0dir"s}}},
      {"fs_rename", {{"rel", keep_nul}, {"dest", "moved"}}},
      {"fs_rename", {{"rel", "keep"}, {"dest", "moved\0.bak"s}}},
      {"fs_delete", {{"rel", keep_nul}}},
      {"fs_trash", {{"rel", keep_nul}}},
      {"fs_abs", {{"rel", keep_nul}}},
      {"fs_tree", {{"rel", "d\0/x"s}}},
      {"fs_search", {{"rel", "d\0/x"s}, {"query", "precious"}}},
  };
  for (const auto& [cmd, args] : cases) {
    // The file is put back for each command, so damage done by one case cannot hide or cause a
    // failure in the next.
    put("keep", "precious");
    EXPECT_EQ(run(cmd, args), "err 잘못된 경로") << cmd << " " << args.dump();
    EXPECT_EQ(slurp(home() / "keep"), "precious") << cmd;
    // The exact list also rules out new entries under a shortened name, such as "new" or "moved".
    EXPECT_EQ(names_in(home()), (std::vector<std::string>{"d", "keep"})) << cmd;
  }
  // path_exists answers false where the other commands give an error. The second call proves that
  // "d" itself does exist, so the false comes from the NUL.
  EXPECT_EQ(run("path_exists", {{"rel", "d\0/x"s}}), "ok false");
  EXPECT_EQ(run("path_exists", {{"rel", "d"}}), "ok true");
}

// Makes the folder refuse new entries while the files in it stay writable: read-only for a user,
// immutable for root (whom permissions do not stop). False where the system cannot do that.
bool refuse_new_entries(const fs::path& dir, bool on) {
  if (::geteuid() != 0) {
    fs::permissions(dir, fs::perms(on ? 0555 : 0755));
    return true;
  }
  // The inode flags are read and set through a descriptor of the folder itself; O_DIRECTORY makes
  // the open fail for anything else.
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  // FS_IOC_SETFLAGS sets the whole group of flags, so the current ones are read first and one bit
  // is changed. Otherwise the folder's other flags would be lost.
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// What has to survive a save in place. Two values are equal when all four fields are, and PrintTo
// lets GoogleTest show both sides readably, with the mode in octal, when they differ.
struct Identity {
  ino_t ino;
  uid_t uid;
  gid_t gid;
  unsigned mode;
  bool operator==(const Identity&) const = default;
  friend void PrintTo(const Identity& i, std::ostream* os) {
    *os << "inode " << i.ino << ", owner " << i.uid << ":" << i.gid << ", mode " << std::oct
        << i.mode << std::dec;
  }
};

// Uses lstat, so a link would be described itself and not its target. The mask keeps the
// permission, setuid, setgid and sticky bits and drops the file type. If lstat fails, all fields
// are zero.
Identity identity_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_uid, st.st_gid, st.st_mode & 07777u};
}

// A save replaces a file through a temporary file only where the result is the same file; any
// other file is written in place and keeps its inode, its other names, its owner and group.
TEST_F(FileOps, SavesKeepTheFilesIdentity) {
  const fs::path linked = put("linked.txt", "old");
  // Both names share one inode. Replacing linked.txt by a rename would leave other_name.txt with
  // the old text.
  fs::create_hard_link(linked, home() / "other_name.txt");
  const fs::path theirs = put("theirs.txt", "old");
  // Giving a file to another user needs CAP_CHOWN, so an ordinary user's run stops at this
  // assertion.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const fs::path group = put("group.txt", "old");
  // The owner stays the current user and the group alone is foreign, which tests the group check
  // apart from the owner check.
  ASSERT_EQ(::chown(group.c_str(), ::geteuid(), 65534), 0);
  const fs::path plain = put("plain.txt", "old");
  fs::permissions(plain, fs::perms(0640));

  for (const fs::path& p : {linked, theirs, group, plain}) {
    const Identity before = identity_of(p);
    const std::string rel = p.filename().string();
    EXPECT_EQ(run("fs_write", {{"rel", rel}, {"content", "new " + rel}}), "ok null");
    EXPECT_EQ(slurp(p), "new " + rel);
    const Identity after = identity_of(p);
    if (p == plain) {
      // An ordinary file is still replaced whole: a new inode with the old mode.
      EXPECT_NE(after.ino, before.ino);
      EXPECT_EQ(after.mode, 0640u);
    } else {
      EXPECT_EQ(after, before) << rel;
    }
  }
  // The text written through one name is visible through the other: the link between them was
  // kept.
  EXPECT_EQ(slurp(home() / "other_name.txt"), "new linked.txt");
  // The base64 command has to keep the owner in the same way. Its reply is the absolute path of
  // the file written.
  EXPECT_EQ(run("fs_write_b64", {{"rel", "theirs.txt"}, {"b64", "YjY0"}}),
            "ok " + json(canon_home() + "/theirs.txt").dump());
  EXPECT_EQ(slurp(theirs), "b64");
  EXPECT_EQ(identity_of(theirs).uid, 65534u);
  EXPECT_EQ(names_in(home()), (std::vector<std::string>{"group.txt", "linked.txt",
                                                        "other_name.txt", "plain.txt",
                                                        "theirs.txt"}));
}

TEST_F(FileOps, SaveInAFolderThatTakesNoNewEntries) {
  const fs::path f = put("locked/notes.txt", "old");
  // Taken before the folder is locked, to prove later that the save went into the same inode.
  const Identity before = identity_of(f);
  if (!refuse_new_entries(home() / "locked", true)) {
    GTEST_SKIP() << "this file system cannot make a folder refuse new entries";
  }
  // Both replies are stored and checked after the folder is unlocked. An assertion that returned
  // earlier would leave it locked, and its contents could not be removed.
  const std::string got = run("fs_write", {{"rel", "locked/notes.txt"}, {"content", "new"}});
  const std::string created = run("fs_write", {{"rel", "locked/new.txt"}, {"content", "x"}});
  ASSERT_TRUE(refuse_new_entries(home() / "locked", false));
  EXPECT_EQ(got, "ok null");
  EXPECT_EQ(slurp(f), "new");
  // No temporary file can be made here, so the existing file is written in place and keeps its
  // inode, owner and mode.
  EXPECT_EQ(identity_of(f), before);
  // A new file has no old one to fall back on, so its creation fails. The prefix alone is compared
  // because the system's error differs: EACCES for a read-only folder, EPERM for an immutable one.
  EXPECT_EQ(created.rfind("err 저장 실패: ", 0), 0u) << created;
  EXPECT_EQ(names_in(home() / "locked"), std::vector<std::string>{"notes.txt"});
}

// A final link that leads to no file is never written through, nor replaced by a file.
TEST_F(FileOps, SaveThroughADanglingLinkIsRefused) {
  fs::create_directories(root() / "other");
  // One link points out of the home folder and the other to a missing name inside it. Both get the
  // same refusal, from both write commands.
  fs::create_symlink(root() / "other" / "ghost.txt", home() / "out");
  fs::create_symlink("missing.txt", home() / "in");
  const std::string refused = "err 저장 실패: No such file or directory (os error 2)";
  for (const char* rel : {"out", "in"}) {
    EXPECT_EQ(run("fs_write", {{"rel", rel}, {"content", "x"}}), refused) << rel;
    EXPECT_EQ(run("fs_write_b64", {{"rel", rel}, {"b64", "eA=="}}), refused) << rel;
    // is_symlink looks at the link itself, whereas exists follows it and would be false for a
    // dangling link in any case.
    EXPECT_TRUE(fs::is_symlink(home() / rel)) << rel;
  }
  EXPECT_FALSE(fs::exists(root() / "other" / "ghost.txt"));
  EXPECT_FALSE(fs::exists(home() / "missing.txt"));
}

TEST_F(FileOps, ReadBinary) {
  put("hi.txt", "hi");
  // This limit is binary and inclusive: 8 * 1024 * 1024 = 8,388,608 bytes are read, one more is
  // refused.
  sized("exact.bin", 8'388'608);
  sized("over.bin", 8'388'609);
  fs::create_directories(home() / "dir");
  ASSERT_EQ(::mkfifo((home() / "fifo").c_str(), 0600), 0);

  // The size counts the 2 bytes of the file, not the 4 characters of its base64 form.
  EXPECT_EQ(run("fs_read_b64", {{"rel", "hi.txt"}}), R"(ok {"base64":"aGk=","size":2})");
  const Reply exact = call("fs_read_b64", {{"rel", "exact.bin"}});
  ASSERT_TRUE(exact.ok());
  const ordered_json rec = ordered_json::parse(exact.text());
  EXPECT_EQ(rec["size"], 8'388'608u);
  EXPECT_EQ(base64_decode(rec["base64"].get<std::string>())->size(), 8'388'608u);

  const std::pair<const char*, std::string> cases[] = {
      {"over.bin", "err 미리보기 생략(8MB 초과)"},
      {"dir", "err 파일이 아닙니다"},
      {"fifo", "err 파일이 아닙니다"},
      {"missing", "err 파일 확인 실패: No such file or directory (os error 2)"},
      {"../x", "err 홈 디렉토리 밖은 접근할 수 없어요."},
  };
  // Unlike fs_read, this command names a folder or a pipe as "not a file". The pipe again must not
  // make it wait.
  for (const auto& [rel, want] : cases) {
    EXPECT_EQ(run_within("fs_read_b64", {{"rel", rel}}), want) << rel;
  }

  // Previews read any absolute path, with the same limits.
  const fs::path outside = put(root() / "dropped.png", "png!");
  EXPECT_EQ(run("file_preview_b64", {{"path", outside.string()}}), "ok \"cG5nIQ==\"");
  EXPECT_EQ(run("file_preview_b64", {{"path", (home() / "over.bin").string()}}),
            "err 미리보기 생략(8MB 초과)");
  // This file reports a size of 0, so it passes the size limit, and reading it at offset 0 fails
  // because nothing is mapped there. The error must come back instead of an empty preview.
  EXPECT_EQ(run("file_preview_b64", {{"path", "/proc/self/mem"}}),
            "err 읽기 실패: Input/output error (os error 5)");
}

TEST_F(FileOps, WriteBinary) {
  fs::create_directories(root() / "other");
  fs::create_symlink(root() / "other", home() / "out");
  put("f.txt", "x");
  fs::create_directories(home() / "dir");
  const std::string h = canon_home();

  // White space around the base64 text is dropped, and the missing folders x and x/y are made,
  // which fs_write does not do.
  EXPECT_EQ(run("fs_write_b64", {{"rel", "x/y/z.png"}, {"b64", " \n aGk=\r\n "}}),
            "ok " + json(h + "/x/y/z.png").dump());
  EXPECT_EQ(slurp(home() / "x/y/z.png"), "hi");
  EXPECT_EQ(mode_of(home() / "x"), 0755u);
  EXPECT_EQ(mode_of(home() / "x/y/z.png"), 0644u);

  EXPECT_EQ(run("fs_write_b64", {{"rel", "ws/.halvane/attachments/a.png"}, {"b64", "aGk="}}),
            "ok " + json(h + "/ws/.halvane/attachments/a.png").dump());
  // Privacy starts at .halvane: the folder above it gets the usual 0755, while .halvane and the
  // folders made below it get 0700 and the file 0600.
  EXPECT_EQ(mode_of(home() / "ws"), 0755u);
  EXPECT_EQ(mode_of(home() / "ws/.halvane"), 0700u);
  EXPECT_EQ(mode_of(home() / "ws/.halvane/attachments"), 0700u);
  EXPECT_EQ(mode_of(home() / "ws/.halvane/attachments/a.png"), 0600u);

  // The limit applies to the decoded bytes: 6 * 1024 * 1024 = 6,291,456 are accepted, although
  // their base64 form is a third longer. One more byte is refused below.
  const std::string six_mib(6'291'456, 'z');
  EXPECT_EQ(run("fs_write_b64", {{"rel", "six.bin"}, {"b64", base64_encode(six_mib)}}),
            "ok " + json(h + "/six.bin").dump());
  EXPECT_EQ(fs::file_size(home() / "six.bin"), 6'291'456u);

  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"big.bin", base64_encode(six_mib + "z"), "err 파일이 너무 큽니다(6MB 제한)"},
      {"a/../b.png", "aGk=", "err 잘못된 경로"},
      {"", "aGk=", "err 잘못된 경로"},
      {"/", "aGk=", "err 잘못된 경로"},
      {"out/new/z.png", "aGk=", "err 홈 디렉토리 밖은 접근할 수 없어요."},
      {"f.txt/z.png", "aGk=", "err 폴더 생성 실패: File exists (os error 17)"},
      {"dir", "aGk=", "err 저장 실패: Is a directory (os error 21)"},
  };
  for (const auto& [rel, b64, want] : cases) {
    EXPECT_EQ(run("fs_write_b64", {{"rel", rel}, {"b64", b64}}), want) << rel;
  }
  // The path was refused before its folders were made; otherwise "new" would now exist outside the
  // home folder.
  EXPECT_FALSE(fs::exists(root() / "other" / "new"));
  // A space inside the text, missing padding and too much padding are each refused; white space is
  // tolerated at the ends, not in the middle.
  for (const char* bad : {"aG k=", "aGk", "aGk=="}) {
    EXPECT_EQ(run("fs_write_b64", {{"rel", "bad.bin"}, {"b64", bad}})
                  .rfind("err base64 디코드 실패: ", 0),
              0u)
        << bad;
  }
  // Decoding comes before the file is touched, so bad input leaves no empty file.
  EXPECT_FALSE(fs::exists(home() / "bad.bin"));
}

TEST_F(FileOps, CreateFilesAndFolders) {
  put("f.txt", "x");
  fs::create_directories(root() / "other");
  // A link whose target is missing still occupies its name. Creating a file there has to report
  // that the name exists, not create the target outside the home folder.
  fs::create_symlink(root() / "other" / "ghost", home() / "dangling");
  fs::create_directories(home() / ".halvane");

  EXPECT_EQ(run("fs_create_file", {{"rel", "empty.txt"}}), "ok null");
  EXPECT_EQ(slurp(home() / "empty.txt"), "");
  EXPECT_EQ(mode_of(home() / "empty.txt"), 0644u);
  EXPECT_EQ(run("fs_mkdir", {{"rel", "newdir"}}), "ok null");
  EXPECT_EQ(mode_of(home() / "newdir"), 0755u);
  // Entries made below .halvane are private here too: 0600 for a file, 0700 for a folder.
  EXPECT_EQ(run("fs_create_file", {{"rel", ".halvane/secret"}}), "ok null");
  EXPECT_EQ(mode_of(home() / ".halvane/secret"), 0600u);
  EXPECT_EQ(run("fs_mkdir", {{"rel", ".halvane/snapshots"}}), "ok null");
  EXPECT_EQ(mode_of(home() / ".halvane/snapshots"), 0700u);

  // In "f.txt/new" the parent exists, so it resolves, and the creation itself fails with ENOTDIR.
  // In "a/b" the parent is missing, so resolving it fails: fs_mkdir makes a single level.
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"fs_create_file", "f.txt", "err 이미 존재해요."},
      {"fs_create_file", "newdir", "err 이미 존재해요."},
      {"fs_create_file", "dangling", "err 이미 존재해요."},
      {"fs_create_file", "f.txt/new", "err 파일 생성 실패: Not a directory (os error 20)"},
      {"fs_mkdir", "newdir", "err 이미 존재해요."},
      {"fs_mkdir", "f.txt", "err 이미 존재해요."},
      {"fs_mkdir", "f.txt/new", "err 폴더 생성 실패: Not a directory (os error 20)"},
      {"fs_mkdir", "a/b", "err 상위 경로 오류: No such file or directory (os error 2)"},
  };
  for (const auto& [cmd, rel, want] : cases) {
    EXPECT_EQ(run(cmd, {{"rel", rel}}), want) << cmd << " " << rel;
  }
  // Nothing was written through the dangling link.
  EXPECT_FALSE(fs::exists(root() / "other" / "ghost"));
}

TEST_F(FileOps, Rename) {
  put("a.txt", "a");
  put("b.txt", "b");
  put("target/inner.txt", "t");
  fs::create_symlink("target", home() / "link");

  EXPECT_EQ(run("fs_rename", {{"rel", "a.txt"}, {"dest", "c.txt"}}), "ok null");
  EXPECT_EQ(slurp(home() / "c.txt"), "a");
  EXPECT_FALSE(fs::exists(home() / "a.txt"));
  // A link is renamed itself; its target stays where it is.
  EXPECT_EQ(run("fs_rename", {{"rel", "link"}, {"dest", "link2"}}), "ok null");
  EXPECT_TRUE(fs::is_symlink(home() / "link2"));
  EXPECT_EQ(slurp(home() / "target/inner.txt"), "t");
  // To the system, a "/" or "/." after a link's name means the folder it leads to. Both endings
  // have to be dropped first so that the link is what moves.
  EXPECT_EQ(run("fs_rename", {{"rel", "link2/"}, {"dest", "link3"}}), "ok null");
  EXPECT_TRUE(fs::is_symlink(home() / "link3"));
  EXPECT_EQ(run("fs_rename", {{"rel", "link3/."}, {"dest", "link2"}}), "ok null");
  EXPECT_TRUE(fs::is_symlink(home() / "link2"));
  EXPECT_EQ(slurp(home() / "target/inner.txt"), "t");

  // rename() would silently replace b.txt, so an existing destination is refused beforehand, and a
  // link counts as existing. Paths that come down to the home folder itself, such as "" or
  // "target/..", are refused on either side.
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"c.txt", "b.txt", "err 대상이 이미 존재해요."},
      {"c.txt", "link2", "err 대상이 이미 존재해요."},
      {"", "moved", "err 잘못된 경로"},
      {"target/..", "moved", "err 잘못된 경로"},
      {"c.txt", "", "err 잘못된 경로"},
      {"c.txt", "target/..", "err 잘못된 경로"},
      {"missing", "moved", "err 이동 실패: No such file or directory (os error 2)"},
      {"c.txt", "../c.txt", "err 홈 디렉토리 밖은 접근할 수 없어요."},
      {"c.txt", "no/such/c.txt", "err 상위 경로 오류: No such file or directory (os error 2)"},
  };
  for (const auto& [rel, dest, want] : cases) {
    EXPECT_EQ(run("fs_rename", {{"rel", rel}, {"dest", dest}}), want) << rel << " -> " << dest;
  }
  // None of the refused renames moved the source or overwrote the destination.
  EXPECT_EQ(slurp(home() / "c.txt"), "a");
  EXPECT_EQ(slurp(home() / "b.txt"), "b");
  EXPECT_FALSE(fs::exists(home() / "moved"));
}

TEST_F(FileOps, Delete) {
  put("f.txt", "x");
  put("tree/a/b/c.txt", "c");
  put("keep/inner.txt", "k");
  fs::create_symlink("keep", home() / "link");
  fs::create_directories(root() / "other");
  put(root() / "other/x", "x");
  fs::create_symlink(root() / "other", home() / "out");

  EXPECT_EQ(run("fs_delete", {{"rel", "f.txt"}}), "ok null");
  // A folder is removed with everything in it, without a separate command or flag.
  EXPECT_EQ(run("fs_delete", {{"rel", "tree"}}), "ok null");
  // Links go as links, also one that leads out of the home folder.
  EXPECT_EQ(run("fs_delete", {{"rel", "link"}}), "ok null");
  // The link's own place is inside the home folder, and that is what counts here, not where it
  // leads.
  EXPECT_EQ(run("fs_delete", {{"rel", "out"}}), "ok null");
  // Also when the link's name is followed by "/" or "/.".
  for (const char* rel : {"link/", "link/."}) {
    // Made anew in each round, because the deletion before it took the link away.
    fs::create_symlink("keep", home() / "link");
    EXPECT_EQ(run("fs_delete", {{"rel", rel}}), "ok null") << rel;
    EXPECT_FALSE(fs::is_symlink(home() / "link")) << rel;
    // Following the link would have emptied "keep". The assertion stops the test then, since the
    // later checks rely on that folder.
    ASSERT_EQ(slurp(home() / "keep/inner.txt"), "k") << rel;
  }
  EXPECT_EQ(slurp(home() / "keep/inner.txt"), "k");
  EXPECT_EQ(slurp(root() / "other/x"), "x");

  const std::pair<const char*, std::string> cases[] = {
      {"", "err 잘못된 경로"},
      {"/", "err 잘못된 경로"},
      {"keep/..", "err 잘못된 경로"},
      {"missing", "err 삭제 실패: No such file or directory (os error 2)"},
      {"../other", "err 홈 디렉토리 밖은 접근할 수 없어요."},
  };
  for (const auto& [rel, want] : cases) {
    EXPECT_EQ(run("fs_delete", {{"rel", rel}}), want) << rel;
  }
  // The refused deletions removed nothing, and the links are gone without their targets.
  EXPECT_EQ(names_in(home()), std::vector<std::string>{"keep"});
  EXPECT_EQ(slurp(root() / "other/x"), "x");
}

}  // namespace
}  // namespace hvn::test
