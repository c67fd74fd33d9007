// The embedded asset table: the resolver's fallback chain, MIME types, bytes and script hashes.
#include "base/files.h"
#include "frontend/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace hvn {
namespace {

namespace fs = std::filesystem;
// Compares the asset table compiled into the program with the files on disk that it was built
// from. The expected content comes from three places: the frontend folder, the build's generated
// folder, and the installed library files that vendor_files reads from a listing. One test checks
// how request paths resolve, one checks bytes, completeness and MIME types, and one checks the
// script hashes. The source and build folders must still be present when the tests run, because
// their paths are fixed at compile time.
const fs::path kFrontend = fs::path(HVN_SOURCE_DIR) / "frontend";
const fs::path kVendor = fs::path(HVN_SOURCE_DIR) / "vendor";
// Assets the build makes from the installed packages (fonts, editor bundle, icon table, ...).
const fs::path kGenerated = fs::path(HVN_BUILD_DIR) / "src" / "frontend" / "generated";

// The published library files the build adds: asset key -> installed file (a folder line adds the
// folder's .js files).
std::vector<std::pair<std::string, fs::path>> vendor_files() {
  std::vector<std::pair<std::string, fs::path>> out;
  std::ifstream in(kVendor / "assets.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, rel;
    // Skips lines with fewer than two fields and lines whose key has no leading slash. Extraction
    // fails on an empty field, so key[0] is read only when key has a character.
    if (!(fields >> key >> rel) || key[0] != '/') continue;
    const fs::path src = kVendor / "node_modules" / rel;
    if (!rel.ends_with('/')) {
      out.emplace_back(key, src);
      continue;
    }
    for (const auto& e : fs::recursive_directory_iterator(src)) {
      // The relative path is appended with no separator, so the key on a folder line must itself
      // end in a slash.
      if (e.is_regular_file() && e.path().extension() == ".js")
        out.emplace_back(key + fs::relative(e.path(), src).generic_string(), e.path());
    }
  }
  return out;
}

TEST(Assets, ResolverFallbackChain) {
  const auto& t = AssetTable::embedded();
  struct Case {
    const char* request;
    const char* served;
  };
  // "/settings" names no file of its own and gets the index page, as a page route would. "%6D" is
  // a percent-encoded "m", so that request must be decoded before the lookup.
  const Case cases[] = {
      {"/", "index.html"},        {"", "index.html"},           {"/index.html", "index.html"},
      {"/settings", "index.html"}, {"/js/main.js", "js/main.js"}, {"/js/main.js/", "js/main.js"},
      {"/js/%6Dain.js", "js/main.js"}, {"/index", "index.html"},
  };
  for (const auto& c : cases) {
    auto r = t.resolve(c.request);
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->path, c.served) << c.request;
  }
  std::string error;
  // With no entries there is not even an index page to fall back on, so resolve fails and the
  // error gives the path without its leading slash.
  AssetTable empty(AssetTableData{nullptr, 0, nullptr, nullptr, 0});
  EXPECT_FALSE(empty.resolve("/x/y.js", &error));
  EXPECT_EQ(error, "asset not found: x/y.js");
}

TEST(Assets, EveryFileIsServedByteIdenticalWithItsType) {
  const auto& t = AssetTable::embedded();
  size_t files = 0;
  for (const fs::path& root : {kFrontend, kGenerated}) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      ++files;
      const std::string key = "/" + fs::relative(e.path(), root).generic_string();
      auto bytes = t.lookup(key);
      ASSERT_TRUE(bytes) << key;
      EXPECT_EQ(*bytes, *read_file(e.path())) << key;
    }
  }
  const auto vendor = vendor_files();
  ASSERT_FALSE(vendor.empty());
  for (const auto& [key, path] : vendor) {
    auto bytes = t.lookup(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, *read_file(path)) << key;
  }
  // Each file was found above, so equal counts mean the table holds nothing extra. A key supplied
  // by two of the sources would also break this sum.
  EXPECT_EQ(t.keys().size(), files + vendor.size());
  EXPECT_EQ(t.resolve("/js/main.js")->mime, "text/javascript");
  EXPECT_EQ(t.resolve("/vendor/xterm/xterm.css")->mime, "text/css");
  // Module folders keep their layout, so that the modules' relative imports resolve.
  EXPECT_EQ(t.resolve("/vendor/noble/curves/abstract/edwards.js")->mime, "text/javascript");
  EXPECT_EQ(t.resolve("/")->mime, "text/html");
  EXPECT_EQ(t.resolve("/fonts/PretendardVariable.woff2")->mime, "font/woff2");
  EXPECT_EQ(t.resolve("/vendor/issue-editor/tiptap.js")->mime, "text/javascript");
  // The first call has no content to look at, so the extension decides; the second has no
  // extension, so the leading bytes decide.
  EXPECT_EQ(mime_type_for("fonts/a.woff2", ""), "font/woff2");
  EXPECT_EQ(mime_type_for("blob", "\x89PNG\r\n"), "image/png");
}

TEST(Assets, ScriptHashes) {
  // Line endings are normalised before hashing: both "\r\n" and a lone "\r" count as "\n".
  EXPECT_EQ(script_hash_of("a\r\nb\rc\n"), script_hash_of("a\nb\nc\n"));
  EXPECT_EQ(script_hash_of(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // Built in the order of keys(), so the comparison below checks the order of the hashes as well
  // as their values.
  std::vector<std::string> expected;
  for (const auto& key : AssetTable::embedded().keys()) {
    if (key.ends_with(".js") || key.ends_with(".mjs"))
      expected.push_back(script_hash_of(*AssetTable::embedded().lookup(key)));
  }
  EXPECT_EQ(AssetTable::embedded().script_hashes(), expected);
}

}  // namespace
}  // namespace hvn
