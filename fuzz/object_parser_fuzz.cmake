kivora_fuzz_target(object_parser ${CMAKE_CURRENT_SOURCE_DIR}/object_parser_fuzz.cpp DEPS saprel)
