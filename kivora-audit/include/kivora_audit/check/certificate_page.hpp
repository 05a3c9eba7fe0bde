#pragma once
// One-page certificates: a US Letter page of plain text in the standard fonts Helvetica (F1) and
// Helvetica-Bold (F2), laid out line by line from the top, built directly as seven PDF objects with no
// embedded font. Widths are controlled only by byte counts: no font metrics are measured.

#include "kivora_audit/report_view/check_result.hpp"
#include "saprel/content.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::check {

// The words of text (split at Unicode white space) filled greedily into lines of at most width bytes of
// UTF-8; a longer word stands alone. An empty or all-white text gives one empty line.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width);

// U+0020 to U+007E kept as they are (the content encoder escapes "(", ")" and "\"); every other character
// becomes "?".
std::string to_printable_ascii(std::string_view text);

// " (page 3, 7)" for a line with pages, else empty.
std::string page_suffix(const report_view::ResultLine& line);

struct CertificatePage {
    float y = 720;
    float bottom = 108;
    bool overflow = false;
    std::vector<saprel::ContentOperation> operations;

    // Wraps text (80 bytes above 9 points, 100 otherwise) and places the lines that fit: the first moves
    // down by leading, each further one by size + 3. A line that would fall below bottom sets overflow and
    // ends the text there, leaving y where it was.
    void write_line(bool bold, float size, float leading, std::string_view text);
    // Moves down by leading and places the text whole, wherever that is.
    void write_plain_line(bool bold, float size, float leading, std::string_view text);
    // Places one line at a fixed baseline (y is not changed).
    void write_at(bool bold, float size, float baseline, std::string_view text);
};

// The verdict as a certificate prints it: "Safe to Send", "Needs Review - problems found" (blocking),
// "Needs Review" or "Cannot Verify".
std::string_view verdict_text(report_view::CheckState state, bool blocking);

// Each line with its en dashes printed as "-", wrapped at 92 bytes, one 9-point line per piece: the first
// piece of all moves down by first_leading, every later one by 12.
void write_wrapped_pieces(CertificatePage& page, const report_view::ResultLines& lines, float first_leading);

// The result's seven sections, each non-empty one under its heading ("Why", "Problems found", "Review",
// "What was checked", "Could not be checked", "Information (does not affect the result)", "Decisions
// recorded"), one "- " line each with its page suffix.
void write_result_sections(CertificatePage& page, const report_view::CheckResult& result);

// The finished file: version 1.5, the pages node, two fonts, resources, contents, page and catalog.
// Errors: "encode content: " or "save certificate: " and the object layer's text.
std::expected<std::vector<std::uint8_t>, std::string>
assemble_certificate_pdf(const std::vector<saprel::ContentOperation>& operations);

// The Check Certificate of a result, issued only when the result states the verdict its sealed report
// was verified to record.
std::expected<std::vector<std::uint8_t>, std::string>
build_check_certificate(const report_view::CheckResult& result, bool verified_blocking,
                        report_view::CheckState verified_state, std::string_view file_name,
                        std::string_view report_sha256, std::string_view key_fingerprint);

} // namespace kivora_seal::check
