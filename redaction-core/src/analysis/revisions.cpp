/*
 * Checks that a PDF holds exactly one revision. scan_revisions finds the header, cuts the view at
 * a trailing seal line, reads the final startxref tail backwards from %%EOF, inspects the section
 * its offset names for links to older data, and last counts the complete terminators in the whole
 * view. The first step that fails ends the scan with a message; the flag beside it is true where
 * /Prev or several terminators were seen. The order matters, since section checks index by an
 * offset that earlier steps have bounded.
 */
#include "redaction_core/analysis/revisions.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "redaction_core/detect/prior_scan/find_bytes.hpp"
#include "saprel/char_class.hpp"
#include "saprel/parser.hpp"

namespace redaction_core::engine {
namespace {

using detect::find_bytes;

// The leading line feed is part of the marker, so a seal counts only at the start of a line and
// the cut falls just before that line feed.
constexpr std::string_view kSealMarker = "\n%%KIVORA-SEAL ";
// UINT64_MAX has 20 digits, so a longer run is refused before parsing; a 20-digit run can still
// overflow, which read_u64 catches.
constexpr std::size_t kMaxOffsetDigits = 20;
constexpr std::size_t kMaxSealVersion = 8;
// Readers look for the header in the file's first 1024 bytes, "%PDF-" and its version ("1.7") within them.
constexpr std::size_t kHeaderWindow = 1024;
constexpr std::size_t kHeaderWithVersion = 8;

bool is_version_char(char c) {
    return saprel::is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.';
}

// Returns bytes.size() when only white space is left. Callers subtract the result from
// bytes.size(), so `at` must not start beyond the end or that subtraction would wrap.
std::size_t skip_white(std::string_view bytes, std::size_t at) {
    while (at < bytes.size() && saprel::is_pdf_white_space(bytes[at]))
        ++at;
    return at;
}

std::size_t skip_digits(std::string_view bytes, std::size_t at) {
    while (at < bytes.size() && saprel::is_ascii_digit(bytes[at]))
        ++at;
    return at;
}

// Decimal digits as an unsigned 64-bit number; none on overflow.
std::optional<std::uint64_t> read_u64(std::string_view digits) {
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the sum cannot wrap. With value 1844674407370955161, d = 5
        // gives exactly UINT64_MAX and passes, while d = 6 lowers the limit to 1844674407370955160
        // and is refused.
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

RevisionScanFailure fail(std::string message, bool found = false) {
    return RevisionScanFailure{std::move(message), found};
}

// The length of the scanned part: the position of the line feed of the last valid seal line marker, or
// the whole file.
std::size_t scanned_length(std::string_view bytes) {
    // Without this guard the unsigned start position of the loop below would wrap for a short
    // input.
    if (bytes.size() < kSealMarker.size()) return bytes.size();
    // Walks from the last place a marker fits down to 0, so the last valid marker wins and a
    // malformed one only moves the search further back.
    for (std::size_t at = bytes.size() - kSealMarker.size() + 1; at-- > 0;) {
        if (bytes[at] != '\n' || bytes.compare(at, kSealMarker.size(), kSealMarker) != 0) continue;
        std::size_t p = at + kSealMarker.size();
        const std::size_t token_start = p;
        while (p < bytes.size() && p - token_start < kMaxSealVersion + 1 && is_version_char(bytes[p]))
            ++p;
        const std::size_t token = p - token_start;
        // The version token needs one to eight characters and then a space. The loop above stops
        // at nine, enough to show that a token is too long.
        if (token >= 1 && token <= kMaxSealVersion && p < bytes.size() && bytes[p] == ' ') return at;
    }
    return bytes.size();
}

// An indirect object header at the start of `bytes` (number, generation, "obj"); its length up to and
// including "obj".
std::optional<std::size_t> parse_object_header(std::string_view bytes) {
    // For "12 0 obj<<" the result is 8, just past "obj". Both numbers need at least one digit and
    // white space after them.
    std::size_t p = skip_digits(bytes, 0);
    if (p == 0 || p >= bytes.size() || !saprel::is_pdf_white_space(bytes[p])) return std::nullopt;
    const std::size_t gen = skip_white(bytes, p);
    p = skip_digits(bytes, gen);
    if (p == gen || p >= bytes.size() || !saprel::is_pdf_white_space(bytes[p])) return std::nullopt;
    p = skip_white(bytes, p);
    if (bytes.size() - p < 3 || bytes.compare(p, 3, "obj") != 0) return std::nullopt;
    p += 3;
    // Keeps a longer word such as "object" from passing as "obj"; the end of the input is
    // accepted.
    if (p < bytes.size() && bytes[p] != '<' && !saprel::is_pdf_white_space(bytes[p])) return std::nullopt;
    return p;
}

// Every position of the keywords the terminator test looks up, found in one pass on first use (files whose
// terminators all point at classic tables never need it), so that testing many terminators stays linear in
// the file size however their offsets overlap.
struct KeywordIndex {
    // A view, not a copy: the positions below are valid for this view alone, and its bytes must
    // outlive the index.
    std::string_view bytes;
    bool built = false;
    std::vector<std::size_t> stream{};
    std::vector<std::size_t> xref_type{};

    void build() {
        if (built) return;
        built = true;
        collect(bytes, "stream", stream);
        collect(bytes, "/XRef", xref_type);
    }

    static void collect(std::string_view bytes, std::string_view keyword, std::vector<std::size_t>& out) {
        // Plain substring search, so "endstream" also yields a "stream" position. Positions are
        // added in ascending order, which the binary search in first_from needs.
        for (std::size_t at = bytes.find(keyword); at != std::string_view::npos;
             at = bytes.find(keyword, at + 1)) {
            out.push_back(at);
        }
    }

    // The first position of the keyword at or after `from`.
    static std::optional<std::size_t> first_from(const std::vector<std::size_t>& positions,
                                                 std::size_t from) {
        const auto it = std::ranges::lower_bound(positions, from);
        return it == positions.end() ? std::nullopt : std::optional<std::size_t>(*it);
    }
};

// The bytes at `offset` (after white space) start a cross-reference table or an xref stream object.
bool points_at_xref(std::string_view bytes, std::uint64_t offset, KeywordIndex& index) {
    // The caller must have checked that offset is below bytes.size(); that also makes the
    // narrowing cast lossless.
    const std::size_t at = skip_white(bytes, static_cast<std::size_t>(offset));
    if (bytes.size() - at >= 4 && bytes.compare(at, 4, "xref") == 0) return true;
    const auto header = parse_object_header(bytes.substr(at));
    if (!header) return false;
    index.build();
    const std::size_t dictionary = at + *header;
    const auto stream = KeywordIndex::first_from(index.stream, dictionary);
    if (!stream) return false;
    // "/XRef" wholly between the header and "stream".
    const auto xref = KeywordIndex::first_from(index.xref_type, dictionary);
    // 5 is the length of "/XRef". With the header ending at 10 and "stream" at 40, "/XRef" at 20
    // passes, while one at 60 belongs to later data and fails.
    return xref && *xref + 5 <= *stream;
}

// Whether a complete revision terminator starts at the "startxref" keyword at `keyword`.
bool is_revision_terminator(std::string_view bytes, std::size_t keyword, KeywordIndex& index) {
    // 9 is the length of "startxref". From here the test reads forwards: digits, white space,
    // %%EOF, then the target of the offset, so the keyword alone in other data does not count.
    const std::size_t digits = skip_white(bytes, keyword + 9);
    const std::size_t end = skip_digits(bytes, digits);
    if (end == digits || end - digits > kMaxOffsetDigits) return false;
    const auto offset = read_u64(bytes.substr(digits, end - digits));
    if (!offset) return false;
    if (end >= bytes.size() || !saprel::is_pdf_white_space(bytes[end])) return false;
    const std::size_t eof = skip_white(bytes, end);
    if (bytes.size() - eof < 5 || bytes.compare(eof, 5, "%%EOF") != 0) return false;
    // Must come before points_at_xref, which indexes by the offset unchecked.
    if (*offset >= bytes.size()) return false;
    return points_at_xref(bytes, *offset, index);
}

} // namespace

std::optional<std::size_t> header_offset(std::string_view file) {
    const std::size_t at = file.substr(0, kHeaderWindow).find("%PDF-");
    // The version has to fit in the window too: a header at 1016 ends at 1024 and is accepted, one
    // at 1017 is not.
    if (at == std::string_view::npos || at + kHeaderWithVersion > kHeaderWindow) return std::nullopt;
    return at;
}

std::expected<void, RevisionScanFailure> scan_revisions(std::string_view file) {
    const auto header = header_offset(file);
    if (!header) {
        return std::unexpected(
            fail(file.size() >= 5 && file.find("%PDF-") != std::string_view::npos
                     ? "the %PDF- header does not start within the file's first 1024 bytes, "
                       "so readers differ on where its offsets count from"
                     : "file does not start with the %PDF- header"));
    }
    // Offsets count from the header, as readers count them when bytes come before it.
    const std::string_view from_header = file.substr(*header);
    // Every offset below indexes this view, which excludes bytes before the header and the seal
    // line with all that follows it.
    const std::string_view bytes = from_header.substr(0, scanned_length(from_header));

    // The tail is read backwards. For "startxref\n1234\n%%EOF\n" end becomes 20, digits_end 14,
    // digits_start 10 and keyword_end 9.
    std::size_t end = bytes.size();
    while (end > 0 && saprel::is_pdf_white_space(bytes[end - 1]))
        --end;
    if (end < 5 || bytes.compare(end - 5, 5, "%%EOF") != 0) {
        return std::unexpected(
            fail("no %%EOF at end of file (truncated file or trailing junk after the final EOF marker)"));
    }
    std::size_t digits_end = end - 5;
    while (digits_end > 0 && saprel::is_pdf_white_space(bytes[digits_end - 1]))
        --digits_end;
    std::size_t digits_start = digits_end;
    while (digits_start > 0 && saprel::is_ascii_digit(bytes[digits_start - 1]))
        --digits_start;
    if (digits_start == digits_end) {
        return std::unexpected(fail("malformed startxref tail: no offset digits before the final %%EOF"));
    }
    if (digits_end - digits_start > kMaxOffsetDigits) {
        return std::unexpected(fail("malformed startxref tail: startxref offset exceeds 20 digits"));
    }
    if (digits_start == 0 || !saprel::is_pdf_white_space(bytes[digits_start - 1])) {
        return std::unexpected(
            fail("malformed startxref tail: no whitespace between startxref and its offset"));
    }
    std::size_t keyword_end = digits_start;
    while (keyword_end > 0 && saprel::is_pdf_white_space(bytes[keyword_end - 1]))
        --keyword_end;
    if (keyword_end < 9 || bytes.compare(keyword_end - 9, 9, "startxref") != 0) {
        return std::unexpected(
            fail("malformed startxref tail: startxref keyword missing before the final %%EOF"));
    }
    const auto offset = read_u64(bytes.substr(digits_start, digits_end - digits_start));
    if (!offset) {
        return std::unexpected(fail("malformed startxref tail: startxref offset overflows usize"));
    }
    // With the header at 0 both ways of counting agree. This runs before the range check below so
    // that an offset counted from the file start gets its own message.
    if (*header > 0) {
        // An offset that reads only when counted from the first byte of the file: readers that count from
        // the header and readers that do not read different sections.
        KeywordIndex from_start{file};
        // Each view needs its own index, because the same byte has a different position in each.
        KeywordIndex counted{bytes};
        const bool from_header_reads = *offset < bytes.size() && points_at_xref(bytes, *offset, counted);
        if (!from_header_reads && *offset < file.size() && points_at_xref(file, *offset, from_start)) {
            return std::unexpected(fail(fmt::format(
                "the startxref offset counts from the start of the file, not from the %PDF- header after {} "
                "bytes before it, so readers differ on where the cross-reference data is",
                *header)));
        }
    }
    if (*offset >= bytes.size()) {
        return std::unexpected(fail(
            fmt::format("startxref offset {} points past end of file ({} bytes)", *offset, bytes.size())));
    }

    // May land on bytes.size() if only white space follows; the section is then empty and fails as
    // neither table nor stream.
    const std::size_t target = skip_white(bytes, static_cast<std::size_t>(*offset));
    const std::string_view section = bytes.substr(target);
    if (section.size() >= 4 && section.starts_with("xref")) {
        const auto trailer = find_bytes(section, "trailer");
        if (!trailer) return std::unexpected(fail("classic xref section has no trailer"));
        const std::string_view after = section.substr(static_cast<std::size_t>(*trailer));
        const auto frame = find_bytes(after, "startxref");
        if (!frame) return std::unexpected(fail("classic xref trailer is not followed by a startxref frame"));
        // Ends at the first startxref after "trailer", so a /Prev further on in the file is not
        // charged to this trailer.
        const std::string_view trailer_text = after.substr(0, static_cast<std::size_t>(*frame));
        if (find_bytes(trailer_text, "/Prev")) {
            return std::unexpected(
                fail("trailer carries /Prev — a prior incremental revision survived", true));
        }
        // Fails without the flag: a hybrid file leaves the question open but does not show an
        // older revision.
        if (find_bytes(trailer_text, "/XRefStm")) {
            return std::unexpected(
                fail("trailer carries /XRefStm — hybrid-reference file, cannot prove single revision"));
        }
    } else {
        const auto header = parse_object_header(section);
        if (!header) {
            return std::unexpected(fail(
                fmt::format("startxref offset {} does not point at an xref table or xref stream", *offset)));
        }
        const auto stream = find_bytes(section.substr(*header), "stream");
        if (!stream) {
            return std::unexpected(
                fail(fmt::format("object at startxref offset {} has no stream keyword", *offset)));
        }
        // The "stream" position was counted from the end of the object header, so it serves as the
        // dictionary's length here.
        const std::string_view dictionary = section.substr(*header, static_cast<std::size_t>(*stream));
        if (!find_bytes(dictionary, "/XRef")) {
            return std::unexpected(fail(fmt::format(
                "startxref does not point at an xref structure (object at offset {} lacks /Type /XRef)",
                *offset)));
        }
        if (find_bytes(dictionary, "/Prev")) {
            return std::unexpected(
                fail("xref stream carries /Prev — a prior incremental revision survived", true));
        }
    }

    // One index serves all terminators, so the keyword pass over the file runs at most once in
    // this loop.
    KeywordIndex index{bytes};
    std::size_t count = 0;
    std::size_t from = 0;
    while (from < bytes.size()) {
        const auto hit = find_bytes(bytes.substr(from), "startxref");
        if (!hit) break;
        // find_bytes searched from `from`, so its result is shifted back to a position in the
        // whole view.
        const std::size_t keyword = from + static_cast<std::size_t>(*hit);
        if (is_revision_terminator(bytes, keyword, index)) ++count;
        from = keyword + 9;
    }
    // The tail checks above looked at the last terminator only; this count also catches earlier
    // ones that no /Prev link mentions.
    if (count == 1) return {};
    if (count == 0) return std::unexpected(fail("no valid revision terminator found in file"));
    return std::unexpected(
        fail(fmt::format("{} revision terminators found — incremental revisions survived", count), true));
}

} // namespace redaction_core::engine
