#include "redaction_core/analysis/annotations.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "page_annotations.hpp"
#include "redaction_core/analysis/page_box.hpp"
#include "redaction_core/content/geometry.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::engine {

namespace {

using saprel::Array;
using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

constexpr std::array<std::string_view, 8> kContentBearingKeys = {"V",  "RV",       "DV", "AP",
                                                                 "MK", "Contents", "RC", "Opt"};
constexpr std::array<std::string_view, 4> kNonContentTypes = {"Font", "FontDescriptor", "Encoding",
                                                              "ExtGState"};
// Dictionaries examined along a /Parent chain for a value: the node and 15 ancestors.
constexpr std::size_t kValueChainLength = 16;
constexpr std::size_t kFieldChainLength = 32;
constexpr std::uint32_t kFieldTreeMaxDepth = 32;
constexpr std::size_t kFieldTreeMaxIds = 100000;
constexpr std::size_t kStructuralParentSteps = 33;
constexpr std::size_t kNoteStackLimit = 65536;

// A number at full precision (an Integer exactly, not rounded to single precision as
// saprel::dict_get_number reads it).
std::optional<double> resolved_number(const PdfDocument& doc, const PdfObject& value) {
    const PdfObject* target = saprel::resolve_reference(doc, value);
    if (target == nullptr) return std::nullopt;
    if (auto i = target->as_integer()) return static_cast<double>(*i);
    if (auto r = target->as_real()) return static_cast<double>(*r);
    return std::nullopt;
}

// Calls `test` on the dictionary and on its /Parent chain, `limit` dictionaries at most; true as soon as
// one test holds. The chain continues only through an inline dictionary or a Reference to one.
template <typename Test>
bool any_in_parent_chain(const PdfDocument& doc, const Dictionary& dict, std::size_t limit, Test test) {
    const Dictionary* node = &dict;
    for (std::size_t n = 0; n < limit && node != nullptr; ++n) {
        if (test(*node)) return true;
        const PdfObject* parent = node->find("Parent");
        if (parent == nullptr) return false;
        if (parent->as_dictionary() != nullptr)
            node = parent->as_dictionary();
        else if (parent->as_reference())
            node = saprel::dict_get_dictionary(doc, *parent);
        else
            return false;
    }
    return false;
}

bool has_set_key(const PdfDocument& doc, const Dictionary& dict,
                 std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const PdfObject* value = dict.find(key);
        if (value != nullptr && field_value_is_set(doc, *value)) return true;
    }
    return false;
}

// The annotation's box from /Rect, NaN values ignored per axis; an axis with no number gives a
// non-finite box, which meets every region. None when /Rect is not four numbers.
std::optional<content::Rect> annotation_box(const PdfDocument& doc, const Dictionary& dict) {
    const Array* array = saprel::dict_get_array(doc, dict, "Rect");
    if (array == nullptr || array->size() != 4) return std::nullopt;
    std::array<double, 4> v{};
    for (std::size_t i = 0; i < 4; ++i) {
        std::optional<double> n = resolved_number(doc, (*array)[i]);
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    auto axis = [](double a, double b) -> std::pair<double, double> {
        if (std::isnan(a) && std::isnan(b))
            return {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
        if (std::isnan(a)) return {b, b};
        if (std::isnan(b)) return {a, a};
        return {std::min(a, b), std::max(a, b)};
    };
    auto [x0, x1] = axis(v[0], v[2]);
    auto [y0, y1] = axis(v[1], v[3]);
    return content::Rect{x0, y0, x1, y1};
}

// Ids of the catalog and of every page with its chain of /Parent nodes.
std::set<ObjectId> structural_ids(const PdfDocument& doc) {
    std::set<ObjectId> ids;
    if (const PdfObject* root = doc.trailer.find("Root"))
        if (auto ref = root->as_reference()) ids.insert(*ref);
    for (ObjectId page : saprel::page_ids_with_fallback(doc).ids) {
        ids.insert(page);
        ObjectId node = page;
        for (std::size_t step = 0; step < kStructuralParentSteps; ++step) {
            auto dict = saprel::lookup_dictionary(doc, node);
            if (!dict) break;
            const PdfObject* parent = (*dict)->find("Parent");
            std::optional<ObjectId> ref = parent != nullptr ? parent->as_reference() : std::nullopt;
            if (!ref || !ids.insert(*ref).second) break;
            node = *ref;
        }
    }
    return ids;
}

// The ids of a field subtree under `root`, or none when the walk must give up on it.
std::optional<std::vector<ObjectId>> field_subtree(const PdfDocument& doc, ObjectId root) {
    std::vector<ObjectId> order;
    std::set<ObjectId> collected;
    std::size_t listed = 1;
    std::vector<std::pair<ObjectId, std::uint32_t>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [id, depth] = stack.back();
        stack.pop_back();
        if (depth > kFieldTreeMaxDepth) return std::nullopt;
        auto dict = saprel::lookup_dictionary(doc, id);
        if (!dict || !is_annotation_or_field_node(doc, **dict)) return std::nullopt;
        if (!collected.insert(id).second) continue;
        order.push_back(id);
        if (order.size() > kFieldTreeMaxIds) return std::nullopt;
        const PdfObject* kids = (*dict)->find("Kids");
        if (kids == nullptr) continue;
        const Array* array = saprel::dict_get_array(doc, *kids);
        if (array == nullptr) return std::nullopt;
        listed += array->size();
        if (listed > kFieldTreeMaxIds) return std::nullopt;
        for (auto it = array->rbegin(); it != array->rend(); ++it) {
            std::optional<ObjectId> kid = it->as_reference();
            if (!kid) return std::nullopt;
            stack.emplace_back(*kid, depth + 1);
        }
    }
    return order;
}

// The root of the field to remove for a widget: the higher of its terminal field and the chain member
// holding the value; none when the /Parent chain is broken, loops or is too long.
std::optional<ObjectId> field_removal_root(const PdfDocument& doc, ObjectId widget) {
    std::vector<ObjectId> chain{widget};
    std::vector<const Dictionary*> dicts;
    auto first = saprel::lookup_dictionary(doc, widget);
    if (!first) return std::nullopt;
    dicts.push_back(*first);
    for (;;) {
        const PdfObject* parent = dicts.back()->find("Parent");
        if (parent == nullptr) break;
        std::optional<ObjectId> ref = parent->as_reference();
        if (!ref || chain.size() >= kFieldChainLength) return std::nullopt;
        if (std::find(chain.begin(), chain.end(), *ref) != chain.end()) return std::nullopt;
        auto dict = saprel::lookup_dictionary(doc, *ref);
        if (!dict) return std::nullopt;
        chain.push_back(*ref);
        dicts.push_back(*dict);
    }
    std::size_t terminal = 0;
    for (std::size_t i = 0; i < dicts.size(); ++i) {
        if (dicts[i]->contains("T")) {
            terminal = i;
            break;
        }
    }
    std::optional<std::size_t> owner;
    for (std::size_t i = dicts.size(); i-- > 0;) {
        if (dicts[i]->contains("V") || dicts[i]->contains("RV") || dicts[i]->contains("DV")) {
            owner = i;
            break;
        }
    }
    return chain[std::max(terminal, owner.value_or(0))];
}

// Filters the references into `removal` out of the array under `key` (see the removal steps).
void filter_references(PdfDocument& doc, Dictionary& dict, std::string_view key,
                       const std::set<ObjectId>& removal) {
    auto keep = [&removal](const PdfObject& element) {
        std::optional<ObjectId> ref = element.as_reference();
        return !ref || !removal.contains(*ref);
    };
    PdfObject* value = dict.find(key);
    if (value == nullptr) return;
    if (Array* array = value->as_array()) {
        Array kept;
        for (const PdfObject& element : *array)
            if (keep(element)) kept.push_back(element);
        *array = std::move(kept);
        return;
    }
    if (std::optional<ObjectId> ref = value->as_reference()) {
        auto it = doc.objects.find(*ref);
        if (it == doc.objects.end()) return;
        if (Array* array = it->second.as_array())
            array->erase(
                std::remove_if(array->begin(), array->end(), [&](const PdfObject& e) { return !keep(e); }),
                array->end());
    }
}

Dictionary* dictionary_object_mut(PdfDocument& doc, ObjectId id) {
    auto it = doc.objects.find(id);
    return it == doc.objects.end() ? nullptr : it->second.as_dictionary();
}

const Dictionary* dictionary_of_object(const PdfObject& object) {
    if (const saprel::Stream* s = object.as_stream()) return &s->dict;
    return object.as_dictionary();
}

// Every object id reachable from `roots` through arrays, dictionaries, stream dictionaries and references,
// never entering an id of `barrier`. `on_dictionary` sees every dictionary met.
template <typename OnDictionary>
std::set<ObjectId> reachable_ids(const PdfDocument& doc, std::vector<const PdfObject*> stack,
                                 const std::set<ObjectId>& barrier, OnDictionary on_dictionary) {
    std::set<ObjectId> visited;
    while (!stack.empty()) {
        const PdfObject* object = stack.back();
        stack.pop_back();
        if (std::optional<ObjectId> ref = object->as_reference()) {
            if (barrier.contains(*ref) || !visited.insert(*ref).second) continue;
            auto it = doc.objects.find(*ref);
            if (it != doc.objects.end()) stack.push_back(&it->second);
            continue;
        }
        if (const Dictionary* dict = dictionary_of_object(*object)) {
            on_dictionary(*dict);
            for (const auto& [key, value] : *dict)
                stack.push_back(&value);
        } else if (const Array* array = object->as_array()) {
            for (const PdfObject& element : *array)
                stack.push_back(&element);
        }
    }
    return visited;
}

bool array_holds_string(const Array& array) {
    std::vector<const Array*> stack{&array};
    while (!stack.empty()) {
        const Array* current = stack.back();
        stack.pop_back();
        for (const PdfObject& element : *current) {
            if (element.is(saprel::ObjectKind::String)) return true;
            if (const Array* nested = element.as_array()) stack.push_back(nested);
        }
    }
    return false;
}

bool is_string_or_string_array(const PdfObject& value) {
    if (value.is(saprel::ObjectKind::String)) return true;
    const Array* array = value.as_array();
    return array != nullptr && array_holds_string(*array);
}

bool is_content_object(const PdfObject& object, ObjectId id, const std::set<ObjectId>& font_programs) {
    if (object.is(saprel::ObjectKind::String)) return true;
    if (const Array* array = object.as_array()) return array_holds_string(*array);
    if (const Dictionary* dict = object.as_dictionary()) {
        if (const PdfObject* type = dict->find("Type")) {
            std::optional<std::string_view> name = type->as_name();
            if (name &&
                std::find(kNonContentTypes.begin(), kNonContentTypes.end(), *name) != kNonContentTypes.end())
                return false;
        }
        return std::any_of(dict->begin(), dict->end(),
                           [](const Dictionary::Entry& e) { return is_string_or_string_array(e.second); });
    }
    if (const saprel::Stream* stream = object.as_stream()) {
        if (const PdfObject* subtype = stream->dict.find("Subtype")) {
            std::optional<std::string_view> name = subtype->as_name();
            if (name && (*name == "Image" || *name == "Form")) return true;
        }
        return !font_programs.contains(id);
    }
    return false;
}

} // namespace

bool is_widget_or_field(const PdfDocument& doc, const Dictionary& dict) {
    std::optional<std::string_view> subtype = saprel::dict_get_name(doc, dict, "Subtype");
    return (subtype && *subtype == "Widget") || dict.contains("FT") || dict.contains("V");
}

bool is_annotation_or_field_node(const PdfDocument& doc, const Dictionary& dict) {
    if (std::optional<std::string_view> type = saprel::dict_get_name(doc, dict, "Type")) {
        if (*type == "Page" || *type == "Pages" || *type == "Catalog" || *type == "Font" ||
            *type == "XObject")
            return false;
        if (*type == "Annot") return true;
    }
    return is_widget_or_field(doc, dict) || dict.contains("T") || dict.contains("Kids") ||
           dict.contains("Parent") || dict.contains("Subtype");
}

bool field_value_is_set(const PdfDocument& doc, const PdfObject& value) {
    const PdfObject* target = &value;
    if (value.as_reference()) {
        target = saprel::resolve_reference(doc, value);
        if (target == nullptr) return true;
    }
    if (target->is_null()) return false;
    if (auto name = target->as_name()) return *name != "Off";
    if (const saprel::PdfString* s = target->as_string()) return !s->bytes.empty();
    return true;
}

bool need_appearances(const PdfDocument& doc) {
    const PdfObject* root = doc.trailer.find("Root");
    if (root == nullptr || !root->as_reference()) return false;
    const Dictionary* cat = saprel::dict_get_dictionary(doc, *root);
    if (cat == nullptr) return false;
    const Dictionary* form_dict = saprel::dict_get_dictionary(doc, *cat, "AcroForm");
    if (form_dict == nullptr) return false;
    const PdfObject* value = saprel::dict_get_resolved(doc, *form_dict, "NeedAppearances");
    return value != nullptr && value->as_bool().value_or(false);
}

bool widget_drawn_without_appearance(const PdfDocument& doc, const Dictionary& dict) {
    // Captions and colours of the widget's own appearance characteristics.
    if (const Dictionary* mk = saprel::dict_get_dictionary(doc, dict, "MK")) {
        for (std::string_view key : {"CA", "RC", "AC"}) {
            const PdfObject* caption = saprel::dict_get_resolved(doc, *mk, key);
            if (caption == nullptr) continue;
            const saprel::PdfString* text = caption->as_string();
            if (text == nullptr || !text->bytes.empty()) return true;
        }
        for (std::string_view key : {"BG", "BC"}) {
            const PdfObject* colour = saprel::dict_get_resolved(doc, *mk, key);
            if (colour == nullptr) continue;
            const Array* components = colour->as_array();
            if (components == nullptr || !components->empty()) return true;
        }
    }
    // The options of a choice field, which list boxes draw as they stand.
    std::optional<std::string_view> field_type;
    const PdfObject* options = nullptr;
    any_in_parent_chain(doc, dict, kValueChainLength, [&](const Dictionary& d) {
        if (!field_type) field_type = saprel::dict_get_name(doc, d, "FT");
        if (options == nullptr) options = saprel::dict_get_resolved(doc, d, "Opt");
        return false;
    });
    if (options == nullptr || (field_type && *field_type != "Ch")) return false;
    const Array* items = options->as_array();
    return items == nullptr || !items->empty();
}

bool annotation_carries_text(const PdfDocument& doc, const Dictionary& dict) {
    const auto text = [&doc](const PdfObject* entry) {
        const PdfObject* value = entry != nullptr ? saprel::resolve_reference(doc, *entry) : nullptr;
        const saprel::PdfString* s = value != nullptr ? value->as_string() : nullptr;
        return s != nullptr && !s->bytes.empty();
    };
    if (text(dict.find("Contents"))) return true;
    if (const PdfObject* rc = dict.find("RC")) {
        if (text(rc)) return true;
        const PdfObject* value = saprel::resolve_reference(doc, *rc);
        if (value != nullptr && value->as_stream() != nullptr) return true;
    }
    return dict.contains("FS");
}

bool field_has_inherited_value(const PdfDocument& doc, const Dictionary& dict) {
    return any_in_parent_chain(doc, dict, kValueChainLength, [&doc](const Dictionary& d) {
        return has_set_key(doc, d, {"V", "DV", "RV"});
    });
}

content::Matrix no_rotate_turn(const PdfDocument& doc, ObjectId page, const Dictionary& annot,
                               const content::Rect& rect) {
    constexpr std::int64_t kNoRotate = 16;
    const PdfObject* flags_value = annot.find("F");
    const PdfObject* flags = flags_value != nullptr ? saprel::resolve_reference(doc, *flags_value) : nullptr;
    const std::optional<std::int64_t> bits = flags != nullptr ? flags->as_integer() : std::nullopt;
    if (!bits || (*bits & kNoRotate) == 0) return content::Matrix::identity();
    const std::uint8_t turns = page_quarter_turns(doc, page).value_or(0);
    if (turns == 0 || !std::isfinite(rect.x0) || !std::isfinite(rect.y1)) return content::Matrix::identity();
    // Quarter turns counter-clockwise about (x0, y1).
    static constexpr double kCos[] = {1, 0, -1, 0};
    static constexpr double kSin[] = {0, 1, 0, -1};
    const double cos = kCos[turns];
    const double sin = kSin[turns];
    const double cx = rect.x0;
    const double cy = rect.y1;
    return content::Matrix{cos, sin, -sin, cos, cx - (cos * cx - sin * cy), cy - (sin * cx + cos * cy)};
}

std::vector<PdfObject> annotations_under_regions(const PdfDocument& doc, ObjectId page,
                                                 std::span<const content::RegionRect> regions) {
    std::vector<PdfObject> selected;
    auto page_dict = saprel::lookup_dictionary(doc, page);
    if (!page_dict) return selected;
    const Array* annots = saprel::dict_get_array(doc, **page_dict, "Annots");
    if (annots == nullptr) return selected;
    const Array entries = *annots;
    const bool need = need_appearances(doc);
    for (const PdfObject& entry : entries) {
        const Dictionary* dict = entry.as_dictionary();
        if (dict == nullptr && entry.as_reference()) dict = saprel::dict_get_dictionary(doc, entry);
        if (dict == nullptr) continue;
        if (!dict->contains("AP")) {
            // Without an appearance an annotation still goes when it carries text of its own, and a field
            // when it has a value or a default value (a reset brings that back): the text stays readable in
            // the file whether or not a reader draws it, and the page check counts it under the region.
            const bool field = is_widget_or_field(doc, *dict);
            const bool shows = (field && (need || field_has_inherited_value(doc, *dict) ||
                                          widget_drawn_without_appearance(doc, *dict))) ||
                               annotation_carries_text(doc, *dict);
            if (!shows) continue;
        }
        std::optional<content::Rect> box = annotation_box(doc, *dict);
        if (!box) continue;
        // Viewers that honour NoRotate draw it turned, others at its /Rect: either may meet a region.
        const content::Matrix turn = no_rotate_turn(doc, page, *dict, *box);
        const bool turns = !(turn == content::Matrix::identity());
        const content::Rect turned = turns ? content::transform_rect(turn, *box) : *box;
        for (const content::RegionRect& region : regions) {
            if (content::rects_intersect(*box, region.rect) ||
                (turns && content::rects_intersect(turned, region.rect))) {
                selected.push_back(entry);
                break;
            }
        }
    }
    return selected;
}

AnnotationRemoval remove_annotations(PdfDocument& doc, std::span<const SelectedAnnotation> selected) {
    AnnotationRemoval result;
    if (selected.empty()) return result;

    bool has_xfa = false;
    if (auto cat = saprel::catalog(doc)) {
        if (const PdfObject* form = (*cat)->find("AcroForm"))
            if (const Dictionary* form_dict = saprel::dict_get_dictionary(doc, *form))
                has_xfa = form_dict->contains("XFA");
    }
    const std::set<ObjectId> structural = structural_ids(doc);

    std::set<ObjectId> removal;
    std::vector<std::pair<ObjectId, Dictionary>> inline_removals;
    std::vector<ObjectId> field_roots;
    for (const SelectedAnnotation& s : selected) {
        if (const Dictionary* inline_dict = s.entry.as_dictionary()) {
            if (!is_widget_or_field(doc, *inline_dict)) inline_removals.emplace_back(s.page, *inline_dict);
            continue;
        }
        std::optional<ObjectId> ref = s.entry.as_reference();
        if (!ref) continue;
        const Dictionary* dict = saprel::dict_get_dictionary(doc, s.entry);
        if (dict == nullptr || structural.contains(*ref) || !is_annotation_or_field_node(doc, *dict))
            continue;
        if (!is_widget_or_field(doc, *dict)) {
            removal.insert(*ref);
            continue;
        }
        if (has_xfa) continue;
        std::optional<ObjectId> root = field_removal_root(doc, *ref);
        if (!root) continue;
        std::optional<std::vector<ObjectId>> subtree = field_subtree(doc, *root);
        if (!subtree || std::find(subtree->begin(), subtree->end(), *ref) == subtree->end()) continue;
        if (std::any_of(subtree->begin(), subtree->end(),
                        [&](ObjectId id) { return structural.contains(id); }))
            continue;
        if (std::find(field_roots.begin(), field_roots.end(), *root) == field_roots.end())
            field_roots.push_back(*root);
        removal.insert(subtree->begin(), subtree->end());
    }

    for (ObjectId id : removal) {
        auto dict = saprel::lookup_dictionary(doc, id);
        if (!dict) continue;
        const Dictionary& d = **dict;
        std::optional<std::string_view> subtype = saprel::dict_get_name(doc, d, "Subtype");
        if (d.contains("T") && (d.contains("FT") || (subtype && *subtype == "Widget") || d.contains("V")))
            ++result.fields_removed;
    }

    for (ObjectId root : field_roots) {
        auto dict = saprel::lookup_dictionary(doc, root);
        if (!dict) continue;
        const PdfObject* parent = (*dict)->find("Parent");
        std::optional<ObjectId> parent_id = parent != nullptr ? parent->as_reference() : std::nullopt;
        if (!parent_id) continue;
        if (Dictionary* parent_dict = dictionary_object_mut(doc, *parent_id))
            filter_references(doc, *parent_dict, "Kids", removal);
    }

    if (auto cat = saprel::catalog_mut(doc)) {
        if (PdfObject* form = (*cat)->find("AcroForm")) {
            Dictionary* form_dict = form->as_dictionary();
            if (std::optional<ObjectId> ref = form->as_reference())
                form_dict = dictionary_object_mut(doc, *ref);
            if (form_dict != nullptr) {
                filter_references(doc, *form_dict, "Fields", removal);
                filter_references(doc, *form_dict, "CO", removal);
            }
        }
    }

    const std::vector<PdfObject> dropped =
        drop_page_annotations(doc, [&](const PdfDocument&, ObjectId page, const PdfObject& entry) {
            if (std::optional<ObjectId> ref = entry.as_reference()) return removal.contains(*ref);
            const Dictionary* dict = entry.as_dictionary();
            if (dict == nullptr) return false;
            return std::any_of(inline_removals.begin(), inline_removals.end(),
                               [&](const auto& r) { return r.first == page && r.second == *dict; });
        });
    result.annotations_removed = dropped.size();

    // Take stock of what the removed objects carried, then null them.
    std::vector<Dictionary> removed_dicts;
    for (ObjectId id : removal) {
        auto it = doc.objects.find(id);
        if (it == doc.objects.end()) continue;
        if (const Dictionary* dict = dictionary_of_object(it->second)) removed_dicts.push_back(*dict);
    }
    for (const auto& [page, dict] : inline_removals)
        removed_dicts.push_back(dict);
    std::vector<const PdfObject*> content_roots;
    std::set<ObjectId> direct_content;
    for (const Dictionary& dict : removed_dicts) {
        for (std::string_view key : kContentBearingKeys) {
            const PdfObject* value = dict.find(key);
            if (value == nullptr) continue;
            content_roots.push_back(value);
            if (auto ref = value->as_reference()) direct_content.insert(*ref);
            if (const Dictionary* inner = value->as_dictionary()) {
                for (const auto& [k, v] : *inner) {
                    if (auto ref = v.as_reference()) direct_content.insert(*ref);
                    if (const Dictionary* innermost = v.as_dictionary())
                        for (const auto& [k2, v2] : *innermost)
                            if (auto ref = v2.as_reference()) direct_content.insert(*ref);
                }
            }
        }
    }
    std::set<ObjectId> content_ids = reachable_ids(doc, content_roots, structural, [](const Dictionary&) {});
    for (ObjectId id : removal)
        content_ids.erase(id);
    for (ObjectId id : removal) {
        auto it = doc.objects.find(id);
        if (it != doc.objects.end()) it->second = PdfObject();
    }

    if (removal.empty() && inline_removals.empty()) return result;
    bool parent_removed = false;
    std::vector<const PdfObject*> trailer_values;
    for (const auto& [key, value] : doc.trailer)
        trailer_values.push_back(&value);
    const std::set<ObjectId> visited = reachable_ids(doc, trailer_values, {}, [&](const Dictionary& dict) {
        const PdfObject* parent = dict.find("Parent");
        std::optional<ObjectId> ref = parent != nullptr ? parent->as_reference() : std::nullopt;
        if (ref && removal.contains(*ref)) parent_removed = true;
    });
    if (parent_removed) {
        result.still_reachable = true;
        return result;
    }
    std::set<ObjectId> font_programs;
    for (const auto& [id, object] : doc.objects) {
        const Dictionary* dict = object.as_dictionary();
        if (dict == nullptr || !saprel::dict_has_type(*dict, "FontDescriptor")) continue;
        for (std::string_view key : {"FontFile", "FontFile2", "FontFile3"})
            if (const PdfObject* value = dict->find(key))
                if (auto ref = value->as_reference()) font_programs.insert(*ref);
    }
    for (ObjectId id : direct_content)
        font_programs.erase(id);
    for (ObjectId id : content_ids) {
        if (!visited.contains(id)) continue;
        auto it = doc.objects.find(id);
        if (it != doc.objects.end() && is_content_object(it->second, id, font_programs)) {
            result.still_reachable = true;
            break;
        }
    }
    return result;
}

bool annotation_hidden_by_flags(const PdfDocument& doc, const Dictionary& annot) {
    constexpr std::int64_t kHidden = 2;
    constexpr std::int64_t kNoView = 32;
    const PdfObject* flags = annot.find("F");
    const PdfObject* value = flags != nullptr ? saprel::resolve_reference(doc, *flags) : nullptr;
    const std::optional<std::int64_t> bits = value != nullptr ? value->as_integer() : std::nullopt;
    return bits && (*bits & (kHidden | kNoView)) != 0;
}

bool widget_shows_field(const PdfDocument& doc, ObjectId page, const Dictionary& widget) {
    bool signature = false;
    any_in_parent_chain(doc, widget, kValueChainLength, [&](const Dictionary& d) {
        const std::optional<std::string_view> type = saprel::dict_get_name(doc, d, "FT");
        signature = type && *type == "Sig";
        return type.has_value();
    });
    if (signature) return true;
    if (annotation_hidden_by_flags(doc, widget)) return false;
    const PdfObject* rect_value = widget.find("Rect");
    const std::optional<PdfRect> rect =
        rect_value != nullptr ? parse_pdf_rect(doc, *rect_value) : std::nullopt;
    if (!rect) return false;
    PdfRect shown = *rect;
    if (const std::optional<PageBox> box = read_page_box(doc, page)) {
        shown = {std::max(shown[0], box->x0), std::max(shown[1], box->y0), std::min(shown[2], box->x1),
                 std::min(shown[3], box->y1)};
    }
    return shown[2] > shown[0] && shown[3] > shown[1];
}

std::uint64_t count_unplaced_valued_fields(const PdfDocument& doc) {
    std::set<ObjectId> widget_reachable;
    for (ObjectId page : saprel::page_ids_with_fallback(doc).ids) {
        auto page_dict = saprel::lookup_dictionary(doc, page);
        if (!page_dict) continue;
        const PdfObject* annots_value = (*page_dict)->find("Annots");
        const Array* annots = annots_value != nullptr ? saprel::dict_get_array(doc, *annots_value) : nullptr;
        if (annots == nullptr) continue;
        for (const PdfObject& entry : *annots) {
            std::optional<ObjectId> ref = entry.as_reference();
            if (!ref) continue;
            const Dictionary* node = saprel::dict_get_dictionary(doc, entry);
            if (node == nullptr || !widget_shows_field(doc, page, *node)) continue;
            widget_reachable.insert(*ref);
            for (std::size_t n = 0; n < kValueChainLength && node != nullptr; ++n) {
                const PdfObject* parent = node->find("Parent");
                std::optional<ObjectId> parent_id = parent != nullptr ? parent->as_reference() : std::nullopt;
                if (!parent_id) break;
                widget_reachable.insert(*parent_id);
                node = saprel::dict_get_dictionary(doc, *parent);
            }
        }
    }
    auto cat = saprel::catalog(doc);
    if (!cat) return 0;
    const PdfObject* form = (*cat)->find("AcroForm");
    const Dictionary* form_dict = form != nullptr ? saprel::dict_get_dictionary(doc, *form) : nullptr;
    const PdfObject* fields_value = form_dict != nullptr ? form_dict->find("Fields") : nullptr;
    const Array* fields = fields_value != nullptr ? saprel::dict_get_array(doc, *fields_value) : nullptr;
    if (fields == nullptr) return 0;
    // Last in, first out; at most kNoteStackLimit elements are ever taken, so an element lying deeper than
    // the number still to be taken can never come up and is dropped, which bounds the stack.
    std::deque<PdfObject> stack(fields->begin(), fields->end());
    std::size_t taken = 0;
    std::uint64_t count = 0;
    while (!stack.empty() && taken < kNoteStackLimit) {
        PdfObject element = std::move(stack.back());
        stack.pop_back();
        ++taken;
        const Dictionary* dict = saprel::dict_get_dictionary(doc, element);
        if (dict == nullptr) continue;
        std::optional<ObjectId> ref = element.as_reference();
        if (field_has_inherited_value(doc, *dict) &&
            (element.as_dictionary() != nullptr || (ref && !widget_reachable.contains(*ref))))
            ++count;
        if (const PdfObject* kids = dict->find("Kids"))
            if (const Array* kid_array = saprel::dict_get_array(doc, *kids))
                stack.insert(stack.end(), kid_array->begin(), kid_array->end());
        while (stack.size() > kNoteStackLimit - taken)
            stack.pop_front();
    }
    return count;
}

std::vector<std::string> collect_annotation_and_field_ids(const PdfDocument& doc) {
    const std::uint64_t count = count_unplaced_valued_fields(doc);
    if (count == 0) return {};
    return {fmt::format(
        "{} form-field value(s) exist that are not geometrically testable against redaction regions; "
        "document-wide recoverability is out of this verification's scope",
        count)};
}

} // namespace redaction_core::engine
