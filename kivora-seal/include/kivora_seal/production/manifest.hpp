#pragma once
// The production manifest of a folder run (schema "kivora.batch/v2"): the document, its run, the run-wide
// records (terms, matter profile, Bates numbering, naming), one row per input with its source, reason,
// output and Bates range, and the totals of the rows.
//
// Records are plain values that own their texts and compare member by member; optional members are
// optional values, distinct from an empty text or zero. Every record is read from a JSON object whose
// member names are exactly the record's own (an undeclared or repeated member is refused, null is refused
// for a required member), with the refusal texts of base/json_record.hpp; integers are unsigned 64-bit.
// Both writers write every member in declaration order, null where an optional member has no value.
//
// Two readers: the front end's text (batch_manifest_from_text), in which optional members may be left out and
// whose faults carry " at line L column C", and the tree of a sealed manifest (batch_manifest_from_value),
// whose objects have already been matched against their exact member lists (sealed.hpp).

#include "base/json.hpp"
#include "kivora_audit/audit_v2/words.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::production {

inline constexpr std::string_view kBatchSchemaV2 = "kivora.batch/v2";
inline constexpr std::string_view kBatchSchemaV1 = "kivora.batch/v1";

using audit_v2::OverallStatus;

enum class RunStatus : std::uint8_t { in_progress, complete, incomplete, cancelled };

enum class Disposition : std::uint8_t {
    produced,
    already_produced,
    no_occurrences,
    not_searchable,
    unresolved,
    skipped_encrypted,
    failed,
    cancelled
};

enum class ReasonCode : std::uint8_t {
    pages_unreadable,
    pages_without_text,
    password_protected,
    plan_blockers,
    labels_unencodable,
    survivors_remaining,
    terms_unlocated,
    source_check_threw,
    survivor_check_threw,
    labels_short,
    read_failed,
    analyse_failed,
    prepare_failed,
    commit_failed,
    destination_exists,
    sidecar_exists,
    cancelled,
    pages_with_images,
    attachments_present,
    terms_in_annotations,
    terms_in_form_fields,
    terms_in_metadata,
    terms_in_outline
};

// Settled rows need nothing more from the user: produced, already_produced, no_occurrences.
constexpr bool is_settled(Disposition d) {
    return d == Disposition::produced || d == Disposition::already_produced ||
           d == Disposition::no_occurrences;
}
// A row that stands for an output in the folder.
constexpr bool has_output_disposition(Disposition d) {
    return d == Disposition::produced || d == Disposition::already_produced;
}

struct Run {
    std::string id;
    std::string started_at;
    std::optional<std::string> finished_at;
    RunStatus status = RunStatus::in_progress;
    std::string app_version;
    std::string engine_commit;
    std::string decision_channel;
    bool one_time_key = false;
    std::uint64_t files_planned = 0;
    std::optional<std::string> resumes;
    friend bool operator==(const Run&, const Run&) = default;
};

struct Terms {
    std::uint64_t count = 0;
    std::uint64_t case_sensitive_terms = 0;
    std::uint64_t whole_word_terms = 0;
    std::uint64_t regex_terms = 0;
    std::uint64_t substitutions = 0;
    std::uint64_t exclusions = 0;
    std::optional<std::string> mac;
    friend bool operator==(const Terms&, const Terms&) = default;
};

struct MatterProfileRecord {
    std::string scheme;
    std::string fingerprint;
    std::string effective_fingerprint;
    bool edited = false;
    friend bool operator==(const MatterProfileRecord&, const MatterProfileRecord&) = default;
};

struct BatesNumbering {
    std::string prefix;
    std::string suffix;
    std::uint64_t start = 0;
    std::uint64_t digits = 0;
    friend bool operator==(const BatesNumbering&, const BatesNumbering&) = default;
};

struct Naming {
    std::string template_;
    std::string pinned_date;
    friend bool operator==(const Naming&, const Naming&) = default;
};

struct Source {
    std::string name;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> bytes;
    std::optional<std::uint64_t> pages;
    friend bool operator==(const Source&, const Source&) = default;
};

struct Reason {
    ReasonCode code = ReasonCode::read_failed;
    std::optional<std::uint64_t> count;
    friend bool operator==(const Reason&, const Reason&) = default;
};

struct Output {
    std::string name;
    std::string sha256;
    bool sealed = false;
    bool all_passed = false;
    std::optional<OverallStatus> audit_overall;
    std::string audit_schema;
    std::string audit_log;
    std::optional<std::string> seal_public_key;
    std::uint64_t warnings_count = 0;
    std::uint64_t occurrences_removed = 0;
    std::uint64_t labels_applied = 0;
    std::uint64_t exclusions_applied = 0;
    bool sidecars_missing = false;
    friend bool operator==(const Output&, const Output&) = default;
};

struct BatesRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    friend bool operator==(const BatesRange&, const BatesRange&) = default;
};

struct FileRow {
    std::uint64_t index = 0;
    Source source;
    Disposition disposition = Disposition::produced;
    std::optional<Reason> reason;
    std::optional<Output> output;
    std::optional<BatesRange> bates;
    friend bool operator==(const FileRow&, const FileRow&) = default;
};

struct Totals {
    std::uint64_t files = 0;
    std::uint64_t produced = 0;
    std::uint64_t already_produced = 0;
    std::uint64_t no_occurrences = 0;
    std::uint64_t not_searchable = 0;
    std::uint64_t unresolved = 0;
    std::uint64_t skipped_encrypted = 0;
    std::uint64_t failed = 0;
    std::uint64_t cancelled = 0;
    std::uint64_t needs_you = 0;
    friend bool operator==(const Totals&, const Totals&) = default;
};

struct BatchManifest {
    std::string schema;
    Run run;
    std::string source_dir;
    std::string output_dir;
    Terms terms;
    std::optional<MatterProfileRecord> matter_profile;
    std::optional<BatesNumbering> bates;
    Naming naming;
    std::vector<FileRow> files;
    Totals totals;
    friend bool operator==(const BatchManifest&, const BatchManifest&) = default;
};

// The member names of each record, in declaration order (the exact lists a sealed manifest must hold).
namespace members {
inline constexpr auto manifest =
    std::to_array<std::string_view>({"schema", "run", "source_dir", "output_dir", "terms", "matter_profile",
                                     "bates", "naming", "files", "totals"});
inline constexpr auto run = std::to_array<std::string_view>(
    {"id", "started_at", "finished_at", "status", "app_version", "engine_commit", "decision_channel",
     "one_time_key", "files_planned", "resumes"});
inline constexpr auto terms =
    std::to_array<std::string_view>({"count", "case_sensitive_terms", "whole_word_terms", "regex_terms",
                                     "substitutions", "exclusions", "mac"});
inline constexpr auto matter_profile =
    std::to_array<std::string_view>({"scheme", "fingerprint", "effective_fingerprint", "edited"});
inline constexpr auto bates = std::to_array<std::string_view>({"prefix", "suffix", "start", "digits"});
inline constexpr auto naming = std::to_array<std::string_view>({"template", "pinned_date"});
inline constexpr auto row =
    std::to_array<std::string_view>({"index", "source", "disposition", "reason", "output", "bates"});
inline constexpr auto source = std::to_array<std::string_view>({"name", "sha256", "bytes", "pages"});
inline constexpr auto reason = std::to_array<std::string_view>({"code", "count"});
inline constexpr auto output = std::to_array<std::string_view>(
    {"name", "sha256", "sealed", "all_passed", "audit_overall", "audit_schema", "audit_log",
     "seal_public_key", "warnings_count", "occurrences_removed", "labels_applied", "exclusions_applied",
     "sidecars_missing"});
inline constexpr auto range = std::to_array<std::string_view>({"first", "last"});
inline constexpr auto totals = std::to_array<std::string_view>(
    {"files", "produced", "already_produced", "no_occurrences", "not_searchable", "unresolved",
     "skipped_encrypted", "failed", "cancelled", "needs_you"});
} // namespace members

// Reads a whole manifest from the front end's text: exactly one JSON value (white space around it),
// optional members may be absent. A fault is the reader's message with " at line L column C".
std::expected<BatchManifest, kivora_base::JsonError> batch_manifest_from_text(std::string_view text);
// The tree batch_manifest_from_text reads the manifest from (repeated member names are left to the record
// readers, which refuse them in document order with the other faults).
std::expected<kivora_base::JsonValue, kivora_base::JsonError> parse_manifest_text(std::string_view text);
// Reads a manifest from a parsed tree (the sealed path); the fault carries the position of the tree.
std::expected<BatchManifest, kivora_base::JsonError>
batch_manifest_from_value(const kivora_base::JsonValue& value);

// The record readers one by one (for other records that hold them, e.g. the run of an older manifest).
std::expected<Run, kivora_base::JsonError> run_from_value(const kivora_base::JsonValue& value);
std::expected<Naming, kivora_base::JsonError> naming_from_value(const kivora_base::JsonValue& value);
std::expected<Totals, kivora_base::JsonError> totals_from_value(const kivora_base::JsonValue& value);
std::expected<FileRow, kivora_base::JsonError> row_from_value(const kivora_base::JsonValue& value);
std::expected<Source, kivora_base::JsonError> source_from_value(const kivora_base::JsonValue& value);
std::expected<Reason, kivora_base::JsonError> reason_from_value(const kivora_base::JsonValue& value);

// The manifest as a JSON tree with every member in declaration order (null where it has no value).
kivora_base::JsonValue batch_manifest_to_value(const BatchManifest& manifest);
// One row as it stands in that tree.
kivora_base::JsonValue file_row_to_value(const FileRow& row);
// The compact text: no white space anywhere.
std::string batch_manifest_to_json(const BatchManifest& manifest);

// The label printed for number n: prefix, n padded with zeros to `digits` digits, suffix.
std::string bates_label(const BatesNumbering& numbering, std::uint64_t number);

} // namespace kivora_seal::production

namespace kivora_seal::audit_v2 {
template <> struct WordTable<production::RunStatus> {
    static constexpr std::string_view name = "enum RunStatus";
    static constexpr auto words =
        std::to_array<std::string_view>({"in_progress", "complete", "incomplete", "cancelled"});
};
template <> struct WordTable<production::Disposition> {
    static constexpr std::string_view name = "enum Disposition";
    static constexpr auto words =
        std::to_array<std::string_view>({"produced", "already_produced", "no_occurrences", "not_searchable",
                                         "unresolved", "skipped_encrypted", "failed", "cancelled"});
};
template <> struct WordTable<production::ReasonCode> {
    static constexpr std::string_view name = "enum ReasonCode";
    static constexpr auto words = std::to_array<std::string_view>({"pages_unreadable",
                                                                   "pages_without_text",
                                                                   "password_protected",
                                                                   "plan_blockers",
                                                                   "labels_unencodable",
                                                                   "survivors_remaining",
                                                                   "terms_unlocated",
                                                                   "source_check_threw",
                                                                   "survivor_check_threw",
                                                                   "labels_short",
                                                                   "read_failed",
                                                                   "analyse_failed",
                                                                   "prepare_failed",
                                                                   "commit_failed",
                                                                   "destination_exists",
                                                                   "sidecar_exists",
                                                                   "cancelled",
                                                                   "pages_with_images",
                                                                   "attachments_present",
                                                                   "terms_in_annotations",
                                                                   "terms_in_form_fields",
                                                                   "terms_in_metadata",
                                                                   "terms_in_outline"});
};
} // namespace kivora_seal::audit_v2
