# Run after a test executable is built (cvbgp_test ... ONE_PROCESS_PER_SUITE):
# lists its cases and writes one ctest entry per test suite, which runs every
# case of the suite in one process. Inputs: EXE, OUT, WORKDIR, TIMEOUT, LOCK,
# ENV, SKIP_CODE.
execute_process(COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "listing the cases of ${EXE} failed (${result}):\n${listing}${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
foreach(line IN LISTS lines)
  # A suite line is "Suite." or "Prefix/Suite.  # TypeParam = ..."; case lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    list(APPEND suites "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)

set(lock_property)
if(LOCK)
  set(lock_property " RESOURCE_LOCK [==[${LOCK}]==]")
endif()
set(text "")
foreach(suite IN LISTS suites)
  string(APPEND text
    "add_test([=[${suite}]=] \"${EXE}\" [==[--gtest_filter=${suite}.*]==] --gtest_also_run_disabled_tests)\n"
    "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY \"${WORKDIR}\""
    " SKIP_RETURN_CODE ${SKIP_CODE} TIMEOUT ${TIMEOUT}${lock_property} ENVIRONMENT [==[${ENV}]==])\n")
endforeach()
file(WRITE "${OUT}" "${text}")
