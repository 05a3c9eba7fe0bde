kivora_fuzz_target(content_parser ${CMAKE_CURRENT_SOURCE_DIR}/content_parser_fuzz.cpp DEPS saprel)
