#pragma once
// Small PDF documents for the hidden-content and semantic-text tests: a one-page base (catalog 1, pages 2,
// page 3, content 4, font 5) with extra entries and objects, loaded through the object layer.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/document.hpp"
#include "testing/pdf_builder.hpp"

namespace hidden_test {

struct Obj {
    Obj(int n, std::string b) : num(n), body(std::move(b)) {}
    Obj(int n, std::string b, std::string d) : num(n), body(std::move(b)), data(std::move(d)) {}
    int num = 0;
    std::string body;                // the dictionary of a stream, or the whole object
    std::optional<std::string> data; // stream data; none for a plain object
};

struct BaseDoc {
    std::string catalog_extra;
    std::string page_extra;
    std::string content = "BT /F1 12 Tf 72 700 Td (Keep this text) Tj ET";
    std::vector<Obj> objects;
    std::string trailer_extra;
    std::string page_contents = "4 0 R"; // the first page's /Contents value
    std::string kids = "[3 0 R]";
    int page_count = 1;
    std::string resources_extra; // more entries of the first page's /Resources
};

inline std::string pdf_of(const BaseDoc& d) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R " + d.catalog_extra + " >>");
    b.add_object(2, "<< /Type /Pages /Kids " + d.kids + " /Count " + std::to_string(d.page_count) + " >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + d.page_contents +
                        " /Resources << /Font << /F1 5 0 R >> " + d.resources_extra + " >> " + d.page_extra + " >>");
    b.add_stream(4, "<< >>", d.content);
    b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (const Obj& o : d.objects) {
        if (o.data)
            b.add_stream(o.num, o.body, *o.data);
        else
            b.add_object(o.num, o.body);
    }
    b.end_xref_table("<< /Root 1 0 R " + d.trailer_extra + " >>");
    return b.bytes();
}

inline saprel::PdfDocument load(const std::string& bytes) {
    auto doc = saprel::load_pdf_bounded(bytes);
    EXPECT_TRUE(doc.has_value());
    return doc ? std::move(*doc) : saprel::new_document();
}

inline saprel::PdfDocument load(const BaseDoc& d) {
    return load(pdf_of(d));
}

// The dictionary of object (num, 0), or of its stream; an empty one when there is none.
inline const saprel::Dictionary& dict_of(const saprel::PdfDocument& doc, std::uint32_t num) {
    static const saprel::Dictionary empty;
    auto it = doc.objects.find(saprel::ObjectId{num, 0});
    if (it == doc.objects.end()) return empty;
    if (const saprel::Stream* s = it->second.as_stream()) return s->dict;
    const saprel::Dictionary* d = it->second.as_dictionary();
    return d != nullptr ? *d : empty;
}

// The standard output of a tool run on a file (qpdf, pdfinfo, pdfdetach, pdftotext); the run must end by
// itself with exit code 0 or 3 (qpdf's "finished with warnings").
inline std::string run_tool(const std::string& program, std::vector<std::string> args) {
    kivora_platform::ChildOptions options;
    options.program = program;
    options.args = std::move(args);
    options.time_limit = std::chrono::seconds(30);
    auto run = kivora_platform::run_child(options, {});
    EXPECT_TRUE(run.has_value()) << program;
    if (!run) return {};
    EXPECT_EQ(run->end, kivora_platform::ChildEnd::Exited) << program;
    EXPECT_TRUE(run->exit_code == 0 || run->exit_code == 3) << program << " exit " << run->exit_code;
    return {run->stdout_bytes.begin(), run->stdout_bytes.end()};
}

} // namespace hidden_test
