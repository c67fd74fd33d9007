// The link-click rule of the URL opener, launch at login, the drag payloads and the installed
// desktop entry.
#include "app/plugins.h"
#include "app/window_events.h"
#include "base/files.h"
#include "base/process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hvn {
namespace {

// Checks four pieces of the shell with no window involved: which link clicks are opened, the
// autostart file, the JSON sent for drags, and the desktop entry in the build tree. The link test
// builds its input with this helper and compares one boolean per case. The autostart tests run in
// a temporary home and read back what was written, so XDG_CONFIG_HOME has to be set or cleared
// before each path is asked for. The drag and Exec checks compare exact text, which makes spacing,
// number format and escaping part of the contract.
json click(const char* url, int button, bool new_window, bool ctrl = false, bool shift = false, bool alt = false,
           bool meta = false) {
  // userGesture is true in each click built here, so the cases differ in the address, the button
  // and the modifiers.
  return json{{"url", url}, {"button", button}, {"newWindow", new_window}, {"ctrl", ctrl},
              {"shift", shift},  {"alt", alt},       {"meta", meta},             {"userGesture", true}};
}

TEST(LinkClick, OpensOnlyNewWindowOrCtrlShiftPrimaryClicksOnWebMailAndTelLinks) {
  const struct {
    // The member hides the helper of the same name only inside the struct; the initialisers below
    // stand outside it and still call the function.
    json click;
    bool opens;
    const char* why;
  } cases[] = {
      {click("https://example.com/", 1, true), true, "target _blank"},
      {click("http://example.com/", 1, false, true), true, "ctrl"},
      {click("mailto:a@example.com", 1, false, false, true), true, "shift"},
      {click("tel:+123", 1, true), true, "tel"},
      {click("https://example.com/", 1, false), false, "a plain click stays in the app"},
      {click("https://example.com/", 2, true), false, "middle button"},
      {click("https://example.com/", 0, true), false, "not a mouse click (script)"},
      {click("https://example.com/", 1, true, false, false, true), false, "alt held"},
      {click("https://example.com/", 1, true, true, false, false, true), false, "meta held"},
      {click("file:///etc/passwd", 1, true), false, "file"},
      {click("ftp://example.com/", 1, true), false, "ftp"},
      {click("javascript:alert(1)", 1, true), false, "javascript"},
      {click("halvane://app/index.html", 1, true), false, "the app's own pages"},
      // Mail links pass the mail program's check: only the fields that compose a message.
      {click("mailto:a@b.test?subject=Hi%20there&body=x", 1, true), true, "message fields"},
      {click("mailto:a@b.test?attach=/etc/passwd", 1, true), false, "attach"},
      {click("mailto:a@b.test?subject=x&attachment=/etc/passwd", 1, true), false, "attachment"},
      {click("mailto:a@b.test?%61ttach=/etc/passwd", 1, true), false, "an escaped field name"},
      {click("mailto:a@b.test#x", 1, true), false, "not a mail link"},
      {json{{"url", "https://example.com/"}}, false, "no button"},
      {json::array(), false, "not an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_click_opens(c.click), c.opens) << c.why;
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  test::TempHome home;
  ::unsetenv("XDG_CONFIG_HOME");
  // The expected path is built from the temporary home, so it holds only while XDG_CONFIG_HOME is
  // unset.
  const auto file = home.home() / ".config/autostart/com.orbelle.halvane.pc.desktop";
  EXPECT_EQ(autostart_file(), file);
  EXPECT_FALSE(autostart_is_enabled());
  EXPECT_EQ(autostart_disable(), "");  // nothing to remove is fine

  // The answer is an error text, and an empty one means success.
  EXPECT_EQ(autostart_enable("/opt/hv/bin/halvane"), "");
  EXPECT_TRUE(autostart_is_enabled());
  const auto text = read_file(file);
  // Stops here if the file could not be read, because the next lines dereference the result.
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  // The newlines at both ends pin the key to a whole line, so extra arguments after the quoted
  // path would fail.
  EXPECT_NE(text->find("\nExec=\"/opt/hv/bin/halvane\"\n"), std::string::npos) << *text;
  EXPECT_EQ(autostart_enable("/opt/hv/bin/halvane"), "");  // again: replaced, still one file

  EXPECT_EQ(autostart_disable(), "");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(autostart_is_enabled());

  // XDG_CONFIG_HOME counts when it is absolute.
  ::setenv("XDG_CONFIG_HOME", (home.root() / "cfg").c_str(), 1);
  EXPECT_EQ(autostart_file(), home.root() / "cfg/autostart/com.orbelle.halvane.pc.desktop");
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  // A relative value is ignored and the path falls back to .config under the home.
  EXPECT_EQ(autostart_file(), file);
  ::unsetenv("XDG_CONFIG_HOME");
}

TEST(Autostart, ExecQuotesAwkwardPaths) {
  // The path holds one real backslash before the e. Exec quoting turns it into two and the string
  // syntax into four, while the quote, dollar and backtick each end up behind two.
  const std::string entry = autostart_entry("/opt/my apps/a\"b$c`d\\e/halvane");
  // Quoted for the Exec rules (\" \$ \` \\), then every backslash doubled for the string syntax.
  EXPECT_NE(entry.find("\nExec=\"/opt/my apps/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/halvane\"\n"), std::string::npos) << entry;
}

TEST(DragPayload, KeysOfEachKind) {
  using K = platform::WindowEventKind;
  const std::vector<std::string> paths{"/home/u/a b.txt", "/tmp/x"};
  // Whole numbers are passed in but come out as 10.0, since the coordinates are written as
  // floating point.
  EXPECT_EQ(drag_payload(K::DragEnter, paths, 10, 20.5), R"({"kind":"enter","paths":["/home/u/a b.txt","/tmp/x"],"x":10.0,"y":20.5})");
  // The paths are passed here too, yet an over event leaves them out, and a leave event drops the
  // position as well.
  EXPECT_EQ(drag_payload(K::DragOver, paths, 1, 2), R"({"kind":"over","x":1.0,"y":2.0})");
  EXPECT_EQ(drag_payload(K::DragLeave, paths, 1, 2), R"({"kind":"leave"})");
  // A drop without files still carries the paths key, as an empty array.
  EXPECT_EQ(drag_payload(K::DragDrop, {}, 3, 4), R"({"kind":"drop","paths":[],"x":3.0,"y":4.0})");
}

TEST(DesktopEntry, BuildTreeEntryIsValidAndClaimsTheScheme) {
  const std::string file = std::string(HVN_BUILD_DIR) + "/share/applications/com.orbelle.halvane.pc.desktop";
  const auto text = read_file(file);
  ASSERT_TRUE(text) << file;
  EXPECT_NE(text->find("\nMimeType=x-scheme-handler/halvane-pc;\n"), std::string::npos);
  EXPECT_NE(text->find("/bin/halvane %u\n"), std::string::npos);
  // The text checks above run first, so they count even where the validator is not installed.
  if (!std::filesystem::exists("/usr/bin/desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate missing";
  SpawnSpec spec;
  spec.program = "/usr/bin/desktop-file-validate";
  spec.args = {file};
  const auto r = run_process(spec);
  EXPECT_TRUE(r.ok()) << r.out << r.err;
  // Silence is required as well as success, so a warning printed with a zero exit status fails the
  // test.
  EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
}  // namespace hvn
