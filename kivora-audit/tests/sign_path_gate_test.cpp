// The version gate for reports recorded before the sign-path gate.

#include "kivora_audit/sign_path_gate.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace sign_path_gate_test {

namespace {

TEST(SignPathGate, OrdersBySemanticVersionPrecedence) {
    for (const char* older : {"2.3.1", "2.3.2-beta.1", "2.3.2-alpha.9", "v2.4.0", "", "  ", "2.3", "02.4.0",
                              "2.3.2-beta.02", "2.3.2-beta", "1.99.99+build.5", "not a version"})
        EXPECT_TRUE(kivora_seal::sealed_before_sign_path_gate(older)) << older;
    for (const char* newer : {"2.3.2-beta.2", "2.3.2-beta.10", "2.3.2-rc.1", "2.3.2", "3.0.0", " 2.4.0 ",
                              "2.3.2-beta.2+build.7", "2.3.2-beta.2.1"})
        EXPECT_FALSE(kivora_seal::sealed_before_sign_path_gate(newer)) << newer;
}

} // namespace

} // namespace sign_path_gate_test
