# Lists a GoogleTest program's tests in CTest one suite at a time (see kivora_discover_suites in
# cmake/kivora.cmake). Run by CTest, before the tests, whenever the program is newer than the list it wrote.

function(kivora_write_suites)
  cmake_parse_arguments(ARG "" "PROGRAM;LIST;WORKING_DIR;EXCLUDE;TIMEOUT" "ENVIRONMENT" ${ARGN})
  execute_process(
    COMMAND "${ARG_PROGRAM}" --gtest_list_tests "--gtest_filter=-${ARG_EXCLUDE}"
    WORKING_DIRECTORY "${ARG_WORKING_DIR}"
    TIMEOUT ${ARG_TIMEOUT}
    OUTPUT_VARIABLE output
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARG_PROGRAM} --gtest_list_tests failed (${result}):\n${output}")
  endif()
  # Only the suites' lines (no indent, "Suite." or "Prefix/Suite/0.  # TypeParam = ...") and the number of
  # test lines below each matter; characters that would split or group a CMake list go first.
  string(REGEX REPLACE "[][;\\\\]" "_" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ")
      if(NOT suite STREQUAL "")
        math(EXPR count_${suite_index} "${count_${suite_index}} + 1")
      endif()
    elseif(line MATCHES "^([^ #]+)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(LENGTH suites suite_index)
      list(APPEND suites "${suite}")
      set(count_${suite_index} 0)
    else()
      set(suite "")
    endif()
  endforeach()
  set(script "")
  set(index 0)
  foreach(suite IN LISTS suites)
    if(count_${index} GREATER 0)
      # CTest starts the suites with the most tests first, so that a long one does not run alone at the end.
      string(APPEND script
        "add_test([==[${suite}]==] [==[${ARG_PROGRAM}]==] [==[--gtest_filter=${suite}.*-${ARG_EXCLUDE}]==])\n"
        "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${ARG_WORKING_DIR}]==]"
        " ENVIRONMENT [==[${ARG_ENVIRONMENT}]==] COST ${count_${index}})\n")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE "${ARG_LIST}" "${script}")
endfunction()
