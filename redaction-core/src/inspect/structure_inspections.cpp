#include "redaction_core/inspect/structure_inspections.hpp"

#include "redaction_core/detect/image_cover.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "redaction_core/analysis/name_trees.hpp"
#include "redaction_core/analysis/revisions.hpp"
#include "redaction_core/detect/prior_scan/find_bytes.hpp"
#include "redaction_core/detect/prior_scan/raw_revision.hpp"
#include "redaction_core/detect/prior_scan/stream_strings.hpp"
#include "redaction_core/inspect/comment_annotations.hpp"
#include "redaction_core/inspect/content_parse.hpp"
#include "redaction_core/inspect/document_actions.hpp"
#include "redaction_core/inspect/filespec_names.hpp"
#include "redaction_core/inspect/jpeg_metadata.hpp"
#include "redaction_core/inspect/reachable.hpp"
#include "saprel/char_class.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

namespace redaction_core::inspect {

namespace {

using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

constexpr std::array<std::string_view, 2> kReviewedNonCommentSubtypes = {"Link", "Widget"};
// Stream kinds that hold no document text of their own: fonts, character maps and images.
constexpr std::array<std::string_view, 3> kFontProgramSubtypes = {"CIDFontType0C", "OpenType", "Type1C"};

bool name_is(const PdfDocument& doc, const Dictionary& dict, std::string_view key, std::string_view value) {
    const std::optional<std::string_view> name = saprel::dict_get_name(doc, dict.find(key));
    return name && *name == value;
}

// State 2 (or none) from the name-tree entries of /EmbeddedFiles; `found` set by a stray entry.
std::optional<std::uint8_t> tree_state(const PdfDocument& doc, AttachmentAllowList allowlist, bool& found) {
    const auto entries = embedded_file_entries(doc);
    if (!entries) return kStateUnproven;
    for (const engine::NameTreeEntry& entry : *entries) {
        if (!is_allowlisted(allowlist, entry.key)) {
            found = true;
            continue;
        }
        const Dictionary* spec = saprel::dict_get_dictionary(doc, entry.value);
        if (spec != nullptr && rf_unproven(doc, *spec)) return kStateUnproven;
    }
    if (repeated_allowlisted_name(*entries, allowlist)) return kStateUnproven;
    return std::nullopt;
}

// Printable bytes (0x21..0x7E and the white-space bytes 09, 0A, 0C, 0D, 20) make up at least 90 percent
// and at least 16 of them are ASCII letters.
bool looks_like_plain_text(const saprel::Bytes& bytes) {
    std::uint64_t printable = 0;
    std::uint64_t letters = 0;
    for (std::uint8_t b : bytes) {
        if ((b >= 0x21 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20)
            ++printable;
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) ++letters;
    }
    return letters >= 16 && printable * 10 >= bytes.size() * 9;
}

bool holds_no_document_text(const PdfDocument& doc, const Dictionary& dict) {
    if (name_is(doc, dict, "Subtype", "Image") || name_is(doc, dict, "Type", "CMap")) return true;
    const std::optional<std::string_view> subtype = saprel::dict_get_name(doc, dict.find("Subtype"));
    if (subtype && std::find(kFontProgramSubtypes.begin(), kFontProgramSubtypes.end(), *subtype) !=
                       kFontProgramSubtypes.end())
        return true;
    if (dict.contains("Length1") || dict.contains("Length2") || dict.contains("Length3")) return true;
    return detect::is_image_codec_filter(doc, dict);
}

enum class StreamText : std::uint8_t { None, Text, Oversized };

// Whether a stream holds text a recipient can read: a string in its dictionary, a metadata or embedded
// file, or data (decoded up to kUnreferencedDecodeLimit) that reads as content drawing text or as plain
// text; oversized when the decoding stopped at that limit.
StreamText stream_text(const PdfDocument& doc, const PdfObject& object, const saprel::Stream& stream) {
    const Dictionary& dict = stream.dict;
    if (object_contains_string(object) || name_is(doc, dict, "Type", "Metadata") ||
        name_is(doc, dict, "Type", "EmbeddedFile"))
        return StreamText::Text;
    if (holds_no_document_text(doc, dict)) return StreamText::None;
    const saprel::DecodedStream decoded =
        saprel::decode_stream_bounded(doc, stream, kUnreferencedDecodeLimit);
    if (decoded.status == saprel::DecodeStatus::Truncated && decoded.bytes.size() >= kUnreferencedDecodeLimit)
        return StreamText::Oversized;
    const std::string_view text(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size());
    if (detect::looks_like_text_stream(text) || looks_like_plain_text(decoded.bytes)) return StreamText::Text;
    return StreamText::None;
}

} // namespace

bool piece_info_absent(const PdfDocument& doc) {
    auto cat = saprel::catalog(doc);
    return !cat || !(*cat)->contains("PieceInfo");
}

OptionalContentMessage optional_content_message(const OptionalContentFindings& findings) {
    if (!findings.hidden.empty()) {
        std::string text =
            fmt::format("{} optional-content layer(s) or membership dictionaries hidden by default "
                        "(objects: {})",
                        findings.hidden.size(), describe_hidden_layers(findings.hidden));
        if (findings.error) text += "; the rest of the configuration could not be fully parsed";
        return {OptionalContentKind::hidden, std::move(text)};
    }
    if (findings.error)
        return {OptionalContentKind::unparsed, "optional-content layer configuration could not be parsed"};
    return {};
}

std::uint8_t attachment_state(const PdfDocument& doc, AttachmentAllowList allowlist) {
    bool found = false;
    if (const std::optional<std::uint8_t> state = tree_state(doc, allowlist, found)) return *state;
    if (!check_reserved_name_holders(doc, allowlist)) return kStateUnproven;
    AssociatedFileFlags flags;
    for (const auto& [id, object] : doc.objects)
        associated_files_flags(doc, allowlist, object, flags);
    associated_files_flags(doc, allowlist, doc.trailer, flags);
    if (flags.unproven) return kStateUnproven;
    return found || flags.found ? kStateFound : kStateNone;
}

std::uint8_t comment_state(const PdfDocument& doc, CommentScope scope) {
    if (!unclassifiable_annotation_ids(doc).empty() || saprel::page_walk_incomplete(doc))
        return kStateUnproven;
    std::uint8_t state = comment_annotation_ids(doc, scope).empty() ? kStateNone : kStateFound;
    const auto problem = walk_page_annotations(
        doc, [&](std::uint32_t, std::string_view subtype, const saprel::PdfObject& entry) {
            if (!counts_as_comment(doc, entry, subtype, scope)) return AnnotationWalkStep::next_annotation;
            state = kStateFound;
            return AnnotationWalkStep::next_page;
        });
    return problem ? kStateUnproven : state;
}

std::optional<std::string> unknown_annotation_subtype(const PdfDocument& doc) {
    if (saprel::page_walk_incomplete(doc))
        return std::string(
            "the page tree could not be fully read, so unrecognized annotation subtypes cannot be "
            "ruled out");
    std::optional<std::string> unknown;
    const auto problem = walk_page_annotations(doc, [&unknown](std::uint32_t page, std::string_view subtype,
                                                               const saprel::PdfObject&) {
        if (is_comment_subtype(subtype) ||
            std::find(kReviewedNonCommentSubtypes.begin(), kReviewedNonCommentSubtypes.end(), subtype) !=
                kReviewedNonCommentSubtypes.end())
            return AnnotationWalkStep::next_annotation;
        unknown =
            fmt::format("page {} carries a /{} annotation with no reviewed handling path in this codebase",
                        page, saprel::utf8_lossy(subtype));
        return AnnotationWalkStep::stop;
    });
    if (!problem) return unknown;
    switch (problem->kind) {
    case PageAnnotationProblem::Kind::page_unreadable:
        return fmt::format("page {} could not be re-read ({})", problem->page, problem->error);
    case PageAnnotationProblem::Kind::annots_not_array:
        return fmt::format(
            "page {} /Annots could not be resolved to an array, so unrecognized annotation subtypes "
            "cannot be ruled out",
            problem->page);
    case PageAnnotationProblem::Kind::subtype_unresolved:
        break;
    }
    return fmt::format(
        "page {} carries an annotation whose /Subtype could not be resolved to a name, so it cannot "
        "be ruled unrecognized",
        problem->page);
}

std::uint8_t active_content_state(const PdfDocument& doc) {
    if (!inspect_document_actions(doc)) return kStateNone;
    auto cat = saprel::catalog(doc);
    if (!cat) return kStateUnproven;
    if (const PdfObject* open = (*cat)->find("OpenAction");
        open != nullptr && !open_action_moves_within(doc, *open))
        return kStateUnproven;
    if (const PdfObject* names = (*cat)->find("Names")) {
        const Dictionary* names_dict = saprel::dict_get_dictionary(doc, *names);
        if (names_dict == nullptr || names_dict->contains("JavaScript")) return kStateUnproven;
    }
    const ActionIdSets sets = action_id_sets(doc);
    for (const auto& [id, object] : doc.objects)
        if (link_tolerant_action_search(object, sets, doc)) return kStateUnproven;
    return link_tolerant_action_search(doc.trailer, sets, doc) ? kStateUnproven : kStateFound;
}

RevisionInspection inspect_revisions(std::string_view file_bytes) {
    // The scan reads the bytes only; one run gives both the sentence and the state.
    auto scanned = engine::scan_revisions(file_bytes);
    if (scanned) return {};
    return {scanned.error().message, scanned.error().revisions_found ? kStateFound : kStateUnproven};
}

std::optional<std::string> bytes_before_header(std::string_view file_bytes) {
    const auto header = engine::header_offset(file_bytes);
    if (!header) return std::nullopt;
    const std::string_view before = file_bytes.substr(0, *header);
    const auto white = [](char c) { return saprel::is_pdf_white_space(static_cast<std::uint8_t>(c)); };
    if (std::ranges::all_of(before, white)) return std::nullopt;
    return fmt::format("{} bytes before the file's %PDF- header", *header);
}

std::optional<std::uint64_t> stray_object_definition(std::string_view file_bytes, const PdfDocument& doc) {
    const auto header = engine::header_offset(file_bytes);
    if (!header) return std::nullopt;
    const std::size_t base = *header;
    auto skip_white = [&](std::uint64_t at) {
        while (at < file_bytes.size() && saprel::is_pdf_white_space(file_bytes[at]))
            ++at;
        return at;
    };
    // Where each in-use entry of the cross-reference data (and the startxref frame) points, past white space.
    std::set<std::uint64_t> pointed{skip_white(base + doc.xref_start)};
    // From each listed stream's header to the end of its data: an object header there is data.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stream_spans;
    for (const auto& [number, entry] : doc.reference_table.entries) {
        const auto* normal = std::get_if<saprel::XrefNormal>(&entry);
        if (normal == nullptr) continue;
        const std::uint64_t at = skip_white(base + normal->offset);
        pointed.insert(at);
        const auto object = doc.objects.find(ObjectId{number, normal->generation});
        if (object == doc.objects.end() || at >= file_bytes.size()) continue;
        const saprel::Stream* stream = object->second.as_stream();
        if (stream == nullptr) continue;
        const auto keyword = detect::find_bytes(file_bytes.substr(at), "stream");
        if (!keyword) continue;
        std::uint64_t data = at + *keyword + 6;
        if (data < file_bytes.size() && file_bytes[data] == '\r') ++data;
        if (data < file_bytes.size() && file_bytes[data] == '\n') ++data;
        stream_spans.emplace_back(at, data + stream->content.size());
    }
    const std::vector<detect::ObjectHeader> headers = detect::find_object_headers(file_bytes);
    // The readings of one "obj" keyword share it; the keyword is accounted for when any reading is.
    std::set<std::uint64_t> accounted;
    for (const detect::ObjectHeader& header : headers) {
        if (pointed.contains(header.start)) accounted.insert(header.keyword);
    }
    for (const detect::ObjectHeader& header : headers) {
        if (accounted.contains(header.keyword)) continue;
        const bool in_stream = std::any_of(stream_spans.begin(), stream_spans.end(), [&](const auto& span) {
            return span.first < header.start && header.start < span.second;
        });
        if (!in_stream) return header.start;
    }
    return std::nullopt;
}

UnreferencedObjects unreferenced_objects(const PdfDocument& doc) {
    UnreferencedObjects result;
    const ObjectIdSet reachable = reachable_object_ids(doc);
    for (const auto& [id, object] : doc.objects) {
        if (reachable.contains(id)) continue;
        if (const Dictionary* dict = object.as_dictionary(); dict != nullptr && dict->contains("Linearized"))
            continue;
        const saprel::Stream* stream = object.as_stream();
        if (stream == nullptr) {
            if (object_contains_string(object)) result.text_objects.push_back(id);
            continue;
        }
        if (name_is(doc, stream->dict, "Type", "XRef") || name_is(doc, stream->dict, "Type", "ObjStm"))
            continue;
        switch (stream_text(doc, object, *stream)) {
        case StreamText::Text:
            result.text_objects.push_back(id);
            break;
        case StreamText::Oversized:
            result.oversized_streams.push_back(id);
            break;
        case StreamText::None:
            break;
        }
    }
    // The object table is ordered by (number, generation) already; the sort keeps that a stated promise.
    std::sort(result.text_objects.begin(), result.text_objects.end());
    std::sort(result.oversized_streams.begin(), result.oversized_streams.end());
    return result;
}

namespace {

// The names that the `Do` operators of some content invoke.
// The names that content invokes from its resources to draw a stream: an XObject through `Do`, a pattern
// as the colour of `scn` or `SCN`.
void add_drawn_names(const Operations& operations, std::vector<std::string>& names) {
    for (const saprel::ContentOperation& operation : operations) {
        const std::string& op = operation.operator_;
        if ((op != "Do" && op != "scn" && op != "SCN") || operation.operands.empty()) continue;
        if (const auto name = operation.operands.back().as_name()) names.emplace_back(*name);
    }
}

// Where the document names its form and tiling pattern streams (`drawables`): every reference to one that
// is an entry of an /XObject or /Pattern resource dictionary (with the entry's name), and every one held
// anywhere else.
struct StreamNaming {
    std::vector<std::pair<std::string, ObjectId>> resource_entries;
    ObjectIdSet elsewhere;
};

// A value and where it is held: the dictionary and key, or no dictionary for an array element or a whole
// object.
struct HeldValue {
    const PdfObject* value = nullptr;
    const Dictionary* holder = nullptr;
    std::string_view key;
};

// Calls visit(held) for every value of the trailer and of every object, the objects themselves included,
// walking into direct arrays, dictionaries and stream dictionaries without recursion.
template <class Visit> void for_each_held_value(const PdfDocument& doc, Visit&& visit) {
    std::vector<HeldValue> work;
    const auto push_entries = [&work](const Dictionary& dict) {
        for (const auto& [key, value] : dict)
            work.push_back(HeldValue{&value, &dict, key.view()});
    };
    push_entries(doc.trailer);
    for (const auto& [id, object] : doc.objects)
        work.push_back(HeldValue{&object, nullptr, {}});
    while (!work.empty()) {
        const HeldValue held = work.back();
        work.pop_back();
        visit(held);
        const PdfObject* value = held.value;
        if (const saprel::Array* array = value->as_array()) {
            for (const PdfObject& element : *array)
                work.push_back(HeldValue{&element, nullptr, {}});
        } else if (const Dictionary* dict = value->as_dictionary()) {
            push_entries(*dict);
        } else if (const saprel::Stream* stream = value->as_stream()) {
            push_entries(stream->dict);
        }
    }
}

StreamNaming stream_naming(const PdfDocument& doc, const ObjectIdSet& drawables) {
    // One walk gathers the /XObject and /Pattern dictionaries of every dictionary that has one (direct or
    // by reference) and every reference to a drawable stream with where it is held; which of those
    // references are resource entries is known only once the walk is done.
    std::set<const Dictionary*> resource_dictionaries;
    std::vector<HeldValue> references;
    for_each_held_value(doc, [&](const HeldValue& held) {
        if (const auto id = held.value->as_reference()) {
            if (drawables.contains(*id)) references.push_back(held);
            return;
        }
        const Dictionary* dict = held.value->as_dictionary();
        if (const saprel::Stream* stream = held.value->as_stream()) dict = &stream->dict;
        if (dict == nullptr) return;
        for (const std::string_view kind : {"XObject", "Pattern"}) {
            if (const Dictionary* named = saprel::dict_get_dictionary(doc, *dict, kind))
                resource_dictionaries.insert(named);
        }
    });
    StreamNaming naming;
    for (const HeldValue& held : references) {
        const ObjectId id = *held.value->as_reference();
        if (held.holder != nullptr && resource_dictionaries.contains(held.holder)) {
            naming.resource_entries.emplace_back(std::string(held.key), id);
        } else {
            naming.elsewhere.insert(id);
        }
    }
    return naming;
}

} // namespace

namespace {

// Entries of the catalog and of a page that readers or other inspections read; any other key is private.
constexpr std::array<std::string_view, 33> kCatalogKeys = {"Type",
                                                           "Version",
                                                           "Extensions",
                                                           "Pages",
                                                           "PageLabels",
                                                           "Names",
                                                           "Dests",
                                                           "ViewerPreferences",
                                                           "PageLayout",
                                                           "PageMode",
                                                           "Outlines",
                                                           "Threads",
                                                           "OpenAction",
                                                           "AA",
                                                           "URI",
                                                           "AcroForm",
                                                           "Metadata",
                                                           "StructTreeRoot",
                                                           "MarkInfo",
                                                           "Lang",
                                                           "SpiderInfo",
                                                           "OutputIntents",
                                                           "PieceInfo",
                                                           "OCProperties",
                                                           "Perms",
                                                           "Legal",
                                                           "Requirements",
                                                           "Collection",
                                                           "NeedsRendering",
                                                           "DSS",
                                                           "AF",
                                                           "DPartRoot",
                                                           "Info"};
constexpr std::array<std::string_view, 35> kPageKeys = {"Type",
                                                        "Parent",
                                                        "LastModified",
                                                        "Resources",
                                                        "MediaBox",
                                                        "CropBox",
                                                        "BleedBox",
                                                        "TrimBox",
                                                        "ArtBox",
                                                        "BoxColorInfo",
                                                        "Contents",
                                                        "Rotate",
                                                        "Group",
                                                        "Thumb",
                                                        "B",
                                                        "Dur",
                                                        "Trans",
                                                        "Annots",
                                                        "AA",
                                                        "Metadata",
                                                        "PieceInfo",
                                                        "StructParents",
                                                        "ID",
                                                        "PZ",
                                                        "SeparationInfo",
                                                        "Tabs",
                                                        "TemplateInstantiated",
                                                        "PresSteps",
                                                        "UserUnit",
                                                        "VP",
                                                        "AF",
                                                        "OutputIntents",
                                                        "DPart",
                                                        "Hid",
                                                        "Name"};

// What a page draws: read for a page dictionary the page tree does not hold (never /Parent, which leads
// back to the pages that the tree shows).
constexpr std::array<std::string_view, 3> kOffTreePageKeys = {"Contents", "Resources", "Thumb"};

// The dictionary is drawn as a page by a reader that meets it, or holds content streams as a page does.
bool drawn_like_page(const PdfDocument& doc, const Dictionary& dict) {
    if (saprel::is_page_dictionary(doc, dict)) return true;
    const PdfObject* contents = saprel::resolve_value(doc, dict.find("Contents"));
    if (contents == nullptr) return false;
    if (contents->as_stream() != nullptr) return true;
    const saprel::Array* array = contents->as_array();
    return array != nullptr && std::any_of(array->begin(), array->end(), [&](const PdfObject& element) {
               return saprel::dict_get_stream(doc, &element) != nullptr;
           });
}

template <std::size_t N> bool known_key(const std::array<std::string_view, N>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Most objects one surface's value leads to that are looked at.
constexpr std::size_t kMaxSurfaceObjects = 4096;

// The value (references followed, each object once) holds a string with a letter or digit, a stream holding
// text, or an image.
bool surface_holds_content(const PdfDocument& doc, const PdfObject& value, bool strings_count) {
    std::vector<const PdfObject*> work{&value};
    ObjectIdSet seen;
    while (!work.empty()) {
        const PdfObject* v = work.back();
        work.pop_back();
        if (const auto id = v->as_reference()) {
            if (seen.size() >= kMaxSurfaceObjects) return true; // too large to read through: not proven empty
            if (!seen.insert(*id).second) continue;
            const auto found = doc.objects.find(*id);
            if (found == doc.objects.end()) continue;
            v = &found->second;
        }
        if (const saprel::PdfString* text = v->as_string()) {
            if (strings_count && std::any_of(text->bytes.begin(), text->bytes.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) != 0;
                }))
                return true;
        } else if (const saprel::Array* array = v->as_array()) {
            for (const PdfObject& element : *array)
                work.push_back(&element);
        } else if (const Dictionary* dict = v->as_dictionary()) {
            for (const auto& [key, element] : *dict)
                work.push_back(&element);
        } else if (const saprel::Stream* stream = v->as_stream()) {
            if (name_is(doc, stream->dict, "Subtype", "Image")) return true;
            if (stream_text(doc, *v, *stream) != StreamText::None) return true;
            for (const auto& [key, element] : stream->dict)
                work.push_back(&element);
        }
    }
    return false;
}

// The image's stored data is JPEG data as it stands (DCTDecode is its first filter).
bool stored_as_jpeg(const PdfDocument& doc, const Dictionary& dict) {
    const PdfObject* filter = saprel::resolve_value(doc, dict.find("Filter"));
    if (filter == nullptr) return false;
    if (const auto name = filter->as_name()) return *name == "DCTDecode" || *name == "DCT";
    const saprel::Array* filters = filter->as_array();
    if (filters == nullptr || filters->empty()) return false;
    const auto first = saprel::dict_get_name(doc, &(*filters)[0]);
    return first && (*first == "DCTDecode" || *first == "DCT");
}

// Pages the page tree does not hold that draw text or images (a deleted page that a bookmark, a link or an
// annotation's /P still names, say; or a page written inside another object): no reader that follows the
// tree shows them, but their content stays in the file, and a reader that opens a linearized file at its
// first-page hint may show one.
std::vector<std::string> off_tree_pages(const PdfDocument& doc) {
    std::set<ObjectId> tree_pages;
    for (const auto& [number, page_id] : saprel::numbered_page_ids(doc))
        tree_pages.insert(page_id);
    std::vector<std::string> out;
    const saprel::DictionaryViews views = doc.objects.dictionary_views();
    std::vector<const PdfObject*> work;
    for (const auto& [id, object] : views.objects) {
        // The object itself, then every dictionary written inside it.
        work.assign(1, object);
        bool whole_object = true;
        while (!work.empty()) {
            const PdfObject* value = work.back();
            work.pop_back();
            const Dictionary* dict = value->as_dictionary();
            if (const saprel::Stream* stream = value->as_stream()) dict = &stream->dict;
            if (const saprel::Array* array = value->as_array()) {
                for (const PdfObject& element : *array)
                    work.push_back(&element);
            } else if (dict != nullptr) {
                if (!(whole_object && tree_pages.contains(id)) && value->as_stream() == nullptr &&
                    drawn_like_page(doc, *dict) &&
                    std::any_of(kOffTreePageKeys.begin(), kOffTreePageKeys.end(), [&](std::string_view k) {
                        const PdfObject* entry = dict->find(k);
                        return entry != nullptr && surface_holds_content(doc, *entry, false);
                    })) {
                    out.push_back(whole_object
                                      ? fmt::format("page object {} lies outside the page tree", id.number)
                                      : fmt::format("object {} holds a page that lies outside the page tree",
                                                    id.number));
                    break;
                }
                for (const auto& [key, entry] : *dict)
                    work.push_back(&entry);
            }
            whole_object = false;
        }
    }
    return out;
}

} // namespace

std::vector<std::string> unread_surfaces(const PdfDocument& doc) {
    std::vector<std::string> out;
    if (auto cat = saprel::catalog(doc)) {
        for (const auto& [key, value] : **cat) {
            if (!known_key(kCatalogKeys, key.view()) && surface_holds_content(doc, value, false))
                out.push_back(
                    fmt::format("the catalog's private entry /{} leads to text or an image", key.view()));
        }
        if (const Dictionary* names = saprel::dict_get_dictionary(doc, (*cat)->find("Names"))) {
            if (const PdfObject* templates = names->find("Templates");
                templates != nullptr && surface_holds_content(doc, *templates, false))
                out.emplace_back("template pages (/Names /Templates) hold text or images no page shows");
        }
    }
    for (const auto& [number, page_id] : saprel::numbered_page_ids(doc)) {
        auto page = saprel::lookup_dictionary(doc, page_id);
        if (!page) continue;
        for (const auto& [key, value] : **page) {
            const std::string_view k = key.view();
            if (k == "PieceInfo" && surface_holds_content(doc, value, true)) {
                out.push_back(fmt::format("page {}'s application data (/PieceInfo) holds text", number));
            } else if (k == "Metadata" && surface_holds_content(doc, value, true)) {
                out.push_back(fmt::format("page {}'s metadata stream (/Metadata) holds text", number));
            } else if (!known_key(kPageKeys, k) && surface_holds_content(doc, value, false)) {
                out.push_back(
                    fmt::format("page {}'s private entry /{} leads to text or an image", number, k));
            }
        }
    }
    for (std::string& page : off_tree_pages(doc))
        out.push_back(std::move(page));
    // Pixels an image's mask keeps from showing are read once each, within the budget of one check.
    detect::ImageOpacityReader masked(doc);
    bool masks_unread = false;
    for (const auto& [id, object] : doc.objects) {
        const saprel::Stream* stream = object.as_stream();
        if (stream == nullptr || !name_is(doc, stream->dict, "Subtype", "Image")) continue;
        if (detect::image_hides_picture(masked, *stream, masks_unread))
            out.push_back(fmt::format(
                "image object {} holds a picture where its mask lets nothing of it show", id.number));
        if (const saprel::Array* alternates = saprel::dict_get_array(doc, stream->dict, "Alternates");
            alternates != nullptr && !alternates->empty())
            out.push_back(fmt::format("image object {} keeps alternate images (/Alternates)", id.number));
        if (stored_as_jpeg(doc, stream->dict) && jpeg_carries_metadata(stream->content))
            out.push_back(fmt::format("image object {} carries metadata inside its JPEG data (Exif beyond "
                                      "device fields, XMP, IPTC, a "
                                      "comment or a thumbnail)",
                                      id.number));
    }
    if (masks_unread)
        out.emplace_back(
            "some images were not compared with their masks: the check's reading budget ran out");
    // Text drawn as a pattern's tile or into a soft mask is painted as shapes or as transparency, never as
    // text a reader selects or extracts.
    std::set<ObjectId> groups;
    for_each_held_value(doc, [&](const HeldValue& held) {
        const Dictionary* dict = held.value->as_dictionary();
        if (dict == nullptr || !dict->contains("G")) return;
        if (!name_is(doc, *dict, "S", "Luminosity") && !name_is(doc, *dict, "S", "Alpha")) return;
        if (const auto g = dict->find("G")->as_reference()) groups.insert(*g);
    });
    for (const auto& [id, object] : doc.objects) {
        const saprel::Stream* stream = object.as_stream();
        if (stream == nullptr) continue;
        const bool tile = saprel::dict_get_integer(doc, stream->dict, "PatternType") == 1;
        if ((!tile && !groups.contains(id)) || stream_text(doc, object, *stream) != StreamText::Text)
            continue;
        out.push_back(tile ? fmt::format("pattern object {} draws text in its tile", id.number)
                           : fmt::format("soft-mask group object {} draws text into a mask", id.number));
    }
    return out;
}

std::vector<ObjectId> undrawn_text_streams(const PdfDocument& doc) {
    ObjectIdSet drawables;
    for (const auto& [id, object] : doc.objects) {
        const saprel::Stream* stream = object.as_stream();
        if (stream == nullptr) continue;
        if (name_is(doc, stream->dict, "Subtype", "Form") || name_is(doc, stream->dict, "Subtype", "Image") ||
            saprel::dict_get_integer(doc, stream->dict, "PatternType") == 1)
            drawables.insert(id);
    }
    if (drawables.empty()) return {};
    const StreamNaming naming = stream_naming(doc, drawables);
    // Content is read only when some form or pattern is held in resource dictionaries alone.
    const bool named_only =
        std::any_of(naming.resource_entries.begin(), naming.resource_entries.end(),
                    [&](const auto& entry) { return !naming.elsewhere.contains(entry.second); });
    if (!named_only || saprel::page_walk_incomplete(doc)) return {};

    // Drawn: what the pages show, every appearance and Type 3 glyph, every form or pattern held anywhere
    // but in a resource dictionary (an appearance, an icon, a soft mask), and then, until nothing changes,
    // every one that a resource dictionary names under a name that drawn content invokes. A name invoked
    // anywhere, by any of the operators, counts for every dictionary that holds it, so that a stream is
    // called undrawn only when no content at all can reach it.
    std::vector<std::string> names;
    for (const auto& [number, page] : saprel::numbered_page_ids(doc)) {
        const ContentParse parse = parse_stream_content(doc, saprel::page_content_ids(doc, page));
        const Operations* operations = parse.parsed();
        if (operations == nullptr) return {}; // a page whose content cannot be read may draw any of them
        add_drawn_names(*operations, names);
    }
    ObjectIdSet drawn;
    std::vector<ObjectId> pending;
    // An image draws nothing further.
    const auto is_image = [&doc](ObjectId id) {
        const auto found = doc.objects.find(id);
        const saprel::Stream* stream = found != doc.objects.end() ? found->second.as_stream() : nullptr;
        return stream != nullptr && name_is(doc, stream->dict, "Subtype", "Image");
    };
    const auto draw = [&](ObjectId id) {
        if (drawn.insert(id).second && !is_image(id)) pending.push_back(id);
    };
    for (const ObjectId id : saprel::collect_appearance_stream_ids(doc))
        draw(id);
    for (const ObjectId id : saprel::collect_content_stream_ids(doc)) {
        if (!drawables.contains(id) || naming.elsewhere.contains(id)) draw(id);
    }
    std::set<std::string, std::less<>> invoked;
    std::size_t names_seen = 0;
    while (true) {
        for (; names_seen < names.size(); ++names_seen)
            invoked.insert(names[names_seen]);
        for (const auto& [name, id] : naming.resource_entries) {
            if (invoked.contains(name)) draw(id);
        }
        if (pending.empty()) break;
        while (!pending.empty()) {
            const ObjectId id = pending.back();
            pending.pop_back();
            const StreamParse parse = parse_stream_by_id(doc, id);
            if (parse.unreadable()) continue; // not a stream: it draws nothing
            const Operations* operations = parse.parsed();
            if (operations == nullptr) return {};
            add_drawn_names(*operations, names);
        }
    }

    const ObjectIdSet reachable = reachable_object_ids(doc);
    std::vector<ObjectId> undrawn;
    for (const auto& [name, id] : naming.resource_entries) {
        if (!drawn.contains(id) && reachable.contains(id)) undrawn.push_back(id);
    }
    std::sort(undrawn.begin(), undrawn.end());
    undrawn.erase(std::unique(undrawn.begin(), undrawn.end()), undrawn.end());
    // A stream too large to read is not known to be free of text; an image shows whatever it shows.
    std::erase_if(undrawn, [&](ObjectId id) {
        const PdfObject& object = doc.objects.find(id)->second;
        return !is_image(id) && stream_text(doc, object, *object.as_stream()) == StreamText::None;
    });
    return undrawn;
}

} // namespace redaction_core::inspect
