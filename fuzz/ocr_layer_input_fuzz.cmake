kivora_fuzz_target(ocr_layer_input ${CMAKE_CURRENT_SOURCE_DIR}/ocr_layer_input_fuzz.cpp DEPS kivora_lib)
