// Opening files and links through a fake desktop opener on PATH, the privacy panes, and the
// folder-access probes.
#include "fixture.h"

#include <grp.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

namespace hvn::test {
namespace {

using namespace std::chrono_literals;

// Children of this process that ended and were never reaped.
int zombie_children() {
  int zombies = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream kids(slurp(task.path() / "children"));
    for (std::string pid; kids >> pid;) {
      const std::string stat = slurp("/proc/" + pid + "/stat");
      const size_t close = stat.rfind(')');
      zombies += close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    }
  }
  return zombies;
}

class Opener : public FsTest {
 protected:
  Opener() {
    const fs::path bin = root() / "bin";
    fs::create_directories(bin);
    // One write a call: openers started together run at once and must not interleave their lines.
    put(bin / "xdg-open", "#!/bin/sh\nline=\"$#\"\nfor a in \"$@\"; do line=\"$line $a\"; done\n"
                          "printf '%s\\n' \"$line\" >> " + (root() / "opened").string() + "\n");
    fs::permissions(bin / "xdg-open", fs::perms(0755));
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  ~Opener() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // The opener's record of calls ("<argc> <args>" a line), once `lines` calls are in.
  // The opener's log once it has `lines` lines, sorted: openers run side by side, so the order in
  // which they write is not defined.
  std::string opened(size_t lines) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
      text = slurp(root() / "opened");
      if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(10ms);
    }
    std::vector<std::string> rows;
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const auto& row : rows) out += row + "\n";
    return out;
  }

  std::string old_path_;
};

TEST_F(Opener, ExternalOpensOnlyWebLinksAsOneArgument) {
  const std::pair<const char*, const char*> refused[] = {
      {"HTTPS://x", "err http/https URL 만 열 수 있습니다."},
      {"file:///etc/passwd", "err http/https URL 만 열 수 있습니다."},
      {"  ", "err http/https URL 만 열 수 있습니다."},
  };
  for (const auto& [url, want] : refused) EXPECT_EQ(run("open_external", {{"url", url}}), want) << url;
  EXPECT_EQ(run("open_external", {{"url", " \t https://a.test/x?q=1 2\n"}}), "ok null");
  EXPECT_EQ(run("open_external", {{"url", "http://b.test"}}), "ok null");
  EXPECT_EQ(opened(2), "1 http://b.test\n1 https://a.test/x?q=1 2\n");
}

// Mail links go to the desktop's mail program with the scheme in small letters; a link that is not
// a mail URL, or that carries a field beyond those composing a message (mail programs attach the
// file an "attach" field names), starts nothing.
TEST_F(Opener, ExternalOpensMailLinksWithMessageFieldsOnly) {
  const char* refused[] = {
      "mailto:",
      "mailto:someone",
      "mailto:@b.test",
      "mailto:a@",
      "mailto:a@b.test,",
      "mailto:a b@c.test",
      "mailto:a@b.test\r\nBcc: c@d.test",
      "mailto:a@b.test?subject=x y",
      "mailto:a@b.test?subject=%zz",
      "mailto:a@b.test?subject=ok%4",
      "mailto:a@b.test#frag",
      "mailto:a@b.test?attach=/home/u/.ssh/id_ed25519",
      "mailto:a@b.test?subject=x&ATTACHMENT=~/.netrc",
      "mailto:a@b.test?%61ttach=/etc/shadow",
      "mailto:a@b.test?subject",
      "mailto:a@b.test?subject=x&&body=y",
      "mailto:<a@b.test>",
      "mail:a@b.test",
      "mailto",
  };
  for (const char* url : refused) {
    EXPECT_EQ(run("open_external", {{"url", url}}), "err http/https URL 만 열 수 있습니다.") << url;
  }
  const std::pair<const char*, const char*> opened_as[] = {
      {"mailto:a@b.test", "mailto:a@b.test"},
      {"  MailTo:a.b+c@d.test,e@f.test?cc=g@h.test&Subject=Hi%20there&body=l1%0Al2&BCC=i@j.test \n",
       "mailto:a.b+c@d.test,e@f.test?cc=g@h.test&Subject=Hi%20there&body=l1%0Al2&BCC=i@j.test"},
      {"mailto:?to=a@b.test&subject=%ED%95%9C", "mailto:?to=a@b.test&subject=%ED%95%9C"},
      {"mailto:?subject=hi", "mailto:?subject=hi"},
      {"mailto:홍길동@example.test", "mailto:홍길동@example.test"},
  };
  std::vector<std::string> rows;
  for (const auto& [url, target] : opened_as) {
    EXPECT_EQ(run("open_external", {{"url", url}}), "ok null") << url;
    rows.push_back(std::string("1 ") + target + "\n");
  }
  std::sort(rows.begin(), rows.end());
  std::string want;
  for (const auto& row : rows) want += row;
  EXPECT_EQ(opened(rows.size()), want);
}

TEST_F(Opener, EveryOpenerIsReaped) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(run("open_external", {{"url", "https://a.test"}}), "ok null");
  opened(3);
  int zombies = 0;
  for (int i = 0; i < 500 && (zombies = zombie_children()) > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(zombies, 0);
}

TEST_F(Opener, MissingOpenerIsAStartFailure) {
  ::setenv("PATH", (root() / "empty").c_str(), 1);
  EXPECT_EQ(run("open_external", {{"url", "https://a.test"}}),
            "err 열기 실패: No such file or directory (os error 2)");
}

TEST_F(Opener, PathOpensExistingDocumentsButNeverRunsAProgram) {
  const fs::path doc = put("notes/readme.txt", "hello\n");
  const fs::path script = put("run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(script, fs::perms(0755));
  const fs::path entry = put("app.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/true\n");
  const fs::path binary = home() / "tool";
  fs::copy_file("/bin/true", binary);
  fs::permissions(binary, fs::perms(0644));  // a program by its content, even when not marked
  fs::create_symlink(doc, home() / "link.txt");

  const std::pair<std::string, const char*> cases[] = {
      {"notes/readme.txt", "err 존재하는 파일 절대경로만 열 수 있습니다."},
      {(home() / "notes").string(), "err 존재하는 파일 절대경로만 열 수 있습니다."},
      {(home() / "missing.txt").string(), "err 존재하는 파일 절대경로만 열 수 있습니다."},
      {script.string(), "err 실행할 수 있는 파일은 열 수 없습니다."},
      {entry.string(), "err 실행할 수 있는 파일은 열 수 없습니다."},
      {binary.string(), "err 실행할 수 있는 파일은 열 수 없습니다."},
      // A NUL ends a path for the system: the document before it is not what was named.
      {doc.string() + std::string("\0.desktop", 9), "err 잘못된 경로"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(run("open_path", {{"path", path}}), want) << path;
  EXPECT_EQ(run("open_path", {{"path", doc.string()}}), "ok null");
  EXPECT_EQ(run("open_path", {{"path", (home() / "link.txt").string()}}), "ok null");
  EXPECT_EQ(opened(2), "1 " + (home() / "link.txt").string() + "\n1 " + doc.string() + "\n");
}

TEST_F(Opener, PrivacyPanesStartNothing) {
  EXPECT_EQ(run("open_privacy_settings", json::object()), "ok null");
  EXPECT_EQ(run("open_files_privacy_settings", json::object()), "ok null");
  EXPECT_EQ(run("open_external", {{"url", "https://last.test"}}), "ok null");
  EXPECT_EQ(opened(1), "1 https://last.test\n");
}

// Runs `fn` as an unprivileged user (root reads every folder); its exit code.
template <class Fn>
int as_unprivileged(Fn fn) {
  if (::geteuid() != 0) return fn();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST_F(Opener, ProbesReadTheUserDirectories) {
  ::unsetenv("XDG_CONFIG_HOME");
  fs::permissions(root(), fs::perms(0755));
  fs::permissions(home(), fs::perms(0755));
  put(".config/user-dirs.dirs",
      "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
  fs::create_directories(home() / "Bureau");
  fs::permissions(home() / "Bureau", fs::perms(0700));  // unreadable for anyone but its owner
  fs::create_directories(home() / "Documents");
  fs::permissions(home() / "Documents", fs::perms(0755));
  fs::create_directories(home() / "Desktop");  // not the desktop folder here: never looked at

  const std::pair<const char*, std::string> cases[] = {
      {"desktop", "ok false"},    {"documents", "ok true"}, {"downloads", "ok true"},  // missing
      {"media", "ok true"},       {"icloud", "ok true"},    {"Desktop", "err 지원하지 않는 폴더"},
      {"", "err 지원하지 않는 폴더"},
  };
  for (const auto& [key, want] : cases) {
    const int code = as_unprivileged([&] { return run("probe_folder_access", {{"folder", key}}) == want ? 0 : 1; });
    EXPECT_EQ(code, 0) << key << " (as root: " << run("probe_folder_access", {{"folder", key}}) << ")";
  }
}

}  // namespace
}  // namespace hvn::test
