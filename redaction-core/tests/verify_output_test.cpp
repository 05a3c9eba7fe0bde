// The engine's output verification: the exact user-facing "labels" and "strings" texts, and whole runs over
// files written at test time, each checked against what independent tools (qpdf, mutool, pdfdetach,
// pdfinfo, pdftotext) see in the same file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine_hidden_support.hpp"
#include "labels_support.hpp"
#include "redaction_core/inspect/verify_output.hpp"
#include "redaction_core/qpdf.hpp"
#include "testing/child_folder_fixture.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace verify_output_test {

namespace {

namespace inspect = redaction_core::inspect;
using hidden_test::BaseDoc;
using hidden_test::Obj;
using inspect::HiddenCheckKind;
using redaction_core::content::RemovedGlyph;
using redaction_core::engine::RegionInput;
using redaction_core::labels::LabelEntry;
using redaction_core::labels::LabelKind;
using redaction_core::labels::LabelMatchCount;
using redaction_core::labels::LabelSweep;
using redaction_core::labels::LabelText;
using redaction_core::labels::MetadataHit;
using redaction_core::labels::MetadataSweep;
using redaction_core::labels::NeedleSet;

// Held as a std::string so that it compares directly with the optional<std::string> verdicts below
// and can serve as the fallback of value_or.
const std::string kAmbiguity(inspect::kAmbiguitySentence);

// Builds one label by hand, so the wording tests need no PDF. The object gets generation 0, and an
// object or page left out stays unset, which the texts show as "a direct entry" or by dropping the
// page. The word "Chapter" appears in none of the expected texts: a label is reported by where it
// stands, not by what it says.
LabelEntry entry(LabelKind kind, std::optional<std::uint32_t> object, std::optional<std::uint32_t> page,
                 bool readable = true) {
    LabelEntry e;
    e.kind = kind;
    e.text = readable ? LabelText::of_text("Chapter") : LabelText::unreadable();
    if (object) e.object = saprel::ObjectId{*object, 0};
    e.page = page;
    return e;
}

// Numbers the objects from 100 upward, so entry i is object 100 + i. The twentieth entry is
// therefore object 119, which is what the test of the list limit looks for.
LabelSweep bookmarks(std::uint32_t count) {
    LabelSweep sweep;
    for (std::uint32_t i = 0; i < count; ++i)
        sweep.entries.push_back(entry(LabelKind::BookmarkTitle, 100 + i, std::nullopt));
    return sweep;
}

// Pins both the names and their order. The order matters beyond the wording, because the tests
// further down find a check in a report by casting its kind to an index.
TEST(VerifyOutputTexts, HiddenCheckNamesInKindOrder) {
    const std::vector<std::string> names = {
        "thumbnails",    "document-actions",        "embedded-files",     "incremental-revisions",
        "hidden-layers", "comment-annotations",     "signature-identity", "semantic-text",
        "labels",        "redacted-text-in-strings"};
    // Asserted before the loop: a kind added without a name here stops the test instead of going
    // unnoticed.
    ASSERT_EQ(names.size(), inspect::kHiddenCheckCount);
    for (std::size_t k = 0; k < names.size(); ++k)
        EXPECT_EQ(inspect::hidden_check_name(static_cast<HiddenCheckKind>(k)), names[k]);
    // Pins the sentence by its length alone, so a change to its wording that alters the length
    // must be matched here.
    EXPECT_EQ(inspect::kAmbiguitySentence.size(), 202u);
}

// The singular is used for exactly 1. Zero takes the plural, so a count of 0 reads "0 form
// tooltips".
TEST(VerifyOutputTexts, LabelCountsAndEntries) {
    struct Case {
        LabelKind kind;
        std::uint64_t count;
        const char* text;
    };
    const Case cases[] = {
        {LabelKind::BookmarkTitle, 1, "1 bookmark title"},
        {LabelKind::BookmarkTitle, 2, "2 bookmark titles"},
        {LabelKind::FormTooltip, 1, "1 form tooltip"},
        {LabelKind::FormTooltip, 0, "0 form tooltips"},
        {LabelKind::FormExportName, 3, "3 form export names"},
        {LabelKind::TagTitle, 1, "1 tag title"},
        {LabelKind::AnnotationDescription, 5, "5 annotation descriptions"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inspect::describe_label_count(c.kind, c.count), c.text);

    // The four entries cover object and page both set, neither set, only the object and only the
    // page. The "[not readable as text]" mark comes last, after the page where there is one.
    EXPECT_EQ(inspect::describe_label_entry(entry(LabelKind::TagTitle, 7, 1)), "object 7 (page 1)");
    EXPECT_EQ(inspect::describe_label_entry(entry(LabelKind::TagTitle, std::nullopt, std::nullopt)),
              "a direct entry");
    EXPECT_EQ(inspect::describe_label_entry(entry(LabelKind::TagTitle, 9, std::nullopt, false)),
              "object 9 [not readable as text]");
    EXPECT_EQ(inspect::describe_label_entry(entry(LabelKind::TagTitle, std::nullopt, 4, false)),
              "a direct entry (page 4) [not readable as text]");
}

TEST(VerifyOutputTexts, LabelsText) {
    const std::string readers =
        "PDF readers can show these, for example in the bookmarks panel. Remove them in "
        "the source document and redact again.";
    // Expected just where each entry found has an object of its own and the sweep carries no note.
    // The "mixed" and "noted" sweeps each break one of these conditions, and their texts must
    // leave the offer out.
    const std::string offer =
        "Or redact again with the option to remove all bookmarks and tooltips from the redacted copy.";
    LabelSweep one;
    one.entries.push_back(entry(LabelKind::BookmarkTitle, 7, 1));

    // The entries go in as annotation, bookmark, tooltip, while the expected text lists bookmark,
    // tooltip, annotation. This shows that the text follows the order of the kinds and not the
    // order of the sweep. The tooltip has no object, which is what withdraws the offer.
    LabelSweep mixed;
    mixed.entries.push_back(entry(LabelKind::AnnotationDescription, 12, 2));
    mixed.entries.push_back(entry(LabelKind::BookmarkTitle, 7, 1));
    mixed.entries.push_back(entry(LabelKind::FormTooltip, std::nullopt, std::nullopt, false));

    // A copy of the one-bookmark sweep that differs by its note alone, so any difference between
    // the two expected texts comes from the note.
    LabelSweep noted = one;
    noted.notes.push_back("the outline tree is too deep");

    // No label at all, yet the check must not pass: parts of the document went unread, so
    // bookmarks or tooltips there could have been missed.
    LabelSweep notes_only;
    notes_only.notes = {"the structure tree could not be read", "a page could not be read"};

    // In the count, the first value says whether the number is a lower bound and the second is the
    // number of labels that matched. {true, 1} thus reads "At least 1 of them", and {true, 0}
    // reads "could not tell whether they contain text you redacted".
    struct Case {
        const char* what;
        LabelSweep sweep;
        LabelMatchCount count;
        std::optional<std::string> text;
    };
    // A count of {false, 0} gives no text when each label was read, but it does not silence a
    // sweep with notes: the last row has the same count and still expects a failure. Each note
    // gets its own "not inspected:" item at the end of the details.
    const std::vector<Case> cases = {
        {"nothing", LabelSweep{}, {false, 0}, std::nullopt},
        // Every label read and none holding removed text: nothing to fail.
        {"one bookmark, no match", one, {false, 0}, std::nullopt},
        {"one match",
         one,
         {false, 1},
         "This file still contains text in places Kivora did not remove: 1 bookmark "
         "title. 1 of them contains text you redacted. " +
             readers + " " + offer + " Details: bookmark titles: object 7 (page 1)."},
        {"lower bound of none",
         one,
         {true, 0},
         "This file still contains text in places Kivora did not remove: 1 bookmark title. Kivora could not "
         "tell "
         "whether they contain text you redacted. " +
             readers + " " + offer + " Details: bookmark titles: object 7 (page 1)."},
        {"categories in kind order, a direct entry withdraws the offer",
         mixed,
         {true, 1},
         "This file still contains text in places Kivora did not remove: 1 bookmark title, 1 form tooltip, 1 "
         "annotation description. At least 1 of them contains text you redacted; Kivora could not tell for "
         "the "
         "others. " +
             readers +
             " Details: bookmark titles: object 7 (page 1); form tooltips: a direct entry [not readable as "
             "text]; "
             "annotation descriptions: object 12 (page 2)."},
        {"notes",
         noted,
         {true, 2},
         "This file still contains text in places Kivora did not remove: 1 bookmark title. At least 2 of "
         "them "
         "contain text you redacted; Kivora could not tell for the others. Some of the document could not be "
         "inspected for these. " +
             readers +
             " Details: bookmark titles: object 7 (page 1); not inspected: the outline tree is too deep."},
        {"notes only",
         notes_only,
         {false, 0},
         "Kivora could not finish checking this file for bookmark titles, form tooltips, tag titles and "
         "annotation "
         "descriptions, which it does not remove. Some of the document could not be inspected for these. " +
             readers +
             " Details: not inspected: the structure tree could not be read; not inspected: a page could not "
             "be "
             "read."},
    };
    // Compares whole optionals, so a row that expects no text fails if any text comes back, and
    // the other way round.
    for (const Case& c : cases)
        EXPECT_EQ(inspect::labels_check_text(c.sweep, c.count), c.text) << c.what;

    // Covers the plural verb with an exact count: "3 of them contain" against "1 of them contains"
    // in the table. The full stop right after "redacted" rules out the lower-bound form, which
    // goes on with a semicolon.
    const std::optional<std::string> three = inspect::labels_check_text(bookmarks(3), {false, 3});
    ASSERT_TRUE(three);
    EXPECT_NE(three->find(" 3 of them contain text you redacted. "), std::string::npos);
}

// Up to twenty entries are listed for a category and the rest are counted. With 25 bookmarks,
// objects 100 to 119 are named and 25 - 20 = 5 remain, giving "+5 more". At exactly 20 the list
// ends without such a tail.
TEST(VerifyOutputTexts, LabelDetailsListTwentyPerCategory) {
    struct Case {
        std::uint32_t count;
        const char* tail;
    };
    const Case cases[] = {
        {20, "object 118, object 119."},
        {21, "object 119, +1 more."},
        {25, "object 119, +5 more."},
    };
    for (const Case& c : cases) {
        // One exact match is enough to have the text produced. With a count of {false, 0} these
        // readable bookmarks would give no text and there would be no list to examine.
        const std::optional<std::string> text = inspect::labels_check_text(bookmarks(c.count), {false, 1});
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->ends_with(c.tail)) << *text;
        // Object 120 is the twenty-first entry, present in the sweeps of 21 and 25, so finding it
        // would mean that the limit had slipped by one.
        EXPECT_EQ(text->find("object 120"), std::string::npos) << *text;
    }
}

// Stands for removed text that could be read in full. The sweeps passed along with it are written
// by hand, so nothing is searched for this word in the wording tests; what matters is that no
// removed character is counted as unreadable.
NeedleSet readable_needles() {
    return labels_test::needles_of({"Quarrington"});
}

// Builds one place where removed text was found. A hit without an object is shown as "trailer"
// followed by its location, one with an object as "object 9 /Info/Author". The in_metadata flag
// steers the wording: it separates metadata the user chose to keep from other places.
MetadataHit hit(std::string location, std::optional<std::uint32_t> object, std::optional<std::uint32_t> page,
                bool in_metadata) {
    MetadataHit h;
    h.location = std::move(location);
    if (object) h.object = saprel::ObjectId{*object, 0};
    h.page = page;
    h.in_document_metadata = in_metadata;
    return h;
}

TEST(VerifyOutputTexts, StringsText) {
    const std::string tools =
        "PDF readers and text tools can show it. Remove it in the source document and redact again.";
    // Expected whenever the sweep carries a note, that is, when it stopped early or skipped
    // something. It stands before the advice on tools.
    const std::string unfinished =
        "Kivora could not finish checking the rest of this file for text you redacted, "
        "so it may appear in more places.";
    const NeedleSet needles = readable_needles();
    // Carries a count of unreadable glyphs and no readable text. Such a set cannot be matched
    // against the strings, so a sweep without hits proves nothing for it.
    NeedleSet unreadable;
    unreadable.textless_glyphs = 4;
    NeedleSet both_unreadable;
    both_unreadable.textless_glyphs = 1;
    both_unreadable.whole_drawings = 2;

    // No hits, but 12 strings looked at. The number is of no interest when the removed text was
    // readable, and is quoted in the details when some of it was not.
    MetadataSweep clean;
    clean.strings_checked = 12;
    MetadataSweep metadata_only;
    metadata_only.hits = {hit("/Info/Title", std::nullopt, std::nullopt, true)};
    MetadataSweep mixed;
    // One hit in kept metadata and one elsewhere. Both are counted in the "2 places", and the
    // second is enough to move the text from the short metadata wording to the general one.
    mixed.hits = {hit("/Info/Author", 9, std::nullopt, true), hit("/A/D (name)", 14, 3, false)};
    MetadataSweep unfinished_sweep;
    unfinished_sweep.note = "the sweep reached 2,000,000 strings";
    // Left at its defaults, without hits, note or checked strings: a file that had nothing in
    // which removed text could survive.
    MetadataSweep nothing_checked;
    // The same single metadata hit as above plus a note, to show that the note alone changes the
    // wording. The short form would suggest that turning one option off solves everything, which
    // cannot be said of a sweep that did not finish.
    MetadataSweep metadata_with_note = metadata_only;
    metadata_with_note.note = "an XMP stream could not be read";

    // The needles and the sweep are pointers because null is a case of its own: nothing was
    // removed, so there is nothing to look for and no text is expected.
    struct Case {
        const char* what;
        const NeedleSet* needles;
        const MetadataSweep* sweep;
        std::optional<std::string> text;
    };
    // The rows follow the order in which the wording is decided. Hits that all lie in kept
    // metadata, with no note, get the short form. Any other hit, or a note, gets the general form,
    // even with 0 places. Without hits or a note, unreadable removed text fails the check, but
    // only if strings were there to check.
    const std::vector<Case> cases = {
        {"nothing removed", nullptr, nullptr, std::nullopt},
        {"no hit", &needles, &clean, std::nullopt},
        {"only kept metadata", &needles, &metadata_only,
         "Text you redacted is still in the document metadata you asked Kivora to keep (1 place). Redact "
         "again "
         "with \"Preserve document metadata\" turned off to remove it. Details: trailer /Info/Title."},
        {"metadata and elsewhere", &needles, &mixed,
         "Text you redacted still appears in 2 places in this file that Kivora did not remove, such as a "
         "page "
         "label, a layer name, a link target name or a document property. " +
             tools +
             " Some of it is in the document metadata you asked Kivora to keep; redacting again with "
             "\"Preserve "
             "document metadata\" turned off removes that part. Details: object 9 /Info/Author; object 14 "
             "/A/D "
             "(name) (page 3)."},
        {"unfinished without hits", &needles, &unfinished_sweep,
         "Text you redacted still appears in 0 places in this file that Kivora did not remove, such as a "
         "page "
         "label, a layer name, a link target name or a document property. " +
             unfinished + " " + tools + " Details: not checked: the sweep reached 2,000,000 strings."},
        {"a note keeps metadata hits in the general form", &needles, &metadata_with_note,
         "Text you redacted still appears in 1 place in this file that Kivora did not remove, such as a page "
         "label, a layer name, a link target name or a document property. " +
             unfinished + " " + tools +
             " Some of it is in the document metadata you asked Kivora to keep; redacting again with "
             "\"Preserve "
             "document metadata\" turned off removes that part. Details: trailer /Info/Title; not checked: "
             "an XMP "
             "stream could not be read."},
        {"unreadable removed text", &unreadable, &clean,
         "Some of the text you redacted could not be read, so Kivora could not check whether it still "
         "appears "
         "elsewhere in this file. Remove it in the source document if it may appear in a bookmark, link, "
         "page "
         "label or document property. Details: 4 removed character(s) in a font that does not say what they "
         "are; 12 strings were checked for the readable part only."},
        {"both kinds unreadable", &both_unreadable, &clean,
         "Some of the text you redacted could not be read, so Kivora could not check whether it still "
         "appears "
         "elsewhere in this file. Remove it in the source document if it may appear in a bookmark, link, "
         "page "
         "label or document property. Details: 1 removed character(s) in a font that does not say what they "
         "are; 2 drawing(s) removed whole whose text could not be read; 12 strings were checked for the "
         "readable "
         "part only."},
        {"unreadable but nothing checked", &unreadable, &nothing_checked, std::nullopt},
    };
    // The name of the row goes into the failure message, since the long texts alone make it hard
    // to tell which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(inspect::strings_check_text(c.needles, c.sweep), c.text) << c.what;
}

// The limit of twenty holds for hits too. Objects 100 to 122 are supplied, 119 is the last one
// named, and 23 - 20 = 3 are left for the tail. The opening sentence still counts all 23, so the
// limit shortens the details and not the total.
TEST(VerifyOutputTexts, StringsDetailsListTwentyHits) {
    const NeedleSet needles = readable_needles();
    MetadataSweep many;
    for (std::uint32_t i = 0; i < 23; ++i)
        many.hits.push_back(hit("/T", 100 + i, std::nullopt, false));
    const std::optional<std::string> text = inspect::strings_check_text(&needles, &many);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("Text you redacted still appears in 23 places")) << *text;
    EXPECT_TRUE(text->ends_with("object 119 /T; +3 more.")) << *text;
    EXPECT_EQ(text->find("object 120"), std::string::npos);
}

// Covers the three outcomes: nothing hidden gives no text, hidden objects are counted and listed,
// and a configuration that cannot be read replaces the list.
TEST(VerifyOutputTexts, HiddenLayers) {
    inspect::OptionalContentFindings none;
    EXPECT_EQ(inspect::hidden_layers_check_text(none), std::nullopt);
    inspect::OptionalContentFindings hidden;
    // Each finding pairs a number with an object id. Only the id reaches the text, as "16 0" for
    // object 16 of generation 0.
    hidden.hidden = {{0, {16, 0}}, {1, {21, 0}}};
    EXPECT_EQ(
        inspect::hidden_layers_check_text(hidden),
        "2 optional-content layer(s) or membership dictionaries hidden by default (objects: 16 0, 21 0)");
    // Any configuration problem is reported as such, even beside a partial list.
    inspect::OptionalContentFindings broken = hidden;
    // The hidden list from the copy is still filled in. The expected text quotes neither that list
    // nor this reason, just the fixed sentence.
    broken.error = "/D is not a dictionary";
    EXPECT_EQ(inspect::hidden_layers_check_text(broken),
              "optional-content layer configuration is unparseable");
}

// Replacement text can sit in three places: a dictionary of the document, a stream other than page
// content, and the page content itself. Each has its own wording, and content that cannot be
// decoded counts as a failure too, since its absence cannot be shown.
TEST(VerifyOutputTexts, SemanticText) {
    const std::string form_dict = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>";
    // The /ActualText stands in the properties of a BDC operator inside the form's own stream, so
    // neither the page content nor a look at the dictionaries would reveal it.
    BaseDoc in_form;
    in_form.objects = {Obj(12, form_dict, "/Span << /ActualText (x) >> BDC EMC")};
    in_form.page_extra = "/XObject << /X 12 0 R >>";
    // The string opened by the parenthesis is never closed, so it runs to the end of the stream.
    // Nothing set here refers to object 12 from the page, yet it must be reported: the check may
    // not depend on the page leading it to the stream.
    BaseDoc broken_form;
    broken_form.objects = {Obj(12, form_dict, "BT (unclosed Tj ET")};
    BaseDoc on_page;
    on_page.content = "/P << /Alt (secret) >> BDC BT /F1 12 Tf 72 700 Td (Keep) Tj ET EMC";
    // DP marks a single point and has no closing EMC. It carries properties just as BDC does, so a
    // check that looked at BDC alone would miss this /E.
    BaseDoc point;
    point.content = "BT /F1 12 Tf 72 700 Td (a) Tj /P << /E (x) >> DP ET";
    // The closing parenthesis has no opening one, which makes the page content impossible to
    // decode as operators.
    BaseDoc broken_page;
    broken_page.content = "BT /F1 12 Tf ) Tj ET";
    BaseDoc in_dict;
    in_dict.objects = {Obj(12, "<< /Type /StructElem /Alt (a picture of Jo) >>")};

    struct Case {
        const char* what;
        BaseDoc doc;
        std::optional<std::string> text;
    };
    // A stream is named by its object and generation, "(12, 0)", and a page by its number counted
    // from 1. BDC and DP on a page share one wording, so the two page rows expect the same text.
    const std::vector<Case> cases = {
        {"clean", BaseDoc{}, std::nullopt},
        {"document dictionary", in_dict,
         "a document dictionary still carries a string-shaped /ActualText, /Alt, or /E"},
        {"form stream", in_form,
         "a Form XObject, pattern, or Type3 glyph stream ((12, 0)) still carries an inline BDC/DP "
         "/ActualText, "
         "/Alt, or /E payload"},
        {"page BDC", on_page, "page 1 still carries an inline BDC/DP /ActualText, /Alt, or /E payload"},
        {"page DP", point, "page 1 still carries an inline BDC/DP /ActualText, /Alt, or /E payload"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(inspect::semantic_text_check(hidden_test::load(c.doc)), c.text) << c.what;

    // The two undecodable files stand outside the table because their texts go on with a reason in
    // parentheses. Only the fixed part up to the bracket is compared, so the decoder's own message
    // can change without breaking the test.
    const std::optional<std::string> form = inspect::semantic_text_check(hidden_test::load(broken_form));
    ASSERT_TRUE(form);
    EXPECT_TRUE(
        form->starts_with("content-bearing stream (12, 0) could not be decoded to prove it carries no "
                          "inline semantic-text payload ("))
        << *form;
    const std::optional<std::string> page = inspect::semantic_text_check(hidden_test::load(broken_page));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->starts_with(
        "page 1 content could not be decoded to prove it carries no inline semantic-text payload ("))
        << *page;
}

// --- Whole runs over files.

class VerifyOutputFiles : public kivora_testing::ChildFolderTest {
protected:
    // The base class supplies the folder these tests write to, along with the helpers for placing
    // files and scripts in it. The name given here labels that folder.
    VerifyOutputFiles() : ChildFolderTest("kivora-verify") {}

    // Writes the bytes exactly as built. Tests that depend on an odd structure, such as a second
    // revision or a wrong /Length, need this, because a pass through qpdf would rewrite it.
    std::filesystem::path file(const std::string& name, const std::string& bytes) { return put(name, bytes); }

    // The file as the engine's final write leaves it (qpdf, object streams, recompressed).
    std::filesystem::path qpdf_written(const std::string& name, const std::string& bytes) {
        // The input goes under a name of its own beside the result, so that qpdf does not read and
        // write the same path.
        const std::filesystem::path edited = file(name + ".edited.pdf", bytes);
        const std::filesystem::path final_path = dir_ / name;
        auto written = redaction_core::qpdf::qpdf_final_write(settings_, edited, final_path, "1.7");
        EXPECT_TRUE(written.has_value()) << (written ? "" : written.error().message);
        return final_path;
    }

    // Runs the verification with errors turned into test failures. After an error the caller gets
    // an empty report and goes on, since EXPECT does not stop a test. Callers must therefore check
    // the size of a list before indexing it, or use at(), which throws instead of reading past the
    // end.
    inspect::VerificationReport verify(const std::filesystem::path& path,
                                       std::vector<RegionInput> regions = {},
                                       std::vector<RemovedGlyph> removed = {}) {
        auto report = inspect::verify_output(path, regions, removed, settings_, {});
        EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().message);
        return report ? std::move(*report) : inspect::VerificationReport{};
    }

    std::string tool(const std::string& program, std::vector<std::string> args) {
        return hidden_test::run_tool(program, std::move(args));
    }

    // One set of qpdf settings, taken from the environment, serves both the final write and the
    // verification. A test that needs a failing qpdf builds its own settings instead of changing
    // these.
    redaction_core::qpdf::QpdfSettings settings_ = redaction_core::qpdf::qpdf_settings_from_env();
};

// Collects the kinds whose check has a failure text, in report order. Comparing the result with an
// empty list asserts that no check failed, and a mismatch shows which ones did.
std::vector<HiddenCheckKind> failed_kinds(const inspect::VerificationReport& report) {
    std::vector<HiddenCheckKind> kinds;
    for (const inspect::HiddenCheck& check : report.hidden_checks)
        if (check.failure) kinds.push_back(check.kind);
    return kinds;
}

// Every report must hold one entry per kind, in the order of the kinds, even when nothing failed.
// The lookups by static_cast<std::size_t>(kind) rest on this.
void expect_kind_order(const inspect::VerificationReport& report) {
    // A failed ASSERT leaves just this helper, not the test that called it. A test that goes on to
    // index the list needs a size check of its own.
    ASSERT_EQ(report.hidden_checks.size(), inspect::kHiddenCheckCount);
    for (std::size_t k = 0; k < report.hidden_checks.size(); ++k)
        EXPECT_EQ(report.hidden_checks[k].kind, static_cast<HiddenCheckKind>(k));
}

// Pages count from 0 here, while the messages count from 1. The corner x, y is the lower left one
// and y grows upward, as in PDF page space: a region at y 695 with height 20 covers text whose
// baseline is at 700.
RegionInput region(double x, double y, double w, double h, std::uint64_t page = 0) {
    RegionInput r;
    r.page = page;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}

// Describes one removed piece: the bytes that were in the content stream and the text they stood
// for, or no text if the font did not say. The rectangle is the same for each piece, even for
// regions placed elsewhere, so it is region_index that ties a piece to its region's verdict.
RemovedGlyph removed_code(std::string code, std::optional<std::string> text, std::uint64_t region_index = 0) {
    RemovedGlyph g;
    g.code = std::move(code);
    g.text = std::move(text);
    g.rect = {300, 100, 310, 112};
    g.region_index = region_index;
    return g;
}

// The baseline for the other whole runs: a plain file, written as the engine leaves it, must pass
// every check. A check that raised false alarms would show here first.
TEST_F(VerifyOutputFiles, CleanQpdfWrittenTextFileVerifiesClean) {
    BaseDoc d;
    d.content = "BT /F1 12 Tf 72 700 Td (Quarterly figures for the board) Tj ET";
    const std::filesystem::path path = qpdf_written("clean.pdf", hidden_test::pdf_of(d));
    // The tools agree that the file is plain: one page of text, no damage, no metadata, no attachment.
    EXPECT_NE(tool("qpdf", {"--check", path.string()}).find("No syntax or stream encoding errors"),
              std::string::npos);
    EXPECT_NE(tool("pdftotext", {path.string(), "-"}).find("Quarterly figures"), std::string::npos);
    EXPECT_NE(tool("pdfdetach", {"-list", path.string()}).find("0 embedded files"), std::string::npos);

    // The region spans 300 to 350 across and 100 to 150 up, far from the text at 72, 700. Nothing
    // is drawn there, so its verdict must be empty.
    const inspect::VerificationReport report = verify(path, {region(300, 100, 50, 50)});
    expect_kind_order(report);
    // One entry per region, in the order given. An empty optional means that the region passed.
    EXPECT_EQ(report.regions, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(failed_kinds(report), std::vector<HiddenCheckKind>{});
    EXPECT_TRUE(report.scope_notes.empty());
    EXPECT_TRUE(report.metadata_absent);

    // No regions: an empty list, and the checks still run.
    const inspect::VerificationReport none = verify(path);
    EXPECT_TRUE(none.regions.empty());
    expect_kind_order(none);
}

// One way in which information can stay in a file unseen, with the check that must catch it and
// the outside tool that proves it is there.
struct Channel {
    const char* what;
    BaseDoc doc;
    HiddenCheckKind kind;
    std::string tool;
    std::vector<std::string> tool_args; // the file's path is appended
    std::string tool_shows;             // what the tool's output must contain
};

// Adds the given entries to the catalog and the page and keeps the default page content, so the
// extra entries and objects are the one thing that sets the file apart from a plain one.
BaseDoc doc_with(std::string catalog, std::string page, std::vector<Obj> objects) {
    BaseDoc d;
    d.catalog_extra = std::move(catalog);
    d.page_extra = std::move(page);
    d.objects = std::move(objects);
    return d;
}

// Each row plants a single channel. The page is object 3, which is why the thumbnail row asks
// mutool for that object and the bookmark points to 3 0 R. The planted objects start at 10, clear
// of the ones the base document uses.
std::vector<Channel> one_channel_files() {
    BaseDoc actual_text;
    // The drawn words and the /ActualText differ on purpose. pdftotext can print "Quarrington"
    // only by taking the replacement text, because the drawn text is "Keep this text".
    actual_text.content = "/Span << /ActualText (Jonathan Quarrington) >> BDC BT /F1 12 Tf 72 700 Td (Keep "
                          "this text) Tj ET EMC";
    // Each tool shows the channel: mutool the objects, pdfdetach the attachment, and pdftotext the
    // /ActualText, which poppler extracts in place of the drawn text.
    return {
        {"bookmark",
         doc_with("/Outlines 10 0 R", "",
                  {Obj(10, "<< /Type /Outlines /First 11 0 R /Last 11 0 R /Count 1 >>"),
                   Obj(11, "<< /Title (Chapter on Quarrington) /Parent 10 0 R /Dest [3 0 R /Fit] >>")}),
         HiddenCheckKind::Labels,
         "mutool",
         {"show", "", "outline"},
         "Chapter on Quarrington"},
        {"attachment",
         doc_with("/Names << /EmbeddedFiles << /Names [(notes.txt) 10 0 R] >> >>", "",
                  {Obj(10, "<< /Type /Filespec /F (notes.txt) /UF (notes.txt) /EF << /F 11 0 R >> >>"),
                   Obj(11, "<< /Type /EmbeddedFile >>", "private notes")}),
         HiddenCheckKind::EmbeddedFiles,
         "pdfdetach",
         {"-list"},
         "notes.txt"},
        {"open action",
         doc_with("/OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >>", "", {}),
         HiddenCheckKind::DocumentActions,
         "mutool",
         {"show", "", "Root"},
         "/OpenAction"},
        {"thumbnail",
         doc_with("", "/Thumb 10 0 R",
                  {Obj(10, "<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", "A")}),
         HiddenCheckKind::Thumbnails,
         "mutool",
         {"show", "", "3"},
         "/Thumb"},
        {"comment",
         doc_with("", "/Annots [10 0 R]",
                  {Obj(10, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (call me) >>")}),
         HiddenCheckKind::CommentAnnotations,
         "mutool",
         {"show", "", "10"},
         "/Subtype /Text"},
        {"signer",
         doc_with(
             "", "",
             {Obj(10, "<< /Type /Sig /Name (Jonathan Quarrington) /ByteRange [0 0 0 0] /Contents <00> >>")}),
         HiddenCheckKind::SignatureIdentity,
         "mutool",
         {"show", "", "10"},
         "Jonathan Quarrington"},
        {"hidden layer",
         doc_with("/OCProperties << /OCGs [10 0 R] /D << /OFF [10 0 R] >> >>", "",
                  {Obj(10, "<< /Type /OCG /Name (Hidden layer) >>")}),
         HiddenCheckKind::HiddenLayers,
         "mutool",
         {"show", "", "Root"},
         "/OCProperties"},
        {"actual text", actual_text, HiddenCheckKind::SemanticText, "pdftotext", {"", "-"}, "Quarrington"},
    };
}

// Puts the path where a tool's arguments leave it empty, else appends it.
std::vector<std::string> with_path(std::vector<std::string> args, const std::string& path) {
    // Replaces the first empty argument and returns at once, so the path goes in a single time.
    // For mutool the path thus lands between "show" and the object asked for, while {"-list"} has
    // no gap and gets the path at its end. The arguments are taken by value, so the table row
    // keeps its gap.
    for (std::string& arg : args) {
        if (arg.empty()) {
            arg = path;
            return args;
        }
    }
    args.push_back(path);
    return args;
}

// Only the check that belongs to the channel is examined, so a row does not claim that the other
// checks stay silent for its file.
TEST_F(VerifyOutputFiles, OneChannelFilesFailTheirCheck) {
    for (const Channel& c : one_channel_files()) {
        const std::filesystem::path path = file(std::string(c.what) + ".pdf", hidden_test::pdf_of(c.doc));
        // The tool is asked first. If it cannot see the channel, the file itself is wrong, and the
        // message says so instead of blaming the engine.
        EXPECT_NE(tool(c.tool, with_path(c.tool_args, path.string())).find(c.tool_shows), std::string::npos)
            << c.what << ": the oracle does not see the channel";
        // No removed glyphs are passed, and the bookmark row must fail all the same. With nothing
        // to compare against, a label cannot be cleared, unlike in OneBookmarkLabelsText, where a
        // known removed word is looked for and not found.
        const inspect::VerificationReport report = verify(path, {region(300, 100, 50, 50)});
        expect_kind_order(report);
        // Repeated from expect_kind_order, whose own ASSERT cannot stop this test. Without it, the
        // lookup on the next line could read past the end of an empty report.
        ASSERT_EQ(report.hidden_checks.size(), inspect::kHiddenCheckCount);
        const inspect::HiddenCheck& check = report.hidden_checks[static_cast<std::size_t>(c.kind)];
        EXPECT_TRUE(check.failure.has_value()) << c.what;
        // A failure with the ambiguity sentence would mean that the file could not be read, not
        // that the channel was found. Using that sentence as the fallback makes a missing failure
        // fail here too, without reading an empty optional.
        EXPECT_NE(check.failure.value_or(kAmbiguity), kAmbiguity) << c.what;
        // A hidden channel is the business of its own check. The region lies over empty paper and
        // must still pass.
        EXPECT_EQ(report.regions, (std::vector<std::optional<std::string>>{std::nullopt})) << c.what;
    }
}

// Follows one removed name that survives in two places outside the page content, and checks how
// the strings check, the region verdict and the scope notes each report it.
TEST_F(VerifyOutputFiles, MetadataAndFormValues) {
    BaseDoc d;
    d.trailer_extra = "/Info 10 0 R";
    d.catalog_extra = "/AcroForm << /Fields [11 0 R] >>";
    d.page_extra = "/Annots [11 0 R]";
    // Object 11 is a form field and its widget in one, listed in both /Fields and /Annots. That
    // gives its hit a page, shown as "(page 1)". Its rectangle at 400, 400 lies outside the
    // region, so geometry plays no part in the verdict.
    d.objects = {Obj(10, "<< /Title (Jonathan Quarrington) >>"),
                 Obj(11, "<< /FT /Tx /T (name) /V (Jonathan Quarrington) /Type /Annot /Subtype /Widget "
                         "/Rect [400 400 500 420] /P 3 0 R >>")};
    const std::filesystem::path path = file("metadata.pdf", hidden_test::pdf_of(d));
    EXPECT_NE(tool("pdfinfo", {path.string()}).find("Jonathan Quarrington"), std::string::npos);
    EXPECT_NE(tool("pdfinfo", {path.string()}).find("AcroForm"), std::string::npos);

    // The removed name survives in the kept metadata and in the field: the strings check finds both, and the
    // byte search finds the removed bytes.
    const inspect::VerificationReport report =
        verify(path, {region(300, 100, 50, 50)}, {removed_code("Quarrington", "Quarrington")});
    EXPECT_FALSE(report.metadata_absent);
    // The note is information and not a failure: the value of a form field has no position that
    // could be tested against a region, so it is counted here instead.
    EXPECT_EQ(
        report.scope_notes,
        std::vector<std::string>{"1 form-field value(s) exist that are not geometrically testable against "
                                 "redaction regions; document-wide recoverability is out of this "
                                 "verification's scope"});
    // Nothing is drawn in the region, yet it fails, because the bytes removed from it can still be
    // found in the file.
    EXPECT_EQ(report.regions,
              (std::vector<std::optional<std::string>>{std::string("removed text recoverable in output")}));
    const auto& strings =
        report.hidden_checks.at(static_cast<std::size_t>(HiddenCheckKind::RedactedTextInStrings));
    ASSERT_TRUE(strings.failure);
    // The title is kept metadata and the field value is not, so the general wording applies and
    // both are counted.
    EXPECT_TRUE(strings.failure->starts_with("Text you redacted still appears in 2 places"))
        << *strings.failure;
    // /Info is an object of its own in this file, so the title is reported as "object 10 /Title"
    // and not under "trailer". The field name in /T does not hold the removed word and must not be
    // listed.
    EXPECT_TRUE(strings.failure->ends_with("Details: object 10 /Title; object 11 /V (page 1)."))
        << *strings.failure;
}

// Runs the same file twice with different removed words. This shows that a readable bookmark fails
// the check for what it says and not for being there.
TEST_F(VerifyOutputFiles, OneBookmarkLabelsText) {
    BaseDoc d;
    d.catalog_extra = "/Outlines 6 0 R";
    d.objects = {Obj(6, "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>"),
                 Obj(7, "<< /Title (Chapter one) /Parent 6 0 R /Dest [3 0 R /XYZ 0 792 0] >>")};
    const std::filesystem::path path = file("bookmark.pdf", hidden_test::pdf_of(d));
    EXPECT_NE(tool("mutool", {"show", path.string(), "outline"}).find("Chapter one"), std::string::npos);

    // The removed word is nowhere in the file: a bookmark that does not hold it fails nothing.
    const inspect::VerificationReport report =
        verify(path, {region(300, 100, 50, 50)}, {removed_code("Zebra", "Zebra")});
    EXPECT_EQ(report.regions, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(failed_kinds(report), std::vector<HiddenCheckKind>{});

    // The same bookmark holding the removed word is counted.
    const inspect::VerificationReport matched =
        verify(path, {region(300, 100, 50, 50)}, {removed_code("Chapter", "Chapter")});
    // Taken with at(), which throws if the run failed and left an empty report, so no size check
    // is needed first.
    const auto& labels = matched.hidden_checks.at(static_cast<std::size_t>(HiddenCheckKind::Labels));
    ASSERT_TRUE(labels.failure);
    EXPECT_NE(labels.failure->find(" 1 of them contains text you redacted. "), std::string::npos)
        << *labels.failure;
}

// A region can fail for two reasons but has room for one text. Text that renders inside it is the
// more direct finding and must win over the search for removed bytes.
TEST_F(VerifyOutputFiles, GeometricReasonBeatsRemovedBytes) {
    BaseDoc d;
    d.content = "BT /F1 12 Tf 72 700 Td (Keep this text) Tj ET";
    const std::filesystem::path path = file("text.pdf", hidden_test::pdf_of(d));
    // Region 0 lies over the drawn text, region 1 over empty paper; both regions' removed bytes occur in
    // the file.
    const inspect::VerificationReport report =
        verify(path, {region(70, 695, 100, 20), region(300, 100, 50, 50)},
               {removed_code("Keep this", "Keep this", 0), removed_code("this text", "this text", 1)});
    // Asserted first, because both entries are read by index below.
    ASSERT_EQ(report.regions.size(), 2u);
    // Region 0 covers 70 to 170 across and 695 to 715 up, which takes in the start of the line at
    // 72, 700. Its removed bytes "Keep this" are in the file as well, so both reasons apply and
    // the geometric one must be given.
    ASSERT_TRUE(report.regions[0]);
    EXPECT_TRUE(report.regions[0]->starts_with("extractable text renders into the region ("))
        << *report.regions[0];
    // Region 1 has nothing drawn in it, so the removed bytes are the one reason left.
    EXPECT_EQ(report.regions[1], "removed text recoverable in output");
}

// qpdf writes a string that holds control bytes as hex digits: two-byte codes that survive away from their
// region are found in that form, and only from a byte boundary of a hex string.
TEST_F(VerifyOutputFiles, RemovedTwoByteCodesAreFoundAsHexStrings) {
    BaseDoc d;
    // The reference from the catalog keeps object 10 reachable. qpdf leaves out objects that
    // nothing refers to when it rewrites a file, and the string would be gone from the output that
    // is searched.
    d.catalog_extra = "/Kept 10 0 R";
    d.objects = {{10, "<< /Private (\\000S\\000E\\000C\\000R) >>"}};
    const std::filesystem::path path = file("codes.pdf", hidden_test::pdf_of(d));
    // Confirms that qpdf does write the string as hex. If it chose the literal form, the rest of
    // the test would not exercise the search for hex digits.
    ASSERT_NE(
        tool("qpdf", {"--qdf", "--object-streams=disable", path.string(), "-"}).find("<0053004500430052>"),
        std::string::npos);
    // The length is given because the first byte is zero: built from a plain C string, the value
    // would be empty. The six bytes have the digits 005300450043, which match the file's string
    // from its first digit.
    const std::string codes("\0S\0E\0C", 6);
    // 05 30 04 50 04 30: its digits stand in the string's, but half a byte in.
    const std::string shifted("\x05"
                              "0"
                              "\x04"
                              "P"
                              "\x04"
                              "0",
                              6);
    // Three regions over empty paper, one removed code each: bytes that are in the string, bytes
    // that match half a byte in, and bytes that are not there. The verdicts must come out
    // separately, so a find for region 0 may not spill over to the others.
    const inspect::VerificationReport report =
        verify(path, {region(300, 100, 50, 50), region(300, 200, 50, 50), region(300, 300, 50, 50)},
               {removed_code(codes, "SEC", 0), removed_code(shifted, std::nullopt, 1),
                removed_code(std::string("\0X\0Y\0Z", 6), "XYZ", 2)});
    ASSERT_EQ(report.regions.size(), 3u);
    EXPECT_EQ(report.regions[0], "removed text recoverable in output");
    EXPECT_EQ(report.regions[1], std::nullopt);
    EXPECT_EQ(report.regions[2], std::nullopt);
}

// The removed glyphs' codes stand again in the page's text. Where another font's glyphs read other text
// with those codes, they are not the removed text: the region passes, and no warning says the text stays.
// Where the glyphs read the removed text, the copy excuses the region only when a reader sees it.
TEST_F(VerifyOutputFiles, RemovedCodesCountOnlyAsTheTextTheyRead) {
    // Codes "Jane" of a font that drew them as "Quix".
    std::vector<RemovedGlyph> removed;
    // Pairs the letters by position, so code "J" was drawn as "Q" and "a" as "u". One glyph is
    // made per letter, which means that the word has to be put together from several glyphs before
    // it can be compared.
    const std::string codes = "Jane";
    const std::string texts = "Quix";
    for (std::size_t k = 0; k < codes.size(); ++k)
        removed.push_back(removed_code(codes.substr(k, 1), texts.substr(k, 1)));
    // Codes "Quix" of a font that drew them as themselves.
    std::vector<RemovedGlyph> same;
    for (const char c : std::string("Quix"))
        same.push_back(removed_code(std::string(1, c), std::string(1, c)));
    // The verdict is the region's expected text. The flag says whether the report must also note
    // that the removed text is still page text.
    struct Case {
        const char* what;
        std::string content;
        const std::vector<RemovedGlyph>* removed;
        std::optional<std::string> verdict;
        bool note;
    };
    // "Janet" holds the bytes of "Jane", but they read as "Jane" and not as "Quix", so the region
    // passes without a note. A visible "Quixote" passes with one. The others hide that copy: text
    // mode 3 paints nothing, "1 g" fills in white, x = 700 starts off the page, the later black
    // box covers 60 to 260 by 690 to 720, and size 0.05 is too small to see.
    const std::vector<Case> cases = {
        {"other text", "BT /F1 12 Tf 72 700 Td (Janet Smith) Tj ET", &removed, std::nullopt, false},
        {"seen copy", "BT /F1 12 Tf 72 700 Td (Quixote) Tj ET", &same, std::nullopt, true},
        {"invisible copy", "BT /F1 12 Tf 3 Tr 72 700 Td (Quixote) Tj ET", &same,
         "removed text recoverable in output", false},
        {"white copy", "1 g BT /F1 12 Tf 72 700 Td (Quixote) Tj ET", &same,
         "removed text recoverable in output", false},
        {"copy off the page", "BT /F1 12 Tf 700 700 Td (Quixote) Tj ET", &same,
         "removed text recoverable in output", false},
        {"copy under a box", "BT /F1 12 Tf 72 700 Td (Quixote) Tj ET 0 g 60 690 200 30 re f", &same,
         "removed text recoverable in output", false},
        {"tiny copy", "BT /F1 0.05 Tf 72 700 Td (Quixote) Tj ET", &same, "removed text recoverable in output",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseDoc d;
        d.content = c.content;
        // The same name is used for each row, so each round overwrites the file of the last one.
        // The report is read before the next round begins.
        const std::filesystem::path path = file("codes.pdf", hidden_test::pdf_of(d));
        const inspect::VerificationReport report = verify(path, {region(300, 100, 50, 50)}, *c.removed);
        ASSERT_EQ(report.regions.size(), 1u);
        EXPECT_EQ(report.regions[0], c.verdict);
        // The note is searched for by its fixed middle part among all the notes, so other notes or
        // a different opening do not disturb the test.
        const bool noted =
            std::any_of(report.scope_notes.begin(), report.scope_notes.end(), [](const std::string& n) {
                return n.find("the text it removed is also page text on page 1") != std::string::npos;
            });
        // Checked in both directions. The note must be missing where the region fails, since the
        // failure already says that the text is recoverable, and where the codes read as other
        // text, since then nothing of it remains.
        EXPECT_EQ(noted, c.note);
    }
}

// Removed text that could not be read cannot be searched for. Whether that matters depends on the
// file: with strings in it the check must fail, as one of them might hold the text.
TEST_F(VerifyOutputFiles, UnreadableRemovedText) {
    // A file without a single string leaves nothing to check; one with strings cannot be proven clean.
    const std::filesystem::path stringless = file("stringless.pdf", hidden_test::pdf_of(BaseDoc{}));
    const inspect::VerificationReport none =
        verify(stringless, {region(300, 100, 50, 50)}, {removed_code("\x01\x02", std::nullopt)});
    EXPECT_EQ(failed_kinds(none), std::vector<HiddenCheckKind>{});

    BaseDoc d;
    // Two strings in private page data that no reader displays. They account for the "2 strings"
    // in the expected details.
    d.page_extra = "/PieceInfo << /App << /Private (two words) /Other (more words) >> >>";
    const std::filesystem::path path = file("text.pdf", hidden_test::pdf_of(d));
    const inspect::VerificationReport report =
        verify(path, {region(300, 100, 50, 50)}, {removed_code("\x01\x02", std::nullopt)});
    const auto& strings =
        report.hidden_checks.at(static_cast<std::size_t>(HiddenCheckKind::RedactedTextInStrings));
    ASSERT_TRUE(strings.failure);
    // One removed glyph with a code of two bytes counts as 1 character, so the number in the
    // details counts glyphs and not bytes.
    EXPECT_TRUE(strings.failure->starts_with("Some of the text you redacted could not be read"))
        << *strings.failure;
    EXPECT_TRUE(strings.failure->ends_with("Details: 1 removed character(s) in a font that does not say what "
                                           "they are; 2 strings were checked for "
                                           "the readable part only."))
        << *strings.failure;
}

// A one-page file whose stream object 9 (referenced by nothing) runs past its /Length: its objects cannot
// all be read unambiguously. With `update`, a second revision follows.
std::string ambiguous_file(bool update) {
    // The builder writes the bytes as given and does not correct them. That is what lets the wrong
    // /Length below reach the file.
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3,
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font "
                 "<< /F1 5 0 R >> >> >>");
    b.add_stream(4, "<< >>", "BT /F1 12 Tf 72 700 Td (Keep this text) Tj ET");
    b.add_object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // The data "hello" has five bytes against a /Length of 4. A reader that trusts the length and
    // one that looks for endstream disagree on where the stream ends, and that is the ambiguity
    // wanted here.
    b.add_object(9, "<< /Length 4 >>\nstream\nhello\nendstream");
    b.end_xref_table("<< /Root 1 0 R >>");
    // Defines object 4 a second time and closes a second cross-reference section, so the file
    // keeps both the old and the new page content.
    if (update) {
        b.add_stream(4, "<< >>", "BT /F1 12 Tf 72 700 Td (Keep) Tj ET");
        b.end_xref_table("<< /Root 1 0 R >>");
    }
    return b.bytes();
}

// When the objects cannot be read with certainty, nothing that depends on them may pass. The doubt
// lies in an object the page does not use, and it still affects the whole report.
TEST_F(VerifyOutputFiles, AmbiguousObjectGraph) {
    const std::filesystem::path path = file("ambiguous.pdf", ambiguous_file(false));
    const inspect::VerificationReport report =
        verify(path, {region(300, 100, 50, 50), region(310, 100, 50, 50)});
    // Both regions lie over empty paper and would pass in a sound file. Each must carry the
    // sentence, so no region looks verified.
    EXPECT_EQ(report.regions, (std::vector<std::optional<std::string>>{kAmbiguity, kAmbiguity}));
    expect_kind_order(report);
    for (const inspect::HiddenCheck& check : report.hidden_checks) {
        // The search for earlier revisions does not depend on reading the objects. It can still
        // give a real answer, and this file has a single revision.
        if (check.kind == HiddenCheckKind::IncrementalRevisions) {
            EXPECT_EQ(check.failure, std::nullopt);
        } else {
            EXPECT_EQ(check.failure, kAmbiguity) << inspect::hidden_check_name(check.kind);
        }
    }
    // The file has no /Info, but its absence cannot be vouched for when the objects were not read
    // with certainty, so the flag must stay false.
    EXPECT_FALSE(report.metadata_absent);
}

TEST_F(VerifyOutputFiles, EarlierRevision) {
    // mutool sees the link to the earlier section; qpdf's rewrite of the same document is one revision.
    for (const bool ambiguous : {false, true}) {
        std::string bytes;
        if (ambiguous) {
            bytes = ambiguous_file(true);
        } else {
            kivora_testing::PdfBuilder b;
            b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
            b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
            b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
            b.end_xref_table("<< /Root 1 0 R >>");
            // Only the page size changes in the second section. The first version of object 3
            // stays in the file, which is the leftover the check is about.
            b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
            b.end_xref_table("<< /Root 1 0 R >>");
            bytes = b.bytes();
        }
        const std::filesystem::path path = file(ambiguous ? "two-ambiguous.pdf" : "two.pdf", bytes);
        EXPECT_NE(tool("mutool", {"show", path.string(), "trailer"}).find("/Prev"), std::string::npos);
        const inspect::VerificationReport report = verify(path);
        ASSERT_EQ(report.hidden_checks.size(), inspect::kHiddenCheckCount);
        const auto& revisions =
            report.hidden_checks[static_cast<std::size_t>(HiddenCheckKind::IncrementalRevisions)];
        ASSERT_TRUE(revisions.failure) << ambiguous;
        // Even for the ambiguous file the text must be the check's own finding and not the general
        // sentence, or the report would hide that an older version is present.
        EXPECT_NE(*revisions.failure, kAmbiguity);
        const auto& thumbnails = report.hidden_checks[static_cast<std::size_t>(HiddenCheckKind::Thumbnails)];
        // Thumbnails stand in for the checks that do need the objects. Neither file has a
        // thumbnail, so this check fails for the ambiguous one alone.
        EXPECT_EQ(thumbnails.failure.has_value(), ambiguous);

        if (!ambiguous) {
            // Puts the same bytes through the final write. qpdf writes just the current objects
            // into a new file, so the link to the earlier section is gone and the report must come
            // back clean.
            const std::filesystem::path flat = qpdf_written("flat.pdf", bytes);
            EXPECT_EQ(tool("mutool", {"show", flat.string(), "trailer"}).find("/Prev"), std::string::npos);
            EXPECT_EQ(failed_kinds(verify(flat)), std::vector<HiddenCheckKind>{});
        }
    }
}

// A verification that could not run must return an error and not a report, or the caller might
// take an empty report for a pass. The three causes stay distinguishable: the file system, the
// load and qpdf.
TEST_F(VerifyOutputFiles, Failures) {
    // A missing file: the system's own text.
    auto missing = inspect::verify_output(dir_ / "missing.pdf", {}, {}, settings_, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(redaction_core::engine_error_display(missing.error()), "io error: No such file or directory");

    // Not a PDF: the load's error, as a verification that could not run.
    auto junk = inspect::verify_output(file("junk.pdf", "this is not a PDF"), {}, {}, settings_, {});
    ASSERT_FALSE(junk);
    // The kind tells the caller that the verification itself could not run. Of the message, just
    // the prefix is compared, because the rest is the loader's own wording.
    EXPECT_EQ(junk.error().kind, redaction_core::EngineErrorKind::Verify);
    EXPECT_TRUE(junk.error().message.starts_with("reload output: ")) << junk.error().message;

    // qpdf fails: its error is passed on unchanged.
    const std::filesystem::path path = file("text.pdf", hidden_test::pdf_of(BaseDoc{}));
    redaction_core::qpdf::QpdfSettings failing;
    // A small shell script stands in for qpdf. It prints to standard error and exits with status
    // 2, so the failure does not depend on how the real program treats a damaged file.
    failing.program = script("qpdf-fails", "#!/bin/sh\necho 'damaged' >&2\nexit 2\n");
    // Runs the failing program directly to obtain the error it produces. Comparing with this
    // result, instead of a text written here, shows that verify_output passes the error on without
    // rewording it.
    auto expanded = redaction_core::qpdf::qpdf_expand_to_stdout(failing, path);
    ASSERT_FALSE(expanded);
    auto failed = inspect::verify_output(path, {}, {}, failing, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), expanded.error());
}

} // namespace

} // namespace verify_output_test
