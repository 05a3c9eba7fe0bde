kivora_fuzz_target(check_report ${CMAKE_CURRENT_SOURCE_DIR}/check_report_fuzz.cpp DEPS kivora_verify kivora_seal)
