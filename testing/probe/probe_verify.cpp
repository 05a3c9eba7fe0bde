#include "probe_verify.hpp"

#include "probe_io.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "redaction_core/inspect/verify_output.hpp"
#include "redaction_core/qpdf.hpp"

#include <cmath>
#include <expected>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using kivora_base::JsonValue;
using redaction_core::engine::RegionInput;

int refuse(const std::string& text) {
    std::cout << "{\"error\":" << kivora_base::json_quote(text) << "}\n";
    return 0;
}

std::optional<double> number_member(const JsonValue& object, std::string_view name) {
    const JsonValue* value = object.find(name);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double number = value->as_number().as_double();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

std::expected<std::vector<RegionInput>, std::string> parse_regions(const std::string& text) {
    auto parsed = kivora_base::parse_json(text);
    if (!parsed) return std::unexpected("regions: " + parsed.error().text);
    if (!parsed->is_array()) return std::unexpected("regions: expected a JSON array");
    std::vector<RegionInput> regions;
    for (const JsonValue& item : parsed->as_array()) {
        const std::string where = "regions[" + std::to_string(regions.size()) + "]";
        if (!item.is_object()) return std::unexpected(where + ": expected an object");
        const JsonValue* page = item.find("page");
        if (page == nullptr || !page->is_number() ||
            page->as_number().kind() != kivora_base::JsonNumber::Kind::unsigned_integer) {
            return std::unexpected(where + ": \"page\" must be a whole number from 0");
        }
        RegionInput region;
        region.page = page->as_number().unsigned_value();
        const std::optional<double> x = number_member(item, "x");
        const std::optional<double> y = number_member(item, "y");
        const std::optional<double> width = number_member(item, "width");
        const std::optional<double> height = number_member(item, "height");
        if (!x || !y || !width || !height)
            return std::unexpected(where + ": \"x\", \"y\", \"width\" and \"height\" must be numbers");
        region.x = *x;
        region.y = *y;
        region.width = *width;
        region.height = *height;
        regions.push_back(region);
    }
    return regions;
}

JsonValue optional_text(const std::optional<std::string>& text) {
    return text ? JsonValue(*text) : JsonValue(nullptr);
}

} // namespace

int probe_verify(const char* path, const char* regions_path) {
    const std::optional<std::string> regions_text = read_probe_file(regions_path);
    if (!regions_text) return refuse(std::string("cannot read ") + regions_path);
    auto regions = parse_regions(*regions_text);
    if (!regions) return refuse(regions.error());

    namespace inspect = redaction_core::inspect;
    auto report =
        inspect::verify_output(path, *regions, {}, redaction_core::qpdf::qpdf_settings_from_env(), {});
    if (!report) return refuse(redaction_core::engine_error_display(report.error()));

    JsonValue reasons = JsonValue::array();
    for (const std::optional<std::string>& reason : report->regions)
        reasons.push_back(optional_text(reason));
    JsonValue checks = JsonValue::array();
    for (const inspect::HiddenCheck& check : report->hidden_checks) {
        JsonValue entry = JsonValue::object();
        entry.add_member("kind", JsonValue(inspect::hidden_check_name(check.kind)));
        entry.add_member("failure", optional_text(check.failure));
        checks.push_back(std::move(entry));
    }
    JsonValue notes = JsonValue::array();
    for (const std::string& note : report->scope_notes)
        notes.push_back(JsonValue(note));
    JsonValue out = JsonValue::object();
    out.add_member("regions", std::move(reasons));
    out.add_member("hidden_checks", std::move(checks));
    out.add_member("scope_notes", std::move(notes));
    out.add_member("metadata_absent", JsonValue(report->metadata_absent));
    std::cout << kivora_base::write_json_compact(out) << "\n";
    return 0;
}
