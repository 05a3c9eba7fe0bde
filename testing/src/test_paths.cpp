#include "testing/test_paths.hpp"

namespace kivora_testing {

const char* source_dir() { return KIVORA_TESTING_SOURCE_DIR; }
const char* testvectors_dir() { return KIVORA_TESTING_TESTVECTORS_DIR; }
const char* binary_dir() { return KIVORA_TESTING_BINARY_DIR; }

}  // namespace kivora_testing
