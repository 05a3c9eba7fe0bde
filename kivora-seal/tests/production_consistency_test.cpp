// The consistency rules of production manifests: one manifest per rule that breaks it (and is otherwise
// sound) answers that rule's sentence; the walks report a version 2 rule before an earlier row's row
// rule; the text tests on their edge values; totals derived from rows.
#include "production_fixture.hpp"

#include "kivora_seal/production/consistency.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace production_consistency_test {

namespace {

using namespace production_fixture;

// Turns the result into one string, "ok" or the full error message, so that the tests can compare
// success and failure in the same way.
std::string check(const BatchManifest& m) {
    auto result = check_manifest_consistency(m);
    return result ? std::string("ok") : result.error().message();
}

// The edit tables below start from the full manifest, so it must be sound; otherwise a reported
// sentence could come from the fixture and not from the edit.
TEST(ProductionConsistency, FixturesPassEveryRule) {
    EXPECT_EQ(check(full_manifest()), "ok");
    EXPECT_EQ(check(first_manifest()), "ok");
}

// One broken rule: its number, the edit that breaks it, and the sentence expected without the
// common opening that the loop adds.
struct RuleCase {
    int rule;
    std::function<void(BatchManifest&)> edit;
    std::string sentence;
};

TEST(ProductionConsistency, EachRuleReportsItsSentence) {
    // Rows follow the rule numbers. An edit may disturb later rules too, but it must leave the
    // earlier ones satisfied, or another sentence would be reported first.
    const RuleCase cases[] = {
        {1, [](BatchManifest& m) { m.run.id = "0F8E3C1A-5B7D-4E2F-9A1B-3C4D5E6F7A8B"; },
         "the run id is not a lowercase UUID v4"},
        {2, [](BatchManifest& m) { m.run.resumes = m.run.id; }, "the resumed run id is malformed"},
        {3, [](BatchManifest& m) { m.run.started_at = "2019-12-31T23:59:59Z"; },
         "the start time is not an RFC 3339 UTC timestamp"},
        {4, [](BatchManifest& m) { m.run.decision_channel = "mcp-agent"; },
         "the decision channel is not one a v1 manifest records"},
        {5, [](BatchManifest& m) { m.run.engine_commit.clear(); },
         "the app version or engine commit is missing"},
        {6, [](BatchManifest& m) { m.output_dir = "Out/Sub"; }, "a folder is recorded as a path, not a name"},
        {7, [](BatchManifest& m) { m.naming.pinned_date = "2024-13-01"; }, "the naming record is malformed"},
        {8, [](BatchManifest& m) { m.run.one_time_key = true; },
         "a one-time-key manifest carries a term-list MAC"},
        {9, [](BatchManifest& m) { m.terms.mac = std::string(63, 'a'); }, "the term-list MAC is malformed"},
        {10, [](BatchManifest& m) { m.terms.mac.reset(); },
         "a manifest sealed with install keys has no term-list MAC"},
        {11, [](BatchManifest& m) { m.terms.case_sensitive_terms = 4; },
         "a term count exceeds the number of searched strings"},
        {12, [](BatchManifest& m) { m.matter_profile->effective_fingerprint = hex64('B'); },
         "the matter profile record is malformed"},
        {13, [](BatchManifest& m) { m.matter_profile->edited = false; },
         "the matter profile's edited flag contradicts its fingerprints"},
        {14, [](BatchManifest& m) { m.files[0].output->audit_schema = "kivora.audit/v1"; },
         "an output records an overall status its report schema has no place for"},
        {15, [](BatchManifest& m) { m.files[0].output->all_passed = false; },
         "an output's all_passed contradicts its overall status"},
        {16, [](BatchManifest& m) { m.files[0].output->audit_overall.reset(); },
         "an audit/v2 output does not record its overall status"},
        {17, [](BatchManifest& m) { m.terms.exclusions = 0; },
         "an output left occurrences inside exclusions the run did not apply"},
        {18, [](BatchManifest& m) { m.bates.reset(); },
         "a row carries a Bates range but the run records no numbering"},
        {19, [](BatchManifest& m) { m.bates->digits = 13; }, "the Bates numbering is malformed"},
        {20, [](BatchManifest& m) { m.files[0].bates.reset(); }, "an output carries no Bates range"},
        {21,
         [](BatchManifest& m) {
             // One past the end of the numbering: the edge test below accepts the same range
             // ending at 999999.
             m.files[1].bates = BatesRange{6, 1000000};
         },
         "a Bates range is outside the run's numbering"},
        {22,
         [](BatchManifest& m) {
             // The numbers are within the run's numbering, so what is wrong is that this row has a
             // range at all.
             m.files[2].bates = BatesRange{20, 21};
         },
         "a row that produced nothing carries a Bates range"},
        {23,
         [](BatchManifest& m) {
             // The edge test accepts a range starting at 6 in this row, so the number that
             // collides with the other output here is 5.
             m.files[1].bates = BatesRange{5, 9};
         },
         "two outputs share a Bates number"},
        {24, [](BatchManifest& m) { m.files[1].index = 5; }, "the file rows are not in enumeration order"},
        {25, [](BatchManifest& m) { m.files[2].source.name = "in/c.pdf"; },
         "a source is recorded as a path, not a name"},
        {26, [](BatchManifest& m) { m.files[2].source.sha256 = hex64('A'); }, "a source hash is malformed"},
        {27,
         [](BatchManifest& m) {
             // The disposition is left as it was, so the reason alone no longer fits it.
             m.files[2].reason = Reason{ReasonCode::read_failed, std::nullopt};
         },
         "a row's reason does not match its disposition"},
        {28,
         [](BatchManifest& m) {
             // Here the disposition changes as well. A cancelled row with another reason has its
             // own sentence, distinct from the general mismatch in the case before.
             m.files[2].disposition = Disposition::cancelled;
             m.files[2].reason = Reason{ReasonCode::read_failed, std::nullopt};
         },
         "a cancelled row does not say so"},
        {29,
         [](BatchManifest& m) {
             m.files[1].output.reset();
             // The range is removed together with the output, so the row is not also left with
             // Bates numbers that belong to nothing.
             m.files[1].bates.reset();
         },
         "a produced row has no output record"},
        {30, [](BatchManifest& m) { m.files[0].source.sha256.reset(); },
         "a produced row does not name its source by hash"},
        {31, [](BatchManifest& m) { m.files[0].output->sha256 = "xyz"; }, "an output hash is malformed"},
        {32, [](BatchManifest& m) { m.files[0].output->audit_log = "logs/a.audit.json"; },
         "an output is recorded as a path, not a name"},
        {33, [](BatchManifest& m) { m.files[0].output->sidecars_missing = true; },
         "only an already-produced output can miss its sidecars"},
        {34,
         [](BatchManifest& m) {
             m.files[2].output = output_named("c.redacted.pdf");
             // The range is supplied because an output without one breaks rule 20, which would be
             // reported instead.
             m.files[2].bates = BatesRange{20, 22};
         },
         "a row that produced nothing carries an output record"},
        {35,
         [](BatchManifest& m) {
             m.files[2].disposition = Disposition::cancelled;
             // Disposition and reason agree, so the row is fine in itself and what it contradicts
             // is the run status. The totals are left stale, which also shows that this rule is
             // reported ahead of the totals rule.
             m.files[2].reason = Reason{ReasonCode::cancelled, std::nullopt};
         },
         "a row was cancelled but the run says it was not"},
        {36, [](BatchManifest& m) { m.totals.needs_you = 1; }, "the totals do not match the file rows"},
        {37, [](BatchManifest& m) { m.run.files_planned = 2; }, "there are more rows than planned inputs"},
        {38, [](BatchManifest& m) { m.run.status = RunStatus::in_progress; },
         "a run in progress has a finish time"},
        {39, [](BatchManifest& m) { m.run.finished_at = "2024-03-01T10:00:00+00:00"; },
         "a finished run has no RFC 3339 UTC finish time"},
        {40, [](BatchManifest& m) { m.run.finished_at = "2024-03-01T08:59:59.999999999Z"; },
         "a run finished before it started"},
        {41, [](BatchManifest& m) { m.run.files_planned = 4; },
         "a finished run does not account for every planned input"},
        {42, [](BatchManifest& m) { m.run.status = RunStatus::cancelled; },
         "a cancelled run has no cancelled row"},
        {43, [](BatchManifest& m) { m.run.status = RunStatus::incomplete; },
         "the run status does not follow from the file rows"},
    };
    int expected_rule = 1;
    for (const RuleCase& c : cases) {
        // Keeps the table in step with the rule numbers: a skipped, repeated or misplaced row
        // fails here, starting from 1.
        EXPECT_EQ(c.rule, expected_rule++);
        // A fresh manifest for each case, so that edits do not add up.
        BatchManifest m = full_manifest();
        c.edit(m);
        EXPECT_EQ(check(m), "the manifest contradicts itself: " + c.sentence) << "rule " << c.rule;
    }
}

TEST(ProductionConsistency, UnknownSchemaIsNotADocumentAndVersion1SkipsTheRecordRules) {
    BatchManifest m = full_manifest();
    m.schema = "kivora.batch/v3";
    EXPECT_EQ(check(m), "the manifest is not an kivora.batch/v1 or kivora.batch/v2 document");
    // Asserted first because the next check reads the error, which exists only when the result
    // holds no value.
    ASSERT_FALSE(check_manifest_consistency(m));
    // The error kind is checked besides the text: an unknown schema is a different kind of failure
    // and lacks the "contradicts itself" opening.
    EXPECT_TRUE(std::holds_alternative<BatchManifestError::NotABatchDocument>(
        check_manifest_consistency(m).error().kind));
    m = full_manifest();
    // The same content under the version 1 name, so a change in the outcome comes from which rules
    // apply and not from the data.
    m.schema = "kivora.batch/v1";
    m.terms.case_sensitive_terms = 9; // a version 2 rule
    m.bates.reset();                  // ranges without numbering: a version 2 rule
    EXPECT_EQ(check(m), "ok");
    // Added on top of the two edits above, which are still in place; the sentence reported is that
    // of the rule shared by both versions.
    m.run.decision_channel = "mcp-agent"; // rules of both versions still hold
    EXPECT_EQ(check(m),
              "the manifest contradicts itself: the decision channel is not one a v1 manifest records");
}

// The rows are gone through more than once, with the version 2 rules ahead of the general row
// rules. Which violation is reported therefore depends on the walk that finds it, not on the row's
// position. Merging the walks into one loop would change the message for manifests with several
// faults.
TEST(ProductionConsistency, WalksReportVersion2RulesBeforeEarlierRowRules) {
    BatchManifest m = full_manifest();
    m.files[0].index = 5;                 // a row rule, on the first row
    m.files[1].output->all_passed = true; // an output rule, on the second row
    EXPECT_EQ(check(m),
              "the manifest contradicts itself: an output's all_passed contradicts its overall status");
    m = full_manifest();
    m.files[0].output->audit_log = "a/b"; // row rule on the first row
    // This clashes with the first row's range. It is still reported ahead of the path in the first
    // row's audit log, because that belongs to the later row walk.
    m.files[1].bates = BatesRange{3, 9};  // overlap, found after every range walk
    EXPECT_EQ(check(m), "the manifest contradicts itself: two outputs share a Bates number");
}

TEST(ProductionConsistency, BatesRangesAndStatusEdges) {
    struct Case {
        // Edits the manifest and names the complete outcome. Unlike the rule table, this one also
        // contains edits that must be accepted.
        std::function<void(BatchManifest&)> edit;
        std::string result;
    };
    const std::string c = "the manifest contradicts itself: ";
    // Cases come in pairs around a limit. A Bates prefix of 64 characters passes and 65 fails. In
    // suffixes U+00E9 is accepted, while U+20AC, the soft hyphen U+00AD and a tab are refused. A
    // start number of 0 is allowed, but 0 digits is not.
    const Case cases[] = {
        {[](BatchManifest& m) {
             // The largest end the numbering admits, and a start directly after the first row's
             // last number, so neither the limit nor the overlap rule applies.
             m.files[1].bates = BatesRange{6, 999999};
         },
         "ok"},
        {[](BatchManifest& m) { m.bates->digits = 0; }, c + "the Bates numbering is malformed"},
        {[](BatchManifest& m) { m.bates->prefix = std::string(64, 'P'); }, "ok"},
        {[](BatchManifest& m) { m.bates->prefix = std::string(65, 'P'); },
         c + "the Bates numbering is malformed"},
        {[](BatchManifest& m) { m.bates->suffix = "-\xC3\xA9"; }, "ok"},
        {[](BatchManifest& m) { m.bates->suffix = "\xE2\x82\xAC"; }, c + "the Bates numbering is malformed"},
        {[](BatchManifest& m) { m.bates->suffix = "\xC2\xAD"; }, c + "the Bates numbering is malformed"},
        {[](BatchManifest& m) { m.bates->suffix = "\t"; }, c + "the Bates numbering is malformed"},
        {[](BatchManifest& m) { m.bates->start = 0; }, "ok"},
        {[](BatchManifest& m) {
             // An end before the start is answered as a range outside the numbering, not with a
             // sentence of its own.
             m.files[0].bates = BatesRange{5, 4};
         },
         c + "a Bates range is outside the run's numbering"},
        {[](BatchManifest& m) { m.run.finished_at = m.run.started_at; }, "ok"},
        {[](BatchManifest& m) { m.run.finished_at = "2024-03-01T09:00:00.0000000001Z"; },
         c + "a finished run has no RFC 3339 UTC finish time"},
        {[](BatchManifest& m) {
             // Fractions of different length must be compared by value: .5 is 500000000
             // nanoseconds and so later than .499999999. Comparing the digits as whole numbers, 5
             // against 499999999, would get the order wrong.
             m.run.started_at = "2024-03-01T09:00:00.5Z";
             m.run.finished_at = "2024-03-01T09:00:00.499999999Z";
         },
         c + "a run finished before it started"},
        {[](BatchManifest& m) {
             // Rows, totals and planned count are emptied together, so they agree with each other
             // and the status is what remains to object to.
             m.files.clear();
             m.totals = Totals{};
             m.run.files_planned = 0;
         },
         c + "the run status does not follow from the file rows"},
        {[](BatchManifest& m) {
             m.files.clear();
             m.totals = Totals{};
             m.run.files_planned = 0;
             // The same empty run as in the case before; with this status it is accepted.
             m.run.status = RunStatus::incomplete;
         },
         "ok"},
        {[](BatchManifest& m) {
             m.run.status = RunStatus::in_progress;
             // A run in progress must not have a finish time, so it is cleared along with the
             // status change.
             m.run.finished_at.reset();
             // The fixture has three rows, so seven inputs are still open. That is allowed while
             // the run is in progress; a finished run must account for them.
             m.run.files_planned = 10;
         },
         "ok"},
        {[](BatchManifest& m) {
             m.run.status = RunStatus::cancelled;
             m.files[2].disposition = Disposition::cancelled;
             m.files[2].reason = Reason{ReasonCode::cancelled, std::nullopt};
             // The changed row shifts the counts, and without recomputing them the totals rule
             // would be reported.
             m.totals = compute_batch_totals(m.files);
         },
         "ok"},
        {[](BatchManifest& m) {
             m.run.status = RunStatus::incomplete;
             m.files[2].disposition = Disposition::failed;
             m.files[2].reason = Reason{ReasonCode::cancelled, std::nullopt}; // any code beside failed
             m.totals = compute_batch_totals(m.files);
         },
         "ok"},
        {[](BatchManifest& m) { m.files[1].output->sidecars_missing = true; }, "ok"},
        {[](BatchManifest& m) { m.run.one_time_key = true, m.terms.mac.reset(); }, "ok"},
        {[](BatchManifest& m) { m.source_dir = "Caf\xC3\xA9 Out"; }, "ok"},
    };
    // Cases have no label of their own, so a failure message gives the position in the table,
    // counted from 0.
    int n = 0;
    for (const Case& k : cases) {
        BatchManifest m = full_manifest();
        k.edit(m);
        EXPECT_EQ(check(m), k.result) << "case " << n;
        ++n;
    }
}

TEST(ProductionConsistency, TotalsCountRowsByDisposition) {
    // Three rows with three different dispositions, so a row counted under the wrong one shows up.
    std::vector<FileRow> rows(3);
    rows[0].disposition = Disposition::produced;
    rows[1].disposition = Disposition::failed;
    rows[2].disposition = Disposition::cancelled;
    // Filled by position, so changing the order of the fields in Totals changes what this means.
    // The first number counts the rows; the closing 2 equals the failed and cancelled rows taken
    // together here.
    EXPECT_EQ(compute_batch_totals(rows), (Totals{3, 1, 0, 0, 0, 0, 0, 1, 1, 2}));
    // No rows must give the same totals as a default-constructed record.
    EXPECT_EQ(compute_batch_totals({}), Totals{});
}

TEST(ProductionConsistency, TextTests) {
    struct Case {
        bool (*test)(std::string_view);
        // A std::string and not a C string, so that the case with an embedded zero byte keeps its
        // full length of 3.
        std::string text;
        bool ok;
    };
    // Near misses that differ from valid text in one respect. In the misplaced-dash UUID the
    // length is still 36, so a length check alone would accept it. The years 2400 and 2100
    // separate the rule for 400 from the one for 100. The name with U+202E is written as two
    // literals because a hex escape takes in following hex digits, and the "fd" would be read as
    // part of \xAE.
    const Case cases[] = {
        {is_rfc3339_utc_timestamp, "2019-12-31T23:59:59Z", false},
        {is_rfc3339_utc_timestamp, "2024-02-29T00:00:00Z", true},
        {is_rfc3339_utc_timestamp, "2023-02-29T00:00:00Z", false},
        {is_rfc3339_utc_timestamp, "2024-01-01T00:00:60Z", false},
        {is_rfc3339_utc_timestamp, "2024-01-01T24:00:00Z", false},
        {is_rfc3339_utc_timestamp, "2024-01-01T00:00:00.123456789Z", true},
        {is_rfc3339_utc_timestamp, "2024-01-01T00:00:00.1234567891Z", false},
        {is_rfc3339_utc_timestamp, "2024-01-01T00:00:00.Z", false},
        {is_rfc3339_utc_timestamp, "2024-01-01T00:00:00+00:00", false},
        {is_rfc3339_utc_timestamp, "2024-01-01t00:00:00Z", false},
        {is_rfc3339_utc_timestamp, "2024-01-01T00:00:00z", false},
        {is_rfc3339_utc_timestamp, "2024-01-01T00:00:00ZZ", false},
        {is_calendar_date, "2020-02-29", true},
        {is_calendar_date, "2024-02-29", true},
        {is_calendar_date, "2000-02-29", false}, // before 2020
        {is_calendar_date, "2400-02-29", true},
        {is_calendar_date, "2100-02-29", false},
        {is_calendar_date, "2023-02-29", false},
        {is_calendar_date, "2019-12-31", false},
        {is_calendar_date, "2024-13-01", false},
        {is_calendar_date, "2024-04-31", false},
        {is_calendar_date, "2024-4-05", false},
        {is_calendar_date, "2024-00-10", false},
        {is_lowercase_uuid_v4, kRunId, true},
        {is_lowercase_uuid_v4, "0f8e3c1a-5b7d-1e2f-9a1b-3c4d5e6f7a8b", false}, // version 1
        {is_lowercase_uuid_v4, "0f8e3c1a-5b7d-4e2f-7a1b-3c4d5e6f7a8b", false}, // variant
        {is_lowercase_uuid_v4, "0f8e3c1a-5b7d-4e2f-ba1b-3c4d5e6f7a8b", true},
        {is_lowercase_uuid_v4, "0f8e3c1a5b7d-4e2f-9a1b-3c4d5e6f7a8b0", false},
        {is_lowercase_hex64, hex64('f'), true},
        {is_lowercase_hex64, hex64('F'), false},
        {is_lowercase_hex64, std::string(63, 'a'), false},
        {is_plain_name, "C:\\Cases\\Out", false},
        {is_plain_name, "Out/Sub", false},
        {is_plain_name, "..", false},
        {is_plain_name, ".", false},
        {is_plain_name, "", false},
        {is_plain_name,
         "Out\xE2\x80\xAE"
         "fdp.exe",
         false},                                 // U+202E
        {is_plain_name, "a\xEF\xBB\xBF", false}, // U+FEFF
        {is_plain_name, "a\xC2\x85", false},     // U+0085
        {is_plain_name, std::string("a\0b", 3), false},
        {is_plain_name, "Caf\xC3\xA9 Out", true},
        {is_plain_name, "\xE6\xA1\x88\xE4\xBB\xB6 ...", true},
        {is_bates_affix, "", true},
        {is_bates_affix, std::string(32, '\xC3'), false}, // not UTF-8
        {is_bates_affix, "\xC3\xBF", true},               // U+00FF
        {is_bates_affix, "\xC2\xA0", true},               // U+00A0
        {is_bates_affix, "\x7F", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.test(c.text), c.ok) << c.text;
    // 64 characters of two bytes each pass: the limit counts characters, not bytes.
    std::string wide;
    // Builds 128 bytes that are 64 characters; one more character, though it is a single byte,
    // goes over the limit.
    for (int k = 0; k < 64; ++k)
        wide += "\xC3\xA9";
    EXPECT_TRUE(is_bates_affix(wide));
    EXPECT_FALSE(is_bates_affix(wide + "x"));
}

} // namespace

} // namespace production_consistency_test
