// The workspace list with its offline cache, and the operations on workspaces and folders.
#include "backend/workspaces.h"
#include "backend_fixture.h"
#include "base/process.h"

#include <sys/stat.h>

#include <chrono>

namespace hvn::test {
namespace {

class WorkspacesTest : public BackendTest {
 protected:
  std::filesystem::path cache() const { return home_.per_user() / "pc-ws-cache.json"; }
  // The default token matches pair("tok-1"), so fp() is the fingerprint the backend expects after
  // that call. Passing another token makes a cache that must be rejected.
  std::string fp(const std::string& token = "tok-1") {
    return ws_cache_fingerprint(server_.url(), token);
  }
  // The route accepts any method. Calling it again replaces the answer, which lets one test step
  // through several server states.
  void answer(FakeResponse r) { server_.route("*", "/api/daemon/workspaces", std::move(r)); }
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // a stray special bit would also show up.
  unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
};

TEST(WsCacheFingerprint, IsFnv1aOfServerBarToken) {
  // The digests are written out as literals because the fingerprint is stored on disk: a change in
  // the hash would make existing caches stop matching. The server text goes in as given, trailing
  // slash included.
  EXPECT_EQ(ws_cache_fingerprint("https://halvane-back.example.com/", "tok-1"), "5cfaf886ed766d8f");
  EXPECT_EQ(ws_cache_fingerprint("http://h", ""), "80dedde31b4f279f");
}

TEST_F(WorkspacesTest, FreshAnswerIsStoredOwnerOnly) {
  pair("tok-1");
  // An older cache with loose permissions is replaced, not rewritten in place.
  ASSERT_EQ(write_file_atomic(cache(), "old", 0644), "");
  answer(FakeResponse::json(200, R"([{"name":"w","id":"w1"}])"));
  // The clock is read before the fetch, so the stored time cannot be earlier. The upper bound
  // allows a minute for a slow run.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The server sent name before id; the keys come back sorted, both here and in the stored file.
  EXPECT_EQ(ok("fetch_workspaces"), R"([{"id":"w1","name":"w"}])");

  const std::string text = *read_file(cache());
  const json record = json::parse(text);
  const int64_t at = record.at("at").get<int64_t>();
  EXPECT_GE(at, before);
  EXPECT_LE(at, before + 60'000);
  // The time cannot be known in advance, so it is read from the file and put back into the
  // expected text. The rest must match byte for byte.
  EXPECT_EQ(text, R"({"at":)" + std::to_string(at) + R"(,"data":[{"id":"w1","name":"w"}],"fp":")" +
                      fp() + R"(","v":1})");
  // The old file was 0644, so 0600 shows that its permissions were not carried over.
  EXPECT_EQ(mode_of(cache()), 0600u);
  // Nothing but daemon.json and the cache: no temporary file is left behind.
  const auto entries = std::distance(std::filesystem::directory_iterator(home_.per_user()),
                                     std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 2);
  EXPECT_EQ(server_.requests().at(0).authorization, "Bearer tok-1");
  EXPECT_EQ(server_.requests().at(0).method, "GET");
}

TEST_F(WorkspacesTest, FailuresFallBackToAMatchingCache) {
  pair("tok-1");
  // The record carries the fingerprint of the current server and token, which is what allows it to
  // be served.
  ASSERT_EQ(write_file_atomic(cache(), R"({"at":1234,"data":["a",{"id":1}],"fp":")" + fp() + R"(","v":1})"), "");
  // Cached data that is an array has no room for extra keys, so it is placed under workspaces
  // beside the stale mark and the time it was stored.
  const std::string wrapped = R"({"cachedAt":1234,"stale":true,"workspaces":["a",{"id":1}]})";
  // Three kinds of failure follow: an error status, a success whose body does not parse, and a
  // redirect loop. All of them must end in the same cached answer.
  answer(FakeResponse::json(500, "{}"));
  EXPECT_EQ(ok("fetch_workspaces"), wrapped);
  answer(FakeResponse::json(200, "not json"));
  EXPECT_EQ(ok("fetch_workspaces"), wrapped);
  answer(FakeResponse::redirect(302, "/api/daemon/workspaces"));  // no answer: too many redirects
  EXPECT_EQ(ok("fetch_workspaces"), wrapped);

  // An object keeps its keys; stale and cachedAt are replaced.
  ASSERT_EQ(write_file_atomic(cache(), R"({"data":{"stale":false,"cachedAt":"x","workspaces":[]},"fp":")" +
                                           fp() + R"(","v":7})"),
            "");
  answer(FakeResponse::json(503, ""));
  // The record has no time, so cachedAt is 0 and its old "x" is overwritten. The version 7 does
  // not keep the record from being used.
  EXPECT_EQ(ok("fetch_workspaces"), R"({"cachedAt":0,"stale":true,"workspaces":[]})");

  // A negative or fractional time counts as 0; null data is still data.
  for (const char* at : {"-5", "1.5", "\"9\""}) {
    // These records also lack v, and they are still accepted.
    ASSERT_EQ(write_file_atomic(cache(), std::string(R"({"at":)") + at + R"(,"data":null,"fp":")" + fp() + "\"}"), "");
    EXPECT_EQ(ok("fetch_workspaces"), R"({"cachedAt":0,"stale":true,"workspaces":null})") << at;
  }
}

TEST_F(WorkspacesTest, RefusedCredentialsAndForeignCachesAreNeverServed) {
  pair("tok-1");
  const std::string good = R"({"at":1,"data":[],"fp":")" + fp() + R"("})";
  ASSERT_EQ(write_file_atomic(cache(), good), "");
  // The cache on disk matches, yet 401 and 403 must not fall back to it: the server has refused
  // this token, so old data is not shown in place of the error.
  for (int status : {401, 403}) {
    answer(FakeResponse::json(status, R"({"message":"no"})"));
    // The text carries only the status; neither the URL nor the server's own message appears.
    EXPECT_EQ(err("fetch_workspaces"), "워크스페이스 조회 실패: HTTP " + std::to_string(status));
  }

  // From here on the server answers 500, which would serve a matching cache. An error therefore
  // means that the cache itself was turned down.
  answer(FakeResponse::json(500, "{}"));
  const std::string failure =
      "워크스페이스 조회 실패: " + server_.url() + "/api/daemon/workspaces: status code 500";
  // Each record is unusable for one reason. The second was made for the same server with a slash
  // added, and since the fingerprint takes the address literally it does not match. The last is
  // the good record with one stray character, which stops it from parsing.
  const std::string unusable[] = {
      R"({"at":1,"data":[],"fp":")" + fp("tok-2") + R"("})",  // another token
      R"({"at":1,"data":[],"fp":")" + ws_cache_fingerprint(server_.url() + "/", "tok-1") + R"("})",
      R"({"at":1,"fp":")" + fp() + R"("})",  // no data
      R"({"at":1,"data":[],"fp":7})",
      R"([1,2])",
      good + "x",
  };
  for (const std::string& text : unusable) {
    ASSERT_EQ(write_file_atomic(cache(), text), "");
    EXPECT_EQ(err("fetch_workspaces"), failure) << text;
  }

  // Another token in daemon.json: the old cache does not match.
  ASSERT_EQ(write_file_atomic(cache(), good), "");
  // The file on disk is the good one again; only the configured token changes, and with it the
  // expected fingerprint.
  pair("tok-2");
  EXPECT_EQ(err("fetch_workspaces"), failure);
  // A server differing only by a trailing slash requests the same URL but misses the cache.
  write_config({{"deviceToken", "tok-1"}, {"serverUrl", server_.url() + "/"}});
  EXPECT_EQ(err("fetch_workspaces"), failure);

  // Without a token nothing is asked and the cache is not consulted.
  server_.clear_requests();
  // The configuration keeps its server but loses the token, so the call ends at the pairing check
  // before a request is made.
  write_config({{"serverUrl", server_.url()}});
  EXPECT_EQ(err("fetch_workspaces"), "페어링이 필요합니다.");
  EXPECT_EQ(server_.count(), 0u);
}

TEST_F(WorkspacesTest, UnwritableCacheDoesNotFailTheFetch) {
  pair();
  // The child makes the directory non-empty, so the cache file can neither be renamed over it nor
  // take its place after a plain remove.
  std::filesystem::create_directories(cache() / "blocker");  // a directory where the file goes
  answer(FakeResponse::json(200, "[]"));
  // The fetched list is returned although storing it failed: the cache is an extra, not a
  // condition for success.
  EXPECT_EQ(ok("fetch_workspaces"), "[]");
}

// ---- create_workspace ----

TEST_F(WorkspacesTest, CreateWorkspaceRefusesFoldersOutsideHome) {
  pair();
  const std::string home = home_.home().string();
  // Blanks are trimmed and dot segments resolved before the path is compared, so " home/. " is the
  // home itself and "home/a/../../etc" lies outside it. "homex/proj" begins with the same
  // characters but is a different directory, so a plain prefix test would wrongly let it in.
  const std::pair<std::string, std::string> cases[] = {
      {home, "홈 루트는 워크스페이스로 열 수 없어요."},
      {home + "/", "홈 루트는 워크스페이스로 열 수 없어요."},
      {" " + home + "/. ", "홈 루트는 워크스페이스로 열 수 없어요."},
      {home + "x/proj", "홈 디렉토리 안의 폴더만 워크스페이스로 열 수 있어요."},
      {home + "/a/../../etc", "홈 디렉토리 안의 폴더만 워크스페이스로 열 수 있어요."},
      {home + "/..", "홈 디렉토리 안의 폴더만 워크스페이스로 열 수 있어요."},
      {"relative/proj", "홈 디렉토리 안의 폴더만 워크스페이스로 열 수 있어요."},
      {"/", "홈 디렉토리 안의 폴더만 워크스페이스로 열 수 있어요."},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(err("create_workspace", {{"absPath", path}}), text) << path;
  // The refusals are made locally, before the service is asked.
  EXPECT_EQ(server_.count(), 0u);

  write_config({{"serverUrl", server_.url()}});
  // This folder is acceptable, so the missing token is what stops the call.
  EXPECT_EQ(err("create_workspace", {{"absPath", home + "/a"}}), "페어링이 필요합니다.");
}

TEST_F(WorkspacesTest, CreateWorkspaceSendsTheHomeRelativeRecord) {
  pair();
  server_.route("POST", "/api/daemon/workspaces", FakeResponse::json(201, R"({"id":"w9","hostDeviceId":3})"));
  // Not a repository (and not even existing): remoteUrl is empty.
  EXPECT_EQ(ok("create_workspace", {{"absPath", "\t " + home_.home().string() + "//code/inner/ \n"}}),
            R"({"hostDeviceId":3,"id":"w9"})");
  // The path is trimmed, its double slash collapsed and its last slash dropped. What remains is
  // sent relative to the home directory, and the final component becomes the name.
  const RecordedRequest req = server_.requests().at(0);
  EXPECT_EQ(req.content_type, "application/json");
  EXPECT_EQ(req.body, R"({"compute":"local","localPath":"code/inner","name":"inner","remoteUrl":""})");
}

TEST_F(WorkspacesTest, CreateWorkspaceReadsTheGitOrigin) {
  pair();
  const auto repo = home_.home() / "proj";
  std::filesystem::create_directories(repo);
  // Runs one git command inside the repository. ASSERT_TRUE needs a function returning void, which
  // this lambda is, and on failure it leaves only the lambda, not the whole test.
  auto git = [&](std::vector<std::string> args) {
    SpawnSpec spec;
    spec.program = "git";
    spec.args = std::move(args);
    spec.cwd = repo;
    ASSERT_TRUE(run_process(std::move(spec)).ok());
  };
  git({"init", "-q"});
  git({"remote", "add", "origin", "https://git.example.invalid/team/proj.git"});
  server_.route("POST", "/api/daemon/workspaces", FakeResponse::json(200, "{}"));
  // The blanks around the path must be gone before git is asked, or the repository would not be
  // found and remoteUrl would be empty.
  ok("create_workspace", {{"absPath", " " + repo.string() + " "}});
  EXPECT_EQ(server_.requests().at(0).body,
            R"({"compute":"local","localPath":"proj","name":"proj","remoteUrl":"https://git.example.invalid/team/proj.git"})");

  // A repository without an origin gives "".
  git({"remote", "remove", "origin"});
  ok("create_workspace", {{"absPath", repo.string()}});
  // Requests add up within the test, so the second creation is at index 1.
  EXPECT_EQ(server_.requests().at(1).body, R"({"compute":"local","localPath":"proj","name":"proj","remoteUrl":""})");
}

// ---- the other operations ----

TEST_F(WorkspacesTest, RemoteWorkspaceCreationCleansThePath) {
  pair();
  server_.route("POST", "/api/daemon/workspaces", FakeResponse::json(200, "{}"));
  // Blanks go first and then the slashes at both ends, so " /dev/app/ " is sent as dev/app. The
  // path belongs to another computer, and it is sent without being checked against this one's
  // home.
  ok("remote_ws_create", {{"path", " /dev/app/ "}});
  ok("remote_ws_create", {{"path", "solo"}, {"hostDeviceId", -7}});
  const auto reqs = server_.requests();
  // Without a hostDeviceId the key is still sent, as null.
  EXPECT_EQ(reqs.at(0).body, R"({"compute":"local","hostDeviceId":null,"localPath":"dev/app","name":"app"})");
  EXPECT_EQ(reqs.at(1).body, R"({"compute":"local","hostDeviceId":-7,"localPath":"solo","name":"solo"})");
  // Once cleaned, " / " is empty and so stands for the home itself. The count below stays at two
  // because this call sends nothing.
  EXPECT_EQ(err("remote_ws_create", {{"path", " / "}}), "홈 루트는 워크스페이스로 지정할 수 없어요.");
  EXPECT_EQ(server_.count(), 2u);
}

TEST_F(WorkspacesTest, OperationsUseTheirMethodPathAndBody) {
  pair();
  // One row per call: the command, its arguments and the request it must produce. target includes
  // the query, and an empty body option means that the request carries no body at all.
  struct Case {
    const char* cmd;
    json args;
    const char* method;
    const char* target;
    std::optional<std::string> body;
  };
  // A missing hostDeviceId is handled in two ways: a query leaves it out, a JSON body sends null.
  // Paths given to the fs commands keep their blanks, in contrast to those used to create a
  // workspace. A null session is sent as a value, not dropped.
  const Case cases[] = {
      {"claim_workspace", {{"wsId", "w1"}}, "POST", "/api/daemon/workspaces/w1/claim", std::nullopt},
      {"ws_delete", {{"wsId", "w1"}}, "DELETE", "/api/daemon/workspaces/w1", std::nullopt},
      {"project_attach", {{"wsId", "w1"}, {"targetWsId", "t 2"}}, "POST",
       "/api/daemon/workspaces/w1/project/attach", R"({"targetWorkspaceId":"t 2"})"},
      {"project_detach", {{"wsId", "w1"}}, "POST", "/api/daemon/workspaces/w1/project/detach", std::nullopt},
      {"save_ws_session", {{"wsId", "w1"}, {"session", {{"z", 1}, {"a", {{"y", 0}, {"b", 1}}}}}}, "PUT",
       "/api/daemon/workspaces/w1/session", R"({"session":{"a":{"b":1,"y":0},"z":1},"updatedBy":"pc"})"},
      {"save_ws_session", {{"wsId", "w1"}, {"session", nullptr}}, "PUT", "/api/daemon/workspaces/w1/session",
       R"({"session":null,"updatedBy":"pc"})"},
      {"fetch_ws_session", {{"wsId", "w1"}}, "GET", "/api/daemon/workspaces/w1/session", std::nullopt},
      // Ids are path segments: encoded, so nothing climbs out of the workspace.
      {"ws_delete", {{"wsId", "../../account"}}, "DELETE", "/api/daemon/workspaces/..%2F..%2Faccount",
       std::nullopt},
      {"fetch_ws_session", {{"wsId", "a b?c#"}}, "GET", "/api/daemon/workspaces/a%20b%3Fc%23/session",
       std::nullopt},
      {"remote_fs_list", {{"path", ""}}, "GET", "/api/daemon/fs/list?path=", std::nullopt},
      {"remote_fs_list", {{"path", "a b/&c"}, {"hostDeviceId", -3}}, "GET",
       "/api/daemon/fs/list?path=a%20b%2F%26c&hostDeviceId=-3", std::nullopt},
      {"remote_fs_mkdir", {{"path", " x/y "}}, "POST", "/api/daemon/fs/mkdir",
       R"({"hostDeviceId":null,"path":" x/y "})"},
      {"remote_fs_mkdir", {{"path", "x"}, {"hostDeviceId", 4}}, "POST", "/api/daemon/fs/mkdir",
       R"({"hostDeviceId":4,"path":"x"})"},
  };
  for (const Case& c : cases) {
    server_.clear_requests();
    // The fake server is routed by path, so the query is cut off: "/api/daemon/fs/list?path=" is
    // routed as "/api/daemon/fs/list". A target without "?" is used whole, since find then returns
    // npos.
    const std::string path = std::string(c.target).substr(0, std::string(c.target).find('?'));
    server_.route("*", path, FakeResponse::json(200, R"({"done":true})"));
    EXPECT_EQ(ok(c.cmd, c.args), R"({"done":true})") << c.cmd;
    // Exactly one request must have gone out before it is indexed below.
    ASSERT_EQ(server_.count(), 1u) << c.cmd;
    const RecordedRequest r = server_.requests()[0];
    EXPECT_EQ(r.method, c.method) << c.cmd;
    EXPECT_EQ(r.target, c.target) << c.cmd;
    EXPECT_EQ(r.authorization, "Bearer tok-1") << c.cmd;
    EXPECT_EQ(r.body, c.body.value_or("")) << c.cmd;
    // A missing body and an empty one look the same in the line above, so the content type tells
    // them apart: it is present exactly when a body was meant.
    EXPECT_EQ(r.content_type.has_value(), c.body.has_value()) << c.cmd;
  }
}

TEST_F(WorkspacesTest, DotIdsAreRefused) {
  pair();
  // Dots are unreserved characters, so percent-encoding leaves these two ids as they are, and as
  // path segments they would point at the collection or its parent. They have to be refused
  // outright.
  for (const char* id : {".", ".."}) {
    EXPECT_EQ(err("ws_delete", {{"wsId", id}}), "워크스페이스 삭제 실패: 허용되지 않은 경로입니다.");
    EXPECT_EQ(err("claim_workspace", {{"wsId", id}}), "워크스페이스 귀속 실패: 허용되지 않은 경로입니다.");
  }
  EXPECT_EQ(server_.count(), 0u);
}

TEST_F(WorkspacesTest, FailuresAndMissingTokens) {
  pair();
  // Here 401 is reported like any other error status, with URL and code, unlike the short text
  // used when fetching the list.
  server_.route("*", "/api/daemon/workspaces/w1/claim", FakeResponse::json(401, R"({"message":"x"})"));
  EXPECT_EQ(err("claim_workspace", {{"wsId", "w1"}}),
            "워크스페이스 귀속 실패: " + server_.url() + "/api/daemon/workspaces/w1/claim: status code 401");
  // 204 is a success, but its empty body is not JSON, so the failure comes from parsing.
  server_.route("*", "/api/daemon/workspaces/w1/session", FakeResponse::raw(204, ""));
  EXPECT_TRUE(err("fetch_ws_session", {{"wsId", "w1"}}).starts_with("응답 파싱 실패: "));

  // The token is removed and the request log cleared, so the final count covers only the calls
  // made without a token.
  write_config({{"serverUrl", server_.url()}});
  server_.clear_requests();
  // Without a token the session commands ask for pairing, while the ones in the next table ask for
  // a login. The texts differ, so the commands are kept in two groups.
  const std::pair<const char*, json> pairing[] = {
      {"save_ws_session", {{"wsId", "w"}, {"session", 1}}},
      {"fetch_ws_session", {{"wsId", "w"}}},
  };
  for (const auto& [cmd, args] : pairing) EXPECT_EQ(err(cmd, args), "페어링이 필요합니다.") << cmd;
  // ws_delete is given the forbidden id "." on purpose: the login message shows that the token is
  // checked before the id. The empty paths likewise do not get far enough to matter.
  const std::pair<const char*, json> login[] = {
      {"remote_ws_create", {{"path", "a"}}},
      {"claim_workspace", {{"wsId", "w"}}},
      {"ws_delete", {{"wsId", "."}}},
      {"project_attach", {{"wsId", "w"}, {"targetWsId", "t"}}},
      {"project_detach", {{"wsId", "w"}}},
      {"remote_fs_list", {{"path", ""}}},
      {"remote_fs_mkdir", {{"path", ""}}},
  };
  for (const auto& [cmd, args] : login) EXPECT_EQ(err(cmd, args), "로그인이 필요합니다.") << cmd;
  EXPECT_EQ(server_.count(), 0u);
}

}  // namespace
}  // namespace hvn::test
