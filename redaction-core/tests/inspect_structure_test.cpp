/*
 * Checks the structural inspections on small in-memory PDFs, from attachments, comments and
 * scripts to earlier revisions, stray definitions and text that no page draws. Most tests are
 * tables: each row builds a document, loads it and compares the results. Numeric states use 0 for
 * nothing to report; for attachments and comments 1 is a plain finding and 2 a document that
 * cannot be settled, while for active content 1 is a mere web link and 2 a script or another
 * action.
 */
#include "redaction_core/inspect/structure_inspections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_hidden_support.hpp"
#include "inspect_test_docs.hpp"
#include "redaction_core/inspect/comment_annotations.hpp"
#include "redaction_core/inspect/object_walks.hpp"
#include "testing/pdf_builder.hpp"

namespace redaction_core::inspect::inspect_structure_test {
namespace {

using hidden_test::BaseDoc;
using hidden_test::Obj;
using inspect_test::Doc;
using saprel::ObjectId;

// The attachment rows spell the name out as kivora-audit.json, so they hold only while the
// constant has that value.
const std::vector<std::string> kAudit = {kAuditAttachmentName};

TEST(StructureInspections, PieceInfo) {
    EXPECT_TRUE(piece_info_absent(hidden_test::load(BaseDoc{})));
    // The key counts even with a null value, so the check looks for the entry and not for content
    // in it.
    EXPECT_FALSE(piece_info_absent(hidden_test::load(Doc().cat("/PieceInfo null"))));
    saprel::PdfDocument no_catalog = hidden_test::load(BaseDoc{});
    // The catalog is reached through /Root; with that entry gone there is nothing to search, and
    // the answer is "absent" instead of a failure.
    no_catalog.trailer.remove("Root");
    EXPECT_TRUE(piece_info_absent(no_catalog));
}

TEST(StructureInspections, OptionalContentSentence) {
    OptionalContentFindings findings;
    EXPECT_EQ(optional_content_message(findings), OptionalContentMessage{});
    findings.error = "cyclic visibility expression";
    EXPECT_EQ(optional_content_message(findings),
              (OptionalContentMessage{OptionalContentKind::unparsed,
                                      "optional-content layer configuration could not be parsed"}));
    // The 17 items are objects 11 to 27, with 26 and 27 of kind 1. Both kinds go into one count,
    // and 16 are named, so object 27 becomes "and 1 more".
    for (std::uint32_t i = 1; i <= 17; ++i)
        findings.hidden.push_back({i > 15 ? 1u : 0u, ObjectId{i + 10, 0}});
    // The error is still set here. Hidden layers decide the kind, and the error only adds the
    // closing clause, which must vanish once it is reset below.
    const OptionalContentMessage message = optional_content_message(findings);
    EXPECT_EQ(message.kind, OptionalContentKind::hidden);
    EXPECT_EQ(
        message.text,
        "17 optional-content layer(s) or membership dictionaries hidden by default (objects: 11 0, 12 0, 13 "
        "0, "
        "14 0, 15 0, 16 0, 17 0, 18 0, 19 0, 20 0, 21 0, 22 0, 23 0, 24 0, 25 0, 26 0, and 1 more); the rest "
        "of the configuration could not be fully parsed");
    findings.error.reset();
    EXPECT_EQ(optional_content_message(findings).text.find("; the rest"), std::string::npos);
}

TEST(StructureInspections, AttachmentState) {
    const std::string own = "<< /Type /Filespec /F (kivora-audit.json) /EF << /F 11 0 R >> >>";
    const Obj stream(11, "<< /Type /EmbeddedFile >>", "{}");
    struct Case {
        const char* what;
        BaseDoc doc;
        std::uint8_t state;
    };
    // The allowed name excuses just one plain attachment. A second entry in the name tree, related
    // files under /RF, or another reachable file specification of that name (object 12, hung on
    // the page) gives 2. A different name gives 1, whether in the name tree or as an associated
    // file. A tree that loops between objects 10 and 12, a nameless file or a malformed /Names
    // must also end in 2.
    const std::vector<Case> cases = {
        {"nothing", BaseDoc{}, 0},
        {"own attachment allowed",
         Doc()
             .cat("/Names << /EmbeddedFiles << /Names [(kivora-audit.json) 10 0 R] >> >>")
             .objs({Obj(10, own), stream}),
         0},
        {"stray attachment",
         Doc()
             .cat("/Names << /EmbeddedFiles << /Names [(x.txt) 10 0 R] >> >>")
             .objs({Obj(10, "<< /F (x.txt) /EF << /F 11 0 R >> >>"), stream}),
         1},
        {"own name twice",
         Doc()
             .cat("/Names << /EmbeddedFiles << /Names [(kivora-audit.json) 10 0 R (kivora-audit.json) 10 0 "
                  "R] >> >>")
             .objs({Obj(10, own), stream}),
         2},
        {"own with related files",
         Doc()
             .cat("/Names << /EmbeddedFiles << /Names [(kivora-audit.json) 10 0 R] >> >>")
             .objs({Obj(10, "<< /F (kivora-audit.json) /EF << /F 11 0 R >> /RF 5 >>"), stream}),
         2},
        {"own name held by a second reachable filespec",
         Doc()
             .cat("/Names << /EmbeddedFiles << /Names [(kivora-audit.json) 10 0 R] >> >>")
             .page("/Extra 12 0 R")
             .objs({Obj(10, own), stream, Obj(12, own)}),
         2},
        {"stray associated file",
         Doc().page("/AF [10 0 R]").objs({Obj(10, "<< /F (x.txt) /EF << /F 11 0 R >> >>"), stream}), 1},
        {"associated file without a name", Doc().page("/AF [<< /EF << /F 11 0 R >> >>]").objs({stream}), 2},
        {"tree cycle",
         Doc()
             .cat("/Names << /EmbeddedFiles 10 0 R >>")
             .objs({Obj(10, "<< /Kids [12 0 R] >>"), Obj(12, "<< /Kids [10 0 R] >>")}),
         2},
        {"names not a dictionary", Doc().cat("/Names [1]"), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(attachment_state(hidden_test::load(c.doc), kAudit), c.state);
    }
}

TEST(StructureInspections, CommentStateAndUnknownSubtypes) {
    struct Case {
        const char* what;
        BaseDoc doc;
        std::uint8_t state;
        std::string unknown;
    };
    // The two results are independent: /Foo leaves the comment state at 0 but is reported as
    // unknown, and a /Type /Annot object without a subtype gives state 2 with no unknown subtype.
    // The /Caret note is on no page and still counts as a comment. In /F#FFo the escape #FF is one
    // byte that is not valid UTF-8, so the message carries the replacement character U+FFFD in its
    // place.
    const std::vector<Case> cases = {
        {"no annotations", BaseDoc{}, 0, "none"},
        {"only a link", Doc().page("/Annots [<< /Subtype /Link /Rect [0 0 1 1] >>]"), 0, "none"},
        {"a widget and a note",
         Doc().page("/Annots [<< /Subtype /Widget >> 10 0 R]").objs({Obj(10, "<< /Subtype /Text >>")}), 1,
         "none"},
        {"unlisted note", Doc().objs({Obj(10, "<< /Type /Annot /Subtype /Caret >>")}), 1, "none"},
        {"unknown subtype", Doc().page("/Annots [<< /Subtype /Foo >>]"), 0,
         "page 1 carries a /Foo annotation with no reviewed handling path in this codebase"},
        {"unknown subtype, invalid UTF-8", Doc().page("/Annots [<< /Subtype /F#FFo >>]"), 0,
         "page 1 carries a /F\xEF\xBF\xBDo annotation with no reviewed handling path in this codebase"},
        {"subtype unresolvable", Doc().page("/Annots [<< /Subtype 99 0 R >>]"), 2,
         "page 1 carries an annotation whose /Subtype could not be resolved to a name, so it cannot be ruled "
         "unrecognized"},
        {"annots not an array", Doc().page("/Annots (x)"), 2,
         "page 1 /Annots could not be resolved to an array, so unrecognized annotation subtypes cannot be "
         "ruled "
         "out"},
        {"declared annotation without subtype", Doc().objs({Obj(10, "<< /Type /Annot >>")}), 2, "none"},
        {"page tree incomplete", Doc().pages("[3 0 R 3 0 R]", 2), 2,
         "the page tree could not be fully read, so unrecognized annotation subtypes cannot be ruled out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const saprel::PdfDocument doc = hidden_test::load(c.doc);
        EXPECT_EQ(comment_state(doc), c.state);
        EXPECT_EQ(unknown_annotation_subtype(doc).value_or("none"), c.unknown);
    }
}

TEST(StructureInspections, ManyAnnotationsOnOnePage) {
    std::string annots = "/Annots [";
    // The unknown annotation comes after 10,000 links, so the right answer needs the whole array
    // read; an inspection that gave up at a limit on the way would miss it.
    for (int i = 0; i < 10000; ++i)
        annots += "<< /Subtype /Link /Rect [0 0 1 1] >> ";
    const saprel::PdfDocument doc = hidden_test::load(Doc().page(annots + "<< /Subtype /Foo >>]"));
    EXPECT_EQ(comment_state(doc), 0);
    EXPECT_EQ(unknown_annotation_subtype(doc).value_or("none"),
              "page 1 carries a /Foo annotation with no reviewed handling path in this codebase");
    EXPECT_EQ(inspect_comment_annotations(doc), std::nullopt);
}

TEST(StructureInspections, ActiveContentState) {
    struct Case {
        const char* what;
        BaseDoc doc;
        std::uint8_t state;
    };
    // For state 2 it is enough that an entry exists: the /JavaScript name tree here is an empty
    // dictionary. The field with a /ResetForm action is linked from nowhere in its row and is
    // still found, so the search is not limited to the page's annotations.
    const std::vector<Case> cases = {
        {"none", BaseDoc{}, 0},
        {"link to an address only",
         Doc().page("/Annots [<< /Subtype /Link /A << /S /URI /URI (https://e.x) >> >>]"), 1},
        // A go-to within the document runs nothing and reaches nothing outside it: no action at all.
        {"link within the document",
         Doc()
             .page("/Annots [<< /Subtype /Link /A 10 0 R >>]")
             .objs({Obj(10, "<< /S /GoTo /D [3 0 R /Fit] >>")}),
         0},
        {"open action", Doc().cat("/OpenAction << /S /JavaScript /JS (x) >>"), 2},
        {"document scripts", Doc().cat("/Names << /JavaScript 10 0 R >>").objs({Obj(10, "<< >>")}), 2},
        {"page actions", Doc().page("/AA << /C << /S /JavaScript /JS (x) >> >>"), 2},
        {"field action", Doc().objs({Obj(10, "<< /FT /Btn /A << /S /ResetForm >> >>")}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(active_content_state(hidden_test::load(c.doc)), c.state);
    }
}

TEST(StructureInspections, RevisionState) {
    const std::string single = hidden_test::pdf_of(BaseDoc{});
    EXPECT_EQ(inspect_revisions(single).state, kStateNone);
    EXPECT_FALSE(inspect_revisions(single).finding.has_value());

    kivora_testing::PdfBuilder updated;
    updated.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    updated.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    updated.end_xref_table("<< /Root 1 0 R >>");
    // Redefining object 2 after the first table and closing with a second one gives the file two
    // revisions, as an incremental update does. The older object 2 remains in the bytes.
    updated.add_object(2, "<< /Type /Pages /Kids [] /Count 0 /Changed true >>");
    updated.end_xref_table("<< /Root 1 0 R >>");
    const RevisionInspection earlier = inspect_revisions(updated.bytes());
    EXPECT_EQ(earlier.state, kStateFound);
    EXPECT_TRUE(earlier.finding.has_value());

    // Input that cannot be read gets a state of its own, so a failed check is not taken for a file
    // without earlier revisions.
    const RevisionInspection unreadable = inspect_revisions("not a pdf");
    EXPECT_EQ(unreadable.state, kStateUnproven);
    EXPECT_EQ(unreadable.finding, "file does not start with the %PDF- header");
}

// Bytes before the header are a part of the file no reader shows, unless they are only white space.
TEST(StructureInspections, BytesBeforeTheHeader) {
    const std::string single = hidden_test::pdf_of(BaseDoc{});
    const std::string mail = "From: Alice Example <alice@example.com>\r\n\r\n";
    // The white-space row gives its length, 7, because it holds a zero byte: built from the
    // literal alone, the string would stop after five characters.
    const struct {
        std::string name;
        std::string before;
        std::optional<std::string> surface;
    } cases[] = {
        {"none", "", std::nullopt},
        {"white space", std::string("\r\n \t\f\0\n", 7), std::nullopt},
        {"a mail header", mail, std::to_string(mail.size()) + " bytes before the file's %PDF- header"},
        {"one byte", "x", "1 bytes before the file's %PDF- header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytes_before_header(c.before + single), c.surface);
        // Prepending shifts the whole file while the offsets in its xref table stay as written.
        // The revision check must cope with that and must not take the leading bytes for an
        // earlier revision.
        EXPECT_FALSE(inspect_revisions(c.before + single).finding.has_value());
    }
}

TEST(StructureInspections, StrayObjectDefinitions) {
    using Body = void (*)(kivora_testing::PdfBuilder&);
    struct Case {
        const char* name;
        Body body;
        bool stray;
    };
    const std::vector<Case> cases = {
        {"every definition listed",
         [](kivora_testing::PdfBuilder& b) {
             // Object 3 is referenced by nothing, yet it is not stray: what counts is whether the
             // xref lists the definition, not whether something uses it.
             b.add_stream(3, "<< >>", "BT /F1 12 Tf 72 700 Td (Visible) Tj ET");
             b.end_xref_table("<< /Root 1 0 R >>");
         },
         false},
        // A writer replaced object 3 instead of appending an update: the old definition stays in the body.
        {"object defined twice, the first one unlisted",
         [](kivora_testing::PdfBuilder& b) {
             b.add_stream(3, "<< >>", "BT /F1 12 Tf 72 700 Td (John Smith) Tj ET");
             // The table lists one position for object 3, the later one, so the first definition
             // stays in the bytes without an entry.
             b.add_stream(3, "<< >>", "BT /F1 12 Tf 72 700 Td (Visible) Tj ET");
             b.end_xref_table("<< /Root 1 0 R >>");
         },
         true},
        {"object marked free with its bytes kept",
         [](kivora_testing::PdfBuilder& b) {
             b.add_stream(3, "<< >>", "BT /F1 12 Tf 72 700 Td (John Smith) Tj ET");
             b.delete_object(3);
             b.end_xref_table("<< /Root 1 0 R >>");
         },
         true},
        {"header text inside stream data, object stream, xref stream",
         [](kivora_testing::PdfBuilder& b) {
             // The data reads like the start of object 4. A search for header text that did not
             // skip stream data would report it.
             b.add_stream(3, "<< >>", "% 4 0 obj << >> endobj is only data here");
             // Object 6 has no header of its own because it is packed in object stream 5. A plain
             // xref table cannot list such objects, so this row ends with an xref stream.
             b.add_object_stream(5, {{6, "<< /Kept true >>"}});
             b.end_xref_stream(7, "<< /Root 1 0 R >>");
         },
         false},
    };
    for (const Case& c : cases) {
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
        c.body(b);
        const saprel::PdfDocument doc = hidden_test::load(b.bytes());
        EXPECT_EQ(stray_object_definition(b.bytes(), doc).has_value(), c.stray) << c.name;
    }
}

TEST(StructureInspections, UnreferencedObjects) {
    const std::string bomb = kivora_testing::deflate_bytes(std::string(kUnreferencedDecodeLimit + 1, 'a'));
    BaseDoc d;
    // For plain data, length and share decide: 15 printable characters are too few and 16 enough;
    // 16 of 18 is 88.9 percent and falls short, 18 of 20 is 90 percent and counts. Object 16 has
    // only 12 bytes but is listed because it draws text, and 17 because it is metadata. The font
    // program, the image and the DCT stream stay out although their data reads as text, and so
    // does the linearization dictionary with its title.
    d.objects = {
        Obj(10, "<< /Note (orphan text) >>"),
        Obj(11, "<< /Note 12 0 R >>"),                                   // a reference only
        Obj(13, "<< >>", std::string(15, 'x')),                          // 15 letters
        Obj(14, "<< >>", std::string(16, 'x')),                          // 16 letters
        Obj(15, "<< /Length1 40 >>", "Jonathan Quarrington Jonathan Q"), // a font program
        Obj(16, "<< >>", "BT (J) Tj ET"),                                // draws text
        Obj(17, "<< /Type /Metadata >>", "\x01\x02"),
        Obj(18, "<< /Subtype /Image /Width 1 /Height 1 >>", "Jonathan Quarrington Jonathan Q"),
        Obj(19, "<< /Filter /FlateDecode >>", bomb),
        Obj(20, "<< /Linearized 1 /Title (x) >>"),
        Obj(21, "<< /Filter /DCTDecode >>", "Jonathan Quarrington Jonathan Q"),
        Obj(22, "<< >>",
            std::string(16, 'x') + std::string(2, '\x01')), // 16 of 18 printable: below 90 percent
        Obj(23, "<< >>", std::string(18, 'x') + std::string(2, '\x01')), // 18 of 20: exactly 90 percent
        Obj(24, "<< /Extra (s) >>", ""),                                 // a string in its dictionary
        Obj(25, "[(in an array)]"),
    };
    // Object 26 holds a string just like object 10; only this reference from the page keeps it out
    // of the result.
    d.page_extra = "/Reached 26 0 R";
    d.objects.push_back(Obj(26, "<< /Note (reachable text) >>"));
    const UnreferencedObjects found = unreferenced_objects(hidden_test::load(d));
    EXPECT_EQ(found.text_objects,
              (std::vector<ObjectId>{{10, 0}, {14, 0}, {16, 0}, {17, 0}, {23, 0}, {24, 0}, {25, 0}}));
    // A stream past the decoding limit goes into a list of its own instead of passing as free of
    // text.
    EXPECT_EQ(found.oversized_streams, (std::vector<ObjectId>{{19, 0}}));
}

TEST(StructureInspections, UndrawnFormsAndPatternsThatHoldText) {
    const std::string form =
        "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
        ">> >> >>";
    const std::string text = "BT /F1 12 Tf 72 700 Td (Jonathan Quarrington) Tj ET";
    const auto text_form = [&](int num) { return Obj(num, form, text); };
    // A form that draws the form under /Fm1 (object 11) besides its own text.
    const Obj outer(
        10,
        "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
        "/XObject << /Fm1 11 0 R >> >> >>",
        text + " /Fm1 Do");
    // The sample string gives its length, 2, because its second byte is zero and would otherwise
    // end it.
    const Obj image(12,
                    "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8 >>",
                    std::string("\xff\x00", 2));
    struct Case {
        std::string name;
        BaseDoc doc;
        std::vector<ObjectId> expected;
    };
    // The page's content (when not empty), the entries of its /XObject resources, the other objects.
    const auto doc = [](std::string content, std::string xobjects, std::vector<Obj> objects) {
        BaseDoc d;
        // Empty content keeps the page content BaseDoc comes with, and the rows for a form that is
        // never drawn rely on that content not drawing it.
        if (!content.empty()) d.content = std::move(content);
        d.resources_extra = "/XObject << " + xobjects + " >>";
        d.objects = std::move(objects);
        return d;
    };
    BaseDoc in_appearance = doc("", "/Fm0 10 0 R", {text_form(10)});
    in_appearance.page_extra =
        "/Annots [<< /Type /Annot /Subtype /Stamp /Rect [0 0 10 10] /AP << /N 10 0 R >> >>]";
    BaseDoc in_soft_mask = doc("", "/Fm0 10 0 R", {text_form(10)});
    in_soft_mask.resources_extra += " /ExtGState << /G0 << /SMask << /S /Luminosity /G 10 0 R >> >> >>";
    const Obj pattern(
        13,
        "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 300 50] /XStep 300 "
        "/YStep 50 /Resources << /Font << /F1 5 0 R >> >> >>",
        text);
    BaseDoc in_patterns = doc("", "", {pattern});
    in_patterns.resources_extra = "/Pattern << /P0 13 0 R >>";
    // The resources stay the same, but the content now selects /P0 as the fill colour and fills a
    // rectangle; naming a pattern is not yet using it.
    BaseDoc painted = in_patterns;
    painted.content = "/Pattern cs /P0 scn 0 0 100 100 re f";
    // A stream is reported when resources name it, it holds text and no drawing reaches it. A Do
    // inside a form counts only if that form is drawn: with the outer form undrawn, 10 and 11 are
    // both listed, and once the page draws it neither is. /F#6d0 is /Fm0, since #6d is the letter
    // m. An annotation's appearance or a soft mask's group counts as use.
    const std::vector<Case> cases = {
        {"named, never drawn", doc("", "/Fm0 10 0 R", {text_form(10)}), {{10, 0}}},
        {"drawn by the page", doc("q /Fm0 Do Q", "/Fm0 10 0 R", {text_form(10)}), {}},
        {"drawn under the name written with an escape", doc("/F#6d0 Do", "/Fm0 10 0 R", {text_form(10)}), {}},
        {"never drawn, but draws only lines",
         doc("", "/Fm0 10 0 R", {Obj(10, form, "0 0 m 100 100 l S")}),
         {}},
        {"drawn only by a form that nothing draws",
         doc("", "/Fm0 10 0 R", {outer, text_form(11)}),
         {{10, 0}, {11, 0}}},
        {"drawn by a form the page draws", doc("/Fm0 Do", "/Fm0 10 0 R", {outer, text_form(11)}), {}},
        {"the page draws an image, the form stays undrawn",
         doc("/Im0 Do", "/Fm0 10 0 R /Im0 12 0 R", {text_form(10), image}),
         {{10, 0}}},
        {"also an annotation's appearance", in_appearance, {}},
        {"also the group of a soft mask", in_soft_mask, {}},
        {"page content that does not parse may draw it",
         doc("BT (unterminated", "/Fm0 10 0 R", {text_form(10)}),
         {}},
        {"a form nothing names is left to the unreferenced objects", doc("", "", {text_form(10)}), {}},
        {"a pattern named, never painted with", in_patterns, {{13, 0}}},
        {"a pattern painted with", painted, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(undrawn_text_streams(hidden_test::load(c.doc)), c.expected);
    }
}

} // namespace
} // namespace redaction_core::inspect::inspect_structure_test
