/*
 * Works out from a PDF whether it has a form, semantic content or an OCR layer, and merges that
 * with what the report's facts already settle. The public entry points differ in their source
 * (bytes, a loaded document or ready derivations) and meet in inspect_surfaces_with. Dictionaries
 * are scanned first and collect flags, and content streams are decoded afterwards where the answer
 * still depends on them. A surface that is found outweighs unreadable parts, while "absent"
 * requires that nothing unreadable was noted for that surface.
 */
#include "kivora_audit/audit_v2/applicability_surfaces.hpp"

#include "kivora_audit/audit_v2/registry.hpp"
#include "redaction_core/inspect/ocr_layer_check.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/char_class.hpp"
#include "saprel/content_check.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivora_seal::audit_v2 {

namespace {

using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

// Elements of a page's /Contents array that are examined.
constexpr std::size_t kContentsArrayElements = 4097;

using Derived = SurfaceDerivations::Derived;

// Looks up one object without following a further reference; null means the document has no object
// with that id.
const PdfObject* find_object(const PdfDocument& doc, ObjectId id) {
    const auto it = doc.objects.find(id);
    return it == doc.objects.end() ? nullptr : &it->second;
}

// The value itself must be a reference; a dictionary written inline gives null. The id is stored
// before the target's type is tested, so it may be set although null is returned.
const Dictionary* direct_reference_dictionary(const PdfDocument& doc, const PdfObject* value,
                                              std::optional<ObjectId>* id = nullptr) {
    if (value == nullptr) return nullptr;
    const auto ref = value->as_reference();
    if (!ref) return nullptr;
    auto found = saprel::lookup_object(doc, *ref);
    if (!found) return nullptr;
    if (id != nullptr) *id = *ref;
    return (*found)->as_dictionary();
}

// Does not resolve references, as it has no document to look them up in, and a missing value is
// simply not a match.
bool is_integer(const PdfObject* value, std::int64_t wanted) {
    if (value == nullptr) return false;
    const auto v = value->as_integer();
    return v && *v == wanted;
}

// The ids of the form dictionary, its widget and its signature value when the catalog's form is one
// invisible signature field and nothing else; empty otherwise.
std::vector<ObjectId> signature_only_form(const PdfDocument& doc, const Dictionary& catalog) {
    // The caller leaves the returned objects out of its surface scan and stops counting the
    // catalog's form. So the shape is matched strictly, and the first mismatch returns an empty
    // list, which makes the form count like any other.
    std::optional<ObjectId> form_id, widget_id, value_id;
    const Dictionary* form = direct_reference_dictionary(doc, catalog.find("AcroForm"), &form_id);
    // Besides refusing extra content, the exact key set guarantees that the lookups of Fields and
    // SigFlags below are not null.
    if (form == nullptr || !dict_keys_exactly(*form, {"Fields", "SigFlags"})) return {};
    if (!is_integer(form->find("SigFlags"), 3)) return {};
    const PdfObject* fields_value = form->find("Fields");
    const saprel::Array* fields = fields_value->as_array();
    if (fields == nullptr || fields->size() != 1) return {};
    const Dictionary* widget = direct_reference_dictionary(doc, &(*fields)[0], &widget_id);
    if (widget == nullptr) return {};
    // An extra key such as TU or ActualText would change the key count, so a widget that carries
    // labels is not skipped. The match also lets T, Rect, V and M-style lookups be used without a
    // null test, as done below for T and Rect.
    if (!dict_keys_exactly(*widget, {"Type", "Subtype", "FT", "Rect", "T", "V", "F", "P"})) return {};
    if (!dict_name_equals(*widget, "Type", "Annot") || !dict_name_equals(*widget, "Subtype", "Widget") ||
        !dict_name_equals(*widget, "FT", "Sig"))
        return {};
    if (!is_integer(widget->find("F"), 132)) return {};
    const saprel::PdfString* title = widget->find("T")->as_string();
    if (title == nullptr || title->bytes != "Signature1") return {};
    const saprel::Array* rect = widget->find("Rect")->as_array();
    if (rect == nullptr || rect->size() != 4 || !all_numbers_zero(*rect)) return {};
    // The page is reached only to confirm that it lists the widget. It is not among the returned
    // ids, so it is still scanned, and its other keys need no check.
    const Dictionary* page = direct_reference_dictionary(doc, widget->find("P"));
    if (page == nullptr) return {};
    const PdfObject* annots_value = page->find("Annots");
    if (annots_value == nullptr) return {};
    const saprel::Array* annots = annots_value->as_array();
    // The annotation list may stand in the page or in an object of its own; both forms are
    // accepted.
    if (annots == nullptr && annots_value->as_reference()) {
        if (auto found = saprel::lookup_object(doc, *annots_value->as_reference()))
            annots = (*found)->as_array();
    }
    // widget_id is certain to be set here, since the widget was found through a reference.
    if (annots == nullptr || !array_has_reference(*annots, *widget_id)) return {};
    const Dictionary* value = direct_reference_dictionary(doc, widget->find("V"), &value_id);
    // Again an exact key set, so the signature value has no room for further entries, and the
    // lookups of M, Contents and ByteRange below cannot be null.
    if (value == nullptr ||
        !dict_keys_exactly(*value, {"Type", "Filter", "SubFilter", "M", "ByteRange", "Contents"}))
        return {};
    if (!dict_name_equals(*value, "Type", "Sig") || !dict_name_equals(*value, "Filter", "Adobe.PPKLite") ||
        !dict_name_equals(*value, "SubFilter", "adbe.pkcs7.detached"))
        return {};
    const saprel::PdfString* date = value->find("M")->as_string();
    if (date == nullptr || !is_utc_pdf_date(date->bytes)) return {};
    const saprel::PdfString* contents = value->find("Contents")->as_string();
    // The hexadecimal form matters for the length test further down, which counts two digits for
    // each byte of the string.
    if (contents == nullptr || contents->format != saprel::StringFormat::Hexadecimal ||
        !is_zero_padded_der(contents->bytes))
        return {};
    const saprel::Array* range = value->find("ByteRange")->as_array();
    if (range == nullptr || range->size() != 4) return {};
    std::int64_t n[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto v = (*range)[i].as_integer();
        if (!v) return {};
        n[i] = *v;
    }
    // The first range must start at the beginning of the file and cover something; the second may
    // be empty but not negative.
    if (n[0] != 0 || n[1] <= 0 || n[3] < 0) return {};
    // b - a without overflow: a > 0, so b - a only overflows downwards for very negative b.
    if (n[2] < std::numeric_limits<std::int64_t>::min() + n[1]) return {};
    const std::int64_t gap = n[2] - n[1];
    // The space between the two ranges must equal the hex digits of Contents: with 1000 bytes and
    // n[1] = 500, n[2] has to be 2500. The sign is tested first, because a negative gap would
    // become a huge number in the cast.
    if (gap < 0 || static_cast<std::uint64_t>(gap) != 2 * static_cast<std::uint64_t>(contents->bytes.size()))
        return {};
    // All three ids were set by the reference lookups above, each of which returned early on
    // failure.
    return {*form_id, *widget_id, *value_id};
}

// The content stream ids a page tree node names; marks `unreadable` for a value of the wrong kind.
std::vector<ObjectId> node_content_ids(const PdfDocument& doc, const Dictionary& node, bool& unreadable) {
    // Contents may be missing, null, one reference or an array. A reference that cannot be looked
    // up is returned as an id, as is one to a single object, which leaves the judgement to the
    // decoding step. A reference to an array is replaced by the array's elements.
    std::vector<ObjectId> ids;
    const PdfObject* contents = node.find("Contents");
    if (contents == nullptr || contents->is_null()) return ids;
    const saprel::Array* array = contents->as_array();
    if (const auto ref = contents->as_reference()) {
        auto found = saprel::lookup_object(doc, *ref);
        if (!found) return {*ref};
        if ((*found)->is_null()) return ids;
        array = (*found)->as_array();
        if (array == nullptr) return {*ref};
    }
    if (array == nullptr) {
        // An inline value that is neither null nor an array names no stream, so the page's content
        // cannot be judged.
        unreadable = true;
        return ids;
    }
    const std::size_t n = std::min(array->size(), kContentsArrayElements);
    for (std::size_t i = 0; i < n; ++i) {
        const PdfObject& element = (*array)[i];
        // Null elements count as nothing. An element of another kind marks the page unreadable,
        // but the references around it are kept and still probed.
        if (element.is_null()) continue;
        if (const auto ref = element.as_reference())
            ids.push_back(*ref);
        else
            unreadable = true;
    }
    return ids;
}

// Whether each content the probes of one document decoded parsed cleanly, by the streams it was decoded
// from (a page's list, or one other stream), once tested: the same streams of the same document decode to
// the same bytes, so the semantic and the OCR probe parse each content once between them.
struct ParsedContents {
    // Keyed by the list in its order, since streams 4, 5 and streams 5, 4 join to different
    // contents. An empty optional means not tested yet, unlike false, which means tested and not
    // clean. The entries hold for one document only.
    std::map<std::vector<ObjectId>, std::optional<bool>> pages;
    std::map<ObjectId, std::optional<bool>> streams;
};

// A hit settles the question even in content that is cut short or damaged. Only a miss needs the
// content to have parsed cleanly, because a marker could stand in the part that was not
// understood.
bool test_decoded(const saprel::DecodedStream& decoded, const ContentPredicate& predicate, bool& unreadable,
                  std::optional<bool>& parses_cleanly) {
    if (predicate(decoded.bytes)) return true;
    // Filled on the first miss and reused by the next probe. An incomplete decode is passed on as
    // a flag, so the parser knows that the bytes may stop early.
    if (!parses_cleanly)
        parses_cleanly =
            saprel::content_parses_cleanly(decoded.bytes, decoded.status != saprel::DecodeStatus::Complete);
    if (!*parses_cleanly) unreadable = true;
    return false;
}

// Declared ahead because derive_from_document calls it, while its definition follows the public
// helpers further down. Both unnamed namespace blocks are the same namespace, so the two match.
ContentProbe probe_contents_with(const PdfDocument& doc, const Dictionary& catalog,
                                 const ContentPredicate& predicate, ParsedContents& parsed);

// Turns a probe's outcome into a state and code. An unreadable object matters only after a probe
// that found nothing, where it turns "absent" into "indeterminate"; the more specific content and
// page tree codes come first.
Derived probe_result(ContentProbe probe, const SurfaceFlags& flags, std::string_view found_code,
                     std::string_view none_code) {
    switch (probe) {
    case ContentProbe::Found:
        return {ApplicabilityState::applicable, found_code};
    case ContentProbe::ContentUnreadable:
        return {ApplicabilityState::indeterminate, "content_stream_unreadable"};
    case ContentProbe::PageTreeUnreadable:
        return {ApplicabilityState::indeterminate, "page_tree_unreadable"};
    case ContentProbe::NotFound:
        break;
    }
    if (flags.object_unreadable) return {ApplicabilityState::indeterminate, "object_unreadable"};
    return {ApplicabilityState::absent, none_code};
}

using FileDerivations = SurfaceDerivations;

FileDerivations derive_from_document(const PdfDocument& doc) {
    using enum ApplicabilityState;
    // Shared by the semantic and the OCR probe below, so content missed by both is parsed once.
    ParsedContents parsed;
    // Without a catalog there is no starting point for the form, the structure or the pages, so
    // all three answers stay open.
    auto root = saprel::catalog(doc);
    if (!root)
        return {{indeterminate, "catalog_unreadable"},
                {indeterminate, "catalog_unreadable"},
                {indeterminate, "catalog_unreadable"}};
    const Dictionary& cat = **root;

    // Empty unless the form is exactly one invisible signature field; the emptiness is tested
    // again below when the form is judged.
    const std::vector<ObjectId> skip = signature_only_form(doc, cat);
    SurfaceFlags flags;
    // Only dictionaries are read: a stream's data stays where it is.
    const saprel::DictionaryViews views = doc.objects.dictionary_views();
    // Each object is scanned on its own and references are not followed, so shared objects are not
    // walked again from every place that names them.
    for (const auto& [id, object] : views.objects) {
        if (std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
        probe_object_surfaces(doc, *object, flags);
    }
    // The trailer is held apart from the numbered objects, so the loop above does not reach it.
    probe_dictionary_surfaces(doc, doc.trailer, flags);

    // The form answer may keep its starting value; the other two are overwritten on every path
    // below.
    FileDerivations out{
        {absent, "no_form_surface"}, {absent, "no_semantic_surface"}, {absent, "no_ocr_layer_sequence"}};
    // The first match decides. A matching signature form is not counted, but a second widget
    // elsewhere has set its flag and still is. Unreadable objects come last, as they matter only
    // when no form was found.
    if (dict_has_non_null(doc, cat, "AcroForm") && skip.empty())
        out.form = {applicable, "acroform_present"};
    else if (flags.widget_annotation)
        out.form = {applicable, "widget_annotation_present"};
    else if (flags.form_field)
        out.form = {applicable, "form_field_present"};
    else if (flags.object_unreadable)
        out.form = {indeterminate, "object_unreadable"};

    // Answers that need no decoding are tried first, and the content streams are probed only when
    // all of them fail. The chain also reads out.form, so the form has to be settled before it: a
    // form that applies makes the semantic surface apply too.
    if (dict_has_non_null(doc, cat, "StructTreeRoot"))
        out.semantic = {applicable, "structure_tree_present"};
    else if (dict_has_non_null(doc, cat, "MarkInfo"))
        out.semantic = {applicable, "tagged_pdf_marker_present"};
    else if (dict_has_non_null(doc, cat, "Outlines"))
        out.semantic = {applicable, "outline_present"};
    else if (flags.form_labels || out.form.state == applicable)
        out.semantic = {applicable, "form_labels_present"};
    else if (flags.alternate_text)
        out.semantic = {applicable, "alternate_text_present"};
    else if (flags.expansion_text)
        out.semantic = {applicable, "expansion_text_present"};
    else if (flags.structure_reference)
        out.semantic = {applicable, "structure_reference_present"};
    else if (flags.accessible_name)
        out.semantic = {applicable, "accessible_name_present"};
    else
        out.semantic = probe_result(probe_contents_with(doc, cat, has_marked_content_operators, parsed),
                                    flags, "marked_content_present", "no_semantic_surface");

    // Runs whatever the other two answers were, because no dictionary entry is used as evidence of
    // an OCR layer.
    out.ocr = probe_result(probe_contents_with(doc, cat, has_ocr_marker, parsed), flags,
                           "ocr_layer_sequence_present", "no_ocr_layer_sequence");
    return out;
}

FileDerivations derive_from_file(std::span<const std::uint8_t> delivered) {
    using enum ApplicabilityState;
    // A file that fails to load leaves all three questions open instead of reporting the surfaces
    // as absent.
    auto loaded = saprel::load_pdf_bounded(delivered);
    if (!loaded)
        return {{indeterminate, "pdf_unreadable"},
                {indeterminate, "pdf_unreadable"},
                {indeterminate, "pdf_unreadable"}};
    return derive_from_document(*loaded);
}

// The fifteen entries, the file's three derivations made by `derive` only when a check needs one.
template <typename Derive>
RecomputedApplicability inspect_surfaces_with(const ApplicabilityFacts& facts, Derive&& derive) {
    // Stays empty until a check needs the file, then serves the remaining checks as well. When the
    // report's facts settle every check, derive is not called and no PDF is loaded.
    std::optional<FileDerivations> file;
    RecomputedApplicability out;
    for (const CheckRegistryEntry& check : check_registry()) {
        // The report's facts take precedence; the file is consulted only for a check they leave
        // undecided.
        if (auto derived = report_derived_applicability(check, facts)) {
            out.push_back(std::move(*derived));
            continue;
        }
        if (!file) file = derive();
        // The last branch can only mean the OCR layer, since the other kinds of derivation have
        // been answered above. A new kind that returns nothing there would need its own branch
        // here.
        const Derived& d = check.derivation == ApplicabilityDerivation::form_surface       ? file->form
                           : check.derivation == ApplicabilityDerivation::semantic_surface ? file->semantic
                                                                                           : file->ocr;
        out.push_back({std::string(check.id), d.state, std::string(d.code)});
    }
    return out;
}

// The flags one dictionary sets by its own keys (its values are walked by the caller).
void set_dictionary_flags(const PdfDocument& doc, const Dictionary& dict, SurfaceFlags& flags) {
    // Resolves an indirect value first, so a Subtype kept in another object is recognised too.
    // Flags are only ever set to true, so they add up over all scanned dictionaries in whatever
    // order these come.
    const auto resolved = [&](std::string_view key) -> const PdfObject* {
        const PdfObject* value = dict.find(key);
        return value == nullptr ? nullptr : saprel::resolve_reference(doc, *value);
    };
    if (const PdfObject* subtype = resolved("Subtype"); subtype != nullptr) {
        const auto name = subtype->as_name();
        if (name && *name == "Widget") flags.widget_annotation = true;
    }
    if (dict_has_non_null(doc, dict, "FT")) flags.form_field = true;
    if (dict_has_non_null(doc, dict, "TU") || dict_has_non_null(doc, dict, "TM")) flags.form_labels = true;
    if (dict_has_non_null(doc, dict, "ActualText") || dict_has_non_null(doc, dict, "Alt"))
        flags.alternate_text = true;
    // The key alone is not enough: E counts only with a string value, as other dictionaries use
    // the same short key for other things.
    if (const PdfObject* e = resolved("E"); e != nullptr && e->as_string() != nullptr)
        flags.expansion_text = true;
    if (dict_has_non_null(doc, dict, "StructParent") || dict_has_non_null(doc, dict, "StructParents"))
        flags.structure_reference = true;
    // A page's Contents names streams, so a string is required here to single out text such as
    // that of an annotation.
    if (const PdfObject* c = resolved("Contents"); c != nullptr && c->as_string() != nullptr)
        flags.accessible_name = true;
}

} // namespace

// A missing key, a null and a reference to a null object all count as nothing. A reference to an
// object the document does not hold counts as present, so a lost object does not lead to "absent".
// One reference is followed, not a chain.
bool dict_has_non_null(const PdfDocument& doc, const Dictionary& dict, std::string_view key) {
    const PdfObject* value = dict.find(key);
    if (value == nullptr || value->is_null()) return false;
    if (const auto ref = value->as_reference()) {
        const PdfObject* target = find_object(doc, *ref);
        return target == nullptr || !target->is_null();
    }
    return true;
}

// Equal size plus every key present means no other keys, provided the list passed in has no
// duplicates.
bool dict_keys_exactly(const Dictionary& dict, std::initializer_list<std::string_view> keys) {
    if (dict.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view k) { return dict.contains(k); });
}

// Compares a name written in place; a name behind a reference does not match, which keeps the
// signature check strict.
bool dict_name_equals(const Dictionary& dict, std::string_view key, std::string_view name) {
    const PdfObject* value = dict.find(key);
    if (value == nullptr) return false;
    const auto bytes = value->as_name();
    return bytes && *bytes == name;
}

// Accepts integers and reals side by side, so 0 and 0.0 both pass, and anything else fails. An
// empty list gives true, which is why the caller checks the size first.
bool all_numbers_zero(std::span<const PdfObject> values) {
    return std::all_of(values.begin(), values.end(), [](const PdfObject& v) {
        if (const auto i = v.as_integer()) return *i == 0;
        if (const auto r = v.as_real()) return *r == 0.0F;
        return false;
    });
}

// Compares complete object ids and ignores elements that are not references.
bool array_has_reference(std::span<const PdfObject> values, ObjectId id) {
    return std::any_of(values.begin(), values.end(), [&](const PdfObject& v) {
        const auto ref = v.as_reference();
        return ref && *ref == id;
    });
}

// Expects "D:", fourteen digits and "Z", 17 characters in all. Only the form is tested, so a month
// of 99 passes, while a local offset in place of the Z does not. The length test comes first
// because the index 16 relies on it.
bool is_utc_pdf_date(std::string_view bytes) {
    if (bytes.size() != 17 || bytes.substr(0, 2) != "D:" || bytes[16] != 'Z') return false;
    return std::all_of(bytes.begin() + 2, bytes.begin() + 16, [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts one DER sequence followed by nothing but zero bytes, or a value of zeros throughout,
// including an empty one. For 30 03 and three content bytes, the header is 2 and the length 3, so
// every byte from index 5 on must be zero.
bool is_zero_padded_der(std::string_view bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; })) return true;
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    if (bytes.size() < 2 || at(0) != 0x30) return false;
    std::uint64_t header = 0, length = 0;
    const std::uint8_t first = at(1);
    // Short form: the byte is the length itself.
    if (first < 0x80) {
        header = 2;
        length = first;
    } else if (first >= 0x81 && first <= 0x83) {
        // Long form: the low bits tell how many length bytes follow. With 82 01 2C the count is 2,
        // the length 0x012C = 300 and the header 4, so the padding starts at index 304.
        const std::size_t count = first - 0x80u;
        if (bytes.size() < 2 + count) return false;
        // DER demands the shortest length encoding. 81 7F is refused because 127 fits the short
        // form, and the next line refuses a leading zero byte such as 82 00 FF.
        if (count == 1 && at(2) < 0x80) return false;
        if (count > 1 && at(2) == 0) return false;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | at(2 + i);
        header = 2 + count;
    } else {
        // Refuses 80, the indefinite form that DER does not allow, and lengths of more than three
        // bytes. The length therefore stays below 2^24 and the sum below cannot overflow.
        return false;
    }
    // Must come before the iterator below is formed, which would otherwise point past the end.
    if (header + length > bytes.size()) return false;
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(header + length), bytes.end(),
                       [](char c) { return c == 0; });
}

// The qualified name matters: an unqualified call would find this function's own name. The bytes
// are viewed as characters and not copied.
bool has_ocr_marker(std::span<const std::uint8_t> bytes) {
    return redaction_core::inspect::has_ocr_marker(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Splits the bytes at PDF token boundaries and compares whole tokens, so "BDC" counts and "BDCX"
// does not. Stops at the first hit; empty input gives false.
bool has_marked_content_operators(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (saprel::is_pdf_token_boundary(bytes[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        // The byte at i is no boundary, so the token has at least one byte and the outer loop
        // moves forward every time.
        while (end < bytes.size() && !saprel::is_pdf_token_boundary(bytes[end]))
            ++end;
        const std::string_view token(reinterpret_cast<const char*>(bytes.data() + i), end - i);
        if (token == "MP" || token == "DP" || token == "BMC" || token == "BDC") return true;
        i = end;
    }
    return false;
}

// For a single probe: the record of parsed contents starts empty and is thrown away afterwards.
ContentProbe probe_page_contents(const PdfDocument& doc, const Dictionary& catalog,
                                 const ContentPredicate& predicate) {
    ParsedContents parsed;
    return probe_contents_with(doc, catalog, predicate, parsed);
}

namespace {

// Looks through the pages first, then through the other content and appearance streams. A hit
// returns at once, whatever was unreadable before it, while problems are collected and reported
// only after everything has been searched.
ContentProbe probe_contents_with(const PdfDocument& doc, const Dictionary& catalog,
                                 const ContentPredicate& predicate, ParsedContents& parsed) {
    bool page_tree_unreadable = false;
    bool unreadable = false;
    std::optional<std::vector<std::optional<ObjectId>>> pages;
    const PdfObject* pages_value = catalog.find("Pages");
    // Pages must lead to a dictionary before the tree is walked. If it does not, or the walk gives
    // no list, the tree is noted as unreadable and the remaining streams are still searched.
    if (pages_value != nullptr && saprel::dict_get_dictionary(doc, *pages_value) != nullptr)
        pages = saprel::collect_page_ids(doc, catalog, true);
    if (!pages) page_tree_unreadable = true;

    if (pages) {
        for (const auto& page_id : *pages) {
            if (!page_id) {
                // A page written directly inside /Kids: its content is not reached through an object.
                page_tree_unreadable = true;
                continue;
            }
            auto node = saprel::lookup_dictionary(doc, *page_id);
            if (!node) continue;
            const std::vector<ObjectId> ids = node_content_ids(doc, **node, unreadable);
            if (ids.empty()) continue;
            // A page's streams are decoded as one content, in the page's order. The map entry is
            // created empty on first use and filled by test_decoded.
            if (test_decoded(saprel::decode_contents_bounded(doc, ids), predicate, unreadable,
                             parsed.pages[ids]))
                return ContentProbe::Found;
        }
    }

    std::vector<ObjectId> others = saprel::collect_content_stream_ids(doc);
    const std::vector<ObjectId> appearances = saprel::collect_appearance_stream_ids(doc);
    // The two lists may overlap. Sorting brings equal ids together, which the removal of
    // duplicates needs, so each stream is tested once here.
    others.insert(others.end(), appearances.begin(), appearances.end());
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    for (const ObjectId& id : others) {
        const PdfObject* object = find_object(doc, id);
        // A null object has no content to miss. A missing object or one that is not a stream might
        // have had some, so it is marked unreadable instead.
        if (object != nullptr && object->is_null()) continue;
        const saprel::Stream* stream = object == nullptr ? nullptr : object->as_stream();
        if (stream == nullptr) {
            unreadable = true;
            continue;
        }
        if (test_decoded(saprel::decode_stream_bounded(doc, *stream, saprel::kContentsLimit), predicate,
                         unreadable, parsed.streams[id]))
            return ContentProbe::Found;
    }
    // An unreadable page tree is reported ahead of unreadable content, as it may hide whole pages.
    if (page_tree_unreadable) return ContentProbe::PageTreeUnreadable;
    return unreadable ? ContentProbe::ContentUnreadable : ContentProbe::NotFound;
}

} // namespace

// Walks everything nested inside one object and sets flags on the way. References are not
// followed, so a cycle between objects cannot keep the loop running; the targets get their own
// call from whoever goes through all objects.
void probe_object_surfaces(const PdfDocument& doc, const PdfObject& object, SurfaceFlags& flags) {
    // An explicit stack: nesting depth comes from the file.
    std::vector<const PdfObject*> stack{&object};
    // Reads the dictionary's own keys, then queues its values. Pushing them in reverse makes them
    // come off the stack in their stored order.
    const auto push_dictionary = [&](const Dictionary& dict) {
        set_dictionary_flags(doc, dict, flags);
        const auto entries = dict.entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            stack.push_back(&it->second);
    };
    while (!stack.empty()) {
        const PdfObject* current = stack.back();
        stack.pop_back();
        if (const saprel::Array* array = current->as_array()) {
            for (auto it = array->rbegin(); it != array->rend(); ++it)
                stack.push_back(&*it);
        } else if (const Dictionary* dict = current->as_dictionary()) {
            push_dictionary(*dict);
        } else if (const saprel::Stream* stream = current->as_stream()) {
            // Only the stream's dictionary is examined; its data is left to the content probes.
            push_dictionary(stream->dict);
        } else if (const auto ref = current->as_reference()) {
            // The target need not be read, but it has to exist. A dangling reference means that
            // part of the document is unknown, which later turns "absent" into "indeterminate".
            if (!doc.objects.contains(*ref)) flags.object_unreadable = true;
        }
    }
}

// Serves a dictionary that is not wrapped in an object, such as the trailer: its own keys are
// tested here and its values walked one by one.
void probe_dictionary_surfaces(const PdfDocument& doc, const Dictionary& dict, SurfaceFlags& flags) {
    set_dictionary_flags(doc, dict, flags);
    for (const auto& entry : dict)
        probe_object_surfaces(doc, entry.second, flags);
}

// Loads the PDF at most once, and only if the facts leave a check open.
RecomputedApplicability inspect_applicability_surfaces(std::span<const std::uint8_t> delivered,
                                                       const ApplicabilityFacts& facts) {
    return inspect_surfaces_with(facts, [&] { return derive_from_file(delivered); });
}

// For a caller that has the document loaded already, so it is not parsed a second time.
RecomputedApplicability inspect_loaded_applicability_surfaces(const PdfDocument& loaded,
                                                              const ApplicabilityFacts& facts) {
    return inspect_surfaces_with(facts, [&] { return derive_from_document(loaded); });
}

// Inspects the file without needing any facts. The result can be handed to
// applicability_from_derivations later, even for several sets of facts.
SurfaceDerivations derive_applicability_surfaces(std::span<const std::uint8_t> delivered) {
    return derive_from_file(delivered);
}

// Reads no file: the stored derivations take the place of the inspection, and the order of
// precedence between facts and file stays the same.
RecomputedApplicability applicability_from_derivations(const SurfaceDerivations& derived,
                                                       const ApplicabilityFacts& facts) {
    return inspect_surfaces_with(facts, [&] { return derived; });
}

} // namespace kivora_seal::audit_v2
