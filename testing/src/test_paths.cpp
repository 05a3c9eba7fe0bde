#include "testing/test_paths.hpp"

#include <cstdlib>
#include <string>

namespace kivora_testing {

const char* source_dir() { return KIVORA_TESTING_SOURCE_DIR; }
const char* testvectors_dir() { return KIVORA_TESTING_TESTVECTORS_DIR; }
const char* binary_dir() { return KIVORA_TESTING_BINARY_DIR; }

namespace {

// Renderers and converters a test starts (pdftoppm, LibreOffice, ...) find fonts only among those the
// set-up script installs, so that a page draws the same on every machine; see testing/fonts/fonts.conf.
// Set before any test runs, in every program that uses these paths; a value already set is replaced.
const bool kFontsPinned = [] {
    const std::string conf = std::string(KIVORA_TESTING_SOURCE_DIR) + "/testing/fonts/fonts.conf";
    return ::setenv("FONTCONFIG_FILE", conf.c_str(), 1) == 0;
}();

} // namespace

}  // namespace kivora_testing
