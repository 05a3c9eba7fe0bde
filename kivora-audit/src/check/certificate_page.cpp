/*
 * Lays out a one-page PDF certificate for a check result. build_check_certificate first passes the
 * verdict through a gate, then writes text down the page through CertificatePage, and finally
 * hands the collected drawing operations to assemble_certificate_pdf, which wraps them in a
 * minimal document. The page object carries the shared state: the current baseline y, the lower
 * limit bottom, the overflow flag and the operations. Calls to write_line therefore have to run in
 * reading order, because each successful line moves y down for the next one.
 */
#include "kivora_audit/check/certificate_page.hpp"

#include "base/utf.hpp"
#include "kivora_audit/report_view/verdict_gate.hpp"
#include "saprel/document.hpp"
#include "saprel/writer.hpp"

#include <utility>

namespace kivora_seal::check {
namespace {

namespace rv = report_view;
using saprel::PdfObject;

// Positions are in PDF points, 72 to the inch, measured from the lower left corner of the page.
// The overflow notice at 104 and the footer at 72 lie below the body limit of 108 that
// build_check_certificate sets, so body text written by write_line does not run into them.
constexpr float kLeft = 72;
constexpr float kFooterBaseline = 72;
constexpr float kOverflowBaseline = 104;

saprel::ContentOperation op(std::string_view name, saprel::Array operands) {
    return saprel::new_operation(name, std::move(operands));
}

saprel::Dictionary dictionary(std::vector<std::pair<std::string_view, PdfObject>> entries) {
    saprel::Dictionary d;
    for (auto& [key, value] : entries)
        d.set(key, std::move(value));
    return d;
}

} // namespace

// The blocking flag changes the wording for needs_review alone. A state outside the listed ones
// falls through to "Cannot Verify", so an unexpected value can't be printed as a pass.
std::string_view verdict_text(rv::CheckState state, bool blocking) {
    switch (state) {
    case rv::CheckState::safe_to_send:
        return "Safe to Send";
    case rv::CheckState::needs_review:
        return blocking ? "Needs Review - problems found" : "Needs Review";
    case rv::CheckState::cannot_verify:
        break;
    }
    return "Cannot Verify";
}

// first_leading sets the gap before the first piece of the whole group, not of each line; the
// later pieces follow at 12, which is the step write_line itself uses at size 9. An empty group
// writes nothing and leaves y where it was.
void write_wrapped_pieces(CertificatePage& page, const rv::ResultLines& lines, float first_leading) {
    bool first_piece = true;
    for (const rv::ResultLine& line : lines) {
        std::string text;
        std::size_t pos = 0;
        while (pos < line.text.size()) {
            const std::size_t start = pos;
            const char32_t c = kivora_base::next_code_point_lossy(line.text, pos);
            // The en dash has to be replaced before the text reaches to_printable_ascii, which
            // would turn it into a question mark. "3–5" is printed as "3-5" and not as "3?5".
            if (c == 0x2013)
                text += '-';
            else
                text.append(line.text, start, pos - start);
        }
        // Wrapping at 92 keeps the pieces under the 100 that write_line allows at size 9, so
        // write_line does not break them a second time.
        for (const std::string& piece : wrap_words(text, 92)) {
            page.write_line(false, 9, first_piece ? first_leading : 12, piece);
            first_piece = false;
        }
    }
}

void write_result_sections(CertificatePage& page, const rv::CheckResult& result) {
    const std::pair<std::string_view, const rv::ResultLines*> sections[] = {
        {"Why", &result.reasons},
        {"Problems found", &result.problems},
        {"Review", &result.review},
        {"What was checked", &result.checked},
        {"Could not be checked", &result.notChecked},
        {"Information (does not affect the result)", &result.information},
        {"Decisions recorded", &result.decisions},
    };
    for (const auto& [heading, lines] : sections) {
        // Skipping an empty list here also drops its heading, so no title stands without lines
        // under it.
        if (lines->empty()) continue;
        page.write_line(true, 11, 22, heading);
        for (const rv::ResultLine& line : *lines)
            page.write_line(false, 9, 13, "- " + line.text + page_suffix(line));
    }
}

// Fills lines greedily and collapses runs of white space into one space. With width 5, "aa bb cc"
// gives "aa bb", since 2+1+2 is 5, and then "cc", since 5+1+2 is 8. Width counts bytes, not
// characters. A word longer than the width is not split but gets a line of its own, and empty or
// blank text still gives one empty line.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string current;
    bool has_word = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Skip white space, then take one word.
        std::size_t start = pos;
        while (pos < text.size()) {
            // The decoder advances next, and pos follows only if the code point belongs to the
            // current run, so the character that ends a run is left for the following loop.
            std::size_t next = pos;
            if (!kivora_base::is_unicode_white_space(kivora_base::next_code_point_lossy(text, next))) break;
            pos = next;
        }
        start = pos;
        while (pos < text.size()) {
            std::size_t next = pos;
            if (kivora_base::is_unicode_white_space(kivora_base::next_code_point_lossy(text, next))) break;
            pos = next;
        }
        // No word follows when the text ends in white space; without this exit an empty word would
        // be added and leave a trailing space or line.
        if (pos == start) break;
        const std::string_view word = text.substr(start, pos - start);
        if (has_word && current.size() + 1 + word.size() <= width) {
            current += ' ';
            current += word;
        } else {
            if (has_word) lines.push_back(std::move(current));
            current = std::string(word);
            has_word = true;
        }
    }
    lines.push_back(std::move(current));
    return lines;
}

// Replaces each code point outside 0x20 to 0x7E with one question mark, so a two-byte "é" gives
// one mark, not two. Tabs and line breaks are replaced as well.
std::string to_printable_ascii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = kivora_base::next_code_point_lossy(text, pos);
        out += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '?';
    }
    return out;
}

// Gives an empty string when the page list is absent or empty; pages 2 and 5 give " (page 2, 5)".
std::string page_suffix(const rv::ResultLine& line) {
    if (!line.pages || line.pages->empty()) return {};
    std::string out = " (page ";
    for (std::size_t i = 0; i < line.pages->size(); ++i) {
        if (i != 0) out += ", ";
        out += std::to_string((*line.pages)[i]);
    }
    return out + ")";
}

// Draws at a fixed baseline without wrapping, without testing bottom and without moving y, which
// is what lets the notice and footer sit below the body.
void CertificatePage::write_at(bool bold, float size, float baseline, std::string_view text) {
    operations.push_back(op("BT", {}));
    operations.push_back(op("Tf", {PdfObject::name(bold ? "F2" : "F1"), PdfObject::real(size)}));
    operations.push_back(op("Td", {PdfObject::real(kLeft), PdfObject::real(baseline)}));
    operations.push_back(op("Tj", {PdfObject::string(to_printable_ascii(text))}));
    operations.push_back(op("ET", {}));
}

void CertificatePage::write_line(bool bold, float size, float leading, std::string_view text) {
    const auto lines = wrap_words(text, size > 9 ? 80 : 100);
    float step = leading;
    for (const std::string& line : lines) {
        // The limit is tested before y changes, so a line that does not fit is not drawn and y
        // keeps the last used baseline. Lines of the same text that were already drawn stay. A
        // text of two lines at size 9 with leading 18 moves y by 18 and then by 12.
        const float next = y - step;
        if (next < bottom) {
            overflow = true;
            return;
        }
        y = next;
        write_at(bold, size, y, line);
        step = size + 3;
    }
}

void CertificatePage::write_plain_line(bool bold, float size, float leading, std::string_view text) {
    y -= leading;
    write_at(bold, size, y, text);
}

std::expected<std::vector<std::uint8_t>, std::string>
assemble_certificate_pdf(const std::vector<saprel::ContentOperation>& operations) {
    auto content = saprel::encode_content(saprel::PdfContent{operations});
    if (!content) return std::unexpected("encode content: " + content.error().message());
    saprel::PdfDocument doc = saprel::new_document();
    doc.version = "1.5";
    doc.reference_table.kind = saprel::XrefKind::CrossReferenceTable;
    const auto insert = [&doc](PdfObject object) -> std::expected<saprel::ObjectId, std::string> {
        auto id = saprel::insert_new_object(doc, std::move(object));
        if (!id) return std::unexpected("save certificate: " + id.error().message());
        return *id;
    };
    // Page and page tree refer to each other, so the tree's number is reserved with a null object
    // first and its content is set once the page has its own number.
    auto pages = insert(PdfObject::null()); // filled last
    auto regular = insert(dictionary({{"Type", PdfObject::name("Font")},
                                      {"Subtype", PdfObject::name("Type1")},
                                      {"BaseFont", PdfObject::name("Helvetica")}}));
    auto bold = insert(dictionary({{"Type", PdfObject::name("Font")},
                                   {"Subtype", PdfObject::name("Type1")},
                                   {"BaseFont", PdfObject::name("Helvetica-Bold")}}));
    if (!pages || !regular || !bold)
        return std::unexpected(std::string("save certificate: no object number"));
    // The names F1 and F2 have to match those that write_at selects, or the text would refer to a
    // font the page does not define.
    auto resources = insert(dictionary(
        {{"Font", PdfObject(dictionary({{"F1", PdfObject(*regular)}, {"F2", PdfObject(*bold)}}))}}));
    saprel::Stream stream;
    stream.allows_compression = false;
    saprel::stream_set_content(stream, std::move(*content));
    auto contents = insert(PdfObject(std::move(stream)));
    if (!resources || !contents) return std::unexpected(std::string("save certificate: no object number"));
    auto page = insert(
        dictionary({{"Type", PdfObject::name("Page")},
                    {"Parent", PdfObject(*pages)},
                    {"MediaBox", PdfObject(saprel::Array{PdfObject::integer(0), PdfObject::integer(0),
                                                         PdfObject::integer(612), PdfObject::integer(792)})},
                    {"Contents", PdfObject(*contents)},
                    {"Resources", PdfObject(*resources)}}));
    if (!page) return std::unexpected(page.error());
    auto root = insert(dictionary({{"Type", PdfObject::name("Catalog")}, {"Pages", PdfObject(*pages)}}));
    if (!root) return std::unexpected(root.error());
    doc.objects[*pages] = PdfObject(dictionary({{"Type", PdfObject::name("Pages")},
                                                {"Kids", PdfObject(saprel::Array{PdfObject(*page)})},
                                                {"Count", PdfObject::integer(1)}}));
    doc.trailer.set("Root", PdfObject(*root));
    saprel::Bytes out;
    if (auto saved = saprel::save_document(doc, out); !saved)
        return std::unexpected("save certificate: " + saved.error().message);
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

std::expected<std::vector<std::uint8_t>, std::string>
build_check_certificate(const rv::CheckResult& result, bool verified_blocking, rv::CheckState verified_state,
                        std::string_view file_name, std::string_view report_sha256,
                        std::string_view key_fingerprint) {
    // The gate runs before anything is drawn, so a refusal returns its error and no PDF. The
    // result line below prints the verified state and blocking flag, not those in result.
    if (auto gate =
            rv::require_verified_verdict(verified_blocking, verified_state, result.blocking, result.state);
        !gate)
        return std::unexpected(gate.error());
    CertificatePage page;
    page.bottom = 108;
    page.write_line(true, 20, 24, "Kivora Check Certificate");
    page.write_line(true, 15, 30, "Result: " + std::string(verdict_text(verified_state, verified_blocking)));
    page.write_line(false, 10, 16, result.summary);
    page.write_line(
        false, 9, 18,
        "This certificate records that Kivora " + result.kivoraVersion + " checked the file below at " +
            result.checkedAt +
            ", and that the sealed check report with the SHA-256 below describes that file. The check "
            "did not change the file. It does not attest that the file contains no other sensitive "
            "information, or who ran the check.");
    page.write_line(true, 12, 26, "File");
    page.write_line(false, 10, 16, "Name: " + std::string(file_name));
    page.write_line(false, 10, 14,
                    "Pages: " + std::to_string(result.pagesTotal) + " (" + std::to_string(result.pagesRead) +
                        " read) | Size: " + std::to_string(result.sizeBytes) + " bytes");
    page.write_line(false, 9, 16, "File SHA-256:");
    page.write_line(false, 9, 12, result.sha256);
    page.write_line(false, 9, 16, "Sealed check report SHA-256:");
    page.write_line(false, 9, 12, report_sha256);
    page.write_line(false, 9, 16,
                    "Report seal key fingerprint (compare out of band): " + std::string(key_fingerprint));
    for (const rv::ResultLine& line : result.sealKey)
        page.write_line(false, 9, 14, line.text);
    write_wrapped_pieces(page, result.ocrLayer, 16);
    write_result_sections(page, result);
    // This test has to come after the last write_line call, since any of them can set the flag.
    if (page.overflow)
        page.write_at(true, 9, kOverflowBaseline,
                      "More lines than fit here: the sealed check report lists them all.");
    page.write_at(false, 8, kFooterBaseline,
                  "Produced by Kivora " + result.kivoraVersion +
                      ". Generated locally; nothing left this machine.");
    return assemble_certificate_pdf(page.operations);
}

} // namespace kivora_seal::check
