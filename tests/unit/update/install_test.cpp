// Installing a "tar" package over an install directory of the test's own: only a folder that
// holds Halvane alone is replaced, the swap is whole or absent, nothing is unpacked outside the
// new folder, and what an interrupted install left is put right. The .deb side: the helper
// handed to the administrator prompt, and the helper's own work as root.
#include "base/files.h"
#include "base/process.h"
#include "signing.h"
#include "support/temp_home.h"
#include "update/install.h"
#include "update/privileged/deb_install.h"

#include <archive.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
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

// A release's entries, all in its folder of its own.
std::vector<Entry> release(const std::string& version, int extra_files = 0) {
  const std::string top = "halvane-" + version;
  std::vector<Entry> out = {
      {top + "/", AE_IFDIR, "", "", 0755},
      {top + "/bin/", AE_IFDIR, "", "", 0755},
      {top + "/bin/halvane", AE_IFREG, "#!/bin/sh\necho " + version + "\n", "", 0755},
      {top + "/lib/halvane/daemon/", AE_IFDIR, "", "", 0755},
      {top + "/lib/halvane/version", AE_IFREG, version},
      {top + "/lib/halvane/daemon/node", AE_IFLNK, "", "/usr/bin/node"},
  };
  for (int i = 0; i < extra_files; ++i) {
    out.push_back({top + "/lib/halvane/f" + std::to_string(i), AE_IFREG, std::string(40'000, char('a' + i % 26))});
  }
  return out;
}

// Writes the list of the entries under `root`, as a release does.
void list_own_entries(const fs::path& root) {
  std::string list = std::string(kPackageFiles) + "\n";
  for (const auto& e : fs::recursive_directory_iterator(root)) list += e.path().lexically_relative(root).string() + "\n";
  EXPECT_EQ(write_file_atomic(root / kPackageFiles, list, 0644), "");
}

// A tar installation at <scratch>/opt/halvane.
struct Installation {
  explicit Installation(const test::TempHome& home) : parent(home.root() / "opt"), root(parent / "halvane") {
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib" / "halvane");
    EXPECT_EQ(write_file_atomic(root / "bin" / "halvane", "old", 0755), "");
    EXPECT_EQ(write_file_atomic(root / "lib" / "halvane" / "version", "old"), "");
    EXPECT_EQ(write_file_atomic(root / "lib" / "halvane" / "old-only", "x"), "");
    EXPECT_EQ(write_file_atomic(root / "lib" / "halvane" / "package-kind", "tar\n"), "");
    list_own_entries(root);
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
  EXPECT_NE(install_package("x", "", "", {inst.root, PackageKind::Unknown}), "");
}

// A folder shared with anything else (say ~/.local after `cmake --install --prefix ~/.local`)
// is never replaced: the install is refused before anything is unpacked, naming what is not
// Halvane's, and the foreign entries stay as they were.
TEST(InstallTar, RefusesAFolderThatHoldsMoreThanHalvane) {
  test::TempHome home;
  const std::string package = make_tar_gz(release("0.1.423"));
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> plant;
    std::string named;  // in the refusal's text
  } cases[] = {
      {"a foreign file at the top", [](const fs::path& r) { (void)write_file_atomic(r / "notes.txt", "mine"); },
       "notes.txt"},
      {"a foreign folder deep inside",
       [](const fs::path& r) {
         fs::create_directories(r / "share" / "keyrings");
         (void)write_file_atomic(r / "share" / "keyrings" / "login.keyring", "mine");
       },
       "share"},
      {"a file beside the resources",
       [](const fs::path& r) { (void)write_file_atomic(r / "lib" / "halvane" / "plugin.py", "mine"); },
       "lib/halvane/plugin.py"},
      {"no list of its own entries", [](const fs::path& r) { fs::remove(r / kPackageFiles); },
       std::string(kPackageFiles)},
  };
  for (const auto& c : cases) {
    Installation inst(home);
    c.plant(inst.root);
    std::set<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(inst.root)) before.insert(e.path().string());
    EXPECT_NE(cannot_update({inst.root, PackageKind::Tar}), "") << c.name;
    const std::string why = install_tar(package, inst.root);
    EXPECT_NE(why.find("only a folder that holds Halvane alone updates itself"), std::string::npos) << c.name << ": " << why;
    EXPECT_NE(why.find(c.named), std::string::npos) << c.name << ": " << why;
    std::set<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(inst.root)) after.insert(e.path().string());
    EXPECT_EQ(after, before) << c.name;
    EXPECT_EQ(inst.version(), "old") << c.name;
    EXPECT_EQ(inst.siblings(), std::vector<std::string>{"halvane"}) << c.name;
    fs::remove_all(inst.parent);
  }
  Installation alone(home);
  EXPECT_EQ(cannot_update({alone.root, PackageKind::Tar}), "");
  EXPECT_NE(cannot_update({alone.root, PackageKind::Unknown}).find("does not update itself"), std::string::npos);
}

// What killed installs leave beside the installation: new trees nobody holds go (before an
// install and at start-up), a tree a running install holds stays, and an old tree moved aside
// by the swap's fallback (file systems without RENAME_EXCHANGE), when the kill came between its
// two renames, takes the installation's place again.
TEST(InstallTar, LeftoversOfInterruptedInstallsArePutRight) {
  test::TempHome home;
  const std::string package = make_tar_gz(release("0.1.423"));
  auto tree = [](const fs::path& dir, const std::string& version) {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "lib" / "halvane");
    EXPECT_EQ(write_file_atomic(dir / "bin" / "halvane", version, 0755), "");
    EXPECT_EQ(write_file_atomic(dir / "lib" / "halvane" / "version", version), "");
  };
  {
    Installation inst(home);
    tree(inst.parent / ".halvane.update-Ab12Cd", "0.1.423");           // killed while unpacking
    tree(inst.parent / ".halvane.update-Zz99Yy.old", "older");          // killed after the swap
    tree(inst.parent / ".halvane.update-Live01", "0.1.423");            // a running install's
    tree(inst.parent / ".other.update-Ab12Cd", "x");                    // another installation's
    // The running install holds its tree in a child that waits until told to go.
    int held[2], go[2];
    ASSERT_EQ(::pipe2(held, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      ::close(go[1]);
      const int fd = ::open((inst.parent / ".halvane.update-Live01").c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(held[1], "h", 1);
      char c;
      (void)!::read(go[0], &c, 1);
      ::_exit(0);
    }
    ::close(held[1]);
    ::close(go[0]);
    char c;
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    settle_installation(inst.root / "lib" / "halvane", home.root() / "data");
    EXPECT_EQ(inst.siblings().size(), 3u);
    EXPECT_TRUE(fs::exists(inst.parent / ".halvane.update-Live01"));
    EXPECT_TRUE(fs::exists(inst.parent / ".other.update-Ab12Cd"));
    ::close(go[1]);
    EXPECT_EQ(wait_pid(holder), 0);
    ::close(held[0]);
    tree(inst.parent / ".halvane.update-Ab12Cd", "0.1.423");
    ASSERT_EQ(install_tar(package, inst.root), "");
    EXPECT_EQ(inst.version(), "0.1.423");
    auto siblings = inst.siblings();
    std::sort(siblings.begin(), siblings.end());
    EXPECT_EQ(siblings, (std::vector<std::string>{".other.update-Ab12Cd", "halvane"}));
    fs::remove_all(inst.parent);
  }
  {
    // Killed between the fallback's two renames: the installation is aside, the new tree beside.
    Installation inst(home);
    ASSERT_EQ(::rename(inst.root.c_str(), (inst.parent / ".halvane.update-Q1w2E3.old").c_str()), 0);
    tree(inst.parent / ".halvane.update-Q1w2E3", "0.1.423");
    recover_install(inst.root);
    EXPECT_EQ(inst.version(), "old");
    EXPECT_TRUE(fs::exists(inst.root / "lib" / "halvane" / "old-only"));
    EXPECT_EQ(inst.siblings(), std::vector<std::string>{"halvane"});
    // And an install started in that state puts it back first, then installs.
    ASSERT_EQ(::rename(inst.root.c_str(), (inst.parent / ".halvane.update-Q1w2E3.old").c_str()), 0);
    ASSERT_EQ(install_tar(package, inst.root), "");
    EXPECT_EQ(inst.version(), "0.1.423");
    EXPECT_EQ(inst.siblings(), std::vector<std::string>{"halvane"});
    fs::remove_all(inst.parent);
  }
}

TEST(InstallTar, RefusesEntriesOutsideTheNewFolder) {
  test::TempHome home;
  const fs::path outside = home.root() / "outside";
  fs::create_directories(outside);
  const fs::path secrets = home.root() / "secrets";
  fs::create_directories(secrets);
  ASSERT_EQ(write_file_atomic(secrets / "key", "secret"), "");
  // Relative names are put in the release's folder.
  auto with = [](std::vector<Entry> extra) {
    auto entries = release("0.1.423");
    for (auto& e : extra) {
      if (!e.name.starts_with("/")) e.name = "halvane-0.1.423/" + e.name;
      if (e.hard && !e.link.starts_with("/")) e.link = "halvane-0.1.423/" + e.link;
    }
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
      {"no program", make_tar_gz({{"halvane-1/lib/halvane/version", AE_IFREG, "0.1.423"}})},
      {"program not executable", make_tar_gz({{"halvane-1/bin/halvane", AE_IFREG, "x", "", 0644}})},
      {"program is a link", make_tar_gz({{"halvane-1/bin/halvane", AE_IFLNK, "", "/bin/sh"}})},
      {"entries without a folder of their own", make_tar_gz({{"bin/halvane", AE_IFREG, "x", "", 0755}})},
      {"an entry beside the folder",
       [] {
         auto entries = release("0.1.423");
         entries.push_back({"elsewhere/x", AE_IFREG, "x"});
         return make_tar_gz(entries);
       }()},
      {"the folder is a file", make_tar_gz({{"halvane-1", AE_IFREG, "x"}, {"halvane-1/bin/halvane", AE_IFREG, "x", "", 0755}})},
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
    // A later install is not hindered by what a killed one left behind, and clears it away.
    list_own_entries(inst.root);
    ASSERT_EQ(install_tar(package, inst.root), "");
    EXPECT_EQ(inst.version(), "0.1.423");
    EXPECT_EQ(inst.siblings(), std::vector<std::string>{"halvane"});
    fs::remove_all(inst.parent);
  }
  EXPECT_GT(old_seen, 0);
}

}  // namespace
}  // namespace hvn

namespace hvn {
namespace {

// A stand-in for the desktop's administrator prompt at a path of the test's own: it records
// its arguments and what it was handed on its standard input, then answers with the exit status
// the test chose.
struct FakePkexec {
  explicit FakePkexec(const test::TempHome& home, int status, const std::string& say = "")
      : dir(home.root() / "fakebin"), program(dir / "pkexec"), helper(dir / "deb-install") {
    fs::create_directories(dir);
    fs::remove(dir / "args");
    const std::string script = "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" > '" + (dir / "args").string() + "'\n"
                               "cat > '" + (dir / "stdin").string() + "'\n"
                               "echo '" + say + "' >&2\n"
                               "exit " + std::to_string(status) + "\n";
    EXPECT_EQ(write_file_atomic(program, script, 0755), "");
    EXPECT_EQ(write_file_atomic(helper, "#!/bin/sh\n", 0755), "");
  }
  fs::path dir, program, helper;
};

TEST(InstallDeb, HandsTheSignatureAndThePackageToTheHelperThroughThePrompt) {
  if (::geteuid() != 0) GTEST_SKIP() << "the helper must be root's: run as root";
  test::TempHome home;
  const std::string package = "!<arch>\ndebian-binary fake";
  const std::string signature = "untrusted comment: x\nRUQ\ntrusted comment: halvane 0.1.423 a.deb\nZm9v\n";
  {
    FakePkexec pkexec(home, 0);
    EXPECT_EQ(install_deb(package, signature, "0.1.423", pkexec.helper, pkexec.program), "");
    EXPECT_EQ(read_file(pkexec.dir / "args"), pkexec.helper.string() + "\n0.1.423\n");
    EXPECT_EQ(read_file(pkexec.dir / "stdin"), std::to_string(signature.size()) + "\n" + signature + package);
  }
  {
    FakePkexec refused(home, 126);
    EXPECT_NE(install_deb(package, signature, "0.1.423", refused.helper, refused.program).find("administrator rights"),
              std::string::npos);
  }
  {
    FakePkexec broken(home, 1, "dpkg: error processing archive");
    const std::string why = install_deb(package, signature, "0.1.423", broken.helper, broken.program);
    EXPECT_NE(why.find("dpkg: error processing archive"), std::string::npos) << why;
  }
  {
    // A helper that others can change is never run as root.
    FakePkexec pkexec(home, 0);
    fs::permissions(pkexec.helper, fs::perms::all);
    EXPECT_NE(install_deb(package, signature, "0.1.423", pkexec.helper, pkexec.program).find("not root's alone"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(pkexec.dir / "args"));
    fs::permissions(pkexec.helper, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(pkexec.dir, fs::perms::all);
    EXPECT_NE(install_deb(package, signature, "0.1.423", pkexec.helper, pkexec.program), "");
    EXPECT_FALSE(fs::exists(pkexec.dir / "args"));
  }
}

// The helper's work as root, with a stand-in for dpkg that records the file it is given, that
// file's folder's mode and the bytes it holds: dpkg gets a copy in a folder only root can reach,
// and only when the copy's signature is the release's for the offered version.
TEST(InstallDeb, TheHelperInstallsOnlyAVerifiedCopyOfItsOwn) {
  test::TempHome home;
  test::SigningKey key(home.root() / "key");
  const MinisignKey release_key = parse_minisign_key(key.public_b64()).value();
  const fs::path fakes = home.root() / "fakes";
  fs::create_directories(fakes);
  const fs::path dpkg = fakes / "dpkg";
  ASSERT_EQ(write_file_atomic(dpkg,
                              "#!/bin/sh\n"
                              "printf '%s\\n' \"$@\" > '" + (fakes / "args").string() + "'\n"
                              "stat -c %a \"$(dirname \"$2\")\" > '" + (fakes / "mode").string() + "'\n"
                              "cp \"$2\" '" + (fakes / "installed").string() + "'\n",
                              0755),
            "");
  DebInstallSetup setup;
  setup.work_parent = home.root() / "work";
  setup.dpkg = dpkg;
  setup.package_max = 100'000;
  fs::create_directories(setup.work_parent);
  const std::string package(50'000, 'd');
  auto run = [&](const std::string& sig, const std::string& pkg, const std::string& version) {
    fs::remove(fakes / "installed");
    const fs::path in = home.root() / "in";
    EXPECT_EQ(write_file_atomic(in, std::to_string(sig.size()) + "\n" + sig + pkg), "");
    UniqueFd fd(::open(in.c_str(), O_RDONLY | O_CLOEXEC));
    const std::string why = install_deb_privileged(fd.get(), version, release_key, setup);
    EXPECT_TRUE(fs::is_empty(setup.work_parent));  // the copy is gone afterwards
    return why;
  };
  const std::string good = key.sign(package, false, "halvane 0.1.423 halvane_0.1.423_amd64.deb");
  EXPECT_EQ(run(good, package, "0.1.423"), "");
  EXPECT_EQ(read_file(fakes / "installed"), package);
  EXPECT_EQ(read_file(fakes / "mode"), "700\n");
  const std::string args = read_file(fakes / "args").value_or("");
  EXPECT_TRUE(args.starts_with("-i\n" + setup.work_parent.string() + "/")) << args;

  test::SigningKey other(home.root() / "other");
  const struct {
    const char* name;
    std::string sig, pkg, version, why;
  } refused[] = {
      {"another key", other.sign(package, false, "halvane 0.1.423 x"), package, "0.1.423", "another key"},
      {"altered package", good, package.substr(1) + "X", "0.1.423", "does not match"},
      {"older release as newer", good, package, "0.1.500", "another release"},
      {"too large", key.sign(std::string(100'001, 'd'), false, "halvane 0.1.423 x"), std::string(100'001, 'd'),
       "0.1.423", "larger"},
      {"no signature", "", package, "0.1.423", "signature"},
  };
  for (const auto& c : refused) {
    const std::string why = run(c.sig, c.pkg, c.version);
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    EXPECT_FALSE(fs::exists(fakes / "installed")) << c.name;
  }
}

// A tar installation names its own program where it is in the desktop entry it writes at start;
// other installations write none.
TEST(DesktopEntry, ATarInstallationWritesItsOwn) {
  test::TempHome home;
  const fs::path data = home.root() / "data";
  const fs::path entry = data / "applications" / "com.orbelle.halvane.pc.desktop";
  const struct {
    const char* folder;
    std::string exec;
  } cases[] = {
      {"opt/halvane-0.1.422", "Exec=" + (home.root() / "opt/halvane-0.1.422/bin/halvane").string() + " %u"},
      {"my apps/$HOME's \"x\" 100%", "Exec=\"" + home.root().string() +
                                          "/my apps/\\\\$HOME's \\\\\"x\\\\\" 100%%/bin/halvane\" %u"},
  };
  for (const auto& c : cases) {
    const fs::path root = home.root() / c.folder;
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib" / "halvane");
    ASSERT_EQ(write_file_atomic(root / "lib" / "halvane" / "package-kind", "tar\n"), "");
    settle_installation(root / "lib" / "halvane", data);
    const std::string text = read_file(entry).value_or("");
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=" + (root / "lib/halvane/icons/128x128.png").string() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/halvane-pc;\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("{{"), std::string::npos) << text;
    SpawnSpec validate;
    validate.program = "desktop-file-validate";
    validate.args = {entry.string()};
    const RunResult r = run_process(validate);
    EXPECT_TRUE(r.ok()) << r.out << r.err;
  }
  fs::remove(entry);
  for (const char* kind : {"deb\n", ""}) {
    const fs::path root = home.root() / "other";
    fs::create_directories(root / "lib" / "halvane");
    ASSERT_EQ(write_file_atomic(root / "lib" / "halvane" / "package-kind", kind), "");
    settle_installation(root / "lib" / "halvane", data);
    EXPECT_FALSE(fs::exists(entry)) << kind;
  }
}

}  // namespace
}  // namespace hvn
