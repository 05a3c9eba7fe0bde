kivora_fuzz_target(pdf_value ${CMAKE_CURRENT_SOURCE_DIR}/pdf_value_fuzz.cpp DEPS redaction_core)
