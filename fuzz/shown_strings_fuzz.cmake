kivora_fuzz_target(shown_strings ${CMAKE_CURRENT_SOURCE_DIR}/shown_strings_fuzz.cpp DEPS redaction_core saprel)
