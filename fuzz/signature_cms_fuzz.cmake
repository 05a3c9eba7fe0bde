kivora_fuzz_target(signature_cms ${CMAKE_CURRENT_SOURCE_DIR}/signature_cms_fuzz.cpp DEPS kivora_verify)
