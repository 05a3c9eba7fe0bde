kivora_fuzz_target(geom_trace ${CMAKE_CURRENT_SOURCE_DIR}/geom_trace_fuzz.cpp
                   CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus/content_parser DEPS redaction_core)
