/*
 * Serves front-end files from a read-only table of Brotli streams sorted by key. resolve turns a
 * request path into candidate keys, lookup finds each by binary search and decompresses it, and
 * mime_type_for labels the result. Nothing is cached: each successful lookup decodes into a new
 * string.
 */
#include "frontend/assets.h"

#include "base/text.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace hvn {

const AssetTable& AssetTable::embedded() {
  static const AssetTable table(asset_table_data());
  return table;
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  const AssetEntry* begin = data_.entries;
  const AssetEntry* end = data_.entries + data_.count;
  const AssetEntry* it = std::lower_bound(
      begin, end, key, [](const AssetEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
  // lower_bound stops at the first key not less than the wanted one, so equality must still be
  // checked: with "/a" and "/c", a search for "/b" lands on "/c".
  if (it == end || std::string_view(it->key) != key) return nullptr;
  return it;
}

bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  std::string out(e->size, '\0');
  // In: the buffer's capacity; out: the bytes written. A stream that fails to decode or comes out
  // shorter than the table says counts as absent, so resolve moves on to its next candidate.
  size_t decoded = out.size();
  if (BrotliDecoderDecompress(e->length, data_.blob + e->offset, &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != e->size) {
    return std::nullopt;
  }
  return out;
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < data_.count; ++i) out.emplace_back(data_.entries[i].key);
  return out;
}

std::vector<std::string> AssetTable::script_hashes() const {
  return {data_.script_hashes, data_.script_hashes + data_.hash_count};
}

std::optional<AssetTable::Resolved> AssetTable::resolve(std::string_view request_path,
                                                        std::string* error) const {
  std::string_view p = request_path;
  // Done before decoding, so an encoded slash at the end, as in "/docs%2F", is kept.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // "/docs/" tries "docs", "docs.html", "docs/index.html", then "index.html". An unknown path
  // therefore gets the front page, and the error below arises only when that cannot be read
  // either.
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (auto bytes = lookup("/" + candidate)) {
      Resolved r{candidate, std::move(*bytes), {}};
      r.mime = mime_type_for(candidate, r.bytes);
      return r;
    }
  }
  if (error) *error = "asset not found: " + path;
  return std::nullopt;
}

std::string mime_type_for(std::string_view path, std::string_view bytes) {
  struct Ext {
    std::string_view ext, mime;
  };
  static constexpr Ext kTypes[] = {
      {".html", "text/html"},          {".htm", "text/html"},
      {".js", "text/javascript"},      {".mjs", "text/javascript"},
      {".css", "text/css"},            {".json", "application/json"},
      {".svg", "image/svg+xml"},       {".png", "image/png"},
      {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},           {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},          {".ttf", "font/ttf"},
      {".otf", "font/otf"},            {".wasm", "application/wasm"},
      {".txt", "text/plain"},          {".map", "application/json"},
      {".xml", "application/xml"},     {".csv", "text/csv"},
  };
  const size_t slash = path.rfind('/');
  // Only the last path segment is searched for a dot, so "v1.2/readme" has no extension and its
  // content decides.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    // "LOGO.PNG" matches ".png". The unsigned char parameter matters: tolower is undefined for
    // negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& t : kTypes) {
      if (t.ext == ext) return std::string(t.mime);
    }
  }
  // Unknown extension: sniff a few well-known signatures.
  auto starts = [&](std::string_view sig) { return bytes.substr(0, sig.size()) == sig; };
  // Content shorter than a signature simply does not match.
  if (starts("\x89PNG")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  if (starts("wOF2")) return "font/woff2";
  if (starts("<!DOCTYPE html") || starts("<!doctype html") || starts("<html")) return "text/html";
  if (starts("{") || starts("[")) return "application/json";
  return "application/octet-stream";
}

}  // namespace hvn
