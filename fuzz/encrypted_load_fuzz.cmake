kivora_fuzz_target(encrypted_load ${CMAKE_CURRENT_SOURCE_DIR}/encrypted_load_fuzz.cpp DEPS saprel)
