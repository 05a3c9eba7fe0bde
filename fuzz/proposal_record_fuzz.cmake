kivora_fuzz_target(proposal_record ${CMAKE_CURRENT_SOURCE_DIR}/proposal_record_fuzz.cpp DEPS kivora_lib)
