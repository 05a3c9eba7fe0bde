kivora_fuzz_target(matter_profile ${CMAKE_CURRENT_SOURCE_DIR}/matter_profile_fuzz.cpp DEPS kivora_lib)
