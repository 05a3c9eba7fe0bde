kivora_fuzz_target(cmap ${CMAKE_CURRENT_SOURCE_DIR}/cmap_fuzz.cpp DEPS redaction_core)
