#pragma once
// A document to hang font dictionaries on: objects are added one by one and referred to by their
// "N 0 R" text, so a test states a font as it would appear in a file.

#include "font_fixtures.hpp"

#include "saprel/document.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace font_test {

class FontDoc {
public:
    saprel::PdfDocument doc = saprel::new_document();

    // Adds an object and gives its reference text.
    std::string add(saprel::PdfObject object) {
        const auto id = saprel::insert_new_object(doc, std::move(object));
        EXPECT_TRUE(id.has_value());
        return std::to_string(id->number) + " 0 R";
    }
    std::string add(std::string_view text) { return add(pdf_object(text)); }
    std::string add_stream(std::string_view dict, std::string_view data) {
        return add(pdf_stream(dict, data));
    }
    std::string add_stream(std::string_view dict, const std::vector<std::uint8_t>& data) {
        return add(pdf_stream(dict, data));
    }
};

// A ToUnicode CMap with one bfchar entry per (code, UTF-16BE hex) pair; codes are written with one byte
// (two bytes when `two_byte_codes` or the code is above 0xFF).
inline std::string tounicode_cmap(const std::map<std::uint32_t, std::string>& entries,
                                  bool two_byte_codes = false) {
    std::string body = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                       "1 begincodespacerange <00> <FF> endcodespacerange\n" +
                       std::to_string(entries.size()) + " beginbfchar\n";
    for (const auto& [code, hex] : entries) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, (code < 0x100 && !two_byte_codes) ? "<%02X>" : "<%04X>", code);
        body += std::string(buffer) + " <" + hex + ">\n";
    }
    body += "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
    return body;
}

} // namespace font_test
