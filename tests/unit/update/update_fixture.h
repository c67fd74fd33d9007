// A fake update server on 127.0.0.1 with a release signed by a key of the test's own, and the
// component configured for it.
#pragma once

#include "base/json.h"
#include "fake_backend/fake_backend.h"
#include "signing.h"
#include "support/temp_home.h"
#include "update/updater.h"

#include <string>

namespace hvn::test {

inline constexpr const char* kCheckPath = "/api/pc/update/linux/x86_64/0.1.422";

class UpdateFixture {
 public:
  UpdateFixture() : key(home.root() / "key") {}

  UpdaterConfig config() const {
    UpdaterConfig cfg;
    cfg.endpoint = server.url() + "/api/pc/update/{{target}}/{{arch}}/{{current_version}}";
    cfg.public_key = key.public_b64();
    cfg.current_version = "0.1.422";
    cfg.arch = "x86_64";
    cfg.bundle_type = "tar";
    return cfg;
  }
  Updater updater() const { return Updater::create(config()).value(); }

  std::string package_url() const { return server.url() + "/pkg/halvane.tar.gz"; }

  // Serves a manifest offering `version` with `package` signed by `signer` (the fixture's key by
  // default) for the release `signed_version` (the offered one by default), as a release signs
  // it, and the package itself as `download` describes it.
  void publish(const std::string& version, const std::string& package, FakeResponse download = {},
               const SigningKey* signer = nullptr, std::string signed_version = {}) {
    if (signed_version.empty()) signed_version = version.substr(version.find_first_not_of('v'));
    const std::string sig =
        (signer ? *signer : key).sign(package, false, "halvane " + signed_version + " halvane.tar.gz");
    publish_manifest(version, base64_encode(sig));
    download.body = package;
    server.route("GET", "/pkg/halvane.tar.gz", download);
  }
  void publish_manifest(const std::string& version, const std::string& signature_b64) {
    const json manifest = {{"version", version},
                           {"pub_date", "2026-12-01T10:00:00Z"},
                           {"platforms", {{"linux-x86_64", {{"url", package_url()}, {"signature", signature_b64}}}}}};
    server.route("GET", kCheckPath, FakeResponse::json(200, manifest.dump()));
  }

  TempHome home;
  FakeBackend server;
  SigningKey key;
};

}  // namespace hvn::test
