/*
 * Builds small PDF documents from object text, runs one removal step on each and checks which
 * objects, keys and references are left. The walk tests come first, because they fix how broken
 * name trees end and which entries they still yield. The removal tests share one pattern: an
 * object nothing else refers to disappears, while one still referred to stays in an emptied form
 * so that no reference dangles. Objects added by the tests start at 10; the checks reach the
 * catalog as object 1 and the page as object 3. Some steps build on each other, as links become
 * removable only after their actions are gone.
 */
#include "redaction_core/engine/hidden_content.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_hidden_support.hpp"
#include "saprel/walks.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_hidden_content_test {

namespace {

using namespace redaction_core::engine;
using hidden_test::BaseDoc;
using hidden_test::dict_of;
using hidden_test::load;
using hidden_test::Obj;
using saprel::ObjectId;
using saprel::PdfObject;

// Looks for generation 0 only, which is what the test documents use.
bool has_object(const saprel::PdfDocument& doc, std::uint32_t num) {
    return doc.objects.contains(ObjectId{num, 0});
}

// Success becomes an empty string, so a comparison with a non-empty message fails when the call
// unexpectedly succeeds.
std::string error_text(const std::expected<void, std::string>& outcome) {
    return outcome ? std::string() : outcome.error();
}

// Keeps the keys next to the outcome because a failed walk still hands back what it read before
// the error.
struct WalkResult {
    std::expected<void, std::string> outcome;
    std::vector<std::string> keys;
};

// Starts a fresh walk at depth 0 with nothing visited. The entries are filled while `r` is being
// initialised, so the keys can only be copied afterwards.
WalkResult walk_from(const saprel::PdfDocument& doc, const PdfObject& root) {
    std::set<ObjectId> visited;
    std::vector<NameTreeEntry> entries;
    WalkResult r{walk_name_tree(doc, root, 0, visited, entries), {}};
    for (const NameTreeEntry& e : entries)
        r.keys.push_back(e.key);
    return r;
}

// A chain of `levels` nodes 10, 11, ... each with one entry, the last without kids.
saprel::PdfDocument chain_doc(int levels) {
    // With two levels, object 10 is << /Names [(k0) 1] /Kids [11 0 R] >> and object 11 is <<
    // /Names [(k1) 1] >>. The number of keys read therefore equals the number of nodes visited.
    BaseDoc d;
    for (int i = 0; i < levels; ++i) {
        std::string body = "<< /Names [(k" + std::to_string(i) + ") 1] ";
        if (i + 1 < levels) body += "/Kids [" + std::to_string(11 + i) + " 0 R] ";
        d.objects.push_back({10 + i, body + ">>"});
    }
    return load(d);
}

TEST(NameTreeWalk, MalformedTreesGiveTheirErrorAndKeepEarlierEntries) {
    struct Case {
        const char* what;
        std::vector<Obj> objects; // the root is object 10
        std::string error;        // empty: success
        std::vector<std::string> keys;
    };
    // The keys show when each check happens. An odd /Names array yields nothing, so its length is
    // checked before any pair is read, while a bad key in the second pair leaves the first in
    // place. /Names must be a direct array, but kids may be references or inline dictionaries. The
    // byte 0xFF in the last case becomes U+FFFD, and its literal is split so that the B is not
    // read as part of the hex escape.
    const std::vector<Case> cases = {
        {"well formed with kids",
         {{10, "<< /Names [(a) 1 (b) 2] /Kids [11 0 R << /Names [(d) 4] >>] >>"},
          {11, "<< /Names [(c) 3] >>"}},
         "",
         {"a", "b", "c", "d"}},
        {"kids holding the node itself",
         {{10, "<< /Names [(a) 1] /Kids [11 0 R] >>"}, {11, "<< /Names [(b) 2] /Kids [10 0 R] >>"}},
         "cyclic name tree",
         {"a", "b"}},
        {"odd /Names", {{10, "<< /Names [(a) 1 (b)] >>"}}, "odd-length /Names array", {}},
        {"indirect /Names", {{10, "<< /Names 11 0 R >>"}, {11, "[(a) 1]"}}, "invalid /Names array", {}},
        {"name as key", {{10, "<< /Names [(a) 1 /b 2] >>"}}, "non-string name in name tree", {"a"}},
        {"kids not an array", {{10, "<< /Names [(a) 1] /Kids 5 >>"}}, "invalid /Kids array", {"a"}},
        {"kid not a dictionary",
         {{10, "<< /Kids [11 0 R 12 0 R] >>"}, {11, "<< /Names [(a) 1] >>"}, {12, "[1 2]"}},
         "invalid name-tree node",
         {"a"}},
        {"missing kid", {{10, "<< /Kids [99 0 R] >>"}}, "invalid name-tree node", {}},
        {"invalid UTF-8 key",
         {{10, "<< /Names [<41FF42> 1] >>"}},
         "",
         {"A\xEF\xBF\xBD"
          "B"}},
    };
    // Each case gets its own document and its own visited set, so no case can affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseDoc d;
        d.objects = c.objects;
        saprel::PdfDocument doc = load(d);
        WalkResult r = walk_from(doc, PdfObject::reference(10));
        if (c.error.empty())
            EXPECT_TRUE(r.outcome.has_value());
        else
            EXPECT_EQ(error_text(r.outcome), c.error);
        // Checked for failures too: the entries read before the error must survive, in order, with
        // a node's own names ahead of those of its kids.
        EXPECT_EQ(r.keys, c.keys);
    }
}

// The root is depth 0, so a limit of 32 allows 33 nodes in a line. Both sides of the boundary are
// tested.
TEST(NameTreeWalk, DepthLimitCountsLevelsBelowTheRoot) {
    // 33 nodes: the deepest is at depth 32 and is still read.
    WalkResult ok = walk_from(chain_doc(33), PdfObject::reference(10));
    EXPECT_TRUE(ok.outcome.has_value());
    EXPECT_EQ(ok.keys.size(), 33u);
    // 34 nodes: the node at depth 33 is refused; the 33 above it were read.
    WalkResult deep = walk_from(chain_doc(34), PdfObject::reference(10));
    EXPECT_EQ(error_text(deep.outcome), "name tree exceeds maximum depth");
    EXPECT_EQ(deep.keys.size(), 33u);
}

TEST(NameTreeWalk, WideSharedKidsEndAtTheSecondVisit) {
    // Every node lists the next one twice: without the visited set this is 2^40 visits.
    BaseDoc d;
    // Objects 10 to 49 each point twice at their successor, and object 50 ends the chain. A node
    // reached again counts as an error even when the tree has no cycle.
    for (int i = 0; i < 40; ++i)
        d.objects.push_back(
            {10 + i, "<< /Kids [" + std::to_string(11 + i) + " 0 R " + std::to_string(11 + i) + " 0 R] >>"});
    d.objects.push_back({50, "<< /Names [(z) 1] >>"});
    WalkResult r = walk_from(load(d), PdfObject::reference(10));
    // The chain is also deeper than the limit of 32, so only failure is asserted and not its
    // message. Returning at all is the other half of the test.
    EXPECT_FALSE(r.outcome.has_value());
}

// The references sit in different places: inside a dictionary within an array, in a stream's
// dictionary, and in the trailer.
TEST(DocumentIds, ReferencedIdsLookInsideEveryValueAndTheTrailer) {
    BaseDoc d;
    d.objects = {{10, "<< /A [<< /B 11 0 R >>] >>"},
                 {11, "(x)"},
                 {12, "<< /S 13 0 R >>", "data"},
                 {13, "1"},
                 {14, "(info)"}};
    d.trailer_extra = "/Info 14 0 R";
    saprel::PdfDocument doc = load(d);
    std::set<ObjectId> ids = referenced_ids(doc);
    // Objects 1 to 5 belong to the base document and are reachable through its own references.
    for (std::uint32_t n : {1u, 2u, 3u, 4u, 5u, 11u, 13u, 14u})
        EXPECT_TRUE(ids.contains(ObjectId{n, 0})) << n;
    // Objects 10 and 12 contain references, but nothing points at them. The set holds the targets
    // of references, not the objects that carry them.
    EXPECT_FALSE(ids.contains(ObjectId{10, 0}));
    EXPECT_FALSE(ids.contains(ObjectId{12, 0}));
    std::vector<ObjectId> all = all_object_ids(doc);
    // Unlike the referenced set, this list has every object, used or not, in ascending order.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(all.size(), doc.objects.size());
}

// Four fates are set up: stream 10 is used only by the catalog, stream 11 by the page and by
// object 12, stream 13 by nobody, and object 14 is the document information.
TEST(RemoveMetadata, InfoPieceInfoAndXmpGoSharedStreamsAreEmptied) {
    BaseDoc d;
    d.catalog_extra = "/Metadata 10 0 R /PieceInfo << /X << /Private (p) >> >>";
    d.page_extra = "/Metadata 11 0 R";
    d.objects = {{10, "<< /Type /Metadata /Subtype /XML >>", "<x:xmpmeta>catalog</x:xmpmeta>"},
                 {11, "<< /Type /Metadata /Subtype /XML >>", "<x:xmpmeta>page</x:xmpmeta>"},
                 {12, "<< /Keep 11 0 R >>"},
                 {13, "<< /Type /Metadata >>", "unreferenced xmp"},
                 {14, "<< /Author (A) >>"}};
    d.trailer_extra = "/Info 14 0 R";
    saprel::PdfDocument doc = load(d);
    remove_metadata(doc);
    EXPECT_FALSE(doc.trailer.contains("Info"));
    EXPECT_FALSE(has_object(doc, 14));
    EXPECT_FALSE(dict_of(doc, 1).contains("PieceInfo"));
    EXPECT_FALSE(dict_of(doc, 1).contains("Metadata"));
    EXPECT_FALSE(dict_of(doc, 3).contains("Metadata"));
    EXPECT_FALSE(has_object(doc, 10));
    // Found by its /Type, since no key leads to it.
    EXPECT_FALSE(has_object(doc, 13));
    // Still referenced from object 12: kept as an empty stream of length 0.
    const saprel::Stream* shared = doc.objects.at(ObjectId{11, 0}).as_stream();
    ASSERT_NE(shared, nullptr);
    // Emptying takes the dictionary as well as the content: /Type and /Subtype go, so what remains
    // no longer identifies itself as metadata.
    EXPECT_TRUE(shared->content.empty());
    ASSERT_EQ(shared->dict.size(), 1u);
    EXPECT_EQ(shared->dict.find("Length")->as_integer(), 0);
}

// /PieceInfo can hang on a page or on a form as well as on the catalog. The form here is not
// referred to by anything the test adds, so it has to be found among the objects and not by
// following the page.
TEST(RemoveMetadata, PageAndFormApplicationDataGoes) {
    BaseDoc d;
    d.page_extra = "/PieceInfo << /Illustrator << /Private 10 0 R /LastModified (D:2020) >> >>";
    d.objects = {
        {10, "<< /AIPrivateData1 11 0 R >>"},
        {11, "<< >>", "%AI private copy of the artwork"},
        {12, "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /PieceInfo << /X << /Private (p) >> >> >>",
         "0 0 m"}};
    saprel::PdfDocument doc = load(d);
    remove_metadata(doc);
    EXPECT_FALSE(dict_of(doc, 3).contains("PieceInfo"));
    const saprel::Stream* form = doc.objects.at(ObjectId{12, 0}).as_stream();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(form->dict.contains("PieceInfo"));
    // Other keys of the form must survive, as it is still used for drawing.
    EXPECT_TRUE(form->dict.contains("BBox"));
    // Nothing refers to the private data any more: the writer leaves it out.
    EXPECT_FALSE(referenced_ids(doc).contains(ObjectId{10, 0}));
}

// Removal from the page and removal from the file are separate questions. Highlight 10 goes and
// takes popup 12 with it, because nothing else holds that popup. Popup 13 is held by widget 11,
// which stays, so it is emptied instead. Ink 16 is listed through object 14, a page outside the
// page tree, and is emptied as well.
TEST(RemoveCommentAnnotations, CommentsLeavePagesAndReferencedOnesAreEmptied) {
    BaseDoc d;
    d.page_extra = "/Annots [10 0 R 11 0 R << /Subtype /Text /Contents (inline note) >>]";
    d.objects = {{10, "<< /Type /Annot /Subtype /Highlight /Rect [0 0 1 1] /Popup 12 0 R >>"},
                 {11, "<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /Popup 13 0 R >>"},
                 {12, "<< /Type /Annot /Subtype /Popup /Rect [0 0 1 1] >>"},
                 {13, "<< /Type /Annot /Subtype /Popup /Contents (held by a widget) >>"},
                 {14, "<< /Type /Page /Annots 15 0 R >>"},
                 {15, "[16 0 R]"},
                 {16, "<< /Subtype /Ink /Contents (on no listed page) >>"}};
    saprel::PdfDocument doc = load(d);
    remove_comment_annotations(doc);
    const PdfObject* annots = dict_of(doc, 3).find("Annots");
    ASSERT_NE(annots, nullptr);
    // Of the three entries only the widget is left; the inline note has no object of its own and
    // vanishes with its array slot.
    ASSERT_EQ(annots->as_array()->size(), 1u);
    EXPECT_EQ((*annots->as_array())[0].as_reference(), (ObjectId{11, 0}));
    EXPECT_FALSE(has_object(doc, 10));
    EXPECT_FALSE(has_object(doc, 12)); // only the removed highlight pointed at it
    EXPECT_TRUE(dict_of(doc, 13).empty());
    EXPECT_TRUE(has_object(doc, 13));
    EXPECT_TRUE(dict_of(doc, 16).empty()); // still listed by an array that no page walk reaches
    EXPECT_TRUE(has_object(doc, 16));
}

// The two ways of storing /Annots end differently when nothing is left. An array in its own object
// is emptied in place and the page keeps its reference; an inline array is dropped together with
// the key.
TEST(RemoveCommentAnnotations, ArraysHeldInTheirOwnObjectAreReplacedAndEmptyInlineArraysRemoved) {
    BaseDoc d;
    d.page_extra = "/Annots 10 0 R";
    d.objects = {{10, "[11 0 R]"}, {11, "<< /Subtype /FreeText /Contents (x) >>"}};
    saprel::PdfDocument doc = load(d);
    remove_comment_annotations(doc);
    // Other holders of object 10 would see the emptied array too, since the object itself was
    // changed.
    EXPECT_EQ(dict_of(doc, 3).find("Annots")->as_reference(), (ObjectId{10, 0}));
    EXPECT_TRUE(doc.objects.at(ObjectId{10, 0}).as_array()->empty());

    BaseDoc inline_doc;
    inline_doc.page_extra = "/Annots [<< /Subtype /Square >>]";
    saprel::PdfDocument doc2 = load(inline_doc);
    remove_comment_annotations(doc2);
    EXPECT_FALSE(dict_of(doc2, 3).contains("Annots"));
}

// An annotation taken off the page stays in the file while something else refers to it: a comment as an empty
// dictionary (its text goes with it), a link as it is; one nothing else refers to goes.
TEST(RemoveCommentAnnotations, AnnotationsOthersStillReferToStay) {
    // Text 10 is also a form field and link 12 is also named by the structure tree, so both must
    // outlive their place on the page. Square 14 is the only one that refers to 15, which is not
    // on the page itself.
    BaseDoc d;
    d.catalog_extra = "/AcroForm << /Fields [10 0 R] >> /StructTreeRoot << /K << /S /Link /K << /Type /OBJR "
                      "/Obj 12 0 R >> >> >>";
    d.page_extra = "/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R]";
    d.objects = {{10, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (listed as a field) >>"},
                 {11, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (only on the page) >>"},
                 {12, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /StructParent 0 >>"},
                 {13, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>"},
                 {14, "<< /Type /Annot /Subtype /Square /Rect [0 0 1 1] /IRT 15 0 R >>"},
                 {15, "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /Contents (replied to) >>"}};
    saprel::PdfDocument doc = load(d);
    // Counts the comments taken off the page: 10, 11 and 14. Object 15 disappears as a consequence
    // and is not counted.
    EXPECT_EQ(remove_comment_annotations(doc), 3u);
    // Links 12 and 13 have neither an action nor a destination. Both leave the page, though 12
    // stays in the file.
    EXPECT_EQ(remove_inert_links(doc), 2u);
    // The key can only go now, as the two links were still in the array after the first step.
    EXPECT_FALSE(dict_of(doc, 3).contains("Annots"));
    EXPECT_TRUE(has_object(doc, 10));
    EXPECT_TRUE(dict_of(doc, 10).empty());
    EXPECT_FALSE(has_object(doc, 11));
    EXPECT_TRUE(has_object(doc, 12));
    EXPECT_EQ(saprel::dict_get_name(doc, dict_of(doc, 12).find("Subtype")),
              std::optional<std::string_view>("Link"));
    EXPECT_FALSE(has_object(doc, 13));
    EXPECT_FALSE(has_object(doc, 14));
    EXPECT_FALSE(has_object(doc, 15)); // only the removed square replied to it
    // Every reference left in the file has its target.
    for (const ObjectId id : referenced_ids(doc))
        EXPECT_TRUE(doc.objects.contains(id)) << id.number;
}

// A signature is recognised by its /Type or, as with object 12, by having /ByteRange and
// /Contents. A /Name alone, as in object 13, is not enough. Values inside other objects count too,
// such as the inline /V under /Kids.
TEST(StripSignatureIdentity, IdentityKeysGoSignatureValueStays) {
    BaseDoc d;
    d.objects = {
        {10, "<< /FT /Sig /V 11 0 R /Kids [<< /V << /Type /Sig /Name (inline) /Reason (r) >> >>] >>"},
        {11, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 1 2 3] /Contents <00> /Name (Signer) "
             "/Reason (why) /Location (where) /ContactInfo (mail) /M (D:2020) >>"},
        {12, "<< /ByteRange [0 1 2 3] /Contents <00> /Name (no type) >>"},
        {13, "<< /Name (not a signature) >>"}};
    d.trailer_extra = "/Info << /Type /Sig /Name (protected) >> /Extra << /Type /DocTimeStamp /M (D:1) >>";
    saprel::PdfDocument doc = load(d);
    strip_signature_identity(doc);
    const saprel::Dictionary& sig = dict_of(doc, 11);
    for (const char* key : {"Name", "Reason", "Location", "ContactInfo", "M"})
        EXPECT_FALSE(sig.contains(key)) << key;
    // These carry the signature value and say how to read it, so they are kept.
    for (const char* key : {"Type", "Filter", "ByteRange", "Contents"})
        EXPECT_TRUE(sig.contains(key)) << key;
    const saprel::Dictionary* kid = (*dict_of(doc, 10).find("Kids")->as_array())[0].as_dictionary();
    EXPECT_FALSE(kid->find("V")->as_dictionary()->contains("Name"));
    EXPECT_FALSE(dict_of(doc, 12).contains("Name"));
    EXPECT_TRUE(dict_of(doc, 13).contains("Name"));
    // The trailer's /Info is passed over even when it is marked as a signature, whereas other
    // trailer entries such as /Extra are treated like the rest.
    EXPECT_TRUE(doc.trailer.find("Info")->as_dictionary()->contains("Name"));
    EXPECT_FALSE(doc.trailer.find("Extra")->as_dictionary()->contains("M"));
}

// Covers actions started by the document, the page, annotations and outlines. Widget 15 keeps its
// action type in a separate object, so /S has to be resolved before it can be recognised.
TEST(RemoveActions, ActionsGoAndLinksLeftWithoutTargetAreRemoved) {
    BaseDoc d;
    d.catalog_extra = "/OpenAction 10 0 R /Names 11 0 R /Outlines 12 0 R /AA << /WC 10 0 R >>";
    d.page_extra =
        "/Annots [13 0 R 14 0 R 15 0 R << /Subtype /Link /A << /S /URI /URI (u) >> >>] /AA << /O 10 0 R "
        ">>";
    d.objects = {{10, "<< /S /JavaScript /JS (app.alert(1)) >>"},
                 {11, "<< /JavaScript << /Names [(x) 10 0 R] >> /Dests << >> >>"},
                 {12, "<< /First << /Title (o) /A << /S /GoTo /D [3 0 R /Fit] >> >> >>"},
                 {13, "<< /Subtype /Link /Rect [0 0 1 1] /A 16 0 R >>"},
                 {14, "<< /Subtype /Link /Rect [0 0 1 1] /Dest [3 0 R /Fit] >>"},
                 {15, "<< /Subtype /Widget /Rect [0 0 1 1] /A << /S 17 0 R >> >>"},
                 {16, "<< /S /URI /URI (http://example.com/secret) >>"},
                 {17, "/ResetForm"},
                 {18, "<< /A << /NoType 1 >> >>"}};
    saprel::PdfDocument doc = load(d);
    // The document and page triggers and the named scripts are removed as well, but they do not
    // add to this count.
    EXPECT_EQ(remove_actions(doc), 4u); // link 13, widget 15, inline link, outline item
    const saprel::Dictionary& cat = dict_of(doc, 1);
    EXPECT_FALSE(cat.contains("OpenAction"));
    EXPECT_FALSE(cat.contains("AA"));
    EXPECT_FALSE(dict_of(doc, 11).contains("JavaScript"));
    EXPECT_TRUE(dict_of(doc, 11).contains("Dests"));
    EXPECT_FALSE(dict_of(doc, 3).contains("AA"));
    EXPECT_FALSE(dict_of(doc, 13).contains("A"));
    EXPECT_FALSE(dict_of(doc, 15).contains("A"));
    EXPECT_TRUE(dict_of(doc, 18).contains("A")); // no /S: not an action this step recognises

    // Has to come after remove_actions, because link 13 and the inline link have no target only
    // once /A is gone. Link 14 has a /Dest and widget 15 is no link, so both remain.
    EXPECT_EQ(remove_inert_links(doc), 2u);
    const saprel::Array* annots = dict_of(doc, 3).find("Annots")->as_array();
    ASSERT_EQ(annots->size(), 2u);
    EXPECT_EQ((*annots)[0].as_reference(), (ObjectId{14, 0}));
    EXPECT_EQ((*annots)[1].as_reference(), (ObjectId{15, 0}));
    EXPECT_FALSE(has_object(doc, 13));
}

// Only the page's key is checked here, not what becomes of the image object.
TEST(RemoveThumbnails, EveryPageLosesThumb) {
    BaseDoc d;
    d.page_extra = "/Thumb 10 0 R";
    d.objects = {{10, "<< /Width 1 /Height 1 >>", "x"}};
    saprel::PdfDocument doc = load(d);
    remove_thumbnails(doc);
    EXPECT_FALSE(dict_of(doc, 3).contains("Thumb"));
}

// Files are reached in three ways: through a filespec in its own object, through one written
// inline in a kid node, and through the page's /AF. Kid 12 points back at root 10, so the tree is
// cyclic, yet the files listed in both nodes must still be removed.
TEST(RemoveEmbeddedFiles, FilesOfTheTreeAndOfAfArraysAreNulled) {
    BaseDoc d;
    d.catalog_extra = "/Names << /EmbeddedFiles 10 0 R /Dests 19 0 R >>";
    d.page_extra = "/AF [14 0 R]";
    d.objects = {{10, "<< /Names [(a.txt) 11 0 R] /Kids [12 0 R] >>"},
                 {11, "<< /Type /Filespec /F (a.txt) /EF << /F 13 0 R >> >>"},
                 {12, "<< /Names [(b.txt) << /EF << /F 16 0 R >> >>] /Kids [10 0 R] >>"},
                 {13, "<< /Type /EmbeddedFile >>", "file a"},
                 {14, "<< /Type /Filespec /EF << /F 15 0 R >> >>"},
                 {15, "<< /Type /EmbeddedFile >>", "file on page"},
                 {16, "<< /Type /EmbeddedFile >>", "file b"},
                 {19, "<< >>"}};
    saprel::PdfDocument doc = load(d);
    remove_embedded_files(doc);
    // The file streams become null and are not erased, so a filespec that still names one finds an
    // object without content.
    for (std::uint32_t n : {13u, 15u, 16u})
        EXPECT_TRUE(doc.objects.at(ObjectId{n, 0}).is_null()) << n;
    const saprel::Dictionary* names = dict_of(doc, 1).find("Names")->as_dictionary();
    EXPECT_FALSE(names->contains("EmbeddedFiles"));
    // The other name trees in the same dictionary must be left as they were.
    EXPECT_TRUE(names->contains("Dests"));
    EXPECT_FALSE(dict_of(doc, 3).contains("AF"));
}

// Spec i is object 10 + 2i and its file is object 11 + 2i. Spec 0 is at depth 0 through the page's
// /AF, and each further spec is one level deeper.
TEST(RemoveEmbeddedFiles, RelatedFilesAreFollowedWithoutBlowingUpOnSharedSpecs) {
    BaseDoc d;
    d.page_extra = "/AF [10 0 R]";
    std::vector<Obj> objects;
    // Each filespec lists the next one twice as a related file, 40 deep, and each has its own file.
    for (int i = 0; i < 40; ++i) {
        // Without remembering the specs already seen, the doubled references would double the work
        // at each level, giving 2^32 visits at depth 32.
        std::string next = std::to_string(10 + 2 * (i + 1)) + " 0 R";
        objects.push_back({10 + 2 * i, "<< /EF << /F " + std::to_string(11 + 2 * i) + " 0 R >> /RF << /F [" +
                                           next + " " + next + "] >> >>"});
        objects.push_back({11 + 2 * i, "<< >>", "f" + std::to_string(i)});
    }
    // The last spec of the chain also points here, but at depth 40. The catalog's /AF lists object
    // 90 directly, which puts it at depth 0, so stream 91 is reached. In this one the related
    // entry is a name followed by a stream, not another filespec.
    objects.push_back({90, "<< /RF << /F [(name) 91 0 R] >> >>"});
    objects.push_back({91, "<< >>", "related stream"});
    d.objects = objects;
    d.catalog_extra = "/AF [90 0 R]";
    saprel::PdfDocument doc = load(d);
    remove_embedded_files(doc);
    // The first spec is at depth 0; depth 32 is the last one examined.
    for (int i = 0; i <= 32; ++i)
        EXPECT_TRUE(doc.objects.at(ObjectId{static_cast<std::uint32_t>(11 + 2 * i), 0}).is_null()) << i;
    // Spec 33 is object 76, one level past the limit, so its file 77 keeps its content while file
    // 75 of spec 32 is null.
    EXPECT_FALSE(doc.objects.at(ObjectId{11 + 2 * 33, 0}).is_null());
    EXPECT_TRUE(doc.objects.at(ObjectId{91, 0}).is_null());
}

} // namespace

} // namespace engine_hidden_content_test
