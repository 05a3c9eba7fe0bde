kivora_fuzz_target(type1_program ${CMAKE_CURRENT_SOURCE_DIR}/type1_program_fuzz.cpp DEPS redaction_core)
