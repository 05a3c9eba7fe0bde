/*
 * Decides whether a version text orders below kSignPathGateVersion under semantic-version
 * precedence. The text is trimmed, parsed strictly into numbers and pre-release identifiers, then
 * compared with a reference parsed once. Text that does not parse counts as before the gate, so a
 * caller gets the cautious answer for an unreadable version.
 */
#include "kivora_audit/sign_path_gate.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivora_seal {

namespace {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    // Views into the parsed text, which must outlive this value. Empty means a release without a
    // pre-release part.
    std::vector<std::string_view> pre;
};

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> numeric_part(std::string_view s) {
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop cannot
    // overflow. "0" passes while "01" does not.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s)
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    return v;
}

bool identifier_ok(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Gives at least one part, and keeps empty ones: "1..2" yields "1", "" and "2". The callers reject
// the empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        parts.push_back(
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::optional<SemVer> parse_semver(std::string_view text) {
    // Build metadata goes first because it may hold a hyphen: in "1.0.0+a-b" the hyphen would
    // otherwise start a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split_dots(text.substr(plus + 1)))
            if (!identifier_ok(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemVer v;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = split_dots(text.substr(dash + 1));
        // Numeric identifiers with a leading zero are refused here, which compare_identifiers
        // relies on.
        for (auto id : v.pre)
            if (!identifier_ok(id) || (all_digits(id) && !numeric_part(id))) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    const auto major = numeric_part(core[0]), minor = numeric_part(core[1]), patch = numeric_part(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Negative, zero or positive as a orders below, equal to or above b (build metadata ignored).
int compare_identifiers(std::string_view a, std::string_view b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Without leading zeros the longer number is the larger, so "9" orders below "10", where a
        // plain text comparison would reverse them.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b);
    }
    if (an != bn) return an ? -1 : 1;
    return a.compare(b);
}

int compare(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release outranks its own pre-releases: 1.0.0-rc is below 1.0.0.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (const int c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
    // With equal leading identifiers the shorter list is lower: alpha is below alpha.1.
    if (a.pre.size() == b.pre.size()) return 0;
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::string_view trim(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

bool sealed_before_sign_path_gate(std::string_view version) {
    version = trim(version);
    if (version.empty()) return true;
    const auto parsed = parse_semver(version);
    if (!parsed) return true;
    // Parsed on the first call and then kept. The constant must be a valid version, since the
    // result is dereferenced without a check.
    static const SemVer reference = *parse_semver(kSignPathGateVersion);
    return compare(*parsed, reference) < 0;
}

} // namespace kivora_seal
