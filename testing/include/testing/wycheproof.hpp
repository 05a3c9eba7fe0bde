#pragma once
// A file of Wycheproof test vectors (in the shared test vectors' wycheproof/ folder) as JSON. A file that
// cannot be opened or read as JSON fails the test; its value is then a discarded one with no tests.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <string_view>

#include "testing/test_paths.hpp"

namespace kivora_testing {

inline nlohmann::json load_wycheproof(std::string_view name) {
    const std::string path = std::string(KIVORA_TESTVECTORS_DIR) + "/wycheproof/" + std::string(name);
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    EXPECT_FALSE(doc.is_discarded()) << "not JSON: " << path;
    return doc;
}

} // namespace kivora_testing
