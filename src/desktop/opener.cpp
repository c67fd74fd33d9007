#include "desktop/opener.h"

#include "base/home.h"
#include "base/os_error.h"
#include "base/process.h"
#include "base/text.h"
#include "base/url.h"
#include "desktop/fsapi.h"
#include "platform/gobj.h"

#include <dirent.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

namespace hvn::opener {

namespace fs = std::filesystem;
using platform::GRef;

namespace {

constexpr const char* kOnlyFiles = "존재하는 파일 절대경로만 열 수 있습니다.";
constexpr const char* kNoPrograms = "실행할 수 있는 파일은 열 수 없습니다.";
constexpr const char* kOnlyWeb = "http/https URL 만 열 수 있습니다.";
constexpr const char* kOpenFailed = "열기 실패: ";

// Starts the desktop's opener with one argument, never through a shell, and reaps it on a
// thread of its own: the opener may live as long as the program it hands over to. The errno of
// a failed start, else 0.
int start_opener(const std::string& target) {
  SpawnSpec spec;
  spec.program = "xdg-open";
  spec.args = {target};
  spec.in = spec.out = spec.err = Stdio::Inherit;
  const Spawned child = spawn_process(spec);
  if (child.pid < 0) return child.error ? child.error : ENOENT;
  std::thread([pid = child.pid] { wait_pid(pid); }).detach();
  return 0;
}

// Content types whose default handler starts a program: desktop entries, binaries, archives of
// programs.
constexpr const char* kLaunchingTypes[] = {
    "application/x-desktop",        "application/x-executable",
    "application/x-pie-executable", "application/x-sharedlib",
    "application/x-java-archive",   "application/vnd.appimage",
    "application/x-iso9660-appimage", "application/x-msdownload",
    "application/x-ms-dos-executable", "application/vnd.microsoft.portable-executable",
    "application/x-msi",
};

// A file that opening could run: a program or desktop entry by its content, or a script (any
// text) marked executable. Paths come from agents, so opening must never start one.
bool could_run(const std::string& path, const struct stat& st) {
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  GRef<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                         G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
  if (!type) return true;  // content unknown: do not guess in favour of opening
  for (const char* launching : kLaunchingTypes) {
    if (g_content_type_is_a(type, launching)) return true;
  }
  const bool marked_executable = (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
  return marked_executable && g_content_type_can_be_executable(type);
}

// The XDG user directory `name` ("DESKTOP", ...) from user-dirs.dirs, or `fallback` under home.
fs::path user_dir(const fs::path& home, std::string_view name, std::string_view fallback) {
  fs::path config = home / ".config";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') config = xdg;
  std::ifstream in(config / "user-dirs.dirs");
  const std::string key = "XDG_" + std::string(name) + "_DIR=\"";
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value;
    bool closed = false;
    for (size_t i = start + key.size(); i < line.size(); ++i) {
      if (line[i] == '"') {
        closed = true;
        break;
      }
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    if (!closed) continue;
    if (value == "$HOME") found = home;
    else if (value.rfind("$HOME/", 0) == 0) found = home / value.substr(6);
    else if (!value.empty() && value[0] == '/') found = value;
  }
  return found ? *found : home / fallback;
}

}  // namespace

Reply open_path(const Call& call) {
  const std::string& path = call.str("path");
  // A NUL ends the path for the system: the file checked would not be the one named.
  if (fsapi::has_nul(path)) return Reply::error(std::string(fsapi::kBadPath));
  struct stat st {};
  if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Reply::error(kOnlyFiles);
  }
  if (could_run(path, st)) return Reply::error(kNoPrograms);
  if (int err = start_opener(path)) return Reply::error(kOpenFailed + os_error_text(err));
  return Reply::null();
}

Reply open_external(const Call& call) {
  std::string url(trim_unicode(call.str("url")));
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    auto mail = mail_link(url);
    if (!mail) return Reply::error(kOnlyWeb);
    url = std::move(*mail);
  }
  if (int err = start_opener(url)) return Reply::error(kOpenFailed + os_error_text(err));
  return Reply::null();
}

// The privacy panes exist only on the system the front end was first written for; here there is
// nothing to open and nothing to ask.
Reply open_privacy_settings(const Call&) { return Reply::null(); }
Reply open_files_privacy_settings(const Call&) { return Reply::null(); }

Reply probe_folder_access(const Call& call) {
  const auto home = home_dir();
  if (!home) return Reply::error("홈 디렉토리를 찾을 수 없습니다.");
  const std::string& key = call.str("folder");
  fs::path folder;
  if (key == "desktop") folder = user_dir(*home, "DESKTOP", "Desktop");
  else if (key == "documents") folder = user_dir(*home, "DOCUMENTS", "Documents");
  else if (key == "downloads") folder = user_dir(*home, "DOWNLOAD", "Downloads");
  else if (key == "media") folder = *home / "Music";
  else if (key == "icloud") return Reply::value(json(true));  // no such folder on this system
  else return Reply::error("지원하지 않는 폴더");

  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return Reply::value(json(true));
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return Reply::value(json(false));
  ::closedir(dir);
  return Reply::value(json(true));
}

}  // namespace hvn::opener
