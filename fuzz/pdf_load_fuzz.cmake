kivora_fuzz_target(pdf_load ${CMAKE_CURRENT_SOURCE_DIR}/pdf_load_fuzz.cpp DEPS saprel)
