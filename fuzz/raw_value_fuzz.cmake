kivora_fuzz_target(raw_value ${CMAKE_CURRENT_SOURCE_DIR}/raw_value_fuzz.cpp DEPS redaction_core)
