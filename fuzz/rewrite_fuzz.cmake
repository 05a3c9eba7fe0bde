kivora_fuzz_target(rewrite ${CMAKE_CURRENT_SOURCE_DIR}/rewrite_fuzz.cpp DEPS redaction_core saprel)
