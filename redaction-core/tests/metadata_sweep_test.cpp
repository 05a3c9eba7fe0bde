// The whole-file string and metadata sweep: locations, pages, document metadata, the trailer's file
// identifier, XMP streams and the one stopping note.

#include "redaction_core/labels/metadata_sweep.hpp"

#include "labels_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace metadata_sweep_test {

namespace {

using labels_test::load_objects;
using labels_test::needles_of;
using namespace redaction_core::labels;
using saprel::ObjectId;
using labels_test::Objects;
using labels_test::plus;

// Two pages, of which the second (object 4) lists annotation 20. Tests that define object 20
// expect its hits on page 2; objects that no page lists are expected without a page. The
// dictionaries hold no strings, so counts of strings and bytes come only from what a test adds.
const Objects kPages = {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                        {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"},
                        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"},
                        {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [20 0 R] >>"}};

// Sweeps with needles made from `removed` and a fresh budget, so one call's matching work never
// carries over into the next. With the default name, either word alone is enough for a hit, in
// upper or lower case, as the expectations below show.
MetadataSweep sweep_of(const saprel::PdfDocument& doc, std::vector<std::string> removed = {"Jonathan Quarrington"}) {
    const NeedleSet needles = needles_of(removed);
    MatchBudget budget;
    auto sweep = sweep_metadata_labels(doc, &needles, budget);
    EXPECT_TRUE(sweep.has_value());
    return sweep ? std::move(*sweep) : MetadataSweep{};
}

// Builds an expected hit from a bare object number, with generation 0. Passing no object stands
// for a string that sits directly in the trailer.
MetadataHit hit(std::string location, std::optional<std::uint32_t> page, std::optional<std::uint32_t> object,
                bool metadata) {
    std::optional<ObjectId> id;
    if (object) id = ObjectId{*object, 0};
    return MetadataHit{std::move(location), page, id, metadata};
}

TEST(MetadataSweep, NeedleSetAbsentOrTruncated) {
    const auto doc = load_objects(kPages);
    MatchBudget budget;
    // Without a needle set there is no result at all, whereas a truncated set gives a result that
    // has a note and no hits.
    EXPECT_FALSE(sweep_metadata_labels(doc, nullptr, budget).has_value());
    NeedleSet truncated = needles_of({"Jonathan"});
    truncated.truncated = true;
    const auto sweep = sweep_metadata_labels(doc, &truncated, budget);
    ASSERT_TRUE(sweep.has_value());
    EXPECT_TRUE(sweep->hits.empty());
    // `note` is optional, and an empty optional never equals a text, so this comparison also fails
    // when there is no note.
    EXPECT_EQ(sweep->note, "more than 100000 combinations of the removed text, which were not all checked");
    EXPECT_EQ(sweep->strings_checked, 0U);
}

TEST(MetadataSweep, InformationDictionary) {
    auto doc = load_objects(plus(kPages, {{5, "<< /Title (Jonathan Quarrington) /Author (Someone) >>"}}),
                            "<< /Root 1 0 R /Info 5 0 R >>");
    MetadataSweep sweep = sweep_of(doc);
    // Object 5 counts as document metadata because the trailer's /Info refers to it; a /Title in
    // an object that is not the information dictionary is expected with false in the other tests.
    EXPECT_EQ(sweep.hits, std::vector<MetadataHit>{hit("/Title", std::nullopt, 5, true)});
    EXPECT_FALSE(sweep.note.has_value());
    EXPECT_EQ(sweep.strings_checked, 2U);
    // Both values are counted, matching or not: 20 bytes for the name and 7 for "Someone".
    EXPECT_EQ(sweep.bytes_counted, 27U);

    // An information dictionary written directly in the trailer has no object number, so its
    // location starts with /Info instead.
    doc = load_objects(kPages, "<< /Root 1 0 R /Info << /Title (QUARRINGTON) >> >>");
    sweep = sweep_of(doc);
    EXPECT_EQ(sweep.hits, std::vector<MetadataHit>{hit("/Info/Title", std::nullopt, std::nullopt, true)});
}

TEST(MetadataSweep, LocationsNamesAndPages) {
    // Object 20 has a /GoTo action, whose /D name counts as a destination; the /URI action in
    // object 21 has the same /D but gives no hit, and only its /Dest does. The key /Odd#20Key
    // contains an escaped space and is reported as /<key>. In object 30, even positions of /Names
    // are keys and odd ones values, and the hyphen between the two words does not prevent a match.
    // The /Alt in object 31 is big-endian UTF-16 and has to be decoded before it can match.
    const auto doc = load_objects(
        plus(kPages, {{20, "<< /Subtype /Link /Contents (Jonathan) /A << /S /GoTo /D /Quarrington >> "
                           "/Odd#20Key (Quarrington) >>"},
                      {21, "<< /A << /S /URI /D /Quarrington >> /Dest /Jonathan >>"},
                      {30, "<< /Names [(Jonathan-Quarrington) [3 0 R /Fit] (other) (quarrington)] >>"},
                      {31, "<< /Alt <FEFF004A006F006E0061007400680061006E> >>"}}));
    const MetadataSweep sweep = sweep_of(doc);
    const std::vector<MetadataHit> expected = {
        hit("/<key>", 2, 20, false),               // members are visited last first
        hit("/A/D (name)", 2, 20, false),          // a dictionary's destination names before its members
        hit("/Contents", 2, 20, false),
        hit("/Dest (name)", std::nullopt, 21, false),
        hit("/Names[3]", std::nullopt, 30, false), // a value of the name tree
        hit("/Names[0] (name-tree key)", std::nullopt, 30, false),
        hit("/Alt", std::nullopt, 31, false),
    };
    EXPECT_EQ(sweep.hits, expected);
}

TEST(MetadataSweep, DestsKeysAndFileIdentifier) {
    // The keys of the catalog's /Dests dictionary are themselves destination names, so they are
    // matched as well as the values. Both parts of /ID spell a removed word in hexadecimal, yet no
    // hit is expected for them.
    auto doc = load_objects({{1, "<< /Type /Catalog /Dests 8 0 R >>"}, {8, "<< /Quarrington [3 0 R /Fit] /Other 1 >>"}},
                            "<< /Root 1 0 R /ID [<4A6F6E617468616E> <4A6F6E617468616E>] >>");
    MetadataSweep sweep = sweep_of(doc);
    EXPECT_EQ(sweep.hits, std::vector<MetadataHit>{hit("/Dests key (name)", std::nullopt, 8, false)});

    // Here /Dests lies directly in the catalog, so the hit belongs to object 1. Only the first two
    // entries of /ID are exempt from matching: a third is reported under its index, after the hits
    // from objects.
    doc = load_objects({{1, "<< /Type /Catalog /Dests << /Jonathan 5 >> >>"}},
                       "<< /Root 1 0 R /ID [(a) (b) (Jonathan)] >>");
    sweep = sweep_of(doc);
    const std::vector<MetadataHit> expected = {hit("/Dests key (name)", std::nullopt, 1, false),
                                               hit("/ID[2]", std::nullopt, std::nullopt, false)};
    EXPECT_EQ(sweep.hits, expected);
}

// The title goes into the packet unescaped, so a caller has to write markup characters as
// entities, as in "&amp;".
std::string xmp(std::string_view title) {
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF>"
           "<rdf:Description><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>" +
           std::string(title) + "</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></x:xmpmeta>"
                                "<?xpacket end='w'?>";
}

TEST(MetadataSweep, XmpStreams) {
    kivora_testing::PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Metadata 6 0 R >>");
    b.add_stream(6, "<< /Type /Metadata /Subtype /XML >>", xmp("Jonathan Quarrington, &amp; J. Quarrington"),
                 {.deflate = true});
    // Stream 8 has an empty dictionary, so only this /Metadata reference marks it as XMP; it holds
    // no removed word and adds to the byte count alone.
    b.add_object(7, "<< /Metadata 8 0 R >>");
    b.add_stream(8, "<< >>", xmp("Nobody"));
    b.end_xref_table("<< /Root 1 0 R >>");
    auto doc = saprel::load_pdf_bounded(b.bytes());
    ASSERT_TRUE(doc.has_value());
    MetadataSweep sweep = sweep_of(*doc);
    // The title mentions the surname twice, yet the stream gives one hit.
    EXPECT_EQ(sweep.hits, std::vector<MetadataHit>{hit("document metadata (XMP)", std::nullopt, 6, true)});
    EXPECT_FALSE(sweep.note.has_value());
    // Both streams were decoded and counted.
    EXPECT_GT(sweep.bytes_counted, 2 * xmp("Nobody").size());

    kivora_testing::PdfBuilder refused;
    refused.add_object(1, "<< /Type /Catalog >>");
    // No /Metadata entry leads to this stream; its /Type is enough for it to be read. The refusal
    // ends the reading of XMP, but the string in object 5 is still matched.
    refused.add_stream(4, "<< /Type /Metadata >>", "<!DOCTYPE x [<!ENTITY a 'Jonathan'>]><x>&a;</x>");
    refused.add_object(5, "<< /Title (Jonathan) >>");
    refused.add_stream(6, "<< /Type /Metadata >>", xmp("Quarrington"));
    refused.end_xref_table("<< /Root 1 0 R >>");
    doc = saprel::load_pdf_bounded(refused.bytes());
    ASSERT_TRUE(doc.has_value());
    sweep = sweep_of(*doc);
    EXPECT_EQ(sweep.note,
              "the document metadata (XMP) in object 4 could not be read (a DOCTYPE or entity declaration is not handled)");
    EXPECT_EQ(sweep.hits, std::vector<MetadataHit>{hit("/Title", std::nullopt, 5, false)}); // stream 6 never read

    kivora_testing::PdfBuilder undecodable;
    undecodable.add_object(1, "<< /Type /Catalog >>");
    // An image filter cannot turn this stream into text, which gives a different note from XMP
    // that was decoded and then refused.
    undecodable.add_stream(4, "<< /Type /Metadata /Filter /JBIG2Decode >>", "data");
    undecodable.end_xref_table("<< /Root 1 0 R >>");
    doc = saprel::load_pdf_bounded(undecodable.bytes());
    ASSERT_TRUE(doc.has_value());
    sweep = sweep_of(*doc);
    EXPECT_EQ(sweep.note, "the document metadata (XMP) in object 4 could not be decoded");
}

// The billion-laughs form and a 16 MiB packet of nested elements (each with an attribute, so that the
// unit bound is met early) each end the sweep with one note.
TEST(MetadataSweep, HostileXmp) {
    // Expanding &lol3; would give ten times ten copies of "lol"; the declaration itself is
    // refused, so the expansion never starts.
    const std::string laughs = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>"
                               "<!ENTITY lol2 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>"
                               "<!ENTITY lol3 '&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;'>]>"
                               "<lolz>&lol3;</lolz>";
    saprel::PdfDocument doc = load_objects({{1, "<< /Type /Catalog /Metadata 2 0 R >>"}});
    saprel::Stream stream;
    saprel::dict_set_name(stream.dict, "Type", "Metadata");
    stream.content.assign(laughs.begin(), laughs.end());
    // Placing the stream in the object map makes the catalog's reference 2 0 R resolve to it. It
    // is copied here because `stream` is filled again for the second half.
    doc.objects[ObjectId{2, 0}] = saprel::PdfObject(stream);
    MetadataSweep sweep = sweep_of(doc);
    EXPECT_EQ(sweep.note,
              "the document metadata (XMP) in object 2 could not be read (a DOCTYPE or entity declaration is not handled)");

    // One level takes 9 bytes to open, 1 for its text and 4 to close, so 16777216 / 14 gives
    // 1198372 levels and a packet of 16777208 bytes.
    const std::string nested = labels_test::nested_xmp(16u << 20, "<a n='v'>", "x");
    stream.content.assign(nested.begin(), nested.end());
    doc.objects[ObjectId{2, 0}] = saprel::PdfObject(std::move(stream));
    sweep = sweep_of(doc);
    EXPECT_EQ(sweep.note,
              "the document metadata (XMP) in object 2 could not be read (more text units than the sweep's bound)");
    // The whole decoded packet is counted, although reading stopped at the unit bound before its
    // end.
    EXPECT_EQ(sweep.bytes_counted, nested.size());
}

TEST(MetadataSweep, StopsAtTheMatchingBudget) {
    // /Title stands last and is therefore visited first: its hit is found before the budget of 25
    // runs out, and it is kept beside the note.
    const auto doc = load_objects(plus(kPages, {{5, "<< /Subject (Other text here) /Title (Quarrington) >>"}}));
    const NeedleSet needles = needles_of({"Jonathan Quarrington"});
    MatchBudget budget{25, false};
    const auto sweep = sweep_metadata_labels(doc, &needles, budget);
    ASSERT_TRUE(sweep.has_value());
    EXPECT_EQ(sweep->note, "the matching work limit was reached");
    EXPECT_EQ(sweep->hits, std::vector<MetadataHit>{hit("/Title", std::nullopt, 5, false)});
    EXPECT_TRUE(budget.exhausted);
}

// One byte over the bound stops the sweep before that string is decoded or matched.
TEST(MetadataSweep, StopsAtTheByteBound) {
    saprel::PdfDocument doc = load_objects(plus(kPages, {{5, "<< /Title (Quarrington) >>"}}));
    saprel::Dictionary big;
    // The title in object 5 has 11 bytes, and 11 + (kMaxSweptBytes - 10) is exactly one more than
    // the bound.
    saprel::dict_set(big, "Title", saprel::PdfObject::string(std::string(kMaxSweptBytes - 10, 'a')));
    doc.objects[ObjectId{6, 0}] = saprel::PdfObject(std::move(big));
    const MetadataSweep sweep = sweep_of(doc);
    EXPECT_EQ(sweep.note, "more than 67108864 bytes of strings, the rest were not checked");
    EXPECT_EQ(sweep.bytes_counted, kMaxSweptBytes + 1);
    // The string that crosses the bound is still included in both counters.
    EXPECT_EQ(sweep.strings_checked, 2U);
    EXPECT_EQ(sweep.hits, std::vector<MetadataHit>{hit("/Title", std::nullopt, 5, false)}); // kept
}

TEST(MetadataSweep, LossyDecoding) {
    EXPECT_EQ(decode_text_lossy(""), "");
    // The explicit length keeps the zero bytes, at which a plain literal would end. After the byte
    // order mark, 00 41 is "A" and the single byte left over becomes U+FFFD.
    EXPECT_EQ(decode_text_lossy(std::string("\xFE\xFF\x00\x41\x00", 5)), "A\xEF\xBF\xBD");
    // Little-endian this time: 00 D8 is the unit D800, a high surrogate with no partner, so it is
    // replaced too.
    EXPECT_EQ(decode_text_lossy(std::string("\xFF\xFE\x00\xD8", 4)), "\xEF\xBF\xBD");
    // The literal is split because "a" is a hexadecimal digit and would otherwise be read as part
    // of the escape before it.
    EXPECT_EQ(decode_text_lossy("\xEF\xBB\xBF" "a\xFF"), "a\xEF\xBF\xBD");
    // Without a byte order mark the bytes are PDFDocEncoding, where 95 is U+0141 and 7F is
    // undefined.
    EXPECT_EQ(decode_text_lossy("\x95\x7F"), "\xC5\x81\xEF\xBF\xBD");
    EXPECT_EQ(name_to_text("Jos\xC3\xA9"), "Jos\xC3\xA9");
    // A lone E9 is not valid UTF-8, so it is read as a single-byte character; the name before it
    // is valid UTF-8 and stays unchanged.
    EXPECT_EQ(name_to_text("Jos\xE9"), "Jos\xC3\xA9");
}

} // namespace

} // namespace metadata_sweep_test
