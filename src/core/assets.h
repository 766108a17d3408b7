// The page compiled into the executable: Brotli-compressed files by path,
// decompressed as they are served.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovrin::assets {

struct Asset {
  const char* path;            // from the page's root, e.g. "/index.html"
  const unsigned char* data;   // Brotli stream
  std::size_t size;
  std::size_t decoded_size;
};

// Filled in by the build from the page.
extern const Asset kTable[];
extern const std::size_t kTableSize;
// 'sha256-…' sources of theme-boot.js and of the main script (nullptr when
// the page was built without them).
extern const char* const kIndexScriptHashes[2];

std::span<const Asset> all();
const Asset* find(std::string_view path);
Result<std::string> decode(const Asset& asset);
std::string mime_type(std::string_view path);

}  // namespace tovrin::assets
