#include "preview/registry.h"

#include "base/applog.h"
#include "base/files.h"
#include "base/home.h"
#include "base/json.h"
#include "platform/app.h"
#include "platform/downloads.h"
#include "platform/gobj.h"
#include "platform/graphics.h"
#include "preview/layout.h"
#include "preview/page_scripts.h"

namespace hvn {

PreviewManager::PreviewManager() = default;
PreviewManager::~PreviewManager() = default;

void close_all(PreviewManager& previews) {
  std::map<std::string, std::unique_ptr<preview::Pane>, std::less<>> panes;
  {
    std::lock_guard lock(previews.mu);
    panes.swap(previews.panes);
  }
  for (auto& [_, pane] : panes) preview::destroy_pane(*pane);
}

}  // namespace hvn

namespace hvn::preview {

namespace {

bool g_shield = false;
int g_appearance = 0;  // 0 follow the system, 1 dark, 2 light

using platform::GBox;
using platform::GRef;

constexpr const char* kRectKey = "hvn-pane-rect";

// The panes' store: ~/.halvane/webkit/, a folder only the user can enter whatever mode
// ~/.halvane has, with the cookie database (and the journals SQLite gives its mode) 0600.
std::filesystem::path pane_store() {
  const auto base = ensure_per_user_dir();
  const auto dir = base.value_or(std::filesystem::temp_directory_path() / "halvane") / "webkit";
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (!ensure_private_dir(dir)) applog("[preview] " + dir.string() + " 폴더를 사용자 전용으로 만들 수 없음");
  (void)ensure_private_file(dir / "cookies.sqlite", true);
  for (const char* journal : {"-journal", "-wal", "-shm"})
    (void)ensure_private_file(dir / (std::string("cookies.sqlite") + journal), false);
  return dir;
}

// One web context for every pane: its own cookies, storage and cache under ~/.halvane/webkit/,
// apart from the app's own views (which panes can therefore never load).
WebKitWebContext* pane_context() {
  static WebKitWebContext* ctx = [] {
    const auto dir = pane_store();
    const std::string data = (dir / "data").string(), cache = (dir / "cache").string();
    const GRef<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
    WebKitWebContext* c = webkit_web_context_new_with_website_data_manager(manager.get());
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 (dir / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // A pane's page never writes a file: every download of the panes is cancelled as it starts,
    // before a destination (a name the page picked, in the home or download folder) is chosen.
    platform::refuse_downloads(c);
    return c;  // lives as long as the process
  }();
  return ctx;
}

// The overlay lays out our containers from the rectangle they carry; other children as it would.
gboolean child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* alloc, gpointer) {
  auto* rect = static_cast<PaneRect*>(g_object_get_data(G_OBJECT(child), kRectKey));
  if (!rect) return FALSE;
  const Frame f = pane_frame(rect->x, rect->y, rect->w, rect->h, rect->visible,
                             gtk_widget_get_allocated_width(GTK_WIDGET(overlay)),
                             gtk_widget_get_allocated_height(GTK_WIDGET(overlay)));
  *alloc = GdkRectangle{f.x, f.y, f.w, f.h};
  return TRUE;
}

// The shield. The panes always lie above the main view, which draws the page's overlays below
// them: while the shield is on, every pane's window takes no input (presses and scrolls fall
// through to the page, which closes its menus on them), and the rectangles of the page's open
// overlays are cut out of what it draws, so that they show through from below. Without a list of
// rectangles (nullopt) every pane is cut whole.
std::optional<std::vector<Frame>> g_cuts;

constexpr const char* kShownKey = "hvn-shield-shown";   // the part a pane draws (none: all of it)
constexpr const char* kBlockedKey = "hvn-shield-input";  // whether its window takes no input

struct CairoRegionFree {
  void operator()(cairo_region_t* r) const { cairo_region_destroy(r); }
};
using Region = std::unique_ptr<cairo_region_t, CairoRegionFree>;

// A pane draws only its part that no overlay covers: the container draws its page itself, within
// that part. (Every handler of "draw" gets the context saved and restored around it, so a clip
// set here and left to the box's own drawing would be gone; a window's own shape clips nothing, as
// the toolkit draws the whole toplevel in one pass down the widget tree.)
gboolean draw_pane(GtkWidget* container, cairo_t* cr, gpointer) {
  auto* shown = static_cast<cairo_region_t*>(g_object_get_data(G_OBJECT(container), kShownKey));
  if (!shown) return FALSE;  // all of it: the box draws as it would
  gdk_cairo_region(cr, shown);
  cairo_clip(cr);
  struct Paint {
    GtkWidget* container;
    cairo_t* cr;
  } paint{container, cr};
  gtk_container_foreach(GTK_CONTAINER(container), [](GtkWidget* child, gpointer data) {
    auto* p = static_cast<Paint*>(data);
    gtk_container_propagate_draw(GTK_CONTAINER(p->container), child, p->cr);
  }, &paint);
  return TRUE;
}

// Fits one pane to the shield's state: its window's input, and the part it draws (in the
// container's own pixels). Unchanged state costs nothing (the overlay lays out on every pane move).
void shape_pane(GtkWidget* container, GtkWidget* main_view) {
  if (!gtk_widget_get_realized(container) || !gtk_widget_get_realized(main_view)) return;
  Region shown;  // null: all of it
  if (g_shield) {
    int ox = 0, oy = 0;
    if (!gtk_widget_translate_coordinates(container, main_view, 0, 0, &ox, &oy)) return;
    const cairo_rectangle_int_t all{0, 0, gtk_widget_get_allocated_width(container),
                                    gtk_widget_get_allocated_height(container)};
    shown.reset(g_cuts ? cairo_region_create_rectangle(&all) : cairo_region_create());
    if (g_cuts) {
      for (const Frame& c : *g_cuts) {
        const cairo_rectangle_int_t cut{c.x - ox, c.y - oy, c.w, c.h};
        cairo_region_subtract_rectangle(shown.get(), &cut);
      }
    }
    if (cairo_region_contains_rectangle(shown.get(), &all) == CAIRO_REGION_OVERLAP_IN) shown.reset();
  }
  // The overlay gives each of its children a window of its own: that window takes no input.
  GdkWindow* win = gtk_widget_get_window(container);
  GtkWidget* parent = gtk_widget_get_parent(container);
  const bool blocked = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(container), kBlockedKey)) != 0;
  if (win && parent && win != gtk_widget_get_window(parent) && blocked != g_shield) {
    const Region none(cairo_region_create());
    gdk_window_input_shape_combine_region(win, g_shield ? none.get() : nullptr, 0, 0);
    g_object_set_data(G_OBJECT(container), kBlockedKey, GINT_TO_POINTER(g_shield ? 1 : 0));
  }
  auto* last = static_cast<cairo_region_t*>(g_object_get_data(G_OBJECT(container), kShownKey));
  if ((!last && !shown) || (last && shown && cairo_region_equal(last, shown.get()))) return;
  cairo_region_t* next = shown.release();
  g_object_set_data_full(G_OBJECT(container), kShownKey, next, next ? GDestroyNotify(cairo_region_destroy) : nullptr);
  gtk_widget_queue_draw(container);
}

// Shapes every pane of the main window's overlay.
void shape_panes(GtkOverlay* overlay, GtkWidget* main_view) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
  for (GList* c = children; c; c = c->next) {
    auto* child = static_cast<GtkWidget*>(c->data);
    if (g_object_get_data(G_OBJECT(child), kRectKey)) shape_pane(child, main_view);
  }
  g_list_free(children);
}

void shape_panes(platform::App& app) {
  auto* overlay = static_cast<GtkOverlay*>(app.native_overlay("main"));
  auto* main_view = static_cast<GtkWidget*>(app.native_view("main"));
  if (overlay && main_view) shape_panes(overlay, main_view);
}

// What a pane's page signals need: the app to emit through and the pane's id, and what the
// load under way asked for and whether it failed.
struct LoadHook {
  AppHandle* app;
  std::string pane;
  std::string started;
  bool failed = false;
};

// A finished load that showed what it was asked for: not a failed one, and not one turned into
// an empty page (a blocked port, a URL the engine refused).
bool load_succeeded(const LoadHook& h, const char* uri) {
  if (h.failed || !uri || !*uri) return false;
  return std::string_view(uri) != "about:blank" || h.started == "about:blank";
}

}  // namespace

bool shield_on() { return g_shield; }
void set_last_appearance(int appearance) { g_appearance = appearance; }
int last_appearance() { return g_appearance; }

void set_shield(platform::App& app, bool on, std::optional<std::vector<Frame>> cuts) {
  g_shield = on;
  g_cuts = on ? std::move(cuts) : std::nullopt;
  shape_panes(app);
}

Pane* create_pane(platform::App& app, PreviewManager& pm, const std::string& id, const std::string& url,
                  const PaneRect& rect, std::string& error) {
  auto* overlay = static_cast<GtkOverlay*>(app.native_overlay("main"));
  if (!overlay) {
    error = "메인 창 없음";
    return nullptr;
  }
  if (!g_object_get_data(G_OBJECT(overlay), "hvn-panes")) {
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(child_position), nullptr);
    // Panes that moved, resized or were just made take the shield's shape for their new place.
    g_signal_connect_after(overlay, "size-allocate", G_CALLBACK(+[](GtkWidget* o, GdkRectangle*, gpointer data) {
      if (auto* main_view = static_cast<GtkWidget*>(static_cast<platform::App*>(data)->native_view("main")))
        shape_panes(GTK_OVERLAY(o), main_view);
    }), &app);
    g_object_set_data(G_OBJECT(overlay), "hvn-panes", GINT_TO_POINTER(1));
  }
  // The pane's own content manager: no bridge, no message handler, so no page in a pane can reach
  // a native command.
  const GRef<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  const GBox<WebKitUserScript, webkit_user_script_unref> init(
      webkit_user_script_new(kPaneInitJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm.get(), init.get());
  // An empty script in the tools' world keeps that world, and what the tools left in it, for the
  // pane's life.
  const GBox<WebKitUserScript, webkit_user_script_unref> tools(
      webkit_user_script_new_for_world("", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kToolsWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm.get(), tools.get());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", pane_context(),
                                            "user-content-manager", ucm.get(), nullptr));
  platform::fit_drawing_to_machine(webkit_web_view_get_settings(view));
  auto* hook = new LoadHook{&app, id, {}, false};
  g_object_set_data_full(G_OBJECT(view), "hvn-load-hook", hook,
                         [](gpointer p) { delete static_cast<LoadHook*>(p); });
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent ev, gpointer data) {
    auto* h = static_cast<LoadHook*>(data);
    const char* uri = webkit_web_view_get_uri(v);
    if (ev == WEBKIT_LOAD_STARTED) {
      h->started = uri ? uri : "";
      h->failed = false;
    }
    if (ev != WEBKIT_LOAD_FINISHED || !load_succeeded(*h, uri)) return;
    ordered_json payload;
    payload["pane"] = h->pane;
    payload["url"] = uri;
    h->app->emit("preview-loaded", to_text(payload));
  }), hook);
  g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                                       gpointer data) -> gboolean {
    static_cast<LoadHook*>(data)->failed = true;
    return FALSE;  // the engine's own error page still shows
  }), hook);
  // A pane's page prints nothing: no print dialog rises over the app for it.
  g_signal_connect(view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
    return TRUE;
  }), nullptr);
  // A pane whose web process ended (a crash, the memory limit) shows its page again; one that
  // ended before its first page showed loads what it was loading.
  app.reload_when_web_process_ends(view, pane_label(id), [view, hook] {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && *uri) webkit_web_view_reload(view);
    else if (!hook->started.empty()) webkit_web_view_load_uri(view, hook->started.c_str());
  });

  // A left press in a pane tells the front end which pane the user works in, and gives the pane the
  // keyboard; the press itself goes on to the page. With the shield on, the press falls through
  // the pane to the main view, so nothing is sent.
  g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget* v, GdkEventButton* ev, gpointer data) {
    if (ev->type != GDK_BUTTON_PRESS || ev->button != 1 || g_shield) return FALSE;
    auto* h = static_cast<LoadHook*>(data);
    ordered_json payload;
    payload["pane"] = h->pane;
    h->app->emit("preview-focus", to_text(payload));
    gtk_widget_grab_focus(v);
    return FALSE;
  }), hook);
  // Files dragged onto a pane count as dragged onto the main view, at the main view's position.
  app.add_file_drag_area(view, "main");

  GtkWidget* container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_name(container, pane_label(id).c_str());
  g_object_set_data_full(G_OBJECT(container), kRectKey, new PaneRect(rect),
                         [](gpointer p) { delete static_cast<PaneRect*>(p); });
  gtk_box_pack_start(GTK_BOX(container), GTK_WIDGET(view), TRUE, TRUE, 0);
  g_signal_connect(container, "draw", G_CALLBACK(draw_pane), nullptr);

  auto pane = std::make_unique<Pane>(Pane{id, container, view, url, {}});
  Pane* p = pane.get();
  // The window may go before the pane does (at exit): the registry then holds no stale widget.
  g_signal_connect(container, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
    auto* gone = static_cast<Pane*>(data);
    gone->container = nullptr;
    gone->view = nullptr;
  }), p);
  gtk_overlay_add_overlay(overlay, container);
  gtk_widget_show_all(container);
  webkit_web_view_load_uri(view, url.c_str());
  pm.panes[id] = std::move(pane);
  return p;
}

void place_pane(Pane& pane, const PaneRect& rect) {
  if (!pane.container) return;
  auto* now = static_cast<PaneRect*>(g_object_get_data(G_OBJECT(pane.container), kRectKey));
  if (now && now->x == rect.x && now->y == rect.y && now->w == rect.w && now->h == rect.h &&
      now->visible == rect.visible)
    return;
  if (now) *now = rect;
  gtk_widget_queue_resize(pane.container);
}

void destroy_pane(Pane& pane) {
  for (auto& op : std::exchange(pane.waiting, {})) op(true);
  if (!pane.container) return;
  GtkWidget* container = pane.container;
  gtk_widget_destroy(container);  // takes the view with it
}

}  // namespace hvn::preview

namespace hvn {

// Nothing to install on GTK: the overlay's stacking routes clicks (panes above the main view; while
// the shield is on they take no input), and each pane watches its own presses and drags.
void install_punch_through(AppHandle&) {}

}  // namespace hvn
