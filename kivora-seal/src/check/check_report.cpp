#include "kivora_seal/check/check_report.hpp"

#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "kivora_audit/audit_v2/applicability_surfaces.hpp"
#include "kivora_audit/audit_v2/build_result.hpp"
#include "kivora_audit/audit_v2/registry.hpp"
#include "kivora_audit/audit_v2/write.hpp"
#include "kivora_audit/check/declared_layer.hpp"
#include "kivora_audit/report_view/check_view.hpp"
#include "kivora_audit/report_view/detail_lines.hpp"
#include "kivora_audit/report_view/page_phrases.hpp"
#include "kivora_audit/report_view/release_check_lines.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/fingerprint_groups.hpp"
#include "kivora_seal/seal_v1.hpp"
#include "redaction_core/analysis/page_box.hpp"
#include "redaction_core/inspect/battery.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/digest.hpp"

#include <algorithm>
#include <string_view>

namespace kivora_seal::check {
namespace {

namespace a2 = audit_v2;
namespace rv = report_view;
namespace inspect = redaction_core::inspect;
using kivora_base::JsonValue;

constexpr std::string_view kEngineVersion = "0.1.0";
constexpr std::string_view kProfileId = "check-any-pdf";
constexpr std::string_view kPresentedName = "presented.pdf";
constexpr std::string_view kCarriedLine =
    "This file carries an Kivora report (kivora-audit.json) sealed with key {key}. The report records: "
    "{verdict}. A seal shows the file is unchanged since it was sealed, not who sealed it, so check that key "
    "is the sender's before relying on the report.";

// The result of a check that could not be completed, with one reason.
BuiltCheck incomplete(const rv::CheckedFile& file, std::string_view reason, std::uint64_t pages_total) {
    BuiltCheck built;
    built.result =
        rv::new_check_result(file, CheckState::cannot_verify, false, std::string(kIncompleteSummary));
    built.result.pagesTotal = pages_total;
    built.result.pagesRead = 0;
    built.result.reasons = {rv::new_result_line(std::string(reason))};
    return built;
}

// The regions and declared layer of a trusted carried report; none when anything about them does not read.
struct CarriedContext {
    inspect::DeclaredOcrLayer layer;
    std::vector<redaction_core::engine::RegionInput> regions;
};

std::optional<redaction_core::engine::RegionInput> read_region(const JsonValue& entry) {
    if (!entry.is_object()) return std::nullopt;
    const JsonValue* page = entry.find("page");
    const JsonValue* bbox = entry.find("bbox");
    const JsonValue* reason = entry.find("reason_code");
    if (page == nullptr || !page->is_number() ||
        page->as_number().kind() != kivora_base::JsonNumber::Kind::unsigned_integer)
        return std::nullopt;
    if (reason == nullptr || !reason->is_string() || bbox == nullptr || !bbox->is_object())
        return std::nullopt;
    redaction_core::engine::RegionInput region;
    region.reason_code = reason->as_string();
    region.page = page->as_number().unsigned_value();
    double* fields[] = {&region.x, &region.y, &region.width, &region.height};
    const char* names[] = {"x", "y", "width", "height"};
    for (std::size_t i = 0; i < 4; ++i) {
        const JsonValue* v = bbox->find(names[i]);
        if (v == nullptr || !v->is_number()) return std::nullopt;
        *fields[i] = v->as_number().as_double();
    }
    return region;
}

std::optional<CarriedContext> carried_context(std::span<const std::uint8_t> bytes) {
    auto attachment = find_attachment(bytes, kAuditAttachmentName);
    if (!attachment || !*attachment) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>((*attachment)->data()), (*attachment)->size());
    auto report = kivora_base::parse_json(text);
    if (!report || !report->is_object()) return std::nullopt;
    const JsonValue* declared = report->find("declared_ocr_layer");
    if (declared == nullptr || declared->is_null()) return std::nullopt;
    auto layer = read_declared_ocr_layer(*declared);
    if (!layer) return std::nullopt;
    const JsonValue* entries = report->find("entries");
    if (entries == nullptr || !entries->is_array()) return std::nullopt;
    CarriedContext context{std::move(*layer), {}};
    for (const JsonValue& entry : entries->as_array()) {
        auto region = read_region(entry);
        if (!region) return std::nullopt;
        context.regions.push_back(std::move(*region));
    }
    return context;
}

// "Sensitive-looking text is visible on pages 1 and 3 (3 values).": one value per entry of `pages`
// (zero-based, repeats kept).
std::optional<rv::ResultLine> sensitive_line(const std::vector<std::uint64_t>& pages) {
    if (pages.empty()) return std::nullopt;
    const a2::EvidenceCodeEntry* entry = a2::lookup_evidence_code("sensitive_text_visible");
    if (entry == nullptr) return std::nullopt;
    std::vector<std::uint64_t> shown;
    shown.reserve(pages.size());
    for (std::uint64_t page : pages)
        shown.push_back(page + 1);
    shown = rv::sorted_distinct(std::move(shown));
    const std::string count = std::to_string(pages.size()) + (pages.size() == 1 ? " value" : " values");
    rv::ResultLine line = rv::fill_on_pages(entry->sentence, shown);
    line.text = rv::replace_all(line.text, "{count}", count);
    return line;
}

std::optional<rv::ResultLine> carried_line(const CheckVerifier& verifier,
                                           std::span<const std::uint8_t> bytes) {
    if (!verifier.carried_report) return std::nullopt;
    auto facts = verifier.carried_report(bytes);
    if (!facts) return std::nullopt;
    std::string key;
    for (char c : facts->key_fingerprint)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':') key += c;
    std::string text = rv::replace_all(kCarriedLine, "{key}", key);
    return rv::new_result_line(rv::replace_all(text, "{verdict}", facts->verdict));
}

std::uint64_t pages_read(std::uint64_t page_count, const rv::ReleaseCheckLines& lines) {
    return page_count > lines.unreadable_pages ? page_count - lines.unreadable_pages : 0;
}

} // namespace

std::expected<CheckKey, std::string> new_check_signing_key() {
    CheckKey key{kivora_base::SecureBytes(32), {}};
    if (auto filled = kivora_base::os_random_bytes(std::span(key.seed.data(), key.seed.size())); !filled)
        return std::unexpected("check key: " + filled.error());
    auto pub = ed25519_public_key(std::span<const std::uint8_t>(key.seed.data(), key.seed.size()));
    if (!pub) return std::unexpected("check key: " + pub.error());
    key.public_key = std::move(*pub);
    return key;
}

std::expected<std::uint64_t, std::string_view> check_admission(std::span<const std::uint8_t> bytes) {
    const auto probe = redaction_core::engine::is_encrypted_probe(bytes);
    using Probe = redaction_core::engine::EncryptionProbe;
    if (std::holds_alternative<Probe::Encrypted>(probe.value)) return std::unexpected(kReasonEncrypted);
    if (std::holds_alternative<Probe::Unreadable>(probe.value)) return std::unexpected(kReasonUnreadable);
    const std::uint64_t page_count = std::get<Probe::Readable>(probe.value).page_count;
    // A file without pages is said to be one: the checks of page content have nothing to read, and their
    // surfaces would read as unproven.
    if (page_count == 0) return std::unexpected(kReasonNoPages);
    return page_count;
}

BuiltCheckReport build_check_report(std::span<const std::uint8_t> bytes, const CheckProvenance& provenance,
                                    const CheckVerifier& verifier, const CheckProgressSink& progress) {
    // 1. The identity of the result.
    const std::string digest = saprel::sha256_hex(bytes);
    const rv::CheckedFile file{provenance.checked_at, provenance.kivora_version, digest, bytes.size()};

    // 2-3.
    if (!progress(0)) return CheckCancelled{};
    const auto admitted = check_admission(bytes);
    if (!admitted) return incomplete(file, admitted.error(), 0);
    const std::uint64_t page_count = *admitted;

    // 4. What the file carries of ours.
    const CarriedFlags flags = verifier.carried_flags ? verifier.carried_flags(bytes) : CarriedFlags{};
    std::optional<CarriedContext> context;
    if (flags.trusted_report) context = carried_context(bytes);

    // 5-7. The load and the battery; its three phases are steps 1 to 3.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto doc = saprel::load_pdf_bounded(text);
    if (!doc) return CheckError{"load document: " + doc.error().message()};
    inspect::InspectionInput input;
    if (context) {
        input.regions = context->regions;
        input.declared_ocr_layer = context->layer;
    }
    const inspect::BatteryProgress phases = [&progress](std::uint8_t phase) {
        return progress(static_cast<std::uint8_t>(phase + 1));
    };
    inspect::BatteryOutcome outcome = inspect::inspect_residual_content(
        text, *doc, std::move(input), {}, flags.region_consistent, flags.trusted_report, phases);
    if (outcome.cancelled()) return CheckCancelled{};
    if (outcome.scan_failed() != nullptr) return incomplete(file, kReasonUnreadable, page_count);
    const inspect::InspectionReport& inspection = *outcome.report();
    if (!progress(4)) return CheckCancelled{};

    // 8. The report's values under the report key.
    a2::AuditV2Request request;
    request.page_count = page_count;
    request.created_at = provenance.checked_at;
    const std::string name = provenance.file_name && !provenance.file_name->empty()
                                 ? *provenance.file_name
                                 : std::string(kPresentedName);
    request.document = {name, name, digest, digest};
    request.provenance = {provenance.kivora_version,
                          std::string(kEngineVersion),
                          provenance.platform,
                          provenance.build_sha,
                          std::nullopt,
                          a2::DecisionChannel::none};
    if (provenance.sealer != nullptr) {
        const auto identity = provenance.sealer->seal_key_fingerprint();
        request.signature = {kivora_base::hex_lower(identity), format_fingerprint_groups(identity), true,
                             provenance.sealer->one_time()};
    } else if (provenance.check_key != nullptr) {
        request.signature = {kivora_base::hex_lower(provenance.check_key->public_key),
                             key_fingerprint(provenance.check_key->public_key), false, false};
    }
    request.profile_id = std::string(kProfileId);
    request.mode = a2::ReportMode::presented;
    auto built = a2::build_audit_v2_result(inspection, bytes, request, a2::inspect_applicability_surfaces);
    if (!built) {
        const bool signed_file = inspection.signature_dictionary_present || inspection.signature_identity;
        return incomplete(file, signed_file ? kReasonSigned : kReasonDisagreed, page_count);
    }

    // 9-10. The report text and its seal.
    const JsonValue report = built->serialize();
    const std::string report_text = a2::write_audit_document(report);
    const std::span<const std::uint8_t> report_bytes(
        reinterpret_cast<const std::uint8_t*>(report_text.data()), report_text.size());
    std::vector<std::uint8_t> sealed;
    if (provenance.sealer != nullptr) {
        if (auto done = provenance.sealer->seal_check_report(report_bytes)) sealed = std::move(*done);
    } else if (provenance.check_key != nullptr) {
        const CheckKey& key = *provenance.check_key;
        if (auto done =
                append_seal_v1(report_bytes, std::span(key.seed.data(), key.seed.size()), key.public_key))
            sealed = std::move(*done);
    }

    // 11-12. The lines, with what the battery and the carried report add.
    rv::ReleaseCheckLines lines = rv::render_release_checks(report);
    if (auto line = sensitive_line(inspection.visible_pii_pages))
        lines.information.push_back(std::move(*line));
    if (flags.trusted_report)
        if (auto line = carried_line(verifier, bytes)) lines.information.push_back(std::move(*line));

    // 13. The report must prove itself against the bytes it describes.
    std::expected<VerifiedCheckReport, std::string> verified =
        sealed.empty() || !verifier.verify_report ? std::unexpected(std::string("not sealed"))
                                                  : verifier.verify_report(sealed, bytes);
    BuiltCheck out;
    if (!verified) {
        out.result = rv::render_check_summary(file, CheckState::cannot_verify, false, page_count,
                                              pages_read(page_count, lines), lines);
        rv::ResultLines reasons{rv::new_result_line(std::string(kReasonSelfCheck))};
        reasons.insert(reasons.end(), lines.reasons.begin(), lines.reasons.end());
        out.result.reasons = std::move(reasons);
        out.result.notChecked = rv::check_limitation_notes();
        out.result.summary = std::string(kIncompleteSummary);
        return out;
    }

    // 14. The verdict of the validated report.
    const a2::OverallStatus overall = verified->overall;
    const rv::SealedState state = rv::sealed_state(overall);
    out.result = rv::render_check_summary(file, state.state, state.blocking, page_count,
                                          pages_read(page_count, lines), lines);
    rv::note_operator_decisions(out.result, verified->decision_channel);
    rv::note_one_time_key(out.result, verified->one_time_key);
    out.sealed_report = std::move(sealed);
    out.blocking = state.blocking;
    out.state = state.state;
    out.overall = overall;
    return out;
}

std::expected<BuiltCheck, std::string> rebuild_check_report(std::span<const std::uint8_t> bytes,
                                                            const CheckProvenance& provenance,
                                                            const CheckVerifier& verifier) {
    BuiltCheckReport built =
        build_check_report(bytes, provenance, verifier, [](std::uint8_t) { return true; });
    if (auto* error = std::get_if<CheckError>(&built)) return std::unexpected(std::move(error->text));
    if (auto* done = std::get_if<BuiltCheck>(&built)) return std::move(*done);
    return std::unexpected(std::string("the check stopped before it finished"));
}

} // namespace kivora_seal::check
