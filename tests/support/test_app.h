// Test doubles at the desktop boundary: an application handle that records what the code under
// test emits and asks for, and a dispatcher over a subsystem's real command rows and bodies.
#pragma once

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "platform/handle.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hvn::test {

struct EmittedEvent {
  std::string name;
  std::string payload;  // JSON text
};

class TestApp : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), std::move(payload_json)});
    cv_.notify_all();
  }
  StateRegistry& states() override { return states_; }
  std::filesystem::path resource_dir() const override { return resource_dir_; }
  std::string version() const override { return "0.1.422"; }
  bool post_main(std::function<void()> fn) override {
    fn();
    return true;
  }
  void request_exit(std::optional<int> code) override {
    std::lock_guard lock(mu_);
    exit_requests_.push_back(code);
  }
  void request_restart() override { request_exit(2147483647); }
  void show_main_window() override {
    std::lock_guard lock(mu_);
    ++shows_;
  }

  void set_resource_dir(std::filesystem::path p) { resource_dir_ = std::move(p); }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mu_);
    return {events_.begin(), events_.end()};
  }
  std::vector<EmittedEvent> events_named(std::string_view name) const {
    std::vector<EmittedEvent> out;
    for (auto& e : events()) if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits until at least `n` events named `name` arrived (or the time-out passed).
  bool wait_for(std::string_view name, size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      size_t count = 0;
      for (auto& e : events_) count += (e.name == name);
      return count >= n;
    });
  }
  std::vector<std::optional<int>> exit_requests() const {
    std::lock_guard lock(mu_);
    return exit_requests_;
  }
  int shows() const {
    std::lock_guard lock(mu_);
    return shows_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<EmittedEvent> events_;
  std::vector<std::optional<int>> exit_requests_;
  int shows_ = 0;
  StateRegistry states_;
  std::filesystem::path resource_dir_;
};

// A dispatcher over the full command table with the given bodies. Async bodies run on their own
// thread each; `call` waits for the reply.
inline Dispatcher make_dispatcher(TestApp& app, std::span<const BodyEntry> bodies) {
  return Dispatcher(command_rows(), bodies, app, [](std::function<void()> job) {
    std::thread(std::move(job)).detach();
  });
}

}  // namespace hvn::test
