kivora_fuzz_target(pdf_function ${CMAKE_CURRENT_SOURCE_DIR}/pdf_function_fuzz.cpp DEPS redaction_core)
