kivora_fuzz_target(jpeg_metadata ${CMAKE_CURRENT_SOURCE_DIR}/jpeg_metadata_fuzz.cpp DEPS redaction_core)
