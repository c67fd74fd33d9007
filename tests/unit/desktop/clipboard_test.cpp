// The clipboard commands against real owners of the CLIPBOARD selection (`xclip`, and a small
// owner with several targets) on an X server of this test's own.
#include "fixture.h"

#include "base/process.h"
#include "desktop/clipboard.h"
#include "platform/gobj.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>

#include <regex>
#include <thread>

namespace hvn::test {
namespace {

using namespace std::chrono_literals;

// One X server for this process, started before GTK opens its display.
class XServer {
 public:
  // The server starts when the first fixture asks for it and is shared by the later tests. As a
  // function-local static, it is ended by its destructor at process exit.
  static XServer& get() {
    static XServer server;
    return server;
  }
  bool ready() const { return ready_; }
  ~XServer() {
    // After a failed start pid_ is still -1, and kill(-1) would signal every process this user may
    // signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait_pid(pid_);
    }
  }

 private:
  XServer() {
    SpawnSpec spec;
    spec.program = "Xvfb";
    // With `-displayfd 1` the server picks a free display number itself and writes it to its
    // standard output, the pipe read below. Test processes running side by side therefore don't
    // compete for a fixed number.
    spec.args = {"-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp"};
    spec.out = Stdio::Pipe;
    spec.err = Stdio::Null;
    Spawned x = spawn_process(spec);
    if (x.pid < 0) return;
    pid_ = x.pid;
    std::string number;
    pollfd p{x.out.get(), POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 10'000) == 1 && ::read(x.out.get(), &c, 1) == 1 && c != '\n') number += c;
    // No digit came within ten seconds, or the server closed the pipe. ready_ stays false so the
    // tests skip, while pid_ is already set and the destructor still ends the process.
    if (number.empty()) return;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    // GTK takes the display from DISPLAY, so the variable has to be set first. The `_check` form
    // returns false where gtk_init would end the process.
    ready_ = gtk_init_check(nullptr, nullptr);
    out_ = std::move(x.out);
  }
  pid_t pid_ = -1;
  UniqueFd out_;
  bool ready_ = false;
};

// The application handle of the app: work posted to the main thread runs in its main loop.
class LoopApp : public TestApp {
 public:
  // Takes work from any thread, since adding an idle source is thread-safe. The heap copy of `fn`
  // belongs to the source: the destroy callback deletes it once the call has run or the source is
  // dropped.
  bool post_main(std::function<void()> fn) override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          (*static_cast<std::function<void()>*>(d))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    return true;
  }
};

// Asks the X server itself, so the answer reflects other processes at this moment. GTK must have
// opened its display before.
bool clipboard_owned() {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  return XGetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False)) != None;
}

class Clipboard : public ::testing::Test {
 protected:
  Clipboard() {
    ::umask(022);
    if (!XServer::get().ready()) return;
    // Each test gets its own temporary folder, so it can check where a pasted image lands, or that
    // nothing was written.
    fs::create_directories(th_.root() / "tmp");
    ::setenv("TMPDIR", (th_.root() / "tmp").c_str(), 1);
  }
  ~Clipboard() override {
    release();
    ::unsetenv("TMPDIR");
  }
  void SetUp() override {
    // The skip sits here because GTEST_SKIP returns a value expression, which a constructor
    // doesn't allow.
    if (!XServer::get().ready()) GTEST_SKIP() << "no X server for the clipboard";
  }

  // Ends the current owner and waits until the selection has none.
  void release() {
    if (owner_ > 0) {
      ::kill(owner_, SIGTERM);
      wait_pid(owner_);
      owner_ = -1;
    }
    // The server clears the selection some time after the owner's end, so this polls for up to
    // five seconds (1000 x 5 ms).
    for (int i = 0; i < 1000 && clipboard_owned(); ++i) std::this_thread::sleep_for(5ms);
  }
  void own(const std::string& program, std::vector<std::string> args) {
    // The old owner has to be gone first: otherwise the wait below would see its selection and
    // return before the new program has taken over.
    release();
    SpawnSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.out = spec.err = Stdio::Null;
    owner_ = spawn_process(spec).pid;
    // A failed ASSERT leaves only this function. The failure is recorded, but the calling test
    // goes on.
    ASSERT_GT(owner_, 0);
    for (int i = 0; i < 2000 && !clipboard_owned(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(clipboard_owned());
  }
  // `xclip` owning the clipboard with one target.
  void xclip(const std::string& target, std::string_view bytes) {
    const fs::path file = th_.root() / ("offer" + std::to_string(++offers_));
    write(file, bytes);
    // `-quiet` keeps xclip in the foreground. Without it xclip forks into the background, and
    // owner_ would name a process that has already exited, leaving release() nothing to end.
    own("xclip", {"-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()});
  }
  // An owner offering several targets.
  void offer(const std::vector<std::pair<std::string, std::string>>& targets, int fillers = 0) {
    std::vector<std::string> args;
    // The option goes before the pairs of target and file that the loop appends.
    if (fillers > 0) args = {"--fillers", std::to_string(fillers)};
    for (const auto& [target, bytes] : targets) {
      const fs::path file = th_.root() / ("offer" + std::to_string(++offers_));
      write(file, bytes);
      args.push_back(target);
      args.push_back(file.string());
    }
    own(std::string(HVN_BUILD_DIR) + "/tests/support/clip_owner", std::move(args));
  }
  static void write(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // The command's outcome, with this thread running the main loop meanwhile.
  std::string ask(const std::string& name) {
    // The promise is shared because std::function needs a copyable callback and a promise can only
    // be moved. It also stays alive for a reply that arrives after this function gave up with
    // "hung".
    auto promise = std::make_shared<std::promise<Reply>>();
    auto fut = promise->get_future();
    disp_.dispatch(name, json::object(), [promise](Reply r) { promise->set_value(std::move(r)); });
    const auto until = std::chrono::steady_clock::now() + 20s;
    longest_turn_ = {};
    // Waiting on the future alone could block for good: work sent through post_main() runs only
    // when this thread turns the main loop. After 20 seconds the answer is "hung".
    while (fut.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
      // Runs whatever is ready without blocking and times each turn; once nothing is left, the
      // short sleep below keeps the outer loop from spinning.
      for (bool more = true; more;) {
        const auto start = std::chrono::steady_clock::now();
        more = g_main_context_iteration(nullptr, FALSE);
        longest_turn_ = std::max(longest_turn_, std::chrono::steady_clock::now() - start);
      }
      std::this_thread::sleep_for(1ms);
    }
    return fut.wait_for(0s) == std::future_status::ready ? outcome(fut.get()) : "hung";
  }

  // Members are built in this order and destroyed in reverse: app_ has to come before disp_, which
  // is made from it, and the temporary home outlives both.
  TempHome th_;
  LoopApp app_;
  Dispatcher disp_ = make_dispatcher(app_, desktop_bodies());
  pid_t owner_ = -1;
  int offers_ = 0;
  std::chrono::steady_clock::duration longest_turn_{};  // of the main loop, in the last ask()
};

std::string image_bytes(const char* format, int w = 3, int h = 2) {
  platform::GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
  guchar* px = gdk_pixbuf_get_pixels(pixbuf.get());
  // Fills the rows with their padding: three RGB pixels take 9 bytes, padded to 12, so the default
  // image has 24 bytes here. The cast keeps the low byte, so i = 7 gives 259 - 256 = 3.
  for (int i = 0; i < gdk_pixbuf_get_rowstride(pixbuf.get()) * h; ++i) px[i] = static_cast<guchar>(i * 37);
  gchar* buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf.get(), &buf, &size, format, nullptr, nullptr);
  platform::GStr owner(buf);
  // Copies by length, because image data contains zero bytes; `owner` then frees the library's
  // buffer.
  return std::string(buf, size);
}

std::string uri_list(const std::vector<std::string>& uris) {
  std::string out;
  for (const auto& u : uris) out += u + "\r\n";
  return out;
}

TEST_F(Clipboard, EmptyClipboardGivesNothing) {
  EXPECT_EQ(ask("clipboard_paths"), "ok []");
  EXPECT_EQ(ask("clipboard_image_png"), "ok null");
}

TEST_F(Clipboard, CopiedFilesAreLocalPathsAndAtMost64) {
  std::vector<std::string> uris;
  // Of the 70 files offered, f0 to f63 are expected, in the order offered.
  json first64 = json::array();
  for (int i = 0; i < 70; ++i) {
    const std::string path = (th_.home() / ("f" + std::to_string(i))).string();
    uris.push_back("file://" + path);
    if (i < 64) first64.push_back(path);
  }
  xclip("text/uri-list", uri_list(uris));
  EXPECT_EQ(ask("clipboard_paths"), "ok " + first64.dump());

  // Comment lines, web links and files on another host are left out; an empty host and `localhost`
  // both count as local, and `%20` becomes a space. The GNOME format starts with a verb line,
  // which is no path. A file link offered as plain text gives no paths.
  const std::pair<std::pair<const char*, std::string>, const char*> cases[] = {
      {{"text/uri-list", uri_list({"# copied", "https://a.test/x", "file://elsewhere/tmp/y",
                                   "file:///tmp/z%20a", "file://localhost/tmp/w"})},
       R"(ok ["/tmp/z a","/tmp/w"])"},
      {{"x-special/gnome-copied-files", "copy\nfile:///tmp/a\nfile:///tmp/b"}, R"(ok ["/tmp/a","/tmp/b"])"},
      {{"text/plain", "file:///tmp/a"}, "ok []"},
  };
  for (const auto& [offered, want] : cases) {
    xclip(offered.first, offered.second);
    EXPECT_EQ(ask("clipboard_paths"), want) << offered.first;
  }
}

TEST_F(Clipboard, FilesWinOverAnImage) {
  // The image is listed first, so the order of the targets can't be what makes the files win.
  offer({{"image/png", image_bytes("png")}, {"text/uri-list", uri_list({"file:///tmp/shot.png"})}});
  EXPECT_EQ(ask("clipboard_paths"), R"(ok ["/tmp/shot.png"])");
  EXPECT_EQ(ask("clipboard_image_png"), "ok null");
  // The refused image must not leave a file behind either.
  EXPECT_TRUE(fs::is_empty(th_.root() / "tmp"));
}

TEST_F(Clipboard, ImagesAreWrittenAsPngForTheUserOnly) {
  const std::regex name(R"(hvn-paste-[0-9]+-[0-9]{6}\.png)");
  const std::string png = image_bytes("png");
  xclip("image/png", png);
  const std::string got = ask("clipboard_image_png");
  ASSERT_EQ(got.rfind("ok \"", 0), 0u) << got;
  // Skips the three characters of "ok "; the rest is the path as a JSON string.
  const fs::path written = json::parse(got.substr(3)).get<std::string>();
  EXPECT_EQ(written.parent_path(), th_.root() / "tmp");
  EXPECT_TRUE(std::regex_match(written.filename().string(), name)) << written;
  EXPECT_EQ(mode_of(written), 0600u);
  EXPECT_EQ(slurp(written), png);  // as it was offered

  xclip("image/tiff", image_bytes("tiff"));
  const std::string tiff = ask("clipboard_image_png");
  ASSERT_EQ(tiff.rfind("ok \"", 0), 0u) << tiff;
  const std::string converted = slurp(json::parse(tiff.substr(3)).get<std::string>());
  // The eight bytes are the PNG signature. Decoding below then shows that the picture kept its 3 x
  // 2 size.
  EXPECT_EQ(converted.substr(0, 8), "\x89PNG\r\n\x1a\n");
  platform::GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(converted.data()),
                                      converted.size(), nullptr));
  gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  ASSERT_NE(pixbuf, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 3);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 2);

  xclip("text/plain", "not an image");
  EXPECT_EQ(ask("clipboard_image_png"), "ok null");
}

TEST_F(Clipboard, OnlyTheNamedImageTypesAreDecoded) {
  const char* svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>)";
  // The flag tells whether a PNG is expected. The two BMP rows offer the same bytes under
  // different names, and the icon row is a real image refused for its type alone.
  const std::pair<std::pair<const char*, std::string>, bool> cases[] = {
      {{"image/jpeg", image_bytes("jpeg")}, true},
      {{"image/bmp", image_bytes("bmp")}, true},
      {{"image/x-bmp", image_bytes("bmp")}, true},
      // Readable by the toolkit, but no type a desktop offers for a copied picture.
      {{"image/svg+xml", svg}, false},
      {{"image/x-icon", image_bytes("ico")}, false},
  };
  for (const auto& [offered, converted] : cases) {
    xclip(offered.first, offered.second);
    const std::string got = ask("clipboard_image_png");
    if (!converted) {
      EXPECT_EQ(got, "ok null") << offered.first;
      continue;
    }
    ASSERT_EQ(got.rfind("ok \"", 0), 0u) << offered.first << " " << got;
    EXPECT_EQ(slurp(json::parse(got.substr(3)).get<std::string>()).substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
}

// A 16 x 16 JPEG whose frame header claims `side` x `side` pixels.
std::string jpeg_claiming(int side) {
  std::string jpeg = image_bytes("jpeg", 16, 16);
  const size_t sof = jpeg.find("\xFF\xC0");
  EXPECT_NE(sof, std::string::npos);
  // After the two marker bytes come a two-byte length and one byte of precision, so the height is
  // at +5 and the width at +7, both high byte first. 20000 is 0x4E20 and is written as 4E 20.
  for (size_t at : {sof + 5, sof + 7}) {
    jpeg[at] = static_cast<char>(side >> 8);
    jpeg[at + 1] = static_cast<char>(side & 0xFF);
  }
  return jpeg;
}

// On Linux ru_maxrss is in KiB and never falls, so a difference between two calls shows how far
// the peak rose in between.
long peak_rss_kib() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_maxrss;
}

TEST_F(Clipboard, AnImageTooLargeToFitIsRefusedBeforeItIsDecoded) {
  const long before = peak_rss_kib();
  xclip("image/jpeg", jpeg_claiming(20000));
  EXPECT_EQ(ask("clipboard_image_png"), "ok null");
  // Decoding 20000 x 20000 pixels at 4 bytes each would take about 1.5 GiB, far above the 256 MiB
  // allowed here. A refusal that came only after decoding would fail this check.
  EXPECT_LT(peak_rss_kib() - before, 256 * 1024) << "KiB more at the peak";
  // Just within the limit (4096 x 4096 x 4 bytes): converted.
  xclip("image/jpeg", jpeg_claiming(4096));
  EXPECT_EQ(ask("clipboard_image_png").rfind("ok \"", 0), 0u);
}

TEST_F(Clipboard, AnOwnerOfferingVeryManyTargetsIsReadWithoutTheirNames) {
  offer({{"text/uri-list", uri_list({"file:///tmp/a"})}, {"image/png", image_bytes("png")}}, 3000);
  // The toolkit numbers the atoms whose names it learnt in order: two probes around the reads
  // count the names learnt meanwhile (each one a round trip to the X server).
  const auto probe = [](const char* name) { return reinterpret_cast<uintptr_t>(gdk_atom_intern(name, FALSE)); };
  const uintptr_t first = probe("hvn-probe-before");
  EXPECT_EQ(ask("clipboard_paths"), R"(ok ["/tmp/a"])");
  EXPECT_EQ(ask("clipboard_image_png"), "ok null");
  // Learning the fillers' names would move the number on by about 3000; the margin of 100 leaves
  // room for the few names the reads need.
  EXPECT_LT(probe("hvn-probe-after") - first, 100u);
}

// The PRIMARY selection (the middle button's paste) is read apart from the clipboard: a text in
// the clipboard never answers for it, and its own text comes back whole.
TEST_F(Clipboard, PrimaryTextIsThePrimarySelectionOnly) {
  xclip("text/plain", "from the clipboard");
  EXPECT_EQ(ask("clipboard_primary_text"), "ok null");

  const fs::path file = th_.root() / "primary";
  // A three-byte Hangul character, a line break and a control character have to survive unchanged.
  const std::string selected = "selected \xea\xb0\x80 line\none\x03";
  write(file, selected);
  SpawnSpec spec;
  spec.program = "xclip";
  spec.args = {"-quiet", "-selection", "primary", "-i", file.string()};
  spec.out = spec.err = Stdio::Null;
  // Kept apart from owner_, because own() would first end the program that holds the clipboard,
  // and both selections must have an owner at once.
  const pid_t primary = spawn_process(spec).pid;
  ASSERT_GT(primary, 0);
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  for (int i = 0; i < 2000 && XGetSelectionOwner(dpy, XA_PRIMARY) == None; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ask("clipboard_primary_text"), "ok " + json(selected).dump());
  EXPECT_EQ(ask("clipboard_paths"), "ok []");
  ::kill(primary, SIGTERM);
  wait_pid(primary);
}

TEST_F(Clipboard, PasteFileNeverReplacesWhatIsAtItsName) {
  // A fixed time makes the file name predictable: the seconds, then the microseconds padded to six
  // digits, so 42 becomes 000042.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + 42us);
  const fs::path tmp = th_.root() / "tmp";
  const fs::path expected = tmp / "hvn-paste-1700000000-000042.png";
  const fs::path victim = th_.root() / "victim";
  write(victim, "keep");

  // Following this link would overwrite `victim`, so the link itself has to count as a taken name.
  // A regular file at the name is tried next.
  fs::create_symlink(victim, expected);
  EXPECT_EQ(clipboard::write_paste_file("png", at), std::nullopt);
  fs::remove(expected);
  write(expected, "earlier");
  EXPECT_EQ(clipboard::write_paste_file("png", at), std::nullopt);
  EXPECT_EQ(slurp(expected), "earlier");
  EXPECT_EQ(slurp(victim), "keep");

  // With the name free, the same call succeeds, which shows that the earlier refusals came from
  // what stood there.
  fs::remove(expected);
  EXPECT_EQ(clipboard::write_paste_file("png", at), expected.string());
  EXPECT_EQ(slurp(expected), "png");
  EXPECT_EQ(mode_of(expected), 0600u);
}

}  // namespace
}  // namespace hvn::test
