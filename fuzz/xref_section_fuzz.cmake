kivora_fuzz_target(xref_section ${CMAKE_CURRENT_SOURCE_DIR}/xref_section_fuzz.cpp DEPS redaction_core)
