/*
 * Keeps issues as JSON objects in memory and serves them through one relay path on the fake
 * backend. The installed handler unpacks method and params, passes them to call(), and wraps the
 * result or failure in the relay's envelope. Changes to an issue end in touch(), which stamps it
 * from a counter and builds the reply; one mutex covers a whole call.
 */
#include "fake_backend/fake_issues.h"

#include <regex>

namespace hvn::test {

using nlohmann::json;

namespace {

// The fields a caller may set on create and update; other params, such as a number or key, do not
// reach the stored issue that way.
const char* const kFields[] = {"title", "body", "status", "priority", "cwd", "labels"};

json failure(const std::string& code, const std::string& message) {
  return json{{"error", {{"code", code}, {"message", message}}}};
}

}  // namespace

std::shared_ptr<FakeIssues> FakeIssues::install(FakeBackend& server) {
  auto self = std::shared_ptr<FakeIssues>(new FakeIssues());
  server.handle("POST", "/api/daemon/orch", [self](const RecordedRequest& req) {
    // Parsing with exceptions off turns malformed text into a discarded value, which is not an
    // object and so gets the 400 below.
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return FakeResponse::json(400, R"({"message":"bad body"})");
    const json r = self->call(body.value("method", std::string()), body.value("params", json::object()));
    if (r.contains("error")) {
      return FakeResponse::json(200, json{{"success", false}, {"message", r["error"]["message"]},
                                          {"detail", {{"code", r["error"]["code"]}}}}.dump());
    }
    return FakeResponse::json(200, json{{"success", true}, {"data", r}}.dump());
  });
  return self;
}

json FakeIssues::touch(json& issue) {
  // A counter instead of the time makes stamps strictly increase, even for changes in quick
  // succession; the first one is 1001.
  issue["updatedAt"] = ++clock_;
  return json{{"issue", issue}};
}

json FakeIssues::call(const std::string& method, const json& p) {
  std::lock_guard lock(mu_);
  if (method == "orch.issueList") {
    json list = json::array();
    // The order is that of the id strings, so "iss-10" comes before "iss-2".
    for (auto& [id, issue] : issues_) list.push_back(issue);
    return json{{"issues", list}, {"sources", json::array()}};
  }
  if (method == "orch.issueCreate") {
    ++seq_;
    json issue = {{"id", "iss-" + std::to_string(seq_)}, {"key", "H-" + std::to_string(seq_)}, {"number", seq_},
                  {"title", ""}, {"body", ""}, {"status", "todo"}, {"priority", "none"}, {"labels", json::array()},
                  {"cwd", ""}, {"attachments", json::array()},
                  {"source", {{"provider", p.value("provider", std::string("halvane"))}}}};
    for (const char* k : kFields) if (p.contains(k)) issue[k] = p[k];
    // The reference is to the map's copy, so the stamp from touch() is kept in the store and not
    // just in the reply.
    auto& stored = issues_[issue["id"].get<std::string>()] = issue;
    return touch(stored);
  }
  const std::string id = p.contains("id") && p["id"].is_string() ? p["id"].get<std::string>() : std::string();
  auto it = issues_.find(id);
  if (method == "orch.issueDelete") {
    if (it == issues_.end()) return failure("NOT_FOUND", "no issue");
    issues_.erase(it);
    return json::object();
  }
  // Checked ahead of the lookup result, so an unknown method gets UNKNOWN_METHOD even when the id
  // is unknown too.
  if (method != "orch.issueUpdate" && method != "orch.issueAttach" && method != "orch.issueDetach" &&
      method != "orch.issueStart") {
    return failure("UNKNOWN_METHOD", "unknown method " + method);
  }
  if (it == issues_.end()) return failure("NOT_FOUND", "no issue");
  json& issue = it->second;
  if (method == "orch.issueUpdate") {
    for (const char* k : kFields) if (p.contains(k)) issue[k] = p[k];
    return touch(issue);
  }
  if (method == "orch.issueAttach") {
    const std::string path = p.value("path", std::string());
    if (path.empty() || path[0] != '/') return failure("BAD_PARAMS", "absolute path required");
    static const std::regex image(R"(\.(png|jpe?g|gif|webp|heic|svg)$)", std::regex::icase);
    // Without a name the last path segment serves: "/a/b.png" gives "b.png". The image flag goes
    // by the path, not the name.
    const std::string name = p.value("name", path.substr(path.rfind('/') + 1));
    issue["attachments"].push_back({{"id", p.value("attId", std::string())}, {"path", path}, {"name", name},
                                    {"image", std::regex_search(path, image)}});
    return touch(issue);
  }
  if (method == "orch.issueDetach") {
    json kept = json::array();
    for (const auto& a : issue["attachments"]) if (a.value("id", std::string()) != p.value("attId", std::string())) kept.push_back(a);
    issue["attachments"] = kept;
    return touch(issue);
  }
  if (p.value("cwd", std::string()).empty()) return failure("START_FAILED", "no workspace");
  issue["status"] = "in_progress";
  json started = {{"taskId", "task-" + std::to_string(issue["number"].get<int>())}};
  issue["link"] = {{"mode", p.value("mode", std::string())}, {"agent", p.value("agent", std::string())}, {"taskId", started["taskId"]}};
  json r = touch(issue);
  // Added after touch() has copied the issue, so the reply carries it but the stored issue holds
  // just the link.
  r["started"] = started;
  return r;
}

}  // namespace hvn::test
