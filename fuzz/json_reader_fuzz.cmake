kivora_fuzz_target(json_reader ${CMAKE_CURRENT_SOURCE_DIR}/json_reader_fuzz.cpp DEPS kivora_base)
