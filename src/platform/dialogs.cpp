/*
 * Shows GTK dialogs without blocking the main loop: a function builds a dialog, connects a
 * response handler and returns, and the answer is sent later from that handler. A page's own
 * script dialogs are answered on the WebKit dialog object, while bridge operations enter through
 * dialog_op and are answered with JSON text through the responder. Message-style dialogs share
 * message_dialog and on_response; file choosers handle their own response and lifetime, because a
 * native chooser is not a widget.
 */
#include "platform/dialogs.h"

#include "base/text.h"
#include "platform/gobj.h"

#include <functional>
#include <memory>

namespace hvn::platform {

namespace {

// A missing key, a value of another type and an empty string all come back as "", so callers need
// one empty check to fall back to a default.
std::string str_arg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : std::string();
}

// GBox takes a one-argument free function; this one frees the strings along with the list cells.
void free_string_list(GSList* list) { g_slist_free_full(list, g_free); }
using StringList = GBox<GSList, free_string_list>;

bool bool_arg(const json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// Calls `done` with the dialog's response once, then destroys the dialog.
void on_response(GtkWidget* dialog, std::function<void(GtkWidget*, int)> done) {
  // The signal carries a plain pointer, so the callable lives on the heap. The closure's destroy
  // notify deletes it, so the handler itself must not.
  auto* boxed = new std::function<void(GtkWidget*, int)>(std::move(done));
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
    (*static_cast<std::function<void(GtkWidget*, int)>*>(data))(GTK_WIDGET(d), response);
    // Destroyed only after the callback, which may still read child widgets such as the prompt's
    // entry.
    gtk_widget_destroy(GTK_WIDGET(d));
  }), boxed, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(GtkWidget*, int)>*>(data); },
                        GConnectFlags(0));
}

// An absent or unknown kind falls through to info.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

GtkWidget* message_dialog(GtkWindow* parent, GtkMessageType type, const std::string& title,
                          const std::string& message) {
  // The message is an argument to "%s" and not the format itself, so a text like "50% done" is
  // shown as written.
  GtkWidget* d = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, "%s",
                                        message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  return d;
}

// ---- the pages' own dialogs ------------------------------------------------------------------------

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* window = GTK_WINDOW(data);
  // GTK returns null for a window without a title, and a std::string must not be built from null.
  const std::string title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
  const std::string message = webkit_script_dialog_get_message(dialog);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);

  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    // The page goes on at once; the message stays until the user closes it.
    GtkWidget* d = message_dialog(window, GTK_MESSAGE_INFO, title, message);
    gtk_dialog_add_button(GTK_DIALOG(d), "_OK", GTK_RESPONSE_OK);
    // There is no answer to hand back, but on_response is still what destroys the dialog when OK
    // is pressed.
    on_response(d, [](GtkWidget*, int) {});
    gtk_widget_show_all(d);
    return TRUE;
  }

  // confirm, prompt and the leave-page question hold the page until the user answers.
  std::shared_ptr<WebKitScriptDialog> held(webkit_script_dialog_ref(dialog), webkit_script_dialog_unref);
  GtkWidget* d = message_dialog(window, GTK_MESSAGE_QUESTION, title, message);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_dialog_add_button(GTK_DIALOG(d), "_Cancel", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(d), "_OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    // Enter in the entry triggers the default response, set to OK above.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))), entry);
  }
  // The lambda's copy of `held` keeps the WebKit dialog alive after this handler returns. It is a
  // shared_ptr because std::function needs a copyable callable.
  on_response(d, [held, entry, type](GtkWidget*, int response) {
  WebKitScriptDialog* dialog = held.get();
    // Closing the window or pressing Escape arrives as a different response and so counts as
    // Cancel.
    const bool ok = response == GTK_RESPONSE_OK;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      // A cancelled prompt sets no text, which keeps it distinct from an empty entry confirmed
      // with OK.
      if (ok) webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
    } else {
      webkit_script_dialog_confirm_set_confirmed(dialog, ok);
    }
    // Ends the page's wait, so the text or the confirmed flag must be set before it.
    webkit_script_dialog_close(dialog);
  });
  gtk_widget_show_all(d);
  // TRUE tells WebKit the dialog is handled here, so it does not show its own.
  return TRUE;
}

// ---- bridge dialogs ------------------------------------------------------------------------------

void question(GtkWindow* parent, const json& args, const std::string& default_title, bool yes_no,
              const PageResponder& respond) {
  const std::string title = str_arg(args, "title").empty() ? default_title : str_arg(args, "title");
  GtkWidget* d = message_dialog(parent, message_type(str_arg(args, "kind")), title, str_arg(args, "message"));
  std::string cancel = str_arg(args, "cancelLabel"), ok = str_arg(args, "okLabel");
  // Labels fall back separately: dialog.confirm with only okLabel "Delete" shows "_Cancel" and
  // "Delete". The underscore marks the keyboard mnemonic.
  if (cancel.empty()) cancel = yes_no ? "_No" : "_Cancel";
  if (ok.empty()) ok = yes_no ? "_Yes" : "_OK";
  gtk_dialog_add_button(GTK_DIALOG(d), cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(d), ok.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  on_response(d, [respond](GtkWidget*, int response) {
    // Only the OK button yields "true"; closing the window gives "false", as the cancel button
    // does.
    respond({true, response == GTK_RESPONSE_OK ? "true" : "false"});
  });
  gtk_widget_show_all(d);
}

void add_filters(GtkFileChooser* chooser, const json& args) {
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& f : args["filters"]) {
    if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, str_arg(f, "name").c_str());
    for (const auto& ext : f["extensions"]) {
      if (!ext.is_string()) continue;
      const std::string e = ext.get<std::string>();
      // "png" becomes "*.png", while "*" stays bare, since "*.*" would miss names without a dot.
      gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// For "/home/u/a.txt", with that folder present, saving opens /home/u with a.txt as the suggested
// name; opening selects a.txt if it exists.
void set_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  GStr dir(g_path_get_dirname(path.c_str()));
  GStr base(g_path_get_basename(path.c_str()));
  // The dirname of a bare "a.txt" is ".", so without the absolute check the chooser would jump to
  // the process's working directory.
  if (g_path_is_absolute(path.c_str()) && g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(chooser, dir.c_str());
  if (save) gtk_file_chooser_set_current_name(chooser, base.c_str());
  else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) gtk_file_chooser_set_filename(chooser, path.c_str());
}

void chooser(GtkWindow* parent, const json& args, bool save, const PageResponder& respond) {
  // Saving ignores both flags, so a save answer is a single path or null.
  const bool directory = !save && bool_arg(args, "directory");
  const bool multiple = !save && bool_arg(args, "multiple");
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = str_arg(args, "title");
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent,
                                                             action, nullptr, nullptr);
  auto* fc = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  set_default_path(fc, str_arg(args, "defaultPath"), save);
  add_filters(fc, args);
  struct Pending {
    PageResponder respond;
    bool multiple;
  };
  auto* pending = new Pending{respond, multiple};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
    // Takes ownership back from the signal data, so the state is freed when this handler ends.
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    // Stays null unless the user accepts. Picking only /tmp/a answers ["/tmp/a"] when multiple is
    // set and "/tmp/a" otherwise.
    json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      json list = json::array();
      const StringList files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
      // File names on Linux are raw bytes, but JSON text must be valid Unicode.
      for (GSList* it = files.get(); it; it = it->next) list.push_back(to_valid_utf8(static_cast<const char*>(it->data)));
      if (p->multiple) answer = list;
      else if (!list.empty()) answer = list[0];
    }
    p->respond({true, to_text(answer)});
    const GRef<GtkNativeDialog> done(dialog);  // the chooser's one reference ends here
  }), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void install_script_dialogs(WebKitWebView* view, GtkWindow* window) {
  // The window is passed as a bare pointer, so it must stay valid for as long as the view can
  // raise script dialogs.
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
}

bool dialog_op(GtkWindow* parent, const std::string& op, const json& args, const std::string& default_title,
               const PageResponder& respond) {
  if (op == "dialog.message") {
    const std::string title = str_arg(args, "title").empty() ? default_title : str_arg(args, "title");
    GtkWidget* d = message_dialog(parent, message_type(str_arg(args, "kind")), title, str_arg(args, "message"));
    const std::string ok = str_arg(args, "okLabel");
    gtk_dialog_add_button(GTK_DIALOG(d), ok.empty() ? "_OK" : ok.c_str(), GTK_RESPONSE_OK);
    // The answer is "null" however the message was closed.
    on_response(d, [respond](GtkWidget*, int) { respond({true, "null"}); });
    gtk_widget_show_all(d);
  } else if (op == "dialog.ask") {
    question(parent, args, default_title, true, respond);
  } else if (op == "dialog.confirm") {
    question(parent, args, default_title, false, respond);
  } else if (op == "dialog.open") {
    chooser(parent, args, false, respond);
  } else if (op == "dialog.save") {
    chooser(parent, args, true, respond);
  } else {
    // `respond` has not been called on this path, so answering is still up to the caller.
    return false;
  }
  return true;
}

}  // namespace hvn::platform
