# Helpers shared by every library folder.
#
# kivora_library(<target> [SOURCE_DIRS dir...] [EXCLUDE_DIRS dir...] [DEPS target...] [PRIVATE_DEPS target...])
#   Builds a static library from every .cpp/.c below the given source folders (default: src), with
#   include/ as its public header folder and src/ as a private one. A folder without sources yet
#   gives an interface library, so that dependants can already name it.
#
# kivora_tests(<target> [DIRS dir...] [DEPS target...])
#   One GoogleTest executable from the .cpp files directly inside the given folders (default: tests),
#   registered with CTest test by test.
function(kivora_library target)
  cmake_parse_arguments(ARG "" "" "SOURCE_DIRS;EXCLUDE_DIRS;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCE_DIRS)
    set(ARG_SOURCE_DIRS src)
  endif()
  set(srcs "")
  foreach(dir IN LISTS ARG_SOURCE_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c")
    list(APPEND srcs ${found})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE_DIRS)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                          PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

function(kivora_tests target)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  if(NOT ARG_DIRS)
    set(ARG_DIRS tests)
  endif()
  set(srcs "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND srcs ${found})
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} kivora_testing GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  # Paths reach tests through functions of the testing library, not through per-checkout definitions.
  target_compile_options(${target} PRIVATE -include "${CMAKE_SOURCE_DIR}/testing/include/testing/test_paths.hpp")
  # Disabled tests document known faults; they are run by hand, not listed in every run.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "-*.DISABLED_*:DISABLED_*.*"
    PROPERTIES ENVIRONMENT "KIVORA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# kivora_fuzz_target(<name> <source> DEPS ... [CORPUS dir])
#   With KIVORA_FUZZ (clang) a libFuzzer binary; always a replay binary that runs the target once on
#   every file of its seed corpus, registered with CTest, so every test run exercises the corpus.
function(kivora_fuzz_target name source)
  cmake_parse_arguments(ARG "" "CORPUS" "DEPS" ${ARGN})
  if(NOT ARG_CORPUS)
    set(ARG_CORPUS "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
  endif()
  # The replay driver is compiled once and linked into every replay binary.
  if(NOT TARGET kivora_fuzz_replay_main)
    add_library(kivora_fuzz_replay_main OBJECT "${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp")
  endif()
  add_executable(${name}_replay ${source})
  target_link_libraries(${name}_replay PRIVATE kivora_fuzz_replay_main ${ARG_DEPS})
  add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay "${ARG_CORPUS}")
  if(KIVORA_FUZZ)
    add_executable(${name}_fuzzer ${source})
    target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name}_fuzzer PRIVATE ${ARG_DEPS})
  endif()
endfunction()
