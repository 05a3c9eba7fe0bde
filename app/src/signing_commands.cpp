#include "kivora_lib/signing_commands.hpp"

#include "base/hex.hpp"
#include "base/json.hpp"
#include "kivora_lib/qpdf_location.hpp"
#include "kivora_lib/sealed_output.hpp"
#include "kivora_lib/timestamp_request.hpp"
#include "kivora_seal/attachments.hpp"
#include "kivora_seal/seal_v1.hpp"
#include "kivora_seal/seal_v2/classical_key.hpp"
#include "kivora_seal/seal_v2/pades_seal.hpp"
#include "kivora_verify/carried/carried_report.hpp"
#include "kivora_verify/carried/seal_summary.hpp"
#include "kivora_verify/seal_verify.hpp"
#include "kivora_verify/signature/inspection.hpp"
#include "redaction_core/analysis/page_box.hpp"

#include <algorithm>

namespace kivora_lib {

namespace {

namespace sv2 = kivora_seal::seal_v2;
namespace signing = redaction_core::signing;

// The report's /signature/public_key text; none when the JSON or the member is not there.
std::optional<std::string> report_public_key(std::span<const std::uint8_t> report) {
    auto json = kivora_base::parse_json(
        std::string_view(reinterpret_cast<const char*>(report.data()), report.size()));
    if (!json || !json->is_object()) return std::nullopt;
    const auto* signature = json->find("signature");
    if (!signature || !signature->is_object()) return std::nullopt;
    const auto* key = signature->find("public_key");
    if (!key || !key->is_string()) return std::nullopt;
    return key->as_string();
}

// The document unencrypted, with a report and seal that no longer verify removed (and said so).
std::expected<std::vector<std::uint8_t>, std::string>
prepare_for_signing(std::span<const std::uint8_t> pdf, std::optional<std::string>& warning) {
    const auto probe = redaction_core::engine::is_encrypted_probe(pdf);
    if (std::holds_alternative<redaction_core::engine::EncryptionProbe::Encrypted>(probe.value))
        return std::unexpected(std::string(kPasswordProtectedSigning));
    auto stripped = kivora_verify::remove_carried_report(pdf);
    if (!stripped) return std::unexpected(stripped.error());
    if (stripped->removed) warning = std::string(kStaleReportRemoved);
    return std::move(stripped->bytes);
}

signing::TimestampAuthority timestamp_authority() {
    return {[](std::string_view url) { return check_tsa_url(url); },
            [](std::string_view url, std::span<const std::uint8_t> digest)
                -> std::expected<std::vector<std::uint8_t>, std::string> {
                auto reply = request_timestamp(url, digest);
                if (!reply) return std::unexpected(reply.error());
                return std::move(reply->token_der);
            }};
}

std::expected<sv2::PadesVerdict, std::string> inspect_signed_copy(std::span<const std::uint8_t> pdf) {
    kivora_verify::signature::InspectionOptions options;
    options.qpdf = locate_qpdf();
    auto seen = kivora_verify::signature::inspect_pades_signature(pdf, options);
    if (!seen) return std::unexpected(seen.error());
    return sv2::PadesVerdict{seen->found_signature, seen->signature_valid, seen->message_digest_valid,
                             seen->content_verified};
}

} // namespace

CarriedReport check_carried_report_for_signing(std::span<const std::uint8_t> pdf) {
    const CarriedReport not_bound{CarriedReport::Kind::not_bound, {}};
    auto found = kivora_seal::find_attachment(pdf, kivora_seal::kAuditAttachmentName);
    if (!found) return not_bound;
    if (!*found) return {};
    const auto& report = **found;
    const auto public_key = report_public_key(report);
    if (!public_key) return not_bound;
    const auto outcome = kivora_verify::verify_sealed_file(pdf);
    const auto summary =
        kivora_verify::summarize_seal_outcome(outcome, std::span<const std::uint8_t>(report));
    if (!summary || !summary->whole_file_valid || summary->key_id != *public_key) return not_bound;
    if (std::holds_alternative<sv2::V2Seal>(outcome)) return {CarriedReport::Kind::bound_v2, report};
    return {CarriedReport::Kind::bound_v1, report};
}

bool report_bound_to_seal_key(std::optional<std::span<const std::uint8_t>> report,
                              std::string_view fingerprint) {
    if (!report) return true;
    const auto key = report_public_key(*report);
    return key && *key == fingerprint;
}

std::expected<SignedCopy, std::string>
sign_for_publishing(kivora_platform::Keystore& keystore, const sv2::DataFolder& data_folder,
                    const signing::SigningIdentity& identity, std::span<const std::uint8_t> pdf,
                    std::optional<std::string_view> tsa_url,
                    std::chrono::system_clock::time_point signing_time) {
    std::optional<std::string> prepared_warning;
    auto bytes = prepare_for_signing(pdf, prepared_warning);
    if (!bytes) return std::unexpected(bytes.error());
    const CarriedReport carried = check_carried_report_for_signing(*bytes);
    const auto authority = timestamp_authority();

    SignedCopy copy;
    std::optional<std::string> seal_warning;
    auto unsealed = [&]() {
        return signing::sign_pades(*bytes, identity, signing_time, tsa_url, &authority);
    };
    // A report sealed under a key other than this installation's cannot stay verifiable once the file is
    // signed: it and its seal are taken out, so that the signed copy carries no seal that reads as broken
    // and no report that nothing vouches for.
    auto unsealed_without_report = [&]() -> std::expected<signing::SignedDocument, std::string> {
        auto stripped = kivora_verify::remove_report_and_seal(*bytes);
        if (!stripped) return std::unexpected("remove the report sealed under another key: " + stripped.error());
        *bytes = std::move(*stripped);
        seal_warning = std::string(kOtherKeyReport);
        return unsealed();
    };
    std::expected<signing::SignedDocument, std::string> signed_document;
    switch (carried.kind) {
    case CarriedReport::Kind::none:
    case CarriedReport::Kind::bound_v2: {
        auto keys = sv2::load_or_create_seal_key(keystore, data_folder);
        if (!keys) {
            signed_document = unsealed();
            seal_warning = "tamper-evidence seal not applied: " + keys.error().message;
            break;
        }
        const std::string fingerprint = sv2::seal_key_fingerprint_hex(*keys);
        std::optional<std::span<const std::uint8_t>> report;
        if (carried.kind == CarriedReport::Kind::bound_v2)
            report = std::span<const std::uint8_t>(carried.report);
        if (report_bound_to_seal_key(report, fingerprint)) {
            signed_document =
                sv2::sign_pades_and_seal({*bytes, report, *keys, identity, signing_time, tsa_url, &authority},
                                         shipping_seal_verifier(), inspect_signed_copy);
            if (signed_document) {
                copy.expectation.seal_key = fingerprint;
                if (report) copy.expectation.report = carried.report;
            }
        } else {
            signed_document = unsealed_without_report();
        }
        sv2::wipe_seal_key(*keys);
        break;
    }
    case CarriedReport::Kind::bound_v1: {
        // The new seal line is made with this installation's classical key, so the report stays bound
        // only when that is the key it records.
        auto classical = sv2::load_or_create_ed25519_signing_key(keystore, data_folder);
        if (!classical) {
            signed_document = unsealed();
            seal_warning = "tamper-evidence seal not applied: " + classical.error();
            break;
        }
        if (report_public_key(carried.report) != kivora_base::hex_lower(classical->public_key)) {
            classical->seed.reset();
            signed_document = unsealed_without_report();
            break;
        }
        signed_document = unsealed();
        if (!signed_document) {
            classical->seed.reset();
            break;
        }
        auto sealed =
            kivora_seal::append_seal_v1(signed_document->bytes, classical->seed, classical->public_key);
        classical->seed.reset();
        if (!sealed) {
            seal_warning = "tamper-evidence seal not applied: " + sealed.error();
            break;
        }
        signed_document->bytes = std::move(*sealed);
        break;
    }
    case CarriedReport::Kind::not_bound:
        signed_document = unsealed();
        seal_warning = std::string(kReportNotBound);
        break;
    }
    if (!signed_document) return std::unexpected(signed_document.error());

    // Whatever the road, a copy whose signature does not verify is never answered.
    auto verdict = inspect_signed_copy(signed_document->bytes);
    if (!verdict) return std::unexpected("the signed copy could not be inspected: " + verdict.error());
    if (auto refusal = sv2::pades_verdict_refusal(*verdict)) return std::unexpected(*refusal);

    copy.document = std::move(*signed_document);
    if (seal_warning) copy.document.warnings.push_back(std::move(*seal_warning));
    if (prepared_warning) copy.document.warnings.push_back(std::move(*prepared_warning));
    return copy;
}

} // namespace kivora_lib
