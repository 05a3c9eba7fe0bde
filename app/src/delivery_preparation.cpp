/*
 * Turns one redaction request into a PendingDelivery: finished PDF bytes with their report,
 * hashes, warnings and required gates. prepare_delivery checks the request, runs the engine, tests
 * the file names against the removed text and hashes input and output. It then takes one of two
 * roads: classical_road for a password without an OCR layer, build_sealed_delivery for the rest.
 * Reading qpdf's version and loading the sealing keys may run in futures beside the engine, and
 * their results are collected once a road needs them. Refusals come back as an error string in the
 * expected.
 */
#include "kivora_lib/delivery_preparation.hpp"

#include "base/secure_buffer.hpp"
#include "kivora_audit/audit_v1/classical_output.hpp"
#include "kivora_lib/production/build_revision.hpp"
#include "kivora_lib/redaction_arguments.hpp"
#include "kivora_lib/sealed_output.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "redaction_core/labels/label_matcher.hpp"
#include "saprel/digest.hpp"

#include <algorithm>
#include <future>
#include <limits>

namespace kivora_lib {

namespace {

namespace engine = redaction_core::engine;
namespace sv2 = kivora_seal::seal_v2;
namespace v1 = kivora_seal::audit_v1;
using pending_delivery::PendingDelivery;

// Clamps instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0 and
// report a huge count as none.
std::uint32_t saturate(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// Builds a delivery from the engine output, its audit entries and the password.
// request.encrypt_password is dereferenced unchecked, so it must be set; prepare_delivery comes
// here only when it is, after refusing an empty one. A classical key that fails to load adds a
// warning and does not stop the delivery.
std::expected<PendingDelivery, std::string>
classical_road(const DeliveryRequest& request, const std::optional<std::string>& source_filename,
               engine::EngineOutput output, const redaction_core::qpdf::QpdfSettings& qpdf,
               std::optional<std::string> qpdf_version, const DeliveryKeys& keys,
               std::vector<std::string> warnings, const std::string& timestamp,
               const std::vector<GateKind>& gates, std::uint32_t scanned, const std::string& input_sha256,
               const std::string& output_sha256) {
    // The key is loaded (and created on first use) though this road neither embeds nor signs anything.
    if (auto key = keys.classical(); !key) warnings.push_back("audit report not sealed: " + key.error());

    std::vector<v1::AuditEntry> entries;
    for (const engine::AuditEntry& entry : output.entries)
        entries.push_back(v1::report_entry(entry));
    // substr(0, 8) keeps the first eight characters of the engine commit; a shorter value is kept
    // whole.
    v1::Provenance provenance{std::string(kKivoraVersion),
                              std::string(kEngineVersion),
                              std::move(qpdf_version),
                              std::string(kReportPlatform),
                              std::string(production::engine_commit()).substr(0, 8),
                              std::string("human-desktop")};
    v1::DocumentIdentity document{
        source_filename, output_file_name(request.output_path), input_sha256, output_sha256,
        "SHA-256 of the verified redacted PDF before the audit report was embedded into "
        "it. To re-verify, extract and remove the embedded kivora-audit.json, then hash "
        "the rest."};
    // The entries, provenance and document are moved away here, but warnings is not: the embed
    // call and the summary below still read it.
    v1::AuditReport report =
        v1::summarize_regions_audit_v1(timestamp, output.all_passed, output.metadata_scrubbed, warnings,
                                       std::move(entries), std::move(provenance), std::move(document));
    auto built = v1::build_and_embed_audit_report(output.output, std::move(report), *request.encrypt_password,
                                                  qpdf, warnings);
    if (!built) return std::unexpected(built.error());

    PendingDelivery delivery;
    // The summary gets the hash of the engine's output, while bytes_sha256 below covers the final
    // bytes, so the two digests describe different content.
    delivery.summary = engine_summary(request.output_path, input_sha256, output_sha256, output);
    DeliverySummary& s = delivery.summary;
    s.sealed = false;
    s.all_passed = output.all_passed;
    s.warnings = std::move(warnings);
    s.audit_schema = std::string(v1::kAuditV1Schema);
    // Hash first, move second: after the next line built->bytes no longer holds the PDF.
    delivery.bytes_sha256 = saprel::sha256_hex(built->bytes);
    delivery.bytes = std::move(built->bytes);
    delivery.audit_json.assign(built->report_json.begin(), built->report_json.end());
    delivery.report = std::move(built->report);
    delivery.report_embedded = false;
    delivery.password_protected = true;
    delivery.output_path = request.output_path;
    delivery.anchor_tsa_url = request.anchor_tsa_url;
    delivery.required_gates = gates;
    delivery.scanned_regions = scanned;
    // Zero is right here because a request with an OCR layer takes the sealed road.
    delivery.ocr_words = 0;
    return delivery;
}

} // namespace

// Tells whether a file name would give away text that the redaction took out. The removed glyphs
// become needles, and the name is matched against them; when they yield no needles the answer is
// false.
bool file_name_holds_removed_text(std::string_view file_name,
                                  std::span<const redaction_core::content::RemovedGlyph> removed) {
    namespace labels = redaction_core::labels;
    const std::optional<labels::NeedleSet> needles = labels::removed_text_needles(removed);
    if (!needles) return false;
    constexpr std::string_view extension = ".pdf";
    // The ending is dropped whatever its case, so "Report.PDF" is matched as "Report" and the
    // letters of the extension cannot cause a hit. The strict comparison leaves a file called just
    // ".pdf" whole.
    if (file_name.size() > extension.size() &&
        std::equal(extension.begin(), extension.end(), file_name.end() - extension.size(),
                   [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); }))
        file_name.remove_suffix(extension.size());
    labels::MatchBudget budget;
    // Every outcome except NoMatch counts as a hit, so a match that ends without a plain no is
    // treated as a yes.
    return labels::match_label_text(file_name, labels::build_label_matcher(*needles), budget) !=
           labels::MatchOutcome::NoMatch;
}

// Wipes capacity() and not size(), because a password shortened in place can leave old characters
// beyond its current end.
DeliveryRequest::~DeliveryRequest() {
    if (encrypt_password) kivora_base::secure_wipe(encrypt_password->data(), encrypt_password->capacity());
}

// Nothing is loaded here; each key is loaded or created when its function is called. Both
// functions hold the keystore by reference, so it must outlive the returned DeliveryKeys, while
// the folder is captured by value.
DeliveryKeys installation_keys(kivora_platform::Keystore& keystore, sv2::DataFolder data_folder) {
    return {
        [&keystore, data_folder] { return sv2::load_or_create_seal_key(keystore, data_folder); },
        [&keystore, data_folder] { return sv2::load_or_create_ed25519_signing_key(keystore, data_folder); }};
}

// The views point at string literals, so they stay valid for the whole run. The switch has no
// default; Other, like a value outside the enum, reaches the general sentence at the end.
std::string_view one_time_key_notice(sv2::SealKeyErrorKind kind) {
    using Kind = sv2::SealKeyErrorKind;
    switch (kind) {
    case Kind::StoredKeyDamaged:
        return "Sealed with a one-time key: this app's stored signing key is damaged and cannot be used. "
               "Reset it "
               "in Settings → Signing keys → Remove signing keys from this machine; a new key is created on "
               "your "
               "next redaction. That also removes an imported signing certificate, which you would need to "
               "import "
               "again. Until then every output is sealed with a one-time key.";
    case Kind::AccessDenied:
        return "Sealed with a one-time key: the system keychain did not allow access to this app's signing "
               "key. "
               "Try again, and allow access if asked.";
    case Kind::ReadFailed:
        return "Sealed with a one-time key: this app's signing key could not be read from the system "
               "keystore. "
               "Try again.";
    case Kind::Busy:
        return "Sealed with a one-time key: the signing key was busy (another Kivora window may be waiting "
               "for "
               "keychain approval). Try again.";
    case Kind::NotKept:
        return "Sealed with a one-time key: the system keystore did not keep this app's signing key. Try "
               "again; if "
               "it happens every time, this system cannot store the key and every output will be sealed with "
               "a "
               "one-time key.";
    case Kind::FolderNotWritable:
        return "Sealed with a one-time key: Kivora cannot write to its settings folder. Fix that folder's "
               "permissions, then try again.";
    case Kind::Other:
        break;
    }
    return "Sealed with a one-time key: the app's signing key was not available.";
}

// The cheap checks come first, so a request that cannot succeed is refused before any engine work
// or key loading starts.
std::expected<PendingDelivery, std::string> prepare_delivery(const DeliveryRequest& request,
                                                             const redaction_core::qpdf::QpdfSettings& qpdf,
                                                             const DeliveryKeys& keys) {
    if (request.regions.empty()) return std::unexpected(std::string("no redaction regions supplied"));
    std::vector<GateKind> gates = required_gates(request.regions);
    // An OCR layer brings its own gate, added only when the regions have not already asked for it,
    // so it is not listed twice.
    if (request.ocr_layer != nullptr &&
        std::find(gates.begin(), gates.end(), GateKind::ocr_layer_bound) == gates.end())
        gates.push_back(GateKind::ocr_layer_bound);
    const std::uint32_t scanned = scanned_target_count(request.regions);
    // A reason code containing "=>" marks a region whose text is replaced, not just removed; such
    // a request must bring labels.
    const bool substitutes =
        std::any_of(request.regions.begin(), request.regions.end(),
                    [](const RegionInput& r) { return r.reason_code.find("=>") != std::string::npos; });
    if (substitutes && request.labels.empty())
        return std::unexpected(
            std::string("substitution regions need their replacement labels, but none were supplied"));
    auto labels = build_replacement_labels(request.regions, request.labels);
    if (!labels) return std::unexpected(labels.error());

    // An empty password would give a file that opens without one, yet is reported as protected.
    if (request.encrypt_password && request.encrypt_password->empty())
        return std::unexpected(std::string("a password is required to password-protect the output"));

    // Taken once, so that the engine run and the report carry the same time.
    const std::string timestamp = redaction_timestamp();
    // qpdf's version line, which the report records, is read beside the engine run.
    auto qpdf_version = std::async(std::launch::async | std::launch::deferred,
                                   [&qpdf] { return redaction_core::qpdf::qpdf_version(qpdf); });
    // The sealed road's keys depend on nothing the engine makes: they are loaded (and derived) beside the
    // engine run, whose waits on qpdf leave a processor free. The classical road never asks for them.
    const bool sealed_road = !(request.encrypt_password && request.ocr_layer == nullptr);
    // Prefers the installation's keys. If they cannot be had, it makes one-time keys and attaches
    // a notice explaining why, so a keystore problem alone does not stop the delivery; only
    // failing at both is an error.
    const SealKeySource seal_keys = [&keys]() -> std::expected<ChosenSealKeys, std::string> {
        auto installation = keys.seal();
        if (installation) return ChosenSealKeys{std::move(*installation), false, std::nullopt};
        std::string notice(one_time_key_notice(installation.error().kind));
        auto fresh = sv2::one_time_seal_keys();
        if (!fresh) return std::unexpected(fresh.error());
        return ChosenSealKeys{std::move(*fresh), true, std::move(notice)};
    };
    std::future<std::expected<ChosenSealKeys, std::string>> early_keys;
    if (sealed_road) early_keys = std::async(std::launch::async | std::launch::deferred, seal_keys);
    auto output = run_request_engine(request, qpdf, timestamp, *labels);
    if (!output) return std::unexpected(redaction_core::engine_error_display(output.error()));
    // A view into output, valid only until output is moved into one of the two roads; both name
    // checks come before that.
    const std::span<const redaction_core::content::RemovedGlyph> removed(output->removed_glyphs.data(),
                                                                         output->removed_glyphs.size());
    // The two names are treated differently: a telling output name stops the delivery, whereas a
    // telling source name is left out of the report and a warning says so.
    if (file_name_holds_removed_text(output_file_name(request.output_path), removed))
        return std::unexpected(std::string(output_name_holds_removed_text));
    std::optional<std::string> source_filename = request.source_filename;
    std::vector<std::string> name_warnings;
    if (source_filename && file_name_holds_removed_text(*source_filename, removed)) {
        source_filename.reset();
        name_warnings.emplace_back(source_name_left_out_warning);
    }

    // Stays empty without an OCR layer, which keeps "no layer" apart from a layer that drew zero
    // words.
    std::optional<OcrLayerTally> tally;
    std::uint32_t layer_targets = 0;
    if (request.ocr_layer != nullptr) {
        tally = OcrLayerTally{output->ocr_words_drawn, output->ocr_words_unencodable};
        layer_targets = saturate(output->ocr_words_drawn);
    }
    // Both digests are taken before output is moved away, and the output digest covers the PDF as
    // the engine left it.
    const std::string input_sha256 = saprel::sha256_hex(request.input);
    const std::string output_sha256 = saprel::sha256_hex(output->output);

    if (!sealed_road) {
        // This road gets one combined list: the engine's warnings, then the name warning, then the
        // password one. The sealed road passes only the name warning separately, since the
        // engine's own travel inside output.
        std::vector<std::string> warnings = output->warnings;
        warnings.insert(warnings.end(), name_warnings.begin(), name_warnings.end());
        warnings.emplace_back(password_protection_warning);
        return classical_road(request, source_filename, std::move(*output), qpdf, qpdf_version.get(), keys,
                              std::move(warnings), timestamp, gates, scanned, input_sha256, output_sha256);
    }

    SealedOutputRequest sealed;
    sealed.ocr_layer_tally = tally;
    sealed.matter_profile = request.matter_profile;
    sealed.output_path = request.output_path;
    sealed.input_sha256 = input_sha256;
    sealed.redacted_at = timestamp;
    sealed.source_filename = std::move(source_filename);
    sealed.warnings = std::move(name_warnings);
    sealed.anchor_tsa_url = request.anchor_tsa_url;
    sealed.qpdf_version = qpdf_version.get();
    sealed.required_gates = gates;
    sealed.scanned_regions = scanned;
    sealed.ocr_words = layer_targets;
    sealed.labels = *labels;

    // A std::future gives its result once, so this source may be called at most once. The call
    // waits if the keys are still loading, and loads them on the spot if the work was deferred.
    return build_sealed_delivery(sealed, std::move(*output), qpdf,
                                 [&early_keys] { return early_keys.get(); });
}

} // namespace kivora_lib
