#include "desktop/clipboard.h"

#include "base/text.h"
#include "base/unique_fd.h"
#include "platform/gobj.h"

#include <fcntl.h>
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hvn::clipboard {

namespace {

namespace fs = std::filesystem;
using platform::GErr;
using platform::GRef;
using platform::GStr;
using Clock = std::chrono::steady_clock;

constexpr auto kAnswerLimit = std::chrono::milliseconds(2000);  // for one whole command
constexpr size_t kMaxPaths = 64;
constexpr size_t kMaxPng = 67'108'864;

// One question to the clipboard, asked on the main thread; its callback answers here once. The
// state is shared so that a callback arriving after the waiter gave up still has somewhere to go.
template <class T>
struct Question {
  std::promise<std::optional<T>> answer;
  static void deliver(gpointer data, std::optional<T> value) {
    std::unique_ptr<std::shared_ptr<Question>> self(static_cast<std::shared_ptr<Question>*>(data));
    (*self)->answer.set_value(std::move(value));
  }
};

template <class T, class Start>
std::optional<T> ask(AppHandle& app, Clock::time_point deadline, Start start) {
  auto q = std::make_shared<Question<T>>();
  auto fut = q->answer.get_future();
  const bool posted = app.post_main([q, start] {
    start(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          static_cast<gpointer>(new std::shared_ptr<Question<T>>(q)));
  });
  if (!posted || fut.wait_until(deadline) != std::future_status::ready) return std::nullopt;
  return fut.get();
}

// The types this module takes from the clipboard: copied files, then images. Images are the PNG
// the clipboard offers as it is, else one of the types that desktops offer for a copied picture or
// screenshot, converted; nothing else is ever decoded.
constexpr std::string_view kUriList = "text/uri-list";
constexpr std::string_view kGnomeFiles = "x-special/gnome-copied-files";
constexpr std::string_view kPng = "image/png";
constexpr std::string_view kConvertedImages[] = {"image/tiff", "image/bmp", "image/x-bmp", "image/jpeg", "image/gif"};

std::vector<std::string_view> wanted_types() {
  std::vector<std::string_view> out{kUriList, kGnomeFiles, kPng};
  out.insert(out.end(), std::begin(kConvertedImages), std::end(kConvertedImages));
  return out;
}

using Offered = std::vector<std::string>;  // the wanted types the owner offers

// On X11 the owner's TARGETS are read as raw atoms and compared with the atoms of the wanted
// types: the toolkit's own list would first turn every atom into its name, one round trip to the
// X server each (an owner offering 20,000 targets held the main thread most of a second).
struct RawTargets {
  GdkWindow* window = nullptr;
  Atom property = None;
  guint timer = 0;
  gpointer question = nullptr;
};

void finish_raw(RawTargets* req, Offered offered);

GdkFilterReturn raw_targets_filter(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* req = static_cast<RawTargets*>(data);
  const XEvent* ev = static_cast<const XEvent*>(native);
  if (ev->type != SelectionNotify || ev->xselection.requestor != GDK_WINDOW_XID(req->window))
    return GDK_FILTER_CONTINUE;
  Offered offered;
  if (ev->xselection.property != None) {
    GdkDisplay* display = gdk_window_get_display(req->window);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(dpy, GDK_WINDOW_XID(req->window), req->property, 0, 1L << 20, True, AnyPropertyType,
                           &type, &format, &count, &after, &raw) == Success &&
        raw && type == XA_ATOM && format == 32) {
      const auto* atoms = reinterpret_cast<const Atom*>(raw);  // format 32 arrives as longs
      for (std::string_view name : wanted_types()) {
        const Atom want = gdk_x11_get_xatom_by_name_for_display(display, std::string(name).c_str());
        if (std::find(atoms, atoms + count, want) != atoms + count) offered.emplace_back(name);
      }
    }
    if (raw) XFree(raw);
  }
  finish_raw(req, std::move(offered));
  return GDK_FILTER_REMOVE;
}

void finish_raw(RawTargets* req, Offered offered) {
  if (req->timer) g_source_remove(req->timer);
  gdk_window_remove_filter(req->window, raw_targets_filter, req);
  Question<Offered>::deliver(req->question, std::move(offered));
  // Not destroyed from inside its own event filter.
  g_idle_add(
      [](gpointer w) -> gboolean {
        gdk_window_destroy(static_cast<GdkWindow*>(w));
        return G_SOURCE_REMOVE;
      },
      req->window);
  delete req;
}

bool request_raw_targets(GtkClipboard* cb, gpointer question) {
  GdkDisplay* display = gtk_clipboard_get_display(cb);
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  GdkWindowAttr attr{};
  attr.wclass = GDK_INPUT_ONLY;
  attr.window_type = GDK_WINDOW_TOPLEVEL;
  attr.x = attr.y = -100;
  attr.width = attr.height = 1;
  GdkWindow* window = gdk_window_new(gdk_screen_get_root_window(gdk_display_get_default_screen(display)), &attr,
                                     GDK_WA_X | GDK_WA_Y);
  if (!window) return false;
  auto* req = new RawTargets{window, gdk_x11_get_xatom_by_name_for_display(display, "HVN_TARGETS"), 0, question};
  gdk_window_add_filter(window, raw_targets_filter, req);
  XConvertSelection(GDK_DISPLAY_XDISPLAY(display), gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD"),
                    gdk_x11_get_xatom_by_name_for_display(display, "TARGETS"), req->property,
                    GDK_WINDOW_XID(window), CurrentTime);
  XFlush(GDK_DISPLAY_XDISPLAY(display));
  // An owner that never answers: give up with the command's own limit.
  req->timer = g_timeout_add(static_cast<guint>(kAnswerLimit.count()),
                             [](gpointer d) -> gboolean {
                               auto* r = static_cast<RawTargets*>(d);
                               r->timer = 0;
                               finish_raw(r, {});
                               return G_SOURCE_REMOVE;
                             },
                             req);
  return true;
}

Offered targets(AppHandle& app, Clock::time_point deadline) {
  auto got = ask<Offered>(app, deadline, [](GtkClipboard* cb, gpointer data) {
    if (request_raw_targets(cb, data)) return;
    // Other displays name their types without a round trip each.
    gtk_clipboard_request_targets(
        cb,
        [](GtkClipboard*, GdkAtom* atoms, gint n, gpointer d) {
          Offered offered;
          for (std::string_view name : wanted_types()) {
            const GdkAtom want = gdk_atom_intern(std::string(name).c_str(), FALSE);
            if (atoms && std::find(atoms, atoms + n, want) != atoms + n) offered.emplace_back(name);
          }
          Question<Offered>::deliver(d, std::move(offered));
        },
        data);
  });
  return got ? std::move(*got) : Offered{};
}

// The bytes offered for `target`; nullopt when there are none (or none in time).
std::optional<std::string> contents(AppHandle& app, Clock::time_point deadline, const std::string& target) {
  return ask<std::string>(app, deadline, [target](GtkClipboard* cb, gpointer data) {
    gtk_clipboard_request_contents(
        cb, gdk_atom_intern(target.c_str(), FALSE),
        [](GtkClipboard*, GtkSelectionData* sel, gpointer d) {
          const gint len = sel ? gtk_selection_data_get_length(sel) : -1;
          const guchar* bytes = sel ? gtk_selection_data_get_data(sel) : nullptr;
          std::optional<std::string> value;
          if (len > 0 && bytes) value.emplace(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len));
          Question<std::string>::deliver(d, std::move(value));
        },
        data);
  });
}

bool offers(const std::vector<std::string>& names, std::string_view target) {
  return std::find(names.begin(), names.end(), target) != names.end();
}

// Local paths of a list of URIs, one a line; `skip_first` drops the leading "copy"/"cut" line of
// the file managers' own format. Only the first 64 entries count, whatever they are.
std::vector<std::string> local_paths(const std::string& text, bool skip_first) {
  std::vector<std::string> out;
  size_t looked = 0;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size() && looked < kMaxPaths) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::exchange(first, false) && skip_first) continue;
    if (line.empty() || line[0] == '#') continue;
    ++looked;
    gchar* host = nullptr;
    GStr file(g_filename_from_uri(line.c_str(), &host, nullptr));
    GStr host_owner(host);
    const bool local = !host_owner || std::string_view(host_owner.c_str()) == "localhost";
    if (file && local) out.push_back(to_valid_utf8(file.c_str()));
  }
  return out;
}

std::vector<std::string> paths(AppHandle& app, Clock::time_point deadline,
                               const std::vector<std::string>& names) {
  if (offers(names, kUriList)) {
    if (auto text = contents(app, deadline, std::string(kUriList))) return local_paths(*text, false);
  }
  if (offers(names, kGnomeFiles)) {
    if (auto text = contents(app, deadline, std::string(kGnomeFiles))) return local_paths(*text, true);
  }
  return {};
}

// Decoded pixels that could not fit the PNG limit uncompressed are refused as soon as the
// loader knows the size, before it allocates them (a 6 MB JPEG of 20000 x 20000 pixels would
// take 1.3 GB). The bytes go in in pieces, so that a refusal also stops the reading.
constexpr size_t kFeed = 1 << 16;

std::optional<std::string> as_png(const std::string& bytes, std::string_view type) {
  GErr err;
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_mime_type(std::string(type).c_str(), err.out()));
  if (!loader) return std::nullopt;
  bool too_big = false;
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer flag) {
                     if (w > 0 && h > 0 && static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 <= kMaxPng) return;
                     *static_cast<bool*>(flag) = true;
                     gdk_pixbuf_loader_set_size(l, 0, 0);  // the loaders stop at a zero size
                   }),
                   &too_big);
  bool read = true;
  for (size_t at = 0; read && !too_big && at < bytes.size(); at += kFeed) {
    read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + at),
                                   std::min(kFeed, bytes.size() - at), nullptr);
  }
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (too_big || !read || !closed) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!pixbuf) return std::nullopt;
  gchar* raw = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &raw, &size, "png", nullptr, nullptr)) return std::nullopt;
  GStr owner(raw);
  return std::string(raw, size);
}

}  // namespace

Reply clipboard_paths(const Call& call) {
  const auto deadline = Clock::now() + kAnswerLimit;
  json out = json::array();
  for (auto& p : paths(call.app(), deadline, targets(call.app(), deadline))) out.push_back(std::move(p));
  return Reply::value(out);
}

Reply clipboard_image_png(const Call& call) {
  const auto deadline = Clock::now() + kAnswerLimit;
  const auto names = targets(call.app(), deadline);
  if (!paths(call.app(), deadline, names).empty()) return Reply::null();  // copied files win
  std::optional<std::string> png;
  if (offers(names, kPng)) {
    png = contents(call.app(), deadline, std::string(kPng));
  } else {
    for (std::string_view type : kConvertedImages) {
      if (!offers(names, type)) continue;
      if (auto bytes = contents(call.app(), deadline, std::string(type))) png = as_png(*bytes, type);
      break;
    }
  }
  if (!png || png->size() > kMaxPng) return Reply::null();
  auto path = write_paste_file(*png, std::chrono::system_clock::now());
  return path ? Reply::value(json(*path)) : Reply::null();
}

Reply clipboard_primary_text(const Call& call) {
  auto q = std::make_shared<Question<std::string>>();
  auto fut = q->answer.get_future();
  const bool posted = call.app().post_main([q] {
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_PRIMARY),
        [](GtkClipboard*, const gchar* text, gpointer d) {
          std::optional<std::string> value;
          if (text && *text) value.emplace(text);
          Question<std::string>::deliver(d, std::move(value));
        },
        static_cast<gpointer>(new std::shared_ptr<Question<std::string>>(q)));
  });
  if (!posted || fut.wait_until(Clock::now() + kAnswerLimit) != std::future_status::ready) return Reply::null();
  auto text = fut.get();
  return text ? Reply::value(json(to_valid_utf8(*text))) : Reply::null();
}

std::optional<std::string> write_paste_file(std::string_view png, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  char name[64];
  std::snprintf(name, sizeof name, "hvn-paste-%lld-%06lld.png", static_cast<long long>(micros / 1'000'000),
                static_cast<long long>(micros % 1'000'000));
  const fs::path path = dir / name;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::nullopt;
  std::string_view rest = png;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fd.reset();
      ::unlink(path.c_str());
      return std::nullopt;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return to_valid_utf8(path.string());
}

}  // namespace hvn::clipboard
