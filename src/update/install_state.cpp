/*
 * Remembers which executable ran last and as which version, so that a changed executable can be
 * told apart from an update this application announced. Before an install,
 * authorize_app_update_for stores the present fingerprint together with the version to come. At
 * the next start reconcile_app_install_for compares the executable and version it finds with that
 * record, logs a change nobody announced, and overwrites the record, which uses up the
 * authorisation. Failures on the way end the call quietly, leaving the caller without an error.
 */
#include "update/install_state.h"

#include "base/applog.h"
#include "base/files.h"
#include "base/home.h"
#include "base/json.h"
#include "base/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace hvn {

namespace {

const std::filesystem::path kSelfExe = "/proc/self/exe";

struct Stored {
  std::string fingerprint, version;
  std::optional<std::string> authorized;
};

// The stored record; nullopt when the file is missing, unreadable or not a JSON value.
std::optional<Stored> read_stored() {
  const auto path = install_state_path();
  if (!path) return std::nullopt;
  const auto text = read_file(*path);
  if (!text) return std::nullopt;
  const auto doc = parse_exact(*text);
  if (!doc) return std::nullopt;
  Stored s;
  // JSON that is not an object gives an empty record instead of nullopt, so
  // reconcile_app_install_for sees a fingerprint that matches nothing and logs a replacement.
  if (!doc->is_object()) return s;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  s.fingerprint = text_of("fingerprint").value_or("");
  s.version = text_of("version").value_or("");
  s.authorized = text_of("authorizedVersion");
  return s;
}

}  // namespace

std::optional<std::filesystem::path> install_state_path() {
  auto dir = per_user_dir();
  if (!dir) return std::nullopt;
  return *dir / "pc-install.json";
}

std::optional<std::string> install_fingerprint(const std::filesystem::path& exe) {
  std::error_code ec;
  // The program's path as the system reports it, then its metadata with links followed.
  const auto path = exe == kSelfExe ? std::filesystem::read_symlink(exe, ec) : exe;
  if (ec) return std::nullopt;
  struct stat st {};
  // Once the running file has been unlinked, Linux reports its path with " (deleted)" appended, so
  // this normally fails and no fingerprint results.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Device 2049, inode 77, size 5000 and time 1700000000 give "2049:77:5000:1700000000"; fractions
  // of a second are dropped.
  return std::to_string(static_cast<uint64_t>(st.st_dev)) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(static_cast<int64_t>(st.st_mtim.tv_sec));
}

std::optional<std::string> current_install_fingerprint() { return install_fingerprint(kSelfExe); }

void write_install_state(const std::string& fingerprint, const std::string& version,
                         const std::optional<std::string>& authorized) {
  if (!install_state_path()) return;
  const auto dir = ensure_per_user_dir();
  if (!dir) return;
  // A missing authorisation is stored as null, which read_stored turns back into nullopt because
  // it accepts only strings.
  const json record = {{"authorizedVersion", authorized ? json(*authorized) : json(nullptr)},
                       {"fingerprint", fingerprint},
                       {"version", version}};
  const std::string text = to_text(record);
  const auto target = *dir / "pc-install.json";
  const auto tmp = *dir / "pc-install.json.tmp";
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Leaving before the rename keeps the previous record whole; the partial temporary file is
    // truncated by the next write.
    if (n <= 0) return;
    done += size_t(n);
  }
  fd.reset();
  (void)std::rename(tmp.c_str(), target.c_str());
}

void authorize_app_update_for(const std::filesystem::path& exe, const std::string& version) {
  const auto fingerprint = install_fingerprint(exe);
  if (!fingerprint) return;
  const auto stored = read_stored();
  // The fingerprint is still that of the old executable, and the stored version is carried over;
  // only the authorisation is new.
  write_install_state(*fingerprint, stored ? stored->version : "", version);
}

void authorize_app_update(const std::string& version) { authorize_app_update_for(kSelfExe, version); }

void reconcile_app_install_for(const std::filesystem::path& exe, const std::string& version) {
  const auto fingerprint = install_fingerprint(exe);
  if (!fingerprint) return;
  if (const auto stored = read_stored()) {
    // With "1.3.0" authorised, a new executable starting as 1.3.0 passes silently and one starting
    // as 1.4.0 is logged. An absent authorisation differs from every version.
    if (stored->fingerprint != *fingerprint && stored->authorized != version) {
      applog(kReplacedMessage);
    }
  }
  write_install_state(*fingerprint, version, std::nullopt);
}

void reconcile_app_install(const std::string& version) { reconcile_app_install_for(kSelfExe, version); }

bool consume_install_onboarding_reset() {
  const auto dir = per_user_dir();
  if (!dir) return false;
  const auto marker = *dir / "reset-onboarding";
  struct stat st {};
  if (::stat(marker.c_str(), &st) != 0) return false;
  // A marker that cannot be removed counts as absent, so it does not cause a reset at each start.
  return ::unlink(marker.c_str()) == 0;
}

}  // namespace hvn
