#pragma once
// The consistency rules of a production manifest: one ordered list of rules that every manifest must
// satisfy before it is sealed and whenever a sealed one is read. The check stops at the first broken rule
// and answers its sentence; it never changes the manifest.
//
// Order: the run, folders, naming and MAC rules; for version 2 only, the terms and profile rules, a walk
// over the outputs (status, all_passed, exclusions), a walk for ranges without numbering, the numbering
// itself, a walk over the ranges against the numbering, the overlap of the ranges; then a walk over the
// rows (order, names, hashes, reasons, outputs), the totals and the run status.

#include "kivora_seal/production/manifest.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kivora_seal::production {

enum class SealVerdict : std::uint8_t { valid, policy_insufficient, invalid, unsupported };

// Why sealed bytes could not be read as a production manifest.
struct BatchManifestError {
    struct NoSeal {
        friend bool operator==(const NoSeal&, const NoSeal&) = default;
    };
    struct SealInvalid {
        std::string reason;
        SealVerdict verdict = SealVerdict::invalid;
        friend bool operator==(const SealInvalid&, const SealInvalid&) = default;
    };
    struct NotABatchDocument {
        friend bool operator==(const NotABatchDocument&, const NotABatchDocument&) = default;
    };
    struct Contradiction {
        std::string sentence;
        friend bool operator==(const Contradiction&, const Contradiction&) = default;
    };
    std::variant<NoSeal, SealInvalid, NotABatchDocument, Contradiction> kind;

    // "the manifest carries no seal", "the manifest's seal is not valid: <reason>", "the manifest is not an
    // kivora.batch/v1 or kivora.batch/v2 document", "the manifest contradicts itself: <sentence>".
    std::string message() const;
    friend bool operator==(const BatchManifestError&, const BatchManifestError&) = default;
};

// The counts of the rows by disposition; needs_you counts the rows that are not settled.
Totals compute_batch_totals(std::span<const FileRow> rows);

// Success, NotABatchDocument for a schema that is neither version, or the first broken rule.
std::expected<void, BatchManifestError> check_manifest_consistency(const BatchManifest& manifest);

// The text tests the rules use.
bool is_lowercase_hex64(std::string_view text);
bool is_lowercase_uuid_v4(std::string_view text);
// YYYY-MM-DD, a real Gregorian date in 2020 or later.
bool is_calendar_date(std::string_view text);
// YYYY-MM-DDTHH:MM:SSZ or with a fraction of 1 to 9 digits before the Z.
bool is_rfc3339_utc_timestamp(std::string_view text);
// One file or folder name: not empty, not "." or "..", no separator, colon, control or invisible
// formatting character.
bool is_plain_name(std::string_view text);
// At most 64 characters, each from U+0020 to U+007E or U+00A0 to U+00FF, the soft hyphen excepted.
bool is_bates_affix(std::string_view text);
// For two texts that pass is_rfc3339_utc_timestamp: whether a is later than b, at nanosecond resolution.
bool timestamp_is_later(std::string_view a, std::string_view b);

} // namespace kivora_seal::production
