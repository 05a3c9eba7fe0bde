kivora_fuzz_target(pii_matcher ${CMAKE_CURRENT_SOURCE_DIR}/pii_matcher_fuzz.cpp DEPS redaction_core)
