# Writes one CTest test per GoogleTest suite of a test program (lumetra_add_tests without
# PER_CASE): one process runs the whole suite, so the program starts once per suite rather than
# once per case. Included by CTest before it runs tests; the list is made again whenever the
# program is newer than it.
#
# Variables: SUITE_EXECUTABLE, SUITE_WORKING_DIR, SUITE_PREFIX, SUITE_FILTER (the negative
# patterns, "-*Child.*"), SUITE_CASE_TIMEOUT (seconds per case), SUITE_LABELS, SUITE_ENVIRONMENT,
# SUITE_ENVIRONMENT_MODIFICATION (the tests' properties), SUITE_CTEST_FILE (written),
# SUITE_DISCOVERY_TIMEOUT.

function(_lumetra_suite_quote out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "$" "\\$" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(lumetra_write_suite_tests)
  execute_process(
    COMMAND "${SUITE_EXECUTABLE}" --gtest_list_tests "--gtest_filter=${SUITE_FILTER}"
    WORKING_DIRECTORY "${SUITE_WORKING_DIR}"
    TIMEOUT ${SUITE_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${SUITE_EXECUTABLE} failed (${result}):\n${output}\n${errors}")
  endif()

  # The listing: "Suite." lines (a "  # TypeParam = ..." comment after typed ones), each followed
  # by its "  Case" lines.
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites)
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite} 0)
      set(disabled_${suite} 0)
    elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)( +#.*)?$")
      if(suite MATCHES "(^|/)DISABLED_" OR CMAKE_MATCH_1 MATCHES "^DISABLED_")
        math(EXPR disabled_${suite} "${disabled_${suite}} + 1")
      else()
        math(EXPR cases_${suite} "${cases_${suite}} + 1")
      endif()
    endif()
  endforeach()

  set(content "")
  foreach(suite IN LISTS suites)
    set(name "${SUITE_PREFIX}${suite}")
    _lumetra_suite_quote(qname "${name}")
    _lumetra_suite_quote(qexe "${SUITE_EXECUTABLE}")
    _lumetra_suite_quote(qfilter "--gtest_filter=${suite}.*${SUITE_FILTER}")
    _lumetra_suite_quote(qdir "${SUITE_WORKING_DIR}")
    string(APPEND content "add_test(${qname} ${qexe} ${qfilter})\n")
    # a suite's limit is the sum of its cases' limits
    set(count ${cases_${suite}})
    if(count EQUAL 0)
      set(count 1)
    endif()
    math(EXPR timeout "${SUITE_CASE_TIMEOUT} * ${count}")
    _lumetra_suite_quote(qlabels "${SUITE_LABELS}")
    set(props " WORKING_DIRECTORY ${qdir} TIMEOUT ${timeout} LABELS ${qlabels}")
    foreach(p ENVIRONMENT ENVIRONMENT_MODIFICATION)
      if(SUITE_${p})
        _lumetra_suite_quote(q "${SUITE_${p}}")
        string(APPEND props " ${p} ${q}")
      endif()
    endforeach()
    if(cases_${suite} EQUAL 0)
      string(APPEND props " DISABLED TRUE")
    endif()
    string(APPEND content "set_tests_properties(${qname} PROPERTIES${props})\n")
  endforeach()
  file(WRITE "${SUITE_CTEST_FILE}" "${content}")
endfunction()
