#include "platform/opener.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace opener_test {

namespace {

TEST(ContentTypes, ProgramsScriptsAndDesktopEntriesRun) {
    auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    std::string elf("\x7f"
                    "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0",
                    20);
    EXPECT_TRUE(kivora_platform::content_type_runs(kivora_platform::guess_content_type("tool", bytes(elf))));
    EXPECT_TRUE(kivora_platform::content_type_runs(
        kivora_platform::guess_content_type("a.desktop", bytes("[Desktop Entry]\nExec=x\n"))));
    EXPECT_TRUE(kivora_platform::content_type_runs(
        kivora_platform::guess_content_type("a.sh", bytes("#!/bin/sh\n"))));
    EXPECT_FALSE(kivora_platform::content_type_runs(
        kivora_platform::guess_content_type("a.pdf", bytes("%PDF-1.7\n"))));
    EXPECT_FALSE(kivora_platform::content_type_runs("application/json"));
}

} // namespace

} // namespace opener_test
