#include "kivora_lib/redaction_request.hpp"

#include "base/json_record.hpp"
#include "redaction_core/detect/pii_patterns.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

namespace kivora_lib {
namespace {

using kivora_base::JsonError;
using kivora_base::JsonValue;
using kivora_base::RecordOptions;
using kivora_base::RecordReader;
using kivora_base::UnknownMembers;

constexpr RecordOptions ignore_unknown{UnknownMembers::ignore, true};

// The page and box that a region and its label both carry, in their order.
template <class Record> void read_page_box(RecordReader& r, Record& record) {
    record.page = r.required<std::uint64_t>("page");
    record.x = r.required<double>("x");
    record.y = r.required<double>("y");
    record.width = r.required<double>("width");
    record.height = r.required<double>("height");
}

std::expected<RegionInput, JsonError> read_region(const JsonValue& v) {
    RecordReader r(v, "RegionInput", ignore_unknown);
    RegionInput region;
    read_page_box(r, region);
    region.reason_code = r.required<std::string>("reason_code");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return region;
}

std::expected<LabelInput, JsonError> read_label(const JsonValue& v) {
    RecordReader r(v, "LabelInput", ignore_unknown);
    LabelInput label;
    read_page_box(r, label);
    label.text = r.required<std::string>("text");
    label.fit = r.optional<std::string>("fit");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return label;
}

std::expected<ExpectedFingerprints, JsonError> read_expected(const JsonValue& v) {
    RecordReader r(v, "ExpectedFingerprints");
    ExpectedFingerprints expected;
    expected.fingerprint = r.required<std::string>("fingerprint");
    expected.effective_fingerprint = r.required<std::string>("effective_fingerprint");
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return expected;
}

std::expected<MatterProfileRunRequest, JsonError> read_run(const JsonValue& v) {
    RecordReader r(v, "MatterProfileRunRequest");
    MatterProfileRunRequest run;
    run.id = r.required<std::string>("id");
    run.terms = r.required<std::vector<JsonValue>>("terms");
    run.exclusions = r.required<std::vector<std::string>>("exclusions");
    run.exclusions_applied = r.required<std::uint64_t>("exclusions_applied");
    run.expect = r.optional<ExpectedFingerprints>("expect", read_expected);
    if (auto done = r.finish(); !done) return std::unexpected(done.error());
    return run;
}

bool is_scanned(std::string_view provenance) {
    return provenance == "OCR" || provenance == "OCR_CORRECTED";
}

// The personal-data provenances: the pattern file's labels, upper-cased (built once).
const std::set<std::string, std::less<>>& personal_data_provenances() {
    static const std::set<std::string, std::less<>> kinds = [] {
        std::set<std::string, std::less<>> out;
        for (std::string label : redaction_core::detect::pii_pattern_labels()) {
            std::transform(label.begin(), label.end(), label.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
            out.insert(std::move(label));
        }
        return out;
    }();
    return kinds;
}

} // namespace

std::expected<std::vector<RegionInput>, JsonError> read_regions(const JsonValue& value) {
    return kivora_base::decode_json_array<RegionInput>(value, read_region);
}

std::expected<std::vector<LabelInput>, JsonError> read_labels(const JsonValue* value) {
    if (!value || value->is_null()) return std::vector<LabelInput>{};
    return kivora_base::decode_json_array<LabelInput>(*value, read_label);
}

std::expected<std::optional<MatterProfileRunRequest>, JsonError>
read_matter_profile_run(const JsonValue* value) {
    if (!value || value->is_null()) return std::optional<MatterProfileRunRequest>();
    auto run = read_run(*value);
    if (!run) return std::unexpected(run.error());
    return std::optional(std::move(*run));
}

std::string_view reason_code_provenance(std::string_view reason_code) {
    std::string_view before_replacement = reason_code.substr(0, reason_code.find("=>"));
    return before_replacement.substr(0, before_replacement.find('|'));
}

std::vector<GateKind> required_gates(std::span<const RegionInput> regions) {
    std::set<GateKind> gates;
    for (const RegionInput& region : regions) {
        std::string_view provenance = reason_code_provenance(region.reason_code);
        if (is_scanned(provenance))
            gates.insert(GateKind::scanned_reocr);
        else if (provenance == "REPLACE" || provenance == "NAME_LIST")
            gates.insert(GateKind::text_survivors);
        else if (personal_data_provenances().contains(provenance))
            gates.insert(GateKind::pii_survivors);
        if (region.reason_code.find("=>") != std::string::npos) gates.insert(GateKind::stamp_tally);
    }
    return {gates.begin(), gates.end()};
}

std::uint32_t scanned_target_count(std::span<const RegionInput> regions) {
    std::uint32_t count = 0;
    for (const RegionInput& region : regions)
        if (is_scanned(reason_code_provenance(region.reason_code)) &&
            count < std::numeric_limits<std::uint32_t>::max())
            ++count;
    return count;
}

std::expected<std::vector<redaction_core::engine::ReplacementLabel>, std::string>
build_replacement_labels(std::span<const RegionInput> regions, std::span<const LabelInput> labels) {
    std::vector<bool> bound(regions.size(), false);
    std::vector<redaction_core::engine::ReplacementLabel> out;
    out.reserve(labels.size());
    for (const LabelInput& label : labels) {
        bool fit = false;
        if (label.fit) {
            if (*label.fit != "shrink")
                return std::unexpected("unknown replacement label fit " +
                                       kivora_base::debug_quoted_text(*label.fit));
            fit = true;
        }
        std::size_t index = 0;
        while (index < regions.size() &&
               (bound[index] || regions[index].page != label.page || regions[index].x != label.x ||
                regions[index].y != label.y || regions[index].width != label.width ||
                regions[index].height != label.height))
            ++index;
        if (index == regions.size())
            return std::unexpected(std::string("a replacement label does not match any redaction region"));
        bound[index] = true;
        out.push_back({label.text, index, fit});
    }
    return out;
}

} // namespace kivora_lib
