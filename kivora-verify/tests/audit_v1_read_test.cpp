// Reading version 1 audit reports, leniently, and the intake of embedded reports by their schema.
#include "base/json_writer.hpp"
#include "kivora_audit/audit_v1/report.hpp"
#include "kivora_verify/audit_v1/read.hpp"
#include "kivora_verify/report_dispatch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace audit_v1_read_test {

namespace {

using namespace kivora_seal::audit_v1;
using kivora_base::JsonValue;
using kivora_verify::dispatch_audit_report;
using kivora_verify::UnreadAuditReport;

// Two regions on the same page, one that passed and one that failed, so that both forms of the
// verification object are written and read.
AuditReport sample() {
    AuditReport r =
        summarize_regions_audit_v1("2026-01-02T03:04:05Z", false, true, {"w1"},
                                   {{3, {1.5, 2, 3, 4}, "t1", "MANUAL", Verification::passed()},
                                    {3, {5, 6, 7, 8}, "t2", "EMAIL", Verification::failed("text survived")}},
                                   {"1.0", "e", "11.3.0", "linux", "0abc", "human-desktop"},
                                   {"in.pdf", "out.pdf", "i", "o", "whole file"});
    // Set afterwards because the summarizing call takes no signature. DefaultsAndUnknownMembers
    // resets it again to describe a report without one.
    r.signature = SignatureBlock{"ed25519", "pk", "fp", "whole file"};
    return r;
}

std::string text(const JsonValue& tree) {
    return kivora_base::write_json_pretty(tree);
}

// Goes down one level and returns a reference, so calls can be nested and the result assigned to.
// A name that is not there ends the test program instead of letting a case pass without its edit.
JsonValue& member(JsonValue& object, std::string_view name) {
    for (auto& m : object.as_object())
        if (m.key == name) return m.value;
    std::abort();
}

void drop(JsonValue& object, std::string_view name) {
    std::erase_if(object.as_object(), [&](const kivora_base::JsonMember& m) { return m.key == name; });
}

// Folds the two ways of not getting a version 1 report into one error text: a refusal keeps its
// own message, and a report of another schema gives "handed back".
std::expected<AuditReport, std::string> dispatch_v1(const std::string& bytes) {
    auto d = dispatch_audit_report(bytes);
    if (!d) return std::unexpected(d.error());
    if (!std::holds_alternative<AuditReport>(*d)) return std::unexpected(std::string("handed back"));
    return std::get<AuditReport>(*d);
}

TEST(AuditV1Read, WrittenReportReadsBackWhole) {
    auto read = dispatch_v1(text(sample().serialize()));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, sample());
}

// Checks the lenient side of version 1: absent members take defaults, and unknown members are
// skipped at each level tried here, from the root down to a box and a verification. The version 2
// reader refuses unknown members.
TEST(AuditV1Read, DefaultsAndUnknownMembers) {
    JsonValue tree = sample().serialize();
    for (const char* m : {"disclosures", "metadata_preserved_by_request", "signature"})
        drop(tree, m);
    drop(member(tree, "provenance"), "qpdf_version");
    drop(member(tree, "document"), "source_filename");
    tree.add_member("zzz", JsonValue::object());
    member(tree, "provenance").add_member("os", 1);
    member(tree, "entries").as_array()[0].add_member("note", "x");
    member(member(tree, "entries").as_array()[0], "bbox").add_member("unit", "pt");
    member(member(tree, "entries").as_array()[1], "verification").add_member("code", 4);
    tree.add_member("zzz2", 1);
    tree.add_member("zzz2", 2); // a skipped member may repeat
    auto read = dispatch_v1(text(tree));
    ASSERT_TRUE(read.has_value()) << read.error();
    // Only the members that become none are reset here. The disclosures and the metadata flag keep
    // the values of sample(), and the last two checks pin those defaults as empty and false.
    AuditReport expected = sample();
    expected.signature.reset();
    expected.provenance.qpdf_version.reset();
    expected.document.source_filename.reset();
    EXPECT_EQ(*read, expected);
    EXPECT_TRUE(read->disclosures.empty());
    EXPECT_FALSE(read->metadata_preserved_by_request);
}

// The message leaves out both the prefix "parse v1 audit report: " and the position, which the
// loop deals with.
struct Refusal {
    const char* name;
    std::function<void(JsonValue&)> edit;
    std::string message;
};

TEST(AuditV1Read, RefusalsNameTheMember) {
    // A known member may not repeat even though a skipped one may, and a number given as text is
    // not converted: "2" is refused for region_count.
    const std::vector<Refusal> cases = {
        {"entries twice", [](JsonValue& t) { t.add_member("entries", JsonValue::array()); },
         "duplicate field `entries`"},
        {"unknown verification tag",
         [](JsonValue& t) {
             member(member(member(t, "entries").as_array()[0], "verification"), "result") = "maybe";
         },
         "unknown variant `maybe`, expected `pass` or `fail`"},
        {"missing member without default", [](JsonValue& t) { drop(t, "warnings"); },
         "missing field `warnings`"},
        {"missing nested member", [](JsonValue& t) { drop(member(t, "document"), "output_sha256_note"); },
         "missing field `output_sha256_note`"},
        {"wrong type", [](JsonValue& t) { member(t, "region_count") = "2"; },
         "invalid type: string \"2\", expected u64"},
        {"signature not a block", [](JsonValue& t) { member(t, "signature") = 1; },
         "invalid type: integer `1`, expected struct SignatureBlock"},
    };
    for (const Refusal& c : cases) {
        // A new tree for each case keeps one edit from leaking into the next.
        JsonValue tree = sample().serialize();
        c.edit(tree);
        auto read = dispatch_v1(text(tree));
        ASSERT_FALSE(read.has_value()) << c.name;
        // Compares up to " at line " only, so a change in the layout of the written text does not
        // break the cases.
        EXPECT_TRUE(read.error().starts_with("parse v1 audit report: " + c.message + " at line "))
            << read.error();
    }
}

TEST(AuditReportDispatch, RefusesInOrderAndHandsOtherSchemasBack) {
    std::string padded = text(sample().serialize());
    // Trailing newlines are legal JSON whitespace, so the document is still valid at exactly
    // 16777216 bytes. One more space then fails on size alone.
    padded.append(16'777'216 - padded.size(), '\n');
    EXPECT_TRUE(dispatch_v1(padded).has_value());
    padded.push_back(' ');
    EXPECT_EQ(dispatch_audit_report(padded).error(), "audit report exceeds 16777216-byte limit");

    // Columns count from 1 and point at the last character read: in {"schema": 1} the digit is
    // character 12, and the second "schema" name ends at character 24. The list is refused at
    // column 0, before its bracket is consumed. The length cases carry no position.
    const std::pair<std::string, std::string> refusals[] = {
        {"[]", "parse audit report envelope: invalid type: sequence, expected struct SchemaEnvelope at line "
               "1 column 0"},
        {"{\"schema\": 1}",
         "parse audit report envelope: invalid type: integer `1`, expected a string at line 1 column 12"},
        {"{}", "parse audit report envelope: missing field `schema` at line 1 column 2"},
        {"{\"schema\": \"a\", \"schema\": \"b\"}",
         "parse audit report envelope: duplicate field `schema` at line 1 column 24"},
        {"{\"schema\": \"kivora.audit/v1\"",
         "parse audit report envelope: EOF while parsing an object at line 1 column 28"},
        {"{\"schema\": \"\"}", "audit report schema identifier has invalid length"},
        {"{\"schema\": \"" + std::string(257, 's') + "\"}",
         "audit report schema identifier has invalid length"},
        {"{\"schema\": \"kivora.audit/v1\"}",
         "parse v1 audit report: missing field `created_at` at line 1 column 29"},
    };
    for (const auto& [bytes, message] : refusals) {
        auto d = dispatch_audit_report(bytes);
        ASSERT_FALSE(d.has_value()) << bytes;
        EXPECT_EQ(d.error(), message);
    }
    // Handing back needs only a readable envelope. A length of 256 is still allowed while 257 is
    // refused above, and the upper-case name shows that the schema comparison is case sensitive.
    // The odd "anything" member shows that the rest is not judged by any report's rules.
    for (const std::string& schema :
         {std::string("kivora.audit/v2"), std::string(256, 's'), std::string("KIVORA.AUDIT/V1")}) {
        auto d = dispatch_audit_report("{\"schema\": \"" + schema + "\", \"anything\": [1, {}]}");
        ASSERT_TRUE(d.has_value()) << d.error();
        ASSERT_TRUE(std::holds_alternative<UnreadAuditReport>(*d));
        EXPECT_EQ(std::get<UnreadAuditReport>(*d).schema, schema);
    }
}

} // namespace

} // namespace audit_v1_read_test
