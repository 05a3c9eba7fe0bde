/*
 * Two builders return the same fixed report on each call, and two tree helpers change its
 * serialized form. full_report starts from minimal_report and fills in the rest, so a change to
 * the minimal one also reaches the full one unless that member is overwritten. A test serializes a
 * report, edits the tree through at or remove_member, writes it as text and reads it back. Paths
 * such as release_check.checks.0.evidence.0 depend on the order in which full_report pushes its
 * elements, so reordering them changes what those tests edit.
 */
#pragma once
// Audit reports for the reader tests: one with every optional member set, one with none, and small edits
// of their JSON trees.

#include "base/json.hpp"
#include "kivora_audit/audit_v2/records.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace audit_fixtures {

using namespace kivora_seal::audit_v2;
namespace session = kivora_seal::session_record;

// Gives 64 copies of one character, the length of a SHA-256 digest in hex. It is not the digest of
// anything, so readers can check only that the text survives.
inline std::string hex64(char c) {
    return std::string(64, c);
}

inline Check make_check(std::string id, CheckStatus status, std::vector<Evidence> evidence = {}) {
    Check c;
    c.id = std::move(id);
    c.status = status;
    // The applicability detail stays unset, and minimal_report relies on that: its text must not
    // contain a detail member at all.
    c.applicability = {ApplicabilityState::applicable, "surface_present", std::nullopt};
    c.coverage = "Looks at every page.";
    c.evidence = std::move(evidence);
    return c;
}

// No optional member anywhere (those written as null are null).
inline AuditV2 minimal_report() {
    AuditV2 r;
    r.all_passed = true;
    r.metadata_scrubbed = false;
    r.page_count = 1;
    // The unset last member is key_scope, which the writer leaves out rather than writing as null.
    r.signature = {"ed25519", "pk", "fp", "whole delivered file", std::nullopt};
    r.release_check.profile_id = "check-any-pdf";
    r.release_check.mode = ReportMode::presented;
    r.release_check.overall = OverallStatus::pass;
    r.release_check.checks.push_back(make_check("kivora.check.metadata", CheckStatus::not_applicable));
    r.created_at = "2026-01-02T03:04:05Z";
    // The three unset members are written in two ways: qpdf_version appears as null, while
    // decision_channel and build_sha do not appear.
    r.provenance = {"1.2.3", "engine-7", std::nullopt, "linux", std::nullopt, std::nullopt};
    r.document = {std::nullopt, "out.pdf", hex64('a'), hex64('b')};
    return r;
}

// Every optional member present, texts that need escaping, and numbers of several forms.
inline AuditV2 full_report() {
    AuditV2 r = minimal_report();
    r.all_passed = false;
    r.metadata_scrubbed = true;
    r.page_count = 12;
    r.entries.push_back(
        {0, {72.0, 700.5, 144.25, 12.0}, "2026-01-02T03:04:01Z", "MANUAL", Verification::passed()});
    // The coordinates test number formatting against Python, which prints 1e15 as
    // 1000000000000000.0 and keeps 0.001 and 0.1 in decimal form. The reason text adds quotes and
    // a non-ASCII letter, and it is also a key of summary_by_reason below.
    r.entries.push_back({11,
                         {0.001, -3.5, 1e15, 0.1},
                         "2026-01-02T03:04:02.5Z",
                         "PII: name \"Zoë\"",
                         Verification::failed("region failed the geometric re-check")});
    // Taken after both entries are pushed, so it is 2 and agrees with the two summary counts of 1.
    r.region_count = r.entries.size();
    r.summary_by_reason = {{"MANUAL", 1}, {"PII: name \"Zoë\"", 1}};
    r.warnings = {"engine_content_unparseable", "engine_font_unmapped"};
    r.signature = {"kivora-seal-v2", "ab\\cd", "12:34", "whole delivered file", KeyScope::one_time};
    ReleaseCheck& rc = r.release_check;
    rc.profile_id = "default";
    rc.mode = ReportMode::release;
    rc.overall = OverallStatus::pass_with_operator_decisions;
    // Drops the metadata check inherited from minimal_report. Without this, checks.0 would be that
    // check, which has no evidence, and paths to checks.0.evidence.0 would abort.
    rc.checks.clear();
    Check detect = make_check("kivora.check.detection-profile", CheckStatus::acknowledged,
                              {{"detector_match", 3, 1}, {"evidence_truncated", std::nullopt, std::nullopt}});
    detect.check_class = CheckClass::advisory_judgment;
    detect.reason_code = "reviewed";
    // The newline, the tab and the byte 0x01 must be escaped in JSON. The last three bytes are an
    // ellipsis in UTF-8 and stay as they are.
    detect.detail = "line one\nline two\t\x01 \xe2\x80\xa6";
    detect.applicability.detail = "stated";
    rc.checks.push_back(detect);
    rc.checks.push_back(
        make_check("kivora.check.metadata", CheckStatus::pass, {{"metadata_removed", 0, std::nullopt}}));
    rc.operator_decisions.push_back({"kivora.check.detection-profile", 1, "accepted", "checked by hand",
                                     DecisionChannel::human_desktop, "2026-01-02T03:04:00+01:00",
                                     CheckStatus::review_required, 2});
    rc.entity_profile_id = "uk-default";
    rc.entity_profile_revision = "r7";
    rc.entity_profile_sha256 = hex64('c');
    rc.no_removed_text = true;
    r.provenance = {"1.2.3", "engine-7", "11.3.0", "linux", DecisionChannel::mcp_agent, "0123abcd"};
    r.document = {"in put.pdf", "out.pdf", hex64('a'), hex64('b')};
    r.declared_labels = std::vector<DeclaredLabelV2>{{0, "[REDACTED]", 9.5}, {1, "Exhibit", 12.0}};
    session::SessionRecord s;
    // The tests address these steps by position: 0 is redact, which has count members, 4 is
    // build_report, which accepts only op and at, and 5 is seal.
    s.operations.push_back({session::OperationKind::redact, "2026-01-02T03:04:01.000Z", 2, 2, {}, {}, {}});
    s.operations.push_back({session::OperationKind::verify_regions,
                            "2026-01-02T03:04:01.000Z",
                            {},
                            {},
                            VerificationResult::fail,
                            {},
                            {}});
    s.operations.push_back(
        {session::OperationKind::inspect, "2026-01-02T03:04:02.000Z", {}, {}, {}, hex64('b'), {}});
    s.operations.push_back(
        {session::OperationKind::detector_rescan, "2026-01-02T03:04:02.000Z", {}, {}, {}, {}, {}});
    s.operations.push_back(
        {session::OperationKind::build_report, "2026-01-02T03:04:03.000Z", {}, {}, {}, {}, {}});
    s.operations.push_back({session::OperationKind::seal, std::nullopt, {}, {}, {}, {}, "kivora-seal-v2"});
    s.finalisation = {CheckStatus::pass, CheckStatus::not_applicable, FinalisationOutcome::not_found,
                      hex64('c')};
    r.session = s;
    DeclaredOcrLayerV2 ocr;
    ocr.asserted = {"tesseract", "5.3.0", "deu+eng", 60, 2.5, hex64('d'), {{"deu", hex64('e')}}};
    ocr.pages.push_back({0, true, 120, hex64('f'), false, std::nullopt});
    // The page that was not examined carries a reason and no words or digest, the reverse of page
    // 0, so both shapes are covered.
    ocr.pages.push_back(
        {3, false, std::nullopt, std::nullopt, std::nullopt, std::string(word(OcrPageReason::timeout))});
    r.declared_ocr_layer = ocr;
    r.matter_profile = MatterProfileV2{"kivora.matter-profile/v1", hex64('1'), hex64('2'), true, 4};
    return r;
}

// The value at a dotted path ("release_check.checks.0.status"); aborts when the path does not exist, so
// that a mistyped path fails the test loudly.
inline kivora_base::JsonValue& at(kivora_base::JsonValue& root, std::string_view path) {
    // Walks one step per round. For "checks.0.status" the steps are "checks", "0" and "status". An
    // empty path skips the loop and gives the root itself, which remove_member uses for root
    // members.
    kivora_base::JsonValue* v = &root;
    while (!path.empty()) {
        const std::size_t dot = path.find('.');
        const std::string_view step = path.substr(0, dot);
        path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
        // Inside an array the step must be a decimal index; inside an object it is a member name.
        if (v->is_array()) {
            const std::size_t index = std::stoul(std::string(step));
            if (index >= v->as_array().size()) std::abort();
            v = &v->as_array()[index];
            continue;
        }
        if (!v->is_object()) std::abort();
        kivora_base::JsonValue* next = nullptr;
        for (auto& m : v->as_object())
            if (m.key == step) {
                next = &m.value;
                break;
            }
        if (next == nullptr) std::abort();
        v = next;
    }
    // This refers into the caller's tree, so assigning to the result edits the document in place.
    return *v;
}

// Removes the member `name` of the object at path.
inline void remove_member(kivora_base::JsonValue& root, std::string_view path, std::string_view name) {
    auto& members = at(root, path).as_object();
    // Erases every member of that name, and does nothing if there is none, so a misspelt name goes
    // unnoticed here, unlike a misspelt path.
    std::erase_if(members, [&](const kivora_base::JsonMember& m) { return m.key == name; });
}

} // namespace audit_fixtures
