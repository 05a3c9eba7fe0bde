#include "kivora_seal/production/manifest.hpp"

#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "kivora_audit/audit_v2/write.hpp"

#include <fmt/format.h>

namespace kivora_seal::production {

using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::RecordOptions;
using kivora_base::RecordReader;

namespace {

// Records are objects only: no writer produces the array form, and sealed text never may hold it.
constexpr RecordOptions kRecordOptions{kivora_base::UnknownMembers::refuse, false};

template <class T> using Read = std::expected<T, JsonError>;

template <class T> Read<T> finish(const RecordReader& reader, T record) {
    if (auto done = reader.finish(); !done) return std::unexpected(done.error());
    return record;
}

Read<Terms> terms_from_value(const JsonValue& v) {
    RecordReader r(v, "Terms", kRecordOptions);
    Terms t;
    t.count = r.required<std::uint64_t>("count");
    t.case_sensitive_terms = r.required<std::uint64_t>("case_sensitive_terms");
    t.whole_word_terms = r.required<std::uint64_t>("whole_word_terms");
    t.regex_terms = r.required<std::uint64_t>("regex_terms");
    t.substitutions = r.required<std::uint64_t>("substitutions");
    t.exclusions = r.required<std::uint64_t>("exclusions");
    t.mac = r.optional<std::string>("mac");
    return finish(r, std::move(t));
}

Read<MatterProfileRecord> profile_from_value(const JsonValue& v) {
    RecordReader r(v, "MatterProfileRecord", kRecordOptions);
    MatterProfileRecord p;
    p.scheme = r.required<std::string>("scheme");
    p.fingerprint = r.required<std::string>("fingerprint");
    p.effective_fingerprint = r.required<std::string>("effective_fingerprint");
    p.edited = r.required<bool>("edited");
    return finish(r, std::move(p));
}

Read<BatesNumbering> numbering_from_value(const JsonValue& v) {
    RecordReader r(v, "BatesNumbering", kRecordOptions);
    BatesNumbering b;
    b.prefix = r.required<std::string>("prefix");
    b.suffix = r.required<std::string>("suffix");
    b.start = r.required<std::uint64_t>("start");
    b.digits = r.required<std::uint64_t>("digits");
    return finish(r, std::move(b));
}

} // namespace

Read<Source> source_from_value(const JsonValue& v) {
    RecordReader r(v, "Source", kRecordOptions);
    Source s;
    s.name = r.required<std::string>("name");
    s.sha256 = r.optional<std::string>("sha256");
    s.bytes = r.optional<std::uint64_t>("bytes");
    s.pages = r.optional<std::uint64_t>("pages");
    return finish(r, std::move(s));
}

Read<Reason> reason_from_value(const JsonValue& v) {
    RecordReader r(v, "Reason", kRecordOptions);
    Reason reason;
    reason.code = r.required<ReasonCode>("code");
    reason.count = r.optional<std::uint64_t>("count");
    return finish(r, std::move(reason));
}

namespace {

Read<Output> output_from_value(const JsonValue& v) {
    RecordReader r(v, "Output", kRecordOptions);
    Output o;
    o.name = r.required<std::string>("name");
    o.sha256 = r.required<std::string>("sha256");
    o.sealed = r.required<bool>("sealed");
    o.all_passed = r.required<bool>("all_passed");
    o.audit_overall = r.optional<OverallStatus>("audit_overall");
    o.audit_schema = r.required<std::string>("audit_schema");
    o.audit_log = r.required<std::string>("audit_log");
    o.seal_public_key = r.optional<std::string>("seal_public_key");
    o.warnings_count = r.required<std::uint64_t>("warnings_count");
    o.occurrences_removed = r.required<std::uint64_t>("occurrences_removed");
    o.labels_applied = r.required<std::uint64_t>("labels_applied");
    o.exclusions_applied = r.required<std::uint64_t>("exclusions_applied");
    o.sidecars_missing = r.required<bool>("sidecars_missing");
    return finish(r, std::move(o));
}

Read<BatesRange> range_from_value(const JsonValue& v) {
    RecordReader r(v, "BatesRange", kRecordOptions);
    BatesRange b;
    b.first = r.required<std::uint64_t>("first");
    b.last = r.required<std::uint64_t>("last");
    return finish(r, b);
}

JsonValue optional_number(const std::optional<std::uint64_t>& n) {
    return n ? JsonValue(*n) : JsonValue(nullptr);
}
template <class E> JsonValue word_value(E value) {
    return JsonValue(audit_v2::word(value));
}

JsonValue run_to_value(const Run& run) {
    JsonValue v = JsonValue::object();
    v.add_member("id", JsonValue(run.id));
    v.add_member("started_at", JsonValue(run.started_at));
    v.add_member("finished_at", audit_v2::optional_text_value(run.finished_at));
    v.add_member("status", word_value(run.status));
    v.add_member("app_version", JsonValue(run.app_version));
    v.add_member("engine_commit", JsonValue(run.engine_commit));
    v.add_member("decision_channel", JsonValue(run.decision_channel));
    v.add_member("one_time_key", JsonValue(run.one_time_key));
    v.add_member("files_planned", JsonValue(run.files_planned));
    v.add_member("resumes", audit_v2::optional_text_value(run.resumes));
    return v;
}

JsonValue terms_to_value(const Terms& t) {
    JsonValue v = JsonValue::object();
    v.add_member("count", JsonValue(t.count));
    v.add_member("case_sensitive_terms", JsonValue(t.case_sensitive_terms));
    v.add_member("whole_word_terms", JsonValue(t.whole_word_terms));
    v.add_member("regex_terms", JsonValue(t.regex_terms));
    v.add_member("substitutions", JsonValue(t.substitutions));
    v.add_member("exclusions", JsonValue(t.exclusions));
    v.add_member("mac", audit_v2::optional_text_value(t.mac));
    return v;
}

JsonValue profile_to_value(const std::optional<MatterProfileRecord>& p) {
    if (!p) return JsonValue(nullptr);
    JsonValue v = JsonValue::object();
    v.add_member("scheme", JsonValue(p->scheme));
    v.add_member("fingerprint", JsonValue(p->fingerprint));
    v.add_member("effective_fingerprint", JsonValue(p->effective_fingerprint));
    v.add_member("edited", JsonValue(p->edited));
    return v;
}

JsonValue numbering_to_value(const std::optional<BatesNumbering>& b) {
    if (!b) return JsonValue(nullptr);
    JsonValue v = JsonValue::object();
    v.add_member("prefix", JsonValue(b->prefix));
    v.add_member("suffix", JsonValue(b->suffix));
    v.add_member("start", JsonValue(b->start));
    v.add_member("digits", JsonValue(b->digits));
    return v;
}

JsonValue output_to_value(const std::optional<Output>& o) {
    if (!o) return JsonValue(nullptr);
    JsonValue v = JsonValue::object();
    v.add_member("name", JsonValue(o->name));
    v.add_member("sha256", JsonValue(o->sha256));
    v.add_member("sealed", JsonValue(o->sealed));
    v.add_member("all_passed", JsonValue(o->all_passed));
    v.add_member("audit_overall", o->audit_overall ? word_value(*o->audit_overall) : JsonValue(nullptr));
    v.add_member("audit_schema", JsonValue(o->audit_schema));
    v.add_member("audit_log", JsonValue(o->audit_log));
    v.add_member("seal_public_key", audit_v2::optional_text_value(o->seal_public_key));
    v.add_member("warnings_count", JsonValue(o->warnings_count));
    v.add_member("occurrences_removed", JsonValue(o->occurrences_removed));
    v.add_member("labels_applied", JsonValue(o->labels_applied));
    v.add_member("exclusions_applied", JsonValue(o->exclusions_applied));
    v.add_member("sidecars_missing", JsonValue(o->sidecars_missing));
    return v;
}

JsonValue row_to_value(const FileRow& row) {
    JsonValue source = JsonValue::object();
    source.add_member("name", JsonValue(row.source.name));
    source.add_member("sha256", audit_v2::optional_text_value(row.source.sha256));
    source.add_member("bytes", optional_number(row.source.bytes));
    source.add_member("pages", optional_number(row.source.pages));
    JsonValue reason(nullptr);
    if (row.reason) {
        reason = JsonValue::object();
        reason.add_member("code", word_value(row.reason->code));
        reason.add_member("count", optional_number(row.reason->count));
    }
    JsonValue range(nullptr);
    if (row.bates) {
        range = JsonValue::object();
        range.add_member("first", JsonValue(row.bates->first));
        range.add_member("last", JsonValue(row.bates->last));
    }
    JsonValue v = JsonValue::object();
    v.add_member("index", JsonValue(row.index));
    v.add_member("source", std::move(source));
    v.add_member("disposition", word_value(row.disposition));
    v.add_member("reason", std::move(reason));
    v.add_member("output", output_to_value(row.output));
    v.add_member("bates", std::move(range));
    return v;
}

JsonValue totals_to_value(const Totals& t) {
    JsonValue v = JsonValue::object();
    v.add_member("files", JsonValue(t.files));
    v.add_member("produced", JsonValue(t.produced));
    v.add_member("already_produced", JsonValue(t.already_produced));
    v.add_member("no_occurrences", JsonValue(t.no_occurrences));
    v.add_member("not_searchable", JsonValue(t.not_searchable));
    v.add_member("unresolved", JsonValue(t.unresolved));
    v.add_member("skipped_encrypted", JsonValue(t.skipped_encrypted));
    v.add_member("failed", JsonValue(t.failed));
    v.add_member("cancelled", JsonValue(t.cancelled));
    v.add_member("needs_you", JsonValue(t.needs_you));
    return v;
}

} // namespace

Read<Run> run_from_value(const JsonValue& v) {
    RecordReader r(v, "Run", kRecordOptions);
    Run run;
    run.id = r.required<std::string>("id");
    run.started_at = r.required<std::string>("started_at");
    run.finished_at = r.optional<std::string>("finished_at");
    run.status = r.required<RunStatus>("status");
    run.app_version = r.required<std::string>("app_version");
    run.engine_commit = r.required<std::string>("engine_commit");
    run.decision_channel = r.required<std::string>("decision_channel");
    run.one_time_key = r.required<bool>("one_time_key");
    run.files_planned = r.required<std::uint64_t>("files_planned");
    run.resumes = r.optional<std::string>("resumes");
    return finish(r, std::move(run));
}

Read<Naming> naming_from_value(const JsonValue& v) {
    RecordReader r(v, "Naming", kRecordOptions);
    Naming n;
    n.template_ = r.required<std::string>("template");
    n.pinned_date = r.required<std::string>("pinned_date");
    return finish(r, std::move(n));
}

Read<Totals> totals_from_value(const JsonValue& v) {
    RecordReader r(v, "Totals", kRecordOptions);
    Totals t;
    t.files = r.required<std::uint64_t>("files");
    t.produced = r.required<std::uint64_t>("produced");
    t.already_produced = r.required<std::uint64_t>("already_produced");
    t.no_occurrences = r.required<std::uint64_t>("no_occurrences");
    t.not_searchable = r.required<std::uint64_t>("not_searchable");
    t.unresolved = r.required<std::uint64_t>("unresolved");
    t.skipped_encrypted = r.required<std::uint64_t>("skipped_encrypted");
    t.failed = r.required<std::uint64_t>("failed");
    t.cancelled = r.required<std::uint64_t>("cancelled");
    t.needs_you = r.required<std::uint64_t>("needs_you");
    return finish(r, t);
}

Read<FileRow> row_from_value(const JsonValue& v) {
    RecordReader r(v, "FileRow", kRecordOptions);
    FileRow row;
    row.index = r.required<std::uint64_t>("index");
    row.source = r.required<Source>("source", source_from_value);
    row.disposition = r.required<Disposition>("disposition");
    row.reason = r.optional<Reason>("reason", reason_from_value);
    row.output = r.optional<Output>("output", output_from_value);
    row.bates = r.optional<BatesRange>("bates", range_from_value);
    return finish(r, std::move(row));
}

Read<BatchManifest> batch_manifest_from_value(const JsonValue& v) {
    RecordReader r(v, "BatchManifest", kRecordOptions);
    BatchManifest m;
    m.schema = r.required<std::string>("schema");
    m.run = r.required<Run>("run", run_from_value);
    m.source_dir = r.required<std::string>("source_dir");
    m.output_dir = r.required<std::string>("output_dir");
    m.terms = r.required<Terms>("terms", terms_from_value);
    m.matter_profile = r.optional<MatterProfileRecord>("matter_profile", profile_from_value);
    m.bates = r.optional<BatesNumbering>("bates", numbering_from_value);
    m.naming = r.required<Naming>("naming", naming_from_value);
    m.files = r.required<std::vector<FileRow>>("files", [](const JsonValue& list) {
        return kivora_base::decode_json_array<FileRow>(list, row_from_value);
    });
    m.totals = r.required<Totals>("totals", totals_from_value);
    return finish(r, std::move(m));
}

Read<JsonValue> parse_manifest_text(std::string_view text) {
    kivora_base::JsonReadOptions options;
    options.refuse_duplicate_members = false;
    return kivora_base::parse_json(text, options);
}

Read<BatchManifest> batch_manifest_from_text(std::string_view text) {
    auto tree = parse_manifest_text(text);
    if (!tree) return std::unexpected(tree.error());
    return batch_manifest_from_value(*tree);
}

JsonValue file_row_to_value(const FileRow& row) {
    return row_to_value(row);
}

JsonValue batch_manifest_to_value(const BatchManifest& m) {
    JsonValue files = JsonValue::array();
    files.as_array().reserve(m.files.size());
    for (const FileRow& row : m.files)
        files.push_back(row_to_value(row));
    JsonValue naming = JsonValue::object();
    naming.add_member("template", JsonValue(m.naming.template_));
    naming.add_member("pinned_date", JsonValue(m.naming.pinned_date));
    JsonValue v = JsonValue::object();
    v.add_member("schema", JsonValue(m.schema));
    v.add_member("run", run_to_value(m.run));
    v.add_member("source_dir", JsonValue(m.source_dir));
    v.add_member("output_dir", JsonValue(m.output_dir));
    v.add_member("terms", terms_to_value(m.terms));
    v.add_member("matter_profile", profile_to_value(m.matter_profile));
    v.add_member("bates", numbering_to_value(m.bates));
    v.add_member("naming", std::move(naming));
    v.add_member("files", std::move(files));
    v.add_member("totals", totals_to_value(m.totals));
    return v;
}

std::string batch_manifest_to_json(const BatchManifest& manifest) {
    return kivora_base::write_json_compact(batch_manifest_to_value(manifest));
}

std::string bates_label(const BatesNumbering& numbering, std::uint64_t number) {
    const auto width = static_cast<int>(std::min<std::uint64_t>(numbering.digits, 20));
    return fmt::format("{}{:0{}}{}", numbering.prefix, number, width, numbering.suffix);
}

} // namespace kivora_seal::production
