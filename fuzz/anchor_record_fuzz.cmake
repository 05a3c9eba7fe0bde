kivora_fuzz_target(anchor_record ${CMAKE_CURRENT_SOURCE_DIR}/anchor_record_fuzz.cpp DEPS kivora_verify kivora_audit)
