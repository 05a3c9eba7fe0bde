kivora_fuzz_target(load_write_reload ${CMAKE_CURRENT_SOURCE_DIR}/load_write_reload_fuzz.cpp
                   DEPS saprel)
