/*
 * Takes a signature and a package from one descriptor, checks them and hands a private copy of the
 * package to dpkg. The stream has to be read in order: the length line, exactly that many
 * signature bytes, then the package up to its end. Verification must succeed before dpkg is
 * started, and the working folder is removed on every return after it was made.
 */
#include "update/privileged/deb_install.h"

#include "base/os_error.h"
#include "base/process.h"
#include "base/text.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace hvn {

namespace fs = std::filesystem;

namespace {

constexpr size_t kSignatureMax = 16 << 10;

// Reads up to `max` bytes (all there are when fewer); -1 on a read error.
ssize_t read_some(int fd, std::string& out, size_t max) {
  const size_t start = out.size();
  char buf[1 << 16];
  while (out.size() - start < max) {
    // A read asks for no more than is still wanted, so bytes behind the signature stay in the
    // descriptor for the package.
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max - (out.size() - start)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  return ssize_t(out.size() - start);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

std::string install_deb_privileged(int in, std::string_view version, const MinisignKey& key,
                                   const DebInstallSetup& setup) {
  // The signature's length on a line of its own, then the signature file.
  std::string head;
  // Read byte by byte, since a larger read could swallow the start of the signature. At most eight
  // characters may precede the line end.
  for (char c = 0; c != '\n';) {
    if (::read(in, &c, 1) != 1 || head.size() > 8) return "the update's signature was not handed over";
    if (c != '\n') head += c;
  }
  char* end = nullptr;
  const unsigned long sig_len = std::strtoul(head.c_str(), &end, 10);
  // An empty line, trailing text such as "12x" and a length above 16384 are all refused before
  // memory is used for the signature.
  if (head.empty() || *end || sig_len > kSignatureMax) return "the update's signature was not handed over";
  std::string signature;
  if (read_some(in, signature, sig_len) != ssize_t(sig_len)) return "the update's signature was not handed over";

  std::string tmpl = (setup.work_parent / "halvane-update-XXXXXX").string();
  // mkdtemp replaces the X characters in place and creates the folder with mode 0700.
  if (!::mkdtemp(tmpl.data())) return "a folder for the update cannot be made: " + os_error_text(errno);
  const fs::path dir = tmpl;
  const fs::path copy = dir / "halvane.deb";
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } remove{dir};

  std::string package;
  // One byte more than allowed is requested, so an oversized package shows: with a limit of 100,
  // an input of 100 bytes returns 100 and a longer one returns 101.
  const ssize_t got = read_some(in, package, setup.package_max + 1);
  if (got < 0) return "the update cannot be read: " + os_error_text(errno);
  if (uint64_t(got) > setup.package_max) return "the update is larger than a release package can be";
  {
    // O_EXCL makes the open fail if the name already exists, so the file written is a new one.
    UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out || !write_all(out.get(), package) || ::fsync(out.get()) != 0) {
      return "the update cannot be copied: " + os_error_text(errno);
    }
  }
  // The copy is root's alone from here on: what is checked is what dpkg installs.
  if (std::string why = verify_release(key, package, signature, version); !why.empty()) {
    return "the update was not installed: " + why;
  }
  SpawnSpec dpkg;
  dpkg.program = setup.dpkg.string();
  dpkg.args = {"-i", copy.string()};
  Env env;
  // dpkg and the maintainer scripts of a package find their tools through PATH.
  env.set("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  dpkg.env = env;
  const RunResult r = run_process(dpkg);
  if (r.spawn_error) return setup.dpkg.string() + " cannot be started: " + os_error_text(r.spawn_error);
  if (r.ok()) return {};
  // Standard output serves as the explanation only when dpkg wrote nothing to its error stream.
  const std::string detail(trim_unicode(r.err.empty() ? r.out : r.err));
  return "dpkg failed" + (detail.empty() ? std::string() : ": " + detail);
}

}  // namespace hvn
