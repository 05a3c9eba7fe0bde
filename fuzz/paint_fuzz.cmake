kivora_fuzz_target(paint ${CMAKE_CURRENT_SOURCE_DIR}/paint_fuzz.cpp DEPS redaction_core)
