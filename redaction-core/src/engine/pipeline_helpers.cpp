// The pipeline's small pieces: label checks, the region map, inline-image counting, the disclosures and
// the audit entries.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "redaction_core/analysis/labels.hpp"
#include "redaction_core/engine/pipeline.hpp"
#include "redaction_core/inflate/decode_status_text.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/document.hpp"
#include "saprel/resolve.hpp"

namespace redaction_core::engine {
namespace {

bool is_inline_image_operator(const saprel::ContentOperation& op) {
    return op.operator_ == "BI" || op.operator_ == "ID" || op.operator_ == "EI";
}

} // namespace

std::expected<SizedLabels, EngineError> check_and_size_labels(std::span<const RegionInput> regions,
                                                              std::span<const ReplacementLabel> labels) {
    SizedLabels out;
    std::vector<bool> named(regions.size(), false);
    for (const ReplacementLabel& label : labels) {
        if (label.region_index >= regions.size())
            return std::unexpected(EngineError::pdf("a replacement label names a region that does not exist"));
        const auto index = static_cast<std::size_t>(label.region_index);
        if (named[index]) return std::unexpected(EngineError::pdf("two replacement labels name the same region"));
        named[index] = true;
        const RegionInput& region = regions[index];
        if (!std::isfinite(region.x) || !std::isfinite(region.y) || !std::isfinite(region.width) ||
            !std::isfinite(region.height) || !(region.width > 0) || !(region.height > 0))
            return std::unexpected(EngineError::pdf("a replacement label's region has no usable size"));
        if (label.text.empty()) continue;
        const LabelSizing sizing = size_label(label.text, region.width, region.height, label.fit);
        if (std::holds_alternative<LabelSizing::DoesNotFit>(sizing.value)) {
            ++out.overflow;
        } else if (std::holds_alternative<LabelSizing::Unusable>(sizing.value)) {
            ++out.unencodable;
        } else {
            out.placed.push_back(
                PlacedLabel{label.text, label.region_index, std::get<LabelSizing::Sized>(sizing.value).size});
        }
    }
    std::sort(out.placed.begin(), out.placed.end(),
              [](const PlacedLabel& a, const PlacedLabel& b) { return a.region_index < b.region_index; });
    return out;
}

std::vector<std::uint64_t> region_page_list(std::span<const RegionInput> regions) {
    std::vector<std::uint64_t> pages;
    pages.reserve(regions.size());
    for (const RegionInput& region : regions) pages.push_back(region.page);
    return pages;
}

content::RegionRect region_rect(std::uint64_t index, const RegionInput& region) {
    return content::RegionRect{index, region_span(region)};
}

std::vector<RegionMapPage> build_region_map(std::span<const RegionInput> effective, std::uint64_t page_count) {
    std::vector<RegionMapPage> map;
    for (std::size_t i = 0; i < effective.size(); ++i) {
        const std::uint64_t page = effective[i].page;
        if (page >= page_count) continue;
        auto at = std::lower_bound(map.begin(), map.end(), page,
                                   [](const RegionMapPage& entry, std::uint64_t p) { return entry.page < p; });
        if (at == map.end() || at->page != page) at = map.insert(at, RegionMapPage{page, {}});
        at->regions.push_back(region_rect(i, effective[i]));
    }
    return map;
}

inspect::ContentParse page_content_operations(const saprel::PdfDocument& doc, saprel::ObjectId page) {
    const std::vector<saprel::ObjectId> streams = saprel::page_content_ids(doc, page);
    return inspect::parse_stream_content(doc, streams);
}

std::uint64_t count_inline_image_operators(std::span<const saprel::ContentOperation> operations) {
    return static_cast<std::uint64_t>(std::count_if(operations.begin(), operations.end(), is_inline_image_operator));
}

std::uint64_t count_inline_image_starts(std::span<const saprel::ContentOperation> operations) {
    return static_cast<std::uint64_t>(std::count_if(operations.begin(), operations.end(),
                                                    [](const saprel::ContentOperation& op) { return op.operator_ == "BI"; }));
}

std::expected<std::uint64_t, std::string> recount_inline_images(const saprel::PdfDocument& doc,
                                                                std::uint64_t page) {
    const saprel::PageMap pages = saprel::page_map(doc);
    if (page >= UINT32_MAX) return std::unexpected(std::string("page missing from the output"));
    const auto found = pages.find(static_cast<std::uint32_t>(page + 1));
    if (found == pages.end()) return std::unexpected(std::string("page missing from the output"));
    const inspect::ContentParse parsed = page_content_operations(doc, found->second);
    if (const auto* incomplete = parsed.incomplete())
        return std::unexpected(std::string(inflate::decode_status_text(incomplete->status)));
    if (const auto* failed = parsed.failed())
        return std::unexpected(fmt::format("content not parseable: {}", failed->message()));
    return count_inline_image_operators(*parsed.parsed());
}

std::uint64_t count_page_annotations(const saprel::PdfDocument& doc, std::span<const saprel::ObjectId> pages) {
    std::uint64_t count = 0;
    std::set<saprel::ObjectId> arrays;
    for (const saprel::ObjectId page : pages) {
        const auto dict = saprel::lookup_dictionary(doc, page);
        const saprel::PdfObject* annots = dict ? (*dict)->find("Annots") : nullptr;
        if (annots == nullptr) continue;
        if (const auto id = annots->as_reference(); id && !arrays.insert(*id).second) continue;
        if (const saprel::Array* entries = saprel::dict_get_array(doc, *annots))
            for (const saprel::PdfObject& entry : *entries)
                if (saprel::dict_get_dictionary(doc, entry) != nullptr) ++count;
    }
    return count;
}

std::optional<EngineError> lost_structure_error(std::uint64_t pages_kept, std::uint64_t pages_expected,
                                                std::uint64_t annotations_kept,
                                                std::uint64_t annotations_expected) {
    if (pages_kept < pages_expected)
        return EngineError::pdf(fmt::format(
            "the redacted copy would hold {} of the document's {} pages; the document cannot be redacted "
            "safely, and no file was written",
            pages_kept, pages_expected));
    if (annotations_kept < annotations_expected)
        return EngineError::pdf(fmt::format(
            "the redacted copy would hold {} annotations where {} should stay; the document cannot be "
            "redacted safely, and no file was written",
            annotations_kept, annotations_expected));
    return std::nullopt;
}

std::string inline_image_phrase(std::uint64_t count) {
    if (count == 1) return "1 inline image";
    return fmt::format("{} inline images", count);
}

EngineError map_save_error(std::string_view system_message) {
    return EngineError::pdf(fmt::format("save edited: {}", system_message));
}

std::expected<saprel::PdfDocument, std::string> reload_output_document(std::span<const std::uint8_t> bytes) {
    auto loaded = saprel::load_pdf_bounded(saprel::ByteView(bytes));
    if (!loaded) return std::unexpected(fmt::format("output not readable: {}", loaded.error().message()));
    return std::move(*loaded);
}

std::optional<std::string> summarize_label_scrub(const labels::ScrubCounts& counts) {
    struct Noun {
        labels::LabelKind kind;
        std::string_view singular;
        std::string_view plural;
    };
    static constexpr Noun kNouns[] = {
        {labels::LabelKind::BookmarkTitle, "bookmark title", "bookmark titles"},
        {labels::LabelKind::FormTooltip, "form tooltip", "form tooltips"},
        {labels::LabelKind::FormExportName, "form export name", "form export names"},
        {labels::LabelKind::TagTitle, "tag title", "tag titles"},
        {labels::LabelKind::AnnotationDescription, "annotation description", "annotation descriptions"},
    };
    std::string parts;
    for (const Noun& noun : kNouns) {
        const auto found = counts.find(noun.kind);
        if (found == counts.end() || found->second == 0) continue;
        if (!parts.empty()) parts += ", ";
        parts += fmt::format("{} {}", found->second, found->second == 1 ? noun.singular : noun.plural);
    }
    if (parts.empty()) return std::nullopt;
    return fmt::format("the option to remove all bookmarks and tooltips was used: removed {} \u2014 the redacted "
                       "copy has no bookmarks, and form fields, tags and links lost these descriptions",
                       parts);
}

std::optional<std::string> annotation_removal_disclosure(std::uint64_t annotations, std::uint64_t fields) {
    if (annotations == 0 && fields == 0) return std::nullopt;
    std::string text = fmt::format("removed {} annotation(s) that met a redaction region (their content is drawn "
                                   "from the annotation, not the page)",
                                   annotations);
    if (fields > 0)
        text += fmt::format(", including {} form field(s): a removed field is removed everywhere it appears, with "
                            "its value, and so are fields grouped under a parent that holds the value",
                            fields);
    return text;
}

std::vector<AuditEntry> build_audit_entries(std::span<const RegionInput> effective,
                                            std::span<const std::optional<std::string>> failures,
                                            std::string_view timestamp) {
    std::vector<AuditEntry> entries;
    entries.reserve(effective.size());
    for (std::size_t i = 0; i < effective.size(); ++i) {
        const RegionInput& region = effective[i];
        AuditEntry entry;
        entry.page = region.page;
        entry.bbox = BBox{region.x, region.y, region.width, region.height};
        entry.timestamp = std::string(timestamp);
        entry.reason_code = region.reason_code;
        if (i < failures.size() && failures[i]) entry.verification = Verification::fail(*failures[i]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

EngineFinding hidden_check_finding(std::uint8_t category, std::string_view text) {
    const std::string_view name = hidden_content_category_name(category).value_or("unknown");
    return EngineFinding{std::nullopt,
                         fmt::format("output failed the '{}' hidden-content check: {} \u2014 review manually", name,
                                     text),
                         static_cast<EngineFindingKind>(category)};
}

OcrLayerRecord clone_ocr_declaration(const PreparedOcrLayer& layer) {
    OcrLayerRecord record;
    record.engine = layer.asserted.engine;
    record.version = layer.asserted.version;
    record.lang = layer.asserted.lang;
    record.min_confidence = layer.asserted.min_confidence;
    record.render_scale = layer.asserted.render_scale;
    record.candidate_sha256 = layer.asserted.candidate_sha256;
    record.lang_files = layer.asserted.lang_files;
    record.declared = layer.declared;
    return record;
}

} // namespace redaction_core::engine
