kivora_fuzz_target(revision_scan ${CMAKE_CURRENT_SOURCE_DIR}/revision_scan_fuzz.cpp DEPS redaction_core)
