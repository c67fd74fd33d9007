// Local desktop notifications against a fake notification service on a private session bus,
// and the notification settings pane.
#include "backend/notifications.h"
#include "backend_fixture.h"
#include "desktop/bundle.h"
#include "fake_notifications/fake_notifications.h"
#include "fake_notifications/private_bus.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace hvn::test {
namespace {

using namespace std::chrono_literals;

// The base fixture is built before bus_ and destroyed after it, so home_ exists for as long as the
// private bus uses its root directory.
class NotificationTest : public BackendTest {
 protected:
  PrivateBus bus_{home_.root()};
};

TEST_F(NotificationTest, PostsTitleBodyAndSound) {
  FakeNotifications service(bus_.address());
  // Each pair holds the arguments and the exact hints they must produce. A missing, empty or
  // "default" sound sends no hint, "none" asks for silence, and other text goes through as a sound
  // name. The match is case-sensitive, so "None" is a name.
  const std::pair<json, std::map<std::string, std::string>> cases[] = {
      {{{"title", ""}, {"body", "b"}}, {}},
      {{{"title", "T"}, {"body", ""}, {"sound", "default"}}, {}},
      {{{"title", "T"}, {"body", "x"}, {"sound", ""}}, {}},
      {{{"title", "T"}, {"body", "x"}, {"sound", "none"}}, {{"suppress-sound", "true"}}},
      {{{"title", "T"}, {"body", "x"}, {"sound", "None"}}, {{"sound-name", "'None'"}}},
      {{{"title", "T"}, {"body", "x"}, {"sound", "bell"}}, {{"sound-name", "'bell'"}}},
  };
  for (const auto& [args, hints] : cases) EXPECT_EQ(ok("notify", args), "null") << args.dump();
  const auto got = service.received();
  // The count has to match before got is indexed, and it also shows that a notification was posted
  // for each case, even those with an empty title or body.
  ASSERT_EQ(got.size(), std::size(cases));
  // An empty title is replaced by the application name, while the empty body of the second case is
  // accepted as it is.
  EXPECT_EQ(got[0].summary, "Halvane");
  EXPECT_EQ(got[0].body, "b");
  EXPECT_EQ(got[0].app_name, "Halvane");
  // Whole maps are compared, so an unexpected extra hint fails just as a missing one does.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].hints, cases[i].second) << i;
}

TEST_F(NotificationTest, TheBodyShowsAsWrittenOnServicesThatReadMarkup) {
  const json args = {{"title", "a <b>&</b>"}, {"body", "x < y && <i>z</i> > 0 &amp;"}};
  // Only a service that lists body-markup gets an escaped body. The ampersand of an entity already
  // in the text is escaped too, so "&amp;" arrives as "&amp;amp;" and is shown as it was written.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"body", "body-markup", "sound"}, "x &lt; y &amp;&amp; &lt;i&gt;z&lt;/i&gt; &gt; 0 &amp;amp;"},
      {{"body", "sound"}, "x < y && <i>z</i> > 0 &amp;"},
  };
  for (const auto& [caps, shown] : cases) {
    // The service lives for one iteration, so the second one starts with other capabilities on the
    // same bus. An answer remembered from the first would escape the second body and fail.
    FakeNotifications service(bus_.address(), caps);
    EXPECT_EQ(ok("notify", args), "null");
    const auto got = service.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, shown);
    EXPECT_EQ(got[0].summary, "a <b>&</b>");  // a summary is never markup
  }
}

TEST_F(NotificationTest, StateFollowsTheService) {
  // The bus is running here but no notification service is on it yet, which reads as "unknown" and
  // makes a post fail.
  EXPECT_EQ(notification_service_state(2s), "unknown");
  const std::string text = err("notify", {{"title", "t"}, {"body", "b"}});
  EXPECT_TRUE(text.starts_with("macOS 알림 전송 실패: ")) << text;
  // The prefix must be followed by some reason, whose wording is left open.
  EXPECT_GT(text.size(), std::string("macOS 알림 전송 실패: ").size());
  {
    FakeNotifications service(bus_.address());
    EXPECT_EQ(notification_service_state(2s), "granted");
  }
  // A test program is not an installed application: the front end is told "unknown".
  EXPECT_FALSE(running_in_app_bundle());
  // ok() returns the result as JSON text, hence the quotes inside the expected string.
  EXPECT_EQ(ok("notification_permission_state"), "\"unknown\"");
  EXPECT_EQ(ok("notification_permission"), "false");
}

// A bus address whose listener takes connections and never says a word.
class SilentBus {
 public:
  // Binds and listens before the address is published in the environment, so a client that reads
  // the variable finds a socket it can connect to.
  explicit SilentBus(const std::filesystem::path& dir) {
    const std::string path = (dir / "silent.sock").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The extra byte copies the terminating NUL.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing calls accept, but the kernel completes connections into the backlog. A client
    // therefore connects at once and then waits for a reply that does not come.
    EXPECT_EQ(::listen(fd_, 16), 0);
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
  }
  ~SilentBus() {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", old_.c_str(), 1);
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::string old_;
};

// Derives from the plain fixture, without a private bus, because SilentBus supplies the address
// itself.
class SilentBusTest : public BackendTest {};

TEST_F(SilentBusTest, NotificationCallsKeepTheirTimeLimits) {
  SilentBus bus(home_.root());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(notification_service_state(2s), "unknown");
  // The caller's limit is two seconds; the third is slack for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(err("notify", {{"title", "t"}, {"body", "b"}}), "macOS 알림 전송 실패: Timeout was reached");
  const auto waited = std::chrono::steady_clock::now() - t0;
  // The lower bound shows that the call really waited for an answer, and the upper one that it
  // gave up after about five seconds.
  EXPECT_GT(waited, 4500ms);
  EXPECT_LT(waited, 6500ms);
}

// Replaces PATH for one test.
class PathOverride {
 public:
  // The whole search path is replaced, not extended, so programs installed on the machine cannot
  // be found by name during the test.
  explicit PathOverride(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST_F(NotificationTest, SettingsPaneOpensWhenPresent) {
  const auto bin = home_.root() / "bin";
  std::filesystem::create_directories(bin);
  PathOverride path(bin.string());
  // bin is still empty, so the lookup ends in "no such file".
  EXPECT_EQ(err("open_notification_settings"), "알림 설정 열기 실패: No such file or directory (os error 2)");

  const auto marker = home_.root() / "opened";
  const auto tool = bin / "gnome-control-center";
  // The script writes its arguments to a temporary name and then renames it, so the marker appears
  // only with its full content. mv needs an absolute path because PATH holds nothing but bin. The
  // stream is a temporary, closed at the end of this statement, before the script is run.
  std::ofstream(tool) << "#!/bin/sh\necho \"$@\" > " << marker.string() << ".tmp && /bin/mv "
                      << marker.string() << ".tmp " << marker.string() << "\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  EXPECT_EQ(ok("open_notification_settings"), "null");
  // The script may still be running when the command returns, so the marker is polled for up to
  // 100 times 50 ms, five seconds.
  for (int i = 0; i < 100 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file(marker).value_or(""), "notifications\n");
}

}  // namespace
}  // namespace hvn::test
