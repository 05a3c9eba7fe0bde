#include "base/base64.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace base64_test {

using namespace kivora_base;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(bytes(plain)), encoded);
        EXPECT_EQ(base64_decode(encoded), bytes(plain)) << encoded;
    }
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, RefusesAnythingNotStrict) {
    for (const char* bad :
         {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "=Zm9", "Zm=v", "Zm9v\n", "Zm 9", "Zm-_", "Zg==Zg=="})
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

TEST(Base64, DescribesTheFirstFault) {
    const std::pair<const char*, const char*> cases[] = {
        {"Zg=", "Invalid input length."},
        {"Zm 9", "Invalid symbol 32, offset 2."},
        {"Zm-_", "Invalid symbol 45, offset 2."},
        {"Zm=v", "Invalid padding."},
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
    };
    for (const auto& [text, description] : cases) {
        auto decoded = base64_decode_described(text);
        ASSERT_FALSE(decoded.has_value()) << text;
        EXPECT_EQ(decoded.error(), description) << text;
    }
}

} // namespace

} // namespace base64_test
