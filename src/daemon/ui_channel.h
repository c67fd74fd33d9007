// The local UI channel: one long-lived connection to the daemon's socket for the whole life of
// the app. The daemon's `ui_command` lines become `hvn-local-ui` events; the front end's frames
// go back on the same connection.
#pragma once

#include "base/json.h"
#include "base/unique_fd.h"
#include "platform/handle.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace hvn {

inline constexpr std::string_view kLocalUiEvent = "hvn-local-ui";

class UiChannel {
 public:
  static constexpr std::string_view kStateName = "UiChannel";

  UiChannel() = default;
  // Ends the channel thread, if one runs, and closes its connection.
  ~UiChannel();
  UiChannel(const UiChannel&) = delete;
  UiChannel& operator=(const UiChannel&) = delete;

  // ui_local_start: stores the attach record; the first call starts the channel thread, which
  // emits through `app` for the rest of its life.
  void start(AppHandle& app, json attach_args);
  // ui_local_send: writes one frame line; the error text, or nullopt once it went out whole.
  std::optional<std::string> send(const json& frame);

 private:
  void loop(AppHandle& app);
  void read_lines(AppHandle& app, int fd);
  bool pause_2s();  // false once the channel is being destroyed
  void set_writer(UniqueFd fd);

  std::mutex args_mu_;
  json attach_args_ = json::object();

  std::mutex writer_mu_;
  UniqueFd writer_;

  std::atomic<bool> started_{false};

  std::mutex life_mu_;
  std::condition_variable life_cv_;
  bool stopping_ = false;
  int reading_fd_ = -1;
  std::thread thread_;
};

// The app's channel, kept in its state registry (made there on first use), used by the commands
// `ui_local_start` and `ui_local_send`.
UiChannel& ui_channel(AppHandle& app);

}  // namespace hvn
