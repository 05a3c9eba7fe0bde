#pragma once
// One-page documents for the paint tests: content, resources and extra objects given as text, loaded
// through the bounded load entry, with the page's operations parsed.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "saprel/bounded_load.hpp"
#include "saprel/content.hpp"
#include "saprel/document.hpp"
#include "testing/pdf_builder.hpp"

namespace paint_test {

struct ExtraObject {
    int num = 0;
    std::string dict;
    std::string stream; // written as a stream when `is_stream`
    bool is_stream = false;
};

inline ExtraObject object(int num, std::string dict) {
    return ExtraObject{num, std::move(dict), {}, false};
}
inline ExtraObject stream(int num, std::string dict, std::string data) {
    return ExtraObject{num, std::move(dict), std::move(data), true};
}

inline void add_extra_objects(kivora_testing::PdfBuilder& b, const std::vector<ExtraObject>& extra) {
    for (const ExtraObject& o : extra) {
        if (o.is_stream) {
            b.add_stream(o.num, o.dict, o.stream);
        } else {
            b.add_object(o.num, o.dict);
        }
    }
}

// Catalog 1, pages 2, page 3 (content 4, Helvetica as /F1 unless the resources say otherwise), extra
// objects from 5 on. `page_entries` are added to the page dictionary; `pages_entries` to the page tree node.
inline std::string
page_pdf(std::string_view content,
         std::string_view resources =
             "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>",
         const std::vector<ExtraObject>& extra = {}, std::string_view page_entries = "",
         std::string_view pages_entries = "") {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 " + std::string(pages_entries) + " >>");
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R ";
    if (!resources.empty()) {
        page += "/Resources " + std::string(resources) + " ";
    }
    page += std::string(page_entries) + " >>";
    b.add_object(3, page);
    b.add_stream(4, "<< >>", content);
    add_extra_objects(b, extra);
    b.end_xref_table("<< /Root 1 0 R >>");
    return b.bytes();
}

struct LoadedPage {
    saprel::PdfDocument doc;
    saprel::ObjectId page{3, 0};
    std::vector<saprel::ContentOperation> operations;
};

inline LoadedPage load_page(const std::string& pdf) {
    LoadedPage out;
    auto doc = saprel::load_pdf_bounded(pdf);
    EXPECT_TRUE(doc.has_value());
    if (!doc) {
        return out;
    }
    out.doc = std::move(*doc);
    auto contents = saprel::page_content_ids(out.doc, out.page);
    EXPECT_EQ(contents.size(), 1u);
    if (contents.size() == 1) {
        auto object = saprel::lookup_object(out.doc, contents[0]);
        if (object && (*object)->as_stream() != nullptr) {
            const saprel::Bytes& data = (*object)->as_stream()->content;
            auto parsed = saprel::decode_content(saprel::ByteView(data.data(), data.size()));
            EXPECT_TRUE(parsed.has_value());
            if (parsed) {
                out.operations = std::move(parsed->content.operations);
            }
        }
    }
    return out;
}

} // namespace paint_test
