kivora_fuzz_target(strict_lex ${CMAKE_CURRENT_SOURCE_DIR}/strict_lex_fuzz.cpp DEPS redaction_core)
