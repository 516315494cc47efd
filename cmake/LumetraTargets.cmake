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

# lumetra_unity(TARGET): TARGET's C++ sources compile in batches of LUMETRA_UNITY_BATCH_SIZE
# files, one compiler run per batch, when LUMETRA_UNITY is on. A source that cannot share a batch
# carries SKIP_UNITY_BUILD_INCLUSION, with the reason beside it; one with flags of its own
# compiles alone too. The batches are made once the directory is read, so properties set after
# the call count.
# The combined files name their sources by relative paths, which CMake's own unity files do not:
# with the compiler cache's base folder, another clone of the tree then hits the same entries.
# g++ takes every source of a batch for a header and warns of each class outside an anonymous
# namespace that derives from one inside it (a TEST_F on a file's own fixture): in a .cpp file
# that is by design, so the warning is off for these targets.
function(lumetra_unity target)
  if(LUMETRA_UNITY)
    # a deferred call's arguments are read when it runs: the target's name goes in as text
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _lumetra_unity_batches [[${target}]])")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

function(_lumetra_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_property(taken GLOBAL PROPERTY LUMETRA_UNITY_TAKEN)
  set(unity_dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  set(batch "")
  set(count 0)
  set(index 0)
  set(batches "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    get_source_file_property(skip ${source} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(header ${source} HEADER_FILE_ONLY)
    get_source_file_property(options ${source} COMPILE_OPTIONS)
    get_source_file_property(definitions ${source} COMPILE_DEFINITIONS)
    get_source_file_property(flags ${source} COMPILE_FLAGS)
    get_source_file_property(includes ${source} INCLUDE_DIRECTORIES)
    # a source another target of this folder batched already is marked a header by it
    if(header AND NOT path IN_LIST taken)
      continue()
    endif()
    if(skip OR options OR definitions OR flags OR includes)
      continue()
    endif()
    file(RELATIVE_PATH relative ${unity_dir} ${path})
    string(APPEND batch "#include \"${relative}\"\n")
    set_source_files_properties(${source} PROPERTIES HEADER_FILE_ONLY ON)
    list(APPEND taken ${path})
    math(EXPR count "${count} + 1")
    if(LUMETRA_UNITY_BATCH_SIZE GREATER 0 AND count EQUAL LUMETRA_UNITY_BATCH_SIZE)
      _lumetra_unity_write(${unity_dir}/${target}_${index}.cxx "${batch}")
      list(APPEND batches ${unity_dir}/${target}_${index}.cxx)
      math(EXPR index "${index} + 1")
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    _lumetra_unity_write(${unity_dir}/${target}_${index}.cxx "${batch}")
    list(APPEND batches ${unity_dir}/${target}_${index}.cxx)
  endif()
  set_property(GLOBAL PROPERTY LUMETRA_UNITY_TAKEN ${taken})
  target_sources(${target} PRIVATE ${batches})
endfunction()

# lumetra_write_generated(FILE TEXT): a file made at configure time, written only when its text
# changes, so a new configure rebuilds nothing that stayed the same.
function(lumetra_write_generated file text)
  file(WRITE ${file}.new "${text}")
  file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.new)
endfunction()

# lumetra_program_icon(FILE): the program's one picture (data/icons, drawn at each size by
# scripts/lumetra-icon.py) as C source to include: kIconImages, the PNG files one after another
# (an icon resource of several sizes), and kIcons, each size's file in it.
function(lumetra_program_icon file)
  set(sizes 16 24 32 48 64 128 256)
  set(images "")
  set(table "")
  set(offset 0)
  foreach(size ${sizes})
    set(png ${CMAKE_SOURCE_DIR}/data/icons/lumetra-${size}.png)
    file(READ ${png} bytes HEX)
    string(LENGTH "${bytes}" digits)
    math(EXPR length "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
    string(APPEND images "${bytes}\n")
    string(APPEND table "  {kIconImages + ${offset}, ${length}},\n")
    math(EXPR offset "${offset} + ${length}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${png})
  endforeach()
  lumetra_write_generated(${file} "static const unsigned char kIconImages[] = {\n${images}};\n\
[[maybe_unused]] static const struct { const unsigned char* png; unsigned long size; } kIcons[] = {\n${table}};\n")
endfunction()

function(_lumetra_unity_write file text)
  lumetra_write_generated(${file} "/* generated by lumetra_unity */\n${text}")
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

# lumetra_fuzz_target(NAME SOURCES a.cpp ... LIBS x y [CORPUS folder] [INCLUDES folder ...])
# A libFuzzer target: SOURCES hold its LLVMFuzzerTestOneInput (and, for seeds built in code,
# testing/FuzzSeeds.h's FuzzSeeds()), CORPUS its committed seed files. In every tree with tests
# it is the program lumetra.fuzzreplay.NAME (testing/FuzzReplay.cpp: the seeds through the fuzz
# body once) and the CTest test FuzzReplay.NAME; in a LUMETRA_FUZZ tree it is also the fuzzer
# bin/NAME_fuzzer, linked with libFuzzer (scripts/fuzz-build.sh builds it).
function(lumetra_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT LUMETRA_TESTS AND NOT LUMETRA_FUZZ)
    lumetra_external_sources(${F_SOURCES})
    return()
  endif()
  set(corpus "")
  if(F_CORPUS)
    get_filename_component(corpus ${F_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(replay lumetra.fuzzreplay.${name})
  add_executable(${replay} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/testing/FuzzReplay.cpp)
  target_compile_definitions(${replay} PRIVATE LUMETRA_FUZZ_NAME="${name}" LUMETRA_FUZZ_CORPUS="${corpus}")
  set(targets ${replay})
  if(LUMETRA_FUZZ)
    add_executable(${name}_fuzzer ${F_SOURCES})
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    list(APPEND targets ${name}_fuzzer)
  endif()
  # batched like the test programs, since a test program of the folder that compiles one of the
  # sources in its batches marks it a header (the certificate reader's test does)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/testing/FuzzReplay.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  foreach(t ${targets})
    target_link_libraries(${t} PRIVATE ${F_LIBS})
    target_include_directories(${t} PRIVATE ${F_INCLUDES})
    lumetra_unity(${t})
  endforeach()
  lumetra_test_code(${replay})  # the fuzzer keeps every check on its body
  set_property(GLOBAL APPEND PROPERTY LUMETRA_SANITIZE_TESTS ${replay})
  if(LUMETRA_TESTS)
    add_test(NAME FuzzReplay.${name} COMMAND ${replay} WORKING_DIRECTORY ${LUMETRA_BIN_DIR})
    math(EXPR timeout "300 * ${LUMETRA_TEST_TIMEOUT_SCALE}")
    set(properties LABELS sanitize TIMEOUT ${timeout})
    if(LUMETRA_SANITIZE)
      list(APPEND properties ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp")
    endif()
    set_tests_properties(FuzzReplay.${name} PROPERTIES ${properties})
  endif()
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

# lumetra_check_headers(FOLDER...): every header under the folders compiles alone, as the first
# include of a source file: one generated source per header, compiled into the object library
# lumetra.headers, which is built on demand (not by the default build). The folders whose
# libraries hide their symbols compile their headers that way too (a class of theirs may hold a
# hidden type). The sources build without optimising, debug information or sanitizers: only the
# compiler's reading counts.
set(_lumetra_hidden_folders platform dec.aacv2 browser)
function(lumetra_check_headers)
  set(sources "")
  set(dir ${CMAKE_BINARY_DIR}/header_check)
  foreach(folder ${ARGN})
    file(GLOB_RECURSE headers RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    foreach(header ${headers})
      string(MAKE_C_IDENTIFIER "${header}" name)
      set(source ${dir}/${name}.cpp)
      lumetra_write_generated(${source} "#include \"${header}\"\n")
      list(APPEND sources ${source})
      string(REGEX REPLACE "/.*" "" top "${header}")
      if(top IN_LIST _lumetra_hidden_folders)
        set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "-fvisibility=hidden;-fvisibility-inlines-hidden")
      endif()
    endforeach()
  endforeach()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUMETRA_HEADER_DEPS REQUIRED IMPORTED_TARGET lua5.1 freetype2 libpng dbus-1)
  add_library(lumetra.headers OBJECT EXCLUDE_FROM_ALL ${sources})
  target_link_libraries(lumetra.headers PRIVATE lumetra.platform PkgConfig::LUMETRA_HEADER_DEPS GTest::gtest)
  target_compile_options(lumetra.headers PRIVATE -O0 -g0)
  if(LUMETRA_SANITIZE)
    target_compile_options(lumetra.headers PRIVATE -fno-sanitize=all)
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
set(_lumetra_may_gui shared/ library/ portable/ browser/)
set(_lumetra_may_jukebox shared/ gui/ library/ player/ portable/ browser/)
# the play-reporting plug-in and the tray program build the application object of jukebox/app/
set(_lumetra_may_scrobbler shared/ jukebox/app/)
set(_lumetra_may_tray shared/ portable/ jukebox/app/)
set(_lumetra_may_portable.service shared/)
set(_lumetra_may_jukebox.launch shared/)
set(_lumetra_may_tools/win32/drvplacer "")
set(_lumetra_deliverables platform shared library portable browser dec.aacv2 player gui jukebox scrobbler tray
    portable.service jukebox.launch tools/win32/drvplacer)
# Inside gui/ its folders keep an order of their own (gui/README.md): each is listed after every
# folder it may include, so the includes between them make no cycle. A gui/ file includes its own
# folder and, of gui/, only the folders its line names; the tests and fuzz bodies of the skin
# engine include the whole engine, the other tests their folder's list.
set(_lumetra_gui_folders gui/guilib/base gui/guilib/skin gui/guilib/script gui/guilib/draw gui/guilib/timer
    gui/guilib/model gui/guilib/window gui/guilib/widgets gui/guilib/w32 gui/guilib/app gui/jobs gui/feeders
    gui/controller)
set(_lumetra_gui_may_gui/guilib/base "")
set(_lumetra_gui_may_gui/guilib/skin gui/guilib/base/)
set(_lumetra_gui_may_gui/guilib/script gui/guilib/base/)
set(_lumetra_gui_may_gui/guilib/draw gui/guilib/base/)
set(_lumetra_gui_may_gui/guilib/timer gui/guilib/base/)
set(_lumetra_gui_may_gui/guilib/model gui/guilib/base/ gui/guilib/skin/ gui/guilib/draw/ gui/guilib/timer/)
set(_lumetra_gui_may_gui/guilib/window gui/guilib/base/ gui/guilib/skin/ gui/guilib/draw/ gui/guilib/timer/
    gui/guilib/model/)
set(_lumetra_gui_may_gui/guilib/widgets gui/guilib/base/ gui/guilib/skin/ gui/guilib/draw/ gui/guilib/timer/
    gui/guilib/model/ gui/guilib/window/)
set(_lumetra_gui_may_gui/guilib/w32 gui/guilib/base/ gui/guilib/skin/ gui/guilib/draw/ gui/guilib/timer/
    gui/guilib/model/ gui/guilib/window/)
set(_lumetra_gui_may_gui/guilib/app gui/guilib/base/ gui/guilib/skin/ gui/guilib/script/ gui/guilib/draw/
    gui/guilib/timer/ gui/guilib/model/ gui/guilib/window/)
set(_lumetra_gui_may_gui/jobs "")
set(_lumetra_gui_may_gui/feeders gui/guilib/ gui/jobs/)
set(_lumetra_gui_may_gui/controller gui/guilib/ gui/jobs/ gui/feeders/)

# The folder of gui/ a path is in: gui/guilib/<folder> or gui/<folder>.
function(_lumetra_gui_folder path out)
  if(path MATCHES "^(gui/guilib/[^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(path MATCHES "^(gui/[^/]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Sets OUT to whether TEXT starts with one of the prefixes.
function(_lumetra_starts_with text out)
  foreach(prefix ${ARGN})
    string(LENGTH "${prefix}" n)
    string(SUBSTRING "${text}" 0 ${n} head)
    if(head STREQUAL prefix)
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# The order above is one: a folder names only folders listed before it.
function(_lumetra_check_gui_order)
  set(before "")
  foreach(folder ${_lumetra_gui_folders})
    foreach(prefix ${_lumetra_gui_may_${folder}})
      set(named OFF)
      foreach(b ${before})
        _lumetra_starts_with("${b}/" starts ${prefix})
        if(starts)
          set(named ON)
        endif()
      endforeach()
      if(NOT named)
        message(FATAL_ERROR "gui/'s order: ${folder}/ may include ${prefix}, which is not listed before it")
      endif()
    endforeach()
    list(APPEND before ${folder})
  endforeach()
endfunction()
_lumetra_check_gui_order()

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

# Sets OUT to why gui/'s order forbids the file REL (test code when TEST) to include PATH, or to
# "" when it may.
function(_lumetra_gui_include_allowed rel test path out)
  _lumetra_gui_folder(${rel} from)
  _lumetra_gui_folder(${path} to)
  set(${out} "" PARENT_SCOPE)
  if(from STREQUAL to AND NOT from STREQUAL "")
    return()
  endif()
  # list(FIND), not IN_LIST: the script mode runs without the project's policies
  list(FIND _lumetra_gui_folders "${from}" listed)
  if(test AND rel MATCHES "^gui/guilib/")
    set(may gui/guilib/)
  elseif(listed GREATER -1)
    set(may ${_lumetra_gui_may_${from}})
  else()
    set(${out} "its folder is not in gui/'s order" PARENT_SCOPE)
    return()
  endif()
  _lumetra_starts_with("${path}" allowed ${may})
  if(NOT allowed)
    set(${out} "${from}/ may not include ${to}/" PARENT_SCOPE)
  endif()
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
      # a path that climbs would reach past the folder rules below: headers of other folders are
      # named from the top of the tree
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        if(bracket STREQUAL "<")
          list(APPEND bad "${rel}: <${path}> (a path that climbs with ..)")
        else()
          list(APPEND bad "${rel}: \"${path}\" (a path that climbs with ..)")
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
      _lumetra_starts_with("${path}" allowed ${may})
      if(NOT allowed)
        list(APPEND bad "${rel}: \"${path}\" (${owner}/ may not include ${top}/)")
      elseif(owner STREQUAL "gui" AND top STREQUAL "gui")
        _lumetra_gui_include_allowed(${rel} ${test} ${path} reason)
        if(reason)
          list(APPEND bad "${rel}: \"${path}\" (${reason})")
        endif()
      endif()
    endforeach()
  endforeach()
  if(bad)
    list(JOIN bad "\n  " text)
    message(FATAL_ERROR "Includes against the deliverables' order:\n  ${text}")
  endif()
endfunction()

# Sets OUT to whether an edge ("from>to") joins NODE, at its end SIDE (1: from, 2: to), to a
# folder of LEFT.
function(_lumetra_graph_linked node side edges left out)
  math(EXPR other "3 - ${side}")
  foreach(edge ${edges})
    if(edge MATCHES "^([^>]+)>(.+)$" AND CMAKE_MATCH_${side} STREQUAL node)
      list(FIND left "${CMAKE_MATCH_${other}}" at)
      if(at GREATER -1)
        set(${out} ON PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# Prints the include graph between gui/'s folders under ROOT (the code, not its tests), one edge
# a line with the number of includes, then the folders in an order without back-edges, or fails
# naming the folders of a cycle.
function(lumetra_gui_include_graph root)
  file(GLOB_RECURSE files RELATIVE ${root} ${root}/gui/*.cpp ${root}/gui/*.h)
  set(nodes "")
  set(edges "")
  foreach(rel ${files})
    if(rel MATCHES "(^|/)(tests|fuzz)/")
      continue()
    endif()
    _lumetra_gui_folder(${rel} from)
    list(APPEND nodes ${from})
    file(STRINGS ${root}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"gui/")
    foreach(line ${lines})
      if(line MATCHES "\"(gui/[^\"]+)\"")
        _lumetra_gui_folder(${CMAKE_MATCH_1} to)
        if(NOT to STREQUAL from)
          list(APPEND nodes ${to})
          string(REPLACE "/" "|" key "${from}>${to}")
          if(NOT DEFINED count_${key})
            set(count_${key} 0)
            list(APPEND edges "${from}>${to}")
          endif()
          math(EXPR count_${key} "${count_${key}} + 1")
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES nodes)
  list(SORT nodes)
  list(SORT edges)
  foreach(edge ${edges})
    string(REPLACE "/" "|" key "${edge}")
    string(REPLACE ">" " -> " text "${edge}")
    message("${text} (${count_${key}})")
  endforeach()
  # Takes away, round by round, the folders that include none of the folders left.
  set(left ${nodes})
  set(order "")
  while(left)
    set(lowest "")
    foreach(node ${left})
      _lumetra_graph_linked(${node} 1 "${edges}" "${left}" includes_left)
      if(NOT includes_left)
        list(APPEND lowest ${node})
      endif()
    endforeach()
    if(NOT lowest)
      # the folders above the cycle go too, those that no folder left includes
      set(changed ON)
      while(changed)
        set(changed OFF)
        foreach(node ${left})
          _lumetra_graph_linked(${node} 2 "${edges}" "${left}" included)
          if(NOT included)
            list(REMOVE_ITEM left ${node})
            set(changed ON)
          endif()
        endforeach()
      endwhile()
      list(JOIN left " " text)
      message(FATAL_ERROR "The includes between gui/'s folders make a cycle among: ${text}")
    endif()
    list(APPEND order ${lowest})
    list(REMOVE_ITEM left ${lowest})
  endwhile()
  list(JOIN order " " text)
  message("No cycle; lowest first: ${text}")
endfunction()

# Run as a script on a tree of its own: cmake -DLUMETRA_INCLUDE_CHECK_ROOT=dir -P LumetraTargets.cmake;
# the graph of gui/: cmake -DLUMETRA_INCLUDE_GRAPH_ROOT=dir -P LumetraTargets.cmake
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED LUMETRA_INCLUDE_CHECK_ROOT)
  lumetra_check_includes(${LUMETRA_INCLUDE_CHECK_ROOT})
endif()
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED LUMETRA_INCLUDE_GRAPH_ROOT)
  lumetra_gui_include_graph(${LUMETRA_INCLUDE_GRAPH_ROOT})
endif()
