// The label sweep over bookmarks, form fields, structure tags and annotations, and the match count.

#include "redaction_core/labels/label_sweep.hpp"

#include "labels_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace label_sweep_test {

namespace {

using labels_test::load_objects;
using labels_test::needles_of;
using namespace redaction_core::labels;
using saprel::ObjectId;
using labels_test::Objects;
using labels_test::plus;

// Catalog 1 (with `catalog_entries`), page tree 2, pages 3.. (each with `page_entries[i]`).
Objects with_pages(const std::string& catalog_entries, const std::vector<std::string>& page_entries) {
    // Page i of the list becomes object 3 + i, while sweep results count pages from 1, so with
    // three pages object 5 is page 3. Objects a test adds must be numbered past the last page
    // object, or they would share a number with one built here.
    Objects objects;
    objects.emplace_back(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_entries + " >>");
    std::string kids;
    for (std::size_t i = 0; i < page_entries.size(); ++i)
        kids += std::to_string(3 + i) + " 0 R ";
    objects.emplace_back(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_entries.size()) + " >>");
    for (std::size_t i = 0; i < page_entries.size(); ++i) {
        objects.emplace_back(3 + static_cast<int>(i),
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_entries[i] + " >>");
    }
    return objects;
}

// Builds an expected entry with a readable text. A missing object number stands for a label held
// directly inside its parent, and a given one gets generation 0, as in the loaded documents.
LabelEntry text_entry(const char* text, std::optional<std::uint32_t> page, std::optional<std::uint32_t> object,
                      LabelKind kind) {
    std::optional<ObjectId> id;
    if (object) id = ObjectId{*object, 0};
    return LabelEntry{LabelText::of_text(text), page, id, kind};
}

TEST(LabelSweep, UnreadableCatalogEndsTheSweep) {
    // Object 1 is the integer 42 rather than a dictionary, so there is no catalogue to start from
    // and the single note replaces the results of all four surfaces.
    const auto doc = load_objects({{1, "42"}});
    const LabelSweep sweep = sweep_labels(doc);
    EXPECT_TRUE(sweep.entries.empty());
    EXPECT_EQ(sweep.notes, std::vector<std::string>{"the document catalogue could not be read"});
}

TEST(LabelSweep, BookmarksWithPagesAndUnreadableTitles) {
    // Covers each way an item gets its page: 11 through /Dest to object 5 (page 3), 16 through an
    // indirect /A to object 4 (page 2), and 14 through a named destination, which leaves the page
    // empty.
    const auto doc = load_objects(plus(with_pages("/Outlines 10 0 R", {"", "", ""}),
                                       {{10, "<< /First 11 0 R /Last 14 0 R >>"},
                                        {11, "<< /Title (Chapter) /Dest [5 0 R /XYZ 0 0 0] /Next 12 0 R /First 15 0 R >>"},
                                        {12, "<< /Title 7 /Next 13 0 R >>"},
                                        {13, "<< /Title <FEFF200B200B> /A << /S /GoTo /D [4 0 R /Fit] >> /Next 14 0 R >>"},
                                        {14, "<< /Title (Named) /Dest /chap4 >>"},
                                        {15, "<< /Title () /Next 16 0 R >>"},
                                        {16, "<< /Title (Child) /A 17 0 R >>"},
                                        {17, "<< /S /GoTo /D [4 0 R /Fit] >>"}}));
    const LabelSweep sweep = sweep_labels(doc);
    // Items 13 and 15 are missing on purpose. Two zero-width spaces and an empty string both
    // decode as absent, so neither gives an entry, yet the walk still follows their /Next to 14
    // and 16. The integer title of 12 does give an entry, marked unreadable.
    const std::vector<LabelEntry> expected = {
        text_entry("Chapter", 3, 11, LabelKind::BookmarkTitle),
        text_entry("Child", 2, 16, LabelKind::BookmarkTitle), // children before the next sibling
        LabelEntry{LabelText::unreadable(), std::nullopt, ObjectId{12, 0}, LabelKind::BookmarkTitle},
        text_entry("Named", std::nullopt, 14, LabelKind::BookmarkTitle),
    };
    EXPECT_EQ(sweep.entries, expected);
    // A title of the wrong type is reported through its entry alone and adds no note.
    EXPECT_TRUE(sweep.notes.empty());
}

TEST(LabelSweep, OutlineLoopStopsOnlyBookmarks) {
    // The chain runs 7, 9 and back to 7. Both titles are kept, the second arrival at 7 ends the
    // bookmarks with one note, and the form field is still swept.
    const auto doc = load_objects(plus(with_pages("/Outlines 6 0 R /AcroForm << /Fields [20 0 R] >>", {""}),
                                       {{6, "<< /First 7 0 R >>"},
                                        {7, "<< /Title (Seven) /Next 9 0 R >>"},
                                        {9, "<< /Title (Nine) /Next 7 0 R >>"},
                                        {20, "<< /T (f) /TU (Tip) >>"}}));
    const LabelSweep sweep = sweep_labels(doc);
    EXPECT_EQ(sweep.notes,
              std::vector<std::string>{"bookmarks: object 7 is reached more than once (a loop or shared entry)"});
    // Stops the test on a wrong size, because the next check indexes the third entry. The two
    // bookmarks come before the tooltip.
    ASSERT_EQ(sweep.entries.size(), 3U);
    EXPECT_EQ(sweep.entries[2], text_entry("Tip", std::nullopt, 20, LabelKind::FormTooltip));
}

TEST(LabelSweep, ItemsReachableOnlyThroughLastArePassedTwice) {
    // /First names object 99, which does not exist, so the items are reached from /Last instead: 8
    // first, then 7 through /Prev. That is why Eight precedes Seven. The /Next of 7 leads back to
    // 8 without a second entry or a loop note.
    const auto doc = load_objects(plus(with_pages("/Outlines 6 0 R", {""}),
                                       {{6, "<< /First 99 0 R /Last 8 0 R >>"},
                                        {7, "<< /Title (Seven) /Next 8 0 R >>"},
                                        {8, "<< /Title (Eight) /Prev 7 0 R >>"}}));
    const LabelSweep sweep = sweep_labels(doc);
    EXPECT_EQ(sweep.notes, std::vector<std::string>{"bookmarks: object 99 could not be read"});
    const std::vector<LabelEntry> expected = {text_entry("Eight", std::nullopt, 8, LabelKind::BookmarkTitle),
                                              text_entry("Seven", std::nullopt, 7, LabelKind::BookmarkTitle)};
    EXPECT_EQ(sweep.entries, expected);
}

TEST(LabelSweep, FormFieldsAndWidgetsOutsideTheTree) {
    // Pages 1 and 2 are objects 3 and 4. Field 20 gets page 1 from that page's /Annots, while 23
    // is in no /Annots and gets page 2 from its /P.
    const auto doc = load_objects(plus(with_pages("/AcroForm << /Fields [20 0 R] >>",
                                                  {"/Annots [20 0 R]", "/Annots [22 0 R 21 0 R 30 0 R]"}),
                                       {{20, "<< /T (a) /TU (Parent tip) /TM (export) /Kids [23 0 R] >>"},
                                        {23, "<< /TU (Kid tip) /P 4 0 R >>"},
                                        {22, "<< /Subtype /Widget /TU (Loose tip) /Parent 24 0 R >>"},
                                        {24, "<< /TU (Loose parent) /Parent 5 >>"},
                                        {21, "<< /Subtype /Widget /TU (Looping) /Parent 21 0 R >>"},
                                        {30, "<< /Subtype /Link /TU (not a widget) >>"}}));
    const LabelSweep sweep = sweep_labels(doc);
    // Widgets 22 and 21 are not under /Fields and are found through page 2's /Annots, in array
    // order. Climbing from 22 also reaches 24, which takes page 2 from the widget below it. Link
    // 30 gives nothing, although it has a /TU.
    const std::vector<LabelEntry> expected = {
        text_entry("Parent tip", 1, 20, LabelKind::FormTooltip),
        text_entry("export", 1, 20, LabelKind::FormExportName),
        text_entry("Kid tip", 2, 23, LabelKind::FormTooltip),
        text_entry("Loose tip", 2, 22, LabelKind::FormTooltip),
        text_entry("Loose parent", 2, 24, LabelKind::FormTooltip),
        text_entry("Looping", 2, 21, LabelKind::FormTooltip),
    };
    EXPECT_EQ(sweep.entries, expected);
    // The /Parent of 24 is the integer 5, and 21 names itself as parent. Each ends only its own
    // climb: the tooltips met so far stay, and the sweep goes on to the next widget.
    const std::vector<std::string> notes = {"form fields: object 24's /Parent is not a reference",
                                            "form fields: object 21 is its own ancestor (a /Parent loop)"};
    EXPECT_EQ(sweep.notes, notes);
}

TEST(LabelSweep, StructureTags) {
    // Element 42 has no /Pg and inherits page 2 from 41, while 43 overrides it with page 1. The
    // integer, /MCR and /OBJR kids are content rather than elements, so they add neither entries
    // nor notes.
    const auto doc = load_objects(plus(with_pages("/StructTreeRoot 40 0 R", {"", ""}),
                                       {{40, "<< /Type /StructTreeRoot /K 41 0 R >>"},
                                        {41, "<< /S /Document /T (Doc) /Pg 4 0 R /K [42 0 R 3 << /Type /MCR /MCID 1 >> "
                                             "<< /Type /OBJR /Obj 9 0 R >> 43 0 R] >>"},
                                        {42, "<< /S /P /T (Inherits) /K [0 1] >>"},
                                        {43, "<< /S /Figure /T (Own page) /Pg 3 0 R /Alt (not a title) >>"}}));
    const LabelSweep sweep = sweep_labels(doc);
    const std::vector<LabelEntry> expected = {text_entry("Doc", 2, 41, LabelKind::TagTitle),
                                              text_entry("Inherits", 2, 42, LabelKind::TagTitle),
                                              text_entry("Own page", 1, 43, LabelKind::TagTitle)};
    EXPECT_EQ(sweep.entries, expected);
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(sweep.notes.empty()) << sweep.notes.front();
}

TEST(LabelSweep, AnnotationsOtherThanComments) {
    // Link 50 is listed on pages 1 and 4 but is reported once, with the first page. Text
    // annotation 51 is left out as a comment, and the /Contents of 52 is only a byte order mark,
    // which counts as absent.
    const auto full = load_objects(
        plus(with_pages("", {"/Annots [50 0 R 51 0 R << /Subtype /Widget /Contents (Direct) >> 7]", "", "",
                             "/Annots [50 0 R 52 0 R]"}),
             {{50, "<< /Subtype /Link /Contents (Link text) >>"},
              {51, "<< /Subtype /Text /Contents (A sticky note) >>"},
              {52, "<< /Subtype /Widget /Contents <FEFF> >>"}}));
    const LabelSweep sweep = sweep_labels(full);
    // The widget written directly in the array has no object number, so its entry carries only the
    // page.
    const std::vector<LabelEntry> expected = {text_entry("Link text", 1, 50, LabelKind::AnnotationDescription),
                                              text_entry("Direct", 1, std::nullopt, LabelKind::AnnotationDescription)};
    EXPECT_EQ(sweep.entries, expected);
    EXPECT_EQ(sweep.notes, std::vector<std::string>{"annotations: page 1 lists a non-annotation"});
}

TEST(LabelSweep, FieldLimitStopsOnlyItsSurface) {
    // Object 20 is loaded as an empty dictionary so that the array can be put into it below;
    // as_dictionary() is dereferenced there without a check.
    saprel::PdfDocument doc = load_objects(plus(with_pages("/AcroForm 20 0 R /StructTreeRoot 40 0 R", {""}),
                                                {{20, "<< >>"}, {40, "<< /K << /T (Still swept) >> >>"}}));
    // One element more than the limit of 500000. The fields are direct and empty, so they produce
    // no entries of their own.
    saprel::Array fields(500001, saprel::PdfObject(saprel::Dictionary()));
    saprel::dict_set_array(*doc.objects[ObjectId{20, 0}].as_dictionary(), "Fields", std::move(fields));
    const LabelSweep sweep = sweep_labels(doc);
    EXPECT_EQ(sweep.notes,
              std::vector<std::string>{"form fields: more than 500000 entries, the rest were not inspected"});
    // The one entry is the tag title, which shows that the structure tree is still swept after the
    // form fields hit their limit.
    ASSERT_EQ(sweep.entries.size(), 1U);
    EXPECT_EQ(sweep.entries[0].kind, LabelKind::TagTitle);
}

// 500,001 outline items in one /Next chain: the surface stops at the limit with one note.
TEST(LabelSweep, HostileBookmarkChain) {
    saprel::PdfDocument doc = load_objects(with_pages("/Outlines 10 0 R", {""}));
    constexpr std::uint32_t kItems = 500001;
    // Starts above the objects already loaded and the outline root 10, so the chain occupies 100
    // to 500100 without overwriting them.
    constexpr std::uint32_t kFirst = 100;
    saprel::Dictionary root;
    saprel::dict_set_reference(root, "First", kFirst);
    doc.objects[ObjectId{10, 0}] = saprel::PdfObject(std::move(root));
    for (std::uint32_t i = 0; i < kItems; ++i) {
        saprel::Dictionary item;
        // The last item gets no /Next, so the chain ends properly and the note can come only from
        // the limit, not from a loop or a missing object.
        if (i + 1 < kItems) saprel::dict_set_reference(item, "Next", kFirst + i + 1);
        // The numbers rise and exceed those already stored, so the end is the right hint for each
        // insertion and building the long chain stays quick.
        doc.objects.emplace_hint(doc.objects.end(), ObjectId{kFirst + i, 0}, saprel::PdfObject(std::move(item)));
    }
    doc.max_id = kFirst + kItems;
    const LabelSweep sweep = sweep_labels(doc);
    EXPECT_EQ(sweep.notes,
              std::vector<std::string>{"bookmarks: more than 500000 entries, the rest were not inspected"});
    // The items have no titles, so the limit counts items visited, not entries found.
    EXPECT_TRUE(sweep.entries.empty());
}

TEST(LabelMatchCount, Rules) {
    // Each label is a single word of the removed text "Jonathan Quarrington", the second in
    // capitals, and both are expected to match.
    const std::vector<LabelEntry> entries = {text_entry("Jonathan", 1, 5, LabelKind::BookmarkTitle),
                                             text_entry("QUARRINGTON", 1, 6, LabelKind::FormTooltip)};
    auto needles = needles_of({"Jonathan Quarrington"});
    MatchBudget budget;
    EXPECT_EQ(count_label_matches({}, &needles, budget), (LabelMatchCount{false, 0}));
    // The first value of the result says that the count may be short. Without needles nothing can
    // be compared, so it is true with a count of 0, whereas an empty list of labels is complete.
    EXPECT_EQ(count_label_matches(entries, nullptr, budget), (LabelMatchCount{true, 0}));

    // Every entry matched: complete even though some removed glyphs had no text.
    needles.textless_glyphs = 3;
    EXPECT_EQ(count_label_matches(entries, &needles, budget), (LabelMatchCount{false, 2}));

    std::vector<LabelEntry> mixed = entries;
    // "Index" matches nothing. While three removed glyphs have no text, that leaves the count
    // uncertain; once the number is zero, the same 2 matches are complete.
    mixed.push_back(text_entry("Index", 2, 7, LabelKind::BookmarkTitle));
    EXPECT_EQ(count_label_matches(mixed, &needles, budget), (LabelMatchCount{true, 2}));
    needles.textless_glyphs = 0;
    EXPECT_EQ(count_label_matches(mixed, &needles, budget), (LabelMatchCount{false, 2}));
    // An unreadable label can't be compared, so it makes the count incomplete even when every
    // removed glyph has text.
    mixed.push_back(LabelEntry{LabelText::unreadable(), std::nullopt, std::nullopt, LabelKind::TagTitle});
    EXPECT_EQ(count_label_matches(mixed, &needles, budget), (LabelMatchCount{true, 2}));
    // With the budget already used up, the same entries that gave 2 matches above give 0, and the
    // result is marked incomplete rather than passing for a true zero.
    MatchBudget spent{0, true};
    EXPECT_EQ(count_label_matches(entries, &needles, spent), (LabelMatchCount{true, 0}));
}

} // namespace

} // namespace label_sweep_test
