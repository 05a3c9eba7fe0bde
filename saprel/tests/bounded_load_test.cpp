// The bounded load entry: object-stream refusals and their message, limit notes, serialised loads, and
// qpdf as an independent reader of the same files.

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "../../testing/tests/run_tool.hpp"
#include "saprel/bounded_load.hpp"
#include "saprel/reader.hpp"
#include "testing/pdf_builder.hpp"

namespace saprel::bounded_load_test {
namespace {

using kivora_testing::PdfBuilder;

std::string zlib_bytes(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// A file whose object streams (given as raw dictionary entries and data) follow a catalog.
std::string
with_object_streams(const std::vector<std::pair<int, std::pair<std::string, std::string>>>& streams,
                    const std::string& extra_object = {}) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    if (!extra_object.empty()) {
        b.add_stream(3, "<< >>", extra_object);
    }
    for (const auto& [num, stream] : streams) {
        b.add_stream(num, "<< /Type /ObjStm /N 1 /First 4 " + stream.first + " >>", stream.second);
    }
    b.end_xref_stream(99, "<< /Root 1 0 R >>");
    return b.bytes();
}

const std::string kLzwText = "uses LZWDecode, which cannot be size-checked before it is decoded";

TEST(BoundedLoad, CleanFileHasNoNotes) {
    const std::string pdf = kivora_testing::one_page_pdf("BT ET", {.object_streams = true, .deflate = true});
    LoadReport report = load_with_diagnostics(as_bytes(pdf));
    ASSERT_TRUE(report.result.has_value()) << report.result.error();
    EXPECT_TRUE(report.notes.empty());
    auto doc = load_pdf_bounded(pdf);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(page_map(*doc).size(), 1u);
}

TEST(BoundedLoad, LzwObjectStreamIsRefused) {
    const std::string pdf =
        with_object_streams({{12, {"/Filter /LZWDecode", "\x80\x0B\x60\x50\x22\x0C\x0C\x85\x01"}}});
    auto doc = load_pdf_bounded(pdf);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message(),
              "invalid object stream: refused to inflate an object stream: object 12 " + kLzwText);
    LoadReport report = load_with_diagnostics(as_bytes(pdf));
    ASSERT_TRUE(report.result.has_value());
    EXPECT_TRUE(report.result->objects.at(ObjectId{12, 0}).is_null());
}

TEST(BoundedLoad, FiveRefusalsListTheThreeSmallest) {
    std::vector<std::pair<int, std::pair<std::string, std::string>>> streams;
    for (int n : {24, 20, 23, 21, 22}) {
        streams.push_back({n, {"/Filter /LZWDecode", "x"}});
    }
    auto doc = load_pdf_bounded(with_object_streams(streams));
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message(),
              "invalid object stream: refused to inflate an object stream: object 20 " + kLzwText +
                  "; object 21 " + kLzwText + "; object 22 " + kLzwText + " (and 2 more)");
}

TEST(BoundedLoad, InflatedSizeIsCheckedBeforeExpansion) {
    const std::string bomb = zlib_bytes(std::string(200u << 20, '\0')); // 200 MiB of zeros
    // As an object stream it is refused without being expanded ...
    auto refused = load_pdf_bounded(with_object_streams({{7, {"/Filter /FlateDecode", bomb}}}));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "invalid object stream: refused to inflate an object stream: object 7 decodes "
              "to more than 134217728 bytes at one stage of its filter chain");
    // ... also behind an ASCII85 stage, which the check decodes to estimate the next one;
    std::string a85;
    for (std::size_t i = 0; i < bomb.size(); i += 4) {
        std::uint32_t v = 0;
        const std::size_t n = std::min<std::size_t>(4, bomb.size() - i);
        for (std::size_t j = 0; j < 4; ++j) {
            v = v * 256 + (j < n ? static_cast<std::uint8_t>(bomb[i + j]) : 0);
        }
        char g[5];
        for (int j = 4; j >= 0; --j) {
            g[j] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        a85.append(g, n == 4 ? 5 : n + 1);
    }
    auto layered =
        load_pdf_bounded(with_object_streams({{8, {"/Filter [/ASCII85Decode /FlateDecode]", a85 + "~>"}}}));
    ASSERT_FALSE(layered.has_value());
    EXPECT_NE(layered.error().message().find("object 8 decodes to more than 134217728 bytes"),
              std::string::npos);
    // ... while a content stream of the same size is neither examined nor decoded.
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    b.add_stream(3, "<< /Filter /FlateDecode >>", bomb);
    b.end_xref_table("<< /Root 1 0 R >>");
    EXPECT_TRUE(load_pdf_bounded(b.bytes()).has_value());
}

TEST(BoundedLoad, ObjectStreamTotalAdmitsFiveOfSix) {
    // Each stream's estimate is one byte plus a predictor allowance of 100,000,000 bytes.
    std::vector<std::pair<int, std::pair<std::string, std::string>>> streams;
    for (int n = 10; n < 16; ++n) {
        streams.push_back(
            {n,
             {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 50000000 >>", zlib_bytes("\0")}});
    }
    LoadReport report = load_with_diagnostics(as_bytes(with_object_streams(streams)));
    int total_refusals = 0;
    for (const LoadNote& note : report.notes) {
        if (note.text.starts_with("was not decoded: together with the file's other object streams")) {
            ++total_refusals;
            EXPECT_GE(note.id.number, 10u);
        }
    }
    EXPECT_EQ(total_refusals, 1);
}

TEST(BoundedLoad, UnknownFilterIsAdmittedAndFailsInTheLoader) {
    auto doc = load_pdf_bounded(with_object_streams({{9, {"/Filter /RunLengthDecode", "\x80"}}}));
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message(),
              "invalid object stream: refused to inflate an object stream: the PDF library "
              "stopped reading: an object stream could not be read");
}

TEST(BoundedLoad, LimitStopsAreNotes) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog >>");
    b.end_xref_table("<< /Root 1 0 R >>");
    std::string pdf = b.bytes();
    // A cross-reference stream whose widths are unusable.
    const std::string xref = "5 0 obj\n<< /Size 6 /W [0 0 0] /Length 3 >>\nstream\nabc\nendstream\nendobj\n";
    const std::size_t at = pdf.rfind("xref");
    pdf = pdf.substr(0, at) + xref + "startxref\n" + std::to_string(at) + "\n%%EOF\n";
    auto doc = load_pdf_bounded(pdf);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(
        doc.error().message(),
        "invalid object stream: refused to inflate an object stream: the PDF library stopped reading: a "
        "cross-reference stream's field widths cannot describe entries (the file also failed to load: "
        "couldn't "
        "decompress stream refused, a cross-reference stream's field widths cannot describe entries)");
    // Failures without notes pass through unchanged.
    EXPECT_EQ(load_pdf_bounded(std::string("no header")).error().message(),
              "couldn't parse input: invalid file header");
}

TEST(BoundedLoad, RefusalMessageWithLoadError) {
    const std::vector<LoadNote> notes = {{ObjectId{4, 0}, "x"}, {ObjectId{0, 0}, "y"}};
    const PdfError error = refused_object_streams_error(notes, PdfError::Xref{XrefError::Start});
    EXPECT_EQ(error.message(),
              "invalid object stream: refused to inflate an object stream: object 4 x; y (the file "
              "also failed to load: failed parsing cross reference table: invalid start value)");
}

TEST(BoundedLoad, ObserverSeesEachObjectStreamOnce) {
    const std::string pdf = with_object_streams({{12, {"/Filter /LZWDecode", "x"}}, {13, {"", "1 0 5"}}});
    std::mutex lock;
    std::multiset<std::uint32_t> seen;
    LoadReport report =
        load_with_diagnostics(as_bytes(pdf), [&](std::uint32_t n, std::uint16_t, const Stream&) {
            std::lock_guard guard(lock);
            seen.insert(n);
        });
    EXPECT_EQ(seen, (std::multiset<std::uint32_t>{12, 13}));
    // The next load has no observer and its own refusal list.
    LoadReport clean = load_with_diagnostics(as_bytes(kivora_testing::one_page_pdf("BT ET")));
    EXPECT_TRUE(clean.notes.empty());
    EXPECT_EQ(seen.size(), 2u);
}

TEST(BoundedLoad, ConcurrentLoadsKeepTheirOwnNotes) {
    const std::string refused = with_object_streams({{12, {"/Filter /LZWDecode", "x"}}});
    const std::string clean = kivora_testing::one_page_pdf("BT ET", {.object_streams = true});
    std::atomic<int> failures{0};
    auto run = [&](const std::string& pdf, bool expect_ok) {
        for (int i = 0; i < 20; ++i) {
            if (load_pdf_bounded(pdf).has_value() != expect_ok) {
                ++failures;
            }
        }
    };
    std::thread a(run, std::cref(refused), false);
    std::thread b(run, std::cref(clean), true);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

// The size check of bounded loads inflates an object stream's data and hands it on to the expansion, which
// then does not inflate it again. Whether the data was handed on or not (damaged, behind other filters,
// past what is kept), every member reads as the loader without the check reads it.
TEST(BoundedLoad, ObjectStreamsReadAsThePlainLoaderReadsThem) {
    const std::string member = "5 0 (member text) [1 2 /N]";
    const std::string header = "5 0 ";
    Bytes bad_adler;
    {
        const std::string good = zlib_bytes(header + "(checked)");
        bad_adler.assign(good.begin(), good.end());
        bad_adler.back() ^= 0xFF;
    }
    std::string bad_header = zlib_bytes(header + "(raw deflate)");
    bad_header[0] = 0x00;
    bad_header[1] = 0x00;
    // PNG rows of five bytes, each led by filter type 0 (None).
    std::string rows;
    const std::string padded = header + "(rows of five)      ";
    for (std::size_t i = 0; i + 5 <= padded.size(); i += 5) {
        rows += '\0' + padded.substr(i, 5);
    }
    const std::string large = header + "(" + std::string(5u << 20, 'x') + ")";
    struct Case {
        const char* name;
        std::string entries;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"deflate", "/Filter /FlateDecode", zlib_bytes(member)},
        {"deflate with a wrong Adler-32", "/Filter /FlateDecode", std::string(bad_adler.begin(), bad_adler.end())},
        {"raw deflate behind wrong header bytes", "/Filter /FlateDecode", bad_header},
        {"deflate with a PNG predictor", "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 >>",
         zlib_bytes(rows)},
        {"deflate twice", "/Filter [/FlateDecode /FlateDecode]", zlib_bytes(zlib_bytes(member))},
        {"deflate larger than what is kept", "/Filter /FlateDecode", zlib_bytes(large)},
        {"no filter", "", member},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = with_object_streams({{7, {c.entries, c.data}}});
        LoadOptions plain_options;
        plain_options.strict_header = false;
        auto plain = load_document(as_bytes(pdf), std::move(plain_options));
        ASSERT_TRUE(plain.has_value()) << plain.error();
        const auto expected = plain->objects.find(ObjectId{5, 0});
        ASSERT_NE(expected, plain->objects.end());
        ASSERT_TRUE(expected->second.as_string() != nullptr);
        auto bounded = load_pdf_bounded(pdf);
        ASSERT_TRUE(bounded.has_value()) << bounded.error();
        const auto found = bounded->objects.find(ObjectId{5, 0});
        ASSERT_NE(found, bounded->objects.end());
        EXPECT_EQ(found->second, expected->second);
        EXPECT_EQ(bounded->objects.size(), plain->objects.size());
    }
}

// qpdf reads the same files independently: page order and content streams must agree.
TEST(BoundedLoad, AgreesWithQpdfOnGeneratedObjectStreams) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    const int pages = 12;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(10 + 2 * i) + " 0 R ";
    }
    b.add_object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        b.add_object(10 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                                     std::to_string(11 + 2 * i) + " 0 R >>");
        b.add_stream(11 + 2 * i, "<< >>", "BT (page " + std::to_string(i) + ") Tj ET", {.deflate = true});
    }
    b.end_xref_table("<< /Root 1 0 R >>");
    kivora_testing_tests::TempDir dir;
    const auto in = dir.write("in.pdf", b.bytes());
    const auto out = dir.path() / "out.pdf";
    auto generated =
        kivora_testing_tests::run_tool({"qpdf", "--object-streams=generate", in.string(), out.string()});
    ASSERT_EQ(generated.exit_code, 0) << generated.output;
    auto shown = kivora_testing_tests::run_tool({"qpdf", "--show-pages", out.string()});
    ASSERT_EQ(shown.exit_code, 0) << shown.output;

    std::ifstream file(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto doc = load_pdf_bounded(bytes);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    // Rebuild qpdf's listing from our reading: "page N: X 0 R" followed by its content streams.
    std::string ours;
    for (const auto& [number, id] : page_map(*doc)) {
        ours += "page " + std::to_string(number) + ": " + std::to_string(id.number) + " " +
                std::to_string(id.generation) + " R\n  content:\n";
        for (const ObjectId content : page_content_ids(*doc, id)) {
            ours +=
                "    " + std::to_string(content.number) + " " + std::to_string(content.generation) + " R\n";
        }
    }
    EXPECT_EQ(ours, shown.output);
    EXPECT_GT(doc->max_id, 0u);
    EXPECT_GE(doc->max_id, doc->objects.rbegin()->first.number);
}

} // namespace
} // namespace saprel::bounded_load_test

namespace saprel::bounded_load_test {
namespace {

using kivora_testing::PdfBuilder;

// A name with "#" not followed by two hex digits (which qpdf writes and every reader keeps) must not cost
// the object that holds it: before, the object was dropped while the document loaded.
TEST(BoundedLoad, NameWithABareHashKeepsItsObject) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.add_object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /#hash /Name /F#1 >>");
    b.end_xref_table("<< /Root 1 0 R /Size 4 >>");
    auto doc = load_pdf_bounded(b.bytes());
    ASSERT_TRUE(doc.has_value());
    const saprel::Dictionary* font = doc->objects.at(ObjectId{3, 0}).as_dictionary();
    ASSERT_NE(font, nullptr);
    const saprel::PdfObject* base = font->find("BaseFont");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(*base, saprel::PdfObject::name("#hash"));
    EXPECT_EQ(*font->find("Name"), saprel::PdfObject::name("F#1"));
}

// A dictionary object is read once. Before, the loader read every dictionary object a second time when no
// stream followed it, and charged its entries twice to the load's element allowance (one element per byte
// of the file): a dictionary of 250,000 four-byte entries then made the load stop with "the file's objects
// are parsed more than once over" although every byte was read once.
TEST(BoundedLoad, DictionaryObjectsAreChargedOnce) {
    std::string entries;
    for (int i = 0; i < 250000; ++i)
        entries += "/a 1";
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.add_object(3, "<< " + entries + " >>");
    b.add_object(4, "<< /Type /Stream /Length 2 >>\nstream\nabc\nendstream");
    b.end_xref_table("<< /Root 1 0 R /Size 5 >>");
    LoadReport report = load_with_diagnostics(as_bytes(b.bytes()));
    ASSERT_TRUE(report.result.has_value()) << report.result.error();
    EXPECT_TRUE(report.notes.empty()) << report.notes.front().text;
    const Dictionary* extra = report.result->objects.at(ObjectId{3, 0}).as_dictionary();
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->size(), 1u);
    EXPECT_EQ(extra->find("a")->as_integer(), 1);
    // A dictionary followed by "stream" and data that does not end where its length says stays a
    // dictionary.
    const Dictionary* broken = report.result->objects.at(ObjectId{4, 0}).as_dictionary();
    ASSERT_NE(broken, nullptr);
    EXPECT_TRUE(dict_has_type(*broken, "Stream"));
}

// A load in place reads the caller's bytes without a copy of its own, and leaves every stream's data out of
// its check: the objects must still be those the plain loader (everything parsed, nothing pending) reads,
// for streams of every length form. A walk over dictionary views sees each stream's dictionary without its
// data and leaves the stream pending, to be read whole when it is asked for.
TEST(BoundedLoad, InPlaceLoadAndDictionaryViewsReadWhatThePlainLoaderReads) {
    PdfBuilder b;
    b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                    "/Resources << /XObject << /Im1 5 0 R >> >> >>");
    b.add_stream(4, "<< >>", "BT /F1 12 Tf (in place) Tj ET", {.deflate = true});
    b.add_stream(5, "<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 "
                    "/ColorSpace /DeviceGray >>", std::string(16, '\x7f'));
    b.add_stream(6, "<< /Kind (length by reference) >>", "referenced length", {.length_text = "7 0 R"});
    b.add_object(7, "17");
    b.add_stream(8, "<< /Kind (empty) >>", "");
    b.add_stream(9, "<< /Kind (no length) >>", "data without a length", {.omit_length = true});
    b.add_stream(10, "<< /Kind (length past the end) >>", "short", {.length_text = "999999"});
    b.add_object_stream(11, {{12, "<< /Member (in an object stream) >>"}}, {.deflate = true});
    b.end_xref_stream(99, "<< /Root 1 0 R >>");
    const std::string pdf = b.bytes();

    LoadOptions plain_options;
    plain_options.strict_header = false;
    auto plain = load_document(as_bytes(pdf), std::move(plain_options));
    ASSERT_TRUE(plain.has_value()) << plain.error();

    const Bytes bytes(pdf.begin(), pdf.end());
    auto in_place = load_pdf_bounded_in_place(bytes);
    ASSERT_TRUE(in_place.has_value()) << in_place.error();
    ASSERT_GT(in_place->objects.pending_count(), 0u);

    // The views: every object, streams as their dictionaries only.
    std::set<std::uint32_t> without_data;
    {
        const DictionaryViews views = in_place->objects.dictionary_views();
        ASSERT_EQ(views.objects.size(), plain->objects.size());
        for (const auto& [id, object] : views.objects) {
            SCOPED_TRACE(id.number);
            const PdfObject& expected = plain->objects.at(id);
            if (const Stream* stream = object->as_stream()) {
                ASSERT_NE(expected.as_stream(), nullptr);
                EXPECT_EQ(stream->dict, expected.as_stream()->dict);
                if (stream->content.empty() && !expected.as_stream()->content.empty()) without_data.insert(id.number);
            } else {
                EXPECT_EQ(*object, expected);
            }
        }
    }
    // The content stream, the image and the stream with a referenced length were seen without their data;
    // the object stream keeps its data.
    for (const std::uint32_t number : {4u, 5u, 6u})
        EXPECT_TRUE(without_data.contains(number)) << number;
    EXPECT_FALSE(without_data.contains(11u));
    EXPECT_GE(in_place->objects.pending_count(), 3u);
    // Asked for, every object reads whole, as the plain loader read it.
    ASSERT_EQ(in_place->objects.size(), plain->objects.size());
    for (const auto& [id, object] : plain->objects)
        EXPECT_EQ(in_place->objects.at(id), object) << id.number;
    EXPECT_EQ(in_place->objects.pending_count(), 0u);
}

// Loaded values keep their storage apart from the document: moved out of it, they outlive it, grow, and
// compare equal to copies given the same changes.
TEST(BoundedLoad, LoadedValuesOutliveTheDocument) {
    const std::string pdf = kivora_testing::one_page_pdf("BT (loaded) Tj ET", {.object_streams = true, .deflate = true});
    std::vector<std::pair<ObjectId, PdfObject>> taken;
    std::vector<PdfObject> copies;
    {
        auto doc = load_pdf_bounded(pdf);
        ASSERT_TRUE(doc.has_value()) << doc.error();
        ASSERT_GE(doc->objects.size(), 4u);
        for (auto& [id, object] : doc->objects) {
            copies.push_back(object);
            taken.emplace_back(id, std::move(object));
        }
    }
    std::size_t grown = 0;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        PdfObject& value = taken[i].second;
        Dictionary* dict = value.as_dictionary() ? value.as_dictionary()
                           : value.as_stream()   ? &value.as_stream()->dict
                                                 : nullptr;
        Dictionary* copy = copies[i].as_dictionary() ? copies[i].as_dictionary()
                           : copies[i].as_stream()   ? &copies[i].as_stream()->dict
                                                     : nullptr;
        if (dict == nullptr) continue;
        ++grown;
        for (int k = 0; k < 10; ++k) {
            dict_set_integer(*dict, "Added" + std::to_string(k), k);
            dict_set_integer(*copy, "Added" + std::to_string(k), k);
        }
    }
    EXPECT_GE(grown, 4u);
    for (std::size_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(taken[i].second, copies[i]) << taken[i].first.number;
}

} // namespace
} // namespace saprel::bounded_load_test
