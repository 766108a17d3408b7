# Build step: the chat's table of help pages from guides/[0-9]*-*.md, in the
# order of their numbers, each page's title from its level-one heading and
# its text byte for byte (the same files the page's Help is built from).
#
# usage: cmake -DGUIDES_DIR=<guides> -DOUT=<file.cpp> -P gen_help.cmake
include("${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake")
file(GLOB guides RELATIVE "${GUIDES_DIR}" "${GUIDES_DIR}/[0-9]*-*.md")
set(numbered "")
foreach(name IN LISTS guides)
  string(REGEX MATCH "^[0-9]+" number "${name}")
  string(LENGTH "${number}" digits)
  math(EXPR width "8 - ${digits}")
  string(SUBSTRING "00000000" 0 ${width} pad)
  list(APPEND numbered "${pad}${number}|${name}")
endforeach()
list(SORT numbered)
set(entries "")
foreach(item IN LISTS numbered)
  string(REGEX REPLACE "^[0-9]+\\|" "" name "${item}")
  file(READ "${GUIDES_DIR}/${name}" first LIMIT 4096)
  string(REGEX MATCH "^#[ \t]+([^\r\n]*)" heading "${first}")
  string(STRIP "${CMAKE_MATCH_1}" title)
  if(title STREQUAL "")
    message(FATAL_ERROR "${name}: the first line is not a level-one heading with the title")
  endif()
  text_literal("${GUIDES_DIR}/${name}" text)
  file(WRITE "${OUT}.title" "${title}")
  text_literal("${OUT}.title" title_text)
  file(REMOVE "${OUT}.title")
  string(APPEND entries "    {${title_text}, ${text}},\n")
endforeach()
set(content "// Generated from guides/ at build time; do not edit.
#include \"chat/help.h\"

namespace tovrin::chat {

const std::vector<HelpPage>& help_pages() {
  static const std::vector<HelpPage> pages = {
${entries}  };
  return pages;
}

}  // namespace tovrin::chat
")
write_if_changed("${OUT}" "${content}")
