kivora_fuzz_target(xmp_reader ${CMAKE_CURRENT_SOURCE_DIR}/xmp_reader_fuzz.cpp DEPS redaction_core kivora_base)
