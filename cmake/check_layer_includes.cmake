# Checks that every source file under src/ and tests/ includes our headers only
# from its own layer or the layers below it:
#   cmake -DLAYERS="base;platform;…" -DROOT=<source folder> -P check_layer_includes.cmake
# A file's layer is the folder under src/ or tests/ that layer_rank.cmake names
# (ui/kit for src/ui/kit/theme.h); files directly in src/ or tests/ (the
# program, shared test mains) sit above every layer.
# Prints each upward include and each file in a folder no layer names, and
# fails when there is any.

include("${CMAKE_CURRENT_LIST_DIR}/layer_rank.cmake")

set(problems 0)
foreach(root src tests)
  file(GLOB_RECURSE files RELATIVE "${ROOT}/${root}" "${ROOT}/${root}/*.h" "${ROOT}/${root}/*.cpp")
  list(SORT files)
  foreach(file IN LISTS files)
    if(NOT file MATCHES "^([^/]+)/")
      continue()
    endif()
    orvane_layer_rank("${LAYERS}" ${root} "${file}" rank)
    if(rank LESS 0)
      message("${root}/${file}: its folder is no layer of ORVANE_LAYERS")
      math(EXPR problems "${problems} + 1")
      continue()
    endif()
    list(GET LAYERS ${rank} layer)
    file(STRINGS "${ROOT}/${root}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^/\"]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"(([^/\"]+)/[^\"]*)\"" included "${line}")
      set(included "${CMAKE_MATCH_1}")
      orvane_layer_rank("${LAYERS}" src "${included}" targetRank)
      if(targetRank GREATER rank)
        list(GET LAYERS ${targetRank} target)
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
