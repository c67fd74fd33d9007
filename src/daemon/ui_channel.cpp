#include "daemon/ui_channel.h"

#include "base/applog.h"
#include "base/text.h"
#include "daemon/hvnsock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <system_error>

namespace hvn {

UiChannel& ui_channel(AppHandle& app) {
  StateRegistry& states = app.states();
  if (auto* channel = states.try_get<UiChannel>()) return *channel;
  states.manage(std::make_shared<UiChannel>());  // a racing first call may have won: either will do
  return *states.try_get<UiChannel>();
}

UiChannel::~UiChannel() {
  {
    std::lock_guard lock(life_mu_);
    stopping_ = true;
    if (reading_fd_ >= 0) ::shutdown(reading_fd_, SHUT_RDWR);
  }
  life_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void UiChannel::start(AppHandle& app, json attach_args) {
  {
    std::lock_guard lock(args_mu_);
    attach_args_ = std::move(attach_args);
  }
  if (started_.exchange(true)) return;
  try {
    thread_ = std::thread([this, &app] { loop(app); });
  } catch (const std::system_error& e) {
    // No channel runs; a later ui_local_start tries again.
    started_ = false;
    applog(std::string("[ui-local] channel thread not started: ") + e.what());
  }
}

std::optional<std::string> UiChannel::send(const json& frame) {
  std::string line = to_text(frame);
  line += '\n';
  std::lock_guard lock(writer_mu_);
  if (!writer_) return std::string("로컬 UI 채널이 연결돼 있지 않습니다.");
  bool partial = false;
  if (auto err = send_all(writer_.get(), line, &partial, kDaemonWriteTimeoutSecs * 1000)) {
    // Half a frame went out: whatever follows on this connection would be glued to it. End the
    // connection so the channel attaches afresh.
    if (partial) ::shutdown(writer_.get(), SHUT_RDWR);
    return "전송 실패: " + *err;
  }
  return std::nullopt;
}

bool UiChannel::pause_2s() {
  std::unique_lock lock(life_mu_);
  return !life_cv_.wait_for(lock, std::chrono::seconds(2), [this] { return stopping_; });
}

void UiChannel::set_writer(UniqueFd fd) {
  std::lock_guard lock(writer_mu_);
  writer_ = std::move(fd);
}

void UiChannel::loop(AppHandle& app) {
  for (;;) {
    {
      std::lock_guard lock(life_mu_);
      if (stopping_) return;
    }
    Result<Fd> connected = hvn_connect();
    if (!connected.ok()) {
      if (!pause_2s()) return;
      continue;
    }
    Fd conn = std::move(connected).value();
    // One handle reads, the other writes, so a frame can go out while we wait for a line.
    Fd reader(::fcntl(conn.get(), F_DUPFD_CLOEXEC, 0));
    if (!reader.valid()) {
      conn.reset();
      if (!pause_2s()) return;
      continue;
    }
    json args;
    {
      std::lock_guard lock(args_mu_);
      args = attach_args_;
    }
    // The attach line goes out before the writer is stored: no frame can precede it.
    if (send_all(conn.get(), request_line("ui.attach", std::move(args)))) {
      if (!pause_2s()) return;
      continue;
    }
    set_writer(std::move(conn));
    read_lines(app, reader.get());
    reader.reset();
    set_writer(UniqueFd());
    if (!pause_2s()) return;
  }
}

void UiChannel::read_lines(AppHandle& app, int fd) {
  {
    std::lock_guard lock(life_mu_);
    if (stopping_) return;
    reading_fd_ = fd;
  }
  LineReader reader(fd);
  std::string line, error;
  while (reader.next(line, error) == LineReader::Status::Line) {
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    if (!is_valid_utf8(line)) break;  // ends the connection like a read failure
    const std::string_view text = trim_unicode(line);
    if (text.empty()) continue;
    auto value = parse_exact(text);
    if (!value || !value->is_object()) continue;
    auto t = value->find("t");
    if (t == value->end() || !t->is_string() || t->get_ref<const std::string&>() != "ui_command") {
      continue;
    }
    app.emit_waiting(kLocalUiEvent, to_text(*value));
  }
  std::lock_guard lock(life_mu_);
  reading_fd_ = -1;
}

}  // namespace hvn
