/*
 * Checks how session times are written and how a session record is derived from a release report.
 * A fixed clock feeds the time functions, so their text can be compared exactly. For the record, a
 * small report is put together as JSON text, sometimes stripped of members, and passed on with
 * three marker times. The outcome comes back as one string, either the compact record or the
 * refusal, so both kinds of answer are compared in the same way. The tests share no state.
 */
#include "base/json_writer.hpp"
#include "base/time.hpp"
#include "kivora_audit/session_record_build.hpp"
#include "kivora_audit/session_time.hpp"

#include <gtest/gtest.h>

#include <chrono>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace session_record_build_test {

using namespace kivora_seal::session_record;
using kivora_base::JsonValue;

namespace {

// Captures both values by copy, so the returned clock stays valid after this call and gives the
// same reading each time.
WallClock fixed(std::int64_t seconds, std::uint32_t nanoseconds) {
    return [=] { return WallClockReading{seconds, nanoseconds}; };
}

// A reading before 1970 is replaced by the epoch as a whole: -1 s with 999999999 ns gives .000,
// not .999. Later readings lose everything below a millisecond without rounding, so 1999999 ns
// becomes .001 and 678901234 ns becomes .678.
TEST(SessionTime, WritesTheClockWithTruncatedMillisecondsAndNothingBefore1970) {
    struct Case {
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        const char* text;
    } cases[] = {
        {-1, 999999999, "1970-01-01T00:00:00.000Z"},
        {-86400 * 365, 5, "1970-01-01T00:00:00.000Z"},
        {0, 0, "1970-01-01T00:00:00.000Z"},
        {0, 999999900, "1970-01-01T00:00:00.999Z"}, // 0.9999999 s never rounds into the next second
        {59, 1999999, "1970-01-01T00:00:59.001Z"},
        {951782400, 0, "2000-02-29T00:00:00.000Z"},
        {1767322445, 678901234, "2026-01-02T02:54:05.678Z"},
        {4102444799, 999000000, "2099-12-31T23:59:59.999Z"},
        {253402300799, 0, "9999-12-31T23:59:59.000Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utc_now_millis_rfc3339(fixed(c.seconds, c.nanoseconds)), c.text) << c.seconds;
        EXPECT_TRUE(is_canonical_rfc3339_utc(c.text)) << c.text;
    }
    // Against the calendar of the standard library, a day in every 37 from 1970 to 2200.
    for (std::int64_t day = 0; day < 84000; day += 37) {
        // Hour, minute and second are all different and not zero, so swapped or dropped fields
        // would show.
        const std::int64_t seconds = day * 86400 + 45296; // 12:34:56
        const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) +
                          std::chrono::milliseconds(789);
        // Both sides get the same instant, once as 789 milliseconds on a time point and once as
        // 789000000 nanoseconds.
        ASSERT_EQ(format_session_time({seconds, 789000000}),
                  kivora_base::format_rfc3339_utc(when, kivora_base::Rfc3339Fraction::millis))
            << day;
    }
    // Uses the real clock, so only the form can be checked: canonical, and 24 characters long with
    // three fraction digits.
    const std::string now = utc_now_millis_rfc3339();
    EXPECT_TRUE(is_canonical_rfc3339_utc(now)) << now;
    EXPECT_EQ(now.size(), 24u);
}

// The later of the two times wins. An earlier time that lies ahead of the clock is returned
// exactly as it was written; if it is equal, behind or not canonical, the clock's own text is
// returned.
TEST(SessionTime, NeverGoesBeforeTheEarlierTime) {
    const WallClock clock = fixed(1767322445, 500000000); // 2026-01-02T02:54:05.500Z
    struct Case {
        // Fractions are compared by value, not by length: .5000001 is 100 ns ahead of .500 and is
        // kept with all its digits, while .5 is equal and gives way to the clock's text. The
        // malformed values all lie in 2027, ahead of the clock, so they would be returned if they
        // were accepted.
        std::string earlier;
        std::string answer;
    } cases[] = {
        {"2026-01-02T02:54:07.500Z", "2026-01-02T02:54:07.500Z"}, // two seconds ahead: kept
        {"2026-01-02T02:54:05.5000001Z", "2026-01-02T02:54:05.5000001Z"},
        {"2026-01-02T02:54:05.5Z", "2026-01-02T02:54:05.500Z"}, // equal: the clock's text
        {"2026-01-02T02:54:06Z", "2026-01-02T02:54:06Z"},       // no fraction: nine zeros
        {"2026-01-02T02:54:05Z", "2026-01-02T02:54:05.500Z"},
        {"2025-12-31T23:59:59.999Z", "2026-01-02T02:54:05.500Z"},
        {"2027-01-02t02:54:05.500Z", "2026-01-02T02:54:05.500Z"}, // not canonical: the current time
        {"2027-01-02T02:54:05.500+00:00", "2026-01-02T02:54:05.500Z"},
        {"2027-13-02T02:54:05.500Z", "2026-01-02T02:54:05.500Z"},
        {"", "2026-01-02T02:54:05.500Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session_time_not_before(c.earlier, clock), c.answer) << c.earlier;
}

// A built release report as the pipeline hands it over (only the members the record reads, and others).
JsonValue report(std::string first, std::string second, bool entity_profile = false,
                 std::string mode = "release") {
    // Both statuses are pasted in as raw JSON, so callers pass the quotes themselves and can also
    // pass null. The metadata check is unsafe in every report, which shows that the record's
    // outcome does not depend on it.
    std::string text =
        R"({"schema":"kivora.audit/v2","region_count":2,"declared_labels":[{"text":"A"}],
        "entries":[{"verification":{"result":"pass"}},{"verification":{"result":"pass"}}],
        "document":{"inspected_content_sha256":"cd","input_sha256":"ab"},
        "signature":{"algorithm":"kivora-seal-v2","public_key":"pk"},
        "release_check":{"mode":")" +
        mode + R"(",)" +
        (entity_profile ? R"("entity_profile_id":"default","entity_profile_sha256":"ef",)" : "") +
        R"("checks":[{"id":"kivora.check.metadata","status":"unsafe"},
            {"id":"kivora.check.region-emptiness","status":)" +
        first + R"(},{"id":"kivora.check.removed-byte-survivor","status":)" + second + R"(}]}})";
    auto parsed = kivora_base::parse_json(text);
    // Stops the test here with the parser's message if the pasted parts do not form valid JSON,
    // instead of going on with an empty report.
    if (!parsed) throw std::runtime_error(parsed.error().text);
    return *parsed;
}

// T1, T2 and T3 are not real times; they make it visible which argument ends up in which step.
std::string built(const JsonValue& r) {
    auto record = build_session_record(r, "T1", "T2", "T3");
    return record ? kivora_base::write_json_compact(*record) : record.error();
}

TEST(SessionRecordBuild, WritesTheRecordedStepsInTheirOrder) {
    // T1 marks both redact and verify_regions, T2 inspect, T3 build_report, and seal carries no
    // time. The content hash is the inspected one, "cd", not the input's "ab".
    EXPECT_EQ(built(report(R"("pass")", R"("pass")")),
              R"({"finalisation":{"region_emptiness":"pass","removed_byte_survivor":"pass",)"
              R"("removed_content":"not_found"},"operations":[)"
              R"({"at":"T1","label_count":1,"op":"redact","region_count":2},)"
              R"({"at":"T1","op":"verify_regions","result":"pass"},)"
              R"({"at":"T2","content_sha256":"cd","op":"inspect"},)"
              R"({"at":"T3","op":"build_report"},)"
              R"({"algorithm":"kivora-seal-v2","op":"seal"}]})");
    // The entity profile adds two things: its hash under finalisation, and a detector_rescan step
    // at T2 between inspect and build_report.
    EXPECT_EQ(built(report(R"("pass")", R"("pass")", true)),
              R"({"finalisation":{"detection_profile_sha256":"ef","region_emptiness":"pass",)"
              R"("removed_byte_survivor":"pass","removed_content":"not_found"},"operations":[)"
              R"({"at":"T1","label_count":1,"op":"redact","region_count":2},)"
              R"({"at":"T1","op":"verify_regions","result":"pass"},)"
              R"({"at":"T2","content_sha256":"cd","op":"inspect"},)"
              R"({"at":"T2","op":"detector_rescan"},)"
              R"({"at":"T3","op":"build_report"},)"
              R"({"algorithm":"kivora-seal-v2","op":"seal"}]})");

    // Members the report lacks are recorded as null, a failed entry fails the region step, and no labels
    // count zero.
    JsonValue sparse = report(R"("pass")", R"("pass")");
    auto& members = sparse.as_object();
    std::erase_if(members, [](const kivora_base::JsonMember& m) {
        return m.key == "region_count" || m.key == "declared_labels" || m.key == "document" ||
               m.key == "signature";
    });
    // Searched only after the removal above, because erasing members shifts the others and would
    // leave an earlier iterator invalid.
    auto entries = std::find_if(members.begin(), members.end(), [](auto& m) { return m.key == "entries"; });
    // Only the second entry fails; one failure is enough to make the whole region step fail.
    entries->value.as_array()[1] =
        *kivora_base::parse_json(R"({"verification":{"result":"fail","detail":"x"}})");
    EXPECT_EQ(built(sparse), R"({"finalisation":{"region_emptiness":"pass","removed_byte_survivor":"pass",)"
                             R"("removed_content":"not_found"},"operations":[)"
                             R"({"at":"T1","label_count":0,"op":"redact","region_count":null},)"
                             R"({"at":"T1","op":"verify_regions","result":"fail"},)"
                             R"({"at":"T2","content_sha256":null,"op":"inspect"},)"
                             R"({"at":"T3","op":"build_report"},)"
                             R"({"algorithm":null,"op":"seal"}]})");
    // The iterator is still valid, since no member has been added or removed since the search.
    entries->value = JsonValue::array();
    EXPECT_NE(built(sparse).find(R"("result":"pass")"), std::string::npos); // no entries: pass
}

// An unsafe status in either check means "found", even beside a technical_fail. "not_found" needs
// a pass from the second check, and a pass or not_applicable from the first. Other known statuses
// give "not_established"; a status in the wrong case or of the wrong type refuses the record.
TEST(SessionRecordBuild, DerivesTheRemovedContentFromTheTwoChecks) {
    struct Case {
        const char* first;
        const char* second;
        const char* outcome; // or the whole refusal
    } cases[] = {
        {R"("pass")", R"("pass")", "not_found"},
        {R"("not_applicable")", R"("pass")", "not_found"},
        {R"("pass")", R"("technical_fail")", "not_established"},
        {R"("acknowledged")", R"("not_applicable")", "not_established"},
        {R"("review_required")", R"("pass")", "not_established"},
        {R"("unsafe")", R"("technical_fail")", "found"},
        {R"("pass")", R"("unsafe")", "found"},
        {R"("Pass")", R"("pass")",
         "built status: unknown variant `Pass`, expected one of `pass`, `acknowledged`, `review_required`, "
         "`unsafe`, `technical_fail`, `not_applicable`"},
        {R"("pass")", "null", "built status: invalid type: null, expected enum CheckStatus"},
    };
    for (const Case& c : cases) {
        std::string text = built(report(c.first, c.second));
        // A blank tells the two kinds of expectation apart: outcomes have none and are wrapped as
        // a JSON member, refusals have several and are used as they are.
        std::string expected = std::string(c.outcome).find(' ') == std::string::npos
                                   ? R"("removed_content":")" + std::string(c.outcome) + "\""
                                   : std::string(c.outcome);
        EXPECT_NE(text.find(expected), std::string::npos) << c.first << " " << c.second << ": " << text;
    }
}

TEST(SessionRecordBuild, RefusesWhatCannotRecordASession) {
    JsonValue no_check = report(R"("pass")", R"("pass")");
    // The cast permits editing through the pointer that find returns; no_check itself is not
    // const, so the write is allowed. Removing the last element depends on report() placing the
    // removed-byte-survivor check at the end.
    auto& checks = const_cast<JsonValue*>(no_check.find("release_check")->find("checks"))->as_array();
    checks.pop_back();
    JsonValue no_entries = report(R"("pass")", R"("pass")");
    std::erase_if(no_entries.as_object(),
                  [](const kivora_base::JsonMember& m) { return m.key == "entries"; });
    // A wrong mode and an empty object get the same refusal, while a missing check or missing
    // entries are named in the message.
    struct Case {
        JsonValue report;
        std::string answer;
    } cases[] = {
        {report(R"("pass")", R"("pass")", false, "presented"), "only a release report records a session"},
        {JsonValue::object(), "only a release report records a session"},
        {no_check, "built report has no kivora.check.removed-byte-survivor"},
        {no_entries, "built report has no entries"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(built(c.report), c.answer);
}

} // namespace

} // namespace session_record_build_test
