#include "update/install.h"

#include "base/files.h"
#include "base/os_error.h"
#include "base/process.h"
#include "base/text.h"
#include "base/unique_fd.h"

#include "update/desktop_entry.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace hvn {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// An entry name made relative to the new folder: "./" prefixes dropped; empty when the name is
// absolute, climbs with "..", or names the folder itself.
std::string confined_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return {};
  std::string out;
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string archive_text(archive* a, std::string_view what) {
  const char* msg = archive_error_string(a);
  return "the update package cannot be unpacked: " + std::string(what) + (msg ? ": " + std::string(msg) : "");
}

// The entry `name` with the package's one top folder taken off: empty for the folder itself;
// nullopt when the entry lies outside (or is another top folder than) `top`, which the first
// entry sets.
std::optional<std::string> inside_top(const std::string& name, std::string& top) {
  const auto slash = name.find('/');
  const std::string first = name.substr(0, slash);
  if (top.empty()) top = first;
  if (first != top) return std::nullopt;
  return slash == std::string::npos ? std::string() : name.substr(slash + 1);
}

// Unpacks the contents of the package's one top folder into `dest` (an empty folder): regular
// files, folders and symbolic links only; nothing is written through a link, and hard links
// name an entry inside.
std::string extract(std::string_view package, const fs::path& dest) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // Names are made absolute below the new folder here, after they were checked to be relative.
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return archive_text(in.get(), "not a .tar.gz");
  }
  std::string top;
  archive_entry* entry;
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return archive_text(in.get(), "a damaged entry");
    const char* raw = archive_entry_pathname(entry);
    const std::string confined = confined_name(raw ? raw : "");
    const auto name = confined.empty() ? std::nullopt : inside_top(confined, top);
    if (!name) {
      if (raw && confined_name(std::string(raw) + "/x") == "x") continue;  // "." or "./"
      return "the update package holds an entry outside its one folder: " + std::string(raw ? raw : "");
    }
    const mode_t type = archive_entry_filetype(entry);
    if (name->empty()) {
      if (type != AE_IFDIR) return "the update package's folder " + top + " is not a folder";
      continue;
    }
    const char* hard = archive_entry_hardlink(entry);
    if (!hard && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return "the update package holds a special file: " + *name;
    }
    archive_entry_set_pathname(entry, (dest / *name).c_str());
    if (hard) {
      const std::string confined_target = confined_name(hard);
      const auto target = confined_target.empty() ? std::nullopt : inside_top(confined_target, top);
      if (!target || target->empty()) return "the update package holds a link outside its folder: " + *name;
      archive_entry_set_hardlink(entry, (dest / *target).c_str());
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return archive_text(out.get(), *name);
    const void* block;
    size_t size;
    la_int64_t offset;
    for (;;) {
      const int rd = archive_read_data_block(in.get(), &block, &size, &offset);
      if (rd == ARCHIVE_EOF) break;
      if (rd != ARCHIVE_OK) return archive_text(in.get(), *name);
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return archive_text(out.get(), *name);
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return archive_text(out.get(), *name);
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return archive_text(out.get(), "closing");
  return {};
}

// What an install puts beside R while it runs: the new tree ".<R's name>.update-XXXXXX" and,
// on file systems without RENAME_EXCHANGE, the old tree moved aside as "<that name>.old".
std::string sibling_prefix(const fs::path& root) { return "." + root.filename().string() + ".update-"; }
constexpr std::string_view kAsideSuffix = ".old";

// A folder held for as long as the install that made it runs: the lock goes with the process.
UniqueFd hold(const fs::path& dir, bool wait) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd && ::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) fd.reset();
  return fd;
}

// Puts `fresh` in the place of `root` in one step; without support for that, two renames with
// the first undone when the second fails (a kill between them is undone by recover_install).
// `fresh` then holds the old tree.
std::string swap_in(const fs::path& fresh, const fs::path& root) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) {
    return "the installation " + root.string() + " cannot be replaced: " + os_error_text(errno);
  }
  const fs::path aside = fs::path(fresh.string() + std::string(kAsideSuffix));
  if (::rename(root.c_str(), aside.c_str()) != 0) {
    return "the installation " + root.string() + " cannot be replaced: " + os_error_text(errno);
  }
  if (::rename(fresh.c_str(), root.c_str()) != 0) {
    const int err = errno;
    (void)::rename(aside.c_str(), root.c_str());
    return "the installation " + root.string() + " cannot be replaced: " + os_error_text(err);
  }
  std::error_code ec;
  if (::rename(aside.c_str(), fresh.c_str()) != 0) fs::remove_all(aside, ec);
  return {};
}

struct Leftover {
  fs::path path;
  bool aside = false;  // an old tree moved aside
  struct timespec changed {};
};

// This user's siblings of `root` that an install made and no running install holds.
std::vector<Leftover> leftovers(const fs::path& root) {
  std::vector<Leftover> out;
  const std::string prefix = sibling_prefix(root);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root.parent_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    Leftover l{e.path(), name.ends_with(kAsideSuffix), st.st_ctim};
    // A new tree is held by its install; an old tree moved aside belongs to the install that
    // holds the new tree of the same name.
    const fs::path owner = l.aside ? fs::path(l.path.string().substr(0, l.path.string().size() - kAsideSuffix.size()))
                                   : l.path;
    if (::access(owner.c_str(), F_OK) == 0 && !hold(owner, false)) continue;
    out.push_back(std::move(l));
  }
  return out;
}

// The entries under `dir` that its list of the package's own entries does not name (the first
// few), or why the list cannot be read.
std::string foreign_entries(const fs::path& dir) {
  const auto list = read_file(dir / kPackageFiles);
  if (!list) {
    return "it has no list of its own entries (" + std::string(kPackageFiles) +
           "), so it may hold more than Halvane";
  }
  std::set<std::string> own;
  for (std::string_view rest = *list; !rest.empty();) {
    const auto nl = rest.find('\n');
    if (nl != 0) own.emplace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  std::vector<std::string> foreign;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
  if (ec) return "it cannot be read: " + os_error_text(ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return "it cannot be read: " + os_error_text(ec);
    const std::string rel = it->path().lexically_relative(dir).string();
    if (own.count(rel)) continue;
    foreign.push_back(rel);
    it.disable_recursion_pending();  // a foreign folder is named once
    if (foreign.size() == 5) break;
  }
  if (foreign.empty()) return {};
  std::string names;
  for (const auto& f : foreign) names += (names.empty() ? "" : ", ") + f;
  return "it holds entries that are not Halvane's own (" + names + (foreign.size() == 5 ? ", …" : "") + ")";
}

// Why the tar installation `dir` (canonical) cannot be replaced; empty when it can.
std::string tar_blocked(const fs::path& dir) {
  const fs::path parent = dir.parent_path();
  if (::access(parent.c_str(), W_OK) != 0) {
    return "the update cannot be installed: the folder " + parent.string() +
           " that holds the installation cannot be written (" + os_error_text(errno) + ")";
  }
  if (std::string why = foreign_entries(dir); !why.empty()) {
    return "the update cannot be installed: only a folder that holds Halvane alone updates itself, and " +
           dir.string() + " does not: " + why;
  }
  return {};
}

// A program that only root can change: owned by root, and neither it nor its folder writable by
// anyone else.
bool only_root_can_change(const fs::path& program) {
  for (const fs::path& p : {program, program.parent_path()}) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
  }
  return true;
}

}  // namespace

PackageKind read_package_kind(const fs::path& resource_dir) {
  const auto text = read_file(resource_dir / "package-kind");
  if (!text) return PackageKind::Unknown;
  const std::string_view kind = trim_unicode(*text);
  if (kind == "tar") return PackageKind::Tar;
  if (kind == "deb") return PackageKind::Deb;
  return PackageKind::Unknown;
}

std::string package_kind_name(PackageKind kind) {
  switch (kind) {
    case PackageKind::Tar: return "tar";
    case PackageKind::Deb: return "deb";
    default: return "";
  }
}

InstallRoot install_root_of(const fs::path& resource_dir) {
  return {resource_dir.parent_path().parent_path(), read_package_kind(resource_dir)};
}

std::string cannot_update(const InstallRoot& root) {
  switch (root.kind) {
    case PackageKind::Tar: {
      std::error_code ec;
      const fs::path dir = fs::canonical(root.dir, ec);
      if (ec) return "the installation " + root.dir.string() + " cannot be found: " + os_error_text(ec);
      return tar_blocked(dir);
    }
    case PackageKind::Deb: {
      const fs::path helper = root.dir / "lib" / "halvane" / kDebHelper;
      if (::access(std::string(kPkexec).c_str(), X_OK) != 0) {
        return "the update cannot be installed: " + std::string(kPkexec) + " is missing (Debian package pkexec)";
      }
      if (!only_root_can_change(helper)) {
        return "the update cannot be installed: its installer " + helper.string() + " is missing or not root's alone";
      }
      return {};
    }
    default:
      return "this installation does not update itself: it was not installed from a release package";
  }
}

std::string install_package(std::string_view package, std::string_view signature, std::string_view version,
                            const InstallRoot& root) {
  switch (root.kind) {
    case PackageKind::Tar: return install_tar(package, root.dir);
    case PackageKind::Deb:
      return install_deb(package, signature, version, root.dir / "lib" / "halvane" / kDebHelper);
    default: return cannot_update(root);
  }
}

void recover_install(const fs::path& root) {
  auto left = leftovers(root);
  std::error_code ec;
  if (::access(root.c_str(), F_OK) != 0 && errno == ENOENT) {
    // The most recent old tree moved aside goes back.
    const Leftover* newest = nullptr;
    for (const auto& l : left) {
      if (l.aside && ::access((l.path / "bin" / "halvane").c_str(), X_OK) == 0 &&
          (!newest || std::tie(l.changed.tv_sec, l.changed.tv_nsec) >
                          std::tie(newest->changed.tv_sec, newest->changed.tv_nsec))) {
        newest = &l;
      }
    }
    if (newest && ::rename(newest->path.c_str(), root.c_str()) == 0) {
      std::erase_if(left, [&](const Leftover& l) { return &l == newest; });
    }
  }
  for (const auto& l : left) fs::remove_all(l.path, ec);
}

std::string install_tar(std::string_view package, const fs::path& root) {
  std::error_code ec;
  fs::path dir = fs::canonical(root, ec);
  if (ec) {
    // Missing: perhaps an install was killed between the two renames of its swap.
    const fs::path given = fs::absolute(root, ec).lexically_normal();
    recover_install(given.has_filename() ? given : given.parent_path());
    dir = fs::canonical(root, ec);
    if (ec) return "the installation " + root.string() + " cannot be found: " + os_error_text(ec);
  } else {
    recover_install(dir);
  }
  if (std::string why = tar_blocked(dir); !why.empty()) return why;
  const fs::path parent = dir.parent_path();
  std::string tmpl = (parent / (sibling_prefix(dir) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    return "the update cannot be installed: the folder " + parent.string() +
           " that holds the installation cannot be written (" + os_error_text(errno) + ")";
  }
  const fs::path fresh = tmpl;
  const UniqueFd held = hold(fresh, true);
  auto fail = [&](std::string why) {
    fs::remove_all(fresh, ec);
    return why;
  };
  (void)::chmod(fresh.c_str(), 0755);
  if (std::string why = extract(package, fresh); !why.empty()) return fail(why);
  struct stat st {};
  if (::lstat((fresh / "bin" / "halvane").c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !(st.st_mode & S_IXUSR)) {
    return fail("the update package holds no executable bin/halvane");
  }
  if (std::string why = swap_in(fresh, dir); !why.empty()) return fail(why);
  fs::remove_all(fresh, ec);  // now the old tree
  return {};
}

std::string install_deb(std::string_view package, std::string_view signature, std::string_view version,
                        const fs::path& helper, const fs::path& pkexec) {
  if (!only_root_can_change(helper)) {
    return "the update cannot be installed: its installer " + helper.string() + " is missing or not root's alone";
  }
  // The helper reads the signature's length on a line, the signature, then the package.
  RunOptions opts;
  opts.feed_input = true;
  opts.input.reserve(signature.size() + package.size() + 16);
  opts.input.append(std::to_string(signature.size())).append("\n").append(signature).append(package);
  SpawnSpec spec;
  spec.program = pkexec.string();
  spec.args = {helper.string(), std::string(version)};
  const RunResult r = run_process(spec, opts);
  if (r.spawn_error) return "the package installer cannot be started: " + os_error_text(r.spawn_error);
  if (r.ok()) return {};
  if (r.exited && (r.exit_code == 126 || r.exit_code == 127)) {
    return "the update was not installed: administrator rights were not granted";
  }
  const std::string detail(trim_unicode(r.err.empty() ? r.out : r.err));
  return "the update was not installed" + (detail.empty() ? std::string() : ": " + detail);
}

void settle_installation(const fs::path& resource_dir, const fs::path& data_home) {
  const InstallRoot root = install_root_of(resource_dir);
  if (root.kind != PackageKind::Tar) return;
  std::error_code ec;
  const fs::path dir = fs::canonical(root.dir, ec);
  if (ec) return;
  recover_install(dir);
  (void)write_desktop_entry(dir, data_home);
}

}  // namespace hvn
