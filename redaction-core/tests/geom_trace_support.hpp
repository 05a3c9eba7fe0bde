/*
 * Builds small PDF documents in memory and runs the geometric page verification on them, so that a
 * test can state a page as a few strings and get back its marks or the error. The builders return
 * the bytes of a file, and trace_pdf loads them and verifies the page that is object 3, a number
 * every builder here keeps to. Callers add their own objects under numbers the builder has not
 * taken. The result holds either a list of marks or one error, which error_text turns into a
 * string for comparison.
 */
#pragma once
// One-page documents traced by the geometric verification, for the tracing and region-proof tests.

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "paint_test_pages.hpp"
#include "redaction_core/inspect/page_geometry.hpp"
#include "saprel/bounded_load.hpp"

namespace geom_test {

using redaction_core::inspect::GeomError;
using redaction_core::inspect::GeomMark;
using Traced = std::expected<std::vector<GeomMark>, GeomError>;

inline const std::string kHelvetica =
    "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// A failed load is recorded with EXPECT because ASSERT macros cannot be used in a function that
// returns a value. The explicit return then keeps the empty document from being dereferenced.
inline Traced trace_pdf(const std::string& pdf) {
    auto doc = saprel::load_pdf_bounded(pdf);
    EXPECT_TRUE(doc.has_value());
    if (!doc) return std::unexpected(GeomError::malformed("fixture did not load"));
    const saprel::ObjectId page{3, 0};
    return redaction_core::inspect::verify_page_content(*doc, page, saprel::page_content_ids(*doc, page));
}

// A one-page document as paint_test::page_pdf builds it, with extra catalog entries.
inline std::string page_pdf_with_catalog(std::string_view content, std::string_view resources,
                                         const std::vector<paint_test::ExtraObject>& extra,
                                         std::string_view page_entries, std::string_view catalog_entries) {
    // Objects 1 to 4 are taken here, so `extra` has to start at 5. The cross-reference table is
    // ended after the last object has been added.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_entries) + " >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources " +
                        std::string(resources) + " " + std::string(page_entries) + " >>");
    b.add_stream(4, "<< >>", content);
    paint_test::add_extra_objects(b, extra);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// A one-page document (catalog 1, pages 2, page 3) whose content streams are objects 20, 21, ... in order.
inline std::string streams_pdf(const std::vector<std::string>& streams, std::string_view resources,
                               const std::vector<paint_test::ExtraObject>& extra = {}, int page_count = 1) {
    // Every page shares the same content streams and resources. Page i is object 3 + 100 * i, so
    // three pages are objects 3, 103 and 203. With more than one page there must be at most 83
    // streams, since the next would be object 103 too.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < page_count; ++i)
        kids += std::to_string(3 + 100 * i) + " 0 R ";
    b.add_object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_count) + " >>");
    std::string contents;
    for (std::size_t i = 0; i < streams.size(); ++i)
        contents += std::to_string(20 + i) + " 0 R ";
    for (int i = 0; i < page_count; ++i)
        b.add_object(3 + 100 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" +
                                      contents + "] /Resources " + std::string(resources) + " >>");
    for (std::size_t i = 0; i < streams.size(); ++i)
        b.add_stream(static_cast<int>(20 + i), "<< >>", streams[i]);
    paint_test::add_extra_objects(b, extra);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

// Traces a one-page document whose page content, resources and extra objects are given.
inline Traced trace(std::string_view content, std::string_view resources = kHelvetica,
                    const std::vector<paint_test::ExtraObject>& extra = {},
                    std::string_view page_entries = "", std::string_view pages_entries = "") {
    return trace_pdf(paint_test::page_pdf(content, resources, extra, page_entries, pages_entries));
}

// The error's display text, or "ok".
inline std::string error_text(const Traced& t) {
    // Success also gives a text, so comparing with an expected error fails cleanly when the page
    // was accepted, without reading an error that is not there.
    return t ? std::string("ok") : t.error().text();
}

} // namespace geom_test
