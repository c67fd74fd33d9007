// Another computer's issue store behind the service's plain orchestration relay, as the fake
// backend plays it:
//
//   POST /api/daemon/orch   {method, params, hostDeviceId} -> {success: true, data: <result>}
//
// for the methods orch.issueList, orch.issueCreate, orch.issueUpdate, orch.issueDelete,
// orch.issueAttach, orch.issueDetach and orch.issueStart over own issues kept in memory (keys
// "H-1", ...; every change gives a new `updatedAt`). Any other method, or an unknown issue, answers
// {success: false, message, detail: {code}}.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fake_backend/fake_backend.h"

namespace hvn::test {

class FakeIssues {
 public:
  static std::shared_ptr<FakeIssues> install(FakeBackend& server);

  // The result of one method, or a failure {code, message} under the key "error".
  nlohmann::json call(const std::string& method, const nlohmann::json& params);

 private:
  nlohmann::json touch(nlohmann::json& issue);

  std::mutex mu_;
  std::map<std::string, nlohmann::json> issues_;
  int seq_ = 0;
  long long clock_ = 1000;
};

}  // namespace hvn::test
