# Shared build rules for Orvane's own targets.
#
#   orvane_engine_library(NAME SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
#       A library of an engine layer: never links Qt (checked at configure time).
#   orvane_qt_library(NAME SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
#       A library of the interface layers, which may link Qt.
#   orvane_test(NAME SOURCES ... [LINKS ...] [QT] [OWN_MAIN] [FIXTURES ...])
#       A GoogleTest executable whose cases are registered with ctest. OWN_MAIN:
#       the sources bring their own main() (one that can act as a worker process).
#       FIXTURES: ctest fixtures (such as "media") made before any of its cases runs.
#   orvane_add_folders(FOLDER ...)
#       Adds the listed subfolders that exist, in order; fails the configure on
#       a subfolder with a CMakeLists.txt that the list does not name.
#   orvane_check_layer_links()
#       Fails the configure when a target of one layer links a target of a
#       layer above it (the order of ORVANE_LAYERS; src/ and tests/ alike).

set_property(GLOBAL PROPERTY ORVANE_ENGINE_TARGETS "")

function(orvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers)
  # GCC 12 at -O3 (Release) reports overlapping copies inside libstdc++'s own
  # string concatenation ("%" + std::string), a known regression of GCC 12 that
  # GCC 13 mends: the warning is left to the compilers that do not misfire on it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# ---- Precompiled headers ----
# Every target of a kind compiles the headers most of its sources read once, in
# a precompiled header of its own, instead of once per source: the standard
# library for all, GoogleTest for the tests, Qt's widgets for the interface.
# A source built with its own compile options (a kernel for one processor) is
# left out, since a precompiled header serves only the flags it was made with.
# The lists hold headers nearly every source reads anyway: a header forced on a
# source can change which function an unqualified call finds (std::quoted from
# <filesystem> is why that one is left out). -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
# builds without them, which shows that every source still names its includes.
set(ORVANE_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdlib> <cstring>
  <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
  <stdexcept> <string> <string_view> <thread> <unordered_map> <unordered_set> <utility> <vector>)
set(ORVANE_PCH_QT
  <QAction> <QApplication> <QColor> <QEvent> <QHBoxLayout> <QIcon> <QKeyEvent> <QLabel>
  <QLineEdit> <QMenu> <QMimeData> <QObject> <QPainter> <QPainterPath> <QPointer> <QString>
  <QTimer> <QToolButton> <QUrl> <QVBoxLayout> <QWidget>)
set(ORVANE_PCH_TEST <gmock/gmock.h> <gtest/gtest.h>)
set(ORVANE_PCH_QT_TEST <QSignalSpy> <QTemporaryDir> <QTest>)
set(ORVANE_QT_TESTS_DIR "${PROJECT_SOURCE_DIR}/tests/ui")

function(_orvane_precompile target)
  target_precompile_headers(${target} PRIVATE ${ARGN})
  # GCC 12 loses, inside a precompiled header, the "#pragma GCC diagnostic"
  # regions by which libstdc++ silences its own false alarms on inlined string
  # copies (GCC 13 keeps them): those warnings are left to builds without one.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
     AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
  # Sources given their own options are known only once their folder is read
  # (a deferred call reads its arguments when it runs, hence the EVAL).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _orvane_precompile_skip_tuned [[${target}]])")
endfunction()

function(_orvane_precompile_skip_tuned target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_source_file_property(options ${source} COMPILE_OPTIONS)
    if(options)
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

function(_orvane_library kind name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  orvane_warnings(${name})
  if(kind STREQUAL "engine")
    set_property(GLOBAL APPEND PROPERTY ORVANE_ENGINE_TARGETS ${name})
    _orvane_precompile(${name} ${ORVANE_PCH_STD})
  else()
    _orvane_precompile(${name} ${ORVANE_PCH_STD} ${ORVANE_PCH_QT})
  endif()
endfunction()

function(orvane_engine_library name)
  _orvane_library(engine ${name} ${ARGN})
endfunction()

function(orvane_qt_library name)
  _orvane_library(qt ${name} ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# The libraries one target names, privately or for its users.
function(_orvane_direct_links target out)
  get_target_property(type ${target} TYPE)
  set(links "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND links ${direct})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND links ${iface})
  endif()
  list(TRANSFORM links REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
  set(${out} ${links} PARENT_SCOPE)
endfunction()

# Walks the link graph of one target and collects every library name it reaches.
function(_orvane_collect_links target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(TARGET ${current})
      get_target_property(aliased ${current} ALIASED_TARGET)
      if(aliased)
        list(APPEND todo ${aliased})
      endif()
      _orvane_direct_links(${current} links)
      list(APPEND todo ${links})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(orvane_check_engine_targets)
  get_property(targets GLOBAL PROPERTY ORVANE_ENGINE_TARGETS)
  foreach(target IN LISTS targets)
    _orvane_collect_links(${target} reached)
    foreach(lib IN LISTS reached)
      if(lib MATCHES "^Qt[0-9]*::" OR lib MATCHES "(^|/)libQt[0-9]")
        message(FATAL_ERROR "Engine library ${target} links ${lib}; engine layers must not use Qt.")
      endif()
    endforeach()
  endforeach()
endfunction()

function(orvane_test name)
  cmake_parse_arguments(ARG "QT;OWN_MAIN" "" "SOURCES;LINKS;FIXTURES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Where files made once for the whole suite live (tests/extract/media_fixtures.h).
  target_compile_definitions(${name} PRIVATE ORVANE_TEST_BUILD_DIR="${PROJECT_BINARY_DIR}")
  set(fixture_properties "")
  if(ARG_FIXTURES)
    set(fixture_properties FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gmock GTest::gtest)
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    _orvane_precompile(${name} ${ORVANE_PCH_STD} ${ORVANE_PCH_TEST} ${ORVANE_PCH_QT} ${ORVANE_PCH_QT_TEST})
    # A helper borrowed from the engine's tests (from another folder, outside
    # tests/ui) is no Qt code: Qt's keywords (signals, slots) would break the C
    # headers it reads, such as GLib's.
    foreach(source IN LISTS ARG_SOURCES)
      cmake_path(ABSOLUTE_PATH source OUTPUT_VARIABLE path NORMALIZE)
      cmake_path(IS_PREFIX CMAKE_CURRENT_SOURCE_DIR "${path}" NORMALIZE own)
      cmake_path(IS_PREFIX ORVANE_QT_TESTS_DIR "${path}" NORMALIZE interface)
      if(NOT own AND NOT interface)
        set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  else()
    _orvane_precompile(${name} ${ORVANE_PCH_STD} ${ORVANE_PCH_TEST})
  endif()
  if(NOT ARG_QT AND NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  orvane_warnings(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # One OpenMP thread: the OCR library's spinning threads would otherwise
    # starve the tests running beside them.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "OMP_THREAD_LIMIT=set:1"
               ${fixture_properties})
endfunction()

# ---- Layers ----
# A target belongs to the layer of the folder it is made in: the first folder
# under src/ or tests/. Folders outside those two (bench/, the program in src/
# itself) belong to no layer and may link every layer.

function(orvane_add_folders)
  file(GLOB entries RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(entry IN LISTS entries)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${entry}/CMakeLists.txt" AND NOT entry IN_LIST ARGN)
      file(RELATIVE_PATH here "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${entry}")
      message(FATAL_ERROR "${here} is named in no folder list (ORVANE_LAYERS in the top CMakeLists.txt, "
                          "or its parent's list): add it there, or correct its name.")
    endif()
  endforeach()
  # Named but not made yet: a layer's folder comes with its first library.
  foreach(folder IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt")
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()

# The rank of `dir`'s layer in ORVANE_LAYERS, or -1 outside every layer.
function(_orvane_layer_rank dir out)
  set(rank -1)
  foreach(root src tests)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}/${root}" "${dir}")
    if(relative MATCHES "^([^/.][^/]*)/?")
      list(FIND ORVANE_LAYERS "${CMAKE_MATCH_1}" rank)
      break()
    endif()
  endforeach()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

function(_orvane_folder_targets dir out)
  get_property(found DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _orvane_folder_targets("${subdir}" more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(orvane_check_layer_links)
  _orvane_folder_targets("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(dir ${target} SOURCE_DIR)
    _orvane_layer_rank("${dir}" rank)
    if(rank LESS 0)
      continue()
    endif()
    list(GET ORVANE_LAYERS ${rank} layer)
    _orvane_direct_links(${target} links)
    foreach(link IN LISTS links)
      if(NOT TARGET ${link})
        continue()
      endif()
      get_target_property(aliased ${link} ALIASED_TARGET)
      if(aliased)
        set(link ${aliased})
      endif()
      get_target_property(imported ${link} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(linkDir ${link} SOURCE_DIR)
      _orvane_layer_rank("${linkDir}" linkRank)
      if(linkRank GREATER rank)
        list(GET ORVANE_LAYERS ${linkRank} linkLayer)
        message(FATAL_ERROR "${target} (layer ${layer}) links ${link} (layer ${linkLayer}); "
                            "a layer may link only the layers below it (ORVANE_LAYERS).")
      endif()
    endforeach()
  endforeach()
endfunction()
