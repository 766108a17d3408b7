# Helpers of the build steps that compile text files into the executable.

# Sets `out` to a C++ std::string_view expression holding the bytes of the
# file at `path` exactly, every byte written as a hexadecimal escape.
function(text_literal path out)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR length "${hex_length} / 2")
  set(${out} "std::string_view(\"${escaped}\", ${length})" PARENT_SCOPE)
endfunction()

# Writes `content` to `path` unless it already holds exactly that, so an
# unchanged text does not make the build compile it again.
function(write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()
