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
#       layer above it (the order of ORVANE_LAYERS; src/ and tests/ alike), so
#       no two layers, the interface's folders among them, can form a circle.

include("${CMAKE_CURRENT_LIST_DIR}/layer_rank.cmake")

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
# Every target of a kind compiles with the headers most of its sources read
# precompiled, instead of parsed once per source: the standard library for all,
# GoogleTest for the tests, Qt's widgets for the interface. A source built with
# its own compile options (a kernel for one processor) is left out, since a
# precompiled header serves only the flags it was made with.
# The lists hold headers nearly every source reads anyway: a header forced on a
# source can change which function an unqualified call finds (std::quoted from
# <filesystem> is why that one is left out). -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON
# builds without them, which shows that every source still names its includes:
# the sanitizer build (scripts/sanitize, run by CI) is made so.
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
set_property(GLOBAL PROPERTY ORVANE_PCH_TARGETS "")

# A precompiled header is some 140 MB and ten seconds of compiling, so targets
# of one kind share one wherever they compile with the same flags: each group's
# header is made by a target of its own (orvane_pch_<kind>_<n>, in the top
# folder) with the group's flags but the project's own macros, which no
# precompiled header reads. GCC takes a header only when the macros defined
# where it is made are defined where it is used, and those it reads the same,
# and -Winvalid-pch (an error under -Werror) says so where one is not, instead
# of each source quietly parsing the headers again.
function(_orvane_precompile target kind)
  set_property(GLOBAL APPEND PROPERTY ORVANE_PCH_TARGETS ${target})
  set_target_properties(${target} PROPERTIES ORVANE_PCH_KIND ${kind} ORVANE_PCH_HEADERS "${ARGN}")
  _orvane_precompile_warnings(${target})
  # Its links and the sources given their own options are known only once its
  # folder is read (a deferred call reads its arguments when it runs, hence the EVAL).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _orvane_precompile_finish [[${target}]])")
endfunction()

function(_orvane_precompile_warnings target)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  # GCC 12 loses, inside a precompiled header, the "#pragma GCC diagnostic"
  # regions by which libstdc++ silences its own false alarms on inlined string
  # copies (GCC 13 keeps them): those warnings are left to builds without one.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

function(_orvane_precompile_finish target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_source_file_property(options ${source} COMPILE_OPTIONS)
    if(options)
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  _orvane_note_imported(${target})
endfunction()

# A package's imported targets are seen only in the folder that found it, and
# the headers are shared once every folder is read: what the imported targets
# that `target` reaches pass on is noted here, in its folder, for then.
function(_orvane_note_imported target)
  _orvane_usage_targets(${target} used)
  foreach(used_target IN LISTS used)
    if(NOT TARGET "${used_target}")
      continue()
    endif()
    get_target_property(imported ${used_target} IMPORTED)
    if(NOT imported)
      continue()
    endif()
    foreach(property INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_DEFINITIONS INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${used_target} ${property})
      if(NOT value)
        set(value "")
      endif()
      set_property(GLOBAL PROPERTY "ORVANE_IMPORTED_${used_target}_${property}" "${value}")
    endforeach()
    set_property(GLOBAL PROPERTY "ORVANE_IMPORTED_${used_target}" ON)
  endforeach()
endfunction()

# A usage property of the target `name`: read from it where it is seen, else
# from what _orvane_note_imported noted of it.
function(_orvane_usage_property name property out)
  if(TARGET "${name}")
    get_target_property(value ${name} ${property})
  else()
    get_property(value GLOBAL PROPERTY "ORVANE_IMPORTED_${name}_${property}")
  endif()
  if(NOT value)
    set(value "")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The targets whose usage requirements `target` compiles with: those it links,
# and what each passes on to its users (not what it only links itself). A
# target neither seen here nor noted is given by its name alone.
function(_orvane_usage_targets target out)
  get_target_property(todo ${target} LINK_LIBRARIES)
  if(NOT todo)
    set(todo "")
  endif()
  set(seen "")
  while(todo)
    list(POP_FRONT todo current)
    if(current MATCHES "^\\$<" OR current IN_LIST seen)
      continue()
    endif()
    get_property(noted GLOBAL PROPERTY "ORVANE_IMPORTED_${current}")
    if(NOT TARGET "${current}" AND NOT noted)
      if(current MATCHES "::")
        list(APPEND seen ${current})
      endif()
      continue()
    endif()
    list(APPEND seen ${current})
    if(TARGET "${current}")
      get_target_property(aliased ${current} ALIASED_TARGET)
      if(aliased)
        list(APPEND todo ${aliased})
        continue()
      endif()
    endif()
    _orvane_usage_property(${current} INTERFACE_LINK_LIBRARIES passed)
    list(APPEND todo ${passed})
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Appends to `out_var` the entries of `entries` that can name a flag: an entry
# that a constant condition turns off ("$<$<BOOL:OFF>:…>", as packages pass on
# their switched-off options) names none. `drop` matches entries to leave out.
function(_orvane_append_flags out_var entries drop)
  set(kept ${${out_var}})
  foreach(entry IN LISTS entries)
    if(entry MATCHES "-NOTFOUND$" OR entry MATCHES "${drop}"
       OR entry MATCHES "^\\$<\\$<BOOL:(OFF|FALSE|NO|0|)>:"
       OR entry MATCHES "^\\$<\\$<NOT:\\$<BOOL:(ON|TRUE|YES|1)>>:")
      continue()
    endif()
    list(APPEND kept "${entry}")
  endforeach()
  set(${out_var} ${kept} PARENT_SCOPE)
endfunction()

# The flags of `target` that decide whether a precompiled header serves it:
# compile options (warnings aside) and definitions, its own and those its links
# pass on, except the project's own macros, which no precompiled header reads.
function(_orvane_precompile_flags target options_out definitions_out)
  set(options "")
  set(definitions "")
  get_target_property(own ${target} COMPILE_OPTIONS)
  _orvane_append_flags(options "${own}" "^-W")
  get_target_property(own ${target} COMPILE_DEFINITIONS)
  _orvane_append_flags(definitions "${own}" "^ORVANE_")
  _orvane_usage_targets(${target} used)
  foreach(used_target IN LISTS used)
    get_property(noted GLOBAL PROPERTY "ORVANE_IMPORTED_${used_target}")
    if(NOT TARGET "${used_target}" AND NOT noted)
      list(APPEND definitions "${used_target}")
      continue()
    endif()
    _orvane_usage_property(${used_target} INTERFACE_COMPILE_OPTIONS passed)
    _orvane_append_flags(options "${passed}" "^-W")
    _orvane_usage_property(${used_target} INTERFACE_COMPILE_DEFINITIONS passed)
    _orvane_append_flags(definitions "${passed}" "^ORVANE_")
  endforeach()
  list(REMOVE_DUPLICATES options)
  list(SORT options)
  list(REMOVE_DUPLICATES definitions)
  list(SORT definitions)
  set(${options_out} ${options} PARENT_SCOPE)
  set(${definitions_out} ${definitions} PARENT_SCOPE)
endfunction()

# Once every folder is read, gives each group of targets of one kind and the
# same flags one precompiled header, made by a target of its own in the top
# folder. The application's libraries come before any test, so a build without
# the tests makes the same headers in the same places.
function(_orvane_share_precompiled_headers)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY ORVANE_PCH_TARGETS)
  foreach(kind engine qt test qt_test)
    set(count_${kind} 0)
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(kind ${target} ORVANE_PCH_KIND)
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    _orvane_precompile_flags(${target} options definitions)
    string(SHA1 digest "${kind}|${pic}|${options}|${definitions}")
    if(NOT DEFINED holder_${digest})
      math(EXPR count_${kind} "${count_${kind}} + 1")
      set(holder_${digest} orvane_pch_${kind}_${count_${kind}})
      _orvane_precompile_holder(${holder_${digest}} ${target} "${pic}")
    endif()
    set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${holder_${digest}})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _orvane_share_precompiled_headers)

# The target that makes one group's precompiled header, out of an empty source,
# with the flags of the group's first member, read without linking what it
# links (the libraries would then wait on the header they read): its include
# folders (as system ones, the way its links pass them on), its options but
# warnings, its definitions but the project's own.
function(_orvane_precompile_holder holder member pic)
  set(source "${PROJECT_BINARY_DIR}/precompiled/${holder}.cpp")
  if(NOT EXISTS "${source}")
    file(WRITE "${source}" "// Makes the precompiled header that ${holder}'s group shares.\n")
  endif()
  add_library(${holder} OBJECT "${source}")
  set(member_includes "$<TARGET_PROPERTY:${member},INCLUDE_DIRECTORIES>")
  set(member_options "$<TARGET_PROPERTY:${member},COMPILE_OPTIONS>")
  set(member_definitions "$<TARGET_PROPERTY:${member},COMPILE_DEFINITIONS>")
  target_include_directories(${holder} SYSTEM PRIVATE "${member_includes}")
  target_compile_options(${holder} PRIVATE "$<FILTER:${member_options},EXCLUDE,^-W>")
  target_compile_definitions(${holder} PRIVATE "$<FILTER:${member_definitions},EXCLUDE,^ORVANE_>")
  if(pic)
    set_target_properties(${holder} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  get_target_property(headers ${member} ORVANE_PCH_HEADERS)
  set_target_properties(${holder} PROPERTIES PRECOMPILE_HEADERS "${headers}")
  orvane_warnings(${holder})
  _orvane_precompile_warnings(${holder})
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
    _orvane_precompile(${name} engine ${ORVANE_PCH_STD})
  else()
    _orvane_precompile(${name} qt ${ORVANE_PCH_STD} ${ORVANE_PCH_QT})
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

# Finds Qt's test library without the folders Qt defines for each target that
# links it (QT_TESTCASE_SOURCEDIR, QT_TESTCASE_BUILDDIR: read only by Qt's own
# test runner and data finder, which nothing here uses). They would give each
# folder of tests a precompiled header of its own, and as the checkout's path
# they differ in every checkout, so that the compiler cache could reuse none
# of the tests' objects.
macro(orvane_find_qt_test)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  get_target_property(_orvane_test_definitions Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
  list(FILTER _orvane_test_definitions EXCLUDE REGEX "^QT_TESTCASE_")
  set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS "${_orvane_test_definitions}")
endmacro()

# How a test program's tests are listed: when ctest starts. On a busy machine
# loading the program alone took longer than the 5 s a list is given by
# default, and the whole run failed before its first test.
set(ORVANE_GTEST_DISCOVERY DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300)

# The test programs (never shipped) compile their sources in batches, each
# batch one unit (CMake's unity build): most of a test source's time went on
# the headers and the template code it shares with its neighbours, made again
# for each. A source with options of its own compiles alone, and so does every
# source with -DORVANE_UNITY=OFF, which shows that each names the headers it
# uses. (A benchmark is one source already.)
option(ORVANE_UNITY "Compile the test programs' sources in batches" ON)
set(ORVANE_UNITY_BATCH 8 CACHE STRING "Sources per batch of a test program")
function(orvane_unity target)
  if(ORVANE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANE_UNITY_BATCH})
    # A batch includes its sources, so GCC takes a test fixture of an unnamed
    # namespace that a test's class derives from for one shared by a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(orvane_test name)
  # LONG: gtest filters of the tests that take minutes.
  cmake_parse_arguments(ARG "QT;OWN_MAIN" "" "SOURCES;LINKS;FIXTURES;LONG" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set(fixture_properties "")
  if(ARG_FIXTURES)
    set(fixture_properties FIXTURES_REQUIRED "${ARG_FIXTURES}")
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gmock GTest::gtest)
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    _orvane_precompile(${name} qt_test ${ORVANE_PCH_STD} ${ORVANE_PCH_TEST} ${ORVANE_PCH_QT} ${ORVANE_PCH_QT_TEST})
    # A helper borrowed from the engine's tests (from another folder, outside
    # tests/ui) is no Qt code: Qt's keywords (signals, slots) would break the C
    # headers it reads, such as GLib's. It compiles alone, outside the Qt
    # sources' batches too.
    foreach(source IN LISTS ARG_SOURCES)
      cmake_path(ABSOLUTE_PATH source OUTPUT_VARIABLE path NORMALIZE)
      cmake_path(IS_PREFIX CMAKE_CURRENT_SOURCE_DIR "${path}" NORMALIZE own)
      cmake_path(IS_PREFIX ORVANE_QT_TESTS_DIR "${path}" NORMALIZE interface)
      if(NOT own AND NOT interface)
        set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  else()
    _orvane_precompile(${name} test ${ORVANE_PCH_STD} ${ORVANE_PCH_TEST})
  endif()
  if(NOT ARG_QT AND NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  orvane_warnings(${name})
  orvane_unity(${name})
  # One OpenMP thread: the OCR library's spinning threads would otherwise
  # starve the tests running beside them.
  set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ENVIRONMENT_MODIFICATION "OMP_THREAD_LIMIT=set:1"
                 ${fixture_properties})
  # Names without the printed parameter (".../fuzz", not ".../fuzz  # GetParam() = fuzz"):
  # ctest keeps each test's time under its name in a file of space-separated
  # fields, and a name with spaces in it gets no time, so it starts in no
  # particular place instead of by its length.
  set(discovery ${ORVANE_GTEST_DISCOVERY} NO_PRETTY_VALUES)
  if(ARG_LONG)
    # The tests that take minutes start first, from the first run on (a fresh
    # clone has no times yet): the suite waits for the last to end. Their work
    # runs in the program's readers, which yield to everything else the machine
    # runs (they run at a lower priority): beside busy processes on two cores
    # they get a few per cent of it, so their bound is the readers' one.
    list(JOIN ARG_LONG ":" long)
    gtest_discover_tests(${name} ${discovery} TEST_FILTER "${long}" PROPERTIES ${properties} COST 1000 TIMEOUT 1800)
    gtest_discover_tests(${name} ${discovery} TEST_FILTER "-${long}" PROPERTIES ${properties})
  else()
    gtest_discover_tests(${name} ${discovery} PROPERTIES ${properties})
  endif()
endfunction()

# ---- Layers ----
# A target belongs to the layer of the folder it is made in (layer_rank.cmake:
# a folder under src/ or tests/, or one within a folder split into layers, such
# as ui/kit). Folders outside those two (bench/, the program in src/ itself)
# belong to no layer and may link every layer.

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
    if(relative MATCHES "^[^/.]")
      orvane_layer_rank("${ORVANE_LAYERS}" ${root} "${relative}/" rank)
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
