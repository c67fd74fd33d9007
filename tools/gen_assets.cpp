// Build-time generator of the embedded asset table.
//
// gen_assets <frontend root> <out.cpp> <out.bin> [<vendor manifest> <node_modules> [<generated root>]]
// Walks the front-end folder, adds the published library files the manifest names (lines of
// "<asset key> <path under node_modules>", "#" comments and blank lines skipped) and the files of
// the folder of assets made at build time (keyed like the front-end folder's), compresses every
// file as one Brotli stream, writes the compressed
// bytes back to back into <out.bin> and a C++ source with the sorted index (key, offset, length)
// and the script hashes ('sha256-<base64>' of each .js/.mjs file with CR LF and lone CR turned
// into LF). The source pulls the blob in with .incbin, so large fonts cost no compile time.
#include "frontend/script_hash.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Formats that are compressed already: the highest quality costs seconds per megabyte on them and
// gains nothing, so they get a fast one (still one Brotli stream, like every asset).
bool precompressed(const fs::path& p) {
  static const std::string kExts[] = {".woff2", ".woff", ".png", ".jpg", ".jpeg", ".gif", ".webp", ".avif"};
  return std::find(std::begin(kExts), std::end(kExts), p.extension().string()) != std::end(kExts);
}

std::string compress(const std::string& data, int quality) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             data.size(), reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "brotli compression failed\n";
    std::exit(1);
  }
  out.resize(out_size);
  return out;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct Item {
  std::string key;
  fs::path path;
};

// Adds every file under `root`, keyed by its path inside it.
void add_tree(const fs::path& root, std::vector<Item>& items) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    items.push_back({"/" + fs::relative(entry.path(), root).generic_string(), entry.path()});
  }
}

// Adds the manifest's files; a missing one means the packages were not installed. A line whose key
// and path both end in "/" names a folder of ES modules that import one another: every ".js" file
// under it is added under the key followed by its path inside the folder.
bool add_vendor_files(const fs::path& manifest, const fs::path& modules, std::vector<Item>& items) {
  std::ifstream in(manifest);
  if (!in) {
    std::cerr << "cannot read " << manifest << "\n";
    return false;
  }
  std::string line;
  bool ok = true;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, rel;
    if (!(fields >> key) || key[0] == '#') continue;
    if (!(fields >> rel) || key[0] != '/' || key.ends_with('/') != rel.ends_with('/')) {
      std::cerr << manifest.string() << ": malformed line: " << line << "\n";
      ok = false;
      continue;
    }
    const fs::path src = modules / rel;
    if (rel.ends_with('/')) {
      size_t found = 0;
      if (fs::is_directory(src)) {
        for (const auto& entry : fs::recursive_directory_iterator(src)) {
          if (!entry.is_regular_file() || entry.path().extension() != ".js") continue;
          items.push_back({key + fs::relative(entry.path(), src).generic_string(), entry.path()});
          ++found;
        }
      }
      if (found == 0) {
        std::cerr << "no modules in " << src.string() << " (run scripts/install-deps)\n";
        ok = false;
      }
      continue;
    }
    if (!fs::is_regular_file(src)) {
      std::cerr << "missing " << src.string() << " (run scripts/install-deps)\n";
      ok = false;
      continue;
    }
    items.push_back({key, src});
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6 && argc != 7) {
    std::cerr << "usage: gen_assets <frontend root> <out.cpp> <out.bin> [<vendor manifest> <node_modules> "
                 "[<generated root>]]\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  std::vector<Item> items;
  add_tree(argv[1], items);
  if (argc >= 6 && !add_vendor_files(argv[4], argv[5], items)) return 1;
  if (argc == 7) add_tree(argv[6], items);
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
  const auto twin = std::adjacent_find(items.begin(), items.end(),
                                       [](const Item& a, const Item& b) { return a.key == b.key; });
  if (twin != items.end()) {
    std::cerr << "two files for the asset " << twin->key << "\n";
    return 1;
  }

  // The fonts and the developer tools make the table large and the highest quality is slow, so the
  // files are compressed on every core (the output does not depend on the order they finish in),
  // and each compressed stream is kept beside the blob under the digest of its input and quality:
  // a rebuild after a change of a few front-end files compresses only those.
  const fs::path cache = fs::path(std::string(argv[3]) + ".cache");
  fs::create_directories(cache);
  std::vector<std::string> raw(items.size()), packed_all(items.size()), cached(items.size());
  std::atomic<size_t> next{0};
  {
    std::vector<std::jthread> workers;
    const size_t n = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, items.size() ? items.size() : 1);
    for (size_t w = 0; w < n; ++w) {
      workers.emplace_back([&] {
        for (size_t i; (i = next++) < items.size();) {
          raw[i] = read_all(items[i].path);
          const int quality = precompressed(items[i].path) ? 5 : BROTLI_MAX_QUALITY;
          unsigned char digest[crypto_hash_sha256_BYTES];
          const std::string input = std::to_string(quality) + ":" + raw[i];
          crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
          char hex[sizeof digest * 2 + 1];
          sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
          cached[i] = hex;
          const fs::path hit = cache / cached[i];
          if (fs::is_regular_file(hit)) {
            packed_all[i] = read_all(hit);
            continue;
          }
          packed_all[i] = compress(raw[i], quality);
          const fs::path part = cache / (cached[i] + ".part");
          std::ofstream(part, std::ios::binary | std::ios::trunc) << packed_all[i];
          fs::rename(part, hit);
        }
      });
    }
  }
  // Streams of inputs no longer in the table are dropped, so the cache stays the table's size.
  for (const auto& e : fs::directory_iterator(cache)) {
    if (std::find(cached.begin(), cached.end(), e.path().filename().string()) == cached.end()) fs::remove(e.path());
  }

  std::ofstream blob(argv[3], std::ios::binary | std::ios::trunc);
  std::ostringstream index, hashes;
  size_t offset = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    const std::string& data = raw[i];
    const std::string& packed = packed_all[i];
    blob.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    index << "    {" << c_string(item.key) << ", " << offset << "u, " << packed.size() << "u, "
          << data.size() << "u},\n";
    offset += packed.size();
    const std::string ext = item.path.extension().string();
    if (ext == ".js" || ext == ".mjs") hashes << "    " << c_string(hvn::script_hash_of(data)) << ",\n";
  }
  blob.close();

  std::ofstream out(argv[2], std::ios::trunc);
  out << "// Generated by tools/gen_assets from the front-end folder. Do not edit.\n"
      << "#include \"frontend/asset_data.h\"\n\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n.global hvn_asset_blob\\nhvn_asset_blob:\\n"
      << ".incbin \\\"" << fs::absolute(argv[3]).string() << "\\\"\\n.byte 0\\n.previous\\n\");\n"
      << "extern \"C\" const unsigned char hvn_asset_blob[];\n\n"
      << "namespace hvn {\n\n"
      << "static const AssetEntry kEntries[] = {\n"
      << index.str() << "};\n\n"
      << "static const char* const kScriptHashes[] = {\n"
      << hashes.str() << "    nullptr,\n};\n\n"
      << "AssetTableData asset_table_data() {\n"
      << "  return {kEntries, sizeof kEntries / sizeof kEntries[0], hvn_asset_blob, kScriptHashes,\n"
      << "          sizeof kScriptHashes / sizeof kScriptHashes[0] - 1};\n"
      << "}\n\n}  // namespace hvn\n";
  return 0;
}
