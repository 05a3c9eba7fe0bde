/*
 * Turns the JSON tree of a version 1 batch manifest into a ManifestV1, and a ManifestV1 into a
 * BatchManifest. The two are separate calls: manifest_v1_from_value reports a bad document, while
 * upgrade_manifest_v1 has no failure result and gives what version 1 did not record an absent
 * value or zero. The decoders share one pattern: a RecordReader is asked for one member after
 * another and its outcome is learned at the end through finish, so a half-filled record does not
 * leave a decoder.
 */
#include "kivora_seal/production/manifest_v1.hpp"

#include "base/json_record.hpp"

#include <variant>

namespace kivora_seal::production {

using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::RecordReader;

namespace {
// Own names for this file's helpers: the library's files may be compiled together.
namespace v1_reading {

template <class T> using Read = std::expected<T, JsonError>;

constexpr kivora_base::RecordOptions kRecordOptions{kivora_base::UnknownMembers::refuse, false};

// The required and optional calls hand back plain values, so a member that could not be read is
// reported here. A decoder that returned its record without this step would pass on fields that
// were not filled.
template <class T> Read<T> finish(const RecordReader& reader, T record) {
    if (auto done = reader.finish(); !done) return std::unexpected(done.error());
    return record;
}

Read<TermsV1> terms_v1_from_value(const JsonValue& v) {
    RecordReader r(v, "TermsV1", kRecordOptions);
    TermsV1 t;
    t.count = r.required<std::uint64_t>("count");
    t.case_sensitive = r.required<bool>("case_sensitive");
    t.whole_word = r.required<bool>("whole_word");
    t.substitutions = r.required<std::uint64_t>("substitutions");
    t.mac = r.optional<std::string>("mac");
    return finish(r, std::move(t));
}

Read<OutputV1> output_v1_from_value(const JsonValue& v) {
    RecordReader r(v, "OutputV1", kRecordOptions);
    OutputV1 o;
    o.name = r.required<std::string>("name");
    o.sha256 = r.required<std::string>("sha256");
    o.sealed = r.required<bool>("sealed");
    o.all_passed = r.required<bool>("all_passed");
    o.audit_schema = r.required<std::string>("audit_schema");
    o.audit_log = r.required<std::string>("audit_log");
    o.seal_public_key = r.optional<std::string>("seal_public_key");
    o.warnings_count = r.required<std::uint64_t>("warnings_count");
    o.occurrences_removed = r.required<std::uint64_t>("occurrences_removed");
    o.labels_applied = r.required<std::uint64_t>("labels_applied");
    o.sidecars_missing = r.required<bool>("sidecars_missing");
    return finish(r, std::move(o));
}

// `bates` may hold nothing but null: anything else is read as a value no version 1 row has.
Read<std::monostate> null_only(const JsonValue& v) {
    if (!v.is_null()) return std::unexpected(kivora_base::json_invalid_type(v, "null"));
    return std::monostate{};
}

Read<FileRowV1> row_v1_from_value(const JsonValue& v) {
    RecordReader r(v, "FileRowV1", kRecordOptions);
    FileRowV1 row;
    row.index = r.required<std::uint64_t>("index");
    row.source = r.required<Source>("source", source_from_value);
    row.disposition = r.required<Disposition>("disposition");
    row.reason = r.optional<Reason>("reason", reason_from_value);
    row.output = r.optional<OutputV1>("output", output_v1_from_value);
    // The value is dropped; the call is made for its check that the member is there and null.
    r.required<std::monostate>("bates", null_only);
    return finish(r, std::move(row));
}

// Version 1 has no source for audit_overall or exclusions_applied: the first stays absent, the
// second becomes 0.
Output upgraded(OutputV1 o) {
    Output out;
    out.name = std::move(o.name);
    out.sha256 = std::move(o.sha256);
    out.sealed = o.sealed;
    out.all_passed = o.all_passed;
    out.audit_overall = std::nullopt;
    out.audit_schema = std::move(o.audit_schema);
    out.audit_log = std::move(o.audit_log);
    out.seal_public_key = std::move(o.seal_public_key);
    out.warnings_count = o.warnings_count;
    out.occurrences_removed = o.occurrences_removed;
    out.labels_applied = o.labels_applied;
    out.exclusions_applied = 0;
    out.sidecars_missing = o.sidecars_missing;
    return out;
}

} // namespace v1_reading
} // namespace

std::expected<ManifestV1, JsonError> manifest_v1_from_value(const JsonValue& v) {
    RecordReader r(v, "ManifestV1", v1_reading::kRecordOptions);
    ManifestV1 m;
    m.schema = r.required<std::string>("schema");
    m.run = r.required<Run>("run", run_from_value);
    m.source_dir = r.required<std::string>("source_dir");
    m.output_dir = r.required<std::string>("output_dir");
    m.terms = r.required<TermsV1>("terms", v1_reading::terms_v1_from_value);
    m.naming = r.required<Naming>("naming", naming_from_value);
    m.files = r.required<std::vector<FileRowV1>>("files", [](const JsonValue& list) {
        return kivora_base::decode_json_array<FileRowV1>(list, v1_reading::row_v1_from_value);
    });
    m.totals = r.required<Totals>("totals", totals_from_value);
    return v1_reading::finish(r, std::move(m));
}

// Takes the record by value so that its strings and rows can be moved out. The schema word is
// carried over unchanged, so a manifest that came in as version 1 still says so, and
// seal_batch_manifest_record refuses it.
BatchManifest upgrade_manifest_v1(ManifestV1 v1) {
    BatchManifest m;
    m.schema = std::move(v1.schema);
    m.run = std::move(v1.run);
    m.source_dir = std::move(v1.source_dir);
    m.output_dir = std::move(v1.output_dir);
    const TermsV1& t = v1.terms;
    // Version 1 has one flag for the entire list where Terms takes a count, so a set flag counts
    // all the terms: count 12 with case_sensitive true and whole_word false gives 12, 12, 0. The
    // values go in by position, so a change in the order of Terms' fields must be matched here.
    m.terms = Terms{t.count, t.case_sensitive ? t.count : 0, t.whole_word ? t.count : 0, 0, t.substitutions,
                    0,       std::move(v1.terms.mac)};
    m.matter_profile = std::nullopt;
    m.bates = std::nullopt;
    m.naming = std::move(v1.naming);
    m.files.reserve(v1.files.size());
    for (FileRowV1& row : v1.files) {
        FileRow out;
        out.index = row.index;
        out.source = std::move(row.source);
        out.disposition = row.disposition;
        out.reason = std::move(row.reason);
        if (row.output) out.output = v1_reading::upgraded(std::move(*row.output));
        out.bates = std::nullopt;
        m.files.push_back(std::move(out));
    }
    m.totals = v1.totals;
    return m;
}

} // namespace kivora_seal::production
