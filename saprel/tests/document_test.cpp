// The document object table: reference following, the catalog, the page-tree walk, page resources and
// fonts, and stream replacement.

#include <gtest/gtest.h>

#include "saprel/document.hpp"
#include "saprel/filters.hpp"

namespace saprel::document_test {
namespace {

// Sets the entries in list order, so nested objects can be written inline. The values are copied,
// since an initializer_list exposes its elements only as const.
Dictionary dict(std::initializer_list<std::pair<const char*, PdfObject>> entries) {
    Dictionary d;
    for (const auto& [k, v] : entries) {
        d.set(k, v);
    }
    return d;
}

// The reference carries generation 0, the same generation put() stores objects under, so ref(n)
// resolves to whatever put(doc, n, ...) placed there.
PdfObject ref(std::uint32_t n) {
    return PdfObject::reference(n);
}

// Stores or replaces object n at generation 0. Replacing lets a test swap one object while
// references to it stay as they are. max_id is only ever raised, so ids handed out later by
// insert_new_object stay above everything placed here.
void put(PdfDocument& doc, std::uint32_t n, PdfObject object) {
    doc.objects.insert_or_assign(ObjectId{n, 0}, std::move(object));
    doc.max_id = std::max(doc.max_id, n);
}

TEST(DocumentTable, NewDocumentDefaults) {
    PdfDocument doc = new_document();
    EXPECT_EQ(doc.version, "1.4");
    EXPECT_EQ(doc.binary_mark, "\xBB\xAD\xC0\xDE");
    EXPECT_EQ(doc.reference_table.kind, XrefKind::CrossReferenceStream);
    EXPECT_EQ(doc.reference_table.size, 0u);
    ASSERT_NE(doc.limits, nullptr);
    // 512 * 1024 * 1024.
    EXPECT_EQ(doc.limits->settings().decoded_total_limit, 536870912u);
    auto id = insert_new_dictionary(doc, Dictionary{});
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, (ObjectId{1, 0}));
    EXPECT_EQ(doc.max_id, 1u);
    // At the top of the 32-bit range there is no next number left, so the insertion has to come
    // back empty instead of yielding an id.
    doc.max_id = UINT32_MAX;
    EXPECT_FALSE(insert_new_object(doc, PdfObject()).has_value()); // never wraps onto object 0 or 1
}

TEST(DocumentTable, ReferenceChains) {
    PdfDocument doc = new_document();
    // 1 -> 2 -> ... -> 130 (an integer): 128 hops from object 1's value reach object 129's value.
    for (std::uint32_t n = 1; n < 130; ++n) {
        put(doc, n, ref(n + 1));
    }
    put(doc, 130, PdfObject::integer(7));
    auto ok = lookup_object(doc, ObjectId{2, 0}); // 128 references from object 2's value
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ((*ok)->as_integer(), 7);
    // Starting at object 1 adds one reference to the chain: objects 1 to 129 make 129 references,
    // one over the limit. The integer at the end exists, yet the lookup fails.
    auto too_long = lookup_object(doc, ObjectId{1, 0});
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error().message(),
              "dereferencing object reached limit, may indicate a reference cycle");

    put(doc, 200, ref(201));
    // The error names 201, the target that is absent, not 200, the id that was asked for.
    auto missing = lookup_object(doc, ObjectId{200, 0});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "object ID 201 0 not found");

    put(doc, 300, ref(301));
    put(doc, 301, PdfObject(dict({{"A", PdfObject::integer(1)}})));
    // The mutable lookup follows 300 to 301 and returns a pointer into the table, so the edit
    // lands in object 301 itself and not in a copy.
    auto mut = lookup_dictionary_mut(doc, ObjectId{300, 0});
    ASSERT_TRUE(mut.has_value());
    (*mut)->set("B", PdfObject::integer(2));
    EXPECT_TRUE(doc.objects.at(ObjectId{301, 0}).as_dictionary()->contains("B"));

    // A stream has a dictionary of its own, but lookup_dictionary does not fall back to it; the
    // object itself must be a dictionary.
    put(doc, 400, PdfObject(Stream{}));
    auto not_dict = lookup_dictionary(doc, ObjectId{400, 0});
    ASSERT_FALSE(not_dict.has_value());
    EXPECT_EQ(not_dict.error().message(),
              "object has wrong type; expected type Dictionary but found type Stream");
}

TEST(DocumentTable, CatalogAndEncryptAndOffsets) {
    PdfDocument doc = new_document();
    EXPECT_EQ(catalog(doc).error().message(), "missing required dictionary key \"Root\"");
    // /Root must be a reference. A dictionary written directly in the trailer is refused even
    // though its /Type is Catalog.
    doc.trailer.set("Root", PdfObject(dict({{"Type", PdfObject::name("Catalog")}})));
    EXPECT_EQ(catalog(doc).error().message(),
              "object has wrong type; expected type Reference but found type Dictionary");
    put(doc, 1, PdfObject(dict({{"Type", PdfObject::name("Catalog")}})));
    doc.trailer.set("Root", ref(1));
    EXPECT_TRUE(catalog(doc).has_value());
    EXPECT_FALSE(has_encrypt_dictionary(doc));
    doc.trailer.set("Encrypt", ref(1));
    EXPECT_TRUE(has_encrypt_dictionary(doc));

    xref_insert(doc.reference_table, 5, XrefNormal{123, 2});
    xref_insert(doc.reference_table, 6, XrefCompressed{9, 0});
    // The generation has to match as well as the number: the entry for 5 was stored with
    // generation 2, so 5 2 gives offset 123 and 5 0 fails.
    EXPECT_EQ(xref_offset(doc, ObjectId{5, 2}), 123u);
    EXPECT_FALSE(xref_offset(doc, ObjectId{5, 0}).has_value());
    // A compressed entry lies inside an object stream and has no file offset of its own, so this
    // is a failure too.
    EXPECT_FALSE(xref_offset(doc, ObjectId{6, 0}).has_value());
    EXPECT_EQ(xref_offset(doc, ObjectId{7, 0}).error().message(), "missing xref entry");
}

// A document with catalog 1 and pages root 2.
PdfDocument with_root(Array kids) {
    PdfDocument doc = new_document();
    put(doc, 1, PdfObject(dict({{"Type", PdfObject::name("Catalog")}, {"Pages", ref(2)}})));
    // The nodes carry no /Count, so page_map has to find the pages from /Kids alone.
    put(doc, 2, PdfObject(dict({{"Type", PdfObject::name("Pages")}, {"Kids", PdfObject(std::move(kids))}})));
    doc.trailer.set("Root", ref(1));
    return doc;
}

// Sets only the upward link. The caller must also list the page in the parent's /Kids, or page_map
// will not reach it.
PdfObject page(std::uint32_t parent) {
    return PdfObject(dict({{"Type", PdfObject::name("Page")}, {"Parent", ref(parent)}}));
}

TEST(PageTree, OrderSkipsAndDuplicates) {
    // Traced through: 3 is a page; 4 is a subtree that yields 8; the integer and the absent object
    // 99 are passed over; 6 is a page; the second 3 is listed again. The result is 3, 8, 6, 3.
    PdfDocument doc = with_root({ref(3), ref(4), PdfObject::integer(5), ref(99), ref(6), ref(3)});
    put(doc, 3, page(2));
    put(doc, 4, PdfObject(dict({{"Type", PdfObject::name("Pages")}, {"Kids", ref(7)}})));
    put(doc, 7, PdfObject(Array{ref(8), ref(9)}));
    put(doc, 8, page(4));
    put(doc, 9, PdfObject(dict({{"Linearized", PdfObject::integer(1)}}))); // typed Linearized: skipped
    put(doc, 6, page(2));
    const PageMap pages = page_map(doc);
    const std::vector<std::uint32_t> expected = {3, 8, 6, 3};
    ASSERT_EQ(pages.size(), expected.size());
    // Page numbers start at 1 and run without gaps, because skipped kids use up no number.
    std::uint32_t number = 1;
    for (std::uint32_t id : expected) {
        EXPECT_EQ(pages.at(number++), (ObjectId{id, 0}));
    }
}

TEST(PageTree, CyclesAndDepthAreBounded) {
    // /Kids holding the node itself: the walk ends after examining as many kids as there are objects.
    PdfDocument cyclic = with_root({ref(3), ref(2)});
    put(cyclic, 3, page(2));
    const PageMap pages = page_map(cyclic);
    EXPECT_EQ(pages.size(), 2u); // three objects examined: page 3, node 2, page 3 again
    EXPECT_EQ(pages.at(1), (ObjectId{3, 0}));

    // A chain 300 levels deep where each level also has a page after the subtree.
    PdfDocument deep = with_root({ref(10)});
    const std::uint32_t levels = 300;
    for (std::uint32_t i = 0; i < levels; ++i) {
        const std::uint32_t node = 10 + 2 * i;
        const std::uint32_t leaf = node + 1;
        // The subtree comes before the leaf in /Kids, so the walk must go down first and come back
        // for each leaf. Nodes are the even numbers 10 to 608 and leaves the odd numbers 11 to
        // 609.
        put(deep, node,
            PdfObject(dict(
                {{"Type", PdfObject::name("Pages")}, {"Kids", PdfObject(Array{ref(node + 2), ref(leaf)})}})));
        put(deep, leaf, page(node));
    }
    put(deep, 10 + 2 * levels, page(10 + 2 * levels - 2));
    const PageMap deep_pages = page_map(deep);
    // The subtrees below level 256 are skipped; the siblings along the way are still listed.
    EXPECT_EQ(deep_pages.size(), 257u);

    PdfDocument direct = with_root({});
    // The replacement /Pages is an empty dictionary, which leaves no kids to walk. The result is
    // an empty map, not an error.
    direct.objects.at(ObjectId{1, 0}).as_dictionary()->set("Pages", PdfObject(Dictionary{}));
    EXPECT_TRUE(page_map(direct).empty());
}

TEST(PageTree, ContentIds) {
    PdfDocument doc = with_root({ref(3)});
    put(doc, 3, PdfObject(dict({{"Type", PdfObject::name("Page")}, {"Contents", ref(4)}})));
    // When /Contents leads to an array, the result is its references in order; the integer between
    // them is dropped.
    put(doc, 4, PdfObject(Array{ref(5), PdfObject::integer(1), ref(6)}));
    EXPECT_EQ(page_content_ids(doc, ObjectId{3, 0}), (std::vector<ObjectId>{{5, 0}, {6, 0}}));
    put(doc, 4, PdfObject(Stream{}));
    // When /Contents leads to a single stream, the id of the reference itself is the result.
    EXPECT_EQ(page_content_ids(doc, ObjectId{3, 0}), (std::vector<ObjectId>{{4, 0}}));
    doc.objects.erase(ObjectId{4, 0});
    // The id is returned even though object 4 is gone, so a caller must be ready for an id that
    // has no object.
    EXPECT_EQ(page_content_ids(doc, ObjectId{3, 0}), (std::vector<ObjectId>{{4, 0}}));
    put(doc, 4, ref(4)); // a self-reference ends after 128 steps
    EXPECT_TRUE(page_content_ids(doc, ObjectId{3, 0}).empty());
}

TEST(PageTree, ResourcesAndFonts) {
    PdfDocument doc = with_root({ref(3)});
    const PdfObject own_font = PdfObject(dict({{"BaseFont", PdfObject::name("Own")}}));
    put(doc, 3,
        PdfObject(dict({{"Type", PdfObject::name("Page")},
                        {"Parent", ref(2)},
                        {"Resources", PdfObject(dict({{"Font", PdfObject(dict({{"F1", own_font}}))}}))}})));
    put(doc, 20, PdfObject(dict({{"BaseFont", PdfObject::name("Inherited")}})));
    // F1 is also defined by the page, F2 only here, so the two names show both shadowing and
    // inheritance.
    put(doc, 21, PdfObject(dict({{"Font", PdfObject(dict({{"F1", ref(20)}, {"F2", ref(20)}}))}})));
    doc.objects.at(ObjectId{2, 0}).as_dictionary()->set("Resources", ref(21));
    auto resources = page_resources(doc, ObjectId{3, 0});
    ASSERT_TRUE(resources.has_value());
    EXPECT_TRUE(resources->own.has_value());
    // The page's direct /Resources is held in own, so levels has just the inherited one.
    ASSERT_EQ(resources->levels.size(), 1u);
    EXPECT_EQ(resources->levels.front().id, (std::optional<ObjectId>(ObjectId{21, 0})));
    auto fonts = page_fonts(doc, ObjectId{3, 0});
    ASSERT_TRUE(fonts.has_value());
    EXPECT_EQ(fonts->at("F1").find("BaseFont")->as_name(), "Own");
    EXPECT_EQ(fonts->at("F2").find("BaseFont")->as_name(), "Inherited");

    // Page 5 names itself as /Parent. Climbing meets id 5 a second time, and the whole call fails
    // instead of returning the levels gathered so far.
    put(doc, 5,
        PdfObject(dict({{"Type", PdfObject::name("Page")}, {"Parent", ref(5)}, {"Resources", ref(21)}})));
    auto cycle = page_resources(doc, ObjectId{5, 0});
    ASSERT_FALSE(cycle.has_value());
    EXPECT_EQ(cycle.error().message(), "reference cycle with object ID 5 0");
}

TEST(PageTree, ResourcesAtEveryLevelDirectOrNot) {
    // Grandparent 2 -> parent 7 -> page 3; one /Resources placed at one level, written directly or as 21.
    struct Case {
        const char* name;
        // Number of the object whose dictionary receives /Resources: 3, 7 or 2.
        std::uint32_t holder;
        bool direct;
    };
    const Case cases[] = {
        {"indirect on the page", 3, false},     {"direct on the page", 3, true},
        {"indirect on the parent", 7, false},   {"direct on the parent", 7, true},
        {"direct on the grandparent", 2, true}, {"indirect on the grandparent", 2, false},
    };
    const PdfObject fonts =
        PdfObject(dict({{"F1", PdfObject(dict({{"BaseFont", PdfObject::name("Held")}}))}}));
    for (const Case& c : cases) {
        // A fresh document for each case, so /Resources from an earlier case cannot be found at
        // another level.
        PdfDocument doc = with_root({ref(7)});
        put(doc, 7,
            PdfObject(dict({{"Type", PdfObject::name("Pages")},
                            {"Parent", ref(2)},
                            {"Kids", PdfObject(Array{ref(3)})}})));
        put(doc, 3, page(7));
        put(doc, 21, PdfObject(dict({{"Font", fonts}})));
        doc.objects.at(ObjectId{c.holder, 0})
            .as_dictionary()
            ->set("Resources", c.direct ? PdfObject(dict({{"Font", fonts}})) : ref(21));
        const auto resources = page_resources(doc, ObjectId{3, 0});
        ASSERT_TRUE(resources.has_value()) << c.name;
        // own is filled only by a dictionary written directly on the page. An indirect one on the
        // page counts as a level, with holder 3 and id 21.
        const bool own = c.holder == 3 && c.direct;
        EXPECT_EQ(resources->own.has_value(), own) << c.name;
        ASSERT_EQ(resources->levels.size(), own ? 0u : 1u) << c.name;
        if (!own) {
            const ResourceLevel& level = resources->levels.front();
            EXPECT_EQ(level.holder, (ObjectId{c.holder, 0})) << c.name;
            // id is set only for indirect resources; a direct dictionary has no object number, so
            // only holder tells where it was found.
            EXPECT_EQ(level.id, c.direct ? std::nullopt : std::optional<ObjectId>(ObjectId{21, 0})) << c.name;
            ASSERT_NE(level.dict, nullptr) << c.name;
            EXPECT_TRUE(level.dict->contains("Font")) << c.name;
        }
        const auto found = page_fonts(doc, ObjectId{3, 0});
        ASSERT_TRUE(found.has_value()) << c.name;
        ASSERT_TRUE(found->contains("F1")) << c.name;
        EXPECT_EQ(found->at("F1").find("BaseFont")->as_name(), "Held") << c.name;
    }

    // Every level at once, nearest first: the page's own, the parent's direct one, the grandparent's by
    // reference; a name the nearer level holds shadows the farther one.
    PdfDocument doc = with_root({ref(7)});
    // Each map defines the same name, F1, so the /BaseFont that comes back shows which level won.
    const auto font_map = [](std::string_view base) {
        return PdfObject(dict(
            {{"Font", PdfObject(dict(
                          {{"F1", PdfObject(dict({{"BaseFont", PdfObject::name(std::string(base))}}))}}))}}));
    };
    put(doc, 7,
        PdfObject(dict({{"Type", PdfObject::name("Pages")},
                        {"Parent", ref(2)},
                        {"Kids", PdfObject(Array{ref(3)})},
                        {"Resources", font_map("Parent")}})));
    put(doc, 3, page(7));
    put(doc, 21, font_map("Grandparent"));
    doc.objects.at(ObjectId{2, 0}).as_dictionary()->set("Resources", ref(21));
    auto chain = page_resources(doc, ObjectId{3, 0});
    ASSERT_TRUE(chain.has_value());
    // Page 3 has no /Resources here, so own stays empty and the chain begins at its parent.
    EXPECT_FALSE(chain->own.has_value());
    ASSERT_EQ(chain->levels.size(), 2u);
    EXPECT_EQ(chain->levels[0].holder, (ObjectId{7, 0}));
    EXPECT_EQ(chain->levels[0].id, std::nullopt);
    EXPECT_EQ(chain->levels[1].holder, (ObjectId{2, 0}));
    EXPECT_EQ(chain->levels[1].id, (std::optional<ObjectId>(ObjectId{21, 0})));
    EXPECT_EQ(page_fonts(doc, ObjectId{3, 0})->at("F1").find("BaseFont")->as_name(), "Parent");
}

TEST(StreamReplacement, CompressesOnlyWhenItSavesMoreThan19Bytes) {
    PdfDocument doc = new_document();
    Stream s;
    s.dict.set("Length", PdfObject::integer(3));
    // /Filter and /DecodeParms describe the old content. A /Filter left behind would make readers
    // decode the new bytes wrongly.
    s.dict.set("Filter", PdfObject::name("LZWDecode"));
    s.dict.set("DecodeParms", PdfObject(Dictionary{}));
    s.dict.set("Type", PdfObject::name("XObject"));
    put(doc, 1, PdfObject(s));
    replace_stream_content(doc, ObjectId{1, 0}, Bytes(19, 'a'));
    // A reference into the table, not a copy, so these checks must come before the next
    // replacement of object 1.
    const Stream& small = *doc.objects.at(ObjectId{1, 0}).as_stream();
    EXPECT_EQ(small.content, Bytes(19, 'a'));
    EXPECT_FALSE(small.dict.contains("Filter"));

    replace_stream_content(doc, ObjectId{1, 0}, Bytes(1000, 'b'));
    const Stream& big = *doc.objects.at(ObjectId{1, 0}).as_stream();
    ASSERT_EQ(big.dict.entries().back().first, "Filter");
    // /Length has to be the size of the stored, compressed bytes, not the 1000 bytes passed in.
    EXPECT_EQ(big.dict.find("Length")->as_integer(), static_cast<std::int64_t>(big.content.size()));
    auto decoded = decode_stream_filters(big, new_limit_budget());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, Bytes(1000, 'b'));

    // Object 2 is not a stream, so the call leaves it alone and adds no keys such as /Length to
    // it.
    put(doc, 2, PdfObject(Dictionary{}));
    replace_stream_content(doc, ObjectId{2, 0}, Bytes(1000, 'b'));
    EXPECT_TRUE(doc.objects.at(ObjectId{2, 0}).as_dictionary()->empty());
}

} // namespace
} // namespace saprel::document_test
