# Helpers shared by every deliverable's CMakeLists: test executables, their labels, and the
# configure-time check that every source file in the tree belongs to a target.

# lumetra_test_code(TARGET): TARGET is code that drives the code under test (test programs, the
# tests' shared helpers, benchmarks). In the sanitizer tree it is built without optimising and
# without UndefinedBehaviorSanitizer's pointer checks (null, alignment, vptr), which cost more to
# compile in long test bodies than the rest of the build; the libraries and programs under test
# keep every check, and ASan and the other UBSan checks stay on the test code too.
function(lumetra_test_code target)
  if(LUMETRA_SANITIZE)
    target_compile_options(${target} PRIVATE -O0 -fno-sanitize=null,alignment,vptr)
  endif()
endfunction()

# lumetra_add_tests(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS sanitize ...] [TIMEOUT s] [PREFIX p])
# One GoogleTest executable; every test case becomes a CTest test carrying LABELS, except the
# suites named ...Child, which only child processes started by a test run. Its main
# (testing/main) keeps tests on loopback, headless and in a sandbox. PREFIX goes in front of the
# CTest names (one source built twice, for two back ends). An executable labelled
# "sanitize" is also built by the target lumetra.sanitize.tests, which the sanitizer run builds.
function(lumetra_add_tests name)
  if(NOT LUMETRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumetra.testmain GTest::gtest GTest::gmock pthread)
  lumetra_test_code(${name})
  # tests read the delivered data files beside the programs
  add_dependencies(${name} lumetra.data)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A machine with fewer cores than the one the limits were set on gets longer ones, so a test
  # that passes on eight cores is not cut off on two.
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${LUMETRA_TEST_TIMEOUT_SCALE}")
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  set(environment "")
  if(LUMETRA_SANITIZE)
    set(environment ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp")
  endif()
  set(prefix "")
  if(T_PREFIX)
    set(prefix TEST_PREFIX ${T_PREFIX})
  endif()
  gtest_discover_tests(${name}
    ${prefix}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    # suites named ...Child are the bodies of child processes that tests start themselves
    TEST_FILTER "-*Child.*"
    WORKING_DIRECTORY ${LUMETRA_BIN_DIR}
    PROPERTIES
      TIMEOUT ${T_TIMEOUT}
      LABELS "${labels}"
      ${environment})
  if("sanitize" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY LUMETRA_SANITIZE_TESTS ${name})
  endif()
endfunction()

# lumetra_external_sources(a.cpp ...): sources of this folder that a script of their own builds
# (the fuzz targets, built with clang), so the source check knows they are not forgotten.
function(lumetra_external_sources)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY LUMETRA_EXTERNAL_SOURCES ${abs})
  endforeach()
endfunction()

function(_lumetra_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _lumetra_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Every C and C++ source file under the given folders must be compiled by some target or be
# declared external: a test dropped into a folder no CMakeLists names fails the configure step
# instead of never running.
function(lumetra_check_sources)
  _lumetra_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(built)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    get_target_property(tdir ${t} SOURCE_DIR)
    foreach(s ${srcs})
      if(s MATCHES "^\\$<")
        continue()
      endif()
      get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${tdir})
      list(APPEND built ${abs})
    endforeach()
  endforeach()
  get_property(external GLOBAL PROPERTY LUMETRA_EXTERNAL_SOURCES)
  list(APPEND built ${external})

  set(strays)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
    foreach(f ${found})
      if(NOT f IN_LIST built)
        file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${f})
        list(APPEND strays ${rel})
      endif()
    endforeach()
  endforeach()
  if(strays)
    list(JOIN strays "\n  " text)
    message(FATAL_ERROR "Source files that no target builds (list them in their folder's CMakeLists.txt):\n  ${text}")
  endif()
endfunction()
