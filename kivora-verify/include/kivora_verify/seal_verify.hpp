#pragma once
// The seal verifier: whether a file carries a seal, of which version, and whether it holds. It never
// fails with an error and never changes the file: every problem is part of the answer, and the same
// bytes always give the same answer.

#include "kivora_seal/seal_v2/format.hpp"
#include "kivora_seal/seal_v2/records.hpp"
#include "kivora_seal/seal_v2/report.hpp"
#include "saprel/object.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kivora_verify {

using kivora_seal::seal_v2::LegResult;
using kivora_seal::seal_v2::LegStatus;
using kivora_seal::seal_v2::SealOutcome;
using kivora_seal::seal_v2::SealSubject;
using kivora_seal::seal_v2::SealV2Report;
using kivora_seal::seal_v2::SealV2State;
using kivora_seal::seal_v2::SealV2Tail;

// The name of the seal's own attachment in a sealed PDF.
inline constexpr std::string_view kSealAttachmentName = "kivora-seal.env";

// What a lookup of the seal's attachment found: nothing, the attachment, or a refusal with its text.
struct SealAttachmentLookup {
    enum class Kind : std::uint8_t { Absent, Found, Failed };
    Kind kind = Kind::Absent;
    std::string failure;
};
using SealAttachmentFinder = std::function<SealAttachmentLookup(std::span<const std::uint8_t> file)>;

// A conservative lookup: it reports the attachment as found whenever the file names it or holds the
// region magic anywhere.
SealAttachmentLookup scan_for_seal_attachment(std::span<const std::uint8_t> file);

// The lookup verify_sealed_file uses by default: the embedded-files tree read by find_attachment.
SealAttachmentLookup find_seal_attachment_entry(std::span<const std::uint8_t> file);
// The lookup that find_attachment's answer for the seal's attachment name stands for.
SealAttachmentLookup seal_attachment_lookup(std::expected<std::optional<saprel::Bytes>, std::string> found);

// The version 2 procedure: the structural steps in their fixed order, then the digest, then every leg.
SealV2Report verify_seal_v2(std::span<const std::uint8_t> file, const SealV2Tail& tail, bool json,
                            SealSubject expected_subject = SealSubject::CheckReport);

// The version 2 seal of a sealed JSON document on expected_subject; nothing when the file holds no v2
// marker at all.
std::optional<SealV2Report> verify_json_seal(std::span<const std::uint8_t> file,
                                             SealSubject expected_subject);

// What a file whose seal envelope survived without its tail line answers (a re-save by another program
// keeps the attachment and drops the tail).
inline constexpr std::string_view kSealTailMissing = "seal envelope present but the seal tail is missing "
                                                     "\u2014 the file was altered or re-saved after sealing";

// The file carries no seal, or only the envelope of one whose tail line is gone: its seal was stripped
// rather than broken.
bool seal_stripped(const SealOutcome& outcome);

// Any file: a v1 line, a v2 seal, the traces of a damaged v2 seal, a marker of another version, or none.
SealOutcome verify_sealed_file(std::span<const std::uint8_t> file);
SealOutcome verify_sealed_file(std::span<const std::uint8_t> file, SealAttachmentFinder find_attachment);

namespace detail {
// How many leg checks (P-384 and ML-DSA-87) have started in this process: structural failures must not
// move it.
std::uint64_t signature_checks_started() noexcept;
} // namespace detail

} // namespace kivora_verify
