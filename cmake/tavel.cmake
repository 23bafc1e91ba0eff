# Helpers shared by every folder of the tree.
#
# tavel_add_library(<subsystem> SOURCES ... [DEPS ...] [LINK ...])
#   Declares the static library tavel_<subsystem> for one folder of src/tavel.
#   DEPS names other subsystems (without the tavel_ prefix); LINK names any
#   other link targets (system libraries, imported targets).
#   Every subsystem library becomes part of tavel_core.
#
# tavel_add_test(<name> SOURCES ... [LINK ...] [LABELS ...] [ONE_PROCESS])
#   One GoogleTest executable registered with CTest (each TEST is its own case).
#   With ONE_PROCESS the executable is one CTest case that runs every TEST in
#   one process, so that a suite's costly shared setup (a generated shoot and
#   a run over it, in SetUpTestSuite) is made once rather than once per TEST.
#
# tavel_add_fuzz_target(<name> SOURCES ... [LINK ...])
#   One libFuzzer executable, built only with TAVEL_FUZZ=ON (clang; the whole
#   tree then needs -fsanitize=fuzzer-no-link,address,undefined, as scripts/fuzz
#   configures it). Not a CTest case: scripts/fuzz runs them for a bounded time.

set(TAVEL_SOURCE_ROOT ${CMAKE_SOURCE_DIR}/src)

function(tavel_add_library subsystem)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LINK" ${ARGN})
  set(target tavel_${subsystem})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${TAVEL_SOURCE_ROOT})
  target_compile_features(${target} PUBLIC cxx_std_20)
  set(deps)
  foreach(dep IN LISTS ARG_DEPS)
    list(APPEND deps tavel_${dep})
  endforeach()
  target_link_libraries(${target} PUBLIC ${deps} ${ARG_LINK})
  set_property(GLOBAL APPEND PROPERTY TAVEL_SUBSYSTEMS ${target})
endfunction()

function(tavel_add_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "" "SOURCES;LINK;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} tavel_testing GTest::gtest GTest::gmock)
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      LABELS "${ARG_LABELS}"
      ENVIRONMENT "TAVEL_BINARY=${CMAKE_BINARY_DIR}/src/orvane-tavel;TAVEL_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared;TAVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}"
    # One ENVIRONMENT per variable: a ";"-joined list would be split apart here.
    # A plain path, not a target reference: a target reference would make every
    # test wait for the whole executable to link.
    ENVIRONMENT "TAVEL_BINARY=${CMAKE_BINARY_DIR}/src/orvane-tavel"
    ENVIRONMENT "TAVEL_SHARED_DIR=${CMAKE_SOURCE_DIR}/../shared"
    ENVIRONMENT "TAVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

function(tavel_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  if(NOT TAVEL_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()
