kivora_fuzz_target(expansion_guard ${CMAKE_CURRENT_SOURCE_DIR}/expansion_guard_fuzz.cpp DEPS redaction_core)
# The counters are private to the engine; the target reaches them directly as well.
target_include_directories(expansion_guard_replay PRIVATE "${CMAKE_SOURCE_DIR}/redaction-core/src")
if(TARGET expansion_guard_fuzzer)
  target_include_directories(expansion_guard_fuzzer PRIVATE "${CMAKE_SOURCE_DIR}/redaction-core/src")
endif()
