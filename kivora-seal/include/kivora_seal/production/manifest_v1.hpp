#pragma once
// Production manifests of earlier versions (schema "kivora.batch/v1"): read only, never written,
// rewritten or continued. A version 1 document records the run's search options once for all terms, no
// matter profile, no Bates numbering and no overall status or exclusions per output; every member of
// every record is present (null where it has no value) and a row's `bates` is always null.
//
// The strict reader of sealed manifests (sealed.hpp) matches a version 1 document against the member
// lists below, reads it with manifest_v1_from_value and hands on upgrade_manifest_v1 of it: everything
// after that sees a BatchManifest whose schema still says "kivora.batch/v1".

#include "kivora_seal/production/manifest.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora_seal::production {

struct TermsV1 {
    std::uint64_t count = 0;
    bool case_sensitive = false; // every term matched with letter case significant
    bool whole_word = false;     // every term matched as whole words only
    std::uint64_t substitutions = 0;
    std::optional<std::string> mac;
    friend bool operator==(const TermsV1&, const TermsV1&) = default;
};

struct OutputV1 {
    std::string name;
    std::string sha256;
    bool sealed = false;
    bool all_passed = false;
    std::string audit_schema;
    std::string audit_log;
    std::optional<std::string> seal_public_key;
    std::uint64_t warnings_count = 0;
    std::uint64_t occurrences_removed = 0;
    std::uint64_t labels_applied = 0;
    bool sidecars_missing = false;
    friend bool operator==(const OutputV1&, const OutputV1&) = default;
};

struct FileRowV1 {
    std::uint64_t index = 0;
    Source source;
    Disposition disposition = Disposition::produced;
    std::optional<Reason> reason;
    std::optional<OutputV1> output;
    // `bates` is always null in a version 1 row.
    friend bool operator==(const FileRowV1&, const FileRowV1&) = default;
};

struct ManifestV1 {
    std::string schema;
    Run run;
    std::string source_dir;
    std::string output_dir;
    TermsV1 terms;
    Naming naming;
    std::vector<FileRowV1> files;
    Totals totals;
    friend bool operator==(const ManifestV1&, const ManifestV1&) = default;
};

// The member names of the version 1 records, in their order.
namespace members_v1 {
inline constexpr auto manifest = std::to_array<std::string_view>(
    {"schema", "run", "source_dir", "output_dir", "terms", "naming", "files", "totals"});
inline constexpr auto terms =
    std::to_array<std::string_view>({"count", "case_sensitive", "whole_word", "substitutions", "mac"});
inline constexpr auto row =
    std::to_array<std::string_view>({"index", "source", "disposition", "reason", "output", "bates"});
inline constexpr auto output = std::to_array<std::string_view>(
    {"name", "sha256", "sealed", "all_passed", "audit_schema", "audit_log", "seal_public_key",
     "warnings_count", "occurrences_removed", "labels_applied", "sidecars_missing"});
} // namespace members_v1

// Reads a document whose objects were matched against their exact member lists: every integer a
// non-negative whole number below 2^64, null only where a member may have no value, `bates` null.
std::expected<ManifestV1, kivora_base::JsonError> manifest_v1_from_value(const kivora_base::JsonValue& value);

// The same run in the version 2 shape: schema kept, the run-wide options turned into term counts, no
// regular expressions, exclusions, matter profile or numbering, no overall status or exclusions per output.
BatchManifest upgrade_manifest_v1(ManifestV1 manifest);

} // namespace kivora_seal::production
