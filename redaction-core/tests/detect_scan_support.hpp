#pragma once
// Small PDF fixtures for the detection scan tests: a catalog (1), a page tree (2), pages from 3 on, a
// Helvetica font, and any further objects, written through the test PDF builder.

#include "saprel/bounded_load.hpp"
#include "saprel/document.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace detect_scan_support {

struct Obj {
    Obj(int n, std::string b) : num(n), body(std::move(b)) {}
    Obj(int n, std::string b, std::string d) : num(n), body(std::move(b)), data(std::move(d)) {}
    int num = 0;
    std::string body;                // dictionary text
    std::optional<std::string> data; // stream data: the object is a stream
};

inline constexpr const char* kHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

// One page per content stream: page i is object 10 + 2i, its content 11 + 2i; the font is object 9.
// `page_extra` is added to every page dictionary, `catalog_extra` to the catalog.
inline std::string pages_pdf(const std::vector<std::string>& contents, const std::vector<Obj>& extra = {},
                             const std::string& page_extra = "", const std::string& catalog_extra = "",
                             const std::string& trailer_extra = "") {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
    std::string kids;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        kids += std::to_string(10 + 2 * i) + " 0 R ";
    }
    b.add_object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
    b.add_object(9, kHelvetica);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const int page = static_cast<int>(10 + 2 * i);
        b.add_object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
                           "9 0 R >> >> /Contents " +
                               std::to_string(page + 1) + " 0 R " + page_extra + " >>");
        b.add_stream(page + 1, "<< >>", contents[i]);
    }
    for (const Obj& o : extra) {
        if (o.data) {
            b.add_stream(o.num, o.body, *o.data);
        } else {
            b.add_object(o.num, o.body);
        }
    }
    b.end_xref_table("<< /Root 1 0 R " + trailer_extra + " >>");
    return b.bytes();
}

inline saprel::PdfDocument load(const std::string& bytes) {
    auto doc = saprel::load_pdf_bounded(bytes);
    EXPECT_TRUE(doc.has_value());
    if (!doc) {
        return saprel::new_document();
    }
    return std::move(*doc);
}

// Text shown at (x, y) in Helvetica 12.
inline std::string show(const std::string& text, int x = 72, int y = 700) {
    return "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

} // namespace detect_scan_support
