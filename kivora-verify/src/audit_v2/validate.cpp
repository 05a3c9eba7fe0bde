/*
 * Decides whether a version 2 audit report agrees with itself, with the mode the caller expects
 * and with the delivered PDF. validate_audit_v2 runs the steps in a fixed order and stops at the
 * first one that returns a text, which becomes the error. Early steps bound sizes and counts, and
 * check_checks then establishes that each registry check is present, which later steps rely on
 * when they use find_check without a null test. Results the report claims, such as its overall
 * status, are derived again and compared. Success returns the record, its JSON, the derived status
 * and a view.
 */
#include "kivora_verify/audit_v2/validate.hpp"

#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "kivora_audit/audit_v2/applicability_surfaces.hpp"
#include "kivora_audit/audit_v2/built_check.hpp"
#include "kivora_audit/audit_v2/registry.hpp"
#include "kivora_audit/ocr_assertion.hpp"
#include "kivora_verify/audit_v2/decode.hpp"
#include "kivora_verify/audit_v2/read.hpp"
#include "kivora_verify/carried/audit_trust.hpp"
#include "saprel/win_ansi.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace kivora_verify {

namespace {

namespace a2 = kivora_seal::audit_v2;
namespace sr = kivora_seal::session_record;
using a2::CheckStatus;
using Failure = std::unexpected<std::string>;

// 16 × 1024 × 1024 bytes; a report of exactly this size is still accepted.
constexpr std::uint64_t kReportLimit = 16777216;
constexpr std::size_t kMaxEntries = 100000;
constexpr std::size_t kMaxWarnings = 10000;
constexpr std::size_t kMaxChecks = 256;
constexpr std::size_t kMaxDecisions = 10000;
constexpr std::uint64_t kMaxPageCount = 100000;
constexpr std::size_t kMaxSummaryReasons = 10000;
// Applies to the evidence of all checks added together, not to each check.
constexpr std::size_t kMaxAggregateEvidence = 1024;
constexpr std::size_t kMaxDeclaredOcrPages = 100000;
// The longest sequence check_session accepts has six steps, so this bound just stops longer lists
// before they are compared.
constexpr std::size_t kMaxSessionOperations = 16;
constexpr std::uint64_t kMaxPageWords = 100000;
constexpr std::uint64_t kMaxExclusions = 1000000;
// Longest decision time, in bytes, that is handed to the time parser.
constexpr std::size_t kMaxTimestamp = 64;

// Codes that report a problem and so may not appear on a check that passes or does not apply.
// Codes beginning with `engine_` are caught by their prefix instead. `metadata_present` is left
// out because check_consistency accepts it on a passing metadata check in a presented report. The
// lookup is linear, so the order does not matter.
constexpr auto kFindingCodes = std::to_array<std::string_view>({"acroform_tree_unscanned",
                                                                "active_content_check_failed",
                                                                "alternate_text_present",
                                                                "annotations_check_failed",
                                                                "applicability_not_established",
                                                                "attachment_unreadable",
                                                                "attachments_present",
                                                                "catalog_piece_info_present",
                                                                "comments_present",
                                                                "declared_label_ambiguous",
                                                                "declared_label_not_found",
                                                                "detection_profile_coverage_not_recorded",
                                                                "detector_residual_identifier",
                                                                "detector_scan_incomplete",
                                                                "embedded_files_check_failed",
                                                                "embedded_stream_unreadable",
                                                                "glyphs_not_verified_as_drawn",
                                                                "incremental_revisions_check_failed",
                                                                "info_or_xmp_present",
                                                                "inspection_disagreement",
                                                                "invisible_text_without_image",
                                                                "label_comparison_incomplete",
                                                                "label_text_not_compared",
                                                                "labels_present",
                                                                "labels_uninspectable",
                                                                "layer_hidden_by_default",
                                                                "object_graph_ambiguous",
                                                                "ocr_layer_page_unreadable",
                                                                "ocr_layer_rule1_sequence_count",
                                                                "ocr_layer_rule2_grammar",
                                                                "ocr_layer_rule3_assertion_mismatch",
                                                                "ocr_layer_rule4_text_mismatch",
                                                                "ocr_layer_rule5_glyph_placement",
                                                                "ocr_layer_rule6_assertion_malformed",
                                                                "optional_content_config_unreadable",
                                                                "page_content_unreadable",
                                                                "prior_revision_present",
                                                                "prior_revision_unscanned",
                                                                "raster_only_page",
                                                                "redacted_text_in_label",
                                                                "region_content_remains_or_unverifiable",
                                                                "removed_text_found_off_page",
                                                                "removed_text_found_on_page",
                                                                "removed_text_in_string_object",
                                                                "removed_text_location_unknown",
                                                                "removed_text_recoverable",
                                                                "semantic_text_payload_present",
                                                                "semantic_text_stream_unreadable",
                                                                "signature_identity_field_present",
                                                                "string_sweep_incomplete",
                                                                "survivor_scan_failed",
                                                                "text_recoverable_under_cover",
                                                                "text_under_light_or_page_cover",
                                                                "text_under_unknown_glyph",
                                                                "thumbnails_check_failed",
                                                                "undecodable_cid_glyphs",
                                                                "unplaced_valued_field",
                                                                "unreferenced_object_text_present",
                                                                "unreferenced_object_unreadable",
                                                                "unverified_type0_codespace",
                                                                "xmp_stream_unreadable"});

Failure fail(std::string text) {
    return Failure(std::move(text));
}

std::string_view mode_text(a2::ReportMode mode) {
    return mode == a2::ReportMode::release ? "Release" : "Presented";
}

// Indeterminate leaves the switch and shares the final return, which also gives a defined result
// for a value outside the enumerators.
std::string_view state_text(a2::ApplicabilityState state) {
    switch (state) {
    case a2::ApplicabilityState::applicable:
        return "Applicable";
    case a2::ApplicabilityState::absent:
        return "Absent";
    case a2::ApplicabilityState::indeterminate:
        break;
    }
    return "Indeterminate";
}

// The length is compared first and is exact, so a correct digest with extra characters fails.
bool is_lower_hex(std::string_view text, std::size_t length) {
    return text.size() == length && kivora_base::is_lower_hex(text);
}

// The 47-character colon form of the first 16 bytes of a key written in hex.
std::string colon_form(std::string_view hex) {
    std::string out;
    // Takes two characters at a time up to 32, so `a1b2c3...` becomes `a1:b2:c3...`, and 32 digits
    // with 15 colons give 47. The second condition keeps a short or odd-length key from reading
    // past its end.
    for (std::size_t i = 0; i < 32 && i + 1 < hex.size(); i += 2) {
        if (i > 0) out += ':';
        out.append(hex.substr(i, 2));
    }
    return out;
}

// A labelled bound: none when the text fits.
std::optional<std::string> over_bound(std::string_view text, std::size_t limit, std::string_view label) {
    // Counts bytes, not characters, and a text of exactly the limit fits.
    if (text.size() <= limit) return std::nullopt;
    return fmt::format("{} exceeds {}-byte limit", label, limit);
}

// An absent text cannot exceed its bound.
std::optional<std::string> optional_over_bound(const std::optional<std::string>& text, std::size_t limit,
                                               std::string_view label) {
    return text ? over_bound(*text, limit, label) : std::nullopt;
}

bool is_finding_code(std::string_view code) {
    return std::find(kFindingCodes.begin(), kFindingCodes.end(), code) != kFindingCodes.end();
}

// Acknowledged is not counted as passing, so an acknowledged check may carry finding codes.
bool is_passing(CheckStatus status) {
    return status == CheckStatus::pass || status == CheckStatus::not_applicable;
}

// Review_required and acknowledged are neither passing nor in this group.
bool is_unsafe_or_failed(CheckStatus status) {
    return status == CheckStatus::unsafe || status == CheckStatus::technical_fail;
}

// Looks at the id alone and returns null when there is no match. Once check_checks has passed,
// each registry id occurs exactly once, so later steps may dereference the result; check_facts
// runs earlier and must test it.
const a2::Check* find_check(const a2::AuditV2& r, std::string_view id) {
    for (const auto& c : r.release_check.checks)
        if (c.id == id) return &c;
    return nullptr;
}

// False for a report without entries.
bool any_failed_entry(const a2::AuditV2& r) {
    return std::any_of(r.entries.begin(), r.entries.end(), [](const a2::Entry& e) {
        return e.verification.result == a2::VerificationResult::fail;
    });
}

using Step = std::optional<std::string>;

// Labels are optional, but when present they must belong to a release report and refer to its
// entries in strictly rising order.
Step check_declared_labels(const a2::AuditV2& r) {
    if (!r.declared_labels) return std::nullopt;
    if (r.release_check.mode == a2::ReportMode::presented) return "declared_labels in a presented report";
    const auto& labels = *r.declared_labels;
    if (labels.size() > r.entries.size()) return "more declared labels than entries";
    for (std::size_t k = 0; k < labels.size(); ++k) {
        const auto& label = labels[k];
        // Entry indexes count from zero, so with three entries the highest valid value is 2.
        if (label.entry >= r.entries.size()) return "a declared label names an entry out of range";
        // Strict order also rules out repeats: 0, 2, 5 passes, while 0, 2, 2 fails at the third
        // label.
        if (k > 0 && label.entry <= labels[k - 1].entry)
            return "declared labels are repeated or out of entry order";
        // The limit counts bytes after WinAnsi encoding, not the UTF-8 length. A label of 256 `é`
        // takes 512 bytes in UTF-8 but 256 here, so it fits.
        const auto encoded = saprel::encode_win_ansi(label.text);
        if (!encoded || encoded->empty() || encoded->size() > 256)
            return "a declared label's text is empty, too long or not encodable";
        // The finite test is needed because NaN compares false with both bounds and would
        // otherwise pass. The bounds 4 and 1000 themselves are allowed.
        if (!std::isfinite(label.font_size) || label.font_size < 4.0 || label.font_size > 1000.0)
            return "a declared label's font_size is out of range";
    }
    return std::nullopt;
}

// Works on the raw JSON because the decoded record holds an empty vector for an absent list as
// well as for `[]`. Each level is tested for being an object before the next lookup, and anything
// missing on the way gives false.
bool lang_files_written_empty(const kivora_base::JsonValue& json) {
    const auto* layer = json.find("declared_ocr_layer");
    const auto* asserted = layer != nullptr && layer->is_object() ? layer->find("asserted") : nullptr;
    const auto* files = asserted != nullptr && asserted->is_object() ? asserted->find("lang_files") : nullptr;
    return files != nullptr && files->is_array() && files->as_array().empty();
}

// Needs the JSON beside the record because the two together show whether an empty lang_files list
// was written out.
Step check_declared_ocr_layer(const a2::AuditV2& r, const kivora_base::JsonValue& json) {
    if (!r.declared_ocr_layer) return std::nullopt;
    if (r.release_check.mode == a2::ReportMode::presented) return "declared_ocr_layer in a presented report";
    const auto& layer = *r.declared_ocr_layer;
    if (lang_files_written_empty(json) || !kivora_seal::validate_ocr_assertion(layer.asserted))
        return "the declared recogniser assertion is not in the allowed form";
    if (layer.pages.size() > kMaxDeclaredOcrPages) return "declared recognised-text pages exceed the bound";
    static constexpr std::array<std::string_view, 5> kReasons = {"timeout", "unknown", "cancelled",
                                                                 "render_failed", "malformed_rotate"};
    for (std::size_t k = 0; k < layer.pages.size(); ++k) {
        const auto& page = layer.pages[k];
        if (page.page >= r.page_count) return "a declared recognised-text page is out of range";
        // As with labels, strictly rising page numbers exclude repeats without a separate set.
        if (k > 0 && page.page <= layer.pages[k - 1].page)
            return "declared recognised-text pages are repeated or out of order";
        // An examined page needs a word count and a text digest and may not give a reason. Zero
        // words is allowed, and low_coverage may be left out.
        if (page.examined) {
            if (page.reason || !page.words || *page.words > kMaxPageWords || !page.text_sha256 ||
                !is_lower_hex(*page.text_sha256, 64))
                return "an examined recognised-text page is malformed";
        } else if (page.words || page.text_sha256 || page.low_coverage || !page.reason ||
                   std::find(kReasons.begin(), kReasons.end(), *page.reason) == kReasons.end()) {
            // An unexamined page is the reverse: no word count, digest or coverage flag, and a
            // reason from the fixed list. Page 3 with examined=false, reason `timeout` and words=0
            // fails, because words is present at all.
            return "an unexamined recognised-text page is malformed";
        }
    }
    return std::nullopt;
}

// Absent is accepted; a profile that is present must be consistent in itself and belong to a
// release report.
Step check_matter_profile(const a2::AuditV2& r) {
    if (!r.matter_profile) return std::nullopt;
    const auto& m = *r.matter_profile;
    if (r.release_check.mode == a2::ReportMode::presented) return "matter_profile in a presented report";
    if (m.scheme != "kivora.matter-profile/v1") return "matter_profile.scheme is not a known scheme";
    if (!is_lower_hex(m.fingerprint, 64) || !is_lower_hex(m.effective_fingerprint, 64))
        return "a matter_profile fingerprint is not 64 lowercase hex";
    // The flag must be true exactly when the fingerprints differ. Equal fingerprints with
    // edited=true are refused, and so are different ones with edited=false.
    if (m.edited != (m.fingerprint != m.effective_fingerprint))
        return "matter_profile.edited contradicts its fingerprints";
    if (m.exclusions_applied > kMaxExclusions) return "matter_profile.exclusions_applied is out of range";
    return std::nullopt;
}

// Tests facts that need no complete set of checks, since it runs before check_checks.
Step check_facts(const a2::AuditV2& r, a2::ReportMode expected_mode) {
    const auto& rc = r.release_check;
    if (rc.no_removed_text && r.entries.empty())
        return "release_check.no_removed_text on a report without regions";
    // A missing check is passed over here and refused later by check_checks as a missing registry
    // check.
    if (const a2::Check* survivor = find_check(r, "kivora.check.removed-byte-survivor")) {
        // When the report says no text was removed, the survivor check had nothing to search for,
        // so it must be not_applicable and hold no evidence.
        if (rc.no_removed_text &&
            (survivor->status != CheckStatus::not_applicable || !survivor->evidence.empty()))
            return "release_check.no_removed_text contradicts removed-byte-survivor, which records removed "
                   "text "
                   "or does not claim not_applicable";
        // The other direction: with regions and without the flag, removed text is assumed to exist
        // and the check may not be skipped. A report without entries may still claim
        // not_applicable.
        if (!rc.no_removed_text && !r.entries.empty() && survivor->status == CheckStatus::not_applicable)
            return "removed-byte-survivor claims not_applicable on a report with regions, but "
                   "release_check.no_removed_text is not set";
    }
    if (!is_lower_hex(r.document.input_sha256, 64) || !is_lower_hex(r.document.inspected_content_sha256, 64))
        return "invalid document digest";
    if (r.document.output_filename.empty() || r.document.output_filename.size() > 1024 ||
        r.created_at.size() > 4096 || r.provenance.platform.size() > 256 || rc.profile_id.size() > 256)
        return "audit v2 string bound exceeded";
    if (rc.entity_profile_sha256) {
        if (!is_lower_hex(*rc.entity_profile_sha256, 64))
            return "invalid release_check.entity_profile_sha256";
        // The digest describes a profile, so it has no meaning without the profile's id; an id
        // without a digest is accepted.
        if (!rc.entity_profile_id) return "release_check.entity_profile_sha256 without entity_profile_id";
    }
    if (auto e = over_bound(r.provenance.kivora_version, 4096, "kivora_version")) return e;
    if (auto e = over_bound(r.provenance.engine_version, 4096, "engine_version")) return e;
    if (auto e = optional_over_bound(r.provenance.qpdf_version, 4096, "qpdf_version")) return e;
    // The literal `unknown` is accepted in place of the 40 hex digits, and so is an absent value.
    if (const auto& sha = r.provenance.build_sha; sha && *sha != "unknown" && !is_lower_hex(*sha, 40))
        return "invalid provenance.build_sha";
    if (const auto channel = r.provenance.decision_channel) {
        const bool none = *channel == a2::DecisionChannel::none;
        // A release report needs a real channel and a presented one needs `none`. With release
        // expected, the channel `none` makes both sides true and is refused; with presented
        // expected, any other channel makes both sides false and is refused.
        if (none == (expected_mode == a2::ReportMode::release))
            return fmt::format("provenance.decision_channel {} does not fit a {} report", a2::word(*channel),
                               mode_text(expected_mode));
    }
    if (auto e = optional_over_bound(r.document.source_filename, 1024, "source_filename")) return e;
    if (auto e = over_bound(r.signature.fingerprint, 256, "signature fingerprint")) return e;
    if (auto e = over_bound(r.signature.covers, 4096, "signature covers")) return e;
    for (const auto& warning : r.warnings)
        if (auto e = over_bound(warning, 16384, "warning")) return e;
    return std::nullopt;
}

// Checks each entry and counts the reasons in the same pass, then compares the count with the
// summary the report claims.
Step check_summary_and_entries(const a2::AuditV2& r) {
    if (r.summary_by_reason.size() > kMaxSummaryReasons) return "summary_by_reason bound exceeded";
    for (const auto& [reason, count] : r.summary_by_reason)
        if (auto e = over_bound(reason, 4096, "summary reason")) return e;
    // The number is stated separately from the list, so the two have to agree.
    if (r.region_count != r.entries.size()) return "region_count does not match entries";
    std::map<std::string, std::uint64_t> counted;
    for (std::size_t k = 0; k < r.entries.size(); ++k) {
        const auto& entry = r.entries[k];
        if (auto e = over_bound(entry.timestamp, 4096, "entry timestamp")) return e;
        if (auto e = over_bound(entry.reason_code, 16384, "entry reason")) return e;
        if (entry.page >= r.page_count) return fmt::format("entry {} page is out of range", k);
        const auto& b = entry.bbox;
        // The position may be negative, but width and height must be above zero. Infinite values
        // and NaN are refused for all four.
        if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) ||
            !std::isfinite(b.height) || !(b.width > 0.0) || !(b.height > 0.0))
            return fmt::format("entry {} has invalid bbox", k);
        ++counted[entry.reason_code];
    }
    // Both keys and counts must match exactly. Entries with reasons a, a, b give a=2 and b=1, and
    // a summary that adds c=0 is refused although its total is right.
    if (counted != r.summary_by_reason) return "summary_by_reason does not match entries";
    return std::nullopt;
}

// Tests how the declaration fits together, without verifying a signature. An algorithm other than
// the two named here is refused.
bool signature_declaration_holds(const a2::Signature& signature) {
    // The key has 96 hex digits, which is 48 bytes, and the fingerprint must be the colon form of
    // the first 16 of them.
    if (signature.algorithm == "kivora-seal-v2")
        return is_lower_hex(signature.public_key, 96) &&
               signature.fingerprint == colon_form(signature.public_key);
    // Here the key is 32 bytes, or 64 hex digits, and the fingerprint is not compared.
    if (signature.algorithm == "ed25519") return is_lower_hex(signature.public_key, 64);
    return false;
}

// Tests one check against the registry and the report. `seen` and `evidence_total` belong to
// check_checks and carry over from one call to the next.
Step check_one_check(const a2::AuditV2& r, const a2::Check& c,
                     std::set<std::pair<std::string, std::uint32_t>>& seen, std::size_t& evidence_total) {
    if (auto e = over_bound(c.id, 256, "check id")) return e;
    if (auto e = over_bound(c.coverage, 16384, "check coverage")) return e;
    if (auto e = over_bound(c.applicability.evidence_code, 256, "applicability evidence code")) return e;
    if (auto e = optional_over_bound(c.applicability.detail, 4096, "applicability detail")) return e;
    if (auto e = optional_over_bound(c.reason_code, 256, "check reason")) return e;
    if (auto e = optional_over_bound(c.detail, 16384, "check detail")) return e;
    // Insert fails on a pair already present, so the second copy of a check is refused.
    if (!seen.insert({c.id, c.version}).second) return fmt::format("duplicate check {} v{}", c.id, c.version);
    const a2::CheckRegistryEntry* registry = a2::find_registry_check(c.id);
    // Version 1 is the sole version accepted. With the duplicate test above, this leaves at most
    // one check for each id.
    if (registry == nullptr || c.version != 1) return fmt::format("unknown check {} v{}", c.id, c.version);
    if (c.check_class != registry->check_class) return fmt::format("wrong class for {}", c.id);
    // The total grows before it is compared, so 1024 items across all checks pass and the next one
    // fails.
    evidence_total += c.evidence.size();
    if (evidence_total > kMaxAggregateEvidence) return "aggregate evidence bound exceeded";
    if (c.applicability.evidence_code.empty())
        return fmt::format("missing applicability evidence for {}", c.id);
    // Status and applicability must say the same: not_applicable goes with absent and with nothing
    // else. A check the registry marks as applying always cannot be absent, and an indeterminate
    // state is refused with any status.
    if (c.status == CheckStatus::not_applicable) {
        if (c.applicability.state != a2::ApplicabilityState::absent ||
            registry->derivation == a2::ApplicabilityDerivation::always)
            return fmt::format("invalid not_applicable for {}", c.id);
    } else if (c.applicability.state == a2::ApplicabilityState::absent) {
        return fmt::format("absent applicability must be not_applicable for {}", c.id);
    } else if (c.applicability.state == a2::ApplicabilityState::indeterminate) {
        return fmt::format("indeterminate applicability for {}", c.id);
    }
    // Acknowledged means an operator accepted the finding, which the registry allows only for some
    // checks.
    if (c.status == CheckStatus::acknowledged && !registry->accepts_decisions)
        return fmt::format("{} cannot be acknowledged", c.id);
    for (const auto& item : c.evidence) {
        if (auto e = over_bound(item.code, 256, "evidence code")) return e;
        if (item.code.empty()) return fmt::format("empty evidence code for {}", c.id);
        // A finding of the engine contradicts a passing result, whatever follows the prefix.
        if (is_passing(c.status) && item.code.starts_with("engine_"))
            return fmt::format("engine finding on a passing check {}", c.id);
        if (is_passing(c.status) && is_finding_code(item.code))
            return fmt::format("finding evidence on a passing or not-applicable check {}", c.id);
        // Evidence positions count from zero: with five pages the last valid page is 4. Absent
        // positions are not tested.
        if (item.page && *item.page >= r.page_count)
            return fmt::format("evidence page out of range for {}", c.id);
        if (item.region_index && *item.region_index >= r.entries.size())
            return fmt::format("evidence region out of range for {}", c.id);
    }
    return std::nullopt;
}

// Establishes that the report has exactly the registry's checks, one each. check_consistency and
// check_session depend on this.
Step check_checks(const a2::AuditV2& r) {
    std::set<std::pair<std::string, std::uint32_t>> seen;
    std::size_t evidence_total = 0;
    for (const auto& c : r.release_check.checks)
        if (auto e = check_one_check(r, c, seen, evidence_total)) return e;
    const auto registry = a2::check_registry();
    // Each listed check is already known to be in the registry and unique, so the equal size and
    // the search for every registry id together rule out missing and extra checks.
    const bool complete =
        r.release_check.checks.size() == registry.size() &&
        std::all_of(registry.begin(), registry.end(),
                    [&](const a2::CheckRegistryEntry& row) { return find_check(r, row.id) != nullptr; });
    if (!complete) return "missing required registry check";
    return std::nullopt;
}

// Compares decisions and checks in both directions: each decision must bind to an acknowledged
// check, and each acknowledged check must have a decision.
Step check_decisions(const a2::AuditV2& r) {
    std::set<std::pair<std::string, std::uint32_t>> seen;
    for (const auto& d : r.release_check.operator_decisions) {
        if (auto e = over_bound(d.check_id, 256, "decision check id")) return e;
        if (auto e = over_bound(d.reason_code, 256, "decision reason")) return e;
        if (auto e = optional_over_bound(d.note, 16384, "decision note")) return e;
        // One decision for each check id and version.
        if (!seen.insert({d.check_id, d.check_version}).second)
            return fmt::format("duplicate operator decision for {}", d.check_id);
        if (d.reason_code.empty()) return fmt::format("empty operator decision reason for {}", d.check_id);
        // An agent may not accept findings, and `none` would mean that nobody decided.
        if (d.actor == a2::DecisionChannel::mcp_agent || d.actor == a2::DecisionChannel::none)
            return fmt::format("operator decision actor {} may not record an operator decision",
                               a2::word(d.actor));
        // When the report names a channel, all decisions must have come through it.
        if (r.provenance.decision_channel && d.actor != *r.provenance.decision_channel)
            return fmt::format("operator decision actor {} does not fit the report's decision channel",
                               a2::word(d.actor));
        // The length is tested first so that an overlong text never reaches the parser.
        const auto parsed =
            d.decided_at.size() <= kMaxTimestamp ? kivora_base::parse_rfc3339(d.decided_at) : std::nullopt;
        // Comparing with the canonical form refuses a time that parses but is spelled in another
        // way, so one moment has one accepted text.
        if (!parsed || parsed->canonical() != d.decided_at)
            return fmt::format("operator decision decided_at is not canonical RFC 3339 for {}", d.check_id);
        // Harder results such as unsafe or technical_fail cannot be overridden by a decision.
        if (d.overridden_status != CheckStatus::review_required)
            return fmt::format("an operator decision can only override review_required: {}", d.check_id);
        const auto& checks = r.release_check.checks;
        // Version is part of the match, so a decision about another version of the same check
        // counts as an orphan.
        const auto bound = std::find_if(checks.begin(), checks.end(), [&](const a2::Check& c) {
            return c.id == d.check_id && c.version == d.check_version;
        });
        if (bound == checks.end()) return fmt::format("orphan operator decision for {}", d.check_id);
        if (bound->status != CheckStatus::acknowledged ||
            bound->check_class != a2::CheckClass::advisory_judgment)
            return fmt::format("operator decision does not bind an acknowledged advisory check: {}",
                               d.check_id);
        // A finding added or removed after the decision breaks the equal count. The empty test is
        // needed too, because zero would otherwise match a count of zero.
        if (bound->evidence.empty() || bound->evidence.size() != d.evidence_count)
            return fmt::format("operator decision evidence_count does not match {}", d.check_id);
        // This is the one code an operator may accept. A single item with another code spoils the
        // whole decision, even if the remaining items are acceptable.
        if (!std::all_of(bound->evidence.begin(), bound->evidence.end(),
                         [](const a2::Evidence& e) { return e.code == "detector_residual_identifier"; }))
            return fmt::format(
                "operator decision acknowledges evidence that is not an acknowledgeable finding: {}",
                d.check_id);
    }
    // The loop above starts from decisions and would not notice an acknowledged check without one,
    // so this loop starts from the checks.
    for (const auto& c : r.release_check.checks) {
        const bool decided =
            std::any_of(r.release_check.operator_decisions.begin(), r.release_check.operator_decisions.end(),
                        [&](const a2::OperatorDecision& d) {
                            return d.check_id == c.id && d.check_version == c.version;
                        });
        if ((c.status == CheckStatus::acknowledged) != decided)
            return fmt::format("operator decision mismatch for {}", c.id);
    }
    return std::nullopt;
}

// Compares the report's summary claims with the derived status and the entries. It dereferences
// find_check and therefore has to run after check_checks.
Step check_consistency(const a2::AuditV2& r, a2::OverallStatus overall) {
    if (overall != r.release_check.overall) return "release_check.overall disagrees with recomputation";
    // all_passed must be true exactly when the derived status is pass, so an acknowledged or
    // review status may not be reported as all passed.
    if (r.all_passed != (overall == a2::OverallStatus::pass))
        return "all_passed disagrees with recomputation";
    // One failed entry means a region was not emptied, so the check over all regions cannot have a
    // better result than unsafe or technical_fail.
    if (any_failed_entry(r) && !is_unsafe_or_failed(find_check(r, "kivora.check.region-emptiness")->status))
        return "failed entry contradicts region-emptiness check";
    // Only a false flag is tested here; true places no demand on the metadata check.
    if (!r.metadata_scrubbed) {
        const a2::Check& metadata = *find_check(r, "kivora.check.metadata");
        // A presented report may leave metadata in place and still pass, provided the check says
        // so with `metadata_present`. A release report has no such way out.
        const bool presented_pass =
            r.release_check.mode == a2::ReportMode::presented && metadata.status == CheckStatus::pass &&
            std::any_of(metadata.evidence.begin(), metadata.evidence.end(),
                        [](const a2::Evidence& e) { return e.code == "metadata_present"; });
        if (!is_unsafe_or_failed(metadata.status) && !presented_pass)
            return "metadata_scrubbed=false contradicts metadata check";
    }
    return std::nullopt;
}

// The order of the tests sets the priority: unsafe outweighs an open result, which outweighs a
// good one. Unsafe with technical_fail gives found, pass with review_required gives
// not_established, and pass with not_applicable gives not_found.
a2::FinalisationOutcome removed_content_of(CheckStatus a, CheckStatus b) {
    if (a == CheckStatus::unsafe || b == CheckStatus::unsafe) return a2::FinalisationOutcome::found;
    const auto open = [](CheckStatus s) {
        return s == CheckStatus::acknowledged || s == CheckStatus::review_required ||
               s == CheckStatus::technical_fail;
    };
    if (open(a) || open(b)) return a2::FinalisationOutcome::not_established;
    return a2::FinalisationOutcome::not_found;
}

// Compares the recorded session with the rest of the report. A session is optional, but one that
// is present must match step by step.
Step check_session(const a2::AuditV2& r) {
    if (!r.session) return std::nullopt;
    if (r.release_check.mode == a2::ReportMode::presented)
        return "a presented report carries no session record";
    const auto& ops = r.session->operations;
    if (ops.size() > kMaxSessionOperations) return "session.operations bound exceeded";
    using K = sr::OperationKind;
    // Five steps, or six when an entity profile was used: the detector rescan then stands between
    // inspect and build_report.
    std::vector<K> expected{K::redact, K::verify_regions, K::inspect};
    if (r.release_check.entity_profile_id) expected.push_back(K::detector_rescan);
    expected.insert(expected.end(), {K::build_report, K::seal});
    // The sizes are compared first because std::equal reads as many expected kinds as there are
    // operations and would run past the end of a shorter list.
    const bool sequence = ops.size() == expected.size() &&
                          std::equal(ops.begin(), ops.end(), expected.begin(),
                                     [](const sr::Operation& op, K kind) { return op.op == kind; });
    if (!sequence) return "session.operations is not the recorded sequence for this report";
    std::optional<CanonicalTimeKey> previous;
    // A report without declared labels must record a label_count of zero in its redact step.
    const std::uint64_t labels = r.declared_labels ? r.declared_labels->size() : 0;
    for (const auto& op : ops) {
        // The seal step records no time (the record has no `at` for it); every other step must.
        if (op.op != K::seal || op.at) {
            const auto key = op.at ? is_canonical_rfc3339_utc(*op.at) : std::nullopt;
            if (!key) return "a session operation time is not canonical RFC 3339 UTC";
            // Equal times are allowed, as two steps may fall in the same moment; only a step back
            // is refused.
            if (previous && *key < *previous) return "session operation times go backwards";
            previous = key;
        }
        switch (op.op) {
        case K::redact:
            if (op.region_count != r.entries.size() || op.label_count != labels)
                return "session redact step disagrees with the report's regions";
            break;
        case K::verify_regions:
            // The step must say fail exactly when at least one entry failed. A missing result is
            // refused before it is read.
            if (!op.result || (*op.result == a2::VerificationResult::fail) != any_failed_entry(r))
                return "session verify_regions result disagrees with the entries";
            break;
        case K::inspect:
            // Ties the inspected file to the report: another digest means that the session looked
            // at other content.
            if (op.content_sha256 != r.document.inspected_content_sha256)
                return "session inspect step names a different candidate than the report";
            break;
        case K::seal:
            if (op.algorithm != r.signature.algorithm)
                return "session seal step disagrees with the report's signature";
            break;
        case K::detector_rescan:
        case K::build_report:
            break;
        }
    }
    const auto& fin = r.session->finalisation;
    // Both lookups are dereferenced directly, which relies on check_checks having run.
    const CheckStatus emptiness = find_check(r, "kivora.check.region-emptiness")->status;
    const CheckStatus survivor = find_check(r, "kivora.check.removed-byte-survivor")->status;
    if (fin.region_emptiness != emptiness || fin.removed_byte_survivor != survivor)
        return "session finalisation disagrees with the removal checks";
    // Derived again from the two statuses, so the summary cannot be milder than the checks it
    // rests on.
    if (fin.removed_content != removed_content_of(emptiness, survivor))
        return "session finalisation removed_content does not follow from the checks";
    // Both sides are optional, so they agree when both are absent or both hold the same digest.
    if (fin.detection_profile_sha256 != r.release_check.entity_profile_sha256)
        return "session finalisation names a different detection profile";
    return std::nullopt;
}

// Recomputes from the PDF which checks apply, so the report's claim that something is absent is
// not taken on its word.
Step check_applicability(const a2::AuditV2& r, std::span<const std::uint8_t> delivered,
                         const saprel::PdfDocument* loaded) {
    // These facts cannot be seen in the PDF and come from the report itself, whose earlier steps
    // have already tested them for agreement.
    a2::ApplicabilityFacts facts;
    facts.regions_present = !r.entries.empty();
    // With no_removed_text set there is nothing to search for even when regions exist, so the
    // survivor check is then expected to be absent.
    facts.removed_bytes_searched = !r.entries.empty() && !r.release_check.no_removed_text;
    facts.detection_profile_requested = r.release_check.entity_profile_id.has_value();
    facts.ocr_layer_declared = r.declared_ocr_layer.has_value();
    // When a loaded document is given, the delivered bytes are not inspected here, so the caller
    // must pass a document loaded from those same bytes.
    const a2::RecomputedApplicability recomputed =
        loaded != nullptr ? a2::inspect_loaded_applicability_surfaces(*loaded, facts)
                          : a2::inspect_applicability_surfaces(delivered, facts);
    // Runs before the comparison so that a PDF that could not be judged gives its own message
    // instead of a disagreement with the report.
    for (const auto& entry : recomputed)
        if (entry.state == a2::ApplicabilityState::indeterminate)
            return fmt::format(
                "applicability of {} could not be established from the delivered PDF ({}); the "
                "report is unverified",
                entry.check_id, entry.evidence_code);
    for (const auto& c : r.release_check.checks) {
        const auto it = std::find_if(recomputed.begin(), recomputed.end(),
                                     [&](const a2::ApplicabilityEntry& e) { return e.check_id == c.id; });
        if (it == recomputed.end()) continue; // every id is a registry id by now
        // State and evidence code must both match: the right state for a different reason is still
        // refused.
        if (it->state != c.applicability.state || it->evidence_code != c.applicability.evidence_code)
            return fmt::format(
                "applicability disagrees for {}: the report claims {}/{}, recomputation from the "
                "delivered PDF gives {}/{}",
                c.id, state_text(c.applicability.state), c.applicability.evidence_code, state_text(it->state),
                it->evidence_code);
    }
    return std::nullopt;
}

} // namespace

// `loaded` may be null, in which case the delivered bytes are inspected instead. On failure the
// text describes the first fault found, so the order of the steps below also decides the message.
std::expected<ValidatedAuditV2, std::string> validate_audit_v2(std::string_view report,
                                                               const std::optional<SealSummary>& summary,
                                                               std::span<const std::uint8_t> delivered,
                                                               a2::ReportMode expected_mode,
                                                               const saprel::PdfDocument* loaded) {
    // Runs on the raw report before it is parsed, and its error text is passed on unchanged.
    if (auto trusted = check_audit_v2_trust(report, summary); !trusted) return fail(trusted.error().text);
    if (report.size() > kReportLimit)
        return fail(fmt::format("audit report exceeds {}-byte limit", kReportLimit));
    auto read = audit_v2::read_audit_v2(report);
    if (!read) return fail("parse v2 audit report: " + read.error().text);
    // The report is parsed a second time because read_audit_v2 returns just the decoded record.
    // The JSON is needed for the lang_files test and is part of the result.
    auto json = kivora_base::parse_json(report, audit_v2::kAuditJsonReadOptions);
    if (!json) return fail("parse v2 audit report: " + json.error().text);
    const a2::AuditV2& r = *read;
    if (r.schema != a2::kAuditV2Schema) return fail("not an audit v2 report");
    // The caller states which mode it expects; the report cannot choose the rules it is judged by.
    if (r.release_check.mode != expected_mode)
        return fail(fmt::format("audit v2 mode {} does not match the mode this verifier expects ({})",
                                mode_text(r.release_check.mode), mode_text(expected_mode)));
    // Bounds the lists before the steps below loop over them.
    if (r.entries.size() > kMaxEntries || r.warnings.size() > kMaxWarnings ||
        r.release_check.checks.size() > kMaxChecks ||
        r.release_check.operator_decisions.size() > kMaxDecisions)
        return fail("audit v2 collection bound exceeded");
    // Profile versions start at 1, so zero is refused along with too many pages.
    if (r.page_count > kMaxPageCount || r.release_check.profile_version == 0)
        return fail("audit v2 numeric bound exceeded");
    if (auto e = check_declared_labels(r)) return fail(*e);
    if (auto e = check_declared_ocr_layer(r, *json)) return fail(*e);
    if (auto e = check_matter_profile(r)) return fail(*e);
    if (auto e = check_facts(r, expected_mode)) return fail(*e);
    if (auto e = check_summary_and_entries(r)) return fail(*e);
    if (!signature_declaration_holds(r.signature)) return fail("invalid v2 report signature declaration");
    // Must come before check_consistency and check_session, which dereference checks looked up by
    // id and would meet a null pointer if one were missing.
    if (auto e = check_checks(r)) return fail(*e);
    if (auto e = check_decisions(r)) return fail(*e);
    // Derived from the checks after they and their decisions have been tested. This value, not the
    // claimed one, goes into the view and the result.
    const a2::OverallStatus overall = a2::derive_overall_status(r.release_check.checks);
    if (auto e = check_consistency(r, overall)) return fail(*e);
    if (auto e = check_session(r)) return fail(*e);
    if (auto e = check_applicability(r, delivered, loaded)) return fail(*e);
    // Built while `read` still holds the record, as the return statement moves it away.
    auto view = validated_report_v2(*read, overall);
    if (!view) return fail(view.error());
    // After these moves `r` refers to a moved-from record and must not be used again.
    return ValidatedAuditV2{std::move(*read), std::move(*json), overall, std::move(*view)};
}

} // namespace kivora_verify
