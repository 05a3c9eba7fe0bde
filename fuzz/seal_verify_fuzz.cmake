kivora_fuzz_target(seal_verify ${CMAKE_CURRENT_SOURCE_DIR}/seal_verify_fuzz.cpp DEPS kivora_verify kivora_seal)
