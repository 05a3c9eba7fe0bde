kivora_fuzz_target(page_text ${CMAKE_CURRENT_SOURCE_DIR}/page_text_fuzz.cpp DEPS redaction_core saprel)
