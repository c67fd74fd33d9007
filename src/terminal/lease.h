// The size-controller lease: which client a terminal window's size follows. The lease is the
// window option "@halvane_controller" on window 0, "<holder>:<expiry ms>"; this application
// holds it as "pc".
#pragma once

#include "platform/handle.h"
#include "terminal/clock.h"
#include "terminal/context.h"

#include <string>
#include <string_view>

namespace hvn {

inline constexpr std::string_view kOwnHolder = "pc";
inline constexpr Millis kLeaseMs = 15'000;
inline constexpr Millis kRenewMs = 5'000;
inline constexpr Millis kIdleMs = 500;

// "<holder>:<now + 15000>"
std::string lease_value(std::string_view holder, Millis now);
// Writes the lease for the session's window 0 (the result is ignored).
void claim_controller(const TmuxCtx& ctx, std::string_view session, std::string_view holder);

// Sets the size of the session's window 0 (the result is ignored).
void resize_window(const TmuxCtx& ctx, std::string_view session, uint16_t cols, uint16_t rows);

// Whether this application may take the size, given the option's text and now: yes when the
// lease is free, its own, unreadable or expired.
bool lease_allows(std::string_view option_text, Millis now);
// The same, reading the option through tmux (a failed read is a free lease).
bool lease_allows(const TmuxCtx& ctx, std::string_view session);

// Input renews the lease when the last claim is 5000 ms old or more (or never happened).
inline bool renewal_due(Millis now, Millis last_claim) { return elapsed_ms(now, last_claim) >= kRenewMs; }
// Input re-asserts the stored size after more than 500 ms without input (or on the first input).
inline bool idle_due(Millis now, Millis last_input) {
  return last_input == 0 || elapsed_ms(now, last_input) > kIdleMs;
}

// `pty_claim`: takes the lease for a view and sizes its window to the view, on a thread of its own.
void pty_claim(AppHandle& app, const TmuxCtx& ctx, PtyManager& mgr, const std::string& pane_id);

}  // namespace hvn
