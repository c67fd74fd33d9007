// The tray's entries and its quit guard, and the application menu's model.
#include "app/app_menu.h"
#include "app/shell_commands.h"
#include "app/tray.h"
#include "daemon/daemon.h"
#include "support/test_app.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <signal.h>
#include <unistd.h>

namespace hvn {
namespace {

using test::TestApp;

// Runs tray entries against a recording test app and compares the windows shown, the events sent
// and the exits requested, then builds the application menu and compares it line by line. The tray
// code finds its Daemon and IdeDirty through the app's registered states, so both are registered
// before the action is called. For the menu, the locale variables are set first, the language is
// derived from them, and the model built for that language is flattened to text. The environment
// and the registered states are shared with the code under test, so each case sets up its own.
struct TrayCase {
  const char* id;
  bool dirty;
  int shows;
  std::vector<std::pair<std::string, std::string>> events;
  bool exits;
};

TEST(TrayMenu, EachEntry) {
  // A dirty quit shows the window once and sends the guard event with the JSON string "tray"
  // instead of exiting; a clean quit shows nothing and exits. The ids are matched exactly, so
  // "Quit" and the empty id do nothing at all.
  const TrayCase cases[] = {
      {"open", false, 1, {}, false},
      {"settings", false, 1, {{"hvn-open-settings", "null"}}, false},
      {"check_update", false, 1, {{"hvn-check-update", "null"}}, false},
      {"quit", false, 0, {}, true},
      {"quit", true, 1, {{"hvn-quit-guard", "\"tray\""}}, false},
      {"settings", true, 1, {{"hvn-open-settings", "null"}}, false},  // only quit is guarded
      {"Quit", false, 0, {}, false},
      {"", false, 0, {}, false},
  };
  for (const auto& c : cases) {
    // A fresh app for each case starts with no shows, events or exit requests, so nothing carries
    // over from the case before.
    TestApp app;
    auto daemon = std::make_shared<Daemon>();
    // Starts out wanted, so that a quit has something to change and the other entries can be seen
    // to leave it alone.
    daemon->wanted = true;
    app.states().manage(daemon);
    auto dirty = std::make_shared<IdeDirty>();
    dirty->value = c.dirty;
    app.states().manage(dirty);

    tray_menu_action(app, c.id);
    EXPECT_EQ(app.shows(), c.shows) << c.id;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : app.events()) got.emplace_back(e.name, e.payload);
    EXPECT_EQ(got, c.events) << c.id;
    // An exiting case expects exactly one request, with status 0; the others expect an empty list.
    EXPECT_EQ(app.exit_requests(), c.exits ? std::vector<std::optional<int>>{0} : std::vector<std::optional<int>>{})
        << c.id;
    EXPECT_EQ(daemon->wanted, !c.exits) << c.id << ": the daemon is unwanted exactly when the app quits";
  }
}

TEST(TrayMenu, QuitKillsTheDaemonWithoutWaitingAndWorksWithoutState) {
  TestApp app;
  auto daemon = std::make_shared<Daemon>();
  daemon->wanted = true;
  // A real child process is needed, because the test checks that the process itself disappears. It
  // sleeps in pause until a signal ends it.
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  daemon->child = child;
  app.states().manage(daemon);
  tray_menu_action(app, "quit");
  EXPECT_FALSE(daemon->wanted);
  // The pid is already cleared when the action returns, although the process may not have been
  // reaped yet.
  EXPECT_FALSE(daemon->child.has_value());
  // The daemon link reaps the killed child on a thread of its own: wait until it is gone.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    // Signal 0 sends nothing and only tests whether the pid exists. A killed child that nobody has
    // waited for still counts as existing, so ESRCH proves that it was reaped too. The loop allows
    // 500 rounds of 10 ms, about five seconds.
    gone = ::kill(child, 0) == -1 && errno == ESRCH;
    if (!gone) ::usleep(10000);
  }
  EXPECT_TRUE(gone) << "the killed daemon child is still there";
  EXPECT_EQ(app.exit_requests(), (std::vector<std::optional<int>>{0}));

  TestApp bare;  // neither Daemon nor IdeDirty registered: the quit still exits
  tray_menu_action(bare, "quit");
  EXPECT_EQ(bare.exit_requests(), (std::vector<std::optional<int>>{0}));
}

TEST(TrayMenu, EntriesInOrder) {
  // Collected into a vector of pairs so that one comparison covers ids, labels, order and number
  // of entries.
  std::vector<std::pair<std::string_view, std::string_view>> items;
  for (const auto& i : kTrayItems) items.emplace_back(i.id, i.label);
  EXPECT_EQ(items, (std::vector<std::pair<std::string_view, std::string_view>>{
                       {"open", "Halvane 열기"},
                       {"settings", "설정…"},
                       {"check_update", "업데이트 확인…"},
                       {"quit", "종료"}}));
}

// Flattens the model: one line per submenu title, entry ("label → action") and section break.
void flatten(GMenuModel* model, std::vector<std::string>& out) {
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    gchar* label = nullptr;
    gchar* action = nullptr;
    gchar* accel = nullptr;
    // The three strings start as null because an attribute that is missing leaves them untouched.
    // Those that are found are owned by this loop.
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
    // The key gets a line of its own before its entry, which is why "accel <Primary><Shift>q"
    // stands above the quit line in the expected lists.
    if (g_menu_model_get_item_attribute(model, i, "accel", "s", &accel)) out.push_back(std::string("accel ") + accel);
    // The link comes back with a reference of its own, which is released after the recursion.
    if (GMenuModel* sub = g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU)) {
      out.push_back(std::string("[") + (label ? label : "") + "]");
      flatten(sub, out);
      g_object_unref(sub);
    } else if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
      // No break before a section that is the first item, so breaks appear between sections and
      // not at the top of a submenu.
      if (i > 0) out.push_back("--");
      flatten(section, out);
      g_object_unref(section);
    } else {
      out.push_back(std::string(label ? label : "") + " → " + (action ? action : ""));
    }
    // g_free accepts null, so entries without a label, action or key need no check.
    g_free(label);
    g_free(action);
    g_free(accel);
  }
}

std::vector<std::string> menu_lines(std::string_view lang) {
  // The model is returned as an untyped pointer and owned by the caller, who releases it once the
  // lines are copied out.
  auto* model = static_cast<GMenuModel*>(build_app_menu_model("Halvane", lang));
  std::vector<std::string> lines;
  flatten(model, lines);
  g_object_unref(model);
  return lines;
}

// The whole menu in one language; only Quit has a key.
const std::vector<std::string> kKoreanMenu = {
    "[Halvane]",
    "Halvane에 관하여 → app.about",
    "--",
    "Halvane 가리기 → app.hide",
    "기타 가리기 → app.hide-others",
    "모두 보기 → app.show-all",
    "--",
    "accel <Primary><Shift>q",
    "Halvane 종료 → app.quit",
    "[편집]",
    "오려두기 → app.cut",
    "복사하기 → app.copy",
    "붙여넣기 → app.paste",
    "전체 선택 → app.select-all",
    "[윈도우]",
    "최소화 → app.minimize",
};
// Has the same actions in the same order as the Korean list, so the two differ in their labels
// alone.
const std::vector<std::string> kEnglishMenu = {
    "[Halvane]",
    "About Halvane → app.about",
    "--",
    "Hide Halvane → app.hide",
    "Hide Others → app.hide-others",
    "Show All → app.show-all",
    "--",
    "accel <Primary><Shift>q",
    "Quit Halvane → app.quit",
    "[Edit]",
    "Cut → app.cut",
    "Copy → app.copy",
    "Paste → app.paste",
    "Select All → app.select-all",
    "[Window]",
    "Minimize → app.minimize",
};

// Sets or (for nullptr) unsets the locale variables for one case and restores them afterwards.
class LocaleEnv {
 public:
  LocaleEnv(const char* language, const char* lc_all, const char* lc_messages, const char* lang) {
    for (const char* name : kNames) {
      // The old values are copied before the first change, as the pointer from g_getenv may not
      // survive a later g_setenv.
      const char* v = g_getenv(name);
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    // The order must match kNames, because the two arrays are paired by index.
    const char* values[] = {language, lc_all, lc_messages, lang};
    for (size_t i = 0; i < 4; ++i) set(kNames[i], values[i]);
  }
  ~LocaleEnv() {
    for (size_t i = 0; i < 4; ++i) set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  // A copy would restore the environment a second time when it is destroyed.
  LocaleEnv(const LocaleEnv&) = delete;
  LocaleEnv& operator=(const LocaleEnv&) = delete;

 private:
  // Null unsets the variable, while an empty string sets it to empty. The case with an empty
  // LANGUAGE depends on that difference.
  static void set(const char* name, const char* value) {
    if (value) g_setenv(name, value, TRUE);
    else g_unsetenv(name);
  }
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

TEST(AppMenu, FollowsTheSystemLanguageAsAWhole) {
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    const char* menu;
  };
  // The first variable that is set decides, in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. With
  // LANGUAGE "en:ko" and LANG ko_KR.UTF-8 the result is "en". The language code is compared whole,
  // so kok_IN is not taken for ko.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "ko_KR.UTF-8", "ko"},
      {nullptr, nullptr, nullptr, "ko_KR", "ko"},
      {nullptr, nullptr, nullptr, "ko", "ko"},
      {nullptr, nullptr, nullptr, "en_US.UTF-8", "en"},
      {nullptr, nullptr, nullptr, "C.UTF-8", "en"},
      {nullptr, nullptr, nullptr, nullptr, "en"},              // nothing set: the C locale
      {nullptr, nullptr, nullptr, "ja_JP.UTF-8", "en"},        // a language without its own menu
      {nullptr, nullptr, nullptr, "kok_IN.UTF-8", "en"},       // Konkani, not Korean
      {nullptr, nullptr, "ko_KR.UTF-8", "en_US.UTF-8", "ko"},  // the messages' locale decides
      {nullptr, nullptr, "en_US.UTF-8", "ko_KR.UTF-8", "en"},
      {nullptr, "ko_KR.UTF-8", "en_US.UTF-8", "en_US.UTF-8", "ko"},  // LC_ALL overrides both
      {nullptr, "C", nullptr, "ko_KR.UTF-8", "en"},
      {"ko:en", nullptr, nullptr, "en_US.UTF-8", "ko"},  // the preferred languages come first
      {"en:ko", nullptr, nullptr, "ko_KR.UTF-8", "en"},
      {"", nullptr, nullptr, "ko_KR.UTF-8", "ko"},  // an empty list counts as unset
  };
  for (const auto& c : cases) {
    const std::string what = std::string("LANGUAGE=") + (c.language ? c.language : "-") + " LC_ALL=" +
                             (c.lc_all ? c.lc_all : "-") + " LC_MESSAGES=" + (c.lc_messages ? c.lc_messages : "-") +
                             " LANG=" + (c.lang ? c.lang : "-");
    // Lives for one round of the loop, so the old environment is back before the next case saves
    // it again.
    const LocaleEnv env(c.language, c.lc_all, c.lc_messages, c.lang);
    const std::string lang = app_menu_language();
    EXPECT_EQ(lang, c.menu) << what;
    // Comparing the whole menu catches a single label left in the other language.
    EXPECT_EQ(menu_lines(lang), std::string_view(c.menu) == "ko" ? kKoreanMenu : kEnglishMenu) << what;
  }
}

}  // namespace
}  // namespace hvn
