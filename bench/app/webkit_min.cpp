// The reference for the app's benchmarks: the least a WebKitGTK program does.
//   webkit_min --echo N      a page makes N round trips through a bare script-message handler with
//                            reply; prints "echo <microseconds per call>"
//   webkit_min --page DIR    loads index.html from DIR, served as the app serves its page (a scheme
//                            of its own, so the page's absolute paths and module imports resolve);
//                            prints "boot <ms since start>" when the page's first script calls the
//                            bridge (a stub here), then exits
//   webkit_min --paint FILE  shows the static page FILE; prints "paint <wall-clock ms> origin <ms>"
//                            at its first contentful paint (origin: the navigation start), then exits
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static const auto kStart = std::chrono::steady_clock::now();

static gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

static void on_result(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(v);
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

static void on_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("paint %s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

static void on_boot(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kStart).count();
  std::printf("boot %.1f\n", ms);
  std::fflush(stdout);
  gtk_main_quit();
}

// Serves the files of the folder the request's path names, under the page folder.
static void on_file_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* root = static_cast<const char*>(data);
  const std::string rel = webkit_uri_scheme_request_get_path(request);
  gchar* bytes = nullptr;
  gsize size = 0;
  if (rel.find("..") != std::string::npos ||
      !g_file_get_contents((std::string(root) + rel).c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gchar* type = g_content_type_guess(rel.c_str(), nullptr, 0, nullptr);
  gchar* mime = g_content_type_get_mime_type(type);
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime);
  g_object_unref(stream);
  g_free(mime);
  g_free(type);
}

// A script run in the top frame before the page's own.
static void add_start_script(WebKitUserContentManager* ucm, const char* source) {
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) return 2;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  if (std::strcmp(argv[1], "--echo") == 0) {
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
    webkit_user_content_manager_register_script_message_handler(ucm, "result");
    g_signal_connect(ucm, "script-message-received::result", G_CALLBACK(on_result), nullptr);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    const std::string page = "<!doctype html><script>(async () => {"
        "const n = " + std::to_string(std::atoi(argv[2])) + ";"
        "const h = window.webkit.messageHandlers.echo;"
        "for (let i = 0; i < 200; i++) await h.postMessage(JSON.stringify({i}));"
        "const t0 = performance.now();"
        "for (let i = 0; i < n; i++) JSON.parse(await h.postMessage(JSON.stringify({t: 'x', k: 'cmd', n: 'app_version', a: {}})));"
        "window.webkit.messageHandlers.result.postMessage('echo ' + ((performance.now() - t0) * 1000 / n).toFixed(2));"
        "})();</script>";
    webkit_web_view_load_html(view, page.c_str(), "file:///");
  } else if (std::strcmp(argv[1], "--paint") == 0) {
    webkit_user_content_manager_register_script_message_handler(ucm, "paint");
    g_signal_connect(ucm, "script-message-received::paint", G_CALLBACK(on_paint), nullptr);
    add_start_script(ucm,
        "new PerformanceObserver((list) => { for (const e of list.getEntries()) if (e.name === 'first-contentful-paint')"
        " window.webkit.messageHandlers.paint.postMessage(Math.round(performance.timeOrigin + e.startTime)"
        " + ' origin ' + Math.round(performance.timeOrigin));"
        " }).observe({ type: 'paint', buffered: true });");
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    const std::string uri = std::string("file://") + argv[2];
    webkit_web_view_load_uri(view, uri.c_str());
  } else {
    webkit_user_content_manager_register_script_message_handler(ucm, "boot");
    g_signal_connect(ucm, "script-message-received::boot", G_CALLBACK(on_boot), nullptr);
    add_start_script(ucm,
        "window.__HALVANE__ = { invoke: (cmd) => { window.webkit.messageHandlers.boot.postMessage(cmd);"
        " return Promise.resolve('0.1.422'); } };");
    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(ctx, "bench", on_file_request, argv[2], nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "bench");
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(ucm));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "bench://app/index.html");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
