kivora_fuzz_target(mldsa_a_verify ${CMAKE_CURRENT_SOURCE_DIR}/mldsa_a_verify_fuzz.cpp DEPS kivora_mldsa_a)
