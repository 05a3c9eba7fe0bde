#pragma once
// Shared by the label tests: documents from pdf_builder text, and needle sets from plain words.

#include "redaction_core/content/rewrite.hpp"
#include "redaction_core/labels/needles.hpp"

#include "saprel/bounded_load.hpp"
#include "saprel/document.hpp"
#include "testing/pdf_builder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace labels_test {

// A document of the given objects (number, body) closed by a classic table with trailer `trailer`.
inline saprel::PdfDocument load_objects(const std::vector<std::pair<int, std::string>>& objects,
                                        const std::string& trailer = "<< /Root 1 0 R >>") {
    kivora_testing::PdfBuilder b;
    for (const auto& [num, body] : objects)
        b.add_object(num, body);
    b.end_xref_table(trailer);
    auto doc = saprel::load_pdf_bounded(b.bytes());
    EXPECT_TRUE(doc.has_value()) << b.bytes();
    return doc ? std::move(*doc) : saprel::new_document();
}

using Objects = std::vector<std::pair<int, std::string>>;

inline Objects plus(Objects objects, const Objects& more) {
    objects.insert(objects.end(), more.begin(), more.end());
    return objects;
}

// `bytes` of elements nested as deep as they fit, each opened as `open` and holding `text`, then closed.
inline std::string nested_xmp(std::size_t bytes, std::string_view open, std::string_view text) {
    const std::size_t depth = bytes / (open.size() + text.size() + 4);
    std::string nested;
    nested.reserve(bytes);
    for (std::size_t i = 0; i < depth; ++i) {
        nested += open;
        nested += text;
    }
    for (std::size_t i = 0; i < depth; ++i)
        nested += "</a>";
    return nested;
}

// One glyph of a text show: its own operation, a 10 x 12 box at x on baseline y.
inline redaction_core::content::RemovedGlyph glyph(std::string text, std::uint64_t op, double x, double y = 700,
                                                   std::uint64_t region = 0) {
    redaction_core::content::RemovedGlyph g;
    g.text = std::move(text);
    g.operation_index = op;
    g.rect = {x, y, x + 10, y + 12};
    g.region_index = region;
    return g;
}

// Needles made of one run per text (each in its own region, so no combinations form).
inline redaction_core::labels::NeedleSet needles_of(const std::vector<std::string>& texts) {
    std::vector<redaction_core::content::RemovedGlyph> glyphs;
    for (std::size_t i = 0; i < texts.size(); ++i)
        glyphs.push_back(glyph(texts[i], i, 0, 700, i));
    auto set = redaction_core::labels::removed_text_needles(glyphs);
    EXPECT_TRUE(set.has_value());
    return set ? std::move(*set) : redaction_core::labels::NeedleSet{};
}

} // namespace labels_test
