// Installing a "tar" package over an install directory of the test's own: the swap is whole or
// absent, and nothing is unpacked outside the new folder.
#include "base/files.h"
#include "base/process.h"
#include "support/temp_home.h"
#include "update/install.h"

#include <archive.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <thread>

namespace hvn {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content = {};
  std::string link = {};  // symbolic link target, or the hard link's entry
  unsigned perm = 0644;
  bool hard = false;
};

std::string make_tar_gz(const std::vector<Entry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  std::vector<char> buf(64 << 20);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a.get(), buf.data(), buf.size(), &used), ARCHIVE_OK);
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> en(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(en.get(), e.name.c_str());
    archive_entry_set_filetype(en.get(), e.type);
    archive_entry_set_perm(en.get(), e.perm);
    if (e.hard) archive_entry_set_hardlink(en.get(), e.link.c_str());
    else if (e.type == AE_IFLNK) archive_entry_set_symlink(en.get(), e.link.c_str());
    if (e.type == AE_IFREG && !e.hard) archive_entry_set_size(en.get(), la_int64_t(e.content.size()));
    if (e.type == AE_IFCHR) archive_entry_set_rdev(en.get(), makedev(1, 3));
    EXPECT_EQ(archive_write_header(a.get(), en.get()), ARCHIVE_OK) << e.name;
    if (!e.content.empty()) archive_write_data(a.get(), e.content.data(), e.content.size());
  }
  archive_write_close(a.get());
  return std::string(buf.data(), used);
}

std::vector<Entry> release(const std::string& version, int extra_files = 0) {
  std::vector<Entry> out = {
      {"./", AE_IFDIR, "", "", 0755},
      {"./bin/", AE_IFDIR, "", "", 0755},
      {"./bin/halvane", AE_IFREG, "#!/bin/sh\necho " + version + "\n", "", 0755},
      {"./lib/halvane/daemon/", AE_IFDIR, "", "", 0755},
      {"./lib/halvane/version", AE_IFREG, version},
      {"./lib/halvane/daemon/node", AE_IFLNK, "", "/usr/bin/node"},
  };
  for (int i = 0; i < extra_files; ++i) {
    out.push_back({"./lib/halvane/f" + std::to_string(i), AE_IFREG, std::string(40'000, char('a' + i % 26))});
  }
  return out;
}

struct Installation {
  explicit Installation(const test::TempHome& home) : parent(home.root() / "opt"), root(parent / "halvane") {
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib" / "halvane");
    EXPECT_EQ(write_file_atomic(root / "bin" / "halvane", "old", 0755), "");
    EXPECT_EQ(write_file_atomic(root / "lib" / "halvane" / "version", "old"), "");
    EXPECT_EQ(write_file_atomic(root / "lib" / "halvane" / "old-only", "x"), "");
  }
  std::string version() const { return read_file(root / "lib" / "halvane" / "version").value_or("?"); }
  std::vector<std::string> siblings() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(parent)) out.push_back(e.path().filename().string());
    return out;
  }
  fs::path parent, root;
};

TEST(InstallTar, SwapsTheNewTreeIn) {
  test::TempHome home;
  Installation inst(home);
  ASSERT_EQ(install_tar(make_tar_gz(release("0.1.423")), inst.root), "");
  EXPECT_EQ(inst.version(), "0.1.423");
  EXPECT_FALSE(fs::exists(inst.root / "lib" / "halvane" / "old-only"));
  EXPECT_EQ(fs::read_symlink(inst.root / "lib" / "halvane" / "daemon" / "node"), "/usr/bin/node");
  EXPECT_EQ(fs::status(inst.root / "bin" / "halvane").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(inst.siblings(), std::vector<std::string>{"halvane"});
  EXPECT_NE(install_package("x", {inst.root, PackageKind::Unknown}), "");
}

TEST(InstallTar, RefusesEntriesOutsideTheNewFolder) {
  test::TempHome home;
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  const fs::path secrets = home.root() / "secrets";
  fs::create_directories(secrets);
  ASSERT_EQ(write_file_atomic(secrets / "key", "secret"), "");
  auto with = [](std::vector<Entry> extra) {
    auto entries = release("0.1.423");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return make_tar_gz(entries);
  };
  struct Case {
    const char* name;
    std::string package;
  } cases[] = {
      {"absolute path", with({{(outside / "abs").string(), AE_IFREG, "x"}})},
      {"parent folder", with({{"../../outside/dotdot", AE_IFREG, "x"}})},
      {"climbing inside a path", with({{"lib/../../../outside/climb", AE_IFREG, "x"}})},
      {"through a link", with({{"escape", AE_IFLNK, "", outside.string()}, {"escape/through", AE_IFREG, "x"}})},
      {"through a relative link", with({{"up", AE_IFLNK, "", "../../outside"}, {"up/rel", AE_IFREG, "x"}})},
      {"hard link outside", with({{"hard", AE_IFREG, "", "/etc/hostname", 0644, true}})},
      {"hard link climbing", with({{"hard", AE_IFREG, "", "../../outside/t", 0644, true}})},
      {"hard link through a link",
       with({{"secrets", AE_IFLNK, "", secrets.string()}, {"hard", AE_IFREG, "", "secrets/key", 0644, true}})},
      {"device file", with({{"null", AE_IFCHR}})},
      {"fifo", with({{"pipe", AE_IFIFO}})},
      {"no program", make_tar_gz({{"lib/halvane/version", AE_IFREG, "0.1.423"}})},
      {"program not executable", make_tar_gz({{"bin/halvane", AE_IFREG, "x", "", 0644}})},
      {"program is a link", make_tar_gz({{"bin/halvane", AE_IFLNK, "", "/bin/sh"}})},
      {"not an archive", "plain bytes"},
  };
  for (const auto& c : cases) {
    Installation inst(home);
    const std::string why = install_tar(c.package, inst.root);
    EXPECT_NE(why, "") << c.name;
    EXPECT_EQ(inst.version(), "old") << c.name;
    EXPECT_EQ(inst.siblings(), std::vector<std::string>{"halvane"}) << c.name;
    EXPECT_TRUE(fs::is_empty(outside)) << c.name << ": " << why;
    EXPECT_EQ(fs::hard_link_count(secrets / "key"), 1u) << c.name << ": " << why;
    fs::remove_all(inst.parent);
  }
}

// Runs `fn` in a child without any capability (root then writes only where its permissions
// allow) and hands back the text it answered.
std::string without_capabilities(const std::function<std::string()>& fn) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
    const std::string text = fn();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(fds[0]);
  EXPECT_EQ(wait_pid(child), 0);
  return text;
}

TEST(InstallTar, UnwritableParentFailsWithAClearText) {
  test::TempHome home;
  Installation inst(home);
  const std::string package = make_tar_gz(release("0.1.423"));
  fs::permissions(inst.parent, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string why = without_capabilities([&] { return install_tar(package, inst.root); });
  fs::permissions(inst.parent, fs::perms::owner_all);
  EXPECT_NE(why.find("the folder " + inst.parent.string() + " that holds the installation cannot be written"),
            std::string::npos) << why;
  EXPECT_EQ(inst.version(), "old");
  EXPECT_EQ(inst.siblings(), std::vector<std::string>{"halvane"});
}

// An install killed at any moment leaves either the old tree or the new one in place, whole.
TEST(InstallTar, KilledHalfWayLeavesOneWholeTree) {
  test::TempHome home;
  const std::string package = make_tar_gz(release("0.1.423", 300));
  int old_seen = 0;
  for (int round = 0; round < 12; ++round) {
    Installation inst(home);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string why = install_tar(package, inst.root);
      ::_exit(why.empty() ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(round * 8));
    ::kill(child, SIGKILL);
    ASSERT_EQ(wait_pid(child) != -1, true);
    const std::string version = inst.version();
    if (version == "old") {
      ++old_seen;
      EXPECT_TRUE(fs::exists(inst.root / "lib" / "halvane" / "old-only"));
    } else {
      EXPECT_EQ(version, "0.1.423");
      EXPECT_FALSE(fs::exists(inst.root / "lib" / "halvane" / "old-only"));
      for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(fs::exists(inst.root / "lib" / "halvane" / ("f" + std::to_string(i)))) << i;
      }
    }
    // A later install is not hindered by what a killed one left behind.
    ASSERT_EQ(install_tar(package, inst.root), "");
    EXPECT_EQ(inst.version(), "0.1.423");
    fs::remove_all(inst.parent);
  }
  EXPECT_GT(old_seen, 0);
}

}  // namespace
}  // namespace hvn

namespace hvn {
namespace {

// A stand-in for the desktop's administrator prompt, first on PATH: it records its arguments
// and the package it was given, then answers with the exit status the test chose.
struct FakePkexec {
  explicit FakePkexec(const test::TempHome& home, int status, const std::string& say = "")
      : dir(home.root() / "fakebin") {
    fs::create_directories(dir);
    const std::string script = "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\n"
                               "cp \"$3\" '" + (dir / "package").string() + "'\n"
                               "echo '" + say + "' >&2\n"
                               "exit " + std::to_string(status) + "\n";
    EXPECT_EQ(write_file_atomic(dir / "pkexec", script, 0755), "");
    if (const char* p = std::getenv("PATH")) old_path = p;
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  ~FakePkexec() { ::setenv("PATH", old_path.c_str(), 1); }
  fs::path dir;
  std::string old_path;
};

TEST(InstallDeb, RunsDpkgThroughPkexecOnATemporaryFile) {
  test::TempHome home;
  const std::string package = "!<arch>\ndebian-binary fake";
  {
    FakePkexec pkexec(home, 0);
    EXPECT_EQ(install_deb(package), "");
    const std::string args = read_file(pkexec.dir / "args").value_or("");
    EXPECT_TRUE(args.starts_with("dpkg\n-i\n/")) << args;
    EXPECT_TRUE(args.ends_with(".deb\n")) << args;
    EXPECT_EQ(read_file(pkexec.dir / "package"), package);
    EXPECT_FALSE(fs::exists(args.substr(8, args.size() - 9)));  // removed afterwards
  }
  {
    FakePkexec refused(home, 126);
    EXPECT_NE(install_deb(package).find("administrator rights"), std::string::npos);
  }
  {
    FakePkexec broken(home, 1, "dpkg: error processing archive");
    const std::string why = install_deb(package);
    EXPECT_NE(why.find("dpkg: error processing archive"), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace hvn
