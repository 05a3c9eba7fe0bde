kivora_fuzz_target(audit_report ${CMAKE_CURRENT_SOURCE_DIR}/audit_report_fuzz.cpp DEPS kivora_verify kivora_audit)
