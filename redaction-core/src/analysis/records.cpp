#include "redaction_core/analysis/records.hpp"

#include <algorithm>
#include <cmath>

#include "base/secure_buffer.hpp"
#include "saprel/win_ansi.hpp"

namespace redaction_core::engine {
namespace {

constexpr std::array<std::string_view, kEngineFindingKindCount> kFindingCodes = {
    "engine_hidden_content_thumbnails",
    "engine_hidden_content_document_actions",
    "engine_hidden_content_embedded_files",
    "engine_hidden_content_incremental_revisions",
    "engine_hidden_content_hidden_layers",
    "engine_hidden_content_comment_annotations",
    "engine_hidden_content_signature_identity",
    "engine_hidden_content_semantic_text",
    "engine_hidden_content_labels",
    "engine_hidden_content_redacted_text_in_strings",
    "engine_embedded_files_uninspectable",
    "engine_full_page_media_box_unreadable",
    "engine_font_resources_unresolved",
    "engine_content_decode_incomplete",
    "engine_content_unparseable",
    "engine_inline_image_on_region_page",
    "engine_appearance_under_region",
    "engine_xobject_unresolvable",
    "engine_form_xobject_not_removed",
    "engine_glyph_position_estimated",
    "engine_page_resources_unresolved",
    "engine_orphanhood_unprovable",
    "engine_semantic_text_unremovable",
    "engine_page_tree_unreadable",
};

constexpr std::array<std::string_view, 10> kCategoryNames = {
    "thumbnails",    "document-actions",         "embedded-files",     "incremental-revisions",
    "hidden-layers", "comment-annotations",      "signature-identity", "semantic-text",
    "labels",        "redacted-text-in-strings",
};

constexpr std::size_t kMaxLabelBytes = 256;
constexpr double kMinLabelSize = 4;
constexpr double kMaxLabelSize = 1000;

void wipe_string(std::string& text) noexcept {
    kivora_base::secure_wipe(static_cast<void*>(text.data()), text.size());
}

} // namespace

content::Rect region_span(const RegionInput& region) {
    const auto axis = [](double start, double extent) -> std::pair<double, double> {
        const double end = start + extent;
        if (std::isnan(end)) return {start, start};
        return {std::min(start, end), std::max(start, end)};
    };
    const auto [x0, x1] = axis(region.x, region.width);
    const auto [y0, y1] = axis(region.y, region.height);
    return content::Rect{x0, y0, x1, y1};
}

std::string_view engine_finding_code(EngineFindingKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kFindingCodes.size() ? kFindingCodes[index] : std::string_view{};
}

std::optional<EngineFindingKind> engine_finding_kind_from_code(std::string_view code) {
    for (std::size_t i = 0; i < kFindingCodes.size(); ++i) {
        if (kFindingCodes[i] == code) return static_cast<EngineFindingKind>(i);
    }
    return std::nullopt;
}

std::optional<std::string_view> hidden_content_category_name(std::uint8_t category) {
    if (category >= kCategoryNames.size()) return std::nullopt;
    return kCategoryNames[category];
}

void wipe_removed_text(std::span<RemovedGlyph> glyphs) noexcept {
    for (RemovedGlyph& glyph : glyphs) {
        wipe_string(glyph.code);
        if (glyph.text) wipe_string(*glyph.text);
    }
}

RemovedGlyphList& RemovedGlyphList::operator=(const RemovedGlyphList& other) {
    if (this != &other) {
        wipe_and_clear();
        Base::operator=(other);
    }
    return *this;
}

RemovedGlyphList& RemovedGlyphList::operator=(RemovedGlyphList&& other) noexcept {
    if (this != &other) {
        wipe_and_clear();
        Base::operator=(std::move(static_cast<Base&>(other)));
    }
    return *this;
}

RemovedGlyphList::~RemovedGlyphList() {
    wipe_removed_text(std::span<RemovedGlyph>(data(), size()));
}

void RemovedGlyphList::append(std::span<const RemovedGlyph> glyphs) {
    insert(end(), glyphs.begin(), glyphs.end());
}

void RemovedGlyphList::wipe_and_clear() noexcept {
    wipe_removed_text(std::span<RemovedGlyph>(data(), size()));
    clear();
}

bool all_passed(bool preserve_metadata, bool metadata_scrubbed, std::span<const EngineFinding> findings,
                std::span<const AuditEntry> entries) {
    if (!preserve_metadata && !metadata_scrubbed) return false;
    if (!findings.empty()) return false;
    for (const AuditEntry& entry : entries) {
        if (!entry.verification.passed) return false;
    }
    return true;
}

std::vector<std::string> finding_messages(std::span<const EngineFinding> findings) {
    std::vector<std::string> messages;
    messages.reserve(findings.size());
    for (const EngineFinding& finding : findings)
        messages.push_back(finding.message);
    return messages;
}

std::string format_pdf_edit_error(std::string_view text) {
    return engine_error_display(EngineError::pdf(std::string(text)));
}

void LabelCounts::add(LabelOutcome outcome) {
    switch (outcome) {
    case LabelOutcome::Skipped:
        break;
    case LabelOutcome::Unencodable:
        ++unencodable;
        break;
    case LabelOutcome::Overflow:
        ++overflow;
        break;
    case LabelOutcome::Applied:
        ++applied;
        break;
    }
}

double round_to_4_decimals(double value) {
    return std::round(value * 10000.0) / 10000.0;
}

LabelOutcome classify_label(std::string_view text, double size) {
    if (text.empty()) return LabelOutcome::Skipped;
    auto encoded = saprel::encode_win_ansi(text);
    const bool encodable = encoded && !encoded->empty() && encoded->size() <= kMaxLabelBytes;
    if (encoded) kivora_base::secure_wipe(std::span<std::uint8_t>(*encoded));
    if (!encodable) return LabelOutcome::Unencodable;
    // NaN fails every comparison below and so counts as overflow.
    if (!(size >= kMinLabelSize)) return LabelOutcome::Overflow;
    const double rounded = round_to_4_decimals(size);
    if (!(rounded >= kMinLabelSize && rounded <= kMaxLabelSize)) return LabelOutcome::Overflow;
    return LabelOutcome::Applied;
}

} // namespace redaction_core::engine
