// Session records built from release reports by the writer's builder are accepted by the report validator,
// and the validator still refuses what the builder never writes.
#include "carried_fixture.hpp"
#include "kivora_audit/audit_v2/write.hpp"
#include "kivora_audit/session_record_build.hpp"
#include "kivora_audit/session_time.hpp"
#include "kivora_verify/audit_v2/validate.hpp"

#include <gtest/gtest.h>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace session_record_roundtrip_test {

using namespace carried_fixture;
using kivora_base::JsonValue;
namespace sr = kivora_seal::session_record;
namespace a2 = kivora_seal::audit_v2;

namespace {

// The report as the pipeline writes it, with the session record built from it (times from the clock).
JsonValue with_session(OverallStatus overall) {
    JsonValue report = v2_report(keys(), overall).serialize();
    const std::string t1 = sr::utc_now_millis_rfc3339();
    const std::string t2 = sr::session_time_not_before(t1);
    const std::string t3 = sr::session_time_not_before(t2);
    auto session = sr::build_session_record(report, t1, t2, t3);
    if (!session) throw std::runtime_error(session.error());
    report.add_member("session", std::move(*session));
    return report;
}

std::string validated(const JsonValue& report) {
    auto v = kivora_verify::validate_audit_v2(a2::write_audit_document(report), summary_for(keys()),
                                              plain_pdf(), a2::ReportMode::release);
    return v ? "validated" : v.error();
}

JsonValue& operations(JsonValue& report) {
    for (auto& member : report.as_object())
        if (member.key == "session")
            for (auto& inner : member.value.as_object())
                if (inner.key == "operations") return inner.value;
    throw std::runtime_error("no operations");
}

TEST(SessionRecordRoundTrip, BuiltRecordsValidateAndOthersAreRefused) {
    for (OverallStatus overall : {OverallStatus::pass, OverallStatus::pass_with_operator_decisions}) {
        JsonValue report = with_session(overall);
        EXPECT_EQ(validated(report), "validated");
        EXPECT_EQ(operations(report).as_array().size(), overall == OverallStatus::pass ? 5u : 6u);
    }
    JsonValue seventeen = with_session(OverallStatus::pass);
    auto& ops = operations(seventeen).as_array();
    while (ops.size() < 17)
        ops.insert(ops.begin() + 3, JsonValue(ops[2]));
    EXPECT_EQ(validated(seventeen), "session.operations bound exceeded");

    JsonValue swapped = with_session(OverallStatus::pass);
    auto& order = operations(swapped).as_array();
    std::swap(order[3], order[4]); // seal before build_report
    EXPECT_EQ(validated(swapped), "session.operations is not the recorded sequence for this report");

    JsonValue extra = with_session(OverallStatus::pass);
    operations(extra).as_array()[0].add_member("note", JsonValue("x"));
    EXPECT_NE(validated(extra).find("unknown field `note`"), std::string::npos) << validated(extra);
}

} // namespace

} // namespace session_record_roundtrip_test
