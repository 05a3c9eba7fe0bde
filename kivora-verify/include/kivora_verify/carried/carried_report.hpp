#pragma once
// What a file carries of ours (an audit report, a seal) and whether it can be relied on; stripping a
// broken report and seal before a derived copy is saved, and refusing a saved copy that still carries
// broken evidence.

#include "kivora_seal/seal_v2/report.hpp"
#include "kivora_verify/carried/audit_v2_validation.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_verify {

enum class CarriedReportState : std::uint8_t { Nothing = 0, Intact = 1, Broken = 2 };

// The refusal of a save that would pass on broken evidence (170 bytes).
inline constexpr std::string_view kBrokenEvidenceRefusal =
    "This file carries Kivora's redaction report or seal, but it has changed since it was sealed and the "
    "report could not be removed, so it was not saved. Nothing was written.";
inline constexpr std::string_view kReadBackDiffers = "the file read back is not the file that was written";

CarriedReportState carried_report_state(std::span<const std::uint8_t> file,
                                        const AuditV2Validator& validate = default_audit_v2_validator());

// The seal verifies, one report is embedded, it is bound to the seal and (v2) validates, (v1) was
// recorded under the seal's key. `outcome` is the caller's verification of the same bytes.
bool carries_trusted_report(const kivora_seal::seal_v2::SealOutcome& outcome,
                            std::span<const std::uint8_t> file,
                            const AuditV2Validator& validate = default_audit_v2_validator());

struct SealAttachmentConsistency {
    // A verifying v2 seal whose attachment holds exactly the bytes of the region its tail names.
    bool region_consistent = false;
    bool trusted_report = false;
    friend bool operator==(const SealAttachmentConsistency&, const SealAttachmentConsistency&) = default;
};
SealAttachmentConsistency
seal_attachment_consistent(std::span<const std::uint8_t> file,
                           const AuditV2Validator& validate = default_audit_v2_validator());

struct StrippedDocument {
    std::vector<std::uint8_t> bytes;
    // The carried report and seal were stripped (reported by callers as stripped_kivora_evidence).
    bool removed = false;
};

// Broken evidence is removed (both attachments, their /AF entries, the tail line and any v1 line, by
// writing the document afresh); intact evidence and no evidence are left alone. Refuses with
// kBrokenEvidenceRefusal, followed by " (<PDF-edit error>)" when loading, editing or writing failed.
std::expected<StrippedDocument, std::string> remove_carried_report(std::span<const std::uint8_t> document);

// For a copy that is written anew as a whole (the password-protected copy): a seal cannot verify over it
// and a carried report would describe other bytes, so intact evidence is stripped as well as broken
// evidence. Same refusals as remove_carried_report.
std::expected<StrippedDocument, std::string>
remove_every_carried_report(std::span<const std::uint8_t> document);

// The report and seal removed whatever their state (as remove_carried_report removes broken ones), for a
// copy that cannot keep them verifiable. Answers the PDF-edit error's text when that fails, or when
// something of ours is still found in the result.
std::expected<std::vector<std::uint8_t>, std::string> remove_report_and_seal(std::span<const std::uint8_t> document);

// The bytes read back equal the bytes written, and they carry no broken evidence.
std::expected<void, std::string> check_saved_copy(std::span<const std::uint8_t> written,
                                                  std::span<const std::uint8_t> read_back);

} // namespace kivora_verify
