#pragma once
// Runs an independent tool (qpdf, pdftotext, mutool, python3) from a test through the platform's child
// layer, with a 60-second limit, and hands back its exit code and outputs.

#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_testing {

struct ToolRun {
    int exit_code = -1; // -1: the tool did not end by itself
    std::string out;
    std::string err;
};

inline ToolRun run_tool_with(const std::string& program, std::vector<std::string> args,
                             std::string_view input = {}) {
    kivora_platform::ChildOptions options;
    options.program = program;
    options.args = std::move(args);
    options.time_limit = std::chrono::seconds(60);
    options.stdout_cap = 256 * 1024 * 1024;
    auto run = kivora_platform::run_child(
        options,
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    ToolRun result;
    EXPECT_TRUE(run.has_value()) << program;
    if (!run) return result;
    if (run->end == kivora_platform::ChildEnd::Exited) result.exit_code = run->exit_code;
    result.out.assign(run->stdout_bytes.begin(), run->stdout_bytes.end());
    result.err.assign(run->stderr_bytes.begin(), run->stderr_bytes.end());
    return result;
}

} // namespace kivora_testing
