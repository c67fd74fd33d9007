// The configuration reader, the pairing test, the server choice and the status record.
#include "daemon/config.h"
#include "fixture.h"

namespace hvn::test {
namespace {

// Puts one configuration file after another in the test's home and checks what is made of it. The
// same file feeds the status command, the pairing test and the server choice, so the tables pair
// file contents with expected results. The fixture supplies the home and the dispatcher, and a
// missing file is an ordinary case.
constexpr std::string_view kUnpaired = kUnpairedStatus;

class ConfigTest : public DaemonTest {};

// A key of the wrong type reads as null without spoiling its neighbours. A token pairs when it is
// a non-empty string, so " " pairs and "" does not. An id must be an integer that fits signed 64
// bits: 9223372036854775807 is kept, while one more, 7.0, 1e3 and "7" give null.
TEST_F(ConfigTest, StatusFollowsTheFileKeyByKey) {
  struct Case {
    std::optional<std::string> file;  // nullopt: no file
    std::string_view status;
  };
  const Case cases[] = {
      {std::nullopt, kUnpaired},
      {"[]", kUnpaired},
      {"\"text\"", kUnpaired},
      {R"({"deviceToken":"t"} trailing)", kUnpaired},
      {R"({"deviceToken":"t"}{})", kUnpaired},
      {"{\"deviceToken\":\"t\xff\"}", kUnpaired},  // not UTF-8
      {" \n{\"deviceToken\":\"t\"}\n ",
       R"({"paired":true,"running":false,"device_name":null,"server":null,"deviceId":null})"},
      {R"({"deviceToken":""})", kUnpaired},
      {R"({"deviceToken":" "})",
       R"({"paired":true,"running":false,"device_name":null,"server":null,"deviceId":null})"},
      {R"({"deviceToken":7,"deviceName":5,"serverUrl":["x"]})", kUnpaired},
      {R"({"deviceToken":"t","deviceId":-7,"deviceName":"pc","serverUrl":"  ","frontUrl":"f"})",
       R"({"paired":true,"running":false,"device_name":"pc","server":"  ","deviceId":-7})"},
      {R"({"deviceId":9223372036854775807})",
       R"({"paired":false,"running":false,"device_name":null,"server":null,"deviceId":9223372036854775807})"},
      {R"({"deviceId":9223372036854775808})", kUnpaired},
      {R"({"deviceId":7.0})", kUnpaired},
      {R"({"deviceId":1e3})", kUnpaired},
      {R"({"deviceId":"7"})", kUnpaired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("(no file)"));
    if (c.file) fake_.config(*c.file);
    else fs::remove(fake_.config_path());
    const Reply r = call("daemon_status");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.text(), c.status);
    // The expected pairing is taken from the expected status text, so the two readers cannot
    // disagree on a case.
    EXPECT_EQ(is_paired(), c.status.find(R"("paired":true)") != std::string_view::npos);
  }
}

TEST_F(ConfigTest, ConfigIsReadAfreshOnEveryUse) {
  EXPECT_FALSE(is_paired());
  paired();
  EXPECT_TRUE(is_paired());
  fake_.config(R"({"deviceToken":"t")");  // a half-written file counts as absent
  EXPECT_FALSE(is_paired());
}

TEST_F(ConfigTest, OnlyAMissingFileMeansNotPaired) {
  EXPECT_EQ(pairing_refusal("not paired"), "not paired");
  paired();
  EXPECT_EQ(pairing_refusal("not paired"), std::nullopt);
  fake_.config(R"({"deviceToken":"t")");  // half-written: read, but not paired for this call
  EXPECT_EQ(pairing_refusal("not paired"), "not paired");

  fs::remove(fake_.config_path());
  // A folder at the path exists but cannot be read as a file, which gives a read error distinct
  // from absence, even when the tests run as root.
  fs::create_directory(fake_.config_path());
  EXPECT_EQ(pairing_refusal("not paired"), "Is a directory (os error 21)");
  EXPECT_EQ(load_config().error(), "Is a directory (os error 21)");
  // The status never fails: it shows an unreadable file as unpaired.
  EXPECT_EQ(call("daemon_status").text(), kUnpaired);
}

TEST_F(ConfigTest, ResolveServerChoosesOverrideThenConfigThenDefault) {
  const std::string def(kDefaultBackendUrl);
  struct Case {
    std::optional<std::string> override_url;
    std::optional<std::string> file;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, def},
      {" https://o.example ", R"({"serverUrl":"https://c.example"})", " https://o.example "},
      {"  \t", R"({"serverUrl":"https://c.example"})", "https://c.example"},
      {"\u3000", R"({"serverUrl":" https://c.example "})", " https://c.example "},
      {std::nullopt, R"({"serverUrl":"   "})", def},
      {std::nullopt, R"({"serverUrl":5})", def},
      {"", "[1]", def},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.override_url.value_or("(none)") + " / " + c.file.value_or("(no file)"));
    if (c.file) fake_.config(*c.file);
    else fs::remove(fake_.config_path());
    EXPECT_EQ(resolve_server(c.override_url), c.expected);
  }
  // With no slash at its end, the default can take a path such as "/x" without doubling the slash.
  EXPECT_TRUE(def.starts_with("https://"));
  EXPECT_FALSE(def.ends_with("/"));
}

}  // namespace
}  // namespace hvn::test
