kivora_fuzz_target(text_walk ${CMAKE_CURRENT_SOURCE_DIR}/text_walk_fuzz.cpp DEPS redaction_core saprel)
