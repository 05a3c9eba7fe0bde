#include "redaction_core/analysis/page_box.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "saprel/bounded_load.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::engine {
namespace {

using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

// The object itself, or the object a Reference names in the table (one lookup, no chains).
const PdfObject* resolve_once(const PdfDocument& doc, const PdfObject& object) {
    const auto id = object.as_reference();
    if (!id) return &object;
    const auto found = doc.objects.find(*id);
    return found == doc.objects.end() ? nullptr : &found->second;
}

// An Array (or a Reference to one, resolved once) of exactly four numbers.
std::optional<std::array<double, 4>> four_numbers(const PdfDocument& doc, const PdfObject& object);

// Truncation toward zero into 64 bits, saturating; NaN gives 0.
std::int64_t truncate_saturating(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::optional<std::uint8_t> quarter_turns(double rotate) {
    std::int64_t degrees = truncate_saturating(rotate) % 360;
    if (degrees < 0) degrees += 360;
    if (degrees % 90 != 0) return std::nullopt;
    return static_cast<std::uint8_t>(degrees / 90);
}

} // namespace

std::optional<double> pdf_number(const PdfDocument& doc, const PdfObject& object) {
    const PdfObject* resolved = resolve_once(doc, object);
    if (resolved == nullptr) return std::nullopt;
    if (const auto i = resolved->as_integer()) return static_cast<double>(*i);
    if (const auto r = resolved->as_real()) return static_cast<double>(*r);
    return std::nullopt;
}

namespace {

std::optional<std::array<double, 4>> four_numbers(const PdfDocument& doc, const PdfObject& object) {
    const PdfObject* resolved = resolve_once(doc, object);
    const saprel::Array* array = resolved == nullptr ? nullptr : resolved->as_array();
    if (array == nullptr || array->size() != 4) return std::nullopt;
    std::array<double, 4> n{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = pdf_number(doc, (*array)[i]);
        if (!value) return std::nullopt;
        n[i] = *value;
    }
    return n;
}

} // namespace

std::optional<PdfRect> parse_pdf_rect(const PdfDocument& doc, const PdfObject& object) {
    const auto numbers = four_numbers(doc, object);
    if (!numbers) return std::nullopt;
    const std::array<double, 4>& n = *numbers;
    for (const double v : n) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    return PdfRect{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
}

const PdfObject* inherited_page_value(const PdfDocument& doc, ObjectId page, std::string_view key) {
    auto dict = saprel::lookup_dictionary(doc, page);
    if (!dict) return nullptr;
    const saprel::Dictionary* current = *dict;
    for (int remaining = kInheritanceWalkLimit; remaining > 0; --remaining) {
        if (const PdfObject* value = current->find(key)) return value;
        const PdfObject* parent = current->find("Parent");
        if (parent == nullptr) return nullptr;
        const auto parent_id = parent->as_reference();
        if (!parent_id) return nullptr;
        auto parent_dict = saprel::lookup_dictionary(doc, *parent_id);
        if (!parent_dict) return nullptr;
        current = *parent_dict;
    }
    return nullptr;
}

std::optional<PageBox> read_page_box(const PdfDocument& doc, ObjectId page) {
    const PdfObject* media_value = inherited_page_value(doc, page, "MediaBox");
    if (media_value == nullptr) return std::nullopt;
    const auto media = parse_pdf_rect(doc, *media_value);
    if (!media) return std::nullopt;

    PdfRect box = *media;
    if (const PdfObject* crop_value = inherited_page_value(doc, page, "CropBox")) {
        const auto crop = parse_pdf_rect(doc, *crop_value);
        if (!crop) return std::nullopt;
        box = {std::max((*media)[0], (*crop)[0]), std::max((*media)[1], (*crop)[1]),
               std::min((*media)[2], (*crop)[2]), std::min((*media)[3], (*crop)[3])};
        if (!(box[0] < box[2]) || !(box[1] < box[3])) return std::nullopt;
    }

    const std::optional<std::uint8_t> rotation = page_quarter_turns(doc, page);
    if (!rotation) return std::nullopt;

    if (!(box[0] < box[2]) || !(box[1] < box[3])) return std::nullopt;
    return PageBox{box[0], box[1], box[2], box[3], *rotation};
}

std::optional<std::uint8_t> page_quarter_turns(const PdfDocument& doc, ObjectId page) {
    const PdfObject* rotate_value = inherited_page_value(doc, page, "Rotate");
    if (rotate_value == nullptr) return std::uint8_t{0};
    const auto rotate = pdf_number(doc, *rotate_value);
    if (!rotate) return std::nullopt;
    return quarter_turns(*rotate);
}

std::vector<std::optional<PageBox>> page_boxes(const PdfDocument& doc, std::span<const ObjectId> pages) {
    std::vector<std::optional<PageBox>> boxes;
    boxes.reserve(pages.size());
    for (const ObjectId page : pages)
        boxes.push_back(read_page_box(doc, page));
    return boxes;
}

namespace {

// The page's inherited /MediaBox as x, y, width, height; a NaN element is passed over when taking the
// smaller and the larger coordinate.
std::optional<BBox> full_page_box(const PdfDocument& doc, ObjectId page) {
    const PdfObject* value = inherited_page_value(doc, page, "MediaBox");
    if (value == nullptr) return std::nullopt;
    const auto numbers = four_numbers(doc, *value);
    if (!numbers) return std::nullopt;
    const std::array<double, 4>& n = *numbers;
    const double x = std::fmin(n[0], n[2]);
    const double y = std::fmin(n[1], n[3]);
    return BBox{x, y, std::fmax(n[0], n[2]) - x, std::fmax(n[1], n[3]) - y};
}

} // namespace

std::vector<RegionInput> expand_full_page_regions(std::span<const RegionInput> regions,
                                                  std::span<const ObjectId> pages, const PdfDocument& doc,
                                                  std::vector<EngineFinding>& findings) {
    std::vector<RegionInput> effective;
    effective.reserve(regions.size());
    for (const RegionInput& region : regions) {
        RegionInput out = region;
        if (region.reason_code == kFullPageReason && region.page < pages.size()) {
            if (const auto box = full_page_box(doc, pages[region.page])) {
                out.x = box->x;
                out.y = box->y;
                out.width = box->width;
                out.height = box->height;
            } else {
                findings.push_back(EngineFinding{
                    region.page,
                    "page " + std::to_string(region.page + 1) +
                        ": full-page redaction requested but /MediaBox could not be read; everything on the "
                        "page was removed (its content, annotations and resources), and a box was drawn only "
                        "over the client-supplied bounds \xE2\x80\x94 review manually",
                    EngineFindingKind::FullPageMediaBoxUnreadable});
            }
        }
        effective.push_back(std::move(out));
    }
    return effective;
}

EncryptionProbe is_encrypted_probe(std::span<const std::uint8_t> bytes) {
    auto doc = saprel::load_pdf_bounded(saprel::ByteView(bytes.data(), bytes.size()));
    if (!doc) {
        constexpr std::string_view kEncrypt = "/Encrypt";
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (text.find(kEncrypt) != std::string_view::npos) return {EncryptionProbe::Encrypted{}};
        return {EncryptionProbe::Unreadable{}};
    }
    if (doc->encryption_state != nullptr) return {EncryptionProbe::Encrypted{}};
    if (doc->trailer.contains("Encrypt")) return {EncryptionProbe::Encrypted{}};
    return {EncryptionProbe::Readable{saprel::page_ids_with_fallback(*doc).ids.size()}};
}

} // namespace redaction_core::engine
