/*
 * Finds names in a PDF that contain removed text and replaces, drops or scrubs them: resource
 * keys, font names and the name fields of embedded font programs. For resource keys, plan picks
 * fresh keys and edits a copy of the resources; the same map is then applied to the content's
 * operands and both are written back, so operators still find their resources. Content that cannot
 * be decoded, parsed and encoded whole keeps its old keys. NameSpellings is the matcher shared by
 * the renaming passes. file_inline_type3_fonts must run before the passes over Type 3 fonts, since
 * these find fonts as numbered objects.
 */
#include "redaction_core/engine/resource_renames.hpp"

#include "redaction_core/analysis/labels.hpp"
#include "redaction_core/content/resource_names.hpp"
#include "redaction_core/engine/form_redaction.hpp"
#include "redaction_core/engine/page_content_write.hpp"
#include "redaction_core/font/glyph_names.hpp"
#include "redaction_core/font/program_names.hpp"
#include "redaction_core/font/type3_ink.hpp"
#include "redaction_core/inspect/removed_spellings.hpp"
#include "saprel/char_class.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"
#include "saprel/writer.hpp"
#include "value_walk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace redaction_core::engine {

namespace {

using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

// Keys are renamed in these resource maps alone. The first letter of the category goes into the
// new key, so a font gets KvRF1 and an XObject KvRX1. Pattern and Properties share the letter P,
// which does no harm because each category is a separate map.
constexpr std::array<std::string_view, 7> kCategories = {"XObject", "Font",       "ExtGState", "Pattern",
                                                         "Shading", "ColorSpace", "Properties"};

// A name as a file writes it: with its slash and # escapes.
saprel::Bytes written_name(std::string_view name) {
    saprel::Bytes written;
    saprel::write_object(written, PdfObject::name(name));
    return written;
}

// A missing /Subtype gives an empty optional, which equals no subtype.
bool is_subtype(const PdfDocument& doc, const Dictionary& dict, std::string_view subtype) {
    return saprel::dict_get_name(doc, dict, "Subtype") == std::optional<std::string_view>(subtype);
}

// The dictionary of an object or a stream.
const Dictionary* dictionary_of(const PdfDocument& doc, const PdfObject& value) {
    // PDF streams are always indirect, so a stream's dictionary is reached only through a
    // reference. A dangling reference, or an object of another kind, gives null.
    if (const auto id = value.as_reference()) {
        auto found = saprel::lookup_object(doc, *id);
        if (!found) return nullptr;
        if (const saprel::Stream* stream = (*found)->as_stream()) return &stream->dict;
        return (*found)->as_dictionary();
    }
    return value.as_dictionary();
}

// Whether content drawn through `resources` may name them without resources of its own: a form or a
// tiling pattern without /Resources, a Type 3 font without them, a soft-mask group without them.
bool lends_resources(const PdfDocument& doc, const Dictionary& resources) {
    // Borrowing content looks its names up in the resources of whatever draws it. If the keys
    // changed here, its operators would still use the old ones and find nothing, so a single hit
    // makes plan give up the whole holder.
    const auto entries = [&](std::string_view category) -> const Dictionary* {
        return saprel::dict_get_dictionary(doc, resources, category);
    };
    // Null counts as not borrowing, so an entry that does not resolve never blocks a rename.
    const auto without_resources = [&](const Dictionary* dict) {
        return dict && !dict->contains("Resources");
    };
    if (const Dictionary* map = entries("XObject"))
        for (const auto& [name, value] : *map)
            if (const Dictionary* dict = dictionary_of(doc, value);
                dict && is_subtype(doc, *dict, "Form") && without_resources(dict))
                return true;
    if (const Dictionary* map = entries("Font"))
        for (const auto& [name, value] : *map)
            if (const Dictionary* dict = dictionary_of(doc, value);
                dict && is_subtype(doc, *dict, "Type3") && without_resources(dict))
                return true;
    // Only pattern type 1, the tiling pattern, has a content stream that could borrow names; a
    // shading pattern has no operators.
    if (const Dictionary* map = entries("Pattern"))
        for (const auto& [name, value] : *map)
            if (const Dictionary* dict = dictionary_of(doc, value);
                dict &&
                saprel::dict_get_integer(doc, *dict, "PatternType") == std::optional<std::int64_t>(1) &&
                without_resources(dict))
                return true;
    if (const Dictionary* map = entries("ExtGState"))
        for (const auto& [name, value] : *map) {
            // /SMask may also be the name None. There is then no mask dictionary, group stays null
            // and the state is passed over.
            const Dictionary* state = dictionary_of(doc, value);
            const Dictionary* mask = state ? saprel::dict_get_dictionary(doc, *state, "SMask") : nullptr;
            const PdfObject* group = mask ? mask->find("G") : nullptr;
            if (group && without_resources(dictionary_of(doc, *group))) return true;
        }
    return false;
}

// The renames of the telling keys of `resources` into names neither its maps nor `operations` use, and
// the maps edited to match; none when nothing is to be renamed or the resources may be lent.
struct Renamed {
    content::ResourceRenames renames;
    Dictionary resources;
};

// Works on a copy and leaves the document untouched, so a caller can still give up at a later
// step. The lending check runs only when there is something to rename.
std::optional<Renamed> plan(const PdfDocument& doc, const Dictionary& resources,
                            std::span<const saprel::ContentOperation> operations,
                            const NameSpellings& spellings) {
    Renamed out{{}, resources};
    for (const std::string_view category : kCategories) {
        const Dictionary* map = saprel::dict_get_dictionary(doc, resources, category);
        if (map == nullptr) continue;
        std::vector<std::string> telling;
        for (const auto& [name, value] : *map)
            if (spellings.in_name(name.view())) telling.push_back(name.str());
        if (telling.empty()) continue;
        // Names in use on both sides: the keys of the map and the operands that content uses in
        // this category. An operand may name a key the map lacks; giving that name to a fresh key
        // would make a dead operator start drawing something.
        std::set<std::string, std::less<>> taken;
        for (const auto& [name, value] : *map)
            taken.insert(name.str());
        for (const saprel::ContentOperation& op : operations)
            content::for_each_resource_operand(op, [&](std::string_view named, std::string_view name) {
                if (named == category) taken.emplace(name);
            });
        Dictionary edited;
        std::uint64_t counter = 0;
        // The entry is created only after a telling key was found, so empty renames at the end
        // mean there was nothing to do.
        auto& renames = out.renames[std::string(category)];
        for (const std::string& name : telling) {
            std::string fresh;
            // Counts up until the name is free and holds no spelling itself. If the keys Secret
            // and SecretB tell and KvRF1 is already in the Font map, they become KvRF2 and KvRF3.
            // Each fresh name joins the taken ones, so two old keys cannot end up under one new
            // key.
            do {
                fresh = fmt::format("KvR{}{}", category.front(), ++counter);
            } while (taken.contains(fresh) || spellings.in_name(fresh));
            taken.insert(fresh);
            renames.emplace(name, fresh);
        }
        // Values are carried over as they are, references included, so the keys change but the
        // objects behind them stay the same.
        for (const auto& [name, value] : *map) {
            const auto renamed = renames.find(name.view());
            edited.set(renamed == renames.end() ? name.view() : std::string_view(renamed->second), value);
        }
        // Stored as a direct dictionary: a category map that was an object shared with other
        // holders keeps its old keys for them.
        out.resources.set(category, PdfObject(std::move(edited)));
    }
    if (out.renames.empty() || lends_resources(doc, resources)) return std::nullopt;
    return out;
}

// Counts renamed keys, not operands: a key that the content uses twenty times adds one.
std::size_t count(const content::ResourceRenames& renames) {
    std::size_t n = 0;
    for (const auto& [category, names] : renames)
        n += names.size();
    return n;
}

// Whether some map of `resources` holds a telling key: most holders have none, and their content is not read.
bool any_telling_key(const PdfDocument& doc, const Dictionary& resources, const NameSpellings& spellings) {
    for (const std::string_view category : kCategories)
        if (const Dictionary* map = saprel::dict_get_dictionary(doc, resources, category))
            for (const auto& [name, value] : *map)
                if (spellings.in_name(name.view())) return true;
    return false;
}

// Both the decoding and the parse must be complete. The operations are later encoded over the
// whole content, so a list cut short would lose the tail of the drawing.
std::optional<std::vector<saprel::ContentOperation>> operations_of(const saprel::DecodedStream& decoded) {
    if (decoded.status != saprel::DecodeStatus::Complete) return std::nullopt;
    auto parsed = saprel::decode_content(saprel::ByteView(decoded.bytes));
    if (!parsed || !parsed->complete) return std::nullopt;
    return std::move(parsed->content.operations);
}

// The content is written first and /Resources is replaced only after that succeeded, so a refused
// write leaves the old keys together with the old content.
std::size_t rename_on_page(PdfDocument& doc, ObjectId page, const PageContentUsers& users,
                           const NameSpellings& spellings) {
    auto copy = page_fonts_copy(doc, page);
    if (!copy || !any_telling_key(doc, copy->resources, spellings)) return 0;
    // A page may spread its content over several streams; they are read here as one sequence of
    // operations.
    auto operations =
        operations_of(saprel::decode_contents_bounded(doc, saprel::page_content_ids(doc, page)));
    if (!operations) return 0;
    auto renamed = plan(doc, copy->resources, *operations, spellings);
    if (!renamed) return 0;
    content::rename_resource_operands(*operations, renamed->renames);
    auto encoded = saprel::encode_content(saprel::PdfContent{std::move(*operations)});
    if (!encoded) return 0;
    if (!write_page_content(doc, page, std::move(*encoded), users)) return 0;
    // The entry is replaced in the page's own dictionary. Resources inherited from the page tree,
    // or shared by reference, stay as they are for other pages.
    auto page_dict = saprel::lookup_dictionary_mut(doc, page);
    if (!page_dict) return 0;
    (*page_dict)->set("Resources", PdfObject(std::move(renamed->resources)));
    return count(renamed->renames);
}

// Handles a stream that carries its own /Resources. One without them is skipped, because its names
// belong to whatever draws it.
std::size_t rename_in_stream(PdfDocument& doc, ObjectId id, const NameSpellings& spellings) {
    auto found = saprel::lookup_object(doc, id);
    const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
    if (stream == nullptr) return 0;
    const Dictionary* resources = saprel::dict_get_dictionary(doc, stream->dict, "Resources");
    if (resources == nullptr || !any_telling_key(doc, *resources, spellings)) return 0;
    auto operations = operations_of(saprel::decode_stream_bounded(doc, *stream, kFormContentLimit));
    if (!operations) return 0;
    auto renamed = plan(doc, *resources, *operations, spellings);
    if (!renamed) return 0;
    content::rename_resource_operands(*operations, renamed->renames);
    auto encoded = saprel::encode_content(saprel::PdfContent{std::move(*operations)});
    if (!encoded) return 0;
    // The mutable lookup waits until decoding, planning and encoding have all succeeded, so each
    // return above leaves the stream unchanged. The renamed resources and the encoded bytes are
    // owned here, and nothing is read through the earlier const pointers after this point.
    auto editable = saprel::lookup_object_mut(doc, id);
    saprel::Stream* target = editable ? (*editable)->as_stream() : nullptr;
    if (target == nullptr) return 0;
    target->dict.set("Resources", PdfObject(std::move(renamed->resources)));
    saprel::replace_stream_content(doc, id, std::move(*encoded));
    return count(renamed->renames);
}

// How many times each object is referenced from the values of the document's objects and its trailer.
std::unordered_map<ObjectId, std::size_t, saprel::ObjectIdHash> reference_counts(const PdfDocument& doc) {
    std::unordered_map<ObjectId, std::size_t, saprel::ObjectIdHash> counts;
    // Only references count, not the definition of an object. An object that nothing refers to has
    // no entry, and one named twice by the same dictionary counts 2.
    const auto visit = [&](const PdfObject& value) {
        if (const auto id = value.as_reference()) ++counts[*id];
    };
    for (const auto& [id, object] : doc.objects)
        for_each_value(object, visit);
    for (const auto& [key, value] : doc.trailer)
        for_each_value(value, visit);
    return counts;
}

// Whether `bytes` hold the token d0 or d1.
bool holds_glyph_metrics(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] != 'd' || (bytes[i + 1] != '0' && bytes[i + 1] != '1')) continue;
        const bool before = i == 0 || saprel::is_pdf_token_boundary(bytes[i - 1]);
        const bool after = i + 2 >= bytes.size() || saprel::is_pdf_token_boundary(bytes[i + 2]);
        if (before && after) return true;
    }
    return false;
}

// The decoded bytes of all glyph procedures of one Type 3 font read for a rename, at most.
constexpr std::uint64_t kGlyphProceduresLimit = kFormContentLimit;

// The telling keys of a Type 3 font's own resources, renamed there and in every glyph procedure, all or
// none: each procedure must be named by this font alone (once in the whole file) and read whole.
std::size_t
rename_in_type3_font(PdfDocument& doc, ObjectId id,
                     const std::unordered_map<ObjectId, std::size_t, saprel::ObjectIdHash>& counts,
                     const NameSpellings& spellings) {
    // Everything up to the mutable lookup only reads, so each return before it leaves the font and
    // its procedures as they were.
    auto looked = saprel::lookup_dictionary(doc, id);
    if (!looked || !is_subtype(doc, **looked, "Type3")) return 0;
    const Dictionary& font = **looked;
    const Dictionary* resources = saprel::dict_get_dictionary(doc, font, "Resources");
    if (resources == nullptr || !any_telling_key(doc, *resources, spellings)) return 0;
    // Each procedure's leading glyph metrics (wx wy d0, or the six numbers and d1) stay as written; the
    // parser reads operators of letters only, so a d0 or d1 anywhere else leaves the procedure as it is.
    struct Procedure {
        ObjectId id;
        saprel::Bytes metrics;
        std::vector<saprel::ContentOperation> operations;
    };
    std::vector<Procedure> procedures;
    // The operations of all procedures together. They share one resources dictionary, so a fresh
    // key has to avoid the operands of every one of them.
    std::vector<saprel::ContentOperation> all;
    std::uint64_t read = 0;
    // A font without /CharProcs skips this block, and its keys are then renamed with no content to
    // match.
    if (const Dictionary* procs = saprel::dict_get_dictionary(doc, font, "CharProcs")) {
        for (const auto& [name, value] : *procs) {
            const auto proc = value.as_reference();
            // A procedure that is not a reference, or that has a second reference anywhere, ends
            // the attempt: another font could run it against resources that keep the old keys. Two
            // glyph names sharing one procedure count 2 and end it as well.
            const auto named = proc ? counts.find(*proc) : counts.end();
            if (named == counts.end() || named->second != 1) return 0;
            auto found = saprel::lookup_object(doc, *proc);
            const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
            if (stream == nullptr) return 0;
            saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kFormContentLimit);
            // A running total over the font: each procedure may stay under its own limit while the
            // sum passes the limit for them all.
            read += decoded.bytes.size();
            if (read > kGlyphProceduresLimit || decoded.status != saprel::DecodeStatus::Complete) return 0;
            // Splits the procedure in two. In "500 0 d0 /Im1 Do" the metrics are "500 0 d0", and
            // only "/Im1 Do" goes through the parser and the rename.
            const std::size_t end = font::after_glyph_metrics(decoded.bytes).end;
            saprel::DecodedStream rest{
                saprel::Bytes(decoded.bytes.begin() + static_cast<std::ptrdiff_t>(end), decoded.bytes.end()),
                decoded.status};
            if (holds_glyph_metrics(rest.bytes)) return 0;
            auto operations = operations_of(rest);
            if (!operations) return 0;
            all.insert(all.end(), operations->begin(), operations->end());
            decoded.bytes.resize(end);
            procedures.push_back({*proc, std::move(decoded.bytes), std::move(*operations)});
        }
    }
    auto renamed = plan(doc, *resources, all, spellings);
    if (!renamed) return 0;
    std::vector<std::pair<ObjectId, saprel::Bytes>> written;
    for (Procedure& procedure : procedures) {
        content::rename_resource_operands(procedure.operations, renamed->renames);
        auto encoded = saprel::encode_content(saprel::PdfContent{std::move(procedure.operations)});
        if (!encoded) return 0;
        saprel::Bytes bytes = std::move(procedure.metrics);
        // Keeps the metrics operator apart from the first encoded one; a d0 followed directly by q
        // would read as the single token d0q.
        bytes.push_back('\n');
        bytes.insert(bytes.end(), encoded->begin(), encoded->end());
        written.emplace_back(procedure.id, std::move(bytes));
    }
    // The document changes from here on. font and resources point into it and are not used again,
    // while renamed and written own their data.
    auto editable = saprel::lookup_dictionary_mut(doc, id);
    if (!editable) return 0;
    (*editable)->set("Resources", PdfObject(std::move(renamed->resources)));
    for (auto& [proc, bytes] : written)
        saprel::replace_stream_content(doc, proc, std::move(bytes));
    return count(renamed->renames);
}

// The appearance streams of every annotation of the document: each of /N, /R and /D, a stream or a
// dictionary of streams by appearance state.
std::vector<ObjectId> appearance_streams(const PdfDocument& doc) {
    // The list may repeat an id and may hold ids that are not streams. The caller drops the
    // repeats, and rename_in_stream returns 0 for the others.
    std::vector<ObjectId> out;
    const auto add = [&](const PdfObject& value) {
        const auto id = value.as_reference();
        if (!id) return;
        auto found = saprel::lookup_object(doc, *id);
        if (!found) return;
        if ((*found)->as_stream() != nullptr) {
            out.push_back(*id);
        } else if (const Dictionary* states = (*found)->as_dictionary()) {
            // An indirect dictionary of states, such as the /Off and /Yes of a check box, gives
            // one stream for each state.
            for (const auto& [state, stream] : *states)
                if (const auto stream_id = stream.as_reference()) out.push_back(*stream_id);
        }
    };
    // Looks at nested values too, so an annotation written directly inside a page's /Annots is
    // found as well as one with its own object. Holding /AP is the whole test; the kind of
    // dictionary is not checked.
    for (const auto& [id, object] : doc.objects)
        for_each_value(object, [&](const PdfObject& value) {
            const Dictionary* dict = value.as_dictionary();
            const Dictionary* appearances = dict ? saprel::dict_get_dictionary(doc, *dict, "AP") : nullptr;
            if (appearances == nullptr) return;
            for (const std::string_view kind : {"N", "R", "D"}) {
                const PdfObject* entry = appearances->find(kind);
                if (entry == nullptr) continue;
                if (const Dictionary* states = entry->as_dictionary()) {
                    for (const auto& [state, stream] : *states)
                        add(stream);
                } else {
                    add(*entry);
                }
            }
        });
    return out;
}

// The most appearance streams and forms inside them a rename looks at.
constexpr std::size_t kAppearanceStreamLimit = 65536;

// The bound in bytes on one decoded font program: 32 * 1024 * 1024, or 32 MiB. A program that does
// not decode completely under it is passed over, both when scrubbing and when listing names.
constexpr std::uint64_t kProgramLimit = 33554432;
constexpr std::array<std::string_view, 3> kProgramKeys = {"FontFile", "FontFile2", "FontFile3"};

// The descriptor of a font (a Type 0 font's: its descendant's), and the object holding it when indirect.
const Dictionary* descriptor_of(const PdfDocument& doc, const Dictionary& font) {
    // A Type 0 font has no descriptor of its own, so its first descendant is asked instead. A
    // missing or empty /DescendantFonts gives null.
    if (is_subtype(doc, font, "Type0")) {
        const saprel::Array* descendants = saprel::dict_get_array(doc, font, "DescendantFonts");
        const Dictionary* descendant =
            descendants && !descendants->empty() ? dictionary_of(doc, descendants->front()) : nullptr;
        return descendant ? descriptor_of(doc, *descendant) : nullptr;
    }
    return saprel::dict_get_dictionary(doc, font, "FontDescriptor");
}

// rename_font insists on this because viewers find a font that is not embedded by its name, and a
// neutral name would change the typeface on the page. The program is a stream, so a usable entry
// is a reference.
bool embedded(const Dictionary* descriptor) {
    if (descriptor == nullptr) return false;
    for (const std::string_view key : kProgramKeys)
        if (const PdfObject* program = descriptor->find(key); program && program->as_reference()) return true;
    return false;
}

// The subtype decides, and a font that lacks /Type is still accepted. Descendant CID fonts count
// too, which is how rename_font comes to visit them in their own right.
bool is_font(const PdfDocument& doc, const Dictionary& dict) {
    const auto subtype = saprel::dict_get_name(doc, dict, "Subtype");
    if (!subtype) return false;
    for (const std::string_view kind :
         {"Type0", "Type1", "MMType1", "TrueType", "Type3", "CIDFontType0", "CIDFontType2"})
        if (*subtype == kind)
            return saprel::dict_get_name(doc, dict, "Type") != std::optional<std::string_view>("XObject");
    return false;
}

// A neutral font name keeping a subset tag ("ABCDEF+").
std::string neutral_font_name(std::string_view name, std::uint64_t number, const NameSpellings& spellings) {
    // The tag is kept only when six capitals and a plus sign have something after them. With
    // number 3, "ABCDEF+Secret" becomes "ABCDEF+KvFont3", while "Abcdef+Secret" becomes "KvFont3".
    std::string tag;
    if (name.size() > 7 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        tag = std::string(name.substr(0, 7));
    // Six capitals can themselves spell removed text, and then the tag is dropped as well.
    if (spellings.in_name(tag)) tag.clear();
    return fmt::format("{}KvFont{}", tag, number);
}

// Renames the names of one font dictionary (and of its descriptor) that hold a spelling.
bool rename_font(PdfDocument& doc, ObjectId id, std::uint64_t& counter, const NameSpellings& spellings) {
    auto looked = saprel::lookup_dictionary(doc, id);
    if (!looked) return false;
    const Dictionary& font = **looked;
    if (!is_font(doc, font)) return false;
    // A Type 3 font draws with its own glyph procedures and is not looked up by name, so /Name can
    // go without a replacement.
    if (is_subtype(doc, font, "Type3")) {
        const auto own = saprel::dict_get_name(doc, font, "Name");
        if (!own || !spellings.in_name(*own)) return false;
        auto editable = saprel::lookup_dictionary_mut(doc, id);
        if (!editable) return false;
        (*editable)->remove("Name");
        return true;
    }
    const Dictionary* descriptor = descriptor_of(doc, font);
    if (!embedded(descriptor)) return false;
    const auto base = saprel::dict_get_name(doc, font, "BaseFont");
    const bool base_tells = base && spellings.in_name(*base);
    // Only a font's own descriptor is edited here (a Type 0 font's is its descendant's).
    const PdfObject* own_descriptor = is_subtype(doc, font, "Type0") ? nullptr : font.find("FontDescriptor");
    // Resolves the descriptor whether it is inline or a reference. own_descriptor keeps the raw
    // entry, because the write below has to know which of the two it was.
    const Dictionary* own = own_descriptor ? saprel::dict_get_dictionary(doc, *own_descriptor) : nullptr;
    const auto font_name = own ? saprel::dict_get_name(doc, *own, "FontName") : std::nullopt;
    const bool name_tells = font_name && spellings.in_name(*font_name);
    const saprel::PdfString* family =
        own && own->find("FontFamily") ? own->find("FontFamily")->as_string() : nullptr;
    const bool family_tells = family && spellings.in_bytes(family->bytes);
    if (!base_tells && !name_tells && !family_tells) return false;
    // The counter moves only for a font that passed the checks above. The subset tag comes from
    // /BaseFont, or from /FontName when there is no /BaseFont.
    const std::string neutral =
        neutral_font_name(base ? *base : font_name.value_or(""), ++counter, spellings);
    if (own_descriptor && (name_tells || family_tells)) {
        // The edit is made on a copy and stored where the descriptor lives: in its own object or
        // inline in the font. /FontName is replaced even when only the family tells, so that it
        // agrees with the /BaseFont set below.
        Dictionary edited = *own;
        if (font_name) edited.set("FontName", PdfObject::name(neutral));
        if (family_tells) edited.remove("FontFamily");
        if (const auto descriptor_id = own_descriptor->as_reference()) {
            auto target = saprel::lookup_dictionary_mut(doc, *descriptor_id);
            if (!target) return false;
            **target = std::move(edited);
        } else {
            auto target = saprel::lookup_dictionary_mut(doc, id);
            if (!target) return false;
            (*target)->set("FontDescriptor", PdfObject(std::move(edited)));
        }
    }
    // Also done when only the descriptor tells, so that both carry the same neutral name.
    if (base) {
        auto target = saprel::lookup_dictionary_mut(doc, id);
        if (!target) return false;
        (*target)->set("BaseFont", PdfObject::name(neutral));
    }
    return true;
}

// Takes the spellings out of the name fields of one embedded program.
bool scrub_program(PdfDocument& doc, ObjectId id, const font::ProgramNeedles& needles,
                   const std::set<std::string>& kept_glyph_names) {
    auto found = saprel::lookup_object(doc, id);
    const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
    if (stream == nullptr) return false;
    saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kProgramLimit);
    // The decoded bytes replace the whole program, so a partly decoded one would be written back
    // cut short.
    if (decoded.status != saprel::DecodeStatus::Complete) return false;
    // Zero means that nothing was scrubbed; the stream then keeps the bytes and the encoding it
    // had.
    if (font::scrub_program_names(decoded.bytes, needles, kept_glyph_names) == 0) return false;
    saprel::replace_stream_content(doc, id, std::move(decoded.bytes));
    return true;
}

// The glyph names a /Differences array of the document gives a code: renderers look the glyph up in the
// program by that name.
std::set<std::string> differences_names(const PdfDocument& doc) {
    std::set<std::string> names;
    for (const auto& [id, object] : doc.objects) {
        const Dictionary* dict = object.as_dictionary();
        if (dict == nullptr) continue;
        // Called on the object itself, for an encoding that is an object of its own, and on an
        // inline /Encoding. An /Encoding reference needs no following, since the loop visits its
        // target anyway. In [65 /Alpha /Beta] the 65 is not a name and is skipped.
        const auto add = [&](const Dictionary& encoding) {
            if (const saprel::Array* differences = saprel::dict_get_array(doc, encoding, "Differences"))
                for (const PdfObject& entry : *differences)
                    if (const auto name = entry.as_name()) names.emplace(*name);
        };
        add(*dict);
        if (const PdfObject* encoding = dict->find("Encoding"); encoding && encoding->as_dictionary())
            add(*encoding->as_dictionary());
    }
    return names;
}

// The embedded programs of the document's font descriptors.
std::set<ObjectId> font_programs(const PdfDocument& doc) {
    std::set<ObjectId> programs;
    for (const auto& [id, object] : doc.objects) {
        const Dictionary* dict = object.as_dictionary();
        if (dict == nullptr) continue;
        // Descriptors are reached in two ways: as objects with /Type /FontDescriptor, and through
        // a font, which also catches inline ones and those without /Type. A program shared by
        // several descriptors is held once in the set.
        const bool descriptor =
            saprel::dict_get_name(doc, *dict, "Type") == std::optional<std::string_view>("FontDescriptor");
        if (!descriptor && !is_font(doc, *dict)) continue;
        const Dictionary* held =
            descriptor ? dict : saprel::dict_get_dictionary(doc, *dict, "FontDescriptor");
        if (held == nullptr) continue;
        for (const std::string_view key : kProgramKeys)
            if (const PdfObject* program = held->find(key))
                if (const auto program_id = program->as_reference()) programs.insert(*program_id);
    }
    return programs;
}

// Whether a dictionary is a Type 3 font.
bool is_type3_font(const PdfDocument& doc, const Dictionary& dict) {
    // Asks for /CharProcs besides the subtype, so a dictionary without glyph procedures is not
    // moved into an object.
    return is_subtype(doc, dict, "Type3") && dict.contains("CharProcs");
}

// The rounds file_inline_type3_fonts makes (a font inline in one it has filed is filed in the next).
constexpr int kInlineFontRounds = 8;

} // namespace

// Moves inline Type 3 fonts into objects of their own and leaves references in their places. The
// passes below list fonts from doc.objects and edit them by id, so a font written inside a
// resource map is out of their reach until this has run.
void file_inline_type3_fonts(PdfDocument& doc) {
    for (int round = 0; round < kInlineFontRounds; ++round) {
        std::size_t count = 0;
        for_each_document_dictionary(doc, [&](Dictionary& dict) {
            for (std::size_t i = 0; i < dict.size(); ++i)
                if (const Dictionary* value = dict.value_at(i).as_dictionary();
                    value && is_type3_font(doc, *value))
                    ++count;
        });
        if (count == 0) return;
        // The objects are made first: the walk below holds places inside the object table.
        std::vector<ObjectId> ids;
        // Null objects hold the numbers until the fonts arrive. If creation fails early, ids is
        // shorter than count and the walk below takes no more fonts than there are ids.
        for (std::size_t k = 0; k < count; ++k) {
            const auto id = saprel::insert_new_object(doc, PdfObject::null());
            if (!id) break;
            ids.push_back(*id);
        }
        std::vector<PdfObject> fonts;
        for_each_document_dictionary(doc, [&](Dictionary& dict) {
            for (std::size_t i = 0; i < dict.size() && fonts.size() < ids.size(); ++i) {
                PdfObject& value = dict.value_at(i);
                const Dictionary* font = value.as_dictionary();
                if (font == nullptr || !is_type3_font(doc, *font)) continue;
                // The font is moved out before its slot becomes a reference. fonts and ids run in
                // parallel: the font at position k goes to ids[k].
                fonts.push_back(std::move(value));
                value = PdfObject(ids[fonts.size() - 1]);
            }
        });
        for (std::size_t k = 0; k < fonts.size(); ++k)
            if (auto target = saprel::lookup_object_mut(doc, ids[k])) **target = std::move(fonts[k]);
        // Not every counted font got an object, so the rounds end here and the rest stay inline.
        if (fonts.size() < count) return;
    }
}

// Returns the number of font dictionaries changed. One counter runs through all of them, so no two
// neutral names made in this call share a number.
std::size_t rename_fonts_holding_removed_text(PdfDocument& doc,
                                              std::span<const kivora_base::SecureBytes> spellings) {
    if (spellings.empty()) return 0;
    std::size_t changed = 0;
    std::uint64_t counter = 0;
    const NameSpellings indexed(spellings);
    // The ids are gathered first, so that no walk over the object table is open while rename_font
    // edits objects in it.
    std::vector<ObjectId> fonts;
    for (const auto& [id, object] : doc.objects)
        if (const Dictionary* dict = object.as_dictionary(); dict && is_font(doc, *dict)) fonts.push_back(id);
    for (const ObjectId id : fonts)
        changed += rename_font(doc, id, counter, indexed) ? 1 : 0;
    return changed;
}

std::size_t scrub_font_programs(PdfDocument& doc, std::span<const kivora_base::SecureBytes> spellings) {
    if (spellings.empty()) return 0;
    const std::set<ObjectId> programs = font_programs(doc);
    if (programs.empty()) return 0;
    // Views into the caller's spellings, not copies, so the list must stay alive while they are in
    // use.
    std::vector<std::span<const std::uint8_t>> needles;
    for (const kivora_base::SecureBytes& spelling : spellings)
        needles.push_back(spelling.span());
    // Glyph names that an encoding refers to are handed over as names to keep even when they
    // match; without them, the codes mapped to those names would lose their glyphs.
    const std::set<std::string> kept = differences_names(doc);
    const font::ProgramNeedles indexed(needles);
    std::size_t changed = 0;
    for (const ObjectId id : programs)
        changed += scrub_program(doc, id, indexed, kept) ? 1 : 0;
    return changed;
}

// Returns the number of keys renamed, first in Type 3 fonts and then in appearance streams and the
// forms below them. The two kinds have separate steps because a font's keys are used by many
// procedures, a stream's by its own content.
std::size_t rename_keys_in_glyphs_and_appearances(PdfDocument& doc,
                                                  std::span<const kivora_base::SecureBytes> list) {
    if (list.empty()) return 0;
    const NameSpellings spellings(list);
    const auto telling = [&](const Dictionary& dict) {
        const Dictionary* resources = saprel::dict_get_dictionary(doc, dict, "Resources");
        return resources != nullptr && any_telling_key(doc, *resources, spellings);
    };
    std::vector<ObjectId> fonts;
    for (const auto& [id, object] : doc.objects)
        if (const Dictionary* dict = object.as_dictionary();
            dict && is_subtype(doc, *dict, "Type3") && telling(*dict))
            fonts.push_back(id);
    std::size_t renamed = 0;
    // Counting references walks the whole document, so it is done only when some font has a
    // telling key, and once for all such fonts.
    if (!fonts.empty()) {
        const auto counts = reference_counts(doc);
        for (const ObjectId id : fonts)
            renamed += rename_in_type3_font(doc, id, counts, spellings);
    }
    // Appearance streams, and the forms they draw, each under its own resources.
    std::vector<ObjectId> pending = appearance_streams(doc);
    std::set<ObjectId> seen;
    // seen keeps forms that draw each other from looping forever, and it also measures the limit.
    // Ids still pending when the limit is reached are not looked at.
    while (!pending.empty() && seen.size() < kAppearanceStreamLimit) {
        const ObjectId id = pending.back();
        pending.pop_back();
        if (!seen.insert(id).second) continue;
        renamed += rename_in_stream(doc, id, spellings);
        // Looked up again because the rename may have replaced /Resources. The new map has other
        // keys but the same references, so the nested forms are found whether or not a rename took
        // place.
        auto found = saprel::lookup_object(doc, id);
        const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
        const Dictionary* resources =
            stream ? saprel::dict_get_dictionary(doc, stream->dict, "Resources") : nullptr;
        const Dictionary* forms =
            resources ? saprel::dict_get_dictionary(doc, *resources, "XObject") : nullptr;
        if (forms == nullptr) continue;
        for (const auto& [name, value] : *forms)
            if (const auto form = value.as_reference(); form && !seen.contains(*form)) {
                const Dictionary* dict = dictionary_of(doc, value);
                if (dict && is_subtype(doc, *dict, "Form")) pending.push_back(*form);
            }
    }
    return renamed;
}

// Gathers names without changing the document and without comparing them to any spelling. The set
// drops duplicates, so it tells which names occur but not where or how often.
std::set<std::string> resource_keys_and_font_names(const PdfDocument& doc) {
    std::set<std::string> names;
    const auto add_keys = [&](const Dictionary& resources) {
        for (const std::string_view category : kCategories)
            if (const Dictionary* map = saprel::dict_get_dictionary(doc, resources, category))
                for (const auto& [name, value] : *map)
                    names.insert(name.str());
    };
    for (const auto& [id, object] : doc.objects) {
        const Dictionary* dict = object.as_dictionary();
        // For a stream the dictionary is the one attached to it, which is how the resources of
        // forms and tiling patterns are included.
        if (const saprel::Stream* stream = object.as_stream()) dict = &stream->dict;
        if (dict == nullptr) continue;
        // /DR holds the default resources of an interactive form, with the same category maps as
        // /Resources.
        for (const std::string_view key : {"Resources", "DR"})
            if (const Dictionary* resources = saprel::dict_get_dictionary(doc, *dict, key))
                add_keys(*resources);
        for (const std::string_view key : {"BaseFont", "FontName"})
            if (const auto name = saprel::dict_get_name(doc, *dict, key)) names.emplace(*name);
    }
    // Standard glyph names are left out; only names particular to the document's encodings are
    // added.
    for (const std::string& name : differences_names(doc))
        if (!font::is_standard_glyph_name(name)) names.insert(name);
    for (const ObjectId id : font_programs(doc)) {
        auto found = saprel::lookup_object(doc, id);
        const saprel::Stream* stream = found ? (*found)->as_stream() : nullptr;
        if (stream == nullptr) continue;
        const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kProgramLimit);
        if (decoded.status != saprel::DecodeStatus::Complete) continue;
        const std::vector<std::uint8_t> text = font::program_name_text(decoded.bytes);
        // Splits the text at zero bytes and skips empty runs: Foo, two zeros and Bar give Foo and
        // Bar. A last run without a closing zero is taken too, and at then stops at the end
        // instead of stepping past it.
        for (auto at = text.begin(); at != text.end();) {
            const auto end = std::find(at, text.end(), 0);
            if (end != at) names.emplace(at, end);
            at = end == text.end() ? end : end + 1;
        }
    }
    return names;
}

// The index is built once here and serves every later question, so a loop over many names should
// share one object.
NameSpellings::NameSpellings(std::span<const kivora_base::SecureBytes> spellings) : index_(spellings) {}

bool NameSpellings::in_name(std::string_view name) const {
    // With nothing to find, the cost of writing the name out is saved; this runs for each key of
    // each map.
    if (index_.empty()) return false;
    if (index_.found_in(name)) return true;
    // The second try uses the escaped form. The name "A B" is written /A#20B, so a spelling "A B"
    // matches only the plain name above and a spelling "A#20B" only this one.
    const saprel::Bytes written = written_name(name);
    return index_.found_in(std::span<const std::uint8_t>(written.data(), written.size()));
}

// For string values such as /FontFamily, where the # escapes of names do not apply.
bool NameSpellings::in_bytes(std::string_view bytes) const {
    return index_.found_in(bytes);
}

// Builds a whole index for a single question, which suits one name rather than a loop.
bool name_holds_spelling(std::string_view name, std::span<const kivora_base::SecureBytes> spellings) {
    return NameSpellings(spellings).in_name(name);
}

// Returns the number of keys renamed over the given pages and streams. Streams that are not
// listed, such as forms nested in a listed one, are not followed from here.
std::size_t rename_keys_holding_removed_text(PdfDocument& doc, std::span<const ObjectId> pages,
                                             std::span<const ObjectId> streams,
                                             std::span<const kivora_base::SecureBytes> list) {
    if (list.empty()) return 0;
    const NameSpellings spellings(list);
    std::size_t renamed = 0;
    // Built once, before any page changes, and passed to each page write.
    const PageContentUsers users(doc);
    for (const ObjectId page : pages)
        renamed += rename_on_page(doc, page, users, spellings);
    // The list of streams may repeat an id; the set lets each through once.
    std::set<ObjectId> done;
    for (const ObjectId id : streams)
        if (done.insert(id).second) renamed += rename_in_stream(doc, id, spellings);
    return renamed;
}

} // namespace redaction_core::engine
