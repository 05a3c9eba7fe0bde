/*
 * Builds the version 1 audit report and turns it into a JSON tree. summarize_regions_audit_v1
 * derives the counts from the entries and takes the other values as given, and the serialize
 * methods then map each struct to an object, with AuditReport nesting the others. Serializing
 * changes nothing in the structs, so fields set by a caller in between show up in the tree.
 */
#include "kivora_audit/audit_v1/report.hpp"

#include "audit_v2/list_value.hpp"
#include "kivora_audit/audit_v2/write.hpp"

#include <set>

namespace kivora_seal::audit_v1 {

using audit_v2::optional_text_value;
using kivora_base::JsonValue;

// The optional values get a member whether set or not. write_audit_v1_report later removes
// build_sha and decision_channel if they are null, but leaves qpdf_version.
JsonValue Provenance::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("kivora_version", kivora_version);
    out.add_member("engine_version", engine_version);
    out.add_member("qpdf_version", optional_text_value(qpdf_version));
    out.add_member("platform", platform);
    out.add_member("build_sha", optional_text_value(build_sha));
    out.add_member("decision_channel", optional_text_value(decision_channel));
    return out;
}

// The hashes and the note are copied as stored; nothing is computed or compared here.
JsonValue DocumentIdentity::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("source_filename", optional_text_value(source_filename));
    out.add_member("output_filename", output_filename);
    out.add_member("input_sha256", input_sha256);
    out.add_member("output_sha256", output_sha256);
    out.add_member("output_sha256_note", output_sha256_note);
    return out;
}

JsonValue SignatureBlock::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("algorithm", algorithm);
    out.add_member("public_key", public_key);
    out.add_member("fingerprint", fingerprint);
    out.add_member("covers", covers);
    return out;
}

// An unsigned report gets an explicit null under "signature", which write_audit_v1_report drops
// from the text. The keys are the report's outside format, so renaming one changes what readers
// find.
JsonValue AuditReport::serialize() const {
    JsonValue out = JsonValue::object();
    out.add_member("schema", schema);
    out.add_member("created_at", created_at);
    out.add_member("all_passed", all_passed);
    out.add_member("metadata_scrubbed", metadata_scrubbed);
    out.add_member("metadata_preserved_by_request", metadata_preserved_by_request);
    out.add_member("provenance", provenance.serialize());
    out.add_member("document", document.serialize());
    out.add_member("region_count", region_count);
    out.add_member("page_count", page_count);
    out.add_member("summary_by_reason", audit_v2::counts_value(summary_by_reason));
    out.add_member("warnings", audit_v2::text_list_value(warnings));
    out.add_member("disclosures", audit_v2::text_list_value(disclosures));
    out.add_member("entries", audit_v2::list_value(entries));
    out.add_member("signature", signature ? signature->serialize() : JsonValue(nullptr));
    return out;
}

// For entries on pages 0, 0 and 3 with reasons A, B and A, region_count is 3, page_count is 2 and
// the summary holds A: 2 and B: 1. So page_count counts pages with a region, not the pages of the
// document. all_passed is taken as given and not worked out from the entries. Disclosures, the
// signature and metadata_preserved_by_request are not set here.
AuditReport summarize_regions_audit_v1(std::string created_at, bool all_passed, bool metadata_scrubbed,
                                       std::vector<std::string> warnings, std::vector<AuditEntry> entries,
                                       Provenance provenance, DocumentIdentity document) {
    AuditReport report;
    report.created_at = std::move(created_at);
    report.all_passed = all_passed;
    report.metadata_scrubbed = metadata_scrubbed;
    report.provenance = std::move(provenance);
    report.document = std::move(document);
    std::set<std::uint64_t> pages;
    for (const AuditEntry& entry : entries) {
        pages.insert(entry.page);
        ++report.summary_by_reason[entry.reason_code];
    }
    // The counts are taken before the entries are moved into the report, as the moved-from vector
    // could no longer be relied on for its size.
    report.region_count = entries.size();
    report.page_count = pages.size();
    report.warnings = std::move(warnings);
    report.entries = std::move(entries);
    return report;
}

} // namespace kivora_seal::audit_v1
