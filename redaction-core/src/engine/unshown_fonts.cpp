#include "redaction_core/engine/unshown_fonts.hpp"

#include "base/hex.hpp"
#include "base/utf.hpp"
#include "redaction_core/analysis/labels.hpp"
#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/content/resource_names.hpp"
#include "redaction_core/font/font.hpp"
#include "redaction_core/font/tounicode.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/resolve.hpp"
#include "saprel/walks.hpp"
#include "value_walk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace redaction_core::engine {

namespace {

constexpr std::string_view kStandInName = "KivoraSpacing";
constexpr std::string_view kVerticalStandInName = "KivoraSpacingV";

// Records the codes of every string a text-showing operation shows (split by the encoding of
// `composite`, else one byte a code); any of them draws a glyph.
void add_shown_codes(const saprel::ContentOperation& op, FontUse& use, const content::SharedFont* composite) {
    // The state exists only to hand the font to split_codes. Without a composite font it stays
    // empty, and that also selects the one-byte branch below.
    std::optional<content::TextState> state;
    if (composite != nullptr) {
        state.emplace();
        state->font = *composite;
    }
    const auto add = [&](const saprel::PdfObject& operand) {
        const saprel::PdfString* text = operand.as_string();
        if (text == nullptr) return;
        if (state) {
            for (const content::SplitCode& code : content::split_codes(*state, text->bytes))
                use.codes.composite.insert(code.value);
        } else {
            // The cast matters where char is signed: byte 0xE9 would otherwise be a negative index
            // instead of 233.
            for (const char c : text->bytes)
                use.codes.one_byte.set(static_cast<unsigned char>(c));
        }
        // An empty string draws nothing, so a font used only with () or with the bare numbers of a
        // TJ array does not count as drawing.
        use.draws = use.draws || !text->bytes.empty();
    };
    // Tj has its string as a direct operand and TJ has an array that mixes strings with spacing
    // numbers. Both shapes are tried for each operand, and numbers fall out because they are not
    // strings.
    for (const saprel::PdfObject& operand : op.operands) {
        add(operand);
        if (const saprel::Array* array = operand.as_array())
            for (const saprel::PdfObject& element : *array)
                add(element);
    }
}

// The name is a view into the operation, so it is valid only while the operation is neither
// changed nor destroyed. A Tf whose first operand is not a name counts as no selection, and the
// font in force before it stays.
std::optional<std::string_view> selected_font(const saprel::ContentOperation& op) {
    if (op.operator_ != "Tf" || op.operands.empty()) return std::nullopt;
    return op.operands.front().as_name();
}

using saprel::Dictionary;
using saprel::ObjectId;
using saprel::PdfDocument;
using saprel::PdfObject;

// A stand-in for a font of vertical writing: spacing numbers shown with it move the pen down the page, as
// they did with the font it replaces (a Type 0 font with Identity-V over a CIDFont without a program).
saprel::Dictionary vertical_stand_in_dictionary() {
    saprel::Dictionary system;
    system.set("Registry", PdfObject::string("Adobe", saprel::StringFormat::Literal));
    system.set("Ordering", PdfObject::string("Identity", saprel::StringFormat::Literal));
    system.set("Supplement", PdfObject::integer(0));
    saprel::Dictionary descriptor;
    descriptor.set("Type", PdfObject::name("FontDescriptor"));
    descriptor.set("FontName", PdfObject::name("Helvetica"));
    descriptor.set("Flags", PdfObject::integer(32));
    saprel::Array bbox;
    for (const int side : {0, -200, 1000, 900})
        bbox.push_back(PdfObject::integer(side));
    descriptor.set("FontBBox", PdfObject(std::move(bbox)));
    // A retired font no longer draws anything, so these entries have to be present but their
    // values do not shape any glyph.
    for (const char* key : {"ItalicAngle", "Ascent", "Descent", "CapHeight", "StemV"})
        descriptor.set(key, PdfObject::integer(0));
    saprel::Dictionary descendant;
    descendant.set("Type", PdfObject::name("Font"));
    descendant.set("Subtype", PdfObject::name("CIDFontType2"));
    descendant.set("BaseFont", PdfObject::name("Helvetica"));
    descendant.set("CIDSystemInfo", PdfObject(std::move(system)));
    descendant.set("FontDescriptor", PdfObject(std::move(descriptor)));
    saprel::Array descendants;
    descendants.push_back(PdfObject(std::move(descendant)));
    saprel::Dictionary font;
    font.set("Type", PdfObject::name("Font"));
    font.set("Subtype", PdfObject::name("Type0"));
    font.set("BaseFont", PdfObject::name("Helvetica"));
    // The -V at the end is what sets vertical writing. With Identity-H the spacing numbers would
    // move the pen sideways and shift what follows.
    font.set("Encoding", PdfObject::name("Identity-V"));
    font.set("DescendantFonts", PdfObject(std::move(descendants)));
    return font;
}

// The most bytes a decoded text map may have, 1048576. text_map_of gives none for a map that
// cannot be decoded completely within this limit, and the font then keeps it unchanged.
constexpr std::uint64_t kMapLimit = 1u << 20;
// Entries of one bfchar section of a written text map.
constexpr std::size_t kEntriesPerSection = 100;

// The font maps of a page's resources, nearest first (its own, then the inherited ones); none when the
// resources cannot be listed. `held` keeps what they point into.
std::optional<std::vector<const Dictionary*>> page_font_maps(const PdfDocument& doc, ObjectId page,
                                                             std::optional<saprel::PageResources>& held) {
    auto resources = saprel::page_resources(doc, page);
    if (!resources) return std::nullopt;
    // Stored before any pointer is taken, since the maps may point into it. The caller must keep
    // held alive and leave the document unchanged as long as it uses the maps.
    held = std::move(*resources);
    std::vector<const Dictionary*> maps;
    if (held->own) maps.push_back(saprel::dict_get_dictionary(doc, held->own->find("Font")));
    for (const saprel::ResourceLevel& level : held->levels)
        if (level.dict) maps.push_back(saprel::dict_get_dictionary(doc, level.dict->find("Font")));
    // Levels without a readable /Font are dropped here. A page without fonts therefore gives an
    // empty list, which callers treat differently from none: empty means nothing to look at, none
    // means not known.
    std::erase(maps, nullptr);
    return maps;
}

// The font object the page's nearest font map files under `name`, when it is a reference.
std::optional<ObjectId> page_font_object(const PdfDocument& doc, ObjectId page, std::string_view name) {
    std::optional<saprel::PageResources> held;
    const auto maps = page_font_maps(doc, page, held);
    if (!maps) return std::nullopt;
    // The first map that has the name decides, even when its value is a direct dictionary. In that
    // case the answer is none and the farther maps, which are shadowed, are not asked.
    for (const Dictionary* map : *maps)
        if (const PdfObject* value = map->find(name)) return value->as_reference();
    return std::nullopt;
}

// The font's text map, when it has one that can be read whole.
std::optional<font::TextMap> text_map_of(const PdfDocument& doc, const Dictionary& font) {
    const PdfObject* value = font.find("ToUnicode");
    const auto id = value ? value->as_reference() : std::nullopt;
    if (!id) return std::nullopt;
    auto object = saprel::lookup_object(doc, *id);
    const saprel::Stream* stream = object ? (*object)->as_stream() : nullptr;
    if (stream == nullptr) return std::nullopt;
    const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kMapLimit);
    // A map that is cut short or malformed is treated as absent. Writing back only the part that
    // was understood would lose the entries of codes still in use.
    if (decoded.status != saprel::DecodeStatus::Complete) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(decoded.bytes.data()), decoded.bytes.size());
    if (font::cmap_is_malformed(text)) return std::nullopt;
    return font::parse_tounicode(text);
}

// The glyph names the font's /Differences gives one-byte codes.
std::map<std::uint8_t, std::string> differences_of(const PdfDocument& doc, const Dictionary& font) {
    std::map<std::uint8_t, std::string> names;
    const Dictionary* encoding = saprel::dict_get_dictionary(doc, font.find("Encoding"));
    const saprel::Array* differences =
        encoding ? saprel::dict_get_array(doc, *encoding, "Differences") : nullptr;
    if (differences == nullptr) return names;
    // A number sets the code and each name after it takes the next one: [65 /A /B 97 /a] gives 65
    // A, 66 B and 97 a. Starting at -1 ignores names that come before the first number. Codes
    // above 255 are counted on but not stored, and a code given twice keeps its last name.
    std::int64_t code = -1;
    for (const PdfObject& element : *differences) {
        if (const auto number = element.as_integer()) {
            code = *number;
        } else if (const auto name = element.as_name()) {
            if (code >= 0 && code < 256) names[static_cast<std::uint8_t>(code)] = std::string(*name);
            if (code >= 0) ++code;
        }
    }
    return names;
}

// The bytes a code value takes: those of the first code-space range whose codes of that length hold it,
// else of the shortest range long enough for the value, else as few as the value needs.
std::size_t code_length(std::uint32_t value, std::span<const font::CodeSpaceRange> ranges) {
    // The test for 4 comes first because shifting a 32-bit value by 32 is undefined. Four bytes
    // hold any value of this type.
    const auto fits = [&](std::size_t n) { return n >= 4 || value < (std::uint32_t{1} << (8 * n)); };
    for (const font::CodeSpaceRange& range : ranges) {
        const std::size_t n = range.low.size();
        if (n == 0 || n > 4 || range.high.size() != n || !fits(n)) continue;
        bool inside = true;
        for (std::size_t i = 0; i < n && inside; ++i) {
            // Takes the bytes from the highest down: with n = 2 the shifts are 8 and then 0. Each
            // byte is compared with its own bounds and not the value as a whole, as code-space
            // ranges work. In <8140> to <FEFE> the value 8230 is outside, although it lies between
            // the two numbers, because 30 is below 40.
            const auto b = static_cast<std::uint8_t>(value >> (8 * (n - 1 - i)));
            inside =
                b >= static_cast<std::uint8_t>(range.low[i]) && b <= static_cast<std::uint8_t>(range.high[i]);
        }
        if (inside) return n;
    }
    // Reached when no range holds the value. With <00> to <80> and <8140> to <FEFE>, the value
    // 8230 does not fit one byte and so gets 2.
    std::size_t shortest = 0;
    for (const font::CodeSpaceRange& range : ranges) {
        const std::size_t n = range.low.size();
        if (n >= 1 && n <= 4 && fits(n) && (shortest == 0 || n < shortest)) shortest = n;
    }
    if (shortest != 0) return shortest;
    // No usable range at all: 41 takes one byte and 1234 takes two.
    std::size_t n = 1;
    while (!fits(n))
        ++n;
    return n;
}

// A ToUnicode map over the given code-space ranges, each code written in the bytes its range gives it.
std::string write_text_map(const font::TextMap& map, std::span<const font::CodeSpaceRange> ranges) {
    std::string out = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n";
    // The number written before a section has to equal the lines in it, here and for each bfchar
    // section below.
    out += fmt::format("{} begincodespacerange\n", ranges.size());
    for (const font::CodeSpaceRange& range : ranges)
        out +=
            fmt::format("<{}> <{}>\n", kivora_base::hex_lower(range.low), kivora_base::hex_lower(range.high));
    out += "endcodespacerange\n";
    // Copied to a vector so that the entries can be cut into sections by index.
    std::vector<std::pair<std::uint32_t, std::string>> entries(map.begin(), map.end());
    // The CMap format allows at most 100 entries in one section. With 250 entries this writes
    // sections of 100, 100 and 50, and with none it writes no section.
    for (std::size_t start = 0; start < entries.size(); start += kEntriesPerSection) {
        const std::size_t end = std::min(entries.size(), start + kEntriesPerSection);
        out += fmt::format("{} beginbfchar\n", end - start);
        for (std::size_t k = start; k < end; ++k) {
            // The number of digits is part of the code: value 41 in a two-byte range has to be
            // written <0041>, since <41> would name a different, one-byte code.
            const std::size_t length = code_length(entries[k].first, ranges);
            out += fmt::format("<{:0{}X}> <", entries[k].first, 2 * length);
            // The text side is UTF-16, one group of four digits for each unit. A ligature that
            // reads "fi" becomes 00660069, and U+1D400 becomes the surrogate pair D835DC00.
            for (const char16_t unit : kivora_base::utf8_to_utf16_lossy(entries[k].second))
                out += fmt::format("{:04X}", static_cast<unsigned>(unit));
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

// The codes of `retired` that the font's text map or /Differences names: what a copy reads of them.
CodeValues mapped_codes(const PdfDocument& doc, const Dictionary& font, const CodeValues& retired) {
    // Either source is enough for a one-byte code. Composite codes are looked up in the text map
    // alone, since /Differences names one-byte codes only. A code that neither source names has no
    // entry to remove, so leaving it out here spares the later scan of the document.
    CodeValues out;
    const std::optional<font::TextMap> map = text_map_of(doc, font);
    const std::map<std::uint8_t, std::string> names = differences_of(doc, font);
    for (std::size_t code = 0; code < 256; ++code) {
        if (!retired.one_byte.test(code)) continue;
        if ((map && map->contains(static_cast<std::uint32_t>(code))) ||
            names.contains(static_cast<std::uint8_t>(code)))
            out.one_byte.set(code);
    }
    for (const std::uint32_t code : retired.composite)
        if (map && map->contains(code)) out.composite.insert(code);
    return out;
}

bool is_type0_font(const PdfDocument& doc, const Dictionary& font) {
    return saprel::dict_get_name(doc, font, "Subtype") == std::optional<std::string_view>("Type0");
}

// A font whose codes have text of their own: a simple font, or a Type 0 font.
bool is_text_font(const PdfDocument& doc, const Dictionary& font) {
    // A missing subtype compares unequal to each name and gives false. So does a descendant
    // CIDFont, because codes and text map belong to the Type 0 font above it.
    const auto subtype = saprel::dict_get_name(doc, font, "Subtype");
    return subtype == std::optional<std::string_view>("Type1") ||
           subtype == std::optional<std::string_view>("MMType1") ||
           subtype == std::optional<std::string_view>("TrueType") ||
           subtype == std::optional<std::string_view>("Type3") || is_type0_font(doc, font);
}

// What the document's content still shows with the fonts of `fonts`; none when some content that may show
// them cannot be read, or content that borrows fonts from whoever draws it shows text.
class ShownCodes {
public:
    // Keeps references to both arguments, so they have to outlive the object. Composite fonts are
    // loaded once here, because the same font may be met in many pieces of content.
    ShownCodes(const PdfDocument& doc, const std::map<ObjectId, CodeValues>& fonts)
        : doc_(doc), fonts_(fonts) {
        // The encodings of the composite fonts, to split what content shows with them into codes.
        for (const auto& [id, codes] : fonts_) {
            auto font = saprel::lookup_dictionary(doc_, id);
            if (font && is_type0_font(doc_, **font))
                composites_.emplace(id, content::SharedFont(font::load_font(doc_, **font)));
        }
    }

    // Looks at the pages first and then at each object that can hold further content: streams, and
    // the glyph procedures of Type 3 fonts. None stands for "not known", and the caller then
    // changes nothing, because a code that is shown somewhere unseen would lose its text. The
    // collected codes are moved out at the end, so an object can be read once.
    std::optional<FontCodes> read(std::span<const ObjectId> pages) {
        for (const ObjectId page : pages) {
            std::optional<saprel::PageResources> held;
            const auto maps = page_font_maps(doc_, page, held);
            if (!maps) return std::nullopt;
            std::map<std::string, ObjectId> names;
            std::set<std::string> taken;
            for (const Dictionary* map : *maps)
                add_names(map, taken, names);
            // A page whose names lead to none of the tracked fonts is not decoded, so unreadable
            // content there does not make the whole answer unknown.
            if (!names.empty() && !add_shown(saprel::page_content_ids(doc_, page), names))
                return std::nullopt;
        }
        for (const auto& [id, object] : doc_.objects) {
            const Dictionary* dict = object.as_dictionary();
            if (const saprel::Stream* stream = object.as_stream()) dict = &stream->dict;
            if (dict == nullptr) continue;
            const bool type3 =
                saprel::dict_get_name(doc_, *dict, "Subtype") == std::optional<std::string_view>("Type3");
            // Any stream is taken at first. One with /Resources of its own is read by the fonts
            // found there, which covers tiling patterns as well as forms; one without has to pass
            // is_content below.
            const bool form = object.as_stream() != nullptr;
            if (!type3 && !form) continue;
            std::vector<ObjectId> streams;
            if (type3) {
                if (const Dictionary* procs = saprel::dict_get_dictionary(doc_, dict->find("CharProcs")))
                    for (const auto& [glyph, value] : *procs)
                        if (const auto proc = value.as_reference()) streams.push_back(*proc);
            } else {
                streams.push_back(id);
            }
            const Dictionary* resources = saprel::dict_get_dictionary(doc_, dict->find("Resources"));
            std::map<std::string, ObjectId> names;
            std::set<std::string> taken;
            if (resources != nullptr)
                add_names(saprel::dict_get_dictionary(doc_, resources->find("Font")), taken, names);
            for (const ObjectId stream : streams) {
                // With resources of its own that name no tracked font, the content cannot select
                // one, so there is nothing to decode.
                if (resources != nullptr && names.empty()) continue;
                if (resources == nullptr) {
                    // Content without resources of its own draws with its caller's fonts.
                    if (!is_content(stream, type3)) continue;
                    const auto uses = uses_of(std::span<const ObjectId>(&stream, 1));
                    if (!uses) return std::nullopt;
                    // The names used here are resolved by whoever draws this content, so they
                    // could stand for any tracked font. Showing one code is therefore enough to
                    // give up. A Do sets draws but adds no codes, so it passes; the stream it
                    // draws is visited by this same loop.
                    for (const auto& [name, use] : *uses)
                        if (use.codes.any()) return std::nullopt;
                    continue;
                }
                if (!add_shown(std::span<const ObjectId>(&stream, 1), names)) return std::nullopt;
            }
        }
        return std::move(shown_);
    }

private:
    // Whether `id` is content: a glyph procedure, or a stream whose /Subtype is Form.
    bool is_content(ObjectId id, bool procedure) const {
        // A glyph procedure is known by its place in /CharProcs and has no subtype of its own to
        // test. Other streams need /Subtype Form, which keeps images and font programs from being
        // parsed as content.
        if (procedure) return true;
        auto object = saprel::lookup_object(doc_, id);
        const saprel::Stream* stream = object ? (*object)->as_stream() : nullptr;
        return stream != nullptr && saprel::dict_get_name(doc_, stream->dict, "Subtype") ==
                                        std::optional<std::string_view>("Form");
    }

    void add_names(const Dictionary* map, std::set<std::string>& taken,
                   std::map<std::string, ObjectId>& names) const {
        if (map == nullptr) return;
        for (const auto& [name, value] : *map) {
            // The name is marked as taken before its value is looked at. A nearer font that is not
            // tracked thus still hides a tracked one of the same name farther out. Maps have to be
            // added nearest first for this to hold.
            if (!taken.insert(name).second) continue;
            const auto id = value.as_reference();
            if (id && fonts_.contains(*id)) names.emplace(name, *id);
        }
    }

    std::optional<FontUses> uses_of(std::span<const ObjectId> streams,
                                    const detect::FontMap* fonts = nullptr) const {
        const saprel::DecodedStream decoded = saprel::decode_contents_bounded(doc_, streams);
        if (decoded.status != saprel::DecodeStatus::Complete) return std::nullopt;
        auto parsed = saprel::decode_content(saprel::ByteView(decoded.bytes));
        // Partly parsed content is refused, because the part that was not read could show more
        // codes.
        if (!parsed || !parsed->complete) return std::nullopt;
        return font_uses(parsed->content.operations, fonts);
    }

    bool add_shown(std::span<const ObjectId> streams, const std::map<std::string, ObjectId>& names) {
        detect::FontMap composites;
        // Gives font_uses the encodings of the composite fonts under their local names. Without
        // them their strings would be counted byte by byte, and the codes would not match those in
        // fonts_.
        for (const auto& [name, id] : names)
            if (const auto it = composites_.find(id); it != composites_.end())
                composites.emplace(name, it->second);
        const auto uses = uses_of(streams, &composites);
        if (!uses) return false;
        // Codes are filed under the object id, so uses of one font under several names or in
        // several streams end up together.
        for (const auto& [name, id] : names)
            if (const auto use = uses->find(name); use != uses->end()) shown_[id].add(use->second.codes);
        return true;
    }

    const PdfDocument& doc_;
    const std::map<ObjectId, CodeValues>& fonts_;
    std::map<ObjectId, content::SharedFont> composites_;
    FontCodes shown_;
};

// Fonts some graphics state selects by reference, and those an interactive form names for its fields.
std::set<ObjectId> fonts_selected_otherwise(PdfDocument& doc) {
    // Content can come to use these fonts without a Tf that names them in its own resources, so
    // the codes they show are not known from ShownCodes. forget_retired_codes leaves them
    // unchanged.
    std::set<ObjectId> out;
    const auto visit = [&](Dictionary& dict) {
        // In a graphics state /Font is an array of a font reference and a size. In resources it is
        // a dictionary, so the array test passes those over. The dictionaries are only read,
        // although the walk is given a mutable document.
        const saprel::Array* selection = dict.find("Font") ? dict.find("Font")->as_array() : nullptr;
        if (selection && !selection->empty())
            if (const auto id = selection->front().as_reference()) out.insert(*id);
    };
    for (auto& [id, object] : doc.objects)
        for_each_dictionary(object, visit);
    for_each_dictionary_in(doc.trailer, visit);
    if (const auto catalog = saprel::catalog(doc)) {
        const Dictionary* form = saprel::dict_get_dictionary(doc, (*catalog)->find("AcroForm"));
        const Dictionary* defaults = form ? saprel::dict_get_dictionary(doc, form->find("DR")) : nullptr;
        const Dictionary* fonts =
            defaults ? saprel::dict_get_dictionary(doc, defaults->find("Font")) : nullptr;
        if (fonts != nullptr)
            for (const auto& [name, value] : *fonts)
                if (const auto id = value.as_reference()) out.insert(*id);
    }
    return out;
}

// The code-space ranges a rewritten text map of a composite font declares: its own map's, else those of
// the font's encoding, else two bytes a code.
std::vector<font::CodeSpaceRange> composite_map_ranges(const PdfDocument& doc, const Dictionary& font) {
    const PdfObject* value = font.find("ToUnicode");
    const auto id = value ? value->as_reference() : std::nullopt;
    const PdfObject* object = nullptr;
    if (id)
        if (auto looked = saprel::lookup_object(doc, *id)) object = *looked;
    // forget_codes comes here only after text_map_of has read this same stream completely. Keeping
    // the map's own ranges keeps the code lengths its readers already rely on.
    if (const saprel::Stream* stream = object ? object->as_stream() : nullptr) {
        const saprel::DecodedStream decoded = saprel::decode_stream_bounded(doc, *stream, kMapLimit);
        const std::string_view text(reinterpret_cast<const char*>(decoded.bytes.data()),
                                    decoded.bytes.size());
        std::vector<font::CodeSpaceRange> ranges = font::read_code_space_ranges(font::tokenize_cmap(text));
        if (!ranges.empty()) return ranges;
    }
    std::vector<font::CodeSpaceRange> ranges = font::load_font(doc, font).code_space_ranges;
    return ranges.empty() ? font::identity_code_space() : ranges;
}

// Takes the codes of `gone` out of the font's text map, /Differences and (Type 3) glyph procedures.
std::size_t forget_codes(PdfDocument& doc, ObjectId id, const CodeValues& gone) {
    auto looked = saprel::lookup_dictionary(doc, id);
    if (!looked) return 0;
    // A copy, so the reads below do not depend on a pointer into the document while a new object
    // is added to it.
    const Dictionary font = **looked;
    const bool composite = is_type0_font(doc, font);
    std::size_t forgotten = 0;
    std::optional<PdfObject> new_map;
    if (std::optional<font::TextMap> map = text_map_of(doc, font)) {
        bool one_byte = true;
        std::size_t before = map->size();
        for (const auto& [code, text] : *map)
            one_byte = one_byte && code < 256;
        // For a simple font the map is written with the single range 00 to FF. A map holding a
        // code of 256 or more would not fit that range, so it is left unchanged. Composite fonts
        // bring ranges of their own.
        if (composite || one_byte) {
            std::erase_if(*map, [&](const auto& entry) { return gone.contains(entry.first); });
            if (map->size() != before) {
                const std::vector<font::CodeSpaceRange> ranges =
                    composite
                        ? composite_map_ranges(doc, font)
                        : std::vector<font::CodeSpaceRange>{{std::string(1, '\0'), std::string(1, '\xFF')}};
                const std::string text = write_text_map(*map, ranges);
                saprel::Stream stream;
                saprel::stream_set_plain_content(stream, saprel::Bytes(text.begin(), text.end()));
                // The shortened map becomes a new object and only this font is pointed at it. A
                // map stream that another font also refers to keeps its entries.
                auto added = saprel::insert_new_object(doc, PdfObject(std::move(stream)));
                if (added) new_map = PdfObject(*added);
                forgotten += before - map->size();
            }
        }
    }
    std::map<std::uint8_t, std::string> names = differences_of(doc, font);
    std::set<std::string> dropped;
    for (auto it = names.begin(); it != names.end();) {
        if (gone.one_byte.test(it->first)) {
            dropped.insert(it->second);
            it = names.erase(it);
        } else {
            ++it;
        }
    }
    std::optional<Dictionary> new_encoding;
    std::optional<Dictionary> new_procs;
    if (!dropped.empty()) {
        const Dictionary* encoding = saprel::dict_get_dictionary(doc, font.find("Encoding"));
        // Starts from a copy, so the other entries, such as /BaseEncoding, are kept. The copy is
        // later set directly in the font, and an encoding object shared with other fonts is not
        // changed.
        new_encoding = encoding ? *encoding : Dictionary();
        saprel::Array differences;
        // Starts at -2 so that code 0 also gets its number: from -1, code 0 would look like the
        // next in a run. Codes 2, 3 and 7 come out as 2 /x /y 7 /z, with a number only where a run
        // begins.
        int previous = -2;
        for (const auto& [code, name] : names) {
            if (code != previous + 1) differences.push_back(PdfObject::integer(code));
            differences.push_back(PdfObject::name(name));
            previous = code;
        }
        new_encoding->set("Differences", PdfObject(std::move(differences)));
        // A glyph may be filed under several codes. With 1 /a 2 /b 3 /a and code 1 gone, /a is
        // still needed for code 3, so its procedure stays.
        for (const auto& [code, name] : names)
            dropped.erase(name);
        if (const Dictionary* procs = saprel::dict_get_dictionary(doc, font.find("CharProcs"));
            procs && !dropped.empty()) {
            new_procs = *procs;
            for (const std::string& name : dropped)
                new_procs->remove(name);
        }
        forgotten += gone.one_byte.count();
    }
    // The font is looked up for writing only after all replacements are built and the new object
    // is added. The setters below then touch only the entries that have a replacement.
    auto editable = saprel::lookup_dictionary_mut(doc, id);
    if (!editable) return 0;
    if (new_map) (*editable)->set("ToUnicode", std::move(*new_map));
    if (new_encoding) (*editable)->set("Encoding", PdfObject(std::move(*new_encoding)));
    if (new_procs) (*editable)->set("CharProcs", PdfObject(std::move(*new_procs)));
    return forgotten;
}

} // namespace

void CodeValues::add(const CodeValues& other) {
    one_byte |= other.one_byte;
    composite.insert(other.composite.begin(), other.composite.end());
}

// Takes away the codes that other also holds, so {65, 66} without {66} leaves {65}. One-byte and
// composite codes are separate sets: 65 in one does not cancel 65 in the other.
void CodeValues::remove(const CodeValues& other) {
    one_byte &= ~other.one_byte;
    std::erase_if(composite, [&](std::uint32_t code) { return other.composite.contains(code); });
}

// Walks the operations in order and files codes under the font name in force at that moment.
// Without fonts, strings are counted byte by byte, which is enough to tell whether anything is
// shown. The levels hold views into operations and pointers into fonts, so both must stay
// unchanged during the walk; the result owns its names.
FontUses font_uses(std::span<const saprel::ContentOperation> operations, const detect::FontMap* fonts) {
    FontUses uses;
    // The font in force at each level of saved graphics states (text state is part of the graphics state),
    // with its encoding when it is a composite font.
    struct Selected {
        std::optional<std::string_view> name;
        const content::SharedFont* composite = nullptr;
    };
    std::vector<Selected> levels{Selected{}};
    for (const saprel::ContentOperation& op : operations) {
        const std::string_view name = op.operator_;
        if (name == "q") {
            levels.push_back(levels.back());
        } else if (name == "Q") {
            // The first level is never removed, so a Q without its q changes nothing and back()
            // stays valid. After "q /F2 9 Tf Q" the font chosen before the q is in force again.
            if (levels.size() > 1) levels.pop_back();
        } else if (const auto font = selected_font(op)) {
            levels.back().name = *font;
            levels.back().composite = nullptr;
            if (fonts != nullptr)
                if (const auto it = fonts->find(std::string(*font));
                    it != fonts->end() && it->second->composite)
                    levels.back().composite = &it->second;
        } else if (name == "Tj" || name == "TJ" || name == "'" || name == "\"") {
            // Text shown before any font is selected has no name to be filed under and is skipped.
            if (!levels.back().name) continue;
            FontUse& use = uses[std::string(*levels.back().name)];
            add_shown_codes(op, use, levels.back().composite);
        } else if (name == "Do") {
            // A form starts with the text state of its caller and may show text with the font in
            // force. That font is counted as drawing, so it is not retired, but no codes are known
            // for it here.
            if (levels.back().name) uses[std::string(*levels.back().name)].draws = true;
        }
    }
    return uses;
}

std::expected<void, EngineError> retire_unshown_fonts(saprel::PdfDocument& doc, saprel::ObjectId page,
                                                      const FontUses& before, const FontUses& after,
                                                      std::vector<saprel::ContentOperation>& operations,
                                                      const detect::FontMap& fonts) {
    // Retired font name -> whether it writes vertically (its spacing numbers then move the pen down).
    std::map<std::string, bool> retired;
    // Retired means drawing before and not drawing now. A font that never drew is not touched. One
    // that is not in fonts is taken as horizontal.
    for (const auto& [name, use] : before) {
        if (!use.draws) continue;
        if (const auto kept = after.find(name); kept != after.end() && kept->second.draws) continue;
        const auto font = fonts.find(name);
        retired.emplace(name, font != fonts.end() && font->second->vertical);
    }
    std::set<bool> selected;
    for (const saprel::ContentOperation& op : operations)
        if (const auto font = selected_font(op))
            if (const auto it = retired.find(std::string(*font)); it != retired.end())
                selected.insert(it->second);
    if (selected.empty()) return {};

    auto copy = page_fonts_copy(doc, page);
    if (!copy) return std::unexpected(copy.error());
    // One stand-in for each writing mode the retired fonts use, under a name the page does not hold.
    std::map<bool, std::string> stand_ins;
    for (const bool vertical : selected) {
        const std::string_view base = vertical ? kVerticalStandInName : kStandInName;
        std::string stand_in(base);
        // Tries KivoraSpacing, then KivoraSpacing2, KivoraSpacing3 and so on. Reusing a name the
        // page already holds would replace that font for the text shown with it.
        for (int n = 2; copy->fonts.contains(stand_in); ++n)
            stand_in = fmt::format("{}{}", base, n);
        copy->fonts.set(
            stand_in, saprel::PdfObject(vertical ? vertical_stand_in_dictionary() : label_font_dictionary()));
        stand_ins.emplace(vertical, std::move(stand_in));
    }
    content::ResourceRenames renames;
    for (const auto& [name, vertical] : retired)
        if (const auto it = stand_ins.find(vertical); it != stand_ins.end()) renames["Font"].emplace(name, it->second);
    content::rename_resource_operands(operations, renames);
    return store_page_fonts(doc, page, std::move(*copy));
}

void note_retired_codes(const PdfDocument& doc, ObjectId page, const FontUses& before, const FontUses& after,
                        const detect::FontMap& fonts, FontCodes& retired) {
    for (const auto& [name, use] : before) {
        if (!fonts.contains(name)) continue;
        CodeValues gone = use.codes;
        // The font need not have vanished from the page: with codes {65, 66} before and {66}
        // after, only 65 is noted. Codes are added up across calls, so one font object used on
        // several pages gathers them all.
        if (const auto kept = after.find(name); kept != after.end()) gone.remove(kept->second.codes);
        if (!gone.any()) continue;
        if (const auto id = page_font_object(doc, page, name)) retired[*id].add(gone);
    }
}

std::size_t forget_retired_codes(PdfDocument& doc, std::span<const ObjectId> pages,
                                 const FontCodes& retired) {
    if (retired.empty()) return 0;
    // The entries of codes only removed text used spell that text in code order: every one goes.
    std::map<ObjectId, CodeValues> telling;
    // Narrows the work to text fonts that really have an entry for a retired code. When none is
    // left, the costly reading of the whole document is not needed.
    for (const auto& [id, codes] : retired) {
        auto font = saprel::lookup_dictionary(doc, id);
        if (!font || !is_text_font(doc, **font)) continue;
        CodeValues mapped = mapped_codes(doc, **font, codes);
        if (mapped.any()) telling.emplace(id, std::move(mapped));
    }
    if (telling.empty()) return 0;
    // Read before any font is changed, with the encodings and names still in place. Without a
    // complete answer nothing is forgotten.
    const std::optional<FontCodes> shown = ShownCodes(doc, telling).read(pages);
    if (!shown) return 0;
    const std::set<ObjectId> elsewhere = fonts_selected_otherwise(doc);
    std::size_t forgotten = 0;
    for (const auto& [id, codes] : telling) {
        if (elsewhere.contains(id)) continue;
        CodeValues gone = codes;
        // A code removed from one page may still be shown on another or inside a form. Taking
        // those codes out of gone keeps their text readable there.
        if (const auto still = shown->find(id); still != shown->end()) gone.remove(still->second);
        if (gone.any()) forgotten += forget_codes(doc, id, gone);
    }
    return forgotten;
}

} // namespace redaction_core::engine
