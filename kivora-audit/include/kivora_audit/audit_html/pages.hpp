#pragma once
// The HTML audit page written beside every delivered output (`<output>.audit.html`): one self-contained
// HTML5 document with an inline style sheet, no script and no outside resource, every text from the
// report escaped.
//
// - render_audit_html: the banner page ("VERIFIED" / "NOT VERIFIED") of an output whose report is the
//   version 1 report of the classical road, with its region table. Such an output carries no seal unless
//   its report has a signature block, and its page then says that it is not sealed; the metadata sentence
//   of the verdict follows what the report records.
// - render_release_check_html: the release-check page of a sealed output ("Safe to Send", "Needs Review",
//   "Cannot Verify"), refused when the view to print does not state the verified verdict.

#include "kivora_audit/anchor_record.hpp"
#include "kivora_audit/audit_v1/report.hpp"
#include "kivora_audit/report_view/release_check_html_record.hpp"

#include <expected>
#include <optional>
#include <string>

namespace kivora_seal::audit_html {

std::string render_audit_html(const audit_v1::AuditReport& report,
                              const std::optional<anchor::AnchorRecord>& anchor);

// Error: "refusing to issue: the result to print does not state the verified verdict".
std::expected<std::string, std::string>
render_release_check_html(const report_view::ReleaseCheckHtmlRecord& record,
                          const std::optional<anchor::AnchorRecord>& anchor);

} // namespace kivora_seal::audit_html
