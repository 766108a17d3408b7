# Loaded into the engine's own build (CMAKE_PROJECT_INCLUDE): its model
# builders, many small files that each parse the same heavy headers, compile
# in batches of 16, one unit a batch. The rest of the engine compiles file by
# file as its own build has it, and so do two builders that define a helper
# of the same name.
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _engine_model_batches)
function(_engine_model_batches)
  set_target_properties(llama PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  get_target_property(sources llama SOURCES)
  get_target_property(dir llama SOURCE_DIR)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" OUTPUT_VARIABLE path)
    if(NOT path MATCHES "/src/models/" OR path MATCHES "/(gemma3n|gemma4)\\.cpp$")
      set_source_files_properties("${path}" TARGET_DIRECTORY llama PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
