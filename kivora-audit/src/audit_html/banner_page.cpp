// The banner page of an output whose report is a version 1 report (the classical road).
#include "kivora_audit/audit_html/pages.hpp"
#include "kivora_audit/sign_path_gate.hpp"
#include "page_frame.hpp"

#include <fmt/format.h>

namespace kivora_seal::audit_html {

namespace {

using audit_v1::AuditReport;

// Used only for a report whose checks all passed. The request flag is tested before the scrubbed
// flag, so a report with both set reads as "kept"; metadata_cell tests them in the same order,
// which keeps the verdict box and the table in agreement.
std::string verified_explanation(const AuditReport& report) {
    std::string text = "Every redacted region was independently re-checked and the removed content is not "
                       "recoverable from the output. ";
    if (report.metadata_preserved_by_request)
        text += "Metadata was kept, as the request asked.";
    else if (report.metadata_scrubbed)
        text += "Metadata was scrubbed.";
    else
        text += "Metadata was NOT scrubbed.";
    return text;
}

std::string metadata_cell(const AuditReport& report) {
    if (report.metadata_preserved_by_request) return "preserved (by request)";
    return report.metadata_scrubbed ? "scrubbed" : "NOT scrubbed";
}

// Returns text ready for HTML. The known words are matched exactly and replaced by fixed
// sentences; any other word, such as "CLI" in capitals, is shown escaped as recorded. A report
// without a channel gets its own sentence instead of a guess.
std::string decided_by(const std::optional<std::string>& channel) {
    if (!channel) return "Not recorded (report predates channel stamping)";
    if (*channel == "cli") return "Engine CLI (decision-maker not recorded)";
    if (*channel == "mcp-agent") return "AI AGENT (MCP write tool \u2014 not human-reviewed)";
    if (*channel == "human-desktop") return "Human (interactive desktop review)";
    return escape_html(*channel);
}

// Values from the report are escaped here, before they reach meta_row, so a new row with recorded
// text must do the same.
std::string document_section(const AuditReport& report, Sealing sealing,
                             const std::optional<anchor::AnchorRecord>& anchor) {
    const auto& doc = report.document;
    std::string html = "<h2>Document</h2>\n<table class=\"meta\">\n";
    html += frame::meta_row("Report", escape_html(report.schema) + " (legacy)", "mono");
    html += frame::meta_row("Source file", doc.source_filename ? escape_html(*doc.source_filename)
                                                               : std::string("(in-memory document)"));
    html += frame::meta_row("Output file", escape_html(doc.output_filename));
    html += frame::meta_row("Input SHA-256", escape_html(doc.input_sha256), "mono");
    html += frame::meta_row("Output SHA-256", escape_html(doc.output_sha256), "mono");
    // The empty label makes the note read as a continuation of the output digest row above it.
    html += frame::meta_row("", escape_html(doc.output_sha256_note), "muted");
    html += frame::meta_row("Metadata", metadata_cell(report));
    html += frame::meta_row("Decided by", decided_by(report.provenance.decision_channel));
    // The three seal rows appear only when the report has a signature block. The algorithm name
    // lands in the row label, so the label needs escaping as well.
    if (const auto& signature = report.signature) {
        html += frame::meta_row("Seal (" + escape_html(signature->algorithm) + ")",
                                escape_html(frame::seal_explanation));
        html += frame::meta_row("Key fingerprint", escape_html(signature->fingerprint), "mono");
        html += frame::meta_row("Signing key", escape_html(signature->public_key), "mono");
    }
    html += anchor_row_html(anchor, sealing) + "\n</table>\n";
    return html;
}

// Both totals in the heading are the recorded counts; they are not derived from the entries or
// from the reason table below.
std::string summary_section(const AuditReport& report) {
    std::string html = "<h2>Summary \u2014 " + std::to_string(report.region_count) + " region(s) across " +
                       std::to_string(report.page_count) + " page(s)</h2>\n";
    html += "<table>\n<thead><tr><th>Reason code</th><th class=\"num\">Count</th></tr></thead>\n<tbody>\n";
    for (const auto& [reason, count] : report.summary_by_reason) // std::map: ascending byte order
        html += "<tr><td>" + escape_html(reason) + "</td><td class=\"num\">" + std::to_string(count) +
                "</td></tr>\n";
    // With no reasons, one dash across both columns stands in for the rows, so the table body is
    // not left empty.
    if (report.summary_by_reason.empty()) html += "<tr><td colspan=\"2\" class=\"muted\">\u2014</td></tr>\n";
    html += "</tbody>\n</table>\n";
    return html;
}

// Gives nothing at all for an empty list, so the heading disappears with it. Only the items are
// escaped; title, class and preface go in as they stand and must be HTML-ready text from the
// caller.
std::string list_section(std::string_view title, std::string_view list_class,
                         const std::vector<std::string>& items, std::string_view preface = {}) {
    if (items.empty()) return {};
    std::string html = "<h2>" + std::string(title) + "</h2>\n";
    if (!preface.empty()) html += "<p class=\"muted\">" + std::string(preface) + "</p>\n";
    html += "<ul class=\"" + std::string(list_class) + "\">\n";
    for (const std::string& item : items)
        html += "<li>" + escape_html(item) + "</li>\n";
    html += "</ul>\n";
    return html;
}

// Each row must fill the six columns of the header: region_cells covers page, reason, origin and
// size, and the result branch adds the last two.
std::string regions_section(const AuditReport& report) {
    std::string html = "<h2>Regions</h2>\n<table>\n<thead><tr><th class=\"num\">Page</th><th>Reason</th>"
                       "<th>Origin (pt)</th><th>Size (pt)</th><th>Verified</th><th>Detail</th></tr></thead>\n"
                       "<tbody>\n";
    for (const auto& entry : report.entries) {
        // Every result other than pass is shown as FAIL, so a new result value would land there
        // too.
        const bool passed = entry.verification.result == audit_v2::VerificationResult::pass;
        const auto& box = entry.bbox;
        // The parentheses around the conditional are needed because + binds tighter than ?:. A
        // passing region gets an empty detail cell, which keeps the columns aligned; its recorded
        // detail is not printed.
        html +=
            "<tr>" + frame::region_cells(entry.page, entry.reason_code, box.x, box.y, box.width, box.height) +
            (passed ? "<td class=\"ok\">pass</td><td></td>"
                    : "<td class=\"fail\">FAIL</td><td>" + escape_html(entry.verification.detail) + "</td>") +
            "</tr>\n";
    }
    html += "</tbody>\n</table>\n";
    return html;
}

} // namespace

std::string render_audit_html(const AuditReport& report, const std::optional<anchor::AnchorRecord>& anchor) {
    // The classical road writes no seal; only an older report's signature block stands for one.
    const Sealing sealing = report.signature ? Sealing::sealed : Sealing::not_sealed;
    // A passing report still gets this flag when its recorded version is old, empty or unreadable.
    // For example, all passed with "2.3.1" gives true, while all passed with "2.3.2" gives false.
    const bool show_reliance =
        !report.all_passed || sealed_before_sign_path_gate(report.provenance.kivora_version);
    const auto& p = report.provenance;

    // The page is assembled strictly from top to bottom, and open_page and close_page must be
    // given the same variant.
    std::string html =
        frame::open_page(frame::Variant::banner, report.document.output_filename, report.created_at);
    // The verdict follows the recorded all_passed flag alone; the region results are not counted
    // again here.
    html +=
        report.all_passed
            ? frame::verdict_box("ok", std::nullopt, "VERIFIED", verified_explanation(report))
            : frame::verdict_box("fail", std::nullopt, "NOT VERIFIED",
                                 "One or more checks did not pass. Review the warnings and failed regions "
                                 "below \u2014 this output may not be safe to share.");
    html += frame::scope_note(sealing, show_reliance);
    html += document_section(report, sealing, anchor);
    html += summary_section(report);
    html += list_section("Warnings", "warn", report.warnings);
    // The preface keeps these notes apart from the warnings above, since they have no part in the
    // verdict.
    html += list_section("Disclosures", "info", report.disclosures,
                         "Informational notes about this document \u2014 not failures, and not part of the "
                         "verification verdict.");
    html += regions_section(report);
    // The footer values are matched by position, so their order must follow the declaration that
    // close_page takes.
    html += frame::close_page(frame::Variant::banner,
                              {p.kivora_version, p.build_sha, p.engine_version, p.qpdf_version, p.platform});
    return html;
}

} // namespace kivora_seal::audit_html
