/*
 * Checks the JSON text written for a check result: which keys appear, in what order, and how a
 * result line writes its page and region lists. Each test starts from the same minimal result and
 * adds only what its case needs. Key order and single values are read back through Python, while
 * the line forms and one whole answer are compared as raw text, so spacing counts there too.
 */
#include "kivora_audit/report_view/check_result_json.hpp"
#include "testing/python_json.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace check_result_json_test {

using namespace kivora_seal::report_view;
using kivora_testing::python_json;

namespace {

// The size is the largest 64-bit unsigned value, 2^64 - 1. A double cannot hold it exactly, so a
// writer that went through floating point would change the digits. The producer, decision channel
// and detail lists are left unset.
CheckResult fresh() {
    CheckResult r;
    r.state = CheckState::needs_review;
    r.summary = "One problem.";
    r.notChecked = check_limitation_notes();
    r.checkedAt = "2026-01-02T03:04:05Z";
    r.kivoraVersion = "5.5.0";
    r.sha256 = std::string(64, 'a');
    r.sizeBytes = 18446744073709551615u;
    return r;
}

TEST(CheckResultJson, WritesTheDeclaredKeysInOrder) {
    // Left without its closing bracket so that each case can append its own further keys or just
    // close the list.
    const std::string always =
        R"(["state", "blocking", "summary", "pagesTotal", "pagesRead", "checked", )"
        R"("notChecked", "problems", "review", "information", "decisions", "reasons", )"
        R"("checkedAt", "kivoraVersion", "sha256", "sizeBytes", "producer")";
    CheckResult full = fresh();
    full.producer = "Writer \"7\"";
    full.decisionChannel = kivora_seal::audit_v2::DecisionChannel::mcp_agent;
    full.canWrite = true; // not part of the answer
    // One line in each list is enough to bring out its key; an empty detail list leaves the key
    // out, as the fresh case shows.
    for (ResultLines* list :
         {&full.decidedBy, &full.detectionProfile, &full.matterProfile, &full.ocrLayer, &full.sealKey})
        list->push_back(new_result_line("detail"));
    CheckResult some = fresh();
    some.ocrLayer.push_back(new_result_line("layer"));
    struct Case {
        const char* name;
        CheckResult result;
        std::string keys;
    } cases[] = {
        {"fresh", fresh(), always + "]"},
        {"full", full,
         always + R"(, "decisionChannel", "decidedBy", "detectionProfile", "matterProfile", "ocrLayer", )"
                  R"("sealKey"])"},
        {"one detail list", some, always + R"(, "ocrLayer"])"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(python_json(write_check_result(c.result), "list(d.keys())"), c.keys) << c.name;
    const std::string written = write_check_result(full);
    // Reading the values back shows that the quotes in the producer are escaped properly and that
    // the size keeps all its digits, since Python integers have no fixed width.
    EXPECT_EQ(python_json(written, "[d['producer'], d['decisionChannel'], d['sizeBytes'], d['state']]"),
              R"(["Writer \"7\"", "mcp-agent", 18446744073709551615, "needs_review"])");
    // An unset producer keeps its key with a null value, whereas an unset decision channel has no
    // key at all.
    EXPECT_EQ(python_json(write_check_result(fresh()), "d['producer']"), "null");
}

// An absent list and an empty one are different: nullopt drops the key, while an empty vector is
// written as []. Pages and regions follow this rule independently, and pages comes first when both
// are present.
TEST(CheckResultJson, LinesCarryOnlyTheListsTheyHave) {
    struct Case {
        ResultLine line;
        std::string json;
    } cases[] = {
        {{"No pages.", std::nullopt, std::nullopt}, R"({"text":"No pages."})"},
        {{"Empty list.", std::vector<std::uint64_t>{}, std::nullopt}, R"({"text":"Empty list.","pages":[]})"},
        {{"Pages.", std::vector<std::uint64_t>{1, 3}, std::nullopt}, R"({"text":"Pages.","pages":[1,3]})"},
        {{"Regions.", std::nullopt, std::vector<std::uint64_t>{0}}, R"({"text":"Regions.","regions":[0]})"},
        {{"Both.", std::vector<std::uint64_t>{2}, std::vector<std::uint64_t>{}},
         R"({"text":"Both.","pages":[2],"regions":[]})"},
    };
    CheckResult r = fresh();
    for (const Case& c : cases) {
        // Replaces the whole list, so the line under test is its only element and the search can
        // include both brackets; an extra member or a second line would break the match.
        r.problems = {c.line};
        const std::string written = write_check_result(r);
        EXPECT_NE(written.find(R"("problems":[)" + c.json + "]"), std::string::npos) << written;
    }
    // Compares the complete answer byte by byte, which also fixes what the key checks cannot see:
    // no spaces between tokens, empty lists written out, and nothing after the closing brace.
    EXPECT_EQ(
        write_check_result(fresh()),
        R"({"state":"needs_review","blocking":false,"summary":"One problem.","pagesTotal":0,"pagesRead":0,)"
        R"("checked":[],"notChecked":[{"text":"Text inside images is not read: this check does no OCR."},)"
        R"({"text":"Pictures under a box (a box drawn over a scanned image) are not checked."}],)"
        R"("problems":[],"review":[],"information":[],"decisions":[],"reasons":[],)"
        R"("checkedAt":"2026-01-02T03:04:05Z","kivoraVersion":"5.5.0","sha256":")" +
            std::string(64, 'a') + R"(","sizeBytes":18446744073709551615,"producer":null})");
}

} // namespace

} // namespace check_result_json_test
