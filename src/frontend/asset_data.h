// The raw embedded asset table, as generated at build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

struct AssetEntry {
  const char* key;      // "/index.html"
  uint32_t offset;      // into the blob
  uint32_t length;      // compressed length
  uint32_t size;        // uncompressed length
};

struct AssetTableData {
  const AssetEntry* entries;  // sorted by key (byte order)
  size_t count;
  const unsigned char* blob;  // Brotli streams back to back
  const char* const* script_hashes;
  size_t hash_count;
};

AssetTableData asset_table_data();

}  // namespace hvn
