# Run by ctest before it tests (TEST_INCLUDE_FILES): lists the tests of
# ZTR_TEST_PROGRAM and adds one ctest test per test suite, which runs that
# suite's tests in one process. A sanitized test program takes over a second
# to start, mostly registering its globals, so a process per test spent more
# time starting than testing.
#
# Suites named in ZTR_SPLIT_SUITES (a ';' list) keep a test per process, so
# that their tests, each of which runs for minutes, run side by side; those in
# ZTR_FAULT_SUITES too, labelled ZTR_FAULT_LABEL: their tests preload a fault
# library into what they start. The tests in ZTR_UNTHREADED_LONG_TESTS get
# ZTR_UNTHREADED_LONG_LABEL: they run for minutes in one thread, where
# ThreadSanitizer has nothing to find and multiplies the time.
execute_process(COMMAND "${ZTR_TEST_PROGRAM}" --gtest_list_tests
                WORKING_DIRECTORY "${ZTR_WORKING_DIRECTORY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  add_test(ztr_tests_listing "${ZTR_TEST_PROGRAM}" --gtest_list_tests)
  return()
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
  # "Suite.  # TypeParam = ..." or "  Test  # GetParam() = ..."
  string(REGEX REPLACE " +#.*" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^ ")
    # What else the program prints first ("Running main() from ...").
    if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_/]*\\.$")
      set(timeout "")
      continue()
    endif()
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    set(label "")
    set(timeout "${ZTR_SPLIT_TIMEOUT}")
    list(FIND ZTR_FAULT_SUITES "${suite}" fault)
    list(FIND ZTR_SPLIT_SUITES "${suite}" split)
    if(NOT fault EQUAL -1)
      set(label "${ZTR_FAULT_LABEL}")
      set(timeout "${ZTR_FAULT_TIMEOUT}")
    elseif(split EQUAL -1)
      set(timeout "")
      add_test("${suite}" "${ZTR_TEST_PROGRAM}" "--gtest_filter=${suite}.*")
      set_tests_properties("${suite}" PROPERTIES WORKING_DIRECTORY "${ZTR_WORKING_DIRECTORY}"
                           ENVIRONMENT "${ZTR_ENVIRONMENT}" TIMEOUT "${ZTR_SUITE_TIMEOUT}")
    endif()
    continue()
  endif()
  if(timeout STREQUAL "")
    continue()
  endif()
  string(STRIP "${line}" test)
  if(test MATCHES "^DISABLED_")
    continue()
  endif()
  set(name "${suite}.${test}")
  add_test("${name}" "${ZTR_TEST_PROGRAM}" "--gtest_filter=${name}")
  # The slow ones start first: a run with no times of its own yet would
  # otherwise end with them, one after another.
  set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${ZTR_WORKING_DIRECTORY}"
                       ENVIRONMENT "${ZTR_ENVIRONMENT}" TIMEOUT "${timeout}" COST 100)
  list(FIND ZTR_UNTHREADED_LONG_TESTS "${name}" long)
  if(NOT label STREQUAL "")
    set_tests_properties("${name}" PROPERTIES LABELS "${label}")
  elseif(NOT long EQUAL -1)
    set_tests_properties("${name}" PROPERTIES LABELS "${ZTR_UNTHREADED_LONG_LABEL}")
  endif()
endforeach()
