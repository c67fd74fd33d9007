// The embedded front-end assets: lookup by key, the URL scheme's resolver and MIME types.
#pragma once

#include "frontend/asset_data.h"
#include "frontend/script_hash.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvn {

class AssetTable {
 public:
  explicit AssetTable(AssetTableData data) : data_(data) {}
  static const AssetTable& embedded();

  // The decompressed bytes of the asset with this key ("/index.html"), or nullopt.
  std::optional<std::string> lookup(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::vector<std::string> keys() const;
  std::vector<std::string> script_hashes() const;

  struct Resolved {
    std::string path;  // the key that was served, without the leading "/"
    std::string bytes;
    std::string mime;
  };
  // The scheme's resolver: drop one trailing "/", percent-decode, empty → "index.html", drop the
  // leading "/"; then the path, path + ".html", path + "/index.html", "index.html". The error
  // text "asset not found: <path>" when nothing is found.
  std::optional<Resolved> resolve(std::string_view request_path, std::string* error = nullptr) const;

 private:
  const AssetEntry* find(std::string_view key) const;
  AssetTableData data_;
};

// The MIME type for a served file, from its extension and, for unknown extensions, its content.
std::string mime_type_for(std::string_view path, std::string_view bytes);

}  // namespace hvn
