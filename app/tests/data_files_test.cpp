/*
 * Checks where data files are looked up and how times and blank text are judged. The fixture gives
 * each path test a known environment and restores the old one afterwards, so these tests can
 * change the variables freely and hand an already built context to data_file_path. The time and
 * blank-text tests need no fixture, since their functions are called with plain values or the
 * current clock.
 */
#include "kivora_lib/data_files.hpp"
#include "test_support.hpp"

#include "base/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace data_files_test {

using namespace kivora_lib;

namespace {

class DataFilesTest : public ::testing::Test {
protected:
    // The old values are copied into strings before the first setenv, which may invalidate what
    // getenv returned.
    void SetUp() override {
        for (const char* name : {"KIVORA_DATA_DIR", "XDG_DATA_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("XDG_DATA_HOME", "/data/home", 1);
        ::unsetenv("KIVORA_DATA_DIR");
    }
    void TearDown() override {
        // A variable that was absent is removed again, not set to an empty string, so later tests
        // in the process see the state they started with.
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    // Built when the fixture object is constructed, which is before SetUp changes the environment;
    // a folder remembered at that point would not follow the changes.
    AppContext ctx = build_app_context(kivora_test::test_assets()).value();
};

TEST_F(DataFilesTest, DataDirVariableIsReadAtEveryCall) {
    const std::string app_default = "/data/home/app.kivora/ocr-languages";
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, app_default},
        {"", app_default},
        {"   ", app_default},
        {"\t\n\xC2\x85\xE3\x80\x80", app_default}, // tab, line feed, U+0085, U+3000: all white space
        {"\xFF\xFE/data", app_default},            // not valid UTF-8: ignored
        {" /x/y ", " /x/y /ocr-languages"},        // used exactly as set, spaces kept
        {"/srv/kivora", "/srv/kivora/ocr-languages"},
    };
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("KIVORA_DATA_DIR", c.value->c_str(), 1);
        else
            ::unsetenv("KIVORA_DATA_DIR");
        // The same ctx serves every row, so a value kept from an earlier call would give a wrong
        // path as soon as the variable matters, as from the fifth row to the sixth.
        auto path = data_file_path(ctx, "ocr-languages");
        ASSERT_TRUE(path.has_value()) << path.error();
        EXPECT_EQ(path->string(), c.expected) << (c.value ? *c.value : "<unset>");
    }
}

TEST_F(DataFilesTest, NoDataFolderGivesTheShellsError) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    auto path = data_file_path(ctx, "profiles");
    // Without HOME the password database may still name a home folder; either way the answer is sound.
    if (path)
        EXPECT_EQ(path->filename(), "profiles");
    else
        EXPECT_EQ(path.error(), "neither XDG_DATA_HOME nor HOME is set");
}

TEST(RecordTime, FractionOnlyWhenNotWhole) {
    using namespace std::chrono;
    auto whole = sys_days{year{2024} / 5 / 1} + hours{12} + minutes{34} + seconds{56};
    EXPECT_EQ(kivora_base::format_rfc3339_utc(whole, kivora_base::Rfc3339Fraction::trimmed),
              "2024-05-01T12:34:56Z");
    EXPECT_EQ(
        kivora_base::format_rfc3339_utc(whole + milliseconds{500}, kivora_base::Rfc3339Fraction::trimmed),
        "2024-05-01T12:34:56.5Z");
    std::string now = now_rfc3339();
    // 20 is the length of a time without a fraction, as in 2024-05-01T12:34:56Z; a fraction only
    // adds to it.
    ASSERT_GE(now.size(), 20u);
    EXPECT_EQ(now.back(), 'Z');
    EXPECT_TRUE(kivora_base::parse_rfc3339_utc(now).has_value()) << now;
}

TEST(UnicodeBlank, WhiteSpaceClass) {
    EXPECT_TRUE(is_unicode_blank(""));
    EXPECT_TRUE(is_unicode_blank(" \xE2\x80\xAF\xE2\x80\xA8")); // U+202F, U+2028
    EXPECT_FALSE(is_unicode_blank(" a "));
    EXPECT_FALSE(is_unicode_blank("\xE2\x80\x8B")); // U+200B is not White_Space
}

} // namespace

} // namespace data_files_test
