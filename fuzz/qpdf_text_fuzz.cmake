kivora_fuzz_target(qpdf_text ${CMAKE_CURRENT_SOURCE_DIR}/qpdf_text_fuzz.cpp DEPS redaction_core)
