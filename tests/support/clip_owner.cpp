// Owns the CLIPBOARD selection with several targets at once, each served from a file, for the
// clipboard tests (a one-target owner is `xclip`).
// Usage: clip_owner [--fillers N] TARGET FILE [TARGET FILE]...
// --fillers adds N empty targets "x-filler/<n>" before the others (an owner offering very many).
// Prints "ready" once it owns the selection; ends when it loses it or is ended.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_data;

void serve(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer) {
  const std::string& d = g_data.at(info);
  gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8,
                         reinterpret_cast<const guchar*>(d.data()), static_cast<gint>(d.size()));
}

void lost(GtkClipboard*, gpointer) { gtk_main_quit(); }

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 2;
  int first = 1;
  std::vector<std::string> filler_names;
  if (argc > 2 && std::strcmp(argv[1], "--fillers") == 0) {
    const int n = std::atoi(argv[2]);
    for (int i = 0; i < n; ++i) filler_names.push_back("x-filler/" + std::to_string(i));
    first = 3;
  }
  if (argc - first < 2 || (argc - first) % 2 != 0) return 2;
  std::vector<GtkTargetEntry> entries;
  for (const std::string& name : filler_names) {
    g_data.emplace_back();
    entries.push_back({const_cast<char*>(name.c_str()), 0, static_cast<guint>(entries.size())});
  }
  for (int i = first; i + 1 < argc; i += 2) {
    std::ifstream in(argv[i + 1], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    g_data.push_back(ss.str());
    entries.push_back({argv[i], 0, static_cast<guint>(entries.size())});
  }
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!gtk_clipboard_set_with_data(cb, entries.data(), static_cast<guint>(entries.size()), serve, lost,
                                   nullptr)) {
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
