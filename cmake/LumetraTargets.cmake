# Helpers shared by every deliverable's CMakeLists: test executables and their environment.

# lumetra_add_tests(NAME SOURCES a.cpp b.cpp LIBS x y)
# One GoogleTest executable; every test case becomes a CTest test. Its main (testing/main)
# keeps tests on loopback and headless.
function(lumetra_add_tests name)
  if(NOT LUMETRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumetra.testmain GTest::gtest GTest::gmock pthread)
  # tests read the delivered data files beside the programs
  add_dependencies(${name} lumetra.data)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${LUMETRA_BIN_DIR}
    PROPERTIES
      TIMEOUT ${T_TIMEOUT})
endfunction()
