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

# lumetra_unity(TARGET): TARGET's sources compile in batches of LUMETRA_UNITY_BATCH_SIZE files,
# one compiler run per batch, when LUMETRA_UNITY is on. A source that cannot share a batch carries
# SKIP_UNITY_BUILD_INCLUSION, with the reason beside it.
# g++ takes every source of a batch for a header and warns of each class outside an anonymous
# namespace that derives from one inside it (a TEST_F on a file's own fixture): in a .cpp file
# that is by design, so the warning is off for these targets.
function(lumetra_unity target)
  if(LUMETRA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMETRA_UNITY_BATCH_SIZE})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

set(_lumetra_suite_tests_script ${CMAKE_CURRENT_LIST_DIR}/LumetraSuiteTests.cmake)

# lumetra_add_tests(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS sanitize ...] [TIMEOUT s] [PREFIX p]
#                   [ENVIRONMENT VAR=value] [PER_CASE])
# One GoogleTest executable; every test suite becomes a CTest test carrying LABELS, run as one
# process, except the suites named ...Child, which only child processes started by a test run.
# PER_CASE makes every test case a CTest test of its own instead, for programs whose cases each
# need a fresh process (one WebKit browser per process, process-wide hooks or handlers). Its
# main (testing/main) keeps tests on loopback, headless and each case in a sandbox of its own.
# PREFIX goes in front of the CTest names (one source built twice, for two back ends). TIMEOUT
# is a case's limit; a suite's is the sum of its cases'. An executable labelled "sanitize" is
# also built by the target lumetra.sanitize.tests, which the sanitizer run builds.
function(lumetra_add_tests name)
  if(NOT LUMETRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "PER_CASE" "TIMEOUT;PREFIX" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  lumetra_unity(${name})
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
  set(sanitizer_environment "")
  if(LUMETRA_SANITIZE)
    set(sanitizer_environment "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp")
  endif()
  # ENVIRONMENT VAR=value: one more variable, set beside the sanitizer's
  set(modification "")
  if(T_ENVIRONMENT)
    string(FIND "${T_ENVIRONMENT}" "=" equals)
    string(SUBSTRING "${T_ENVIRONMENT}" 0 ${equals} variable)
    math(EXPR equals "${equals} + 1")
    string(SUBSTRING "${T_ENVIRONMENT}" ${equals} -1 value)
    set(modification "${variable}=set:${value}")
  endif()
  if("sanitize" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY LUMETRA_SANITIZE_TESTS ${name})
  endif()

  if(T_PER_CASE)
    set(environment "")
    if(sanitizer_environment)
      list(APPEND environment ENVIRONMENT "${sanitizer_environment}")
    endif()
    if(modification)
      list(APPEND environment ENVIRONMENT_MODIFICATION "${modification}")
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
    return()
  endif()

  # One CTest test per suite, listed from the program when CTest starts (as gtest_discover_tests
  # does in its PRE_TEST mode) and again whenever the program is newer than the list.
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  set(tests_file "${base}_suites.cmake")
  string(CONCAT include_content
    "if(EXISTS [==[$<TARGET_FILE:${name}>]==])\n"
    "  if(NOT EXISTS [==[${tests_file}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    set(SUITE_EXECUTABLE [==[$<TARGET_FILE:${name}>]==])\n"
    "    set(SUITE_WORKING_DIR [==[${LUMETRA_BIN_DIR}]==])\n"
    "    set(SUITE_PREFIX [==[${T_PREFIX}]==])\n"
    # suites named ...Child are the bodies of child processes that tests start themselves
    "    set(SUITE_FILTER [==[-*Child.*]==])\n"
    "    set(SUITE_CASE_TIMEOUT ${T_TIMEOUT})\n"
    "    set(SUITE_LABELS [==[${labels}]==])\n"
    "    set(SUITE_ENVIRONMENT [==[${sanitizer_environment}]==])\n"
    "    set(SUITE_ENVIRONMENT_MODIFICATION [==[${modification}]==])\n"
    "    set(SUITE_CTEST_FILE [==[${tests_file}]==])\n"
    "    set(SUITE_DISCOVERY_TIMEOUT 300)\n"
    "    include([==[${_lumetra_suite_tests_script}]==])\n"
    "    lumetra_write_suite_tests()\n"
    "  endif()\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${include_content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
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

# The include graph follows the deliverables' link lists: a deliverable's sources, its tests
# among them, include its own folder, platform/ (below everything) and what it links, directly or
# through what it links; tests also include testing/. testing/ and bench/ include anything.
# A deliverable that builds another's source file into itself may include that folder alone.
set(_lumetra_may_platform "")
set(_lumetra_may_shared "")
set(_lumetra_may_library shared/)
set(_lumetra_may_portable shared/)
set(_lumetra_may_browser shared/)
set(_lumetra_may_dec.aacv2 shared/)
set(_lumetra_may_player shared/ library/)
# the user interface builds its own media-type helper from the main program's source
set(_lumetra_may_gui shared/ library/ portable/ browser/ jukebox/MediaHelper.h)
set(_lumetra_may_jukebox shared/ gui/ library/ player/ portable/ browser/)
# the play-reporting plug-in and the tray program build the application object of jukebox/app/
set(_lumetra_may_scrobbler shared/ jukebox/app/)
set(_lumetra_may_tray shared/ portable/ jukebox/app/)
set(_lumetra_may_portable.service shared/)
set(_lumetra_may_jukebox.launch shared/)
set(_lumetra_may_tools/win32/drvplacer "")
set(_lumetra_deliverables platform shared library portable browser dec.aacv2 player gui jukebox scrobbler tray
    portable.service jukebox.launch tools/win32/drvplacer)
# System headers of POSIX, Linux and X11, which only the platform layer (and test code) may use:
# everything else reaches the system through the layer's Windows interfaces.
set(_lumetra_system_header_regex
    "^(unistd|pthread|fcntl|dirent|dlfcn|signal|poll|termios|netdb|pwd|grp|spawn|sched|semaphore|syslog|glob|fnmatch|wordexp|mqueue|aio|ifaddrs|libgen|utime|utmp|mntent|execinfo|ucontext|iconv|langinfo|strings|elf|link|libudev|ftw|regex|err|sysexits|paths|termio|shadow|sys)\\.h$|^(sys|X11|xcb|linux|netinet|arpa|net|asm|bits|GL|EGL|alsa|pulse|libusb-1.0|dbus)/")

# Which deliverable a file of the tree belongs to ("" for testing/, bench/ and unknown folders),
# and whether it is test code (a tests/ or fuzz/ folder: the tests and the fuzz bodies).
function(_lumetra_owner rel out_owner out_test)
  set(owner "")
  foreach(d ${_lumetra_deliverables})
    string(REPLACE "." "\\." re "${d}")
    if(rel MATCHES "^${re}/")
      set(owner ${d})
      break()
    endif()
  endforeach()
  set(test OFF)
  if(rel MATCHES "(^|/)(tests|fuzz)/")
    set(test ON)
  endif()
  set(${out_owner} "${owner}" PARENT_SCOPE)
  set(${out_test} ${test} PARENT_SCOPE)
endfunction()

# Fails (FATAL_ERROR) on every include of the tree under ROOT that the rules above forbid,
# listing each as file: include.
function(lumetra_check_includes root)
  set(tops ${_lumetra_deliverables} testing bench)
  set(patterns)
  foreach(t ${tops})
    foreach(ext cpp c cc h hpp inl)
      list(APPEND patterns ${root}/${t}/*.${ext})
    endforeach()
  endforeach()
  file(GLOB_RECURSE files RELATIVE ${root} ${patterns})
  set(bad)
  foreach(rel ${files})
    _lumetra_owner(${rel} owner test)
    if(owner STREQUAL "")
      continue()
    endif()
    set(may ${owner}/ platform/ ${_lumetra_may_${owner}})
    if(test)
      list(APPEND may testing/)
    endif()
    file(STRINGS ${root}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${lines})
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
        continue()
      endif()
      set(bracket "${CMAKE_MATCH_1}")
      set(path "${CMAKE_MATCH_2}")
      if(bracket STREQUAL "<" AND path MATCHES "${_lumetra_system_header_regex}")
        if(NOT owner STREQUAL "platform" AND NOT test)
          list(APPEND bad "${rel}: <${path}> (a system header outside platform/)")
        endif()
        continue()
      endif()
      # a project header: named from the top of the tree
      set(top "")
      foreach(t ${tops})
        string(REPLACE "." "\\." re "${t}")
        if(path MATCHES "^${re}/")
          set(top ${t})
          break()
        endif()
      endforeach()
      if(top STREQUAL "")
        continue()
      endif()
      set(allowed OFF)
      foreach(prefix ${may})
        string(LENGTH "${prefix}" n)
        string(SUBSTRING "${path}" 0 ${n} head)
        if(head STREQUAL prefix)
          set(allowed ON)
          break()
        endif()
      endforeach()
      if(NOT allowed)
        list(APPEND bad "${rel}: \"${path}\" (${owner}/ may not include ${top}/)")
      endif()
    endforeach()
  endforeach()
  if(bad)
    list(JOIN bad "\n  " text)
    message(FATAL_ERROR "Includes against the deliverables' order:\n  ${text}")
  endif()
endfunction()

# Run as a script on a tree of its own: cmake -DLUMETRA_INCLUDE_CHECK_ROOT=dir -P LumetraTargets.cmake
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED LUMETRA_INCLUDE_CHECK_ROOT)
  lumetra_check_includes(${LUMETRA_INCLUDE_CHECK_ROOT})
endif()
