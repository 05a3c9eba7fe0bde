kivora_fuzz_target(stream_filters ${CMAKE_CURRENT_SOURCE_DIR}/stream_filters_fuzz.cpp DEPS saprel ZLIB::ZLIB)
