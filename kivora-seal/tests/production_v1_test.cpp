// Version 1 production manifests: the strict reader takes a document that matches the version 1 member
// lists exactly, upgrades it to the version 2 shape with its schema kept, and refuses every other shape;
// the consistency rules then hold for it except those about version 2 content.
#include "production_fixture.hpp"

#include "base/json_writer.hpp"
#include "kivora_seal/production/consistency.hpp"
#include "kivora_seal/production/manifest_v1.hpp"
#include "kivora_seal/production/sealed.hpp"

#include <gtest/gtest.h>

#include <functional>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace production_v1_test {

namespace {

using namespace production_fixture;
using kivora_base::JsonValue;

std::string text_of(const JsonValue& doc) {
    return kivora_base::write_json_pretty(doc) + "\n";
}

JsonValue& member(JsonValue& object, std::string_view name) {
    for (auto& m : object.as_object())
        if (m.key == name) return m.value;
    throw std::runtime_error("no member " + std::string(name));
}

JsonValue& output_of_row(JsonValue& doc, std::size_t row) {
    return member(member(doc, "files").as_array().at(row), "output");
}

TEST(ProductionManifestV1, ReadsAsTheUpgradedManifest) {
    const auto read = parse_batch_manifest_text(text_of(v1_document(v1_manifest(), true, false)));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, v1_manifest());
    // The first output records an audit/v2 report without an overall status, and the run no numbering
    // while its version 2 counterpart had one: rules about version 2 content do not apply.
    EXPECT_EQ(read->files[0].output->audit_schema, "kivora.audit/v2");
    EXPECT_TRUE(check_manifest_consistency(*read));
    // The same content under the version 2 schema breaks those rules.
    BatchManifest as_v2 = *read;
    as_v2.schema = "kivora.batch/v2";
    auto broken = check_manifest_consistency(as_v2);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(),
              "the manifest contradicts itself: an audit/v2 output does not record its overall status");
    // Every other rule holds for version 1 as well.
    BatchManifest miscounted = *read;
    miscounted.totals.produced = 2;
    broken = check_manifest_consistency(miscounted);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(),
              "the manifest contradicts itself: the totals do not match the file rows");
}

TEST(ProductionManifestV1, RunWideOptionsBecomeTermCounts) {
    const struct {
        std::uint64_t count;
        bool case_sensitive, whole_word;
        std::uint64_t case_sensitive_terms, whole_word_terms;
    } cases[] = {
        {5, true, false, 5, 0},  {0, true, true, 0, 0}, {7, false, true, 0, 7},
        {4, false, false, 0, 0}, {3, true, true, 3, 3},
    };
    for (const auto& c : cases) {
        BatchManifest m = v1_manifest();
        m.terms.count = c.count;
        m.terms.substitutions = 0;
        const auto read = parse_batch_manifest_text(text_of(v1_document(m, c.case_sensitive, c.whole_word)));
        ASSERT_TRUE(read) << c.count;
        EXPECT_EQ(read->terms, (Terms{c.count, c.case_sensitive_terms, c.whole_word_terms, 0, 0, 0, kMac}))
            << c.count << c.case_sensitive << c.whole_word;
    }
}

TEST(ProductionManifestV1, OnlyTheExactVersion1ShapeReads) {
    const JsonValue base = v1_document(v1_manifest(), true, false);
    const struct {
        const char* name;
        std::function<void(JsonValue&)> edit;
        bool reads;
    } cases[] = {
        {"a seal key of null reads as no key",
         [](JsonValue& d) { member(output_of_row(d, 0), "seal_public_key") = nullptr; }, true},
        {"an empty list of rows reads", [](JsonValue& d) { member(d, "files") = JsonValue::array(); }, true},
        {"a row's Bates range",
         [](JsonValue& d) {
             JsonValue range = JsonValue::object();
             range.add_member("first", JsonValue(1));
             range.add_member("last", JsonValue(5));
             member(member(d, "files").as_array().at(0), "bates") = range;
         },
         false},
        {"a row's Bates of false",
         [](JsonValue& d) { member(member(d, "files").as_array().at(2), "bates") = false; }, false},
        {"a row without bates",
         [](JsonValue& d) { drop_member(member(d, "files").as_array().at(2), "bates"); }, false},
        {"an output without seal_public_key",
         [](JsonValue& d) { drop_member(output_of_row(d, 0), "seal_public_key"); }, false},
        {"an output with audit_overall",
         [](JsonValue& d) { output_of_row(d, 0).add_member("audit_overall", JsonValue("pass")); }, false},
        {"an output with exclusions_applied",
         [](JsonValue& d) { output_of_row(d, 0).add_member("exclusions_applied", JsonValue(0)); }, false},
        {"a matter profile of null", [](JsonValue& d) { d.add_member("matter_profile", JsonValue(nullptr)); },
         false},
        {"a numbering of null", [](JsonValue& d) { d.add_member("bates", JsonValue(nullptr)); }, false},
        {"version 2 terms",
         [](JsonValue& d) {
             member(member(d, "terms"), "case_sensitive") = JsonValue(true);
             member(d, "terms").add_member("regex_terms", JsonValue(0));
         },
         false},
        {"a terms member missing", [](JsonValue& d) { drop_member(member(d, "terms"), "whole_word"); },
         false},
        {"a run member missing", [](JsonValue& d) { drop_member(member(d, "run"), "resumes"); }, false},
        {"a totals member more", [](JsonValue& d) { member(d, "totals").add_member("extra", JsonValue(0)); },
         false},
        {"a source member missing",
         [](JsonValue& d) { drop_member(member(member(d, "files").as_array().at(0), "source"), "pages"); },
         false},
        {"a warnings count of 1.5", [](JsonValue& d) { member(output_of_row(d, 0), "warnings_count") = 1.5; },
         false},
        {"a warnings count of -1",
         [](JsonValue& d) { member(output_of_row(d, 0), "warnings_count") = JsonValue(-1); }, false},
        {"a count of 2^64",
         [](JsonValue& d) {
             member(member(d, "terms"), "count") = kivora_base::parse_json("18446744073709551616").value();
         },
         false},
        {"an option given as a number",
         [](JsonValue& d) { member(member(d, "terms"), "whole_word") = JsonValue(0); }, false},
        {"a null sha256 of an output", [](JsonValue& d) { member(output_of_row(d, 0), "sha256") = nullptr; },
         false},
        {"an unknown disposition",
         [](JsonValue& d) {
             member(member(d, "files").as_array().at(2), "disposition") = JsonValue("skipped");
         },
         false},
        {"files as an object", [](JsonValue& d) { member(d, "files") = JsonValue::object(); }, false},
        {"the version 2 schema", [](JsonValue& d) { member(d, "schema") = JsonValue("kivora.batch/v2"); },
         false},
        {"another schema", [](JsonValue& d) { member(d, "schema") = JsonValue("kivora.batch/v3"); }, false},
    };
    for (const auto& c : cases) {
        JsonValue doc = base;
        c.edit(doc);
        const auto read = parse_batch_manifest_text(text_of(doc));
        EXPECT_EQ(read.has_value(), c.reads) << c.name;
        if (!read) {
            EXPECT_EQ(read.error().message(),
                      "the manifest is not an kivora.batch/v1 or kivora.batch/v2 document")
                << c.name;
        }
    }
    // The version 2 shape under the version 1 schema.
    BatchManifest v2_shape = full_manifest();
    v2_shape.schema = "kivora.batch/v1";
    EXPECT_FALSE(parse_batch_manifest_text(sealed_manifest_text(v2_shape)));
    // A seal key of null is an output that records no key.
    JsonValue keyless = base;
    member(output_of_row(keyless, 0), "seal_public_key") = nullptr;
    const auto read = parse_batch_manifest_text(text_of(keyless));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->files[0].output->seal_public_key);
}

} // namespace

} // namespace production_v1_test
