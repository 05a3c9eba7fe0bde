#pragma once
// The enumerations of the audit reports and their words. Every word is written and read as a JSON string,
// exactly as listed (case-sensitive); the order of the words is the order in which a refusal lists them:
// "unknown variant `Pass`, expected one of `pass`, `acknowledged`, ...".

#include "base/json.hpp"
#include "base/json_record.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace kivora_seal::audit_v2 {

// The verdict of a whole release check.
enum class OverallStatus : std::uint8_t {
    pass,
    pass_with_operator_decisions,
    review_required,
    unsafe,
    technical_fail
};
// The outcome of one check; `acknowledged` is a `review_required` that an operator decision accepted.
enum class CheckStatus : std::uint8_t {
    pass,
    acknowledged,
    review_required,
    unsafe,
    technical_fail,
    not_applicable
};
enum class CheckClass : std::uint8_t { mandatory_safety, advisory_judgment };
enum class ApplicabilityState : std::uint8_t { applicable, absent, indeterminate };
// A report of a redaction output, or of a check of any PDF.
enum class ReportMode : std::uint8_t { release, presented };
// Who made the redaction decisions.
enum class DecisionChannel : std::uint8_t { human_desktop, mcp_agent, cli, none };
enum class KeyScope : std::uint8_t { one_time };
// Why a declared recognised-text page was not examined (the writer's words; the reader takes any text).
enum class OcrPageReason : std::uint8_t { render_failed, malformed_rotate, cancelled, timeout, unknown };
// Whether the removed content was found in the output, or its absence could not be established.
enum class FinalisationOutcome : std::uint8_t { not_found, found, not_established };
// The tag of a region's geometric re-check.
enum class VerificationResult : std::uint8_t { pass, fail };

// The words of each enumeration, in declared order, and the name its type faults give ("enum <name>").
template <class E> struct WordTable;

#define KIVORA_AUDIT_WORDS(E, ...)                                                                           \
    template <> struct WordTable<E> {                                                                        \
        static constexpr std::string_view name = "enum " #E;                                                 \
        static constexpr auto words = std::to_array<std::string_view>({__VA_ARGS__});                        \
    }

KIVORA_AUDIT_WORDS(OverallStatus, "pass", "pass_with_operator_decisions", "review_required", "unsafe",
                   "technical_fail");
KIVORA_AUDIT_WORDS(CheckStatus, "pass", "acknowledged", "review_required", "unsafe", "technical_fail",
                   "not_applicable");
KIVORA_AUDIT_WORDS(CheckClass, "mandatory_safety", "advisory_judgment");
KIVORA_AUDIT_WORDS(ApplicabilityState, "applicable", "absent", "indeterminate");
KIVORA_AUDIT_WORDS(ReportMode, "release", "presented");
KIVORA_AUDIT_WORDS(DecisionChannel, "human-desktop", "mcp-agent", "cli", "none");
KIVORA_AUDIT_WORDS(KeyScope, "one_time");
KIVORA_AUDIT_WORDS(OcrPageReason, "render_failed", "malformed_rotate", "cancelled", "timeout", "unknown");
KIVORA_AUDIT_WORDS(FinalisationOutcome, "not_found", "found", "not_established");
KIVORA_AUDIT_WORDS(VerificationResult, "pass", "fail");

#undef KIVORA_AUDIT_WORDS

template <class E>
concept AuditWord = std::is_enum_v<E> && requires {
    WordTable<E>::words;
};

template <AuditWord E> constexpr std::string_view word(E value) {
    return WordTable<E>::words[static_cast<std::size_t>(value)];
}

template <AuditWord E> constexpr std::optional<E> from_word(std::string_view text) {
    const auto& words = WordTable<E>::words;
    for (std::size_t k = 0; k < words.size(); ++k)
        if (words[k] == text) return static_cast<E>(k);
    return std::nullopt;
}

// The word as a JSON string (the `serialize` of each enumeration).
template <AuditWord E> kivora_base::JsonValue serialize(E value) {
    return kivora_base::JsonValue(word(value));
}

// Reads a word: a JSON string equal to one of the words. Another string fails with "unknown variant `w`,
// expected ..."; any other value (null included) with "invalid type: ..., expected enum <name>".
template <AuditWord E> std::expected<E, kivora_base::JsonError> decode_word(const kivora_base::JsonValue& v) {
    const auto& words = WordTable<E>::words;
    auto index = kivora_base::decode_json_enum(
        v, std::span<const std::string_view>(words.data(), words.size()), WordTable<E>::name);
    if (!index) return std::unexpected(index.error());
    return static_cast<E>(*index);
}

} // namespace kivora_seal::audit_v2

// Lets record readers take the enumerations like any other member type.
template <kivora_seal::audit_v2::AuditWord E> struct kivora_base::JsonDecode<E> {
    static std::expected<E, kivora_base::JsonError> decode(const kivora_base::JsonValue& v) {
        return kivora_seal::audit_v2::decode_word<E>(v);
    }
};
