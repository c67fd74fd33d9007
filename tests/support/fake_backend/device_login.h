// The service's browser sign-in for a computer (a device-code flow), as the fake backend plays it.
// The daemon opens a session, the browser shows the sign-in page for its code, the signed-in user
// confirms the computer there, and the daemon's claim then receives the device's credentials:
//
//   POST /api/daemon/pair/session   {deviceName?, platform?} -> {code, sessionSecret, expiresAt}
//   GET  /desktop-login?code=C      the sign-in page, with the button that confirms this computer
//   POST /desktop-login/confirm     form body code=C (what that button sends) -> session confirmed
//   POST /api/daemon/pair/claim     {code, secret} -> {paired:false} until confirmed, then once
//                                   {paired:true, deviceToken, deviceId, deviceName}
//
// Failures answer {message, detail:{code}} with 404 NOT_FOUND (unknown code), 403 BAD_SECRET,
// 410 EXPIRED or 409 ALREADY_CLAIMED.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fake_backend/fake_backend.h"

namespace hvn::test {

struct DeviceLoginOptions {
  int device_id = 42;
  std::string device_name = "fake-pc";
  std::string token_prefix = "tok-";
  std::chrono::seconds ttl{600};
};

class DeviceLogin {
 public:
  // Installs the four paths on `server`; the server must outlive nothing of this object's but
  // the handlers, which share its state.
  static std::shared_ptr<DeviceLogin> install(FakeBackend& server, DeviceLoginOptions options = {});

 private:
  struct Session {
    std::string secret;
    std::chrono::system_clock::time_point expires;
    bool confirmed = false;
    bool claimed = false;
  };
  explicit DeviceLogin(DeviceLoginOptions options) : options_(std::move(options)) {}
  FakeResponse open_session();
  FakeResponse page(const RecordedRequest& req);
  FakeResponse confirm(const RecordedRequest& req);
  FakeResponse claim(const RecordedRequest& req);

  DeviceLoginOptions options_;
  std::mutex mu_;
  std::map<std::string, Session> sessions_;
  int issued_ = 0;
};

}  // namespace hvn::test
