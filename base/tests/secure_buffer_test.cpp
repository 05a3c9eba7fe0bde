#include "base/random.hpp"
#include "base/secure_buffer.hpp"

#include <gtest/gtest.h>

#include <set>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace secure_buffer_test {

namespace {

using kivora_base::SecureBytes;

TEST(SecureBytes, BehavesLikeAByteVector) {
    SecureBytes b(std::string_view("secret"));
    EXPECT_EQ(b.size(), 6u);
    EXPECT_EQ(b.view(), "secret");
    b.append(std::string_view("!!"));
    b.push_back('?');
    EXPECT_EQ(b.view(), "secret!!?");
    b.resize(3);
    EXPECT_EQ(b.view(), "sec");
    b.resize(5);
    EXPECT_EQ(b[3], 0);
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(SecureBytes(4).span().size(), 4u);
    EXPECT_TRUE(b.clone() == b);
    EXPECT_FALSE(SecureBytes(std::string_view("a")) == SecureBytes(std::string_view("b")));
}

TEST(SecureBytes, MovingLeavesTheSourceEmptyAndOwnsTheBytesOnce) {
    SecureBytes a(std::string_view("key material"));
    const std::uint8_t* storage = a.data();
    SecureBytes b(std::move(a));
    EXPECT_EQ(b.data(), storage);
    EXPECT_EQ(a.size(), 0u); // NOLINT(bugprone-use-after-move): checking the moved-from state
    EXPECT_EQ(a.data(), nullptr);
    SecureBytes c;
    c = std::move(b);
    EXPECT_EQ(c.view(), "key material");
    EXPECT_EQ(b.size(), 0u); // NOLINT(bugprone-use-after-move)
}

TEST(SecureBytes, WipesBytesDroppedByShrinkingAndClear) {
    SecureBytes b(std::string_view("abcdef"));
    std::uint8_t* p = b.data();
    b.resize(2);
    // The storage is kept, so the dropped bytes can be checked in place.
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[5], 0);
    b.clear();
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(b.size(), 0u);
}

TEST(SecureWipe, ZeroesSpans) {
    std::array<std::uint32_t, 3> words{1, 2, 3};
    kivora_base::secure_wipe(std::span<std::uint32_t>(words));
    EXPECT_EQ(words, (std::array<std::uint32_t, 3>{0, 0, 0}));
}

TEST(Random, FillsBuffersAndMakesDistinctHexIds) {
    std::array<std::uint8_t, 4096> big{};
    ASSERT_TRUE(kivora_base::os_random_bytes(big).has_value());
    // 4096 random bytes are all zero with negligible probability.
    EXPECT_NE(std::count(big.begin(), big.end(), 0), 4096);
    std::set<std::string> ids;
    for (int k = 0; k < 50; ++k) {
        auto id = kivora_base::random_id_hex32();
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(id->size(), 32u);
        EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
        ids.insert(*id);
    }
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_TRUE(kivora_base::os_random_bytes({}).has_value());
}

} // namespace

} // namespace secure_buffer_test
