// Where tests find the source tree, the shared test vectors and the build folder.
//
// Every test source sees this header (it is included on the compiler's command line), so the three names
// read like string constants. They are functions of one translation unit of the testing library, so that
// test objects do not carry the checkout's absolute path and compile to the same bytes in any clone: the
// compiler cache then serves a fresh clone's test objects as well as its libraries.
#pragma once

namespace kivora_testing {

const char* source_dir();
const char* testvectors_dir();
const char* binary_dir();

}  // namespace kivora_testing

#define KIVORA_SOURCE_DIR (::kivora_testing::source_dir())
#define KIVORA_TESTVECTORS_DIR (::kivora_testing::testvectors_dir())
#define KIVORA_BINARY_DIR (::kivora_testing::binary_dir())
