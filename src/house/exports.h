// The house exports: the stand-alone house page made from the viewer
// template, the pictures and clips the page draws (checked and stripped of
// anything that could carry hidden data), and the room scanner's store page.
// Included by house.h, the folder's public header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tovrin::house {

// The viewer template's place in the resource folder, and its house slot.
inline constexpr std::string_view viewer_template = "viewer/house-viewer.html";
inline constexpr std::string_view house_slot_opener = R"(<script id="tovrin-house" type="application/json">)";
inline constexpr std::string_view house_slot_closer = "</script>";

// Base64 texts of this many characters or more are refused (about 100 MiB).
inline constexpr std::uint64_t export_data_limit = 139'810'137;

// The page `template_text` becomes with `payload_json` in its house slot:
// everything between the first opener and the first closer after it is
// replaced by the payload with each "<" written as \u003c, so nothing in it
// can end the script element. Fails when the slot or its closer is missing.
Result<std::string> fill_house_slot(std::string_view template_text, std::string_view payload_json);

// Writes the house page at `rel` in ~/Tovrin (its lower-cased name must end
// in ".html"), from the template found in `resource_dir`, through
// files::save_edited_file with no earlier version expected. The full path;
// nothing is written on any failure.
Result<std::string> export_house_page(std::string_view payload_json, std::string_view rel,
                                      const std::filesystem::path& resource_dir);

// The PNG with only the chunks that draw the picture (up to IEND, trailing
// bytes dropped), or the check's failure text.
Result<std::string> strip_png(std::string_view bytes);

// The MP4 walked box by box: creation and modification times of mvhd, tkhd
// and mdhd zeroed (such a box that ends by its version and flags has none
// and is kept as it is; one that ends inside its times is refused), udta
// and meta renamed "free" and zero-filled, sizes and layout kept. Every offset is worked out in 64 bits, and a box that does
// not fit its container is refused, so no box leads the walk outside the
// data.
Result<std::string> strip_mp4(std::string bytes);

// Checks the stem, the size, the Base64 and the kind ("png" or "mp4") in that
// order, strips the file, and writes it with write_atomic in ~/Tovrin/Exports
// as STEM.KIND, or STEM-2.KIND, STEM-3.KIND, ... STEM-999.KIND when that is
// taken (the name is made with O_EXCL, so never over an earlier export nor
// one saved at the same time); past those, or on any other error, it fails.
// A failed write leaves nothing in Exports. The full path. `data` is decoded
// in its own storage, so a clip of a hundred megabytes takes no second buffer.
Result<std::string> save_house_export(std::string_view kind, std::string_view stem, std::string data);

// Hands the room scanner's store page (config::room_scanner_store_address)
// to the desktop's opener and waits for it. Fails with the system's text
// when the opener cannot be started, and with "Search for Room Scanner in
// the App Store instead." when it ends in failure.
Status open_room_scanner_page();

}  // namespace tovrin::house
