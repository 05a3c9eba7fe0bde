/*
 * Builds the HTML fragments that surround the body of an audit page, each returned as a string for
 * the caller to append. open_page has to come first and close_page last, because one opens the
 * body element and the other closes it. Both take the variant, which picks the style rules in the
 * first and the footer text in the second, so a page passes the same value twice. The pieces
 * between them share no state and are tied together by the class names in the style constants.
 */
#include "page_frame.hpp"

#include <fmt/format.h>

namespace kivora_seal::audit_html::frame {

namespace {

// Claims that the file is unaltered since sealing, so it fits sealed output alone; scope_note
// picks between this text and the unsealed one.
constexpr std::string_view kScopeNote =
    "This certificate attests that the listed redactions were applied and the data removed, and that this "
    "file is unaltered since sealing. It does not attest that the document contains no other sensitive "
    "information, or to the identity of the person who redacted it.";
constexpr std::string_view kUnsealedScopeNote =
    "This certificate attests that the listed redactions were applied and the data removed. This output is "
    "not sealed, so it does not attest that the file is unaltered since it was written. It does not attest "
    "that the document contains no other sensitive information, or to the identity of the person who "
    "redacted it.";

constexpr std::string_view kReleaseCheckFooter =
    "This report is written locally; nothing about this document leaves your machine.";
constexpr std::string_view kBannerFooter = "Coordinates are PDF user-space points (origin bottom-left). This "
                                           "report is written locally; nothing about this document leaves "
                                           "your machine.";

// The class names here are the ones the functions below write (verdict, badge, scope-note, sub,
// meta, mono), so renaming one means changing both places.
constexpr std::string_view kSharedStyle =
    ":root{color-scheme:light dark}\n"
    "body{font:14px/1.5 system-ui,-apple-system,\"Segoe UI\",Roboto,\"Helvetica Neue\",Arial,sans-serif;"
    "max-width:880px;margin:0 auto;padding:2rem;color:#1f2328;background:#fff}\n"
    "h1{font-size:1.5rem;margin:0 0 .25rem}\n"
    "h2{font-size:.85rem;text-transform:uppercase;letter-spacing:.05em;color:#656d76;"
    "border-bottom:1px solid #d0d7de;padding-bottom:.25rem;margin:2rem 0 .5rem}\n"
    ".sub,.scope-note,.muted,footer{color:#656d76}\n"
    ".scope-note{border-left:3px solid #d0d7de;padding-left:.75rem}\n"
    ".verdict{display:flex;gap:.75rem;align-items:baseline;border-radius:8px;padding:.75rem 1rem;"
    "margin:1rem 0}\n"
    ".verdict.ok{background:#e7f6ec;color:#14622e}\n"
    ".verdict.fail{background:#fdecec;color:#8a1c1c}\n"
    ".badge{font-weight:700}\n"
    "table{width:100%;border-collapse:collapse}\n"
    "th,td{text-align:left;vertical-align:top;padding:.35rem .5rem;border-bottom:1px solid #eaeef2}\n"
    "table.meta th{width:34%}\n"
    ".mono{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:.8rem;"
    "word-break:break-all}\n"
    "footer{margin-top:2rem;font-size:.85rem}\n";
// Repeats the light selectors with dark colours. The selectors weigh the same in both sets, so
// these rules win by standing later in the sheet.
constexpr std::string_view kSharedDark = "body{color:#e6edf3;background:#0d1117}\n"
                                         "h2,.sub,.scope-note,.muted,footer{color:#8d96a0}\n"
                                         "h2,.scope-note{border-color:#30363d}\n"
                                         "th,td{border-color:#21262d}\n"
                                         ".verdict.ok{background:#0f2e1a;color:#7ee2a0}\n"
                                         ".verdict.fail{background:#3a1114;color:#ffa198}\n";
constexpr std::string_view kBannerStyle = ".num{text-align:right;font-variant-numeric:tabular-nums}\n"
                                          "td.ok{color:#14622e}\n"
                                          "td.fail{color:#8a1c1c;font-weight:700}\n"
                                          "ul.warn li{color:#7a5200}\n"
                                          "ul.info li{color:#0b5cad}\n";
constexpr std::string_view kBannerDark = "td.ok{color:#7ee2a0}\n"
                                         "td.fail{color:#ffa198}\n"
                                         "ul.warn li{color:#e3b341}\n"
                                         "ul.info li{color:#79c0ff}\n";
constexpr std::string_view kReleaseCheckStyle = ".verdict.warn{background:#fdf6e3;color:#7a5200}\n"
                                                ".decided-by{font-size:.9rem}\n";
constexpr std::string_view kReleaseCheckDark = ".verdict.warn{background:#2e2409;color:#e3b341}\n";

// Joins shared and variant rules, light ones first and dark ones second. The dark constants are
// bare rules: the media block is opened and closed here, and without its extra brace the dark
// colours would not be confined to dark mode.
std::string style_sheet(Variant variant) {
    const bool banner = variant == Variant::banner;
    std::string css = "<style>\n";
    css += kSharedStyle;
    css += banner ? kBannerStyle : kReleaseCheckStyle;
    css += "@media (prefers-color-scheme:dark){\n";
    css += kSharedDark;
    css += banner ? kBannerDark : kReleaseCheckDark;
    css += "}\n</style>\n";
    return css;
}

} // namespace

// The file name is escaped once and used twice, in the title and under the heading. The returned
// text ends with the body still open, ready for the next fragment.
std::string open_page(Variant variant, std::string_view output_filename, std::string_view created_at) {
    const std::string name = escape_html(output_filename);
    std::string html = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>Kivora redaction audit \u2014 " +
                       name + "</title>\n";
    html += style_sheet(variant);
    html += "</head>\n<body>\n<h1>Redaction audit report</h1>\n<p class=\"sub\">" + name +
            " \u00b7 generated " + escape_html(created_at) + "</p>\n";
    return html;
}

// verdict_class is written as given, so it must be a fixed class name such as "ok" or "fail" that
// has a style rule. The other texts are escaped, and the data-verdict attribute is left out
// altogether when no value is passed.
std::string verdict_box(std::string_view verdict_class, std::optional<std::string_view> data_verdict,
                        std::string_view badge, std::string_view explanation) {
    std::string html = "<div class=\"verdict " + std::string(verdict_class) + "\"";
    if (data_verdict) html += " data-verdict=\"" + escape_html(*data_verdict) + "\"";
    html += "><span class=\"badge\">" + escape_html(badge) + "</span><span>" + escape_html(explanation) +
            "</span></div>\n";
    return html;
}

// The notice is appended after the escaping because it is markup already; escaping it again would
// show its tags as text. It sits inside the same paragraph and brings its own line break.
std::string scope_note(Sealing sealing, bool show_reliance) {
    return "<p class=\"scope-note\">" +
           escape_html(sealing == Sealing::sealed ? kScopeNote : kUnsealedScopeNote) +
           reliance_notice_html(show_reliance, sealing) + "</p>\n";
}

// All three arguments are written unchanged. A caller escapes document values before passing them
// as html, and keeps header and cell_class to fixed text.
std::string meta_row(std::string_view header, std::string_view html, std::string_view cell_class) {
    std::string row = "<tr><th>" + std::string(header) + "</th><td";
    if (!cell_class.empty()) row += " class=\"" + std::string(cell_class) + "\"";
    row += ">" + std::string(html) + "</td></tr>\n";
    return row;
}

// The page comes in counted from 0 and is shown from 1, so page 0 appears as "1". With x = 72 and
// y = 700.46 the origin cell reads "72.0, 700.5". The caller supplies the surrounding row tags.
std::string region_cells(std::uint64_t page, std::string_view reason_code, double x, double y, double width,
                         double height) {
    return "<td class=\"num\">" + std::to_string(page + 1) + "</td><td>" + escape_html(reason_code) +
           "</td><td>" + fmt::format("{:.1f}, {:.1f}", x, y) + "</td><td>" +
           fmt::format("{:.1f} \u00d7 {:.1f}", width, height) + "</td>";
}

// A missing build is left out together with its brackets, while a missing qpdf version is shown as
// "unknown". The last line closes the body and html elements that open_page left open.
std::string close_page(Variant variant, const Provenance& p) {
    std::string html = "<footer>Produced by Kivora " + escape_html(p.kivora_version);
    if (p.build_sha) html += " (build " + escape_html(*p.build_sha) + ")";
    html += " \u00b7 engine " + escape_html(p.engine_version) + " \u00b7 qpdf " +
            (p.qpdf_version ? escape_html(*p.qpdf_version) : std::string("unknown")) + " \u00b7 " +
            escape_html(p.platform) + ".<br>";
    html += variant == Variant::banner ? kBannerFooter : kReleaseCheckFooter;
    html += "</footer>\n</body>\n</html>\n";
    return html;
}

} // namespace kivora_seal::audit_html::frame
