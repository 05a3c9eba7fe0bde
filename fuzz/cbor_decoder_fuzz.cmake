kivora_fuzz_target(cbor_decoder ${CMAKE_CURRENT_SOURCE_DIR}/cbor_decoder_fuzz.cpp DEPS kivora_verify kivora_seal)
