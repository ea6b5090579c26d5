# Checks that every source file under src/ and tests/ includes our headers only
# from its own layer or the layers below it:
#   cmake -DLAYERS="base;platform;…" -DROOT=<source folder> -P check_layer_includes.cmake
# A file's layer is its first folder under src/ or tests/; files directly in
# src/ or tests/ (the program, shared test mains) sit above every layer.
# Prints each upward include and each file in a folder no layer names, and
# fails when there is any.

set(problems 0)
foreach(root src tests)
  file(GLOB_RECURSE files RELATIVE "${ROOT}/${root}" "${ROOT}/${root}/*.h" "${ROOT}/${root}/*.cpp")
  list(SORT files)
  foreach(file IN LISTS files)
    if(NOT file MATCHES "^([^/]+)/")
      continue()
    endif()
    set(layer "${CMAKE_MATCH_1}")
    list(FIND LAYERS "${layer}" rank)
    if(rank LESS 0)
      message("${root}/${file}: its folder ${layer}/ is no layer of ORVANE_LAYERS")
      math(EXPR problems "${problems} + 1")
      continue()
    endif()
    file(STRINGS "${ROOT}/${root}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"([^/\"]+)/[^\"]*\"" included "${line}")
      set(target "${CMAKE_MATCH_1}")
      list(FIND LAYERS "${target}" targetRank)
      if(targetRank GREATER rank)
        message("${root}/${file}: ${layer} includes ${included} of ${target}, a layer above it")
        math(EXPR problems "${problems} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} include(s) break the layer order: a layer uses only the layers below it.")
endif()
list(LENGTH LAYERS count)
message("Every include names its own layer or one below it (${count} layers).")
