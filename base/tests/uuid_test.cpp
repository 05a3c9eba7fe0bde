/*
 * Tests the check for lowercase version 4 UUIDs against fixed texts, then tests the generator with
 * both that check and a separate template matcher, so a mistake shared by generator and check can
 * still show.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using kivora_base::is_lowercase_uuid_v4;

TEST(Uuid, LowercaseVersion4Form) {
    struct Case {
        const char* text;
        bool expected;
    };
    // The version digit is at index 14 and the variant digit at index 19. The row with the moved
    // hyphen is still 36 bytes long, so a length check alone would let it through.
    const Case cases[] = {
        {"3f2a9c1e-7b4d-4e8f-9a01-23456789abcd", true},
        {"00000000-0000-4000-8000-000000000000", true},
        {"ffffffff-ffff-4fff-bfff-ffffffffffff", true},
        {"3F2A9C1E-7B4D-4E8F-9A01-23456789ABCD", false},  // uppercase digits
        {"3f2a9c1e-7b4d-4e8f-9a01-23456789abcD", false},  // one uppercase digit
        {"3f2a9c1e-7b4d-3e8f-9a01-23456789abcd", false},  // version 3
        {"3f2a9c1e-7b4d-4e8f-ca01-23456789abcd", false},  // variant c
        {"3f2a9c1e-7b4d-4e8f-7a01-23456789abcd", false},  // variant 7
        {"3f2a9c1e7b4d-4e8f-9a01-23456789abcd0", false},  // hyphen moved
        {"3f2a9c1e-7b4d-4e8f-9a01-23456789abc", false},   // 35 bytes
        {"3f2a9c1e-7b4d-4e8f-9a01-23456789abcde", false}, // 37 bytes
        {"3f2a9c1g-7b4d-4e8f-9a01-23456789abcd", false},  // not hex
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_lowercase_uuid_v4(c.text), c.expected) << c.text;
}

// The form as a template: x any lowercase hex digit, y one of 8, 9, a, b.
bool matches_template(std::string_view text) {
    constexpr std::string_view form = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
    // Comes first because the loop indexes text by the template's length.
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        // Template characters other than x and y, the hyphens and the 4, must match exactly.
        if (form[i] == 'x'   ? !hex
            : form[i] == 'y' ? std::string_view("89ab").find(c) == std::string_view::npos
                             : c != form[i])
            return false;
    }
    return true;
}

TEST(Uuid, RandomIdsHaveTheFormAndDiffer) {
    auto a = kivora_base::random_uuid_v4();
    auto b = kivora_base::random_uuid_v4();
    // Either call may give no value, so both are tested before being dereferenced.
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(matches_template(*a)) << *a;
    EXPECT_TRUE(is_lowercase_uuid_v4(*a));
    EXPECT_NE(*a, *b);
}

} // namespace
