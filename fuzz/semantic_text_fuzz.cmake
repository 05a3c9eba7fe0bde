kivora_fuzz_target(semantic_text ${CMAKE_CURRENT_SOURCE_DIR}/semantic_text_fuzz.cpp DEPS redaction_core)
# The raw splicer is private to the engine; the target reaches it directly as well.
target_include_directories(semantic_text_replay PRIVATE "${CMAKE_SOURCE_DIR}/redaction-core/src")
if(TARGET semantic_text_fuzzer)
  target_include_directories(semantic_text_fuzzer PRIVATE "${CMAKE_SOURCE_DIR}/redaction-core/src")
endif()
