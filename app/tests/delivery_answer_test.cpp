/*
 * Checks the JSON text written for a finished delivery. Two sample summaries, a plain one and a
 * sealed one that starts from it, are turned into text by the writers under test. python_json then
 * evaluates a Python expression on the parsed text, named d, and gives the result back as JSON, so
 * member order, nulls and number forms are judged by a separate parser. Only the last test also
 * compares the raw text.
 */
#include "kivora_lib/delivery_answer.hpp"

#include "testing/python_json.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace delivery_answer_test {

using namespace kivora_lib;
using kivora_testing::python_json;

namespace {

// The closing bracket is left out on purpose: a case adds either the bracket alone or one more key
// and the bracket, because ocr_layer_tally is omitted when there is no tally, not written as null.
const std::string summary_keys =
    R"(["output_path", "audit_log_path", "audit_html_path", "input_sha256", "output_sha256", )"
    R"("published_sha256", "signature_public_key", "sealed", "all_passed", "metadata_scrubbed", )"
    R"("metadata_preserved_by_request", "warnings", "disclosures", "audit", "anchor_path", "anchored", )"
    R"("audit_schema", "audit_v2_view", "audit_v2_overall", "label_tally")";

DeliverySummary classical() {
    DeliverySummary s;
    s.output_path = "/out/a.pdf";
    s.audit_log_path = "/out/a.pdf.audit.json";
    s.audit_html_path = "/out/a.pdf.audit.html";
    s.input_sha256 = std::string(64, '1');
    s.output_sha256 = std::string(64, '2');
    s.metadata_scrubbed = true;
    s.warnings = {"This output is password-protected but NOT tamper-sealed"};
    s.audit_schema = "kivora.audit/v1";
    s.audit.push_back(
        {0, {72, 700.5, 10, 0.25}, "2026-01-02T03:04:05Z", "MANUAL", AuditEntry{}.verification});
    // The second entry holds values that are easy to write wrongly: a negative coordinate, 1e20,
    // quotes that need escaping, and page 2 straight after page 0, which an index in place of the
    // page would turn into 1.
    s.audit.push_back({2,
                       {-1.5, 0, 1e20, 3},
                       "unknown",
                       "OCR|X=>[gone]",
                       redaction_core::engine::Verification::fail("glyphs remain \"inside\"")});
    // Three different counts, so that swapped members would show: applied 1, unencodable 2,
    // overflow 3.
    s.label_tally = {1, 2, 3};
    return s;
}

DeliverySummary sealed_with_layer() {
    DeliverySummary s = classical();
    s.signature_public_key = std::string(96, 'f');
    s.sealed = true;
    s.all_passed = true;
    s.published_sha256 = std::string(64, '3');
    s.anchor_path = "/out/a.pdf.anchor.json";
    // Set to false, not left empty: the answer must give false here and null in the classical
    // case.
    s.anchored = false;
    s.audit_schema = "kivora.audit/v2";
    kivora_seal::report_view::CheckResult view;
    view.state = kivora_seal::report_view::CheckState::safe_to_send;
    s.audit_v2_view = view;
    s.audit_v2_overall = kivora_seal::audit_v2::OverallStatus::pass_with_operator_decisions;
    s.ocr_layer_tally = OcrLayerTally{7, 1};
    return s;
}

TEST(DeliveryAnswer, SummaryMembersInOrderWithNullAndOmittedAsRecorded) {
    struct Case {
        const char* name;
        DeliverySummary summary;
        std::string keys;
        // signature_public_key, anchor_path, anchored, audit_v2_overall, the view's state
        std::string optional_values;
    } cases[] = {
        {"classical, no layer", classical(), summary_keys + "]", "[null, null, null, null, null]"},
        {"sealed, with a layer", sealed_with_layer(), summary_keys + R"(, "ocr_layer_tally"])",
         "[\"" + std::string(96, 'f') +
             R"(", "/out/a.pdf.anchor.json", false, "pass_with_operator_decisions", "safe_to_send"])"},
    };
    for (const Case& c : cases) {
        const std::string written = write_delivery_summary(c.summary);
        EXPECT_EQ(python_json(written, "list(d.keys())"), c.keys) << c.name;
        // In Python, None and x gives None, so a null view yields null for the state instead of an
        // indexing error.
        EXPECT_EQ(python_json(written,
                              "[d['signature_public_key'], d['anchor_path'], d['anchored'], "
                              "d['audit_v2_overall'], d['audit_v2_view'] and d['audit_v2_view']['state']]"),
                  c.optional_values)
            << c.name;
    }
    const std::string written = write_delivery_summary(sealed_with_layer());
    EXPECT_EQ(
        python_json(written, "[list(d['label_tally'].items()), list(d['ocr_layer_tally'].items())]"),
        R"([[["applied", 1], ["unencodable", 2], ["overflow", 3]], [["drawn", 7], ["unencodable", 1]]])");
    EXPECT_EQ(python_json(written, "list(d['audit_v2_view'].keys())[-1]"), R"("producer")");
}

TEST(DeliveryAnswer, AuditEntriesAreTaggedByTheirResult) {
    const std::string written = write_delivery_summary(classical());
    EXPECT_EQ(python_json(written, "[list(e.keys()) for e in d['audit']]"),
              R"([["page", "bbox", "timestamp", "reason_code", "verification"], )"
              R"(["page", "bbox", "timestamp", "reason_code", "verification"]])");
    // A pass has no detail member at all, while a fail carries its text with the quotes intact.
    EXPECT_EQ(python_json(written, "[e['verification'] for e in d['audit']]"),
              R"([{"result": "pass"}, {"result": "fail", "detail": "glyphs remain \"inside\""}])");
    // Python keeps whole numbers and floats apart, so 72.0 shows that the text itself holds a
    // floating-point form; a bare 72 would come back as 72.
    EXPECT_EQ(python_json(written, "[list(e['bbox'].items()) for e in d['audit']]"),
              R"([[["x", 72.0], ["y", 700.5], ["width", 10.0], ["height", 0.25]], )"
              R"([["x", -1.5], ["y", 0.0], ["width", 1e+20], ["height", 3.0]]])");
    EXPECT_EQ(python_json(written, "[e['page'] for e in d['audit']]"), "[0, 2]");
}

TEST(DeliveryAnswer, TheCommandAnswerWrapsTheSummaryUnderItsId) {
    const std::string id(32, 'c');
    const std::string written = write_delivery_answer(id, classical());
    EXPECT_EQ(python_json(written, "list(d.keys())"), R"(["delivery_id", "summary"])");
    // A summary without a published digest gives an empty string here, unlike the optional
    // members, which give null.
    EXPECT_EQ(python_json(written, "[d['delivery_id'], d['summary']['published_sha256']]"),
              "[\"" + id + "\", \"\"]");
    // Holds the answer to compact text without spaces and to the very same summary text that
    // write_delivery_summary gives on its own.
    EXPECT_EQ(written,
              R"({"delivery_id":")" + id + R"(","summary":)" + write_delivery_summary(classical()) + "}");
}

} // namespace

} // namespace delivery_answer_test
