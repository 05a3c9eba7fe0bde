// Assembling and writing the version 1 audit report.
#include "base/json_writer.hpp"
#include "kivora_audit/audit_v1/report.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace audit_v1_report_test {

namespace {

using namespace kivora_seal::audit_v1;

// Only the page and the reason vary. The other values are fixed, so the counts under test depend
// on those two arguments alone.
AuditEntry entry(std::uint64_t page, std::string reason) {
    return {page, {1, 2, 3, 4}, "2026-01-02T03:04:05Z", std::move(reason), Verification::passed()};
}

AuditReport summarize(std::vector<AuditEntry> entries) {
    // Three of the six provenance values are left empty, which is what later shows up as the nulls
    // in the written provenance object.
    return summarize_regions_audit_v1("2026-01-02T03:04:05Z", true, true, {"w"}, std::move(entries),
                                      {"1.0", "e", std::nullopt, "linux", std::nullopt, std::nullopt},
                                      {std::nullopt, "out.pdf", "i", "o", "whole file"});
}

TEST(AuditV1Report, CountsRegionsDistinctPagesAndReasons) {
    const AuditReport none = summarize({});
    EXPECT_EQ(none.region_count, 0u);
    EXPECT_EQ(none.page_count, 0u);
    EXPECT_TRUE(none.summary_by_reason.empty());
    EXPECT_EQ(none.schema, "kivora.audit/v1");
    EXPECT_FALSE(none.metadata_preserved_by_request);
    EXPECT_TRUE(none.disclosures.empty());
    EXPECT_FALSE(none.signature.has_value());

    // Pages without a region are not counted: regions on pages 2 and 5 of a longer document give 2.
    const AuditReport some = summarize({entry(5, "MANUAL"), entry(2, "MANUAL"), entry(5, "EMAIL")});
    // Three entries give three regions, but page 5 occurs twice and counts once, so the page count
    // is 2.
    EXPECT_EQ(some.region_count, 3u);
    EXPECT_EQ(some.page_count, 2u);
    // The map orders by reason, so EMAIL comes before MANUAL although a MANUAL entry is first in
    // the input. The written JSON below has the same order.
    const std::map<std::string, std::uint64_t> counts = {{"EMAIL", 1}, {"MANUAL", 2}};
    EXPECT_EQ(some.summary_by_reason, counts);
    EXPECT_EQ(some.entries[0].page, 5u); // the caller's order
    // Position 9 is summary_by_reason in the member order checked by the next test. A member added
    // ahead of it shifts this index.
    EXPECT_EQ(kivora_base::write_json_compact(some.serialize().as_object()[9].value),
              R"({"EMAIL":1,"MANUAL":2})");
}

TEST(AuditV1Report, MembersAreWrittenInDeclaredOrder) {
    const kivora_base::JsonValue tree = summarize({entry(0, "MANUAL")}).serialize();
    std::vector<std::string> keys;
    // Collecting the keys in a vector makes the comparison depend on their order, not just on
    // which keys exist.
    for (const auto& m : tree.as_object())
        keys.push_back(m.key);
    const std::vector<std::string> expected = {
        "schema",     "created_at",  "all_passed",   "metadata_scrubbed", "metadata_preserved_by_request",
        "provenance", "document",    "region_count", "page_count",        "summary_by_reason",
        "warnings",   "disclosures", "entries",      "signature"};
    EXPECT_EQ(keys, expected);
    // An empty optional is written as null and its key stays, so a reader finds the same six keys
    // in either case.
    EXPECT_EQ(kivora_base::write_json_compact(*tree.find("provenance")),
              R"({"kivora_version":"1.0","engine_version":"e","qpdf_version":null,"platform":"linux",)"
              R"("build_sha":null,"decision_channel":null})");
    // The unsigned report also keeps its signature key, with null as the value.
    EXPECT_TRUE(tree.find("signature")->is_null());
}

} // namespace

} // namespace audit_v1_report_test
