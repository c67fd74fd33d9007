// Address-bar suggestions against a fake suggestion service on 127.0.0.1.
#include "fixture.h"

#include "desktop/suggest.h"
#include "fake_backend/fake_backend.h"

namespace hvn::test {
namespace {

using namespace std::chrono_literals;

// The service base is shared state outside the fixture, so each test has to put it back. saved_ is
// initialised before the constructor body runs and therefore still holds the earlier base when the
// body switches to the fake server.
class Suggest : public FsTest {
 protected:
  Suggest() { suggest::set_service_base(server_.url()); }
  ~Suggest() override { suggest::set_service_base(saved_); }

  // Tests call this several times in a row and count on the newest answer taking the place of the
  // one before.
  void answer(FakeResponse r) { server_.route("GET", "/complete/search", std::move(r)); }

  std::string saved_ = suggest::service_base();
  FakeBackend server_;
};

TEST_F(Suggest, KeepsTheStringsOfTheSecondElement) {
  // The number, the null and the nested list are passed over without an error, and the two strings
  // keep their order.
  answer(FakeResponse::json(200, R"(["ab",["abc",1,"abd",null,["x"]]])"));
  EXPECT_EQ(run("preview_suggest", {{"q", "  a b/한 "}}), R"(ok ["abc","abd"])");
  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The text is trimmed first, then percent-encoded by UTF-8 byte: the inner space gives %20, the
  // slash %2F, and 한 its three bytes ED 95 9C.
  EXPECT_EQ(reqs[0].target, "/complete/search?client=firefox&ie=utf-8&oe=utf-8&q=a%20b%2F%ED%95%9C");
  EXPECT_FALSE(reqs[0].authorization.has_value());

  // Valid JSON of another shape counts as "no suggestions"; only text that does not parse is an
  // error.
  const std::pair<const char*, const char*> shapes[] = {
      {R"({"a":1})", "ok []"},
      {R"(["ab"])", "ok []"},
      {R"(["ab",{"x":"y"}])", "ok []"},
  };
  for (const auto& [body, want] : shapes) {
    answer(FakeResponse::json(200, body));
    EXPECT_EQ(run("preview_suggest", {{"q", "ab"}}), want) << body;
  }
}

TEST_F(Suggest, BlankTextAsksNothing) {
  // U+3000, the ideographic space, counts as blank just like the ASCII space and tab.
  EXPECT_EQ(run("preview_suggest", {{"q", " \t\u3000"}}), "ok []");
  EXPECT_EQ(server_.count(), 0u);
}

TEST_F(Suggest, FailuresCarryTheirPrefix) {
  answer(FakeResponse::raw(500, "oops"));
  EXPECT_EQ(run("preview_suggest", {{"q", "ab"}}), "err 추천 조회 실패: status code 500");
  answer(FakeResponse::raw(200, "not json"));
  EXPECT_EQ(run("preview_suggest", {{"q", "ab"}}).rfind("err 응답 파싱 실패: parse error", 0), 0u);

  FakeResponse slow = FakeResponse::json(200, R"(["ab",["late"]])");
  slow.delay = 5s;
  answer(slow);
  // The answer is held back for 5 s, while the expected text has an elapsed time starting with 4,
  // so the request must give up first. Matching one digit leaves room for the exact time to vary;
  // the 10 s only bound the wait.
  EXPECT_EQ(run_within("preview_suggest", {{"q", "ab"}}, 10s).rfind("err 추천 조회 실패: Operation timed out after 4", 0), 0u);
}

TEST_F(Suggest, AnAnswerAbove1MiBIsCutOff) {
  // An answer of exactly 1 MiB is read; one byte more fails, announced or not.
  const std::string head = R"(["ab",[")";
  const std::string tail = R"("]])";
  // head is 8 bytes and tail 3, so word gets 1,048,576 - 11 = 1,048,565 letters and the whole
  // answer is exactly 1 MiB.
  const std::string word((1 << 20) - head.size() - tail.size(), 'x');
  const std::string exact = head + word + tail;
  answer(FakeResponse::json(200, exact));
  EXPECT_EQ(run("preview_suggest", {{"q", "ab"}}), "ok [\"" + word + "\"]");
  for (const bool announced : {true, false}) {
    // The trailing space keeps the JSON valid, so size alone can make this fail. Without an
    // announced length the limit has to act while the body arrives.
    FakeResponse big = FakeResponse::json(200, exact + " ");
    big.content_length = announced;
    answer(big);
    EXPECT_EQ(run("preview_suggest", {{"q", "ab"}}), "err 추천 조회 실패: Maximum file size exceeded") << announced;
  }
  // Spaces alone are not a JSON document, so the size message also shows that the limit strikes
  // before parsing.
  FakeResponse endless = FakeResponse::json(200, std::string(4 << 20, ' '));
  endless.content_length = false;
  answer(endless);
  EXPECT_EQ(run("preview_suggest", {{"q", "ab"}}), "err 추천 조회 실패: Maximum file size exceeded");
}

}  // namespace
}  // namespace hvn::test
