/*
 * Checks that a sealed check report is accepted only beside the file it describes. The fixture
 * builds a report over a small PDF and seals it under one-time keys; the test then varies the
 * report or the file and compares the text that answer() makes of the result.
 */
#include "check_report_fixture.hpp"
#include "kivora_verify/check_report_seal.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace check_report_seal_test {

using namespace check_report_fixture;
using kivora_verify::verify_check_report_seal;

namespace {

std::string answer(const Bytes& report, const Bytes& file) {
    auto verified = verify_check_report_seal(report, file);
    return verified ? "verified" : verified.error();
}

TEST(CheckReportSeal, ProvesTheSealAndTheFileItDescribes) {
    const Bytes checked = pdf_saying("Quarterly figures");
    const Bytes other = pdf_saying("Quarterly figurez"); // the same surfaces, other bytes
    const Bytes sealed = sealed_check_report(checked);
    // Guards the fixed index 10 used below, and the last byte.
    ASSERT_GT(sealed.size(), 10u);
    Bytes last_changed = sealed;
    last_changed[sealed.size() - 1] = 'x';
    Bytes inner_changed = sealed;
    // A space becomes a tab and anything else a space, so the byte differs whatever it was.
    inner_changed[10] = inner_changed[10] == ' ' ? '\t' : ' ';
    auto keys = kivora_seal::seal_v2::one_time_seal_keys();
    ASSERT_TRUE(keys);
    const std::string plain_text = check_report_text(checked, *keys);
    const Bytes plain(plain_text.begin(), plain_text.end());

    struct Case {
        const char* name;
        const Bytes& report;
        const Bytes& file;
        std::string answer;
    } cases[] = {
        {"sealed, this file", sealed, checked, "verified"},
        {"moved beside another file", sealed, other, "the check report describes a different file"},
        {"plain JSON", plain, checked, "the check report carries no seal"},
        {"last byte changed", last_changed, checked,
         "the check report's seal does not verify: malformed v2 seal tail"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(answer(c.report, c.file), c.answer) << c.name;
    // Only the prefix is fixed, since the detail depends on what byte 10 belongs to.
    EXPECT_TRUE(answer(inner_changed, checked).starts_with("the check report's seal does not verify: "))
        << answer(inner_changed, checked);
}

} // namespace

} // namespace check_report_seal_test
