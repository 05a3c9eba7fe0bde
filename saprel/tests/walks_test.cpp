// Document walks: typed views, the strict page walk and its fallback, the stream collectors, the
// embedded-file name tree, the content check with its retries, WinAnsi text and the digest texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "saprel/content_check.hpp"
#include "saprel/digest.hpp"
#include "saprel/embedded_files.hpp"
#include "saprel/walks.hpp"
#include "saprel/win_ansi.hpp"

namespace saprel::walks_test {
namespace {

// One value from its PDF text.
PdfObject obj(std::string_view text) {
    // This uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // that return void. A text that does not parse is recorded as a failure with the text shown,
    // and a default PdfObject is returned so the calling test can go on.
    auto parsed = parse_direct_object(as_bytes(text), kObjectNestingAllowance);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? parsed->value : PdfObject();
}

// The calls chain: each add stores one object at generation 0, and a second add with the same
// number replaces the first. Nothing checks that references lead anywhere, so a test can leave
// objects out on purpose.
class DocumentBuilder {
public:
    DocumentBuilder() : doc_(new_document()) {}
    DocumentBuilder& add(std::uint32_t number, std::string_view text) {
        doc_.objects.insert_or_assign(ObjectId{number, 0}, obj(text));
        // Objects may be added in any order, so the maximum is kept rather than the last number:
        // adding 4 and then 2 leaves 4. The test of moved page nodes reads this value to tell new
        // objects from old ones.
        doc_.max_id = std::max(doc_.max_id, number);
        return *this;
    }
    // The text must parse to a dictionary, because the result of as_dictionary is dereferenced at
    // once. The dictionary is copied within that same statement, while the temporary object it
    // belongs to is still alive. Only the dictionary of the stream is filled in.
    DocumentBuilder& add_stream(std::uint32_t number, std::string_view dict_text) {
        Stream s;
        s.dict = *obj(dict_text).as_dictionary();
        doc_.objects.insert_or_assign(ObjectId{number, 0}, PdfObject(std::move(s)));
        doc_.max_id = std::max(doc_.max_id, number);
        return *this;
    }
    // Sets the trailer's /Root. A document built without this call has no catalog to find, which
    // the "no catalog" case depends on.
    DocumentBuilder& root(std::uint32_t number) {
        dict_set(doc_.trailer, "Root", PdfObject::reference(number));
        return *this;
    }
    // Moves the document out, so a builder is good for one build only.
    PdfDocument build() { return std::move(doc_); }

private:
    PdfDocument doc_;
};

// The order given and any repeats are kept, and the tests compare whole vectors, so both are part
// of what is expected.
std::vector<ObjectId> ids(std::initializer_list<std::uint32_t> numbers) {
    std::vector<ObjectId> out;
    for (auto n : numbers)
        out.push_back(ObjectId{n, 0});
    return out;
}

// Each view follows the reference first and then tests the kind, so an array asked for as a
// dictionary (2) and a missing object (9) both give null.
TEST(TypedViews, ResolveThenCheckTheKind) {
    PdfDocument doc = DocumentBuilder().add(1, "<< /A 1 >>").add(2, "[1 2]").add(3, "/Nm").build();
    EXPECT_NE(dict_get_dictionary(doc, PdfObject::reference(1)), nullptr);
    EXPECT_EQ(dict_get_dictionary(doc, PdfObject::reference(2)), nullptr);
    EXPECT_EQ(dict_get_dictionary(doc, PdfObject::reference(9)), nullptr);
    EXPECT_EQ(dict_get_array(doc, PdfObject::reference(2))->size(), 2u);
    // dict_get_name takes a pointer, so the reference needs a named object whose address can be
    // passed.
    const PdfObject name_ref = PdfObject::reference(3);
    EXPECT_EQ(dict_get_name(doc, &name_ref), std::optional<std::string_view>("Nm"));
    EXPECT_EQ(dict_get_name(doc, nullptr), std::nullopt);
}

struct PageCase {
    std::string name;
    PdfDocument doc;
    // Two levels of optional: an empty outer one means the strict walk failed, while an empty
    // entry inside the list stands for a page that was found but has no object id of its own.
    std::optional<std::vector<std::optional<ObjectId>>> strict;         // verify flag off
    std::optional<std::vector<std::optional<ObjectId>>> strict_counted; // verify flag on
    std::optional<std::vector<ObjectId>> ids; // none: the lenient page map's list (the strict walk failed)
    // Expected from both the returned page list and page_walk_incomplete, which must agree.
    bool incomplete;
};

TEST(PageWalk, StrictWalkAndFallbackTable) {
    using Pages = std::vector<std::optional<ObjectId>>;
    std::vector<PageCase> cases;
    // The node claims three pages but holds two. Only the walk that verifies /Count refuses it;
    // the fallback function still returns 3 and 4 and does not call the list incomplete, so a
    // wrong count alone costs nothing there.
    cases.push_back({"two pages, /Count 3",
                     DocumentBuilder()
                         .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                         .add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>")
                         .add(3, "<< /Type /Page /Parent 2 0 R >>")
                         .add(4, "<< /Type /Page /Parent 2 0 R >>")
                         .root(1)
                         .build(),
                     Pages{ObjectId{3, 0}, ObjectId{4, 0}}, std::nullopt, ids({3, 4}), false});
    // Node 2 is among its own kids. Both forms of the strict walk refuse the whole tree instead of
    // returning page 3, which they could have reached first.
    cases.push_back({"root lists itself",
                     DocumentBuilder()
                         .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                         .add(2, "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>")
                         .add(3, "<< /Type /Page /Parent 2 0 R >>")
                         .root(1)
                         .build(),
                     std::nullopt, std::nullopt, std::nullopt, true});
    // Page 3 is reached twice, directly from node 2 and again through node 5. There is no cycle
    // here, yet a repeated visit is enough for the walk to fail.
    cases.push_back({"shared page",
                     DocumentBuilder()
                         .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                         .add(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] >>")
                         .add(5, "<< /Type /Pages /Kids [3 0 R] >>")
                         .add(3, "<< /Type /Page >>")
                         .root(1)
                         .build(),
                     std::nullopt, std::nullopt, std::nullopt, true});
    // The direct page gives an entry without an id. Object 3 has neither /Type nor /Kids and
    // counts as a page; object 4 has no /Type but has /Kids, so it is walked as a node and leads
    // to 6. That makes three leaves, matching /Count 3. The plain id list can only hold 3 and 6,
    // hence incomplete is true.
    cases.push_back({"direct page dictionary and an untyped leaf",
                     DocumentBuilder()
                         .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                         .add(2, "<< /Type /Pages /Kids [<< /Type /Page >> 3 0 R 4 0 R] /Count 3 >>")
                         .add(3, "<< /MediaBox [0 0 1 1] >>")
                         .add(4, "<< /Kids [6 0 R] >>")
                         .add(6, "<< /Type /Page >>")
                         .root(1)
                         .build(),
                     Pages{std::nullopt, ObjectId{3, 0}, ObjectId{6, 0}},
                     Pages{std::nullopt, ObjectId{3, 0}, ObjectId{6, 0}}, ids({3, 6}), true});
    // A /Type that is present but leads nowhere fails the walk, unlike an absent /Type, which is
    // tolerated in the case above. The {} for ids is an empty optional, not an empty list, so the
    // expected ids come from the page map.
    cases.push_back({"/Type given by a reference to a missing object",
                     DocumentBuilder()
                         .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                         .add(2, "<< /Type 9 0 R /Kids [] >>")
                         .root(1)
                         .build(),
                     std::nullopt,
                     std::nullopt,
                     {},
                     true});
    cases.push_back({"/Kids that is not an array",
                     DocumentBuilder()
                         .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                         .add(2, "<< /Type /Pages /Kids 5 >>")
                         .root(1)
                         .build(),
                     std::nullopt,
                     std::nullopt,
                     {},
                     true});
    // Pages{} is a successful walk with no pages, while the {} after it is an empty optional. A
    // strict walk that finds nothing is therefore still expected to give the page map's list and
    // to be marked incomplete.
    cases.push_back({"no pages",
                     DocumentBuilder()
                         .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                         .add(2, "<< /Type /Pages /Kids [] /Count 0 >>")
                         .root(1)
                         .build(),
                     Pages{},
                     Pages{},
                     {},
                     true});
    // With no /Root the catalog lookup yields nothing, so the two strict expectations are not
    // compared for this case; only the fallback checks run.
    cases.push_back({"no catalog",
                     DocumentBuilder().add(2, "<< /Type /Pages /Kids [] >>").build(),
                     std::nullopt,
                     std::nullopt,
                     {},
                     true});

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cat = catalog(c.doc);
        if (cat) {
            EXPECT_EQ(collect_page_ids(c.doc, **cat, false), c.strict);
            EXPECT_EQ(collect_page_ids(c.doc, **cat, true), c.strict_counted);
        }
        const PageList list = page_ids_with_fallback(c.doc);
        std::vector<ObjectId> expected;
        if (c.ids) {
            expected = *c.ids;
        } else {
            // The expected list is computed from the same document, so this checks that the
            // fallback agrees with page_map in content and order, not what page_map itself ought
            // to contain.
            for (const auto& [number, id] : page_map(c.doc))
                expected.push_back(id);
        }
        EXPECT_EQ(list.ids, expected);
        EXPECT_EQ(list.incomplete, c.incomplete);
        EXPECT_EQ(page_walk_incomplete(c.doc), c.incomplete);
    }
}

// A chain of /Pages nodes from object 10 on, with the page at the given depth.
PdfDocument page_at_depth(std::uint32_t depth) {
    DocumentBuilder b;
    b.add(1, "<< /Type /Catalog /Pages 10 0 R >>").root(1);
    // Depth counts the steps below the root node. For depth 64 the nodes are 10 to 73 and the page
    // is 74; each node has one kid, so /Count 1 is right at every level.
    for (std::uint32_t n = 10; n < 10 + depth; ++n)
        b.add(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R] /Count 1 >>");
    b.add(10 + depth, "<< /Type /Page >>");
    return b.build();
}

TEST(PageWalk, DepthAndNumbering) {
    PdfDocument deepest = page_at_depth(64);
    auto found = collect_page_ids(deepest, **catalog(deepest), true);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (std::vector<std::optional<ObjectId>>{ObjectId{74, 0}}));
    // One level more is refused. The count check is off here, so the failure can only come from
    // the depth.
    PdfDocument too_deep = page_at_depth(65);
    EXPECT_FALSE(collect_page_ids(too_deep, **catalog(too_deep), false).has_value());

    // The kids are listed as 4, 3 to show that page numbers follow /Kids order and start at 1,
    // rather than following object numbers.
    PdfDocument doc = DocumentBuilder()
                          .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                          .add(2, "<< /Type /Pages /Kids [4 0 R 3 0 R] >>")
                          .add(3, "<< /Type /Page >>")
                          .add(4, "<< /Type /Page >>")
                          .root(1)
                          .build();
    const auto numbered = numbered_page_ids(doc);
    ASSERT_EQ(numbered.size(), 2u);
    EXPECT_EQ(numbered[0], (std::pair<std::uint32_t, ObjectId>{1, ObjectId{4, 0}}));
    EXPECT_EQ(numbered[1], (std::pair<std::uint32_t, ObjectId>{2, ObjectId{3, 0}}));
}

// Pages and Pages nodes written directly inside /Kids (and a root Pages written directly in the catalog)
// move to objects of their own past every number in use: the strict walk then finds every page, each under
// the parent that holds it, and a second pass finds nothing to move.
TEST(PageWalk, DirectNodesAreGivenObjectsOfTheirOwn) {
    struct Case {
        const char* name;
        PdfDocument doc;
        // Counts every node given its own object, /Pages nodes as well as pages, so it can be
        // larger than the number of pages.
        std::size_t moved;
        std::size_t pages;
    };
    std::vector<Case> cases;
    cases.push_back({"direct page beside an indirect one",
                     DocumentBuilder()
                         .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                         .add(2, "<< /Type /Pages /Kids [<< /Type /Page /Parent 2 0 R >> 3 0 R] /Count 2 >>")
                         .add(3, "<< /Type /Page /Parent 2 0 R >>")
                         .root(1)
                         .build(),
                     1, 2});
    // Both the inner /Pages node and its page move, giving 2 moved for 1 page. The outer /Kids is
    // a reference to array object 4, so the new reference has to show up in that array.
    cases.push_back({"direct Pages node holding a direct page, in a /Kids array object",
                     DocumentBuilder()
                         .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                         .add(2, "<< /Type /Pages /Kids 4 0 R /Count 1 >>")
                         .add(4, "[<< /Type /Pages /Kids [<< /Type /Page >>] /Count 1 >>]")
                         .root(1)
                         .build(),
                     2, 1});
    cases.push_back(
        {"root Pages written in the catalog",
         DocumentBuilder()
             .add(1, "<< /Type /Catalog /Pages << /Type /Pages /Kids [<< /Type /Page >>] /Count 1 >> >>")
             .root(1)
             .build(),
         2, 1});
    // The control case: nothing moves, and no page number lies above the old maximum, so the
    // parent checks in the loop are skipped.
    cases.push_back({"every node indirect",
                     DocumentBuilder()
                         .add(1, "<< /Type /Catalog /Pages 2 0 R >>")
                         .add(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
                         .add(3, "<< /Type /Page /Parent 2 0 R >>")
                         .root(1)
                         .build(),
                     0, 1});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be read before the nodes are moved, since moving them adds objects with higher
        // numbers.
        const std::uint32_t before = c.doc.max_id;
        EXPECT_EQ(adopt_direct_page_nodes(c.doc), c.moved);
        const PageList list = page_ids_with_fallback(c.doc);
        // Pages without an id would make the list incomplete, so this shows that none are left.
        EXPECT_FALSE(list.incomplete);
        ASSERT_EQ(list.ids.size(), c.pages);
        for (const ObjectId id : list.ids) {
            if (id.number <= before) continue;
            // A moved page names the node that holds it as its parent, and that node lists it.
            const Dictionary* page = lookup_dictionary(c.doc, id).value_or(nullptr);
            ASSERT_NE(page, nullptr);
            const auto parent = page->find("Parent")->as_reference();
            ASSERT_TRUE(parent.has_value());
            const Dictionary* node = lookup_dictionary(c.doc, *parent).value_or(nullptr);
            ASSERT_NE(node, nullptr);
            // /Kids may itself be a reference, as in the second case, so it is resolved before the
            // array is searched.
            const PdfObject* kids = resolve_value(c.doc, node->find("Kids"));
            ASSERT_NE(kids, nullptr);
            ASSERT_NE(kids->as_array(), nullptr);
            EXPECT_NE(std::find(kids->as_array()->begin(), kids->as_array()->end(), PdfObject(id)),
                      kids->as_array()->end());
        }
        EXPECT_EQ(adopt_direct_page_nodes(c.doc), 0u);
    }
}

TEST(StreamCollectors, ContentBearingStreams) {
    // Object 5 is found through its indirect /Subtype, object 4 is left out for its /PatternType
    // 2, and the 5 under /c is a plain integer, not a reference. Objects 12 and 14 are found as
    // glyph streams, 14 only through a font dictionary nested in an array.
    PdfDocument doc = DocumentBuilder()
                          .add_stream(7, "<< /Subtype /Form >>")
                          .add_stream(3, "<< /PatternType 1 >>")
                          .add_stream(4, "<< /PatternType 2 >>")
                          .add_stream(5, "<< /Subtype 20 0 R >>")
                          .add(20, "/Form")
                          .add(10, "<< /Type /Font /Subtype /Type3 /CharProcs 11 0 R >>")
                          .add(11, "<< /a 12 0 R /b 7 0 R /c 5 >>")
                          .add_stream(12, "<< >>")
                          .add(13, "[<< /Subtype /Type3 /CharProcs << /z 14 0 R /y 12 0 R >> >>]")
                          .add_stream(14, "<< >>")
                          .build();
    // The trailer is searched too. Object 30 does not exist in the document, yet its id is still
    // expected: the reference is enough.
    dict_set(doc.trailer, "Extra", obj("<< /Subtype /Type3 /CharProcs << /t 30 0 R >> >>"));
    // The result is ascending and free of repeats: 7 is both a form and a glyph stream, and 12 is
    // named by two fonts, but each appears once.
    EXPECT_EQ(collect_content_stream_ids(doc), ids({3, 5, 7, 12, 14, 30}));
}

// Unlike the content stream list, this one keeps repeats: 5 is reached from two annotations and
// listed twice. Integers such as /Off 10, the unrelated key /X and the array used as /AP in object
// 12 add nothing. Within a state dictionary the written order holds, so /On (8) precedes /Off (9).
TEST(StreamCollectors, AppearanceStreamsInDiscoveryOrder) {
    PdfDocument doc = DocumentBuilder()
                          .add(1, "<< /Annots [<< /AP << /N 5 0 R /D 6 0 R >> >> 2 0 R] >>")
                          .add(2, "<< /AP 3 0 R >>")
                          .add(3, "<< /N << /On 8 0 R /Off 9 0 R >> /R 5 0 R /X 4 >>")
                          .add_stream(5, "<< >>")
                          .add(6, "<< /On 7 0 R /Off 10 >>")
                          .add(11, "<< /AP 12 0 R >>")
                          .add(12, "[1 0 R]")
                          .build();
    // Object 1: /N stream 5, /D sub-dictionary 6 (its references: 7). Object 2: through 3: direct /N (8, 9),
    // /R stream 5. Object 3 itself has no /AP.
    EXPECT_EQ(collect_appearance_stream_ids(doc), ids({5, 7, 8, 9, 5}));
}

// A node's own /Names come before those of its kids, and kids are taken in order whether they are
// references or direct dictionaries. The result is one flat list alternating name and value, so
// three files give six entries.
TEST(EmbeddedFiles, NameTreeWalk) {
    PdfDocument doc = DocumentBuilder()
                          .add(1, "<< /Type /Catalog /Names 2 0 R >>")
                          .add(2, "<< /EmbeddedFiles 3 0 R >>")
                          .add(3, "<< /Names [(a) 10 0 R] /Kids [4 0 R << /Names [(c) 12 0 R] >>] >>")
                          .add(4, "<< /Names [(b) 11 0 R] >>")
                          .root(1)
                          .build();
    auto names = catalog_names_dictionary(doc, ObjectId{1, 0});
    ASSERT_TRUE(names.has_value());
    EXPECT_TRUE(names->contains("EmbeddedFiles"));
    auto files = collect_embedded_files(doc, ObjectId{1, 0});
    ASSERT_TRUE(files.has_value()) << files.error();
    EXPECT_EQ(*files, (std::vector<PdfObject>{PdfObject::string("a"), PdfObject::reference(10),
                                              PdfObject::string("b"), PdfObject::reference(11),
                                              PdfObject::string("c"), PdfObject::reference(12)}));

    EXPECT_FALSE(catalog_names_dictionary(doc, ObjectId{2, 0}).has_value());
    // A /Names that is not a dictionary is an error for the dictionary lookup, but collecting
    // files treats it as having none and succeeds with an empty list. A catalog id with no object
    // behind it behaves the same way.
    PdfDocument none = DocumentBuilder().add(1, "<< /Type /Catalog /Names 5 >>").build();
    EXPECT_FALSE(catalog_names_dictionary(none, ObjectId{1, 0}).has_value());
    EXPECT_TRUE(collect_embedded_files(none, ObjectId{1, 0})->empty());
    EXPECT_TRUE(collect_embedded_files(none, ObjectId{9, 0})->empty());
}

TEST(EmbeddedFiles, MalformedTreesTable) {
    struct Case {
        std::string tree; // object 3, the tree root
        std::vector<std::pair<std::uint32_t, std::string>> more;
        std::string_view error;
    };
    // Two rows are easy to misread. /Names given as a reference is refused even though object 4
    // holds a well-formed array, so that array must be written directly in the node. A kid that is
    // missing (9) gets the same error as one of the wrong kind.
    const std::vector<Case> cases = {
        {"<< /Kids [3 0 R] >>", {}, kEmbeddedTreeCyclic},
        {"<< /Names [(a) 1 0 R (b)] >>", {}, kEmbeddedTreeOddNames},
        {"<< /Names 4 0 R >>", {{4, "[(a) 1 0 R]"}}, kEmbeddedTreeInvalidNames},
        {"<< /Names [(a) 1 0 R] /Kids 5 >>", {}, kEmbeddedTreeInvalidKids},
        {"<< /Kids [4 0 R] >>", {{4, "[1 2]"}}, kEmbeddedTreeInvalidNode},
        {"<< /Kids [9 0 R] >>", {}, kEmbeddedTreeInvalidNode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        DocumentBuilder b;
        b.add(1, "<< /Type /Catalog /Names << /EmbeddedFiles 3 0 R >> >>").add(3, c.tree);
        for (const auto& [n, text] : c.more)
            b.add(n, text);
        PdfDocument doc = b.build();
        auto files = collect_embedded_files(doc, ObjectId{1, 0});
        ASSERT_FALSE(files.has_value());
        EXPECT_EQ(files.error(), c.error);
    }

    // Depth: a chain of direct kids; the root is depth 0, so 33 levels are walked and a 34th is refused.
    auto chain = [](int levels) {
        // One level is the leaf alone, and each pass wraps it once more. chain(33) puts the leaf
        // at depth 32, the deepest allowed, and chain(34) puts it at 33. Direct kids have no
        // object ids, so the cycle check plays no part.
        std::string tree = "<< /Names [(leaf) 1 0 R] >>";
        for (int k = 1; k < levels; ++k)
            tree = "<< /Kids [" + tree + "] >>";
        return tree;
    };
    PdfDocument ok =
        DocumentBuilder().add(1, "<< /Names << /EmbeddedFiles 3 0 R >> >>").add(3, chain(33)).build();
    EXPECT_TRUE(collect_embedded_files(ok, ObjectId{1, 0}).has_value());
    PdfDocument deep =
        DocumentBuilder().add(1, "<< /Names << /EmbeddedFiles 3 0 R >> >>").add(3, chain(34)).build();
    auto refused = collect_embedded_files(deep, ObjectId{1, 0});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), kEmbeddedTreeTooDeep);

    // Entries met before a failure stay in the walk's own list.
    PdfDocument partial = DocumentBuilder().add(3, "<< /Names [(a) 1 0 R] /Kids [7] >>").build();
    // The caller owns both the set of visited ids and the output. The root's pair is written
    // before its kid, the integer 7, is rejected, so out holds 2 objects after the error and the
    // root's id is in the set.
    std::set<ObjectId> met;
    std::vector<PdfObject> out;
    auto walked = walk_embedded_files_tree(partial, PdfObject::reference(3), 0, met, out);
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error(), kEmbeddedTreeInvalidNode);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_TRUE(met.contains(ObjectId{3, 0}));
}

TEST(ContentCheck, RetriesAndTheStopReport) {
    // The operator comes back as "d" with the two numbers as operands; the digit of d0 appears in
    // neither. Code that reads the operations cannot look for "d0" by name.
    auto d0 = lex_content_stream("0 0 d0");
    ASSERT_TRUE(d0.has_value()) << d0.error();
    ASSERT_EQ(d0->operations.size(), 1u);
    EXPECT_EQ(d0->operations[0].operator_, "d");
    EXPECT_EQ(d0->operations[0].operands, (Array{PdfObject::integer(0), PdfObject::integer(0)}));

    auto d1 = lex_content_stream("1000 0 0 0 750 750 d1 \r\n\f");
    ASSERT_TRUE(d1.has_value()) << d1.error();
    EXPECT_EQ(d1->operations.size(), 1u);

    // Trailing NUL and form feed are forgiven by the trimmed retry.
    EXPECT_TRUE(lex_content_stream(std::string("q Q\0\f", 5)).has_value());

    // The q is read before the stray parenthesis stops the parser, which is where the 1 in the
    // message comes from.
    auto stopped = lex_content_stream("q )");
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(
        stopped.error().message(),
        "invalid stream: content stream stopped parsing after 1 operation(s) at a malformed token; the rest "
        "of the stream was not read");

    // A d0 in the middle is not the last operation: the stop is reported.
    EXPECT_FALSE(lex_content_stream("0 0 d0 q ) Q").has_value());

    // An inline image that ends right after ID gives a general parse error, with no count of
    // operations, so callers can meet two different messages.
    auto broken_image = lex_content_stream("BI /W 1 ID");
    ASSERT_FALSE(broken_image.has_value());
    EXPECT_EQ(broken_image.error().message(), "couldn't parse input: invalid content stream");

    // With the second argument true, the same bytes that passed a line earlier are rejected, so a
    // false result does not by itself mean that the content is malformed.
    EXPECT_TRUE(content_parses_cleanly(as_bytes("q Q"), false));
    EXPECT_FALSE(content_parses_cleanly(as_bytes("q Q"), true));
    EXPECT_FALSE(content_parses_cleanly(as_bytes("q )"), false));
}

TEST(WinAnsi, DecodeAndEncode) {
    // Output is UTF-8, so one byte can become several: 0x80 is the euro sign, U+20AC, in three
    // bytes, and 0x9F is U+0178 in two.
    EXPECT_EQ(decode_win_ansi(std::string_view("\x80")), std::optional<std::string>("\xE2\x82\xAC"));
    EXPECT_EQ(decode_win_ansi(std::string_view("A\x9F\xE9")),
              std::optional<std::string>("A\xC5\xB8\xC3\xA9"));
    // One byte without a character makes the whole decode fail rather than being replaced. Tab and
    // 0x7F are refused along with the codes WinAnsi leaves unassigned.
    for (const char* bad : {"\x81", "\x09", "\x7F", "\x8D", "\x8F", "\x90", "\x9D"})
        EXPECT_FALSE(decode_win_ansi(std::string_view(bad, 1)).has_value())
            << int(static_cast<unsigned char>(*bad));

    EXPECT_EQ(encode_win_ansi("\xC3\xA9"), std::optional<Bytes>(Bytes{0xE9}));
    EXPECT_EQ(encode_win_ansi("\xE2\x82\xAC x"), std::optional<Bytes>(Bytes{0x80, ' ', 'x'}));
    // In order: a control character, a code point with no WinAnsi byte (U+0081), a Chinese
    // character, a cut-off UTF-8 sequence and an encoded surrogate. Text outside the set and
    // malformed UTF-8 both give an empty result.
    for (const char* bad : {"\n", "\xC2\x81", "\xE4\xB8\xAD", "\xC3", "\xED\xA0\x80"})
        EXPECT_FALSE(encode_win_ansi(bad).has_value()) << bad;

    // Every byte that decodes encodes back to itself.
    for (int b = 0; b < 256; ++b) {
        // Built by count, so byte 0 gives a string of one NUL instead of an empty string.
        const std::string one(1, static_cast<char>(b));
        auto text = decode_win_ansi(one);
        if (!text) continue;
        EXPECT_EQ(encode_win_ansi(*text), std::optional<Bytes>(Bytes{static_cast<std::uint8_t>(b)})) << b;
    }
}

TEST(Digests, Sha256Hex) {
    // Digests are expected as 64 lower-case hex digits, and empty input is hashed like any other.
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
} // namespace saprel::walks_test
