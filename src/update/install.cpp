#include "update/install.h"

#include "base/files.h"
#include "base/os_error.h"
#include "base/process.h"
#include "base/text.h"
#include "base/unique_fd.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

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

// Unpacks into `dest` (an empty folder): regular files, folders and symbolic links only;
// nothing is written through a link, and hard links name an entry inside.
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
  archive_entry* entry;
  for (;;) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return archive_text(in.get(), "a damaged entry");
    const char* raw = archive_entry_pathname(entry);
    const std::string name = confined_name(raw ? raw : "");
    if (name.empty()) {
      if (raw && confined_name(std::string(raw) + "/x") == "x") continue;  // "." or "./"
      return "the update package holds an entry outside its folder: " + std::string(raw ? raw : "");
    }
    const mode_t type = archive_entry_filetype(entry);
    const char* hard = archive_entry_hardlink(entry);
    if (!hard && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return "the update package holds a special file: " + name;
    }
    archive_entry_set_pathname(entry, (dest / name).c_str());
    if (hard) {
      const std::string target = confined_name(hard);
      if (target.empty()) return "the update package holds a link outside its folder: " + name;
      archive_entry_set_hardlink(entry, (dest / target).c_str());
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return archive_text(out.get(), name);
    const void* block;
    size_t size;
    la_int64_t offset;
    for (;;) {
      const int rd = archive_read_data_block(in.get(), &block, &size, &offset);
      if (rd == ARCHIVE_EOF) break;
      if (rd != ARCHIVE_OK) return archive_text(in.get(), name);
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return archive_text(out.get(), name);
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return archive_text(out.get(), name);
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return archive_text(out.get(), "closing");
  return {};
}

// Puts `fresh` in the place of `root` in one step; without support for that, two renames with
// the first undone when the second fails. `fresh` then holds the old tree.
std::string swap_in(const fs::path& fresh, const fs::path& root) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) {
    return "the installation " + root.string() + " cannot be replaced: " + os_error_text(errno);
  }
  const fs::path aside = fs::path(fresh.string() + ".old");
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

std::string install_package(std::string_view package, const InstallRoot& root) {
  switch (root.kind) {
    case PackageKind::Tar: return install_tar(package, root.dir);
    case PackageKind::Deb: return install_deb(package);
    default: return "this installation cannot update itself: its package kind is unknown";
  }
}

std::string install_tar(std::string_view package, const fs::path& root) {
  std::error_code ec;
  const fs::path dir = fs::canonical(root, ec);
  if (ec) return "the installation " + root.string() + " cannot be found: " + os_error_text(ec);
  const fs::path parent = dir.parent_path();
  auto unwritable = [&parent](int err) {
    return "the update cannot be installed: the folder " + parent.string() +
           " that holds the installation cannot be written (" + os_error_text(err) + ")";
  };
  if (::access(parent.c_str(), W_OK) != 0) return unwritable(errno);
  std::string tmpl = (parent / ("." + dir.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return unwritable(errno);
  const fs::path fresh = tmpl;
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

std::string install_deb(std::string_view package) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/halvane-update-XXXXXX.deb";
  UniqueFd fd(::mkostemps(tmpl.data(), 4, O_CLOEXEC));
  if (!fd) return "the update cannot be written to a temporary file: " + os_error_text(errno);
  const fs::path file = tmpl;
  struct Remove {
    fs::path p;
    ~Remove() { ::unlink(p.c_str()); }
  } remove{file};
  (void)::fchmod(fd.get(), 0644);
  for (size_t done = 0; done < package.size();) {
    const ssize_t n = ::write(fd.get(), package.data() + done, package.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "the update cannot be written to a temporary file: " + os_error_text(errno);
    done += size_t(n);
  }
  fd.reset();
  SpawnSpec spec;
  spec.program = "pkexec";
  spec.args = {"dpkg", "-i", file.string()};
  const RunResult r = run_process(spec);
  if (r.spawn_error) return "the package installer cannot be started: " + os_error_text(r.spawn_error);
  if (r.ok()) return {};
  const std::string detail(trim_unicode(r.err.empty() ? r.out : r.err));
  if (r.exited && (r.exit_code == 126 || r.exit_code == 127)) {
    return "the update was not installed: administrator rights were not granted";
  }
  return "the update was not installed: dpkg failed" + (detail.empty() ? std::string() : ": " + detail);
}

}  // namespace hvn
