// The release-check page of an output sealed with a version 2 report.
#include "kivora_audit/audit_html/pages.hpp"
#include "kivora_audit/report_view/release_check_lines.hpp"
#include "kivora_audit/report_view/verdict_gate.hpp"
#include "page_frame.hpp"

namespace kivora_seal::audit_html {

namespace {

using report_view::CheckState;
using report_view::ReleaseCheckHtmlRecord;
using report_view::ResultLine;
using report_view::ResultLines;

// Both views point at string literals, so a Verdict can be copied and kept freely. css_class has
// to match one of the ".verdict" rules in the page's style sheet.
struct Verdict {
    std::string_view css_class;
    std::string_view badge;
};

// The blocking flag matters for needs_review alone, where it turns the warning box into a failing
// one. A state that matches no returning case ends at "Cannot Verify", so an unexpected value
// never shows as a pass.
Verdict verdict_of(CheckState state, bool blocking) {
    switch (state) {
    case CheckState::safe_to_send:
        return {"ok", "Safe to Send"};
    case CheckState::needs_review:
        return blocking ? Verdict{"fail", "Needs Review - problems found"} : Verdict{"warn", "Needs Review"};
    case CheckState::cannot_verify:
        break;
    }
    return {"fail", "Cannot Verify"};
}

// The result goes into an attribute as it is, so a missing channel gets a fixed word there rather
// than an empty value.
std::string_view decided_by_word(const std::optional<audit_v2::DecisionChannel>& channel) {
    return channel ? audit_v2::word(*channel) : std::string_view("not-recorded");
}

// Lines are escaped one by one and the break is added afterwards; escaping the joined text would
// turn the breaks into visible characters.
std::string joined_lines(const ResultLines& lines) {
    std::string html;
    for (const ResultLine& line : lines) {
        if (!html.empty()) html += "<br>";
        html += escape_html(line.text);
    }
    return html;
}

// The attributes are written unchanged and must be ready markup. With no lines the paragraph is
// dropped, so the page has no empty block.
std::string line_paragraph(std::string_view attributes, const ResultLines& lines) {
    if (lines.empty()) return {};
    return "<p " + std::string(attributes) + ">" + joined_lines(lines) + "</p>\n";
}

// Page numbers are printed as stored, with nothing added, unlike in region_cells. Pages 1 and 3
// give " (page 1, 3)"; a missing or empty list gives no suffix.
std::string page_suffix(const ResultLine& line) {
    if (!line.pages || line.pages->empty()) return {};
    std::string suffix = " (page ";
    for (std::size_t k = 0; k < line.pages->size(); ++k)
        suffix += (k == 0 ? "" : ", ") + std::to_string((*line.pages)[k]);
    return suffix + ")";
}

// A sealed output always carries the program's report and seal attachments, which the embedded-files check
// passes over: the page names them rather than saying the file embeds nothing.
constexpr std::string_view kOwnAttachmentsLine =
    "No hidden layers or comments; the only embedded files are Kivora's own audit report and seal";

// Matches by exact text, so the swap depends on the line being equal to the shared constant, and a
// reworded line would be shown as it stands. The view returned may point into the line, which must
// outlive it.
std::string_view shown_text(const ResultLine& line) {
    return line.text == report_view::kHiddenContentPassedLine ? kOwnAttachmentsLine
                                                              : std::string_view(line.text);
}

// An empty list drops the heading too, so a missing section means there was nothing to list under
// it.
std::string line_section(std::string_view title, const ResultLines& lines) {
    if (lines.empty()) return {};
    std::string html = "<h2>" + escape_html(title) + "</h2>\n<ul>\n";
    for (const ResultLine& line : lines)
        html += "<li>" + escape_html(shown_text(line)) + escape_html(page_suffix(line)) + "</li>\n";
    return html + "</ul>\n";
}

// The regions the report lists, as the banner page's table shows them (page, reason code, box).
std::string regions_section(const ReleaseCheckHtmlRecord& r) {
    // Like line_section, gives nothing for an empty list, so no table head appears without rows.
    // The four headings match the four cells that region_cells writes.
    if (r.regions.empty()) return {};
    std::string html = "<h2>Regions</h2>\n<table>\n<thead><tr><th class=\"num\">Page</th><th>Reason</th>"
                       "<th>Origin (pt)</th><th>Size (pt)</th></tr></thead>\n<tbody>\n";
    for (const auto& region : r.regions)
        html += "<tr>" +
                frame::region_cells(region.page, region.reason_code, region.x, region.y, region.width,
                                    region.height) +
                "</tr>\n";
    return html + "</tbody>\n</table>\n";
}

// meta_row does not escape its html argument, so the values taken from the record are escaped
// here, one by one. Fixed texts and plain numbers go in as they are.
std::string document_section(const ReleaseCheckHtmlRecord& r,
                             const std::optional<anchor::AnchorRecord>& anchor) {
    std::string html = "<h2>Document</h2>\n<table class=\"meta\">\n";
    html += frame::meta_row("Report", "kivora.audit/v2", "mono");
    html += frame::meta_row("Regions", std::to_string(r.region_count) + " across " +
                                           std::to_string(r.view.pagesTotal) + " page(s)");
    html += frame::meta_row("Source file", r.source_filename ? escape_html(*r.source_filename)
                                                             : std::string("(in-memory document)"));
    html += frame::meta_row("Output file", escape_html(r.output_filename));
    html += frame::meta_row("Input SHA-256", escape_html(r.input_sha256), "mono");
    html += frame::meta_row("Inspected content SHA-256", escape_html(r.inspected_content_sha256), "mono");
    html += frame::meta_row("Delivered file SHA-256", escape_html(r.view.sha256), "mono");
    html +=
        frame::meta_row("Seal (v2: hybrid ML-DSA-87 + ECDSA P-384)", escape_html(frame::seal_explanation));
    html += frame::meta_row("Key fingerprint", escape_html(r.seal_fingerprint), "mono");
    html += frame::meta_row("Signing key", escape_html(r.signing_key), "mono");
    // The empty header puts this note under the signing key row, as a continuation of it.
    if (r.one_time_key)
        html += frame::meta_row("", "Sealed with a one-time key: there is no known fingerprint to compare it "
                                    "with.");
    // The sealed wording is fixed because this page describes sealed output. anchor_row_html ends
    // without a newline, so one is added before the table closes.
    html += anchor_row_html(anchor, Sealing::sealed) + "\n</table>\n";
    return html;
}

} // namespace

// Returns the whole page, or the gate's error text with no HTML at all. The verdict comes from the
// verified fields of the record, while the explaining lines come from the view.
std::expected<std::string, std::string>
render_release_check_html(const ReleaseCheckHtmlRecord& r,
                          const std::optional<anchor::AnchorRecord>& anchor) {
    const auto& view = r.view;
    // Runs before any markup is built. The gate receives the verified verdict and the one in the
    // view together, so a page is not rendered from a view it turned down.
    if (auto gate = report_view::require_verified_verdict(r.verified_blocking, r.verified_state,
                                                          view.blocking, view.state);
        !gate)
        return std::unexpected(gate.error());

    const Verdict verdict = verdict_of(r.verified_state, r.verified_blocking);
    std::string html = frame::open_page(frame::Variant::release_check, r.output_filename, r.created_at);
    html += frame::verdict_box(verdict.css_class, report_view::check_state_word(r.verified_state),
                               verdict.badge, view.summary);
    // The reliance notice appears for every state except safe_to_send, including needs_review
    // without blocking problems.
    html += frame::scope_note(Sealing::sealed, r.verified_state != CheckState::safe_to_send);
    // The channel word is placed inside a quoted attribute, and the paragraph disappears with its
    // attribute when decidedBy has no lines.
    html += line_paragraph("class=\"decided-by\" data-decided-by=\"" +
                               std::string(decided_by_word(view.decisionChannel)) + "\"",
                           view.decidedBy);
    html += line_paragraph("class=\"detection-profile mono\"", view.detectionProfile);
    html += line_paragraph("class=\"matter-profile mono\"", view.matterProfile);
    html += line_paragraph("class=\"ocr-layer\"", view.ocrLayer);
    html += document_section(r, anchor);
    html += regions_section(r);
    html += line_section("Why", view.reasons);
    html += line_section("Problems found", view.problems);
    html += line_section("Review", view.review);
    html += line_section("What was checked", view.checked);
    html += line_section("Could not be checked", view.notChecked);
    html += line_section("Information (does not affect the result)", view.information);
    html += line_section("Decisions recorded", view.decisions);
    // The provenance is filled by position, so the values must keep the order in which the struct
    // declares them.
    html += frame::close_page(frame::Variant::release_check,
                              {r.kivora_version, r.build_sha, r.engine_version, r.qpdf_version, r.platform});
    return html;
}

} // namespace kivora_seal::audit_html
