// The update commands around the component: answers, events, the staged slot, and what an
// install leaves behind when it succeeds or fails.
#include "base/files.h"
#include "daemon/daemon.h"
#include "support/test_app.h"
#include "update/commands.h"
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <climits>

namespace hvn {
namespace {

using test::FakeResponse;

// Runs the update check, download and install commands against a fake server and a test app, and
// looks at the reply text, the events, the staged slot and the install-state file. The commands
// take a factory for the updater, so a test can change what the server publishes, or the
// configuration, between calls. A download fills the slot that a later install uses up; with
// nothing staged, the install downloads for itself. The installer is a callback whose empty answer
// means success. The constructor gives the app the daemon state and the slot that the commands
// work on.
struct CommandFixture : test::UpdateFixture {
  CommandFixture() {
    app.states().manage(std::make_shared<Daemon>());
    app.states().manage(std::make_shared<PendingUpdate>());
  }
  // The configuration is read when the factory is called, not here. The lambda holds `this`, so
  // the fixture must outlive it.
  MakeUpdater make() const {
    return [this] { return Updater::create(config()); };
  }
  // The answer is JSON text: null for an empty slot, otherwise the version in quotes.
  std::string staged() { return update_staged_in(app).text(); }
  std::string install_state() { return read_file(home.per_user() / "pc-install.json").value_or(""); }

  test::TestApp app;
};

// The 120000 in the expected replies and events is this size; change them together.
const std::string kPackage(120'000, 'P');

TEST(UpdateCommands, CheckAnswers) {
  CommandFixture f;
  f.publish("0.1.422", kPackage);
  EXPECT_EQ(update_check_with(f.make()).text(), R"({"available":false})");
  // The manifest's leading "v" is dropped in the answer: "v0.1.423" is reported as "0.1.423".
  f.publish("v0.1.423", kPackage);
  EXPECT_EQ(update_check_with(f.make()).text(), R"({"available":true,"notes":"","version":"0.1.423"})");
  f.server.route("GET", test::kCheckPath, FakeResponse::json(200, R"({"version":"0.2.0","notes":"새 기능","url":"u","signature":"c2ln"})"));
  EXPECT_EQ(update_check_with(f.make()).text(), R"({"available":true,"notes":"새 기능","version":"0.2.0"})");
  f.server.route("GET", test::kCheckPath, FakeResponse::json(500, "{}"));
  // A server error is still a successful reply, with the error inside the JSON. Only a factory
  // that yields no updater, as below, makes the command itself fail with the bare text.
  const Reply failed = update_check_with(f.make());
  ASSERT_TRUE(failed.ok());
  EXPECT_TRUE(failed.text().starts_with(R"({"available":false,"error":")")) << failed.text();
  const Reply broken = update_check_with([] { return Result<Updater>::fail("no key"); });
  EXPECT_FALSE(broken.ok());
  EXPECT_EQ(broken.text(), "no key");
  EXPECT_TRUE(f.app.events().empty());
}

TEST(UpdateCommands, DownloadStagesOnceThenAnswersFromTheSlot) {
  CommandFixture f;
  f.publish("0.1.423", kPackage);
  EXPECT_EQ(f.staged(), "null");
  const Reply first = update_download_with(f.app, f.make());
  EXPECT_EQ(first.text(), R"({"bytes":120000,"staged":true,"version":"0.1.423"})");
  const auto progress = f.app.events_named("hvn-update-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().payload, R"({"chunk":120000,"total":120000})");
  const auto staged_events = f.app.events_named("hvn-update-staged");
  ASSERT_EQ(staged_events.size(), 1u);
  EXPECT_EQ(staged_events[0].payload, R"({"bytes":120000,"version":"0.1.423"})");
  EXPECT_EQ(f.staged(), R"("0.1.423")");

  // Taken after the first download, so the second must answer without any request or event. Its
  // reply also has no "bytes" member.
  const size_t requests = f.server.count(), events = f.app.events().size();
  EXPECT_EQ(update_download_with(f.app, f.make()).text(), R"({"staged":true,"version":"0.1.423"})");
  EXPECT_EQ(f.server.count(), requests);
  EXPECT_EQ(f.app.events().size(), events);
}

TEST(UpdateCommands, FailedDownloadsStageNothing) {
  CommandFixture f;
  test::SigningKey other(f.home.root() / "other");
  // Signed first and edited afterwards, so the package still fits its signature but the trusted
  // comment is no longer the signed text. Both versions are 7 characters long; if the first were
  // not found, replace() would throw.
  std::string edited = f.key.sign(kPackage, false, "halvane 0.1.423 halvane.tar.gz");
  edited.replace(edited.find("0.1.423"), 7, "0.1.424");
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string error;  // "" for any text
  } cases[] = {
      {"no newer version", [&] { f.publish("0.1.422", kPackage); }, std::string(kAlreadyLatest)},
      {"no update", [&] { f.server.route("GET", test::kCheckPath, FakeResponse::raw(204, "")); },
       std::string(kAlreadyLatest)},
      {"another key", [&] { f.publish("0.1.423", kPackage, {}, &other); }, ""},
      // An older release, signed by the right key, offered as a newer version.
      {"older release offered as newer", [&] { f.publish("0.1.500", kPackage, {}, nullptr, "0.1.400"); }, ""},
      {"edited trusted comment",
       [&] {
         f.publish_manifest("0.1.423", base64_encode(edited));
         f.server.route("GET", "/pkg/halvane.tar.gz", FakeResponse::raw(200, kPackage));
       },
       ""},
      {"tampered byte",
       [&] {
         f.publish("0.1.423", kPackage);
         // Drops the first byte and appends "Q": 119,999 times 'P' and one 'Q' are again 120,000
         // bytes, so the length alone cannot give the change away.
         f.server.route("GET", "/pkg/halvane.tar.gz", FakeResponse::raw(200, kPackage.substr(1) + "Q"));
       },
       ""},
  };
  // The cases share one fixture, and each sets its own routes before the command runs. Because the
  // slot is shared too, anything a case staged by mistake would show at once.
  for (const auto& c : cases) {
    c.serve();
    const Reply r = update_download_with(f.app, f.make());
    EXPECT_FALSE(r.ok()) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(r.text(), c.error) << c.name;
    }
    EXPECT_EQ(f.staged(), "null") << c.name;
  }
  // Events add up over the whole loop, so this single check covers every case.
  EXPECT_TRUE(f.app.events_named("hvn-update-staged").empty());
}

TEST(UpdateCommands, InstallAfterDownloadUsesTheSlotAndRestarts) {
  CommandFixture f;
  f.publish("0.1.423", kPackage);
  ASSERT_TRUE(update_download_with(f.app, f.make()).ok());
  // Counted between download and install: equal numbers afterwards show that the package came from
  // the slot.
  const size_t requests = f.server.count(), events = f.app.events().size();
  std::string installed;
  const Reply r = update_install_with(f.app, f.make(), [&](const StagedUpdate& s) {
    installed = s.bytes;
    return std::string();
  });
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(installed, kPackage);
  EXPECT_EQ(f.server.count(), requests);
  EXPECT_EQ(f.app.events().size(), events);
  EXPECT_EQ(f.staged(), "null");
  EXPECT_EQ(f.app.exit_requests(), std::vector<std::optional<int>>{INT_MAX});
  // The authorisation stays after a successful install. At the next start it is what tells an
  // expected new executable from a replaced one, as ReconcileTable shows.
  EXPECT_NE(f.install_state().find(R"("authorizedVersion":"0.1.423")"), std::string::npos) << f.install_state();
  EXPECT_FALSE(f.app.states().try_get<Daemon>()->wanted);
}

TEST(UpdateCommands, FailedInstallWithdrawsTheAuthorisation) {
  CommandFixture f;
  f.publish("0.1.423", kPackage);
  // Nothing staged: the install downloads first (progress, no staged event).
  std::string authorised_during;
  // The state is read inside the callback because the authorisation is gone once the install has
  // failed. This proves it is written before the installer runs.
  const Reply r = update_install_with(f.app, f.make(), [&](const StagedUpdate&) {
    authorised_during = f.install_state();
    return std::string("the disk is full");
  });
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.text(), "the disk is full");
  EXPECT_NE(authorised_during.find(R"("authorizedVersion":"0.1.423")"), std::string::npos);
  // Only the authorisation is withdrawn: the record keeps the fingerprint of the running test
  // program and the running version.
  EXPECT_EQ(f.install_state(), R"({"authorizedVersion":null,"fingerprint":")" +
                                   current_install_fingerprint().value() + R"(","version":"0.1.422"})");
  EXPECT_EQ(f.staged(), "null");
  EXPECT_FALSE(f.app.events_named("hvn-update-progress").empty());
  EXPECT_TRUE(f.app.events_named("hvn-update-staged").empty());
  EXPECT_TRUE(f.app.exit_requests().empty());

  // With the running version as the newest on offer, the install answers as the download does.
  f.publish("0.1.422", kPackage);
  EXPECT_EQ(update_install_with(f.app, f.make(), [](const StagedUpdate&) { return std::string(); }).text(),
            kAlreadyLatest);
}

// An installation that cannot install an update (no package kind, or a folder it may not
// replace) is offered nothing and downloads nothing: every boot's check ends at once.
TEST(UpdateCommands, AnInstallationThatCannotUpdateAsksForNothing) {
  CommandFixture f;
  f.publish("0.1.423", kPackage);
  // The updater is still created with this configuration; the refusal comes from the commands.
  // That is why the check below answers with JSON and not with the bare text of a failed factory.
  const MakeUpdater blocked = [&f] {
    UpdaterConfig cfg = f.config();
    cfg.cannot_install = "this installation does not update itself";
    return Updater::create(cfg);
  };
  EXPECT_EQ(update_check_with(blocked).text(),
            R"({"available":false,"error":"this installation does not update itself"})");
  EXPECT_EQ(update_download_with(f.app, blocked).text(), "this installation does not update itself");
  bool installed = false;
  EXPECT_FALSE(update_install_with(f.app, blocked, [&](const StagedUpdate&) {
                 installed = true;
                 return std::string();
               }).ok());
  EXPECT_FALSE(installed);
  // Covers all three commands above: none of them even asked for the manifest.
  EXPECT_EQ(f.server.count(), 0u);
  EXPECT_TRUE(f.app.events().empty());
}

TEST(UpdateCommands, WiredIntoTheCommandTable) {
  // Never passed on, but needed: while it exists, the per-user directory is the test's own, so the
  // onboarding marker is absent and the answer below is "false".
  test::TempHome home;
  test::TestApp app;
  app.states().manage(std::make_shared<PendingUpdate>());
  auto dispatcher = test::make_dispatcher(app, update_bodies());
  EXPECT_EQ(dispatcher.call("update_staged", json::object()).text(), "null");
  EXPECT_EQ(dispatcher.call("consume_install_onboarding_reset", json::object()).text(), "false");
  // The embedded configuration sets the component up (its key and the running version read).
  EXPECT_TRUE(embedded_updater(app).ok()) << embedded_updater(app).error();
}

}  // namespace
}  // namespace hvn
