// probe text FILE    one JSON line per page: the page number, the page's flattened text (its content and
//                        the Form XObjects it draws, in drawing order, with the separators of the
//                        haystack), the text of the page content's own text walk, and each shown glyph's
//                        text (null when it has none) and page-space box, then how the content decoded and
//                        parsed, whether fonts or the walk were incomplete, how many shows the forms gave
//                        and the form walk's two flags
//
// Exit status: 0 on success, 1 when the file cannot be read or loaded, 2 on a usage error.

#include "probe_text.hpp"
#include "probe_io.hpp"

#include "redaction_core/content/glyph_layout.hpp"
#include "redaction_core/detect/page_fonts.hpp"
#include "redaction_core/detect/page_text.hpp"
#include "redaction_core/detect/text_walk.hpp"

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/content.hpp"
#include "saprel/decode_bounded.hpp"
#include "saprel/walks.hpp"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace content = redaction_core::content;
namespace detect = redaction_core::detect;
using kivora_base::JsonArray;
using kivora_base::JsonMember;
using kivora_base::JsonObject;
using kivora_base::JsonValue;



JsonMember member(std::string key, JsonValue value) {
    JsonMember m;
    m.key = std::move(key);
    m.value = std::move(value);
    return m;
}

std::string_view status_name(saprel::DecodeStatus status) {
    switch (status) {
    case saprel::DecodeStatus::Complete:
        return "complete";
    case saprel::DecodeStatus::Truncated:
        return "truncated";
    case saprel::DecodeStatus::NotDecoded:
        return "not_decoded";
    case saprel::DecodeStatus::ExternalFile:
        return "external_file";
    }
    return "unknown";
}

JsonValue page_line(const saprel::PdfDocument& doc, std::size_t number, saprel::ObjectId page) {
    const detect::LoadedFonts fonts = detect::load_page_fonts(doc, page);
    const std::vector<saprel::ObjectId> ids = saprel::page_content_ids(doc, page);
    const saprel::DecodedStream decoded = saprel::decode_contents_bounded(doc, ids);
    auto parsed = saprel::decode_content(saprel::ByteView(decoded.bytes));
    const bool parse_complete = parsed && parsed->complete;
    detect::TextWalk walk;
    if (parsed) {
        walk = detect::walk_text_operations(parsed->content.operations, fonts.fonts,
                                            content::Matrix::identity(), detect::default_text_state());
    }

    std::string text;
    JsonArray glyphs;
    for (const content::TextShow& show : walk.shows) {
        for (const content::Glyph& glyph : show.glyphs) {
            const content::ShownGlyph* shown = glyph.shown();
            if (shown == nullptr) {
                continue;
            }
            const std::optional<std::string> glyph_text = content::glyph_text(*shown);
            if (glyph_text) {
                text += *glyph_text;
            }
            const content::Rect& b = shown->bbox;
            JsonObject entry;
            entry.push_back(member("text", glyph_text ? JsonValue(*glyph_text) : JsonValue()));
            entry.push_back(member("box", JsonArray{b.x0, b.y0, b.x1, b.y1}));
            glyphs.emplace_back(std::move(entry));
        }
    }

    const detect::PageText page_text = detect::read_page_text(doc, page);

    JsonObject line;
    line.push_back(member("page", JsonValue(static_cast<std::uint64_t>(number))));
    line.push_back(member("text", JsonValue(page_text.haystack.text)));
    line.push_back(member("walk_text", JsonValue(text)));
    line.push_back(member("glyphs", JsonValue(std::move(glyphs))));
    line.push_back(member("content", JsonValue(status_name(decoded.status))));
    line.push_back(member("parsed_whole", JsonValue(parse_complete)));
    line.push_back(member("unresolved_fonts", JsonValue(fonts.unresolved)));
    line.push_back(member("walk_incomplete", JsonValue(walk.incomplete)));
    line.push_back(member("form_runs", JsonValue(static_cast<std::uint64_t>(page_text.form_runs))));
    line.push_back(member("text_incomplete", JsonValue(page_text.text_incomplete)));
    line.push_back(member("structure_incomplete", JsonValue(page_text.structure_incomplete)));
    return JsonValue(std::move(line));
}

} // namespace

int probe_text(const char* path) {
    const std::optional<std::string> bytes = read_probe_file(path);
    if (!bytes) {
        std::cerr << "probe: cannot read " << path << "\n";
        return 1;
    }
    auto doc = saprel::load_pdf_bounded(*bytes);
    if (!doc) {
        std::cerr << "probe: cannot load " << path << ": " << doc.error().message() << "\n";
        return 1;
    }
    const saprel::PageList pages = saprel::page_ids_with_fallback(*doc);
    for (std::size_t i = 0; i < pages.ids.size(); ++i) {
        std::cout << kivora_base::write_json_compact(page_line(*doc, i + 1, pages.ids[i])) << '\n';
    }
    if (pages.incomplete) {
        std::cerr << "probe: the page tree could not be walked completely\n";
    }
    return std::cout.flush() ? 0 : 1;
}

