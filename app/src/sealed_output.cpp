#include "kivora_lib/sealed_output.hpp"

#include "kivora_audit/audit_v2/applicability_surfaces.hpp"
#include "kivora_audit/audit_v2/build_result.hpp"
#include "kivora_audit/audit_v2/write.hpp"
#include "kivora_audit/session_record_build.hpp"
#include "kivora_audit/session_time.hpp"
#include "kivora_lib/production/build_revision.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v2/key_store.hpp"
#include "kivora_seal/seal_v2/pdf_sealer.hpp"
#include "kivora_verify/delivery/binding.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "platform/data_folders.hpp"
#include "platform/private_file.hpp"
#include "redaction_core/analysis/page_box.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "redaction_core/inspect/survivors.hpp"
#include "saprel/digest.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <unistd.h>

namespace kivora_lib {

namespace {

namespace fs = std::filesystem;
namespace engine = redaction_core::engine;
namespace a2 = kivora_seal::audit_v2;
namespace sv2 = kivora_seal::seal_v2;
namespace sr = kivora_seal::session_record;
using kivora_seal::report_view::CheckState;
using pending_delivery::PendingDelivery;

std::atomic<std::uint64_t> g_staging_counter{0};

std::mutex g_observer_mutex;
std::function<void(std::span<const redaction_core::content::RemovedGlyph>)> g_observer;

// Holds the removed text taken from the engine output and overwrites it with zeros when it goes.
class RemovedText {
public:
    explicit RemovedText(engine::RemovedGlyphList glyphs) : glyphs_(std::move(glyphs)) {}
    RemovedText(const RemovedText&) = delete;
    RemovedText& operator=(const RemovedText&) = delete;
    ~RemovedText() { wipe(); }
    std::span<const redaction_core::content::RemovedGlyph> glyphs() const {
        return {glyphs_.data(), glyphs_.size()};
    }
    void wipe() {
        if (wiped_) return;
        wiped_ = true;
        engine::wipe_removed_text(std::span(glyphs_.data(), glyphs_.size()));
        std::lock_guard lock(g_observer_mutex);
        if (g_observer) g_observer(glyphs());
    }

private:
    engine::RemovedGlyphList glyphs_;
    bool wiped_ = false;
};

std::uint64_t now_nanos() {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0;
}

std::unexpected<std::string> refuse(SealedRefusalKind kind, std::string_view detail) {
    return std::unexpected(sealed_refusal_text(kind, detail));
}

std::optional<redaction_core::inspect::DeclaredOcrLayer> declared_layer(const engine::EngineOutput& output) {
    if (!output.ocr_layer) return std::nullopt;
    const engine::OcrLayerRecord& r = *output.ocr_layer;
    redaction_core::inspect::DeclaredOcrLayer layer;
    layer.asserted = {r.engine,       r.version,          r.lang,      r.min_confidence,
                      r.render_scale, r.candidate_sha256, r.lang_files};
    layer.pages = r.declared;
    return layer;
}

void set_member(kivora_base::JsonValue& object, std::string_view key, kivora_base::JsonValue value) {
    for (auto& member : object.as_object())
        if (member.key == key) {
            member.value = std::move(value);
            return;
        }
    object.add_member(std::string(key), std::move(value));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

const sv2::SealFileVerifier& shipping_seal_verifier() {
    static const sv2::SealFileVerifier verifier = [](std::span<const std::uint8_t> file) {
        return kivora_verify::verify_sealed_file(file);
    };
    return verifier;
}

std::string sealed_refusal_text(SealedRefusalKind kind, std::string_view detail) {
    const std::string d(detail);
    switch (kind) {
    case SealedRefusalKind::Inspect:
        return "refusing to publish: the output could not be inspected (" + d + ") — nothing was written";
    case SealedRefusalKind::BuildReport:
        return "refusing to publish: the audit report could not be built (" + d + ") — nothing was written";
    case SealedRefusalKind::Seal:
        return "refusing to publish: the output could not be sealed (" + d + ") — nothing was written";
    case SealedRefusalKind::EmbedReport:
        return "refusing to publish: the audit report could not be embedded (" + d +
               ") — nothing was written";
    case SealedRefusalKind::VerifyOwnResult:
        return "refusing to publish: Kivora could not verify its own result for this output (" + d +
               ") — nothing was written";
    case SealedRefusalKind::CannotVerify:
        break;
    }
    return "refusing to publish: Kivora could not complete every check, so it cannot say whether this file "
           "is "
           "safe to send. Nothing was written.";
}

std::string output_file_name(std::string_view output_path) {
    const fs::path path{std::string(output_path)};
    const fs::path name = path.filename();
    if (name.empty()) return std::string(output_path);
    return name.string();
}

DeliverySummary engine_summary(const std::string& output_path, const std::string& input_sha256,
                               const std::string& output_sha256, const engine::EngineOutput& output) {
    DeliverySummary s;
    s.output_path = output_path;
    s.audit_log_path = output_path + ".audit.json";
    s.audit_html_path = output_path + ".audit.html";
    s.input_sha256 = input_sha256;
    s.output_sha256 = output_sha256;
    s.metadata_scrubbed = output.metadata_scrubbed;
    s.metadata_preserved_by_request = output.metadata_preserved_by_request;
    s.disclosures = output.disclosures;
    s.audit = output.entries;
    s.label_tally = {output.labels_applied, output.labels_unencodable, output.labels_overflow};
    return s;
}

std::expected<PendingDelivery, std::string>
build_sealed_delivery(const SealedOutputRequest& request, engine::EngineOutput output,
                      const redaction_core::qpdf::QpdfSettings& qpdf, const sv2::SealKeys& keys,
                      bool one_time_key) {
    return build_sealed_delivery(
        request, std::move(output), qpdf,
        [&keys, one_time_key]() -> std::expected<ChosenSealKeys, std::string> {
            return ChosenSealKeys{sv2::copy_seal_keys(keys), one_time_key, std::nullopt};
        });
}

std::expected<PendingDelivery, std::string>
build_sealed_delivery(const SealedOutputRequest& request, engine::EngineOutput output,
                      const redaction_core::qpdf::QpdfSettings& qpdf, const SealKeySource& key_source) {
    using Kind = SealedRefusalKind;
    // The keys are loaded beside the survivor search; a refusal before they are in hand gives way to
    // their own failure, which came first when they were loaded first.
    auto loading = std::async(std::launch::async | std::launch::deferred, key_source);
    std::optional<std::expected<ChosenSealKeys, std::string>> loaded;
    const auto keys_loaded = [&]() -> const std::expected<ChosenSealKeys, std::string>& {
        if (!loaded) loaded.emplace(loading.get());
        return *loaded;
    };
    const auto refuse_after_keys = [&](SealedRefusalKind kind,
                                       std::string_view detail) -> std::unexpected<std::string> {
        if (const auto& keys = keys_loaded(); !keys) return std::unexpected(keys.error());
        return refuse(kind, detail);
    };
    // 1. The regions as the engine applied them, each with its timestamp.
    std::vector<engine::RegionInput> regions;
    std::vector<a2::EntryMeta> entries_meta;
    for (const engine::AuditEntry& entry : output.entries) {
        regions.push_back(
            {entry.reason_code, entry.page, entry.bbox.x, entry.bbox.y, entry.bbox.width, entry.bbox.height});
        entries_meta.push_back({entry.timestamp, entry.reason_code, entry.page, entry.bbox.x, entry.bbox.y,
                                entry.bbox.width, entry.bbox.height});
    }
    // 2. The removed text, taken once.
    if (output.removed_text_taken)
        return refuse_after_keys(Kind::BuildReport, "the engine's removed text was already taken; the byte "
                                                    "search would have nothing to search for");
    RemovedText removed(std::move(output.removed_glyphs));
    output.removed_glyphs = engine::RemovedGlyphList();
    output.removed_text_taken = true;

    // The report's applicability derivations of the redacted bytes are made beside the survivor search,
    // which does not need them; the report takes them only for these very bytes (the same buffer, which
    // nothing changes until then).
    const std::span<const std::uint8_t> redacted(output.output);
    std::shared_future<a2::SurfaceDerivations> derivations =
        std::async(std::launch::async | std::launch::deferred, [redacted] {
            return a2::derive_applicability_surfaces(redacted);
        }).share();
    const a2::ApplicabilityInspector report_applicability =
        [derivations, redacted](std::span<const std::uint8_t> delivered,
                                const a2::ApplicabilityFacts& facts) {
            if (delivered.data() == redacted.data() && delivered.size() == redacted.size())
                return a2::applicability_from_derivations(derivations.get(), facts);
            return a2::inspect_applicability_surfaces(delivered, facts);
        };

    // 3-7. The redacted bytes staged once, in a new private folder, for the survivor search.
    const std::string start = sr::utc_now_millis_rfc3339();
    const std::string folder_name = "kivora-v2-inspect-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(now_nanos()) + "-" +
                                    std::to_string(g_staging_counter.fetch_add(1));
    auto folder = kivora_platform::create_private_work_dir(engine::kEngineTempFolderId, folder_name);
    if (!folder) return refuse_after_keys(Kind::Inspect, "staging dir: " + folder.error());
    const fs::path staged = *folder / "candidate.pdf";
    std::expected<redaction_core::inspect::InspectionReport, std::string> inspection =
        std::unexpected(std::string());
    if (auto written = kivora_platform::write_new_owner_only_file(staged, output.output); !written) {
        inspection = std::unexpected("stage candidate: " + written.error());
    } else {
        // The engine's region proof stands for this one when it was made over the same bytes.
        auto located = redaction_core::inspect::locate_survivors(
            staged, regions, removed.glyphs(), qpdf, request.labels, output.placed_labels,
            declared_layer(output), output.cut_fingerprints, output.region_proof.get());
        if (located)
            inspection = std::move(*located);
        else
            inspection = std::unexpected(redaction_core::engine_error_display(located.error()));
    }
    {
        std::error_code ignored;
        fs::remove_all(*folder, ignored);
    }
    if (!keys_loaded()) return std::unexpected(keys_loaded().error());
    if (!inspection) return refuse(Kind::Inspect, inspection.error());
    const sv2::SealKeys& keys = keys_loaded()->keys;
    const bool one_time_key = keys_loaded()->one_time;

    // 8-10.
    const std::string session_first = sr::session_time_not_before(start);
    const engine::EncryptionProbe probe = engine::is_encrypted_probe(output.output);
    if (std::holds_alternative<engine::EncryptionProbe::Encrypted>(probe.value))
        return refuse(Kind::Inspect, "the candidate did not reload as a readable PDF (Encrypted)");
    if (std::holds_alternative<engine::EncryptionProbe::Unreadable>(probe.value))
        return refuse(Kind::Inspect, "the candidate did not reload as a readable PDF (Unreadable)");
    const std::uint64_t page_count = std::get<engine::EncryptionProbe::Readable>(probe.value).page_count;
    const std::string fingerprint_hex = sv2::seal_key_fingerprint_hex(keys);
    const std::string fingerprint_display = sv2::format_seal_key_fingerprint(keys);
    const std::string output_sha256 = saprel::sha256_hex(output.output);
    const std::string session_second = sr::session_time_not_before(session_first);
    const a2::DetectionProfileRecord detection = a2::detection_profile_record();
    const std::string build_sha(production::engine_commit());
    const std::string file_name = output_file_name(request.output_path);

    // 11. The report, with the engine's findings: a warning the engine raised is judged by the checks.
    a2::AuditV2Request q;
    q.entries_meta = std::move(entries_meta);
    q.page_count = page_count;
    q.findings = output.findings;
    q.created_at = request.redacted_at;
    q.document = {request.source_filename, file_name, request.input_sha256, output_sha256};
    q.provenance = {std::string(kKivoraVersion),  std::string(kEngineVersion),
                    std::string(kReportPlatform), build_sha,
                    request.qpdf_version,         a2::DecisionChannel::human_desktop};
    q.signature = {fingerprint_hex, fingerprint_display, true, one_time_key};
    q.profile_id = "default";
    q.mode = a2::ReportMode::release;
    q.detection_profile = a2::DetectionProfileInput{
        detection.entity_profile_id, detection.entity_profile_revision, detection.entity_profile_sha256};
    auto built = a2::build_audit_v2_result(*inspection, output.output, q, report_applicability);
    if (!built) return refuse(Kind::BuildReport, built.error());
    const a2::OverallStatus built_overall = built->release_check.overall;
    kivora_base::JsonValue report = built->serialize();

    // 12-13.
    if (request.matter_profile)
        set_member(report, "matter_profile", a2::matter_profile_fingerprints(*request.matter_profile));
    auto session = sr::build_session_record(report, start, session_first, session_second);
    if (!session) return refuse(Kind::BuildReport, session.error());
    set_member(report, "session", std::move(*session));

    // 15-17.
    const std::string report_text = a2::write_audit_document(report);
    auto attached = kivora_seal::attach_file_to_pdf(
        output.output, kivora_seal::kAuditAttachmentName, kivora_seal::kAuditAttachmentMime,
        kivora_seal::kAuditAttachmentDescription, bytes_of(report_text));
    if (!attached) return refuse(Kind::EmbedReport, redaction_core::engine_error_display(attached.error()));
    // The seal's self-check verifies the sealed bytes; its outcome, kept with their digest, stands for the
    // read-back's own verification of the same bytes.
    std::optional<kivora_verify::SealOutcomeOfBytes> self_checked;
    const sv2::SealFileVerifier keep_outcome = [&self_checked](std::span<const std::uint8_t> file) {
        sv2::SealOutcome outcome = shipping_seal_verifier()(file);
        self_checked.emplace(kivora_verify::SealOutcomeOfBytes{saprel::sha256_hex(file), outcome});
        return outcome;
    };
    auto sealed = sv2::embed_report_and_seal({attached->bytes, keys, bytes_of(report_text)}, keep_outcome);
    if (!sealed) return refuse(Kind::Seal, sv2::mint_error_debug(sealed.error()));

    // 18. The sealed file read back through the validator.
    auto verified = kivora_verify::revalidate_built_report(bytes_of(report_text), *sealed, built_overall,
                                                           kivora_verify::default_audit_v2_validator(),
                                                           self_checked ? &*self_checked : nullptr);
    if (!verified) {
        if (verified.error().cannot_verify()) return refuse(Kind::CannotVerify, "");
        return refuse(Kind::VerifyOwnResult, *verified.error().text);
    }

    // 19.
    removed.wipe();

    // 20.
    const a2::OverallStatus overall = verified->overall;
    PendingDelivery delivery;
    delivery.summary = engine_summary(request.output_path, request.input_sha256, output_sha256, output);
    DeliverySummary& s = delivery.summary;
    s.signature_public_key = fingerprint_hex;
    s.sealed = true;
    s.all_passed = overall == a2::OverallStatus::pass;
    s.warnings = request.warnings;
    if (keys_loaded()->notice) s.warnings.push_back(*keys_loaded()->notice);
    s.audit_schema = std::string(a2::kAuditV2Schema);
    s.audit_v2_view = verified->details;
    s.audit_v2_overall = overall;
    s.ocr_layer_tally = request.ocr_layer_tally;

    kivora_seal::report_view::ReleaseCheckHtmlRecord html;
    set_release_check_verdict(html, verified->details, overall);
    html.created_at = request.redacted_at;
    html.output_filename = file_name;
    html.input_sha256 = request.input_sha256;
    html.inspected_content_sha256 = output_sha256;
    html.signing_key = fingerprint_hex;
    html.seal_fingerprint = fingerprint_display;
    html.kivora_version = kKivoraVersion;
    html.engine_version = kEngineVersion;
    html.platform = kReportPlatform;
    html.source_filename = request.source_filename;
    html.qpdf_version = request.qpdf_version;
    html.build_sha = build_sha.substr(0, 8);
    html.region_count = output.entries.size();
    for (const engine::AuditEntry& entry : output.entries)
        html.regions.push_back(
            {entry.page, entry.reason_code, entry.bbox.x, entry.bbox.y, entry.bbox.width, entry.bbox.height});
    html.one_time_key = one_time_key;
    delivery.report = std::move(html);

    delivery.bytes_sha256 = saprel::sha256_hex(*sealed);
    delivery.bytes = std::move(*sealed);
    delivery.audit_json.assign(report_text.begin(), report_text.end());
    delivery.expected_key = fingerprint_hex;
    delivery.report_embedded = true;
    delivery.password_protected = false;
    delivery.output_path = request.output_path;
    delivery.anchor_tsa_url = request.anchor_tsa_url;
    delivery.required_gates = request.required_gates;
    delivery.scanned_regions = request.scanned_regions;
    delivery.ocr_words = request.ocr_words;
    return delivery;
}

void set_release_check_verdict(kivora_seal::report_view::ReleaseCheckHtmlRecord& html,
                               const kivora_seal::report_view::CheckResult& view, a2::OverallStatus overall) {
    html.view = view;
    html.verified_blocking = overall == a2::OverallStatus::unsafe;
    html.verified_state =
        overall == a2::OverallStatus::pass ? CheckState::safe_to_send : CheckState::needs_review;
}

namespace detail {
void set_removed_text_wipe_observer(
    std::function<void(std::span<const redaction_core::content::RemovedGlyph>)> f) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(f);
}
} // namespace detail

} // namespace kivora_lib
