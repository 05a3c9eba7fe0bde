kivora_fuzz_target(font_load ${CMAKE_CURRENT_SOURCE_DIR}/font_load_fuzz.cpp DEPS redaction_core)
