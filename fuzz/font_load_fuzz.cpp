// Whole font loading over one embedded program: the input is used as the program of a Type1 (FontFile),
// a compact Type1C (FontFile3), a TrueType (FontFile2) and the two kinds of CIDFont, and as their
// ToUnicode map, so every check that reads a program runs on it.
#include "redaction_core/font/font.hpp"

#include "saprel/document.hpp"
#include "saprel/object.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using saprel::Dictionary;
using saprel::PdfObject;

PdfObject stream_of(const uint8_t* data, size_t size, const char* subtype) {
    saprel::Stream stream;
    if (subtype != nullptr) stream.dict.set("Subtype", PdfObject::name(subtype));
    stream.content.assign(data, data + size);
    return PdfObject(std::move(stream));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace redaction_core::font;
    saprel::PdfDocument doc = saprel::new_document();
    const auto program = saprel::insert_new_object(doc, stream_of(data, size, nullptr));
    const auto compact = saprel::insert_new_object(doc, stream_of(data, size, "Type1C"));
    const auto cid_compact = saprel::insert_new_object(doc, stream_of(data, size, "CIDFontType0C"));
    if (!program || !compact || !cid_compact) return 0;

    struct Kind {
        const char* subtype;
        const char* file_key;
        saprel::ObjectId file;
        const char* base_font;
    };
    const Kind kinds[] = {
        {"Type1", "FontFile", *program, "Fixture"},
        {"Type1", "FontFile3", *compact, "Fixture"},
        {"TrueType", "FontFile2", *program, "Wingdings"},
        {"CIDFontType2", "FontFile2", *program, "Fixture"},
        {"CIDFontType0", "FontFile3", *cid_compact, "Fixture"},
    };
    for (const Kind& kind : kinds) {
        Dictionary descriptor;
        saprel::dict_set_integer(descriptor, "Flags", std::string(kind.subtype) == "TrueType" ? 4 : 32);
        descriptor.set(kind.file_key, PdfObject(kind.file));
        Dictionary font;
        font.set("BaseFont", PdfObject::name(kind.base_font));
        font.set("ToUnicode", PdfObject(*program));
        font.set("FontDescriptor", PdfObject(std::move(descriptor)));
        if (std::string(kind.subtype).starts_with("CIDFont")) {
            font.set("Subtype", PdfObject::name(kind.subtype));
            Dictionary type0;
            type0.set("Subtype", PdfObject::name("Type0"));
            type0.set("BaseFont", PdfObject::name(kind.base_font));
            type0.set("Encoding", PdfObject::name("Identity-H"));
            type0.set("ToUnicode", PdfObject(*program));
            type0.set("DescendantFonts", PdfObject(saprel::Array{PdfObject(std::move(font))}));
            const Font loaded = load_font(doc, type0);
            if (!loaded.composite) __builtin_trap();
        } else {
            font.set("Subtype", PdfObject::name(kind.subtype));
            const Font loaded = load_font(doc, font);
            if (loaded.composite || !loaded.builtin_unicode) __builtin_trap();
        }
    }
    return 0;
}
