# The source revision a build is made from, recorded in every production manifest it writes: 40 lowercase
# hexadecimal digits. Taken from git at configure time; a tree without git (an unpacked source archive)
# must be given it with -DKIVORA_ENGINE_COMMIT=<commit>. Anything else stops the configure step, since a
# manifest with an empty or malformed revision could never be sealed.
set(KIVORA_ENGINE_COMMIT "" CACHE STRING "Source revision to record (40 lowercase hex digits); empty: ask git")

function(kivora_build_revision out_var)
  set(commit "${KIVORA_ENGINE_COMMIT}")
  if(commit STREQUAL "")
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
                      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE status ERROR_QUIET)
      if(NOT status EQUAL 0)
        set(commit "")
      endif()
      # Configure again when HEAD moves, so the recorded revision follows the commits.
      foreach(name HEAD "refs/heads" "packed-refs")
        execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --git-path "${name}"
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE watched OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(name STREQUAL "refs/heads")
          execute_process(COMMAND "${GIT_EXECUTABLE}" symbolic-ref -q HEAD
                          WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                          OUTPUT_VARIABLE ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
          if(ref STREQUAL "")
            continue()
          endif()
          execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --git-path "${ref}"
                          WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                          OUTPUT_VARIABLE watched OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        endif()
        if(NOT watched STREQUAL "")
          if(NOT IS_ABSOLUTE "${watched}")
            set(watched "${PROJECT_SOURCE_DIR}/${watched}")
          endif()
          if(EXISTS "${watched}")
            set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${watched}")
          endif()
        endif()
      endforeach()
    endif()
  endif()
  if(NOT commit MATCHES "^[0-9a-f]+$")
    set(commit "")
  endif()
  string(LENGTH "${commit}" length)
  if(NOT length EQUAL 40)
    message(FATAL_ERROR "The source revision of this build is unknown or malformed (\"${commit}\"): build "
                        "from a git checkout or pass -DKIVORA_ENGINE_COMMIT=<40 lowercase hex digits>")
  endif()
  set(${out_var} "${commit}" PARENT_SCOPE)
endfunction()
