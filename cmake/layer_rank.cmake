# The layer a file or folder belongs to, shared by the build (Orvane.cmake) and
# the include check (check_layer_includes.cmake, run as a script).
#
# ORVANE_LAYERS lists the layers bottom to top. A layer is a folder under src/
# ("store") or, where one folder holds several ordered layers, a folder within
# it ("ui/kit"). Under src/ a path belongs to the layer its folders name most
# closely. A test sits above what it tests: under tests/ a path belongs to its
# first folder's layer, and a folder split into layers ("ui") counts as its top
# one, since its tests drive the lower folders through the real window.

# The folders under `parent` ("" for src/ itself) in the layer order: "ui" for
# the top, "kit;sidebar;…" for "ui".
function(orvane_layer_folders layers parent out)
  set(folders "")
  foreach(layer IN LISTS layers)
    if(parent STREQUAL "")
      string(REGEX REPLACE "/.*" "" folder "${layer}")
    elseif(layer MATCHES "^${parent}/([^/]+)")
      set(folder "${CMAKE_MATCH_1}")
    else()
      continue()
    endif()
    if(NOT folder IN_LIST folders)
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# The rank in `layers` of `relative`, a path under src/ (`root` "src") or tests/
# (`root` "tests"), or -1 where it belongs to no layer.
function(orvane_layer_rank layers root relative out)
  set(rank -1)
  if(relative MATCHES "^([^/.][^/]*)(/([^/]+)/)?")
    set(first "${CMAKE_MATCH_1}")
    set(second "${CMAKE_MATCH_3}")
    list(FIND layers "${first}" rank)
    if(rank LESS 0 AND root STREQUAL "src" AND second)
      list(FIND layers "${first}/${second}" rank)
    elseif(rank LESS 0 AND root STREQUAL "tests")
      set(index 0)
      foreach(layer IN LISTS layers)
        if(layer MATCHES "^${first}/")
          set(rank ${index})
        endif()
        math(EXPR index "${index} + 1")
      endforeach()
    endif()
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()
