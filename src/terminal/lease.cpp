/*
 * Decides and records which client sets a terminal window's size. claim_controller writes the
 * lease into a tmux window option, and lease_allows reads it back and judges it. pty_claim copies
 * what it needs from the view under the manager's lock, then leaves the slow tmux calls to
 * claim_thread, which takes the lease first and corrects the size after.
 */
#include "terminal/lease.h"

#include "base/text.h"
#include "terminal/naming.h"
#include "terminal/numbers.h"
#include "terminal/tmux.h"
#include "terminal/scan.h"


namespace hvn {

std::string lease_value(std::string_view holder, Millis now) {
  return std::string(holder) + ":" + u128_text(now + kLeaseMs);
}

void claim_controller(const TmuxCtx& ctx, std::string_view session, std::string_view holder) {
  tmux::run(ctx, {"set-option", "-w", "-t", window0_target(session), "@halvane_controller",
                  lease_value(holder, now_ms())});
}

void resize_window(const TmuxCtx& ctx, std::string_view session, uint16_t cols, uint16_t rows) {
  tmux::run(ctx, {"resize-window", "-t", window0_target(session), "-x", std::to_string(cols), "-y",
                  std::to_string(rows)});
}

bool lease_allows(std::string_view option_text, Millis now) {
  const std::string_view text = trim_unicode(option_text);
  // Splits at the last colon, so that a holder name may contain colons itself.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return true;
  if (text.substr(0, colon) == kOwnHolder) return true;
  const auto expiry = parse_u128(text.substr(colon + 1));
  // The expiry instant already counts as expired: a lease written at 1,000,000 ends at 1,015,000
  // and is free from that millisecond on.
  return !expiry || now >= *expiry;
}

bool lease_allows(const TmuxCtx& ctx, std::string_view session) {
  auto r = tmux::run(ctx, {"show-options", "-w", "-v", "-t", window0_target(session), "@halvane_controller"});
  const std::string text = r.ok() ? r.value() : std::string();
  return lease_allows(text, now_ms());
}

namespace {

void claim_thread(AppHandle& app, TmuxCtx ctx, std::string session, std::string pane_id,
                  uint16_t cols, uint16_t rows) {
  // Written without asking lease_allows, so a claim displaces the present holder.
  claim_controller(ctx, session, kOwnHolder);
  const std::string target = window0_target(session);
  auto r = tmux::run(ctx, {"display-message", "-p", "-t", target, "#{window_width} #{window_height}"});
  const std::string answer = r.ok() ? r.value() : std::string();
  const auto words = split_words(answer);
  // An unreadable size becomes 0, which never equals the view's size because pty_claim turns away
  // tiny views; the resize then goes ahead.
  const uint16_t width = words.size() > 0 ? parse_u16(words[0]).value_or(0) : 0;
  const uint16_t height = words.size() > 1 ? parse_u16(words[1]).value_or(0) : 0;
  if (width != cols || height != rows) {
    resize_window(ctx, session, cols, rows);
    if (auto* mgr = app.states().try_get<PtyManager>()) {
      std::lock_guard lock(mgr->mu);
      // The view may have closed while tmux ran without the lock, so it is looked up anew before
      // its descriptor is used.
      if (auto it = mgr->views.find(pane_id); it != mgr->views.end()) {
        pty::resize(it->second.master.get(), rows, cols);
      }
    }
  }
}

}  // namespace

void pty_claim(AppHandle& app, const TmuxCtx& ctx, PtyManager& mgr, const std::string& pane_id) {
  std::string session;
  uint16_t cols = 0, rows = 0;
  {
    std::lock_guard lock(mgr.mu);
    auto it = mgr.views.find(pane_id);
    if (it == mgr.views.end()) return;
    session = it->second.session;
    cols = it->second.cols;
    rows = it->second.rows;
  }
  if (cols <= 3 || rows <= 1) return;
  // Everything but `app` is copied; `app` must outlive the thread, which ViewThreads::wait_idle
  // can wait for.
  mgr.threads->spawn([&app, ctx, session, pane_id, cols, rows] {
    claim_thread(app, ctx, session, pane_id, cols, rows);
  });
}

}  // namespace hvn
