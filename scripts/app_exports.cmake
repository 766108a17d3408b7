# The version script of the application module: it exports its entry and
# the functions the window module takes from it (the window module's
# undefined symbols that name our namespace), nothing else. Run with
# -DNM=<nm> -DWINDOW=<tovrin-window.so> -DOUT=<map>; the map is rewritten
# only when the list changes, so the module is linked again only then.
execute_process(COMMAND "${NM}" -D --undefined-only --format=posix "${WINDOW}"
  OUTPUT_VARIABLE undefined COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "_Z[^ \n]*6tovrin[^ \n]*" taken "${undefined}")
list(REMOVE_DUPLICATES taken)
list(SORT taken)
list(JOIN taken ";\n    " lines)
set(map "{\n  global:\n    tovrin_app_run;\n")
if(lines)
  string(APPEND map "    ${lines};\n")
endif()
string(APPEND map "  local: *;\n};\n")
file(WRITE "${OUT}.new" "${map}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
