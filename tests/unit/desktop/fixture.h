// A temporary home with the file commands wired to a dispatcher over the real command rows.
#pragma once

#include "desktop/commands.h"

#include "support/temp_home.h"
#include "support/test_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace hvn::test {

namespace fs = std::filesystem;

// "ok <json>" or "err <text>": one comparable string per reply.
inline std::string outcome(const Reply& r) { return (r.ok() ? "ok " : "err ") + r.text(); }

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
}

class FsTest : public ::testing::Test {
 protected:
  FsTest() { ::umask(022); }

  Reply call(const std::string& name, json args) { return disp_.call(name, std::move(args)); }
  std::string run(const std::string& name, json args) {
    return outcome(call(name, std::move(args)));
  }

  // The reply within `limit`, or "hung": a command that blocks fails the test instead of
  // hanging it.
  std::string run_within(const std::string& name, json args,
                         std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto fut = promise->get_future();
    disp_.dispatch(name, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); });
    if (fut.wait_for(limit) != std::future_status::ready) return "hung";
    return outcome(fut.get());
  }

  const fs::path& home() const { return th_.home(); }
  const fs::path& root() const { return th_.root(); }
  std::string canon_home() const { return fs::canonical(home()).string(); }

  // Writes a file below the home folder (or at an absolute path), creating its folders.
  fs::path put(const fs::path& p, std::string_view bytes = "") {
    const fs::path full = p.is_absolute() ? p : home() / p;
    fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
  }

  // A sparse file of `size` bytes.
  fs::path sized(const fs::path& p, uint64_t size) {
    const fs::path full = put(p);
    fs::resize_file(full, size);
    return full;
  }

  TempHome th_;
  TestApp app_;
  Dispatcher disp_ = make_dispatcher(app_, desktop_bodies());
};

}  // namespace hvn::test
