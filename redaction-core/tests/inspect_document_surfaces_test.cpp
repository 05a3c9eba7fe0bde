// Metadata, signer identity, comment, action and thumbnail inspections.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine_hidden_support.hpp"
#include "inspect_test_docs.hpp"
#include "qpdf_test_support.hpp"
#include "redaction_core/engine/hidden_content.hpp"
#include "redaction_core/inspect/comment_annotations.hpp"
#include "redaction_core/inspect/document_actions.hpp"
#include "redaction_core/inspect/metadata_inspection.hpp"
#include "saprel/writer.hpp"

namespace redaction_core::inspect::inspect_document_surfaces_test {
namespace {

using hidden_test::BaseDoc;
using hidden_test::Obj;
using inspect_test::Doc;

// Turns an inspection result into one comparable string, so a table row can expect either an exact
// message or "none" for an empty optional. The sentinel works because no message expected in these
// tests is itself "none".
std::string text_or_none(const std::optional<std::string>& text) {
    return text.value_or("none");
}

// Each row puts one kind of trace into an otherwise plain document. A dangling or empty /Info
// counts as a trace just like a filled one, because the check is about the entry being there and
// not about what it holds.
TEST(MetadataInspection, AnyTraceOfMetadataCounts) {
    struct Case {
        const char* what;
        BaseDoc doc;
        // Expected result of metadata_absent_check: true means no trace was found, so a row that
        // carries a trace expects false.
        bool absent;
    };
    // Objects 10 and 11 are mostly referenced by nothing, so these rows hold only if the check
    // goes through every object and the trailer instead of following the catalog. The nested row
    // hides the key in a dictionary within a dictionary within an array, and its value 0 does not
    // matter. The last row differs from the stream rows in having no stream data: a bare
    // dictionary of /Type /Metadata is no metadata stream, and /Metadata stands there as a value.
    const std::vector<Case> cases = {
        {"plain", BaseDoc{}, true},
        {"/Info to an empty dictionary", Doc().objs({Obj(10, "<< >>")}).trailer("/Info 10 0 R"), false},
        {"/Info to a missing object", Doc().trailer("/Info 10 0 R"), false},
        {"nested /Metadata key", Doc().objs({Obj(10, "<< /A [1 << /B << /Metadata 0 >> >>] >>")}), false},
        {"metadata stream without key", Doc().objs({Obj(10, "<< /Type /Metadata /Subtype /XML >>", "<x/>")}),
         false},
        {"metadata stream type through a reference",
         Doc().objs({Obj(10, "<< /Type 11 0 R >>", "<x/>"), Obj(11, "/Metadata")}), false},
        {"key only in the trailer", Doc().trailer("/Extra << /Metadata 4 0 R >>"), false},
        {"/Metadata as a value is not a key", Doc().objs({Obj(10, "<< /Type /Metadata >>")}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(metadata_absent_check(hidden_test::load(c.doc)), c.absent);
    }
}

// Ties the engine's removal to the inspection: whatever the check can find, remove_metadata must
// be able to take out. Object 12 refers to the stream but nothing refers to object 12, so a
// removal that only followed references from the catalog would leave the stream behind.
TEST(MetadataInspection, EngineRemovalLeavesNothingTheCheckFinds) {
    // A metadata stream whose /Type is given by reference, reachable only from an orphan.
    saprel::PdfDocument doc = hidden_test::load(Doc().objs(
        {Obj(10, "<< /Type 11 0 R /Subtype /XML >>", "<x/>"), Obj(11, "/Metadata"), Obj(12, "[10 0 R]")}));
    // Shows that the check sees the trace first; without this the final expectation would also
    // hold for a document in which nothing had been recognised.
    EXPECT_FALSE(metadata_absent_check(doc));
    engine::remove_metadata(doc);
    EXPECT_TRUE(metadata_absent_check(doc));
}

// The whole message is compared, so a change to its wording, to the object number or to the order
// of the listed keys fails here.
TEST(SignatureIdentity, FirstSignatureDictionaryWithIdentityKeys) {
    struct Case {
        const char* what;
        BaseDoc doc;
        std::string expected;
    };
    // A signature without identity keys gives "none", and so does a font, whose /Name is no
    // identity. A dictionary with no /Type is still recognised by its /ByteRange and /Contents,
    // and is reported under the object that encloses it, here the field 13. Object 99 does not
    // exist, so that row expects the hedged wording instead of silence. Keys are listed in the
    // inspection's own order: /M stands before /Name in object 14, yet the message reads "/Name,
    // /M".
    const std::vector<Case> cases = {
        {"none", Doc().objs({Obj(14, "<< /Type /Sig /Filter /Adobe.PPKLite >>")}), "none"},
        {"confirmed",
         Doc().objs(
             {Obj(14, "<< /Type /Sig /M (D:2024) /Contents <00> /Name (Jo Q) /ByteRange [0 1 2 3] >>")}),
         "signature object 14 still carries /Name, /M"},
        {"inline value of a field, no /Type",
         Doc().objs({Obj(13, "<< /FT /Sig /V << /ByteRange [0 1 2 3] /Contents <00> /Reason (ok) >> >>")}),
         "signature object 13 still carries /Reason"},
        {"unresolvable /Type", Doc().objs({Obj(15, "<< /Type 99 0 R /Location (Perth) /ContactInfo (x) >>")}),
         "object 15 may be a signature dictionary (its /Type does not resolve, so it could not be "
         "classified) and "
         "carries /ContactInfo, /Location; it was left intact rather than stripped"},
        {"font with /Name", Doc().objs({Obj(15, "<< /Type /Font /Name /F9 >>")}), "none"},
        {"trailer", Doc().trailer("/Extra << /Type /DocTimeStamp /M (D:2024) >>"),
         "signature dictionary in the document trailer (no object id) still carries /M"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text_or_none(inspect_signature_identity(hidden_test::load(c.doc))), c.expected);
    }
}

// The wording shows which pass made the finding: the pass over the objects names an object number
// and writes the subtype with its slash, the pass over the pages names a page number and writes it
// without one.
TEST(CommentInspection, WholeGraphThenPages) {
    struct Case {
        const char* what;
        BaseDoc doc;
        std::string expected;
    };
    // A comment that is an object of its own is found whether or not a page lists it, while one
    // written inline in an /Annots array has no number of its own and is reported by page.
    // Whatever cannot be resolved gives a message and not "none", since "none" stands for proven
    // absence: a missing /Subtype, the dangling 99 0 R, or /Annots 7. A link is not a comment,
    // even without /Type /Annot.
    const std::vector<Case> cases = {
        {"none", BaseDoc{}, "none"},
        {"unlisted sticky note",
         Doc().objs({Obj(30, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (x) >>")}),
         "a /Text markup annotation survives in the document (object 30), reachable through the object graph "
         "whether or not it is listed in a page's /Annots"},
        {"link without /Type",
         Doc().page("/Annots [30 0 R]").objs({Obj(30, "<< /Subtype /Link /Rect [0 0 1 1] >>")}), "none"},
        {"subtype by reference", Doc().objs({Obj(30, "<< /Subtype 31 0 R >>"), Obj(31, "/Ink")}),
         "a /Ink markup annotation survives in the document (object 30), reachable through the object graph "
         "whether or not it is listed in a page's /Annots"},
        {"annotation without subtype", Doc().objs({Obj(30, "<< /Type /Annot /Rect [0 0 1 1] >>")}),
         "object 30 declares /Type /Annot but its /Subtype cannot be resolved to a name, so it cannot be "
         "proven "
         "not to be a comment annotation"},
        {"inline comment on a page", Doc().page("/Annots [<< /Subtype /Highlight /Rect [0 0 1 1] >>]"),
         "page 1 still carries a Highlight markup annotation"},
        {"unresolvable entry on a page", Doc().page("/Annots [99 0 R]"),
         "page 1 carries an annotation whose /Subtype could not be resolved to a name, so it cannot be "
         "proven "
         "not to be a comment"},
        {"/Annots not an array", Doc().page("/Annots 7"),
         "page 1 /Annots could not be resolved to an array, so the absence of comment annotations cannot be "
         "proven"},
        {"/Annots in its own object",
         Doc().page("/Annots 30 0 R").objs({Obj(30, "[<< /Subtype /Squiggly >>]")}),
         "page 1 still carries a Squiggly markup annotation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text_or_none(inspect_comment_annotations(hidden_test::load(c.doc))), c.expected);
    }
}

// Runs two searches over the same documents: the full inspection, whose text is compared, and the
// link-tolerant one, which gives only a yes or no.
TEST(ActionInspection, CatalogThenWholeGraph) {
    // Shared by the rows found in the whole-graph pass, because this message names no object or
    // page.
    const std::string survives =
        "a document-wide /AA additional-actions dictionary or action-shaped /A survives";
    struct Case {
        const char* what;
        BaseDoc doc;
        std::string expected;
        bool link_tolerant; // link_tolerant_action_search over the objects and the trailer
    };
    // Catalog findings come first and have their own texts; they leave link_tolerant false, as
    // that search answers to /AA and /A and not to /OpenAction or /Names. Among the rows expecting
    // `survives`, only the plain /URI link is tolerated. Adding /Next to a script, or making the
    // link launch a program, turns the flag true again. A /GoTo within the document is no finding
    // in either search, unless something is chained to it. An empty /AA is enough to count, but an
    // /A without /S is not an action.
    const std::vector<Case> cases = {
        {"none", BaseDoc{}, "none", false},
        // Opening at a page of the document runs nothing and reaches nothing outside it.
        {"open at a destination", Doc().cat("/OpenAction [3 0 R /Fit]"), "none", false},
        {"open through a go-to action", Doc().cat("/OpenAction << /S /GoTo /D [3 0 R /Fit] >>"), "none",
         false},
        {"open with a script", Doc().cat("/OpenAction << /S /JavaScript /JS (app.alert\\(1\\)) >>"),
         "catalog still carries an /OpenAction document-open action", false},
        {"open through a go-to with a chained script",
         Doc().cat("/OpenAction << /S /GoTo /D [3 0 R /Fit] /Next << /S /JavaScript /JS (x) >> >>"),
         "catalog still carries an /OpenAction document-open action", false},
        {"open a named destination in another file",
         Doc().cat("/OpenAction << /S /GoToR /F (x.pdf) /D (a) >>"),
         "catalog still carries an /OpenAction document-open action", false},
        {"bookmark and link moving within the document",
         Doc()
             .cat("/Outlines 31 0 R")
             .page("/Annots [30 0 R]")
             .objs({Obj(30, "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A << /S /GoTo /D (intro) >> >>"),
                    Obj(31, "<< /Type /Outlines /First 32 0 R /Last 32 0 R /Count 1 >>"),
                    Obj(32, "<< /Title (Intro) /Parent 31 0 R /A 33 0 R >>"),
                    Obj(33, "<< /S /GoTo /D [3 0 R /XYZ 0 0 0] >>")}),
         "none", false},
        {"bookmark opening another file",
         Doc().objs({Obj(30, "<< /Title (Other) /A << /S /GoToR /F (other.pdf) /D [0 /Fit] >> >>")}),
         survives, true},
        {"bookmark launching a program",
         Doc().objs({Obj(30, "<< /Title (Run) /A << /S /Launch /F (x.exe) >> >>")}), survives, true},
        {"document JavaScript", Doc().cat("/Names << /JavaScript << /Names [] >> >>"),
         "catalog still carries a /Names /JavaScript name tree", false},
        {"names not a dictionary", Doc().cat("/Names 3"),
         "catalog /Names could not be resolved to a dictionary", false},
        {"page additional actions", Doc().page("/AA << /O << /S /JavaScript /JS (x) >> >>"), survives, true},
        {"link to an address",
         Doc()
             .page("/Annots [30 0 R]")
             .objs({Obj(30, "<< /Type /Annot /Subtype /Link /A << /S /URI /URI (https://e.x) >> >>")}),
         survives, false},
        {"link with a chained action",
         Doc()
             .page("/Annots [30 0 R]")
             .objs({Obj(30, "<< /Subtype /Link /A << /S /URI /URI (u) /Next 31 0 R >> >>"),
                    Obj(31, "<< /S /JavaScript /JS (x) >>")}),
         survives, true},
        {"link to a launch action",
         Doc().objs({Obj(30, "<< /Subtype /Link /A 31 0 R >>"), Obj(31, "<< /S /Launch /F (x.exe) >>")}),
         survives, true},
        {"indirect name as /S",
         Doc().objs({Obj(30, "<< /Subtype /Widget /A << /S 31 0 R >> >>"), Obj(31, "/JavaScript")}), survives,
         true},
        {"/A without /S is no action", Doc().objs({Obj(30, "<< /A << /D [3 0 R /Fit] >> >>")}), "none",
         false},
        {"trailer", Doc().trailer("/Extra << /AA << >> >>"), survives, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const saprel::PdfDocument doc = hidden_test::load(c.doc);
        EXPECT_EQ(text_or_none(inspect_document_actions(doc)), c.expected);
        // Built once from the loaded document and handed to each search below, so it has to come
        // from this same document, before the first search.
        const ActionIdSets sets = action_id_sets(doc);
        // The trailer is not among doc.objects, so it is searched separately; without this the
        // "trailer" row would come out false.
        bool tolerant = link_tolerant_action_search(doc.trailer, sets, doc);
        // One hit in any object settles the answer, and the short circuit then skips the search of
        // the remaining objects.
        for (const auto& [id, object] : doc.objects)
            tolerant = tolerant || link_tolerant_action_search(object, sets, doc);
        EXPECT_EQ(tolerant, c.link_tolerant);
    }
}

// The number in the message is the position in the page tree counted from one, not an object
// number: the thumbnail hangs on object 21, the third entry of /Kids, hence "page 3".
TEST(ThumbnailInspection, PageNumbersFromOne) {
    BaseDoc d;
    d.kids = "[3 0 R 20 0 R 21 0 R]";
    // Kept equal to the number of entries in `kids`, so that the page tree is consistent and the
    // walk can finish.
    d.page_count = 3;
    d.objects = {Obj(20, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"),
                 Obj(21, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Thumb 22 0 R >>"),
                 Obj(22, "<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", "x")};
    EXPECT_EQ(text_or_none(inspect_thumbnails(hidden_test::load(d))),
              "page 3 still carries a /Thumb thumbnail image");
    EXPECT_EQ(text_or_none(inspect_thumbnails(hidden_test::load(BaseDoc{}))), "none");
    // When the walk fails, neither inspection may answer "none", since a page it never reached
    // could hold a thumbnail or a comment. The comment inspection gets as far as the page walk
    // here because no object of this document is a comment.
    BaseDoc broken;
    broken.kids = "[3 0 R 3 0 R]"; // a page met twice: the strict walk gives up
    broken.page_count = 2;
    EXPECT_EQ(text_or_none(inspect_thumbnails(hidden_test::load(broken))),
              "the page tree could not be fully read, so thumbnails cannot be ruled out");
    EXPECT_EQ(text_or_none(inspect_comment_annotations(hidden_test::load(broken))),
              "the page tree could not be fully read, so comment annotations cannot be ruled out");
}

// One file carrying every surface: the inspections find each one where pdfinfo and qpdf show it, and
// find none after the engine's removal steps, when the tools no longer show them either.
class DocumentSurfacesOracle : public qpdf_test::QpdfFixture {};

// The three stages depend on each other: outside tools confirm that the input really shows each
// surface, the inspections must report the same ones, and after removal and saving both must find
// nothing.
TEST_F(DocumentSurfacesOracle, FoundWhereToolsSeeThemAndGoneAfterRemoval) {
    BaseDoc d;
    d.catalog_extra = "/Metadata 10 0 R /OpenAction 11 0 R";
    d.page_extra = "/Thumb 12 0 R /Annots [13 0 R]";
    d.trailer_extra = "/Info 14 0 R";
    // Objects 10 to 14 hang on the catalog, the page or the trailer through the entries set above.
    // Object 15, the signature, is referenced by nothing, so it also tests that orphans are
    // inspected and stripped.
    d.objects = {
        Obj(10, "<< /Type /Metadata /Subtype /XML >>",
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-"
            "syntax-ns#'><rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>Quarterly"
            "</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>"),
        Obj(11, "<< /S /JavaScript /JS (app.alert(1)) >>"),
        Obj(12, "<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", "x"),
        Obj(13, "<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /Contents (note) >>"),
        Obj(14, "<< /Author (Jo Quarrington) >>"),
        Obj(15, "<< /Type /Sig /Name (Jo Quarrington) /ByteRange [0 0 0 0] /Contents <00> >>")};
    const auto input = write_file("input.pdf", hidden_test::pdf_of(d));
    // The title stands only in the XMP stream, so finding it proves that the tool read object 10.
    // The plain call below prints the /Info author instead, which covers object 14.
    EXPECT_NE(hidden_test::run_tool("pdfinfo", {"-meta", input.string()}).find("Quarterly"),
              std::string::npos);
    EXPECT_NE(hidden_test::run_tool("pdfinfo", {input.string()}).find("Jo Quarrington"), std::string::npos);
    // The JSON covers what pdfinfo is not asked about. qpdf writes text strings with a "u:"
    // prefix, and the last pattern leaves out the closing quote so that it matches the start of
    // the name.
    const std::string json = hidden_test::run_tool("qpdf", {"--json", input.string()});
    for (const char* shown :
         {"\"/Thumb\"", "\"/OpenAction\"", "\"/Subtype\": \"/Text\"", "\"/Name\": \"u:Jo"})
        EXPECT_NE(json.find(shown), std::string::npos) << shown;

    // Loaded from the file on disk, so the inspections judge the same bytes the tools have just
    // read.
    saprel::PdfDocument doc = hidden_test::load(read_file(input));
    EXPECT_FALSE(metadata_absent_check(doc));
    EXPECT_EQ(text_or_none(inspect_signature_identity(doc)), "signature object 15 still carries /Name");
    EXPECT_NE(text_or_none(inspect_comment_annotations(doc)), "none");
    EXPECT_EQ(text_or_none(inspect_document_actions(doc)),
              "catalog still carries an /OpenAction document-open action");
    EXPECT_EQ(text_or_none(inspect_thumbnails(doc)), "page 1 still carries a /Thumb thumbnail image");

    // Each call answers one of the five inspections above and changes `doc` in place. All of them
    // have to run before save_document, or the cleaned file would still carry the surface.
    engine::remove_metadata(doc);
    engine::remove_comment_annotations(doc);
    engine::strip_signature_identity(doc);
    engine::remove_thumbnails(doc);
    engine::remove_actions(doc);
    saprel::Bytes out;
    // An assertion that stops the test, because everything below reads the saved bytes.
    ASSERT_TRUE(saprel::save_document(doc, out).has_value());
    const std::string bytes(out.begin(), out.end());
    const auto cleaned = write_file("cleaned.pdf", bytes);
    EXPECT_EQ(hidden_test::run_tool("pdfinfo", {"-meta", cleaned.string()}).find("Quarterly"),
              std::string::npos);
    EXPECT_EQ(hidden_test::run_tool("pdfinfo", {cleaned.string()}).find("Jo Quarrington"), std::string::npos);
    // Looks for the same patterns that matched in the input's JSON, so their absence here reflects
    // the removal and not a pattern that never matches.
    const std::string cleaned_json = hidden_test::run_tool("qpdf", {"--json", cleaned.string()});
    for (const char* gone : {"\"/Thumb\"", "\"/OpenAction\"", "\"/Subtype\": \"/Text\"", "\"/Name\": \"u:Jo"})
        EXPECT_EQ(cleaned_json.find(gone), std::string::npos) << gone;

    // Parsed again from the saved bytes instead of reusing `doc`, so that the result covers what
    // the writer put into the file and not just the state in memory.
    const saprel::PdfDocument reread = hidden_test::load(bytes);
    EXPECT_TRUE(metadata_absent_check(reread));
    EXPECT_EQ(text_or_none(inspect_signature_identity(reread)), "none");
    EXPECT_EQ(text_or_none(inspect_comment_annotations(reread)), "none");
    EXPECT_EQ(text_or_none(inspect_document_actions(reread)), "none");
    EXPECT_EQ(text_or_none(inspect_thumbnails(reread)), "none");
}

} // namespace
} // namespace redaction_core::inspect::inspect_document_surfaces_test
