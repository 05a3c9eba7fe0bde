kivora_fuzz_target(audit_v2_reader ${CMAKE_CURRENT_SOURCE_DIR}/audit_v2_reader_fuzz.cpp DEPS kivora_verify)
