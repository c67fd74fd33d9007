// The self-update component: asks the update endpoint for the release manifest, downloads the
// package into memory with progress, and verifies it against the release signing key.
#pragma once

#include "base/result.h"
#include "update/minisign.h"
#include "update/semver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hvn {

// Every transfer ends and is bounded: a connection must be made within `connect`, a transfer
// that moves fewer than `low_speed_bytes` per second for `low_speed_time` is abandoned, each
// request has a deadline for the whole of it, and an answer larger than its cap is refused (by
// its Content-Length before its body is read, else when the body passes the cap).
struct TransferLimits {
  std::chrono::milliseconds connect{15'000};
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{30};
  std::chrono::seconds check_total{60};       // the whole manifest request
  std::chrono::seconds download_total{600};   // the whole package download
  uint64_t manifest_max = uint64_t(1) << 20;  // 1 MiB
  uint64_t package_max = kReleasePackageMax;
};

struct UpdaterConfig {
  // The endpoint with the placeholders {{target}}, {{arch}}, {{current_version}} and
  // {{bundle_type}} (also in their percent-encoded forms).
  std::string endpoint;
  // The base64 text of the release signing key's minisign public-key file.
  std::string public_key;
  std::string current_version;
  std::string target = "linux";
  std::string arch;         // "x86_64", "aarch64"
  std::string bundle_type;  // "tar", "deb", or empty when the installation does not know
  TransferLimits limits;
  // Certificates to trust instead of the system's (tests); empty: the system's.
  std::string ca_file;
  // Why this installation cannot install an update; when set, the check fails with it before
  // any request, so nothing is offered or downloaded that could not be installed.
  std::string cannot_install;
};

// One offered update, as the manifest describes it.
struct UpdateInfo {
  std::string version;    // as in the manifest, without leading "v"s
  std::string notes;      // "" when the release has none
  std::string url;        // the package's download URL
  std::string signature;  // the signature file's contents (decoded from the manifest's base64)
};

// The manifest's offer for this installation: an update, nullopt when its version is not newer
// than `cfg.current_version`, or why the manifest cannot be used.
Result<std::optional<UpdateInfo>> read_manifest(std::string_view body, const UpdaterConfig& cfg);

// The endpoint with every placeholder filled, as a request URL.
std::string fill_endpoint(const UpdaterConfig& cfg);

// Whether the check, the download and their redirects may use `url`: only https when the
// endpoint is https; http or https when the endpoint itself is plain http (a local test server).
bool transport_allowed(const UpdaterConfig& cfg, std::string_view url);

// The processor name the update endpoint knows this machine by ("x86_64", "aarch64").
std::string machine_arch();

class Updater {
 public:
  // Fails when the public key or the running version cannot be read.
  static Result<Updater> create(UpdaterConfig config);

  const UpdaterConfig& config() const { return config_; }

  // Asks the endpoint: an update, nullopt when there is none, or the error text.
  Result<std::optional<UpdateInfo>> check() const;

  // Called after every chunk with the bytes received so far and the Content-Length (nullopt
  // without one).
  using Progress = std::function<void(uint64_t received, std::optional<uint64_t> total)>;

  // Downloads the package and verifies it: the verified bytes, or the error text.
  Result<std::string> download(const UpdateInfo& update, const Progress& progress) const;

  // Empty when `bytes` carry the update's valid signature whose trusted comment names the
  // update's version, else why not.
  std::string verify(std::string_view bytes, const UpdateInfo& update) const;

 private:
  Updater(UpdaterConfig config, MinisignKey key) : config_(std::move(config)), key_(key) {}
  UpdaterConfig config_;
  MinisignKey key_;
};

}  // namespace hvn
