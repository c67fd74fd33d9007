#include "desktop/clipboard.h"

#include "base/text.h"
#include "base/unique_fd.h"
#include "platform/gobj.h"

#include <fcntl.h>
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

std::vector<std::string> targets(AppHandle& app, Clock::time_point deadline) {
  auto got = ask<std::vector<std::string>>(app, deadline, [](GtkClipboard* cb, gpointer data) {
    gtk_clipboard_request_targets(
        cb,
        [](GtkClipboard*, GdkAtom* atoms, gint n, gpointer d) {
          std::vector<std::string> names;
          for (gint i = 0; atoms && i < n; ++i) names.emplace_back(GStr(gdk_atom_name(atoms[i])).c_str());
          Question<std::vector<std::string>>::deliver(d, std::move(names));
        },
        data);
  });
  return got ? std::move(*got) : std::vector<std::string>{};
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
  if (offers(names, "text/uri-list")) {
    if (auto text = contents(app, deadline, "text/uri-list")) return local_paths(*text, false);
  }
  if (offers(names, "x-special/gnome-copied-files")) {
    if (auto text = contents(app, deadline, "x-special/gnome-copied-files")) return local_paths(*text, true);
  }
  return {};
}

struct SlistFree {
  void operator()(GSList* l) const { g_slist_free(l); }
};
struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};

// The first offered type that GdkPixbuf can read.
std::optional<std::string> readable_image_type(const std::vector<std::string>& names) {
  std::vector<std::string> readable;
  std::unique_ptr<GSList, SlistFree> formats(gdk_pixbuf_get_formats());
  for (GSList* l = formats.get(); l; l = l->next) {
    auto* format = static_cast<GdkPixbufFormat*>(l->data);
    if (gdk_pixbuf_format_is_disabled(format)) continue;
    std::unique_ptr<gchar*, StrvFree> types(gdk_pixbuf_format_get_mime_types(format));
    for (gchar** t = types.get(); t && *t; ++t) readable.emplace_back(*t);
  }
  for (const auto& name : names) {
    if (offers(readable, name)) return name;
  }
  return std::nullopt;
}

std::optional<std::string> as_png(const std::string& bytes, const std::string& type) {
  GErr err;
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_mime_type(type.c_str(), err.out()));
  if (!loader) return std::nullopt;
  const bool read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                            bytes.size(), nullptr);
  if (!gdk_pixbuf_loader_close(loader.get(), nullptr) || !read) return std::nullopt;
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
  if (offers(names, "image/png")) {
    png = contents(call.app(), deadline, "image/png");
  } else if (auto type = readable_image_type(names)) {
    if (auto bytes = contents(call.app(), deadline, *type)) png = as_png(*bytes, *type);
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
