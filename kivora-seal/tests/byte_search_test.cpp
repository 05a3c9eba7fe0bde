#include "kivora_seal/byte_search.hpp"

#include <gtest/gtest.h>

#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace byte_search_test {

namespace {

TEST(FindLast, AgreesWithRfind) {
    const std::string texts[] = {
        "", "a", "abc", "\n%%K\n%%K", "aaaa", std::string("x\0y\0y", 5), "%%K at start"};
    const std::string needles[] = {"", "a", "aa", "\n%%K", "%%K", std::string("\0y", 2), "zzzzzzzzzzzzzz"};
    for (const auto& text : texts) {
        for (const auto& needle : needles) {
            EXPECT_EQ(kivora_seal::find_last(text, needle), std::string_view(text).rfind(needle))
                << "text '" << text << "' needle '" << needle << "'";
        }
    }
}

} // namespace

} // namespace byte_search_test
