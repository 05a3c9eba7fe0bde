/*
 * Adds replacement labels and a prepared text layer to PDF pages while leaving the existing
 * content streams as they are. size_label picks a font size, and label_text_ops turns a placed
 * label into text operators. For each page concerned, draw_labels copies the fonts, has the
 * nesting of the content measured and sets a new Contents array: balancing prefix, original
 * streams, balancing suffix, drawn streams. Font clashes, ambiguous nesting and size are checked
 * before anything is inserted for that page, and store_page_fonts comes last.
 */
#include "redaction_core/analysis/labels.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "base/secure_buffer.hpp"
#include "redaction_core/analysis/drawn_text.hpp"
#include "saprel/win_ansi.hpp"

namespace redaction_core::engine {
namespace {

// Region height per unit of font size: a region 29 high gives 29 / 1.45 = 20, and label_text_ops
// then puts the baseline 29 * 6 / 29 = 6 above the lower edge.
constexpr double kHeightToSize = 1.45;
constexpr double kMinSize = 4;
constexpr double kMaxSize = 1000;
constexpr std::size_t kMaxLabelTextBytes = 256;

constexpr std::string_view kLayerDescription = "a recognised-text layer";
constexpr std::string_view kLabelDescription = "a replacement label";

// A count of zero or less gives an empty string, which the balancing functions rely on when a
// depth never went negative.
std::string repeat(std::string_view line, std::int64_t times) {
    std::string out;
    for (std::int64_t i = 0; i < times; ++i)
        out += line;
    return out;
}

std::unexpected<EngineError> fail(std::string text) {
    return std::unexpected(EngineError::pdf(std::move(text)));
}

// A copy of the dictionary under `value`: direct, or looked up by reference. Another kind: none.
std::expected<std::optional<saprel::Dictionary>, std::string>
dictionary_value(const saprel::PdfDocument& doc, const saprel::PdfObject& value) {
    if (const saprel::Dictionary* d = value.as_dictionary()) return std::optional<saprel::Dictionary>(*d);
    if (const auto id = value.as_reference()) {
        const auto looked = saprel::lookup_dictionary(doc, *id);
        if (!looked) return std::unexpected(looked.error().message());
        return std::optional<saprel::Dictionary>(**looked);
    }
    return std::optional<saprel::Dictionary>();
}

// The resources the page uses, as a copy: its own, or the nearest ancestor's.
std::expected<saprel::Dictionary, EngineError> page_resources_copy(const saprel::PdfDocument& doc,
                                                                   saprel::ObjectId page) {
    saprel::ObjectId id = page;
    // looked_at counts the dictionaries read, so a Parent chain that loops ends in an error at
    // kInheritanceWalkLimit.
    for (int looked_at = 1;; ++looked_at) {
        const auto dict = saprel::lookup_dictionary(doc, id);
        if (!dict) return fail("label page resources: " + dict.error().message());
        if (const saprel::PdfObject* resources = (*dict)->find("Resources")) {
            auto copy = dictionary_value(doc, *resources);
            if (!copy) return fail("label page resources: " + copy.error());
            // The nearest Resources entry decides: one of the wrong kind is refused, and the
            // search does not go on to the parent.
            if (!*copy) return fail("page resources are malformed");
            return std::move(**copy);
        }
        const saprel::PdfObject* parent = (*dict)->find("Parent");
        const auto parent_id = parent != nullptr ? parent->as_reference() : std::nullopt;
        // The top of the tree without any Resources is no error; the page simply starts from an
        // empty dictionary.
        if (!parent_id) return saprel::Dictionary();
        if (looked_at >= kInheritanceWalkLimit) return fail("page resources could not be found");
        id = *parent_id;
    }
}

std::expected<saprel::ObjectId, EngineError> add_stream(saprel::PdfDocument& doc, std::string_view data) {
    saprel::Stream stream;
    saprel::stream_set_plain_content(stream, saprel::Bytes(data.begin(), data.end()));
    auto id = saprel::insert_new_object(doc, saprel::PdfObject(std::move(stream)));
    if (!id) return fail(id.error().message());
    return *id;
}

// `data` is owned, but `font` is only a view, so the name it points to must outlive the stream
// entry.
struct DrawnStream {
    std::string data;
    std::string_view font;
};

} // namespace

// The height sets the size; the width counts only when `fit` is set, so without it a label may run
// past its region. Text that cannot be encoded, is empty or takes more than 256 bytes once encoded
// is Unusable, whatever the region.
LabelSizing size_label(std::string_view text, double width, double height, bool fit) {
    auto encoded = saprel::encode_win_ansi(text);
    if (!encoded || encoded->empty() || encoded->size() > kMaxLabelTextBytes) {
        if (encoded) kivora_base::secure_wipe(std::span<std::uint8_t>(*encoded));
        return {LabelSizing::Unusable{}};
    }
    const std::string_view bytes(reinterpret_cast<const char*>(encoded->data()), encoded->size());
    double size = height / kHeightToSize;
    // The negated test also sends a NaN height to the minimum size.
    if (!(size > kMinSize)) size = kMinSize;
    if (fit) {
        const double text_width = helvetica_text_width(bytes) * size / 1000.0;
        const double available = std::max(width - 1.0, 0.0);
        // `bytes` views this buffer, so the text has to be measured before the wipe.
        kivora_base::secure_wipe(std::span<std::uint8_t>(*encoded));
        if (text_width > available) {
            if (available == 0) return {LabelSizing::DoesNotFit{}};
            // Text width grows in proportion to the size, so one scaling is enough: text 100 wide
            // at size 20 with 80 available gets 20 * 80 / 100 = 16. The divisor is above zero
            // because it exceeds `available`.
            size = size * available / text_width;
        }
        if (!(size >= kMinSize)) return {LabelSizing::DoesNotFit{}};
    } else {
        kivora_base::secure_wipe(std::span<std::uint8_t>(*encoded));
    }
    const double rounded = round_to_4_decimals(size);
    // The rounded value is tested because it is the one returned. Without `fit`, a height of 2900
    // gives 2000 and ends here as DoesNotFit.
    if (!(rounded >= kMinSize && rounded <= kMaxSize)) return {LabelSizing::DoesNotFit{}};
    return {LabelSizing::Sized{rounded}};
}

std::optional<std::string> label_text_ops(const PlacedLabel& label, const RegionInput& region) {
    auto encoded = saprel::encode_win_ansi(label.text);
    if (!encoded) return std::nullopt;
    // Width and height may be negative, so the lower left corner is worked out first: x 100 with
    // width -40 starts at 60.
    const double x = std::min(region.x, region.x + region.width);
    const double y = std::min(region.y, region.y + region.height);
    const double height = std::fabs(region.height);
    std::string out = "BT /KivoraLabel ";
    out += format_pdf_number(label.font_size);
    // Text settings outlast ET, so each label writes all of these again and takes nothing over
    // from the one before. The fill is white over a box and black otherwise.
    out += label.over_box ? " Tf 0 Tr 100 Tz 0 Tc 0 Tw 0 Ts 1 g " : " Tf 0 Tr 100 Tz 0 Tc 0 Tw 0 Ts 0 g ";
    // This inset of one unit is the one size_label takes off the available width; change both
    // together.
    out += format_pdf_number(x + 1);
    out += ' ';
    out += format_pdf_number(y + height * 6 / 29);
    out += " Td ";
    write_pdf_literal(out, std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()));
    out += " Tj ET\n";
    kivora_base::secure_wipe(std::span<std::uint8_t>(*encoded));
    return out;
}

saprel::Dictionary label_font_dictionary() {
    saprel::Dictionary d;
    d.set("Type", saprel::PdfObject::name("Font"));
    d.set("Subtype", saprel::PdfObject::name("Type1"));
    d.set("BaseFont", saprel::PdfObject::name("Helvetica"));
    d.set("Encoding", saprel::PdfObject::name("WinAnsiEncoding"));
    return d;
}

// The entry count is compared first, so a dictionary with one extra key is not taken for the label
// font; key order does not matter.
bool is_label_font_dictionary(const saprel::Dictionary& dict) {
    const saprel::Dictionary expected = label_font_dictionary();
    if (dict.size() != expected.size()) return false;
    for (const auto& [key, value] : expected) {
        const saprel::PdfObject* found = dict.find(key);
        if (found == nullptr || found->as_name() != value.as_name()) return false;
    }
    return true;
}

// Opens as many levels as the content closes without having opened them, plus one q around the
// whole. For "Q Q q" the lowest depth is -2, so 1 - (-2) = 3 q are written.
std::string balancing_prefix(const ContentNesting& n) {
    return repeat("q\n", 1 - n.min_state_depth) + repeat("/KivoraPad BMC\n", -n.min_marked_depth) +
           repeat("BX\n", -n.min_compat_depth);
}

// Closes what the prefix and the content leave open. For "Q Q q" the end depth is -1 and the
// lowest -2, so -1 + 2 + 1 = 2 Q bring the depth back to zero. ET goes first, because an open text
// object must end before the state is restored.
std::string balancing_suffix(const ContentNesting& n) {
    std::string out = "\n";
    if (n.in_text) out += "ET\n";
    out += repeat("EX\n", n.end_compat_depth - n.min_compat_depth);
    out += repeat("EMC\n", n.end_marked_depth - n.min_marked_depth);
    out += repeat("Q\n", n.end_state_depth - n.min_state_depth + 1);
    return out;
}

// Pages are changed one after another, so an error on a later page returns with the earlier pages
// already edited.
std::expected<void, EngineError> draw_labels(saprel::PdfDocument& doc,
                                             std::span<const saprel::ObjectId> pages,
                                             std::span<const RegionInput> regions,
                                             std::span<const PlacedLabel> labels,
                                             const PreparedOcrLayer* layer) {
    std::map<std::uint64_t, std::vector<const PlacedLabel*>> labels_by_page;
    for (const PlacedLabel& label : labels) {
        if (label.region_index >= regions.size()) return fail("a label names no region");
        labels_by_page[regions[label.region_index].page].push_back(&label);
    }
    // Labels are drawn in region order; those of the same region keep the order they were given
    // in.
    for (auto& [page, list] : labels_by_page)
        std::stable_sort(list.begin(), list.end(), [](const PlacedLabel* a, const PlacedLabel* b) {
            return a->region_index < b->region_index;
        });
    // If the layer lists a page twice, the first entry is kept.
    std::map<std::uint64_t, const PreparedOcrPage*> layer_by_page;
    if (layer != nullptr)
        for (const PreparedOcrPage& drawn : layer->drawn)
            layer_by_page.try_emplace(drawn.page, &drawn);

    std::vector<std::uint64_t> to_edit;
    for (const auto& entry : labels_by_page)
        to_edit.push_back(entry.first);
    for (const auto& entry : layer_by_page)
        to_edit.push_back(entry.first);
    // A page with both a layer and labels must be edited once: a second pass would find the fonts
    // of the first and refuse.
    std::sort(to_edit.begin(), to_edit.end());
    to_edit.erase(std::unique(to_edit.begin(), to_edit.end()), to_edit.end());

    for (const std::uint64_t p : to_edit) {
        // Page indexes start at zero; the messages print p + 1.
        if (p >= pages.size()) return fail("a drawn stream's page is out of range");
        const saprel::ObjectId page_id = pages[p];
        const auto drawn_layer = layer_by_page.find(p);
        const auto page_labels = labels_by_page.find(p);
        const std::string_view description =
            drawn_layer != layer_by_page.end() ? kLayerDescription : kLabelDescription;

        // The layer comes before the labels, so labels paint over it.
        std::vector<DrawnStream> drawn;
        if (drawn_layer != layer_by_page.end())
            drawn.push_back({build_ocr_layer_stream(drawn_layer->second->words, layer->asserted.engine,
                                                    layer->asserted.version, layer->asserted.lang),
                             kOcrFontName});
        if (page_labels != labels_by_page.end()) {
            std::string ops;
            for (const PlacedLabel* label : page_labels->second) {
                const auto text = label_text_ops(*label, regions[label->region_index]);
                if (!text) return fail("a label cannot be encoded");
                ops += *text;
            }
            drawn.push_back({std::move(ops), kLabelFontName});
        }

        auto resources = page_fonts_copy(doc, page_id);
        if (!resources) return std::unexpected(resources.error());
        for (const DrawnStream& stream : drawn) {
            // Replacing a font of the same name would change how the page's own text is drawn, so
            // a clash is refused.
            if (resources->fonts.contains(stream.font))
                return fail(fmt::format("page {} already uses a font named /{}, so {} cannot be drawn on it",
                                        p + 1, stream.font, description));
            resources->fonts.set(std::string(stream.font), saprel::PdfObject(label_font_dictionary()));
        }

        const std::vector<saprel::ObjectId> content = saprel::page_content_ids(doc, page_id);
        const ContentNesting nesting = marked_content_spans(doc, content);
        if (nesting.verdict == NestingVerdict::Ambiguous)
            return fail(
                fmt::format("page {} content could not be read unambiguously, so {} cannot be placed on it",
                            p + 1, description));
        const std::string prefix = balancing_prefix(nesting);
        const std::string suffix = balancing_suffix(nesting);

        const saprel::DecodedStream joined = join_content_streams(doc, content);
        std::uint64_t total = prefix.size() + joined.bytes.size() + suffix.size();
        for (const DrawnStream& stream : drawn)
            total += stream.data.size() + 1;
        // A join cut short at its limit measures less than the content holds: never place on it.
        if (joined.status != saprel::DecodeStatus::Complete || total > kAppendedContentLimit - 2)
            return fail(fmt::format("page {} content is too large to place {} on it", p + 1, description));

        saprel::Array new_contents;
        auto prefix_id = add_stream(doc, prefix);
        if (!prefix_id) return std::unexpected(prefix_id.error());
        auto suffix_id = add_stream(doc, suffix);
        if (!suffix_id) return std::unexpected(suffix_id.error());
        new_contents.emplace_back(*prefix_id);
        for (const saprel::ObjectId id : content)
            new_contents.emplace_back(id);
        // The suffix must stand before the drawn streams: its Q operators undo any scaling or
        // clipping the page set, which would otherwise move or hide the new text.
        new_contents.emplace_back(*suffix_id);
        for (const DrawnStream& stream : drawn) {
            auto id = add_stream(doc, stream.data);
            if (!id) return std::unexpected(id.error());
            new_contents.emplace_back(*id);
        }

        // Looked up only after the last insert, so no pointer into the document is held while
        // objects are added.
        auto page_dict = saprel::lookup_dictionary_mut(doc, page_id);
        if (!page_dict) return fail(fmt::format("{} page: {}", description, page_dict.error().message()));
        (*page_dict)->set("Contents", saprel::PdfObject(std::move(new_contents)));
        if (auto stored = store_page_fonts(doc, page_id, std::move(*resources)); !stored) return stored;
    }
    return {};
}

// Gives copies to edit and hand back to store_page_fonts; until then the document is unchanged. A
// page without a Font entry gets an empty font dictionary.
std::expected<PageFontsCopy, EngineError> page_fonts_copy(const saprel::PdfDocument& doc, saprel::ObjectId page) {
    auto resources = page_resources_copy(doc, page);
    if (!resources) return std::unexpected(resources.error());
    PageFontsCopy copy{std::move(*resources), {}};
    if (const saprel::PdfObject* font_entry = copy.resources.find("Font")) {
        auto fonts = dictionary_value(doc, *font_entry);
        if (!fonts) return fail("page fonts: " + fonts.error());
        if (!*fonts) return fail("page font resources are malformed");
        copy.fonts = std::move(**fonts);
    }
    return copy;
}

// Writes both dictionaries directly into the page, even if they were inherited or referenced, so
// other pages sharing the old ones see no change.
std::expected<void, EngineError> store_page_fonts(saprel::PdfDocument& doc, saprel::ObjectId page,
                                                  PageFontsCopy copy) {
    auto page_dict = saprel::lookup_dictionary_mut(doc, page);
    if (!page_dict) return fail(fmt::format("page resources: {}", page_dict.error().message()));
    copy.resources.set("Font", saprel::PdfObject(std::move(copy.fonts)));
    (*page_dict)->set("Resources", saprel::PdfObject(std::move(copy.resources)));
    return {};
}

} // namespace redaction_core::engine
