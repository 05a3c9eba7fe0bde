#pragma once
// Pieces shared by both variants of the HTML audit page beside a delivered output: escaping, the reliance
// notice and the timestamp anchor row. Every text that comes from a report, a path or a record passes
// escape_html before it reaches the page.
//
// An output of the classical road carries no seal: its page says so wherever a sealed output's page would
// speak of the seal (Sealing::not_sealed).

#include "kivora_audit/anchor_record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivora_seal::audit_html {

enum class Sealing : std::uint8_t { sealed, not_sealed };

inline constexpr std::string_view reliance_notice =
    "Where the result above is not Safe to Send, this certificate attests only that the file is unaltered "
    "since sealing and records what Kivora found and could not check.";
inline constexpr std::string_view unsealed_reliance_notice =
    "Where the result above is not Safe to Send, this certificate only records what Kivora found and could "
    "not check; this output is not sealed, so it does not attest that the file is unaltered.";

// "&" first, then "<", ">" and the double quote; apostrophes stay.
std::string escape_html(std::string_view text);

// Empty when not shown; else a line break and the notice in a span marked data-reliance="not-safe".
std::string reliance_notice_html(bool show, Sealing sealing = Sealing::sealed);

// One table row headed "Timestamp anchor": none, anchored, or requested but not obtained.
std::string anchor_row_html(const std::optional<anchor::AnchorRecord>& record,
                            Sealing sealing = Sealing::sealed);

} // namespace kivora_seal::audit_html
