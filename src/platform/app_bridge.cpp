// The page bridge: script messages from the app's own views, checked (origin, token) and turned
// into command invocations or desktop-layer operations, answered in an {ok, value | error}
// envelope.
#include "base/text.h"
#include "platform/app_impl.h"
#include "platform/dialogs.h"
#include "platform/gobj.h"

namespace hvn::platform {

namespace {

// The answer's text for the page, made in one piece (a value's text may be megabytes long).
std::string envelope(const PageReply& r) {
  static constexpr std::string_view kValue = "{\"ok\":true,\"value\":";
  if (!r.ok) return "{\"ok\":false,\"error\":" + to_text(json(r.text)) + "}";
  std::string out;
  out.reserve(kValue.size() + r.text.size() + 1);
  out += kValue;
  out += r.text;
  out += '}';
  return out;
}

}  // namespace

gboolean App::Impl::on_message(WebKitUserContentManager* manager, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  Window* win = nullptr;
  for (auto& [_, w] : impl->windows) {
    if (w->view && webkit_web_view_get_user_content_manager(w->view) == manager) win = w.get();
  }
  auto answer_now = [&](const PageReply& r) {
    GRef<JSCValue> v(jsc_value_new_string(jsc_value_get_context(value), envelope(r).c_str()));
    webkit_script_message_reply_return_value(reply, v.get());
  };
  if (!win || !impl->uri_on_host(webkit_web_view_get_uri(win->view), win->host()) || !jsc_value_is_string(value)) {
    answer_now({false, "not allowed"});
    return TRUE;
  }
  GStr text(jsc_value_to_string(value));
  json msg = parse_exact(text.c_str(), nullptr, {.replace_lone_surrogates = true}).value_or(json());
  if (!msg.is_object() || !msg.contains("t") || msg["t"] != win->token || !msg.contains("k") ||
      !msg["k"].is_string() || !msg.contains("n") || !msg["n"].is_string()) {
    answer_now({false, "not allowed"});
    return TRUE;
  }
  const std::string kind = msg["k"];
  const std::string name = msg["n"];
  json args = msg.contains("a") ? msg["a"] : json::object();
  const bool bytes = msg.value("b", false);

  // Keep the reply and its context until the answer comes, from whatever thread. Copies of the
  // responder end on the answering threads, but the engine's objects may only be let go of on the
  // main thread: the last copy hands them back to it.
  struct Held {
    WebKitScriptMessageReply* reply;
    GRef<JSCContext> ctx;
    ~Held() { webkit_script_message_reply_unref(reply); }
  };
  auto ctx = GRef<JSCContext>::ref(jsc_value_get_context(value));
  std::shared_ptr<Held> held(new Held{webkit_script_message_reply_ref(reply), std::move(ctx)},
                             [impl](Held* h) {
                               if (impl->on_main()) delete h;
                               else impl->post([h] { delete h; });
                             });
  auto once = std::make_shared<std::atomic<bool>>(false);
  PageResponder respond = [impl, held, once](PageReply r) {
    if (once->exchange(true)) return;
    // The envelope is made on the answering thread; the main thread only hands it over.
    auto deliver = [held, text = envelope(r)] {
      GRef<JSCValue> v(jsc_value_new_string(held->ctx.get(), text.c_str()));
      webkit_script_message_reply_return_value(held->reply, v.get());
    };
    if (impl->on_main()) deliver();
    else impl->post(std::move(deliver));
  };

  if (win->relay) {
    // A relay window emits its one event and does nothing else.
    const bool emits = kind == "fw" && name == "event.emit" && args.is_object() && args.contains("event") &&
                       args["event"] == win->relay->emits;
    if (!emits) {
      respond({false, "not allowed"});
      return TRUE;
    }
  }
  if (kind == "cmd") {
    if (!impl->invoke || !impl->invoke(win->label, name, std::move(args), bytes, respond)) {
      respond({false, "Command " + name + " not found"});
    }
  } else if (kind == "fw") {
    impl->framework_op(*win, name, args, respond);
  } else {
    respond({false, "not allowed"});
  }
  return TRUE;
}

void App::Impl::framework_op(Window& win, const std::string& op, const json& args, const PageResponder& respond) {
  if (!opt.op_allowed || !opt.op_allowed(win.label, op)) {
    respond({false, op + " not allowed on window '" + win.label + "'"});
    return;
  }
  auto str_arg = [&](const char* key) {
    return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
  };
  if (op == "event.emit") {
    enqueue({}, str_arg("event"), str_arg("payload"), false);
    respond({true, "null"});
  } else if (op == "event.emitTo") {
    enqueue(str_arg("target"), str_arg("event"), str_arg("payload"), false);
    respond({true, "null"});
  } else if (op == "app.name") {
    respond({true, to_text(json(opt.product_name))});
  } else if (op == "app.version") {
    respond({true, to_text(json(opt.version))});
  } else if (op == "app.identifier") {
    respond({true, to_text(json(opt.app_id))});
  } else if (op == "webview.list") {
    json list = json::array();
    for (auto& [label, w] : windows) list.push_back({{"label", label}, {"windowLabel", label}});
    respond({true, to_text(list)});
  } else if (op == "webview.toggleDevtools") {
  toggle_inspector(win);
  respond({true, "null"});
} else if (op.rfind("window.", 0) == 0) {
    window_op(str_arg("label").empty() ? win.label : str_arg("label"), op.substr(7), respond);
  } else if (dialog_op(GTK_WINDOW(win.window), op, args, opt.product_name, respond)) {
    // answered when the user has chosen
  } else if (auto it = ops.find(op); it != ops.end()) {
    it->second(win.label, args, respond);
  } else {
    respond({false, op + " is not available"});
  }
}

}  // namespace hvn::platform
