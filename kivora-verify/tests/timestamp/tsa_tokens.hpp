#pragma once
// Time-stamp tokens made by the openssl command line under a private test hierarchy (make_tsa_tokens.sh),
// built once per test program into a fresh temporary folder that is removed when the program ends.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tsa_tokens {

inline const std::string& folder() {
    static const std::string made = [] {
        std::string pattern = ::testing::TempDir() + "kivora-tsa-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return std::string();
        // Removed when the program ends; the path is kept apart from this static, which may be gone by then.
        static char removal[4096];
        if (pattern.size() < sizeof removal) {
            pattern.copy(removal, pattern.size());
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(removal, ignored);
            });
        }
        const std::string command = std::string("bash '") + KIVORA_SOURCE_DIR +
                                    "/kivora-verify/tests/timestamp/make_tsa_tokens.sh' '" + pattern +
                                    "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0 ? pattern : std::string();
    }();
    return made;
}

inline std::vector<std::uint8_t> file(const std::string& name) {
    std::ifstream in(folder() + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string text(const std::string& name) {
    std::vector<std::uint8_t> bytes = file(name);
    return {bytes.begin(), bytes.end()};
}

} // namespace tsa_tokens
