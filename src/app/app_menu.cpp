/*
 * Drives the application menu from one layout table, which feeds both the GMenu model and the key
 * registrations, while kActions supplies the code behind the entries. install_app_menu ties them
 * together: it adds the actions, reads the language once, registers the keys, then builds and sets
 * the model. Layout and actions are joined only by name, so an entry "app.x" needs a row "x" in
 * kActions to do anything. The activate handlers keep a plain pointer to the App, which must
 * therefore outlive the actions.
 */
#include "app/app_menu.h"

#include "frontend/config.h"
#include "platform/gobj.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace hvn {

std::string app_menu_language() {
  // The first name is the preferred one ("ko_KR.UTF-8", "ko", "C", ...); its language is what
  // stands before the territory, the code set and the modifier.
  const gchar* const* names = g_get_language_names();
  // A missing or empty list counts as "C", which ends up as English.
  const std::string_view first = names && names[0] ? names[0] : "C";
  // "ko_KR.UTF-8" is cut at the underscore to "ko". "C" has no separator, so find_first_of gives
  // npos and the whole name is compared. A longer code such as "kok" also stays whole and does not
  // pass for Korean.
  return first.substr(0, first.find_first_of("_.@")) == "ko" ? "ko" : "en";
}

std::vector<AppMenuSection> app_menu_layout(std::string_view name, std::string_view lang) {
  const std::string n(name);
  const bool ko = lang == "ko";
  auto l = [ko](std::string korean, std::string english) { return ko ? korean : english; };
  return {
      {n,
       {{l(n + "에 관하여", "About " + n), "app.about"},
        {"", ""},
        {l(n + " 가리기", "Hide " + n), "app.hide"},
        {l("기타 가리기", "Hide Others"), "app.hide-others"},
        {l("모두 보기", "Show All"), "app.show-all"},
        {"", ""},
        {l(n + " 종료", "Quit " + n), "app.quit", kQuitAccel}}},
      {l("편집", "Edit"),
       {{l("오려두기", "Cut"), "app.cut"},
        {l("복사하기", "Copy"), "app.copy"},
        {l("붙여넣기", "Paste"), "app.paste"},
        {l("전체 선택", "Select All"), "app.select-all"}}},
      {l("윈도우", "Window"), {{l("최소화", "Minimize"), "app.minimize"}}},
  };
}

void* build_app_menu_model(std::string_view name, std::string_view lang) {
  // The bar is a raw pointer because its one reference goes to the caller. The submenus, parts and
  // items below are held by GRef, since GMenu takes its own reference or copy when they are added.
  GMenu* bar = g_menu_new();
  for (const auto& section : app_menu_layout(name, lang)) {
    const platform::GRef<GMenu> submenu(g_menu_new());
    platform::GRef<GMenu> part(g_menu_new());
    // Ends the current group. An empty group is skipped, so a leading, trailing or doubled
    // separator adds no empty section. The first menu's two separators give sections of 1, 3 and 1
    // entries.
    auto close_part = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(part.get())) > 0)
        g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(part.get()));
      // The submenu still refers to the old part, so later entries need a new GMenu or they would
      // land in the section just closed.
      part = platform::GRef<GMenu>(g_menu_new());
    };
    for (const auto& entry : section.entries) {
      if (entry.label.empty()) {
        close_part();
        continue;
      }
      const platform::GRef<GMenuItem> item(g_menu_item_new(entry.label.c_str(), entry.action.c_str()));
      if (!entry.accel.empty()) g_menu_item_set_attribute(item.get(), "accel", "s", entry.accel.c_str());
      g_menu_append_item(part.get(), item.get());
    }
    // No separator follows the last group. Without this call Quit would be missing, and the menus
    // without separators would be empty.
    close_part();
    g_menu_append_submenu(bar, section.title.c_str(), G_MENU_MODEL(submenu.get()));
  }
  return bar;
}

namespace {

GtkWindow* active_window(platform::App& app) {
  return gtk_application_get_active_window(static_cast<GtkApplication*>(app.native_app()));
}

// Runs an editing command in the focused view or entry of the active window.
void edit(platform::App& app, const char* command) {
  GtkWindow* window = active_window(app);
  // With no active window or no focused widget the command does nothing.
  GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
  if (!focus) return;
  if (WEBKIT_IS_WEB_VIEW(focus)) {
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), command);
  } else if (GTK_IS_EDITABLE(focus)) {
    auto* e = GTK_EDITABLE(focus);
    // As a string_view the command is compared by its text, not by the address of the literal.
    const std::string_view c = command;
    if (c == WEBKIT_EDITING_COMMAND_CUT) gtk_editable_cut_clipboard(e);
    else if (c == WEBKIT_EDITING_COMMAND_COPY) gtk_editable_copy_clipboard(e);
    else if (c == WEBKIT_EDITING_COMMAND_PASTE) gtk_editable_paste_clipboard(e);
    else gtk_editable_select_region(e, 0, -1);
  }
}

void about(platform::App& app) {
  GtkWindow* parent = static_cast<GtkWindow*>(app.native_window("main"));
  // Named strings keep the c_str() pointers alive during the call below, whose property list must
  // end in a null.
  const std::string name(config::kProductName), icon(config::kIdentifier), version = app.version();
  gtk_show_about_dialog(parent, "program-name", name.c_str(), "version", version.c_str(), "logo-icon-name",
                        icon.c_str(), nullptr);
}

// Quit, from its key in a window or from the menu the desktop shell shows: an exit request
// without code, which the quit guard holds while the editor has unsaved changes.
void quit(platform::App& app) { app.request_exit(std::nullopt); }

// A plain function pointer, so that it fits into the object data of a GSimpleAction. The lambdas
// in the table convert to it because they capture nothing.
struct Action {
  const char* name;
  void (*run)(platform::App&);
};

// The names carry no "app." prefix: GTK puts that in front of actions added to the application, so
// "quit" here answers to "app.quit" in the layout.
const Action kActions[] = {
    {"about", about},
    {"hide", [](platform::App& app) { app.hide_app(); }},
    {"hide-others", [](platform::App&) {}},  // every window here is the app's own
    {"show-all", [](platform::App& app) { app.unhide_app(); }},
    {"quit", quit},
    {"cut", [](platform::App& app) { edit(app, WEBKIT_EDITING_COMMAND_CUT); }},
    {"copy", [](platform::App& app) { edit(app, WEBKIT_EDITING_COMMAND_COPY); }},
    {"paste", [](platform::App& app) { edit(app, WEBKIT_EDITING_COMMAND_PASTE); }},
    {"select-all", [](platform::App& app) { edit(app, WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
    {"minimize",
     [](platform::App& app) {
       if (GtkWindow* w = active_window(app)) gtk_window_iconify(w);
     }},
};

}  // namespace

std::string install_app_menu(platform::App& app) {
  auto* gapp = static_cast<GtkApplication*>(app.native_app());
  // Returns before any action or key has been registered.
  if (!gapp) return "애플리케이션 메뉴를 설정할 수 없습니다";
  for (const auto& a : kActions) {
    const platform::GRef<GSimpleAction> action(g_simple_action_new(a.name, nullptr));
    // The signal's user data is taken by the App, so the row's function travels on the action
    // itself, and one handler serves every row.
    g_object_set_data(G_OBJECT(action.get()), "hvn-run", reinterpret_cast<gpointer>(a.run));
    g_signal_connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* act, GVariant*, gpointer data) {
      auto run = reinterpret_cast<void (*)(platform::App&)>(g_object_get_data(G_OBJECT(act), "hvn-run"));
      run(*static_cast<platform::App*>(data));
    }), &app);
    // The map takes its own reference, so the action outlives the GRef of this loop pass.
    g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(action.get()));
  }
  const std::string lang = app_menu_language();
  // The entries' keys work in every window of the app.
  for (const auto& section : app_menu_layout(config::kProductName, lang)) {
    for (const auto& entry : section.entries) {
      if (entry.accel.empty()) continue;
      // GTK reads the keys up to the null, and the list replaces whatever keys the action had
      // before.
      const char* const accels[] = {entry.accel.c_str(), nullptr};
      gtk_application_set_accels_for_action(gapp, entry.action.c_str(), accels);
    }
  }
  const platform::GRef<GMenuModel> model(
      static_cast<GMenuModel*>(build_app_menu_model(config::kProductName, lang)));
  if (!model) return "애플리케이션 메뉴를 만들 수 없습니다";
  gtk_application_set_menubar(gapp, model.get());
  // An empty text means success.
  return {};
}

}  // namespace hvn
