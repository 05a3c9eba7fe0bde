kivora_fuzz_target(cff_program ${CMAKE_CURRENT_SOURCE_DIR}/cff_program_fuzz.cpp DEPS redaction_core)
