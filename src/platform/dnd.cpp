#include "platform/dnd.h"

#include "platform/gobj.h"

#include <memory>
#include <utility>
#include <vector>

namespace hvn::platform {

namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* ctx) {
  for (GList* it = gdk_drag_context_list_targets(ctx); it; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list_atom()) return true;
  }
  return false;
}

struct DragTrack;
// Every view's track (main thread): a drag that moves on to another view sends the leave of the
// view it left before anything else.
std::vector<DragTrack*>& all_tracks() {
  static std::vector<DragTrack*> tracks;
  return tracks;
}

// One view's drag in progress. GTK reports a leave right before a drop, so a leave is sent from
// an idle callback and dropped when the drop comes first.
struct DragTrack {
  GtkWidget* view = nullptr;
  std::string label;
  std::function<void(WindowEvent&)> sink;

  GRef<GdkDragContext> ctx;       // the drag being tracked
  bool files = false;             // the drag offers a URI list
  bool requested = false;         // its data was asked for
  bool have_paths = false;
  std::vector<std::string> paths;
  bool entered = false;
  bool drop_pending = false;
  double x = 0, y = 0;
  guint32 drop_time = 0;
  guint leave_source = 0;

  DragTrack() { all_tracks().push_back(this); }
  ~DragTrack() {
    if (leave_source) g_source_remove(leave_source);
    std::erase(all_tracks(), this);
  }

  void send(WindowEventKind kind, bool with_paths, bool with_xy) {
    if (kind != WindowEventKind::DragLeave) {
      for (DragTrack* other : all_tracks())
        if (other != this) other->flush_leave();
    }
    WindowEvent ev{.kind = kind, .label = label};
    if (with_paths) ev.paths = paths;
    if (with_xy) {
      ev.x = x;
      ev.y = y;
    }
    sink(ev);
  }

  void track(GdkDragContext* c) {
    flush_leave();
    ctx = GRef<GdkDragContext>::ref(c);
    // Only a drag from outside the app drops files: one that began in this process (a page of
    // ours, or a pane's page, which may name any local file) is an ordinary drag of the view.
    files = offers_uri_list(c) && !gtk_drag_get_source_widget(c);
    requested = have_paths = entered = drop_pending = false;
    paths.clear();
  }

  void forget() {
    if (leave_source) g_source_remove(leave_source);
    leave_source = 0;
    ctx = {};
    files = entered = drop_pending = false;
  }

  // Sends a pending leave now (a new drag began before its idle ran).
  void flush_leave() {
    if (!leave_source) return;
    g_source_remove(leave_source);
    leave_source = 0;
    if (entered) send(WindowEventKind::DragLeave, false, false);
    entered = false;
  }

  void at(int wx, int wy) {
    const int scale = gtk_widget_get_scale_factor(view);
    x = static_cast<double>(wx) * scale;
    y = static_cast<double>(wy) * scale;
  }

  bool ours(GdkDragContext* c) const { return c == ctx.get() && files; }
};

gboolean on_motion(GtkWidget* widget, GdkDragContext* ctx, int wx, int wy, guint time, gpointer data) {
  auto* t = static_cast<DragTrack*>(data);
  if (ctx != t->ctx.get()) t->track(ctx);
  if (!t->files) return FALSE;  // not a file drag: the page's business
  if (t->leave_source) {        // back over the view before the leave was sent
    g_source_remove(t->leave_source);
    t->leave_source = 0;
  }
  t->at(wx, wy);
  if (t->have_paths && t->paths.empty()) {
    gdk_drag_status(ctx, GdkDragAction(0), time);  // a URI list without local files
    return TRUE;
  }
  const GdkDragAction actions = gdk_drag_context_get_actions(ctx);
  gdk_drag_status(ctx, (actions & GDK_ACTION_COPY) ? GDK_ACTION_COPY : gdk_drag_context_get_suggested_action(ctx),
                  time);
  if (!t->requested) {
    t->requested = true;
    gtk_drag_get_data(widget, ctx, uri_list_atom(), time);
  } else if (t->have_paths && !t->entered) {
    t->entered = true;
    t->send(WindowEventKind::DragEnter, true, true);
  } else if (t->entered) {
    t->send(WindowEventKind::DragOver, false, true);
  }
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* ctx, int, int, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* t = static_cast<DragTrack*>(data);
  if (!t->ours(ctx) || t->have_paths) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  t->have_paths = true;
  if (const GStrv uris{gtk_selection_data_get_uris(selection)}) {
    for (gchar** u = uris.get(); *u; ++u) {
      if (const GStr file{g_filename_from_uri(*u, nullptr, nullptr)}) t->paths.emplace_back(file.get());
    }
  }
  if (t->drop_pending) {
    if (!t->paths.empty()) t->send(WindowEventKind::DragDrop, true, true);
    gtk_drag_finish(ctx, !t->paths.empty(), FALSE, t->drop_time ? t->drop_time : time);
    t->forget();
  } else if (!t->paths.empty() && !t->entered) {
    t->entered = true;
    t->send(WindowEventKind::DragEnter, true, true);
  }
}

void on_leave(GtkWidget* widget, GdkDragContext* ctx, guint, gpointer data) {
  auto* t = static_cast<DragTrack*>(data);
  if (!t->ours(ctx)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (t->leave_source || t->drop_pending) return;
  t->leave_source = g_idle_add(+[](gpointer d) -> gboolean {
    auto* tr = static_cast<DragTrack*>(d);
    tr->leave_source = 0;
    if (tr->entered) tr->send(WindowEventKind::DragLeave, false, false);
    tr->entered = false;
    return G_SOURCE_REMOVE;
  }, t);
}

gboolean on_drop(GtkWidget*, GdkDragContext* ctx, int wx, int wy, guint time, gpointer data) {
  auto* t = static_cast<DragTrack*>(data);
  if (!t->ours(ctx)) return FALSE;
  if (t->leave_source) {
    g_source_remove(t->leave_source);
    t->leave_source = 0;
  }
  t->at(wx, wy);
  if (!t->have_paths) {  // the data is still on its way: the drop goes out when it arrives
    t->drop_pending = true;
    t->drop_time = time;
    return TRUE;
  }
  if (!t->paths.empty()) t->send(WindowEventKind::DragDrop, true, true);
  gtk_drag_finish(ctx, !t->paths.empty(), FALSE, time);
  t->forget();
  return TRUE;
}

}  // namespace

void install_file_drag(GtkWidget* view, std::string label, std::function<void(WindowEvent&)> sink) {
  auto* t = new DragTrack();
  t->view = view;
  t->label = std::move(label);
  t->sink = std::move(sink);
  g_object_set_data_full(G_OBJECT(view), "hvn-file-drag", t, +[](gpointer p) { delete static_cast<DragTrack*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), t);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), t);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), t);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), t);
}

}  // namespace hvn::platform
