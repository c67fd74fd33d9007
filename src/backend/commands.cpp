/*
 * Connects command names to the backend functions that carry them out. Each table entry pairs a
 * name with an adapter that picks its arguments out of a Call by key, passes them on and returns a
 * Reply. The adapters hold no state; what a command does and how it fails is decided in the
 * function it calls. backend_bodies gives the finished table out as a read-only span.
 */
#include "backend/commands.h"

#include "backend/account.h"
#include "backend/api.h"
#include "backend/notifications.h"
#include "backend/terminal_endpoints.h"
#include "backend/urls.h"
#include "backend/workspaces.h"

#include <exception>

namespace hvn {

namespace {

// Hands on a pointer to the value inside the call instead of a copy, so it must not be kept beyond
// the command. An absent key gives nullptr, a key holding JSON null gives a pointer to that null;
// back_api treats both as no body.
const json* opt_json(const Call& c, std::string_view key) {
  return c.has(key) ? &c.value(key) : nullptr;
}

// An absent timeoutSecs stays an empty optional, and back_api then applies its own default of 25
// s.
Reply back_api_body(const Call& c) {
  return back_api(c.str("method"), c.str("path"), opt_json(c, "body"), c.opt_u64("timeoutSecs"));
}

// The same call for long or polled requests; a call that ends abnormally is reported.
Reply back_api_async_body(const Call& c) {
  // Reading the arguments happens inside back_api_body, so a std::exception thrown there is turned
  // into an error reply as well.
  try {
    return back_api_body(c);
  } catch (const std::exception& e) {
    return Reply::error(std::string("요청 실행 실패: ") + e.what());
  }
}

// The names and the argument keys, such as "wsId" or "hostDeviceId", are plain strings that the
// compiler cannot check against the callers, so a rename has to be made on both sides. Functions
// that return a bare value are wrapped in Reply::value here; the others build their Reply
// themselves.
const BodyEntry kBodies[] = {
    {"back_base", [](const Call&) { return Reply::value(json(back_base())); }},
    {"front_base_url", [](const Call&) { return Reply::value(json(front_base_url())); }},
    {"desktop_login_url",
     [](const Call& c) { return Reply::value(json(desktop_login_url(c.str("code")))); }},
    {"back_api", back_api_body},
    {"back_api_async", back_api_async_body},

    {"fetch_workspaces", [](const Call&) { return fetch_workspaces(); }},
    {"create_workspace", [](const Call& c) { return create_workspace(c.str("absPath")); }},
    {"remote_ws_create",
     [](const Call& c) { return remote_ws_create(c.str("path"), c.opt_i64("hostDeviceId")); }},
    {"claim_workspace", [](const Call& c) { return claim_workspace(c.str("wsId")); }},
    {"ws_delete", [](const Call& c) { return ws_delete(c.str("wsId")); }},
    {"project_attach",
     [](const Call& c) { return project_attach(c.str("wsId"), c.str("targetWsId")); }},
    {"project_detach", [](const Call& c) { return project_detach(c.str("wsId")); }},
    {"save_ws_session",
     [](const Call& c) { return save_ws_session(c.str("wsId"), c.value("session")); }},
    {"fetch_ws_session", [](const Call& c) { return fetch_ws_session(c.str("wsId")); }},
    {"remote_fs_list",
     [](const Call& c) { return remote_fs_list(c.str("path"), c.opt_i64("hostDeviceId")); }},
    {"remote_fs_mkdir",
     [](const Call& c) { return remote_fs_mkdir(c.str("path"), c.opt_i64("hostDeviceId")); }},

    {"notif_list",
     [](const Call& c) { return notif_list(c.opt_u64("limit"), c.opt_i64("beforeId")); }},
    {"notif_read", [](const Call& c) { return notif_read(c.value("payload")); }},
    {"notif_read_all", [](const Call&) { return notif_read_all(); }},
    {"notif_create", [](const Call& c) { return notif_create(c.value("payload")); }},
    {"notify",
     [](const Call& c) { return notify(c.str("title"), c.str("body"), c.opt_str("sound")); }},
    {"notification_permission_state",
     [](const Call&) { return Reply::value(json(macos_notification_permission_state())); }},
    {"notification_permission",
     [](const Call&) { return Reply::value(json(notification_permission())); }},
    {"open_notification_settings", [](const Call&) { return open_notification_settings(); }},

    {"fetch_me", [](const Call&) { return fetch_me(); }},
    {"update_nickname", [](const Call& c) { return update_nickname(c.str("nickname")); }},
    {"update_appearance", [](const Call& c) { return update_appearance(c.value("appearance")); }},
    {"delete_account", [](const Call&) { return delete_account(); }},
    {"fetch_devices", [](const Call&) { return fetch_devices(); }},
    {"revoke_device", [](const Call& c) { return revoke_device(c.i64("deviceId")); }},
    {"fetch_ui_clients", [](const Call&) { return fetch_ui_clients(); }},

    {"terminal_local_endpoint", [](const Call&) { return terminal_local_endpoint(); }},
    {"cloud_terminal_start",
     [](const Call& c) {
       // The braces fill the parameter by position, so the order must follow its declaration.
       // paneId and client are both optional strings, and swapping them would still compile.
       return cloud_terminal_start({c.str("cwd"), c.opt_i64("hostDeviceId"), c.opt_str("paneId"),
                                    c.opt_str("client"), opt_json(c, "e2ee")});
     }},
    {"ui_stream_url", [](const Call&) { return ui_stream_url(); }},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const BodyEntry> backend_bodies() { return kBodies; }

}  // namespace hvn
