// Label scrubbing: what is removed, what is counted and what is left in place.

#include "redaction_core/labels/scrub.hpp"

#include "labels_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace label_scrub_test {

namespace {

using labels_test::load_objects;
using namespace redaction_core::labels;
using saprel::ObjectId;

const saprel::Dictionary& dict_of(const saprel::PdfDocument& doc, std::uint32_t number) {
    static const saprel::Dictionary empty;
    auto d = saprel::lookup_dictionary(doc, ObjectId{number, 0});
    EXPECT_TRUE(d.has_value()) << number;
    return d ? **d : empty;
}

std::vector<std::string> keys_of(const saprel::Dictionary& dict) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : dict)
        keys.push_back(key);
    return keys;
}

TEST(ScrubLabels, RemovesEveryKindAndCountsIt) {
    auto doc = load_objects({
        {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /AcroForm << /Fields [20 0 R] >> "
            "/StructTreeRoot 40 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [30 0 R 31 0 R << /Subtype /Widget "
            "/Contents (Direct) /F 4 >>] /Rotate 0 >>"},
        {10, "<< /First 11 0 R >>"},
        {11, "<< /Title (One) /Next 12 0 R >>"},
        {12, "<< /Title (Two) /Next 13 0 R >>"},
        {13, "<< /Title (Three) >>"},
        {20, "<< /TU (Tip) /FT /Tx /TM (Export) /T (name) /V (value) >>"},
        {30, "<< /Subtype /Link /Contents (Link text) /Rect [0 0 1 1] >>"},
        {31, "<< /Subtype /Text /Contents (Sticky) >>"},
        {40, "<< /K [41 0 R << /S /P /T (Direct tag) >>] >>"},
        {41, "<< /S /Sect /T (Section) /Lang (en) >>"},
    });
    const ScrubCounts counts = scrub_labels(doc);
    const ScrubCounts expected = {{LabelKind::BookmarkTitle, 3},
                                  {LabelKind::FormTooltip, 1},
                                  {LabelKind::FormExportName, 1},
                                  {LabelKind::TagTitle, 1},
                                  {LabelKind::AnnotationDescription, 2}};
    EXPECT_EQ(counts, expected);
    EXPECT_FALSE(dict_of(doc, 1).contains("Outlines"));
    // The unreachable items keep no title.
    EXPECT_EQ(keys_of(dict_of(doc, 11)), std::vector<std::string>{"Next"});
    EXPECT_FALSE(dict_of(doc, 13).contains("Title"));
    EXPECT_EQ(keys_of(dict_of(doc, 20)), (std::vector<std::string>{"FT", "T", "V"}));
    EXPECT_EQ(keys_of(dict_of(doc, 30)), (std::vector<std::string>{"Subtype", "Rect"}));
    EXPECT_TRUE(dict_of(doc, 31).contains("Contents"));
    EXPECT_EQ(keys_of(dict_of(doc, 41)), (std::vector<std::string>{"S", "Lang"}));
    const auto* annots = dict_of(doc, 3).find("Annots")->as_array();
    EXPECT_EQ(keys_of(*(*annots)[2].as_dictionary()), (std::vector<std::string>{"Subtype", "F"}));
    // A structure element held directly in its parent keeps its title.
    const auto* kids = dict_of(doc, 40).find("K")->as_array();
    EXPECT_TRUE((*kids)[1].as_dictionary()->contains("T"));

    // Nothing is left for a second pass.
    EXPECT_TRUE(scrub_labels(doc).empty());
    EXPECT_TRUE(sweep_labels(doc).entries.size() == 1); // the direct tag title
}

TEST(ScrubLabels, LeavesWhatItMayNotTouch) {
    // An outline whose only title is empty is kept; a widget inside an /Annots array held in its own
    // object keeps its /Contents.
    auto doc = load_objects({
        {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots 5 0 R >>"},
        {5, "[<< /Subtype /Widget /Contents (Kept) >>]"},
        {10, "<< /First 11 0 R >>"},
        {11, "<< /Title () >>"},
    });
    const auto before = doc.objects;
    EXPECT_TRUE(scrub_labels(doc).empty());
    EXPECT_EQ(doc.objects, before);
}

} // namespace

} // namespace label_scrub_test
