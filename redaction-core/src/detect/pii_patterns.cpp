/*
 * Turns an embedded JSON table into compiled regular expressions and a set of labels. Small record
 * readers decode the text into plain structs, and compile_pii_spec makes one entry, in file order,
 * from each pattern whose surfaces admit the engine. collect_pii_labels parses the same text on
 * its own path and looks only at labels. The two accessors at the end keep their results in
 * function-local statics, so the work is done on first use and a failure goes to
 * stop_on_build_defect. The remaining helpers append length-prefixed fields to a byte buffer.
 */
#include "redaction_core/detect/pii_patterns.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "build_defect.hpp"

namespace redaction_core::detect {

namespace {

constexpr unsigned char kPatternFile[] = {
#include "pii_patterns_data.inc"
};

// An absent member has a meaning here: no region inherits the kind's region, no surfaces means no
// restriction, and no flags means case-sensitive.
struct SpecPattern {
    std::string re;
    std::optional<std::string> flags;
    std::optional<std::string> region;
    std::optional<std::vector<std::string>> surfaces;
};

struct SpecKind {
    std::string kind;
    std::optional<std::string> region;
    std::optional<std::string> checksum;
    std::optional<std::vector<std::string>> surfaces;
    std::vector<SpecPattern> patterns;
};

// Unknown members have to be ignored because the table also carries members such as label, which
// read_kind does not read and collect_pii_labels picks up separately.
constexpr kivora_base::RecordOptions kSpecRecord{kivora_base::UnknownMembers::ignore, false};

std::expected<SpecPattern, kivora_base::JsonError> read_pattern(const kivora_base::JsonValue& v) {
    kivora_base::RecordReader r(v, "SpecPattern", kSpecRecord);
    SpecPattern p;
    p.re = r.required<std::string>("re");
    p.flags = r.optional<std::string>("flags");
    p.region = r.optional<std::string>("region");
    p.surfaces = r.optional<std::vector<std::string>>("surfaces");
    // The reads above are checked once, at finish, so p may be returned only after this test has
    // passed.
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return p;
}

std::expected<SpecKind, kivora_base::JsonError> read_kind(const kivora_base::JsonValue& v) {
    kivora_base::RecordReader r(v, "SpecKind", kSpecRecord);
    SpecKind k;
    k.kind = r.required<std::string>("kind");
    k.region = r.optional<std::string>("region");
    k.checksum = r.optional<std::string>("checksum");
    k.surfaces = r.optional<std::vector<std::string>>("surfaces");
    k.patterns = r.required<std::vector<SpecPattern>>("patterns", [](const kivora_base::JsonValue& a) {
        return kivora_base::decode_json_array<SpecPattern>(a, read_pattern);
    });
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return k;
}

std::expected<std::vector<SpecKind>, kivora_base::JsonError> read_spec(std::string_view text) {
    auto parsed = kivora_base::parse_json(text);
    if (!parsed) return std::unexpected(parsed.error());
    kivora_base::RecordReader r(*parsed, "Spec", kSpecRecord);
    auto kinds = r.required<std::vector<SpecKind>>("kinds", [](const kivora_base::JsonValue& a) {
        return kivora_base::decode_json_array<SpecKind>(a, read_kind);
    });
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return kinds;
}

// An absent list admits the engine, but a list that is present has to name it, so an empty list
// excludes it.
bool for_engine(const std::optional<std::vector<std::string>>& surfaces) {
    return !surfaces || std::ranges::find(*surfaces, "engine") != surfaces->end();
}

// The match is exact and case-sensitive. "US" gives nullopt, which compile_pii_spec turns into an
// error instead of falling back to generic.
std::optional<PiiRegion> region_named(std::string_view name) {
    if (name == "generic") return PiiRegion::generic;
    if (name == "us") return PiiRegion::us;
    if (name == "au") return PiiRegion::au;
    return std::nullopt;
}

} // namespace

std::string_view pii_region_name(PiiRegion region) {
    switch (region) {
    case PiiRegion::us:
        return "us";
    case PiiRegion::au:
        return "au";
    // Leaving the switch also gives a value outside the enumerators a defined result, the same as
    // generic.
    case PiiRegion::generic:
        break;
    }
    return "generic";
}

// The length comes from sizeof, so the view covers exactly the included bytes and does not depend
// on a terminating zero.
std::string_view pii_patterns_json() {
    return {reinterpret_cast<const char*>(kPatternFile), sizeof kPatternFile};
}

// Gives either the complete set or the text of the first failure, never a partial set. Entries
// keep file order, which matters to callers that look up the first pattern of a kind.
std::expected<PiiPatternSet, std::string> compile_pii_spec(std::string_view file_text) {
    auto spec = read_spec(file_text);
    if (!spec) return std::unexpected(std::string("pii-patterns.json must parse"));
    PiiPatternSet set;
    for (const SpecKind& kind : *spec) {
        if (!for_engine(kind.surfaces)) continue;
        // A region is settled in three steps: the pattern's own, then the kind's, then generic. In
        // a kind marked "au", a pattern without a region becomes au and one marked "us" stays us.
        const std::string kind_region = kind.region.value_or("generic");
        DigitValidator validator = nullptr;
        // The checksum is resolved once per kind and shared by its patterns. An unknown name fails
        // the load even if no pattern of the kind is meant for the engine.
        if (kind.checksum) {
            auto named = validator_named(*kind.checksum);
            if (!named)
                return std::unexpected(
                    fmt::format("unknown checksum '{}' for kind '{}'", *kind.checksum, kind.kind));
            validator = *named;
        }
        for (const SpecPattern& pattern : kind.patterns) {
            // A pattern for other surfaces is passed over before its region or regex is examined,
            // so it cannot make the load fail.
            if (!for_engine(pattern.surfaces)) continue;
            const std::string region_text = pattern.region.value_or(kind_region);
            const auto region = region_named(region_text);
            if (!region)
                return std::unexpected(
                    fmt::format("unknown region '{}' for kind '{}'", region_text, kind.kind));
            const bool caseless = pattern.flags && pattern.flags->find('i') != std::string::npos;

            // A view into pattern.re, cut at the edges while the source stays whole for the full
            // regex. For \bAB\d{3}\b it ends as AB\d{3} with both anchor flags set.
            std::string_view relaxed = pattern.re;
            bool leading = false, trailing = false;
            if (relaxed.starts_with("\\b")) {
                relaxed.remove_prefix(2);
                leading = true;
            }
            if (relaxed.ends_with("\\b")) {
                relaxed.remove_suffix(2);
                trailing = true;
            }
            // This search has to follow the two cuts above, otherwise the permitted edge anchors
            // would be rejected as well.
            if (relaxed.find("\\b") != std::string_view::npos)
                return std::unexpected(fmt::format(
                    "pattern for kind '{}' ('{}') has a \\b anchor that is not at the very start/end — "
                    "detect_dual_pass's pass-2 boundary relaxation only strips/relaxes EDGE anchors; a "
                    "mid-pattern \\b needs its own review before this assumption can be extended to it",
                    kind.kind, pattern.re));

            const RegexOptions options{RegexMode::bytes, caseless};
            auto full = Regex::compile(pattern.re, options);
            if (!full)
                return std::unexpected(fmt::format("bad regex for kind '{}': {}", kind.kind, full.error()));
            auto relaxed_regex = Regex::compile(relaxed, options);
            if (!relaxed_regex)
                return std::unexpected(
                    fmt::format("bad relaxed regex for kind '{}': {}", kind.kind, relaxed_regex.error()));
            // The group keeps an alternation whole: x|y without it would read as "^x or y$" and
            // accept text that merely starts with x.
            auto anchored = Regex::compile("^(?:" + pattern.re + ")$", options);
            if (!anchored) return std::unexpected(std::string("anchored pattern compiles"));

            // The flags are written into full_source as a prefix, so two patterns with the same
            // text but different case handling keep different sources.
            CompiledPattern compiled{
                .kind = kind.kind,
                .checksum = kind.checksum,
                .full_source = (caseless ? "(?i-u)" : "(?-u)") + pattern.re,
                .full = std::move(*full),
                .relaxed = std::move(*relaxed_regex),
                .anchored = std::move(*anchored),
                .validator = validator,
                .leading_anchor = leading,
                .trailing_anchor = trailing,
                .region = *region,
            };
            set.push_back(std::move(compiled));
        }
    }
    return set;
}

// Labels are gathered from every object in kinds that has a string label, whatever its surfaces.
// Only text that does not parse is an error; a root that is no object, or kinds that is no array,
// gives an empty set.
std::expected<PiiLabelSet, std::string> collect_pii_labels(std::string_view file_text) {
    auto parsed = kivora_base::parse_json(file_text);
    if (!parsed)
        return std::unexpected(
            std::string("pii-patterns.json is compiled in and parsed by redaction-core's own tests"));
    PiiLabelSet labels;
    const kivora_base::JsonValue* kinds = parsed->is_object() ? parsed->find("kinds") : nullptr;
    if (kinds == nullptr || !kinds->is_array()) return labels;
    for (const kivora_base::JsonValue& kind : kinds->as_array()) {
        const kivora_base::JsonValue* label = kind.is_object() ? kind.find("label") : nullptr;
        if (label != nullptr && label->is_string()) labels.insert(label->as_string());
    }
    return labels;
}

// The static is initialised once even with concurrent first callers, and the returned reference
// stays valid while the program runs normally.
const PiiPatternSet& load_pii_spec() {
    static const PiiPatternSet set = [] {
        auto compiled = compile_pii_spec(pii_patterns_json());
        if (!compiled) stop_on_build_defect(compiled.error());
        return std::move(*compiled);
    }();
    return set;
}

const PiiLabelSet& pii_pattern_labels() {
    static const PiiLabelSet labels = [] {
        auto collected = collect_pii_labels(pii_patterns_json());
        if (!collected) stop_on_build_defect(collected.error());
        return std::move(*collected);
    }();
    return labels;
}

// The length goes first so that neighbouring fields cannot run together: "ab","c" and "a","bc"
// give different buffers. "abc" is written as 00 00 00 03 61 62 63.
void profile_field_u32(std::string& buffer, std::string_view bytes) {
    if (bytes.size() > 0xFFFFFFFFull) stop_on_build_defect("a profile field is far below 4 GiB");
    profile_count_u32(buffer, bytes.size());
    buffer.append(bytes);
}

// Writes four bytes, highest first, whatever the machine's byte order: 258 becomes 00 00 01 02.
// The shift is signed so that the loop can end at -8.
void profile_count_u32(std::string& buffer, std::uint64_t count) {
    if (count > 0xFFFFFFFFull) stop_on_build_defect("a profile holds far fewer than 2^32 items");
    for (int shift = 24; shift >= 0; shift -= 8)
        buffer.push_back(static_cast<char>((count >> shift) & 0xFF));
}

} // namespace redaction_core::detect
