kivora_fuzz_target(object_headers ${CMAKE_CURRENT_SOURCE_DIR}/object_headers_fuzz.cpp DEPS redaction_core)
