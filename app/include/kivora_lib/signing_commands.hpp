#pragma once
// Signing a finished PDF with the imported identity, and what the signed copy carries besides: a version 2
// seal again when the input's report was sealed by this installation (or there is no report), a new
// version 1 seal line after a version 1 sealed input, and no seal (with a warning saying why) otherwise.
// Every signed copy is inspected before it is answered, and refused unless its signature verifies.

#include "kivora_seal/seal_v2/key_store.hpp"
#include "kivora_verify/delivery/binding.hpp"
#include "platform/keystore.hpp"
#include "redaction_core/signing/pades.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_lib {

inline constexpr std::string_view kPasswordProtectedSigning =
    "This PDF is password-protected, so it was not signed. Open it with its password, then sign the "
    "unprotected copy.";
inline constexpr std::string_view kStaleReportRemoved =
    "Kivora's redaction report and seal were removed before signing: the file had changed since it was "
    "sealed, so they no longer described it.";
inline constexpr std::string_view kReportNotBound =
    "this document was modified after it was redacted, so its embedded Kivora audit report no longer "
    "describes it — no tamper-evidence seal was applied. Re-run the redaction on this document to produce a "
    "verifiable file.";
inline constexpr std::string_view kOtherKeyReport =
    "no tamper-evidence seal was applied: this document's audit report was sealed with a different key "
    "(another installation, or a one-time key), so a new seal from this installation could not keep the "
    "report verifiable. The document is signed, and its original seal and report are replaced by the "
    "signature.";

// What the input carries, for choosing the seal of the signed copy.
struct CarriedReport {
    enum class Kind { none, bound_v2, bound_v1, not_bound } kind = Kind::none;
    std::vector<std::uint8_t> report; // bound_v2 and bound_v1: the report's bytes
};
CarriedReport check_carried_report_for_signing(std::span<const std::uint8_t> pdf);

// True without a report; else the report's /signature/public_key must be exactly the fingerprint text.
bool report_bound_to_seal_key(std::optional<std::span<const std::uint8_t>> report,
                              std::string_view fingerprint);

struct SignedCopy {
    redaction_core::signing::SignedDocument document; // warnings: every warning of the answer, in order
    kivora_verify::DeliveryExpectation expectation;   // for the read-back check of the published file
};

// Steps of sign_pdf between the identity and publishing: the input prepared, signed on the chosen road,
// and the result inspected. The identity was loaded by the caller.
std::expected<SignedCopy, std::string>
sign_for_publishing(kivora_platform::Keystore& keystore, const kivora_seal::seal_v2::DataFolder& data_folder,
                    const redaction_core::signing::SigningIdentity& identity,
                    std::span<const std::uint8_t> pdf, std::optional<std::string_view> tsa_url,
                    std::chrono::system_clock::time_point signing_time);

} // namespace kivora_lib
