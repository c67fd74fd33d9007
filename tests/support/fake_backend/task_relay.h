// Other computers' daemons as the backend relays them: the task, orchestration and automation
// families over the plain relay paths, and the computers' capabilities.
//
//   POST /api/daemon/task | /api/daemon/orch | /api/daemon/auto   {method, params, hostDeviceId}
//        -> {success: true, data: result} or {success: false, message, detail: {code}}
//   GET  /api/daemon/status   -> {runners: [{deviceId, caps}], serverCaps}
//
// The seed names the computers: {"serverCaps": [...], "hosts": {"<id>": {"caps": [...],
// "online": true, "items": [task records], "gh": {...}, "orch": {runs, notes, sessions}}}}. A
// computer that is not seeded or not online answers 409 DAEMON_OFFLINE. `task.create` answers a
// repeated operation id with the task it made; `orch.reply` clears the worker's question.
#pragma once

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fake_backend/fake_backend.h"

namespace hvn::test {

class TaskRelay {
 public:
  static std::shared_ptr<TaskRelay> install(FakeBackend& server, nlohmann::json seed);

  // Every relayed call so far: {path, method, params, hostDeviceId}.
  nlohmann::json calls() const;

 private:
  explicit TaskRelay(nlohmann::json seed) : seed_(std::move(seed)) {}
  FakeResponse relay(const std::string& family, const RecordedRequest& req);
  FakeResponse status();
  nlohmann::json answer(const std::string& family, const std::string& method, const nlohmann::json& params,
                        nlohmann::json& host);

  mutable std::mutex mu_;
  nlohmann::json seed_;
  nlohmann::json calls_ = nlohmann::json::array();
  int next_task_ = 1;
};

}  // namespace hvn::test
