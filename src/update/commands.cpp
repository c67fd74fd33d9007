/*
 * Answers the front end's update commands: checking for an offer, downloading and staging it,
 * naming the staged version, and installing. The handlers in the table pass the embedded updater
 * and the real installer to the `_with` functions, which hold the logic and take both as
 * parameters. Download and install meet in the PendingUpdate state, whose mutex guards `staged`:
 * download fills it and install empties it. Install also works with nothing staged, since it then
 * runs the same fetch itself.
 */
#include "update/commands.h"

#include "daemon/daemon.h"
#include "frontend/config.h"
#include "update/install.h"

namespace hvn {

namespace {

// Steps shared by a download and an install without a staged update: check, download with
// progress events, verify.
Result<StagedUpdate> fetch_update(AppHandle& app, const MakeUpdater& make) {
  using R = Result<StagedUpdate>;
  auto updater = make();
  // Failures come back as text, and having no offer counts as one here, because a caller of this
  // function needs a package to go on with.
  if (!updater.ok()) return R::fail(updater.error());
  auto offer = updater.value().check();
  if (!offer.ok()) return R::fail(offer.error());
  if (!offer.value()) return R::fail(std::string(kAlreadyLatest));
  // A reference into `offer`, which has to outlive the download; the result takes its own copy.
  const UpdateInfo& info = *offer.value();
  auto bytes = updater.value().download(info, [&app](uint64_t received, std::optional<uint64_t> total) {
    // `total` is sent as null when the size is not known, so the listener must handle a missing
    // total.
    app.emit("hvn-update-progress",
             to_text(json{{"chunk", received}, {"total", total ? json(*total) : json(nullptr)}}));
  });
  if (!bytes.ok()) return R::fail(bytes.error());
  return R::ok(StagedUpdate{info, info.version, std::move(bytes.value())});
}

Reply update_check(const Call& c) {
  return update_check_with([&app = c.app()] { return embedded_updater(app); });
}

Reply update_download(const Call& c) {
  return update_download_with(c.app(), [&app = c.app()] { return embedded_updater(app); });
}

Reply update_staged(const Call& c) { return update_staged_in(c.app()); }

Reply update_install(const Call& c) {
  AppHandle& app = c.app();
  const InstallRoot root = install_root_of(app.resource_dir());
  // `root` is captured by reference, which holds because the installer is called before this
  // function returns. A tar install ignores the signature and version; a deb install hands both to
  // its helper.
  return update_install_with(
      app, [&app] { return embedded_updater(app); },
      [&root](const StagedUpdate& s) { return install_package(s.bytes, s.update.signature, s.version, root); });
}

Reply consume_install_onboarding_reset_cmd(const Call&) {
  return Reply::value(json(consume_install_onboarding_reset()));
}

const BodyEntry kBodies[] = {
    {"update_check", update_check},
    {"update_download", update_download},
    {"update_staged", update_staged},
    {"update_install", update_install},
    {"consume_install_onboarding_reset", consume_install_onboarding_reset_cmd},
};

}  // namespace

std::span<const BodyEntry> update_bodies() { return kBodies; }

Result<Updater> embedded_updater(const AppHandle& app) {
  UpdaterConfig cfg;
  cfg.endpoint = config::kUpdateEndpoint;
  cfg.public_key = config::kUpdatePublicKey;
  cfg.current_version = app.version();
  cfg.arch = machine_arch();
  const InstallRoot root = install_root_of(app.resource_dir());
  cfg.bundle_type = package_kind_name(root.kind);
  // A reason the installation cannot be replaced does not fail here; it travels in the
  // configuration as text.
  cfg.cannot_install = cannot_update(root);
  return Updater::create(std::move(cfg));
}

Reply update_check_with(const MakeUpdater& make) {
  auto updater = make();
  if (!updater.ok()) return Reply::error(updater.error());
  auto offer = updater.value().check();
  // A failed check is still a normal reply with `available` false and the error beside it; only an
  // updater that cannot be made gives an error reply.
  if (!offer.ok()) return Reply::value(json{{"available", false}, {"error", offer.error()}});
  if (!offer.value()) return Reply::value(json{{"available", false}});
  return Reply::value(
      json{{"available", true}, {"notes", offer.value()->notes}, {"version", offer.value()->version}});
}

Reply update_download_with(AppHandle& app, const MakeUpdater& make) {
  PendingUpdate* pending = app.states().try_get<PendingUpdate>();
  if (pending) {
    // The lock covers just this look at `staged` and is released before the download, so
    // update_staged_in need not wait for the network.
    std::lock_guard lock(pending->mu);
    if (pending->staged) return Reply::value(json{{"staged", true}, {"version", pending->staged->version}});
  }
  auto fetched = fetch_update(app, make);
  if (!fetched.ok()) return Reply::error(fetched.error());
  // Size and version are read before the move below empties `fetched`.
  const uint64_t size = fetched.value().bytes.size();
  const std::string version = fetched.value().version;
  if (pending) {
    std::lock_guard lock(pending->mu);
    pending->staged = std::move(fetched.value());
  }
  app.emit("hvn-update-staged", to_text(json{{"bytes", size}, {"version", version}}));
  return Reply::value(json{{"bytes", size}, {"staged", true}, {"version", version}});
}

Reply update_staged_in(AppHandle& app) {
  PendingUpdate* pending = app.states().try_get<PendingUpdate>();
  if (!pending) return Reply::null();
  std::lock_guard lock(pending->mu);
  return pending->staged ? Reply::value(json(pending->staged->version)) : Reply::null();
}

Reply update_install_with(AppHandle& app, const MakeUpdater& make, const InstallPackage& install) {
  std::optional<StagedUpdate> staged;
  if (PendingUpdate* pending = app.states().try_get<PendingUpdate>()) {
    std::lock_guard lock(pending->mu);
    // Swapping takes the package out under the lock, so two installs cannot use the same one. A
    // failed install does not put it back, and the next attempt downloads again.
    staged.swap(pending->staged);
  }
  if (!staged) {
    auto fetched = fetch_update(app, make);
    if (!fetched.ok()) return Reply::error(fetched.error());
    staged = std::move(fetched.value());
  }
  authorize_app_update(staged->version);
  if (std::string why = install(*staged); !why.empty()) {
    // After a failed install the state is written again with the version still running.
    if (auto fingerprint = current_install_fingerprint()) {
      write_install_state(*fingerprint, app.version(), std::nullopt);
    }
    return Reply::error(why);
  }
  // Reached only after a successful install, so a failure leaves the daemon running and asks for
  // no restart.
  if (auto* daemon = app.states().try_get<Daemon>()) stop_no_wait(*daemon);
  app.request_restart();
  return Reply::null();
}

}  // namespace hvn
