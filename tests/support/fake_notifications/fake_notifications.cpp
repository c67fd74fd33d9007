/*
 * Serves the notification interface from a thread of its own with its own GLib main context, so
 * calls are answered even while the test thread blocks. The constructor starts that thread, which
 * connects, exports the object and requests the bus name, then reports through a promise; the
 * constructor waits for the report and throws if it carries an error. From then on handle_call
 * runs on the service thread and passes each Notify to record, while received copies the list
 * under the same mutex. The destructor stops the loop and joins the thread.
 */
#include "fake_notifications/fake_notifications.h"

#include <gio/gio.h>

#include <future>
#include <stdexcept>

namespace hvn::test {

namespace {

// GDBus checks incoming arguments against these signatures before calling handle_call, so the
// format string used there for Notify must stay in step with this text.
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

void handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
  auto* fake = static_cast<FakeNotifications*>(self);
  const std::string name = method;
  if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariant *actions = nullptr, *hints = nullptr;
    // The "&s" strings are borrowed from params and must not be freed; the "@" values are new
    // references, released below.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &timeout);
    ReceivedNotification n{app, summary, body, {}};
    GVariantIter iter;
    g_variant_iter_init(&iter, hints);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      // FALSE leaves out type annotations: a byte 2 is stored as "0x02", and a string keeps its
      // quotes, as in "'mail'".
      gchar* text = g_variant_print(value, FALSE);
      n.hints[key] = text;
      g_free(text);
      g_variant_unref(value);
    }
    g_variant_unref(actions);
    g_variant_unref(hints);
    // Recorded before the reply is sent, so a client that has its answer can count on received()
    // holding the call.
    fake->record(std::move(n));
    static guint32 next_id = 0;
    // Ids start at 1 and go up even when the call names a notification to replace; being static,
    // the counter is shared by all instances in the process.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", ++next_id));
  } else if (name == "GetCapabilities") {
    std::vector<const gchar*> caps;
    for (const auto& c : fake->capabilities()) caps.push_back(c.c_str());
    // The "^as" format needs a null-terminated array. The pointers borrow from the fake's constant
    // list, and g_variant_new copies the text.
    caps.push_back(nullptr);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps.data()));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "halvane-tests", "1", "1.2"));
  } else {
    // CloseNotification declares no result, so an empty reply completes the call.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }
}

// No property handlers are needed because the interface declares no properties.
const GDBusInterfaceVTable kVTable = {handle_call, nullptr, nullptr, {}};

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

// The loop is built from the context, so ctx must stay declared first. The thread has to be joined
// before this is destroyed, since it uses both.
struct FakeNotifications::Impl {
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  std::thread thread;
  ~Impl() {
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }
};

FakeNotifications::FakeNotifications(const std::string& bus_address, std::vector<std::string> capabilities)
    : impl_(std::make_unique<Impl>()), capabilities_(std::move(capabilities)) {
  std::promise<std::string> ready;
  auto started = ready.get_future();
  impl_->thread = std::thread([this, bus_address, ready = std::move(ready)]() mutable {
    // GDBus delivers calls to the context that is thread-default at registration, so this must
    // come before the object is registered.
    g_main_context_push_thread_default(impl_->ctx);
    GError* err = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    // Each step runs only if the one before it succeeded, so a null "owned" covers a failure
    // anywhere and err holds its message.
    GDBusNodeInfo* info = conn ? g_dbus_node_info_new_for_xml(kXml, &err) : nullptr;
    guint reg = info ? g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications",
                                                         info->interfaces[0], &kVTable, this,
                                                         nullptr, &err)
                     : 0;
    GVariant* owned = reg ? g_dbus_connection_call_sync(
                                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "RequestName",
                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err)
                          : nullptr;
    if (!owned) {
      ready.set_value(err ? err->message : "setup failed");
    } else {
      g_variant_unref(owned);
      ready.set_value("");
      g_main_loop_run(impl_->loop);
    }
    if (err) g_error_free(err);
    if (reg) g_dbus_connection_unregister_object(conn, reg);
    if (info) g_dbus_node_info_unref(info);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(impl_->ctx);
  });
  const std::string problem = started.get();
  if (!problem.empty()) {
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // would terminate the process.
    impl_->thread.join();
    throw std::runtime_error("fake notification service: " + problem);
  }
}

FakeNotifications::~FakeNotifications() {
  // The constructor can return before the loop is running, and a direct quit at that moment would
  // be lost. An idle source waits in the context until the loop dispatches it.
  GSource* src = g_idle_source_new();
  g_source_set_callback(src, quit_loop, impl_->loop, nullptr);
  g_source_attach(src, impl_->ctx);
  g_source_unref(src);
  impl_->thread.join();
}

std::vector<ReceivedNotification> FakeNotifications::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

void FakeNotifications::record(ReceivedNotification n) {
  std::lock_guard lock(mu_);
  received_.push_back(std::move(n));
}

}  // namespace hvn::test
