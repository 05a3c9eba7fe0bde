kivora_fuzz_target(mldsa_b_verify ${CMAKE_CURRENT_SOURCE_DIR}/mldsa_b_verify_fuzz.cpp DEPS kivora_mldsa_b)
