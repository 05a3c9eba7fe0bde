#pragma once
// Production manifests for tests: a finished run whose records hold every kind of value (a matter
// profile, Bates numbering, a produced, a carried and a settled row), and the first manifest of a run
// (no rows, no profile, no numbering). Both pass every consistency rule.

#include "kivora_seal/production/manifest.hpp"

#include <algorithm>
#include <string>

namespace production_fixture {

using namespace kivora_seal::production;

inline const std::string kRunId = "0f8e3c1a-5b7d-4e2f-9a1b-3c4d5e6f7a8b";
inline const std::string kOtherRunId = "7c2d9e4f-1a3b-4c5d-8e6f-a0b1c2d3e4f5";
inline const std::string kMac = std::string(32, 'a') + std::string(32, '0');
inline const std::string kKeyId = std::string(96, 'c');

inline std::string hex64(char digit) {
    return std::string(64, digit);
}

inline Output output_named(const std::string& name) {
    Output o;
    o.name = name;
    o.sha256 = hex64('e');
    o.sealed = true;
    o.all_passed = true;
    o.audit_overall = OverallStatus::pass;
    o.audit_schema = "kivora.audit/v2";
    o.audit_log = name + ".audit.json";
    o.seal_public_key = kKeyId;
    o.warnings_count = 0;
    o.occurrences_removed = 3;
    o.labels_applied = 1;
    o.exclusions_applied = 1;
    o.sidecars_missing = false;
    return o;
}

inline FileRow produced_row(std::uint64_t index, const std::string& name, std::uint64_t first,
                            std::uint64_t last) {
    FileRow row;
    row.index = index;
    row.source = Source{name + ".pdf", hex64('1'), 1000, last - first + 1};
    row.disposition = Disposition::produced;
    row.output = output_named(name + ".redacted.pdf");
    row.bates = BatesRange{first, last};
    return row;
}

// A finished (complete) run of three inputs with profile and numbering.
inline BatchManifest full_manifest() {
    BatchManifest m;
    m.schema = "kivora.batch/v2";
    m.run.id = kRunId;
    m.run.started_at = "2024-03-01T09:00:00.000Z";
    m.run.finished_at = "2024-03-01T10:00:00.000Z";
    m.run.status = RunStatus::complete;
    m.run.app_version = "1.2.3";
    m.run.engine_commit = std::string(40, 'f');
    m.run.decision_channel = "human-desktop";
    m.run.one_time_key = false;
    m.run.files_planned = 3;
    m.source_dir = "Cases In";
    m.output_dir = "Cases Out";
    m.terms = Terms{3, 1, 1, 0, 1, 1, kMac};
    m.matter_profile = MatterProfileRecord{"kivora.matter-profile/v1", hex64('a'), hex64('b'), true};
    m.bates = BatesNumbering{"ABC-", "", 1, 6};
    m.naming = Naming{"{name}.redacted", "2024-03-01"};
    m.files.push_back(produced_row(0, "a", 1, 5));
    FileRow carried = produced_row(1, "b", 6, 9);
    carried.disposition = Disposition::already_produced;
    carried.output->sidecars_missing = true;
    carried.output->audit_overall = OverallStatus::pass_with_operator_decisions;
    carried.output->all_passed = false;
    m.files.push_back(carried);
    FileRow nothing;
    nothing.index = 2;
    nothing.source = Source{"c.pdf", hex64('2'), 20, 1};
    nothing.disposition = Disposition::no_occurrences;
    m.files.push_back(nothing);
    m.totals = Totals{3, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    return m;
}

// The first manifest of a run: in progress, no rows, no profile, no numbering.
inline BatchManifest first_manifest() {
    BatchManifest m = full_manifest();
    m.run.finished_at.reset();
    m.run.status = RunStatus::in_progress;
    m.run.files_planned = 10;
    m.matter_profile.reset();
    m.bates.reset();
    m.terms.exclusions = 0;
    m.files.clear();
    m.totals = Totals{};
    return m;
}

// full_manifest() as an earlier version recorded it, in the form it reads as: schema "kivora.batch/v1",
// no profile, numbering or Bates ranges, no overall status or exclusions per output, and term counts
// that follow the run-wide options (all terms case-sensitive, none whole-word).
inline BatchManifest v1_manifest() {
    BatchManifest m = full_manifest();
    m.schema = "kivora.batch/v1";
    m.matter_profile.reset();
    m.bates.reset();
    m.terms = Terms{3, 3, 0, 0, 1, 0, kMac};
    for (FileRow& row : m.files) {
        row.bates.reset();
        if (row.output) {
            row.output->audit_overall.reset();
            row.output->exclusions_applied = 0;
        }
    }
    return m;
}

inline void drop_member(kivora_base::JsonValue& object, std::string_view name) {
    auto& members = object.as_object();
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [&](const kivora_base::JsonMember& m) { return m.key == name; }),
                  members.end());
}

// The version 1 document of a manifest: the version 2 tree without the members version 1 does not have,
// its terms as the run-wide options given.
inline kivora_base::JsonValue v1_document(const BatchManifest& m, bool case_sensitive, bool whole_word) {
    using kivora_base::JsonValue;
    JsonValue doc = batch_manifest_to_value(m);
    JsonValue terms = JsonValue::object();
    terms.add_member("count", JsonValue(m.terms.count));
    terms.add_member("case_sensitive", JsonValue(case_sensitive));
    terms.add_member("whole_word", JsonValue(whole_word));
    terms.add_member("substitutions", JsonValue(m.terms.substitutions));
    terms.add_member("mac", m.terms.mac ? JsonValue(*m.terms.mac) : JsonValue(nullptr));
    for (auto& member : doc.as_object())
        if (member.key == "terms") member.value = terms;
    drop_member(doc, "matter_profile");
    drop_member(doc, "bates");
    for (auto& member : doc.as_object()) {
        if (member.key != "files") continue;
        for (JsonValue& row : member.value.as_array())
            for (auto& field : row.as_object())
                if (field.key == "output" && field.value.is_object()) {
                    drop_member(field.value, "audit_overall");
                    drop_member(field.value, "exclusions_applied");
                }
    }
    return doc;
}

} // namespace production_fixture
