// Another computer's issue methods through the authorised call and the service's plain
// orchestration relay, as the fake backend plays that computer's issue store.
#include "backend_fixture.h"
#include "fake_backend/fake_issues.h"

namespace hvn::test {
namespace {

class OrchRelayTest : public BackendTest {
 protected:
  // The fake issue store is installed on the server first, then the computer is paired, so each
  // test starts with both ready.
  OrchRelayTest() : issues_(FakeIssues::install(server_)) { pair(); }

  // Wraps an issue method in the relay's envelope and parses the text that comes back. The outer
  // call succeeds even when the method fails, so refusals are read from success and detail, not
  // through err().
  json orch(const std::string& method, json params) {
    json body = {{"method", method}, {"params", std::move(params)}, {"hostDeviceId", 77}};
    return json::parse(ok("back_api_async", {{"method", "POST"}, {"path", "/api/daemon/orch"}, {"body", body}}));
  }

  std::shared_ptr<FakeIssues> issues_;
};

TEST_F(OrchRelayTest, CreateEditAttachStartAndList) {
  json created = orch("orch.issueCreate", {{"title", "Fix"}, {"provider", "halvane"}, {"draft", true}});
  // The default is false, so an answer without the field fails here. Where a refusal is expected
  // the default is true, for the same reason.
  ASSERT_TRUE(created.value("success", false)) << created.dump();
  const json issue = created["data"]["issue"];
  EXPECT_EQ(issue["key"], "H-1");
  const std::string id = issue["id"];

  json updated = orch("orch.issueUpdate", {{"id", id}, {"body", "steps"}});
  EXPECT_EQ(updated["data"]["issue"]["body"], "steps");
  // The stamp must grow strictly, even if both calls fall within one clock tick.
  EXPECT_GT(updated["data"]["issue"]["updatedAt"].get<long long>(), issue["updatedAt"].get<long long>());

  json attached = orch("orch.issueAttach", {{"id", id}, {"path", "/home/ann/.halvane/attachments/a.png"}, {"attId", "0a1b2c3d4e"}});
  // The path ends in .png, and the attachment is marked as an image.
  EXPECT_EQ(attached["data"]["issue"]["attachments"][0]["image"], true);
  json relative = orch("orch.issueAttach", {{"id", id}, {"path", "a.png"}, {"attId", "x"}});
  EXPECT_FALSE(relative.value("success", true));
  EXPECT_EQ(relative["detail"]["code"], "BAD_PARAMS");

  json started = orch("orch.issueStart", {{"id", id}, {"mode", "task"}, {"agent", "claude"}, {"cwd", "proj"}});
  EXPECT_EQ(started["data"]["started"]["taskId"], "task-1");
  // The issue was started with cwd "proj", so this filter finds it, and starting it has moved its
  // status on.
  json list = orch("orch.issueList", {{"cwds", json::array({"proj"})}, {"fresh", false}});
  ASSERT_EQ(list["data"]["issues"].size(), 1u);
  EXPECT_EQ(list["data"]["issues"][0]["status"], "in_progress");

  EXPECT_TRUE(orch("orch.issueDelete", {{"id", id}}).value("success", false));
  // The id was valid until the delete above, so NOT_FOUND shows that the issue is gone.
  EXPECT_EQ(orch("orch.issueUpdate", {{"id", id}})["detail"]["code"], "NOT_FOUND");
  EXPECT_EQ(orch("orch.runList", json::object())["detail"]["code"], "UNKNOWN_METHOD");
}

}  // namespace
}  // namespace hvn::test
