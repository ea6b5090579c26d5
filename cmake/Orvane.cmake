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

function(_orvane_library kind name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  orvane_warnings(${name})
  if(kind STREQUAL "engine")
    set_property(GLOBAL APPEND PROPERTY ORVANE_ENGINE_TARGETS ${name})
  endif()
endfunction()

function(orvane_engine_library name)
  _orvane_library(engine ${name} ${ARGN})
endfunction()

function(orvane_qt_library name)
  _orvane_library(qt ${name} ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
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
      get_target_property(type ${current} TYPE)
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${current} LINK_LIBRARIES)
        if(direct)
          list(APPEND links ${direct})
        endif()
      endif()
      get_target_property(iface ${current} INTERFACE_LINK_LIBRARIES)
      if(iface)
        list(APPEND links ${iface})
      endif()
      foreach(link IN LISTS links)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        list(APPEND todo ${link})
      endforeach()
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
  elseif(NOT ARG_OWN_MAIN)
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
