#include "redaction_core/inspect/form_values.hpp"

#include "redaction_core/analysis/annotations.hpp"
#include "redaction_core/analysis/page_box.hpp"
#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/detect/covered_text.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/text_walk.hpp"
#include "redaction_core/inspect/comment_annotations.hpp"
#include "redaction_core/inspect/content_parse.hpp"
#include "redaction_core/labels/label_text.hpp"
#include "saprel/content_check.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <set>
#include <span>
#include <utility>

namespace redaction_core::inspect {

namespace {

// Most field nodes visited in all.
constexpr std::size_t kMaxFieldNodes = 1048576;
// The field flag (/Ff bit 1) of a field the user may not change.
constexpr std::int64_t kReadOnlyFieldFlag = 1;
// The field flags of a text field that a reader's appearance lays out over several lines (bit 13) or
// spreads over the width in equal cells (bit 25).
constexpr std::int64_t kMultilineFieldFlag = std::int64_t{1} << 12;
constexpr std::int64_t kCombFieldFlag = std::int64_t{1} << 24;
// The space readers keep inside a widget's edge when they lay out its value.
constexpr double kGeneratedMargin = 2.0;
// A widget lower or narrower than this shows no readable value: readers clip its text to it.
constexpr double kGeneratedMinSide = 4.0;
// The font size readers use for a value whose /DA asks for an automatic size, at most.
constexpr double kGeneratedAutoSize = 12.0;
// A glyph's advance taken as this share of the font size where the value's width is estimated.
constexpr double kGeneratedAdvance = 0.5;
// Most glyph-sized cells one value is tested in.
constexpr std::size_t kMaxGeneratedCells = 512;

struct FieldCounter {
    const saprel::PdfDocument& doc;
    std::set<saprel::ObjectId> seen;
    std::size_t visited = 0;
    std::uint64_t valued = 0;

    // The node's dictionary when it was not met before; counts it when it carries a value of its own.
    const saprel::Dictionary* visit(const saprel::PdfObject& node) {
        if (visited >= kMaxFieldNodes) return nullptr;
        if (const auto id = node.as_reference()) {
            if (!seen.insert(*id).second) return nullptr;
        }
        const saprel::PdfObject* target = saprel::resolve_reference(doc, node);
        const saprel::Dictionary* dict = target != nullptr ? target->as_dictionary() : nullptr;
        if (dict == nullptr) return nullptr;
        ++visited;
        for (const char* key : {"V", "DV", "RV"}) {
            const saprel::PdfObject* value = dict->find(key);
            if (value != nullptr && engine::field_value_is_set(doc, *value)) {
                ++valued;
                break;
            }
        }
        return dict;
    }
};

// The form's /XFA entry is present and not null.
bool xfa_present(const saprel::PdfDocument& doc, const saprel::Dictionary& form) {
    const saprel::PdfObject* xfa = form.find("XFA");
    if (xfa == nullptr) return false;
    const saprel::PdfObject* value = saprel::resolve_reference(doc, *xfa);
    return value == nullptr || !value->is_null();
}

// The field a widget belongs to: the first dictionary up its /Parent chain (itself included) that names a
// field type, and that type.
std::pair<const saprel::Dictionary*, std::string_view> field_of(const saprel::PdfDocument& doc,
                                                                const saprel::Dictionary& widget) {
    const saprel::Dictionary* node = &widget;
    for (std::size_t level = 0; node != nullptr && level < kFieldChainLength; ++level) {
        if (const auto type = saprel::dict_get_name(doc, node->find("FT"))) return {node, *type};
        node = saprel::dict_get_dictionary(doc, node->find("Parent"));
    }
    return {nullptr, {}};
}

// The text the widget's normal appearance in effect draws, in comparable form; empty without one.
std::string appearance_text(const saprel::PdfDocument& doc, const saprel::Dictionary& widget) {
    const saprel::Dictionary* ap = saprel::dict_get_dictionary(doc, widget.find("AP"));
    const saprel::PdfObject* normal = ap != nullptr ? ap->find("N") : nullptr;
    if (normal == nullptr) return {};
    if (const saprel::Dictionary* states = saprel::dict_get_dictionary(doc, normal);
        states != nullptr && saprel::resolve_value(doc, normal)->as_stream() == nullptr) {
        const auto state = saprel::dict_get_name(doc, widget.find("AS"));
        normal = state ? states->find(*state) : nullptr;
        if (normal == nullptr) return {};
    }
    const std::optional<saprel::ObjectId> id = normal->as_reference();
    const saprel::Stream* stream = saprel::dict_get_stream(doc, normal);
    if (!id || stream == nullptr) return {};
    const StreamParse parse = parse_stream_by_id(doc, *id);
    const Operations* operations = parse.parsed();
    if (operations == nullptr) return {};
    const saprel::Dictionary* resources = saprel::dict_get_dictionary(doc, stream->dict.find("Resources"));
    const detect::LoadedFonts fonts =
        resources != nullptr ? detect::load_resource_fonts(doc, *resources) : detect::LoadedFonts{};
    const detect::TextWalk walk = detect::walk_text_operations(
        *operations, fonts.fonts, content::Matrix::identity(), detect::default_text_state(), {});
    std::string text;
    for (const content::TextShow& show : walk.shows) {
        for (const content::Glyph& glyph : show.glyphs) {
            const content::ShownGlyph* shown = glyph.shown();
            if (shown == nullptr) continue;
            const std::optional<std::string> unicode = content::glyph_text(*shown);
            text += unicode ? *unicode : shown->code;
        }
        text += ' ';
    }
    return labels::comparable_label_text(text);
}

// The entry looked up from the widget through its field's /Parent chain.
const saprel::PdfObject* inherited_entry(const saprel::PdfDocument& doc, const saprel::Dictionary& widget,
                                         std::string_view key) {
    const saprel::Dictionary* node = &widget;
    for (std::size_t level = 0; node != nullptr && level < kFieldChainLength; ++level) {
        if (const saprel::PdfObject* value = node->find(key)) return value;
        node = saprel::dict_get_dictionary(doc, node->find("Parent"));
    }
    return nullptr;
}

// A colour of one (grey), three (RGB) or four (CMYK) components in RGB, as renderers draw it.
std::optional<std::array<double, 3>> rgb_of(std::span<const double> components) {
    content::DeviceColour colour;
    if (components.size() != 1 && components.size() != 3 && components.size() != 4) return std::nullopt;
    colour.count = static_cast<std::uint8_t>(components.size());
    for (std::size_t c = 0; c < components.size(); ++c)
        colour.values[c] = std::clamp(components[c], 0.0, 1.0);
    return content::device_rgb(colour);
}

// What a widget's default appearance string sets: the font size (0: automatic) and the fill colour.
struct DefaultAppearance {
    double size = 0.0;
    std::array<double, 3> colour{0.0, 0.0, 0.0};
};

std::optional<DefaultAppearance> read_default_appearance(const saprel::PdfDocument& doc,
                                                         const saprel::Dictionary& widget,
                                                         const saprel::Dictionary* form) {
    const saprel::PdfObject* entry = inherited_entry(doc, widget, "DA");
    if (entry == nullptr && form != nullptr) entry = form->find("DA");
    DefaultAppearance out;
    if (entry == nullptr) return out;
    const saprel::PdfObject* value = saprel::resolve_value(doc, entry);
    const saprel::PdfString* text = value != nullptr ? value->as_string() : nullptr;
    if (text == nullptr) return std::nullopt;
    const auto lexed = saprel::lex_content_stream(std::string_view(text->bytes));
    if (!lexed) return std::nullopt;
    for (const saprel::ContentOperation& op : lexed->operations) {
        std::vector<double> numbers;
        for (const saprel::PdfObject& operand : op.operands) {
            if (const auto n = saprel::dict_get_number(doc, &operand); n && std::isfinite(*n))
                numbers.push_back(*n);
        }
        if (op.operator_ == "Tf" && numbers.size() == 1) {
            out.size = std::abs(numbers.front());
        } else if ((op.operator_ == "g" && numbers.size() == 1) ||
                   (op.operator_ == "rg" && numbers.size() == 3) ||
                   (op.operator_ == "k" && numbers.size() == 4)) {
            out.colour = *rgb_of(numbers);
        } else if (op.operator_ != "G" && op.operator_ != "RG" && op.operator_ != "K" && op.operator_ != "Tc" &&
                   op.operator_ != "Tw" && op.operator_ != "TL") {
            // A fill set otherwise, a render mode, a scaling or a rise: what readers draw is not known.
            return std::nullopt;
        }
    }
    return out;
}

// The value text of the field, in comparable form, and its length in characters; empty when it has none.
std::pair<std::string, std::size_t> value_text(const saprel::PdfDocument& doc,
                                               const saprel::Dictionary& widget) {
    const labels::LabelText text = labels::decode_label_text(doc, inherited_entry(doc, widget, "V"));
    if (text.kind != labels::LabelText::Kind::Text) return {};
    const std::size_t characters =
        static_cast<std::size_t>(std::count_if(text.text.begin(), text.text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    return {labels::comparable_label_text(text.text), characters};
}

// A reader makes the widget's appearance itself from the field's value: the widget has no normal
// appearance (every reader then makes one), or the form asks readers to make them (/NeedAppearances) and
// the one stored draws no text (a form that never drew its values; readers that honour the request draw
// the value there, the others show nothing of it and extract nothing of it either).
bool appearance_generated(const saprel::PdfDocument& doc, const saprel::Dictionary& widget,
                          const saprel::Dictionary* form, bool stored_draws_text) {
    const saprel::Dictionary* ap = saprel::dict_get_dictionary(doc, widget.find("AP"));
    if (ap == nullptr || ap->find("N") == nullptr) return true;
    const saprel::PdfObject* need =
        form != nullptr ? saprel::resolve_value(doc, form->find("NeedAppearances")) : nullptr;
    return need != nullptr && need->as_bool() == std::optional<bool>(true) && !stored_draws_text;
}

// Where a reader lays out the value it draws for the widget on page `page`: glyph-sized cells along the
// line it takes (the first line of a field of several lines, the whole width of a comb field), in the
// colour of the default appearance over the widget's /MK /BG background. Nothing when the value shows
// nowhere: the widget is too small, some of its text would lie off the page's visible box, or its
// default appearance cannot be read.
std::optional<detect::DrawnText> generated_layout(const saprel::PdfDocument& doc, saprel::ObjectId page,
                                                  const saprel::Dictionary& widget,
                                                  const saprel::Dictionary* form, std::size_t characters) {
    const auto numbers = saprel::dict_get_finite_numbers(doc, widget, "Rect", 4);
    if (!numbers || characters == 0) return std::nullopt;
    const content::Rect rect =
        content::normalized_rect(content::Rect{(*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3]});
    const double width = rect.x1 - rect.x0 - 2 * kGeneratedMargin;
    const double height = rect.y1 - rect.y0 - 2 * kGeneratedMargin;
    if (!(width >= kGeneratedMinSide) || !(height >= kGeneratedMinSide)) return std::nullopt;
    const std::optional<DefaultAppearance> da = read_default_appearance(doc, widget, form);
    if (!da) return std::nullopt;
    detect::DrawnText out;
    out.colour = da->colour;
    if (const saprel::Dictionary* mk = saprel::dict_get_dictionary(doc, widget.find("MK"))) {
        if (const saprel::Array* bg = saprel::dict_get_array(doc, mk->find("BG"));
            bg != nullptr && !bg->empty()) {
            std::vector<double> components;
            for (const saprel::PdfObject& c : *bg) {
                if (const auto n = saprel::dict_get_number(doc, &c); n && std::isfinite(*n))
                    components.push_back(*n);
            }
            if (components.size() != bg->size()) return std::nullopt;
            out.background = rgb_of(components);
            if (!out.background) return std::nullopt;
        }
    }
    const double size = da->size > 0.0 ? std::min(da->size, height) : std::min(kGeneratedAutoSize, height);
    const std::int64_t flags = saprel::dict_get_integer(doc, inherited_entry(doc, widget, "Ff")).value_or(0);
    const double top =
        (flags & kMultilineFieldFlag) != 0 ? rect.y1 - kGeneratedMargin : (rect.y0 + rect.y1 + size) / 2.0;
    double x0 = rect.x0 + kGeneratedMargin;
    double span = width;
    if ((flags & kCombFieldFlag) == 0) {
        span = std::min(width, kGeneratedAdvance * size * static_cast<double>(characters));
        const std::int64_t quadding =
            saprel::dict_get_integer(doc, inherited_entry(doc, widget, "Q")).value_or(0);
        if (quadding == 1) x0 += (width - span) / 2.0;
        if (quadding == 2) x0 += width - span;
    }
    const std::size_t count = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::ceil(span / (kGeneratedAdvance * size))), 1, kMaxGeneratedCells);
    const double step = span / static_cast<double>(count);
    for (std::size_t c = 0; c < count; ++c)
        out.cells.push_back(content::Rect{x0 + step * static_cast<double>(c), top - size,
                                          x0 + step * static_cast<double>(c + 1), top});
    if (const std::optional<engine::PageBox> box = engine::read_page_box(doc, page)) {
        for (const content::Rect& cell : out.cells) {
            if (cell.x0 < box->x0 || cell.y0 < box->y0 || cell.x1 > box->x1 || cell.y1 > box->y1)
                return std::nullopt;
        }
    }
    return out;
}

// The texts a field holds that a reader shows only where a widget draws them: its value and default value
// (a string or, for a choice field, a list of them), and the options of its list (a string, or an export
// value with the text shown for it) when the field is read-only. A reader offers the options of a choice
// field the user may change when its list is opened; a read-only field's list never opens.
void field_texts(const saprel::PdfDocument& doc, const saprel::Dictionary& field,
                 std::vector<std::string>& out) {
    const auto add = [&](const saprel::PdfObject* value) {
        const labels::LabelText text = labels::decode_label_text(doc, value);
        if (text.kind == labels::LabelText::Kind::Text)
            out.push_back(labels::comparable_label_text(text.text));
    };
    const auto add_all = [&](const saprel::PdfObject* value) {
        if (const saprel::Array* list = saprel::dict_get_array(doc, value)) {
            for (const saprel::PdfObject& element : *list) {
                if (const saprel::Array* pair = saprel::dict_get_array(doc, &element)) {
                    for (const saprel::PdfObject& part : *pair)
                        add(&part);
                } else {
                    add(&element);
                }
            }
        } else {
            add(value);
        }
    };
    // Value, default value, options and flags are inherited down the field tree.
    const saprel::Dictionary* node = &field;
    const saprel::PdfObject* value = nullptr;
    const saprel::PdfObject* default_value = nullptr;
    const saprel::PdfObject* options = nullptr;
    const saprel::PdfObject* flags = nullptr;
    for (std::size_t level = 0; node != nullptr && level < kFieldChainLength; ++level) {
        if (value == nullptr) value = node->find("V");
        if (default_value == nullptr) default_value = node->find("DV");
        if (options == nullptr) options = node->find("Opt");
        if (flags == nullptr) flags = node->find("Ff");
        node = saprel::dict_get_dictionary(doc, node->find("Parent"));
    }
    add_all(value);
    add_all(default_value);
    // Flags that cannot be read leave the field read-only, its options unoffered.
    const std::optional<std::int64_t> bits = flags != nullptr ? saprel::dict_get_integer(doc, flags) : 0;
    if (!bits || (*bits & kReadOnlyFieldFlag) != 0) add_all(options);
}

// Text and choice fields placed by a shown widget that hold text none of their shown widgets draws. A
// widget whose appearance a reader makes draws the field's value unless some of it shows as nothing:
// covered by an annotation drawn after it, or in the colour of what lies beneath it.
std::uint64_t fields_with_undrawn_text(const saprel::PdfDocument& doc) {
    std::map<const saprel::Dictionary*, std::vector<std::string>> drawn; // by field, what its widgets draw
    const saprel::Dictionary* form = nullptr;
    if (const auto root = saprel::catalog(doc)) form = saprel::dict_get_dictionary(doc, **root, "AcroForm");
    std::size_t widgets = 0;
    for (const saprel::ObjectId page : saprel::page_ids_with_fallback(doc).ids) {
        const auto page_dict = saprel::lookup_dictionary(doc, page);
        if (!page_dict) continue;
        const saprel::Array* annots = page_annots_array(doc, **page_dict);
        if (annots == nullptr) continue;
        std::vector<detect::DrawnText> generated;
        std::vector<std::pair<const saprel::Dictionary*, std::string>> generated_values;
        for (std::size_t k = 0; k < annots->size(); ++k) {
            if (++widgets > kMaxFieldNodes) return 0;
            const saprel::Dictionary* widget = saprel::dict_get_dictionary(doc, &(*annots)[k]);
            if (widget == nullptr || saprel::dict_get_name(doc, widget->find("Subtype")) != "Widget")
                continue;
            const auto [field, type] = field_of(doc, *widget);
            // A widget that shows nothing leaves its field to the count of fields no widget places.
            if (field == nullptr || (type != "Tx" && type != "Ch") ||
                !engine::widget_shows_field(doc, page, *widget))
                continue;
            std::string stored = appearance_text(doc, *widget);
            if (appearance_generated(doc, *widget, form, !stored.empty())) {
                auto [value, characters] = value_text(doc, *widget);
                if (auto layout = generated_layout(doc, page, *widget, form, characters)) {
                    layout->annotation = k;
                    generated.push_back(std::move(*layout));
                    generated_values.emplace_back(field, std::move(value));
                }
            }
            drawn[field].push_back(std::move(stored));
        }
        const std::vector<bool> hidden = detect::drawn_texts_hidden(doc, page, generated);
        for (std::size_t g = 0; g < generated.size(); ++g) {
            if (!hidden[g]) drawn[generated_values[g].first].push_back(std::move(generated_values[g].second));
        }
    }
    std::uint64_t count = 0;
    for (const auto& [field, texts] : drawn) {
        std::vector<std::string> held;
        field_texts(doc, *field, held);
        const bool undrawn = std::any_of(held.begin(), held.end(), [&](const std::string& text) {
            return !text.empty() && std::none_of(texts.begin(), texts.end(), [&](const std::string& shown) {
                return shown.find(text) != std::string::npos;
            });
        });
        if (undrawn) ++count;
    }
    return count;
}

} // namespace

std::vector<std::string> form_value_scope_notes(const saprel::PdfDocument& doc) {
    FieldCounter counter{doc, {}, 0, 0};
    for (const saprel::ObjectId page : saprel::page_ids_with_fallback(doc).ids) {
        const auto page_object = saprel::lookup_object(doc, page);
        if (!page_object || (*page_object)->as_dictionary() == nullptr) continue;
        const saprel::Array* annots = page_annots_array(doc, *(*page_object)->as_dictionary());
        if (annots == nullptr) continue;
        for (const saprel::PdfObject& annot : *annots) {
            const saprel::Dictionary* dict = counter.visit(annot);
            for (std::size_t level = 0; dict != nullptr && level < kFieldChainLength; ++level) {
                const saprel::PdfObject* parent = dict->find("Parent");
                dict = parent != nullptr ? counter.visit(*parent) : nullptr;
            }
        }
    }
    if (const auto root = saprel::catalog(doc)) {
        const saprel::Dictionary* form_dict = saprel::dict_get_dictionary(doc, **root, "AcroForm");
        // An XFA form keeps its field data in its own XML packets, which viewers that read XFA show
        // (instead of the pages when the form is dynamic) and which no field tree reflects.
        if (form_dict != nullptr && xfa_present(doc, *form_dict)) ++counter.valued;
        const saprel::PdfObject* fields = form_dict != nullptr ? form_dict->find("Fields") : nullptr;
        std::vector<std::pair<const saprel::Array*, std::size_t>> stack;
        if (fields != nullptr) {
            if (const saprel::Array* array = saprel::dict_get_array(doc, *fields))
                stack.emplace_back(array, 0);
        }
        while (!stack.empty()) {
            const auto [array, depth] = stack.back();
            stack.pop_back();
            for (const saprel::PdfObject& node : *array) {
                const saprel::Dictionary* dict = counter.visit(node);
                if (dict == nullptr || depth >= kFieldChainLength) continue;
                const saprel::PdfObject* kids = dict->find("Kids");
                if (kids == nullptr) continue;
                if (const saprel::Array* kid_array = saprel::dict_get_array(doc, *kids)) {
                    stack.emplace_back(kid_array, depth + 1);
                }
            }
        }
    }
    if (counter.valued == 0) return {};
    return {fmt::format("{} form-field value(s) exist that are not geometrically testable against redaction "
                        "regions; document-wide recoverability is out of this verification's scope",
                        counter.valued)};
}

std::optional<std::uint64_t> unplaced_valued_field_count(const saprel::PdfDocument& doc) {
    if (const auto root = saprel::catalog(doc)) {
        const saprel::Dictionary* form_dict = saprel::dict_get_dictionary(doc, **root, "AcroForm");
        if (form_dict != nullptr && xfa_present(doc, *form_dict)) return std::nullopt;
    }
    return engine::count_unplaced_valued_fields(doc) + fields_with_undrawn_text(doc);
}

} // namespace redaction_core::inspect
