#include "platform/memory_keystore.hpp"

#include <gtest/gtest.h>

#include <string_view>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace keystore_test {

using namespace kivora_platform;

namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(MemoryKeystore, ReadWriteRemove) {
    MemoryKeystore store;
    Keystore& ks = store;
    EXPECT_FALSE(ks.read("svc", "u").value().has_value());
    ASSERT_TRUE(ks.write("svc", "u", bytes("secret")).has_value());
    ASSERT_TRUE(ks.write("svc", "u", bytes("second")).has_value()); // replaces
    auto got = ks.read("svc", "u").value();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(got->data()), got->size()), "second");
    EXPECT_FALSE(ks.read("svc", "other").value().has_value()); // entries are per (service, user)
    EXPECT_TRUE(ks.remove("svc", "u").value());
    EXPECT_TRUE(ks.remove("svc", "u").value()); // absent counts as removed
    EXPECT_FALSE(store.contains("svc", "u"));
    store.fail_with("no keystore");
    EXPECT_EQ(ks.remove("svc", "u").error(), "no keystore");
}

} // namespace

} // namespace keystore_test
