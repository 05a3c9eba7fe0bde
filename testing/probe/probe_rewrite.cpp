/*
 * Removes the text under given rectangles from one page and writes the changed PDF to a new file,
 * then prints what was removed and what was kept as one line of JSON. The page's content is
 * decoded, parsed strictly into operations, rewritten with the page's fonts and resources, encoded
 * again and stored in a new stream that the page is made to point to. A step that fails ends the
 * run, and the output file is created only once the whole document has been serialized in memory.
 * Bad arguments return 2 and later failures return 1.
 */
#include "probe_rewrite.hpp"
#include "probe_io.hpp"

#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/paint_resource_context.hpp"
#include "redaction_core/detect/text_walk.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/document.hpp"
#include "saprel/walks.hpp"
#include "saprel/writer.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
using kivora_base::JsonArray;
using kivora_base::JsonMember;
using kivora_base::JsonObject;
using kivora_base::JsonValue;

int usage() {
    std::cerr << "usage: probe rewrite FILE OUT PAGE x0 y0 x1 y1 [x0 y0 x1 y1 ...]\n";
    return 2;
}


// The whole text must be used up, so "12pt" is refused. from_chars also reads "inf" and "nan",
// which the isfinite test turns away.
std::optional<double> parse_number(std::string_view text) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// An unsigned from_chars takes no minus sign, so "-1" is refused, as are an empty text and a value
// too large for the type.
std::optional<std::size_t> parse_index(std::string_view text) {
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

JsonMember member(std::string key, JsonValue value) {
    JsonMember m;
    m.key = std::move(key);
    m.value = std::move(value);
    return m;
}


} // namespace

int probe_rewrite(int argc, char** argv) {
    // Five arguments come before the rectangles, and each rectangle takes four. So 9 means one
    // rectangle and 13 means two, while 11 leaves a remainder of 2 and is refused.
    if (argc < 9 || (argc - 5) % 4 != 0) {
        return usage();
    }
    const char* in_path = argv[2];
    const char* out_path = argv[3];
    const std::optional<std::size_t> page_index = parse_index(argv[4]);
    if (!page_index) {
        return usage();
    }
    std::vector<content::RegionRect> regions;
    for (int k = 5; k + 3 < argc; k += 4) {
        const auto x0 = parse_number(argv[k]);
        const auto y0 = parse_number(argv[k + 1]);
        const auto x1 = parse_number(argv[k + 2]);
        const auto y1 = parse_number(argv[k + 3]);
        if (!x0 || !y0 || !x1 || !y1) {
            return usage();
        }
        const content::Rect box = content::normalized_rect(content::Rect{*x0, *y0, *x1, *y1});
        // The size is taken before the push, so the first rectangle gets number 0, the next 1, in
        // command-line order.
        regions.push_back(content::RegionRect{regions.size(), box});
    }

    const std::optional<std::string> bytes = read_probe_file(in_path);
    if (!bytes) {
        std::cerr << "probe: cannot read " << in_path << "\n";
        return 1;
    }
    auto doc = saprel::load_pdf_bounded(*bytes);
    if (!doc) {
        std::cerr << "probe: cannot load " << in_path << ": " << doc.error().message() << "\n";
        return 1;
    }
    const saprel::PageList pages = saprel::page_ids_with_fallback(*doc);
    // Pages count from 0, so a file with 3 pages accepts 0 to 2. An empty page list refuses every
    // index.
    if (*page_index >= pages.ids.size()) {
        std::cerr << "probe: the file has " << pages.ids.size() << " page(s); page " << *page_index
                  << " does not exist\n";
        return 1;
    }
    const saprel::ObjectId page = pages.ids[*page_index];
    const std::vector<saprel::ObjectId> ids = saprel::page_content_ids(*doc, page);
    const saprel::DecodedStream decoded = saprel::decode_contents_bounded(*doc, ids);
    // A partial result must stop here: the rewritten content replaces the page's whole content, so
    // whatever was not decoded would be lost from the page.
    if (decoded.status != saprel::DecodeStatus::Complete) {
        std::cerr << "probe: the page's content could not be decoded completely\n";
        return 1;
    }
    // Only a content stream read to its end may be rewritten: a lenient parse would silently drop what
    // follows the first token it cannot read.
    auto parsed = saprel::decode_content_strict(saprel::ByteView(decoded.bytes));
    if (!parsed) {
        std::cerr << "probe: the page's content cannot be parsed: " << parsed.error().message() << "\n";
        return 1;
    }
    const detect::LoadedFonts fonts = detect::load_page_fonts(*doc, page);
    const detect::PaintResourceContext resources = detect::load_page_resources(*doc, page);
    // The operations are moved out of parsed, which must not be read afterwards. The resources are
    // passed by address and have to outlive the call.
    content::RewriteOutput out = content::rewrite_content(std::move(parsed->operations), fonts.fonts, regions,
                                                          {.paint_context = &resources});
    // The operations are copied into the encoder's input; out itself is still needed for the
    // report at the end.
    auto encoded = saprel::encode_content(saprel::PdfContent{out.operations});
    if (!encoded) {
        std::cerr << "probe: the rewritten content cannot be written: " << encoded.error().message() << "\n";
        return 1;
    }

    // The new content goes into a stream of its own, so that streams the page shares with others keep
    // their data.
    saprel::Stream stream;
    saprel::stream_set_plain_content(stream, std::move(*encoded));
    auto stream_id = saprel::insert_new_object(*doc, saprel::PdfObject(std::move(stream)));
    if (!stream_id) {
        std::cerr << "probe: cannot add the content stream: " << stream_id.error().message() << "\n";
        return 1;
    }
    // Looked up only after the new stream has been inserted, so that the pointer is not held
    // across a change to the document's set of objects.
    auto page_dict = saprel::lookup_dictionary_mut(*doc, page);
    if (!page_dict) {
        std::cerr << "probe: cannot update the page: " << page_dict.error().message() << "\n";
        return 1;
    }
    // Contents may have been an array of several streams. They were decoded together above, so one
    // reference to the new stream takes the place of them all.
    saprel::dict_set(**page_dict, "Contents", saprel::PdfObject(*stream_id));
    saprel::Bytes written;
    // Saving into memory first means that a document that cannot be serialized leaves no file
    // behind.
    if (auto saved = saprel::save_document(*doc, written); !saved) {
        std::cerr << "probe: cannot write the document\n";
        return 1;
    }
    // This also fails when OUT already exists, and then no report is printed.
    if (!write_new_file(out_path, written)) {
        return 1;
    }

    std::string removed_text;
    JsonArray removed;
    // A glyph without text is still listed, with null as its text, but adds nothing to
    // removed_text. The list can therefore have more entries than the text suggests.
    for (const content::RemovedGlyph& g : out.removed_glyphs) {
        if (g.text) {
            removed_text += *g.text;
        }
        JsonObject entry;
        entry.push_back(member("text", g.text ? JsonValue(*g.text) : JsonValue()));
        entry.push_back(member("region", JsonValue(g.region_index)));
        entry.push_back(member("operation", JsonValue(g.operation_index)));
        // The corners are in the order x0, y0, x1, y1, as on the command line.
        entry.push_back(member("box", JsonArray{g.rect.x0, g.rect.y0, g.rect.x1, g.rect.y1}));
        removed.emplace_back(std::move(entry));
    }
    JsonArray kept;
    for (const content::KeptOperation& k : out.kept_under_region) {
        JsonObject entry;
        entry.push_back(member("operation", JsonValue(k.operation_index)));
        entry.push_back(member("reason", JsonValue(content::kept_reason_name(k.reason))));
        // The region is null when the kept operation is not tied to a particular rectangle.
        entry.push_back(member("region", k.region_index ? JsonValue(*k.region_index) : JsonValue()));
        kept.emplace_back(std::move(entry));
    }
    JsonObject result;
    result.push_back(member("page", JsonValue(static_cast<std::uint64_t>(*page_index))));
    result.push_back(member("removed_text", JsonValue(removed_text)));
    result.push_back(member("removed", JsonValue(std::move(removed))));
    result.push_back(member("kept_under_region", JsonValue(std::move(kept))));
    result.push_back(member("slack_flips", JsonValue(out.slack_flips)));
    result.push_back(member("changed", JsonValue(out.changed)));
    result.push_back(member("cut_limit_reached", JsonValue(out.cut_limit_reached)));
    std::cout << kivora_base::write_json_compact(JsonValue(std::move(result))) << "\n";
    // The flush decides the exit status: if standard output cannot take the report, the result is
    // 1 even though the output file has already been written.
    return std::cout.flush() ? 0 : 1;
}
