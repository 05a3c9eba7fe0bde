kivora_fuzz_target(report_view ${CMAKE_CURRENT_SOURCE_DIR}/report_view_fuzz.cpp DEPS kivora_audit)
