// Shared set-up of the backend client's tests: a fresh HOME, a fake backend that daemon.json
// points at, and a dispatcher over the subsystem's real command rows and bodies.
#pragma once

#include "backend/commands.h"
#include "base/files.h"
#include "base/json.h"
#include "fake_backend/fake_backend.h"
#include "support/temp_home.h"
#include "support/test_app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace hvn::test {

class BackendTest : public ::testing::Test {
 protected:
  BackendTest() : dispatcher_(make_dispatcher(app_, backend_bodies())) {
    std::filesystem::create_directories(home_.per_user());
  }

  // Writes daemon.json with the token and the fake backend as server (extra keys merged).
  void pair(const std::string& token = "tok-1", json extra = json::object()) {
    json cfg = {{"deviceToken", token}, {"serverUrl", server_.url()}};
    cfg.update(extra);
    write_config(cfg);
  }
  void write_config(const json& cfg) { write_config_text(to_text(cfg)); }
  void write_config_text(const std::string& text) {
    ASSERT_EQ(write_file_atomic(home_.per_user() / "daemon.json", text), "");
  }

  Reply call(const std::string& name, json args = json::object()) {
    return dispatcher_.call(name, std::move(args));
  }
  // The value of a successful call as JSON text; fails the test on an error.
  std::string ok(const std::string& name, json args = json::object()) {
    Reply r = call(name, std::move(args));
    EXPECT_TRUE(r.ok()) << name << ": " << r.text();
    return r.text();
  }
  // The error text of a failed call; fails the test on success.
  std::string err(const std::string& name, json args = json::object()) {
    Reply r = call(name, std::move(args));
    EXPECT_FALSE(r.ok()) << name << " answered " << r.text();
    return r.text();
  }

  TempHome home_;
  TestApp app_;
  Dispatcher dispatcher_;
  FakeBackend server_;
};

}  // namespace hvn::test
