kivora_fuzz_target(document_scan ${CMAKE_CURRENT_SOURCE_DIR}/document_scan_fuzz.cpp DEPS redaction_core)
