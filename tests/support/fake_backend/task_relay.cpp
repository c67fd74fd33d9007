/*
 * Answers relayed daemon calls from a JSON seed that doubles as the mutable state of the hosts.
 * The relay method parses and logs a call, finds the addressed host and hands its JSON by
 * reference to answer, which reads or edits it in place. Results come back as plain JSON, where a
 * "__code" key marks a failure for relay to wrap as an unsuccessful envelope. One mutex guards the
 * seed, the call log and the id counter; answer takes no lock itself and must run while relay
 * holds it.
 */
#include "fake_backend/task_relay.h"

#include <string>

namespace hvn::test {

using nlohmann::json;

namespace {

FakeResponse ok(const json& data) { return FakeResponse::json(200, json{{"success", true}, {"data", data}}.dump()); }

// Still HTTP 200, as the failure is told in the envelope; relay uses 400 and 409 for a bad body
// and an offline host.
FakeResponse failed(const std::string& code, const std::string& message) {
  return FakeResponse::json(200, json{{"success", false}, {"message", message}, {"detail", {{"code", code}}}}.dump());
}

// A daemon failure inside an answer: {"__code", "__message"}.
json fault(const std::string& code, const std::string& message) { return json{{"__code", code}, {"__message", message}}; }

// The pointer goes into the list itself and may dangle once the list grows. Values compare as
// JSON, so 1 and "1" do not match.
json* find_by(json& list, const char* key, const json& value) {
  if (!list.is_array()) return nullptr;
  for (auto& e : list) {
    if (e.is_object() && e.contains(key) && e[key] == value) return &e;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<TaskRelay> TaskRelay::install(FakeBackend& server, json seed) {
  // The constructor is private, which rules out make_shared here.
  std::shared_ptr<TaskRelay> self(new TaskRelay(std::move(seed)));
  for (const char* family : {"task", "orch", "auto"}) {
    const std::string f = family;
    // Each handler holds a reference to the relay, so it outlives a caller that drops the returned
    // pointer.
    server.handle("POST", "/api/daemon/" + f, [self, f](const RecordedRequest& r) { return self->relay(f, r); });
  }
  server.handle("GET", "/api/daemon/status", [self](const RecordedRequest&) { return self->status(); });
  return self;
}

json TaskRelay::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

FakeResponse TaskRelay::status() {
  std::lock_guard lock(mu_);
  json runners = json::array();
  // Kept in a named variable because items() only refers to the object it walks.
  const json hosts = seed_.value("hosts", json::object());
  for (const auto& [id, host] : hosts.items()) {
    // Host keys must be decimal text: "42" is reported as deviceId 42.
    runners.push_back({{"deviceId", std::stoll(id)}, {"caps", host.value("caps", json::array())}});
  }
  return ok({{"runners", runners}, {"serverCaps", seed_.value("serverCaps", json::array({"task.v1"}))}});
}

FakeResponse TaskRelay::relay(const std::string& family, const RecordedRequest& req) {
  // With exceptions off, malformed text gives a discarded value, which the is_object test turns
  // into a 400.
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("method") || !body["method"].is_string()) {
    return FakeResponse::json(400, R"({"message":"bad body","detail":{"code":"BAD_PARAMS"}})");
  }
  std::lock_guard lock(mu_);
  const json params = body.value("params", json::object());
  const json host_id = body.value("hostDeviceId", json());
  // Logged before the host check, so calls to offline or unknown hosts show up in calls() too.
  calls_.push_back({{"path", "/api/daemon/" + family}, {"method", body["method"]}, {"params", params}, {"hostDeviceId", host_id}});
  // The seed keys hosts by text, so the integer 7 looks up "7"; a missing or non-integer id leaves
  // the key empty and ends in the 409.
  const std::string key = host_id.is_number_integer() ? std::to_string(host_id.get<long long>()) : std::string();
  json& hosts = seed_["hosts"];
  if (key.empty() || !hosts.is_object() || !hosts.contains(key) || !hosts[key].value("online", true)) {
    return FakeResponse::json(409, R"({"message":"the computer is offline"})");
  }
  json result = answer(family, body["method"].get<std::string>(), params, hosts[key]);
  if (result.is_object() && result.contains("__code")) return failed(result["__code"], result.value("__message", ""));
  return ok(result);
}

json TaskRelay::answer(const std::string& family, const std::string& method, const json& params, json& host) {
  if (!host.contains("items")) host["items"] = json::array();
  if (!host.contains("created")) host["created"] = json::object();
  json& items = host["items"];
  if (family == "task") {
    if (method == "task.list") return {{"items", items}, {"caps", {{"gh", host.value("gh", json())}}}};
    if (method == "task.get") {
      json* task = find_by(items, "id", params.value("taskId", json()));
      return task ? json{{"task", *task}} : fault("TASK_NOT_FOUND", "no such task");
    }
    if (method == "git.branches") return {{"current", "main"}, {"branches", json::array({{{"name", "main"}}})}, {"dirtyCount", 0}};
    if (method == "task.create") {
      const std::string op = params.value("opId", "");
      // A repeated opId finds its task through "created" and adds nothing. Calls without an opId
      // share the empty key, so the second one gets the first one's task.
      if (host["created"].contains(op)) return {{"task", *find_by(items, "id", host["created"][op])}};
      // The counter is shared by all hosts, so "remote-t1" is handed out once, whichever host asks
      // first.
      const std::string id = "remote-t" + std::to_string(next_task_++);
      json task = {{"id", id}, {"title", params.value("title", params.value("prompt", ""))}, {"state", "open"},
                   {"base", params.value("base", "main")}, {"prompt", params.value("prompt", "")}, {"runs", json::array()},
                   {"repo", {{"name", params.value("repo", "")}, {"path", params.value("repo", "")}}},
                   {"workspaceId", params.value("workspaceId", json())}};
      items.push_back(task);
      host["created"][op] = id;
      return {{"task", task}};
    }
    return fault("BAD_PARAMS", "unknown method " + method);
  }
  if (family == "orch") {
    json& orch = host["orch"];
    if (!orch.is_object()) orch = {{"runs", json::array()}, {"notes", json::array()}, {"sessions", json::array()}};
    if (method == "orch.list") return orch;
    if (method == "orch.reply") {
      for (auto& run : orch["runs"]) {
        for (auto& w : run["workers"]) {
          if (w.contains("question") && w["question"].is_object() && w["question"].value("id", json()) == params.value("id", json())) {
            // Null instead of an object means a second reply to the same question no longer
            // matches and gets NOT_FOUND.
            w["question"] = nullptr;
            w["uiState"] = "working";
            w["lastReply"] = params.value("body", "");
            return json::object();
          }
        }
      }
      return fault("NOT_FOUND", "no such question");
    }
    return fault("BAD_PARAMS", "unknown method " + method);
  }
  // The two families above return on every path, so only "auto" arrives here.
  if (method == "dispatch.catalog") return {{"agents", json::array()}, {"workspaces", json::array()}};
  return fault("BAD_PARAMS", "unknown method " + method);
}

}  // namespace hvn::test
