/*
 * Builds the desktop entry of an installation from a template and writes it to the user's
 * applications folder. The text is made first and compared with the file on disk, so an unchanged
 * entry costs one read. Paths put into it are escaped by the rules of the key they go in.
 */
#include "update/desktop_entry.h"

#include "base/files.h"
#include "base/home.h"
#include "base/text.h"
#include "frontend/config.h"
#include "update/desktop_entry_template.h"

#include <cstdlib>

namespace hvn {

namespace fs = std::filesystem;

namespace {

// A string value of an entry: a backslash is written doubled.
std::string string_value(std::string_view text) { return replace_all(std::string(text), "\\", "\\\\"); }

// One argument of an Exec line: "%" doubled, and quoted (with " ` $ \ escaped inside the quotes)
// when it holds a character the key reserves; then written as a string value.
std::string exec_argument(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  const bool quote = arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out = quote ? "\"" : "";
  for (char c : arg) {
    if (c == '%') out += '%';
    // These escapes are for the quoted argument; string_value then doubles each backslash. So
    // /opt/a$b becomes "/opt/a\$b" and is written as "/opt/a\\$b".
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return string_value(out);
}

}  // namespace

std::optional<std::string> desktop_entry_text(const fs::path& root) {
  const std::string dir = root.string();
  // A line break in the path would end the value and start another line of the entry. The bytes
  // are taken as unsigned so that those of UTF-8 names, 0x80 and up, are not mistaken for control
  // characters.
  for (unsigned char c : dir) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  const std::string id(config::kIdentifier);
  fs::path icon = root / "share" / "icons" / "hicolor" / "256x256" / "apps" / (id + ".png");
  std::error_code ec;
  // The fallback icon is not itself checked for existence.
  if (!fs::exists(icon, ec)) icon = root / "lib" / "halvane" / "icons" / "128x128.png";
  std::string text(kDesktopEntryTemplate);
  text = replace_all(std::move(text), "{{exec}}", exec_argument((root / "bin" / "halvane").string()));
  return replace_all(std::move(text), "{{icon}}", string_value(icon.string()));
}

std::string write_desktop_entry(const fs::path& root, const fs::path& data_home) {
  const auto text = desktop_entry_text(root);
  if (!text) return "the installation's path cannot be written in a desktop entry: " + root.string();
  const fs::path dir = data_home / "applications";
  const fs::path file = dir / (std::string(config::kIdentifier) + ".desktop");
  // A missing file compares unequal to the text and so gets written.
  if (read_file(file) == *text) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return "the folder " + dir.string() + " cannot be made: " + ec.message();
  return write_file_atomic(file, *text, 0644);
}

std::optional<fs::path> user_data_home() {
  // A relative or empty XDG_DATA_HOME is ignored, as if it were unset.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  const auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

}  // namespace hvn
