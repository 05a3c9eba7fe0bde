#pragma once
// The built-in personal-data pattern file (pii-patterns.json, compiled into the program and shared
// byte for byte with the front end), the engine's compiled pattern set, the label set, and the two
// length-prefix encoders of the detection profile.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "redaction_core/detect/pii_checksum.hpp"
#include "redaction_core/detect/regex.hpp"

namespace redaction_core::detect {

enum class PiiRegion : std::uint8_t { generic = 0, us = 1, au = 2 };
std::string_view pii_region_name(PiiRegion region);

struct CompiledPattern {
    std::string kind;
    std::optional<std::string> checksum;
    // Compiled from prefix + re, prefix "(?i-u)" with the "i" flag and "(?-u)" otherwise. full_source is
    // that text (what the detection profile records); the compiled regex carries the prefix as options.
    std::string full_source;
    Regex full;
    Regex relaxed;  // without the edge \b anchors
    Regex anchored; // "^(?:" + full + ")$": a whole piece of text matches the pattern
    DigitValidator validator = nullptr;
    bool leading_anchor = false;
    bool trailing_anchor = false;
    PiiRegion region = PiiRegion::generic;
};

using PiiPatternSet = std::vector<CompiledPattern>;
using PiiLabelSet = std::set<std::string>;

// The compiled-in file, exactly as shipped.
std::string_view pii_patterns_json();

// Parses and compiles a pattern file; the error is the fixed sentence of the first fault. The shipped
// file never fails (its tests prove it); load_pii_spec stops the program if it does.
std::expected<PiiPatternSet, std::string> compile_pii_spec(std::string_view file_text);
std::expected<PiiLabelSet, std::string> collect_pii_labels(std::string_view file_text);

// Process-wide sets from the compiled-in file, built once on first use and then shared read-only.
const PiiPatternSet& load_pii_spec();
const PiiLabelSet& pii_pattern_labels();

// Detection-profile encoders: a 32-bit big-endian byte length then the bytes; a 32-bit big-endian count.
void profile_field_u32(std::string& buffer, std::string_view bytes);
void profile_count_u32(std::string& buffer, std::uint64_t count);

} // namespace redaction_core::detect
