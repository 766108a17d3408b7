# Build step: the stock staff members' texts from stock-staff/, every file
# below it by its path there, its text byte for byte.
#
# usage: cmake -DSTOCK_DIR=<stock-staff> -DOUT=<file.cpp> -P gen_stock_staff.cmake
include("${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake")
file(GLOB_RECURSE texts RELATIVE "${STOCK_DIR}" "${STOCK_DIR}/*")
list(SORT texts)
set(entries "")
foreach(name IN LISTS texts)
  text_literal("${STOCK_DIR}/${name}" text)
  string(APPEND entries "      {\"${name}\", ${text}},\n")
endforeach()
set(content "// Generated from stock-staff/ at build time; do not edit.
#include \"staff/stock_texts.h\"

#include <utility>

namespace tovrin::staff {

std::string_view stock_text(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> texts[] = {
${entries}  };
  for (const auto& [name, text] : texts)
    if (name == path) return text;
  return {};
}

}  // namespace tovrin::staff
")
write_if_changed("${OUT}" "${content}")
