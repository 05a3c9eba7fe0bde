// Reading the head of an opened file: at most the limit, the whole of a shorter file, also when the file
// grew after it was opened.
#include "platform/regular_file.hpp"

#include "../../testing/tests/run_tool.hpp"

#include <gtest/gtest.h>

#include <fstream>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace regular_file_test {

namespace {

using kivora_platform::open_regular_file;
using kivora_platform::read_file_head;

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t k = 0; k < size; ++k)
        text[k] = static_cast<char>('a' + k % 26);
    return text;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(RegularFileHead, AtMostTheLimitFromTheStart) {
    const kivora_testing_tests::TempDir dir;
    const struct {
        std::size_t size, limit, expected;
    } cases[] = {
        {0, 0, 0},
        {0, 10, 0},
        {5, 10, 5},
        {10, 10, 10},
        {11, 10, 10},
        {100000, 64, 64},
        {100000, 200000, 100000},
        {70000, 67108865, 70000}, // a large limit over a small file
    };
    for (const auto& c : cases) {
        const std::string content = pattern(c.size);
        const auto path = dir.write("f", content);
        auto file = open_regular_file(path.string());
        ASSERT_TRUE(file);
        auto head = read_file_head(*file, c.limit);
        ASSERT_TRUE(head) << head.error();
        EXPECT_EQ(as_text(*head), content.substr(0, c.expected)) << c.size << " " << c.limit;
    }
}

TEST(RegularFileHead, AFileThatGrewAfterItWasOpened) {
    const kivora_testing_tests::TempDir dir;
    const struct {
        std::size_t opened, grown, limit, expected;
    } cases[] = {
        {10, 100000, 1000000, 100000}, // read on past the size recorded at opening
        {10, 100000, 5000, 5000},      // but never past the limit
        {0, 3, 2, 2},
    };
    for (const auto& c : cases) {
        const std::string content = pattern(c.grown);
        const auto path = dir.write("g", content.substr(0, c.opened));
        auto file = open_regular_file(path.string());
        ASSERT_TRUE(file);
        std::ofstream(path, std::ios::binary | std::ios::app)
            .write(content.data() + c.opened, static_cast<std::streamsize>(c.grown - c.opened));
        auto head = read_file_head(*file, c.limit);
        ASSERT_TRUE(head) << head.error();
        EXPECT_EQ(as_text(*head), content.substr(0, c.expected)) << c.grown << " " << c.limit;
    }
}

} // namespace

} // namespace regular_file_test
