/*
 * Looks up files in a built-in table by exact path, unpacks their Brotli data and names the MIME
 * type for a path. The table is only read; decode returns a fresh string each time.
 */
#include "core/assets.h"

#include <brotli/decode.h>

namespace tovrin::assets {

std::span<const Asset> all() { return {kTable, kTableSize}; }

const Asset* find(std::string_view path) {
  for (const Asset& a : all())
    if (path == a.path) return &a;
  return nullptr;
}

// The recorded decoded size sets the buffer, so data that would unpack to more fails in the
// decoder, and data that unpacks to less fails the size comparison.
Result<std::string> decode(const Asset& asset) {
  std::string out(asset.decoded_size, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(asset.size, asset.data, &size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != asset.decoded_size)
    return fail(std::string("could not decompress ") + asset.path);
  return out;
}

// Goes by the ending alone and minds case: "a.css" is text/css, while "a.CSS" falls through to the
// general binary type.
std::string mime_type(std::string_view path) {
  auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".txt") || ends(".md")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace tovrin::assets
