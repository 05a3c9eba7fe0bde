/*
 * Drives the expansion guard with small object tables written as JSON text and with generated
 * compressed data, then checks the refusal text or the measured sizes. The fixture writes stream
 * data into a raw folder, names those files in the stream entries and hands both to
 * check_expansion, which reports sizes through a vector the fixture keeps. The tests go from the
 * caps on decoded and declared sizes, through the arithmetic for different last filters, to
 * streams that are refused as unmeasurable or left alone. The last test calls the bounded decoders
 * directly, without a document.
 */
#include "redaction_core/engine/expansion.hpp"

#include <gtest/gtest.h>

#include "engine/expansion_counters.hpp"
#include "engine_expansion_support.hpp"
#include "qpdf_test_support.hpp"

namespace redaction_core::engine {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type it prints. With it, a failed comparison of size lists shows entries such as "4 0 R:
// 68157440" instead of raw bytes.
void PrintTo(const MeasuredStream& m, std::ostream* os) {
    *os << m.name << ": " << m.size;
}
} // namespace redaction_core::engine

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_expansion_test {
namespace {

using namespace redaction_core;
using namespace redaction_core::engine;
using namespace expansion_test;

constexpr std::uint64_t kMiB = 1048576;

// The reason is the phrase that leads up to the number and the cap is in MiB: "4 0 R", "it decodes
// to" and 64 give "stream 4 0 R: it decodes to more than 64 MiB". Tests compare the whole
// sentence, so a change of wording in the guard must be repeated here.
std::string cap_text(const std::string& stream, const std::string& reason, int cap) {
    return "this document expands too much when its compressed streams are decoded (stream " + stream + ": " +
           reason + " more than " + std::to_string(cap) + " MiB), so it cannot be redacted safely";
}
// For streams whose size could not be worked out, as opposed to sizes that are too large. The
// reason fills the brackets alone, so callers pass a complete clause.
std::string unmeasurable_text(const std::string& stream, const std::string& reason) {
    return "stream " + stream + " could not be checked for how far it expands when decoded (" + reason +
           "), so the document cannot be redacted safely";
}
// Names no stream, since this limit applies to the sum over the document.
const std::string kTotalText =
    "this document expands too much when its compressed streams are decoded (more than "
    "512 MiB in all), so it cannot be redacted safely";
// The same text is expected for each malformed description, so it does not tell which part was
// wrong.
const std::string kShapeText =
    "qpdf's description of the document had an unexpected shape; it cannot be redacted safely";

class ExpansionGuard : public qpdf_test::QpdfFixture {
protected:
    // The base class has to run first: the raw folder is created inside dir_, which comes from it.
    void SetUp() override {
        QpdfFixture::SetUp();
        raw_ = dir_ / "raw";
        std::filesystem::create_directory(raw_);
    }

    // A data file in the raw folder; its path as a JSON string.
    std::string data(const std::string& name, const Bytes& bytes) {
        // Writing to a name already used in the same test replaces the earlier file, so entries
        // meant to hold different data need different names.
        write_bytes(raw_ / name, bytes);
        return quoted((raw_ / name).string());
    }

    // Both arguments are JSON text, not plain strings: a path must already be quoted, and "5"
    // makes the data file a number. An empty datafile leaves the member out altogether, which is
    // how tests describe a stream without data.
    static std::string stream_entry(const std::string& dict, const std::string& datafile) {
        std::string out = "{\"stream\":{\"dict\":" + dict;
        if (!datafile.empty()) out += ",\"datafile\":" + datafile;
        return out + "}}";
    }

    // Clears the sizes first, so what measured_ holds afterwards comes from the latest call even
    // when a test makes several.
    std::expected<void, EngineError> check(const std::vector<std::pair<std::string, std::string>>& entries) {
        measured_.clear();
        return check_expansion(description(entries), raw_, measured_);
    }

    // Folds both outcomes into one string, so a test can compare against "accepted" or a message
    // in a single expectation. It also expects each refusal to be of kind Pdf; a test for an I/O
    // error therefore has to call check_expansion itself.
    std::string refusal(const std::vector<std::pair<std::string, std::string>>& entries) {
        auto result = check(entries);
        if (result) return "accepted";
        EXPECT_EQ(result.error().kind, EngineErrorKind::Pdf);
        return result.error().message;
    }

    // The only folder in which the guard is expected to accept data files.
    std::filesystem::path raw_;
    // Sizes by stream name from the last check; tests rely on their order.
    std::vector<MeasuredStream> measured_;
};

// LZW data whose table is full repeats its longest entry (3,839 bytes) for every 12-bit code: counting it
// costs next to nothing, which keeps the cap tests fast. (qpdf stops at a full table; the guard's count
// is the larger, safe one.)
Bytes lzw_of_about(std::uint64_t bytes) {
    // One cycle already gives 7,370,880 bytes, so `bytes` must not be below that or the unsigned
    // subtraction wraps. The + 1 puts the result strictly above the request, by at most 3,839
    // bytes: 65 MiB needs 15,834 repeats and gives 68,157,606 bytes, 166 more than asked. That
    // makes a cap equal to the request be exceeded.
    return lzw_zero_run(1, (bytes - lzw_zero_run_size(1)) / 3839 + 1);
}

// Both bombs decode to about 65 MiB, just over the 64 MiB cap for page contents and far below the
// 256 MiB cap for other streams. Only the way a page reaches the stream decides the outcome.
TEST_F(ExpansionGuard, ContentStreamsHaveTheSmallerCap) {
    const std::string flate_bomb = data("s-4", deflate_zeros(65 * kMiB));
    const std::string lzw_bomb = data("s-4l", lzw_of_about(65 * kMiB));
    const std::string flate = R"({"/Filter":"/FlateDecode"})";
    const std::string lzw = R"({"/Filter":"/LZWDecode"})";
    const std::string refused = cap_text("4 0 R", "it decodes to", 64);
    // Left open on purpose: each case appends its /Contents value and the two closing braces.
    const std::string page = R"({"value":{"/Type":"/Page","/Contents":)";
    // Named directly, through an array, and through a reference to an array.
    EXPECT_EQ(refusal({{"obj:3 0 R", page + R"("4 0 R"}})"}, {"obj:4 0 R", stream_entry(flate, flate_bomb)}}),
              refused);
    EXPECT_EQ(refusal({{"obj:3 0 R", page + R"(["4 0 R"]}})"}, {"obj:4 0 R", stream_entry(lzw, lzw_bomb)}}),
              refused);
    EXPECT_EQ(refusal({{"obj:3 0 R", page + R"("5 0 R"}})"},
                       {"obj:5 0 R", R"({"value":["4 0 R"]})"},
                       {"obj:4 0 R", stream_entry(lzw, lzw_bomb)}}),
              refused);
    // The same data with no page pointing at it falls under the larger cap and passes.
    EXPECT_EQ(refusal({{"obj:4 0 R", stream_entry(flate, flate_bomb)}}), "accepted");
    // The size must be exact here: 65 full chunks of zeros, with no allowance added for Flate
    // without a predictor.
    EXPECT_EQ(measured_, (std::vector<MeasuredStream>{{"4 0 R", 65 * kMiB}}));
}

// Separates the two limits. The first part stays below the per-stream cap and varies the sum; the
// second goes over the per-stream cap with its first stream.
TEST_F(ExpansionGuard, TotalAndPerStreamCaps) {
    const std::string lzw = R"({"/Filter":"/LZWDecode"})";
    const std::string mib120 = data("s-120", lzw_of_about(120 * kMiB));
    std::vector<std::pair<std::string, std::string>> five;
    // All five entries share one data file, yet each stream object counts: 5 x 120 = 600 MiB is
    // over 512, while four come to 480 and pass.
    for (int i = 1; i <= 5; ++i)
        five.push_back({"obj:" + std::to_string(i) + " 0 R", stream_entry(lzw, mib120)});
    EXPECT_EQ(refusal(five), kTotalText);
    five.pop_back();
    EXPECT_EQ(refusal(five), "accepted");
    ASSERT_EQ(measured_.size(), 4u);
    // Shows that codes after the table is full are counted. Without them the count would stop at
    // the 7,370,880 bytes of the first cycle.
    EXPECT_GT(measured_[0].size, 120 * kMiB);

    const std::string mib300 = data("s-300", lzw_of_about(300 * kMiB));
    // Together these would also pass the 512 MiB total, but the expected refusal is the one that
    // names the first stream and its own cap.
    EXPECT_EQ(refusal({{"obj:1 0 R", stream_entry(lzw, mib300)}, {"obj:2 0 R", stream_entry(lzw, mib300)}}),
              cap_text("1 0 R", "it decodes to", 256));
}

TEST_F(ExpansionGuard, DeclaredSizesRefuseBeforeAnyDataIsRead) {
    // 300,000,000 is over 256 MiB, which is 268,435,456 bytes. The entry has no data file, so a
    // guard that looked for data first would give the "not provided" refusal instead.
    EXPECT_EQ(refusal({{"obj:7 0 R", stream_entry(R"({"/Filter":"/FlateDecode","/DL":300000000})", "")}}),
              cap_text("7 0 R", "it declares a decoded length of", 256));
    // 10000 x 10000 pixels with three 8-bit components declare 300,000,000 bytes, over the cap.
    // The height is a reference, so the product is only known once object 9 has been resolved. The
    // closing brace is left to each case, which lets the next one add a key.
    const std::string image =
        R"({"/Subtype":"/Image","/Width":10000,"/Height":"9 0 R","/ColorSpace":"/DeviceRGB","/BitsPerComponent":8,"/Filter":"/FlateDecode")";
    const std::string small = data("s-8", deflate_bytes(Bytes(100, 1)));
    EXPECT_EQ(refusal({{"obj:8 0 R", stream_entry(image + "}", "")}, {"obj:9 0 R", R"({"value":10000})"}}),
              cap_text("8 0 R", "an image declared to decode to", 256));
    // A mask has one bit per pixel, so the same dimensions come to 12,500,000 bytes. This case
    // needs real data because, once the declaration passes, the stream is still measured.
    EXPECT_EQ(refusal({{"obj:8 0 R", stream_entry(image + R"(,"/ImageMask":true})", small)},
                       {"obj:9 0 R", R"({"value":10000})"}}),
              "accepted");
    // Colour spaces by their component counts: 6000 x 6000 x 8 bits declares 36 MB per component.
    const std::string big =
        R"({"/Subtype":"/Image","/Width":6000,"/Height":6000,"/Filter":"/FlateDecode","/ColorSpace":)";
    // The flag says whether the image is accepted. Three components declare 108,000,000 bytes and
    // four 144,000,000, but the eight names of the /DeviceN array give 288,000,000, over
    // 268,435,456. /Indexed stores one index per pixel, so its /DeviceRGB base does not multiply
    // the size. The /ICCBased entry takes its count from /N of object 10.
    const std::pair<std::string, bool> spaces[] = {
        {R"("/DeviceGray")", true},
        {R"("/CalRGB")", true},
        {R"("/DeviceCMYK")", true},
        {R"("/Pattern")", true},
        {R"(["/ICCBased","10 0 R"])", true},
        {R"(["/DeviceN",["/A","/B","/C","/D","/E","/F","/G","/H"],"/DeviceCMYK"])", false},
        {R"(["/Indexed","/DeviceRGB",255,"x"])", true},
    };
    // Object 10 is present in each round, though only the /ICCBased case refers to it. It has no
    // filter and so adds no refusal of its own.
    for (const auto& [space, accepted] : spaces) {
        const std::string entry = stream_entry(big + space + "}", small);
        EXPECT_EQ(refusal({{"obj:8 0 R", entry}, {"obj:10 0 R", stream_entry(R"({"/N":3})", small)}}) ==
                      "accepted",
                  accepted)
            << space;
    }
    // 9000 x 9000 x 3 is 243,000,000 samples. At 1 bit each that is 30,375,000 bytes, and even 8
    // bits would stay below the cap; 16 bits give 486,000,000. So the refusal for the invalid
    // depth 3 can only come from counting it as 16.
    const std::string sixteen =
        R"({"/Subtype":"/Image","/Width":9000,"/Height":9000,"/Filter":"/FlateDecode","/ColorSpace":"/DeviceRGB","/BitsPerComponent":)";
    EXPECT_EQ(refusal({{"obj:8 0 R", stream_entry(sixteen + "1}", small)}}), "accepted");
    EXPECT_NE(refusal({{"obj:8 0 R", stream_entry(sixteen + "3}", small)}}), "accepted"); // counts as 16
}

TEST_F(ExpansionGuard, MeasuredSizesOfEachLastStage) {
    // The frame header sits behind a segment that has to be skipped by its length, and an extra
    // 0xFF fill byte stands before the 0xC0 marker. Height comes first, 0x0BB8 = 3000, then width,
    // 0x0FA0 = 4000, then the component count 3.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xFF, 0xC0,
                  0x00, 0x0B, 0x08, 0x0B, 0xB8, 0x0F, 0xA0, 0x03, 0x01, 0x11, 0x00};
    // 110 bytes divide evenly both into 11-byte PNG rows, which carry a filter byte, and into
    // 10-byte TIFF rows, which do not. One buffer thus serves both predictor cases.
    Bytes png_rows = deflate_bytes(Bytes(110, 0));
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"obj:1 0 R", stream_entry(R"({"/Filter":"/ASCIIHexDecode"})", data("s-1", Bytes(1001, 'z')))},
        {"obj:2 0 R", stream_entry(R"({"/Filter":"/DCTDecode"})", data("s-2", jpeg))},
        {"obj:3 0 R", stream_entry(R"({"/Filter":["/A85"]})", data("s-3", Bytes(10, 'z')))},
        {"obj:4 0 R", stream_entry(R"({"/Filter":"/Crypt"})", data("s-4", Bytes(77, 1)))},
        {"obj:5 0 R",
         stream_entry(R"({"/Filter":"/FlateDecode","/DecodeParms":{"/Predictor":12,"/Columns":10}})",
                      data("s-5", png_rows))},
        {"obj:6 0 R",
         stream_entry(
             R"({"/Filter":"/FlateDecode","/DecodeParms":{"/Predictor":2,"/Columns":4.5,"/Colors":2}})",
             data("s-6", png_rows))},
        {"obj:7 0 R",
         stream_entry(R"({"/Filter":"/Fl"})", data("s-7", Bytes(png_rows.begin(), png_rows.end() - 6)))},
        {"obj:8 0 R", stream_entry(R"({"/Filter":["/AHx","/LZW"]})", data("s-8", Bytes{'8', '0', '0', '>'}))},
    };
    // Must hold before the sizes are compared, because a refusal can leave the list short.
    ASSERT_EQ(refusal(entries), "accepted");
    // Hex: half the input plus one; JPEG: 4000 x 3000 x 3; base-85: four times the input; crypt: the input;
    // PNG rows of 10 + 1 bytes: 10 rows -> 10 x 12 + 2; TIFF rows of ceil(2 x 5 x 8 / 8) = 10 bytes:
    // 11 rows -> 10 x 13 + 16 + 2; damaged Flate: what came out before the damage; a lone LZW byte 0x80
    // decodes nothing whole.
    EXPECT_EQ(measured_, (std::vector<MeasuredStream>{{"1 0 R", 501},
                                                      {"2 0 R", 36000000},
                                                      {"3 0 R", 40},
                                                      {"4 0 R", 77},
                                                      {"5 0 R", 122},
                                                      {"6 0 R", 148},
                                                      {"7 0 R", measured_.size() > 6 ? measured_[6].size : 0},
                                                      {"8 0 R", 0}}));
    // The expected list above copies entry 6 from the measured list, since the bytes recovered
    // before the damage depend on zlib. Its real check is the upper bound that follows, and this
    // assertion keeps the index in range.
    ASSERT_GT(measured_.size(), 6u);
    EXPECT_LT(measured_[6].size, 110u);
}

// Each case has one reason for refusal, and the expected text proves that this reason was found
// and not another.
TEST_F(ExpansionGuard, StreamsThatCannotBeMeasured) {
    const Bytes flate = deflate_bytes(Bytes(10, 1));
    const std::string file = data("s-5", flate);
    // Goes straight from the start of the image to the start-of-scan marker 0xDA, so no frame
    // header with dimensions comes before the scan.
    Bytes sos_first = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    // The outside file, the one in the subfolder and the link's target all hold good Flate data,
    // so only their location can cause the refusal. The data must lie directly in the raw folder:
    // a subfolder is refused, and so is a link that sits in the right place but leads out of it.
    const std::string outside = (dir_ / "outside").string();
    write_bytes(outside, flate);
    std::filesystem::create_directory(raw_ / "sub");
    write_bytes(raw_ / "sub" / "x", flate);
    std::filesystem::create_symlink(outside, raw_ / "link");
    const std::pair<std::string, std::string> cases[] = {
        {stream_entry(R"({"/Filter":"/DCTDecode"})", data("s-j", sos_first)),
         "its JPEG frame header could not be read"},
        {stream_entry(R"({"/Filter":["/DCTDecode","/FlateDecode"]})", file),
         "a JPEG stage is followed by another filter"},
        {stream_entry(
             R"({"/Filter":["/FlateDecode","/FlateDecode"],"/DecodeParms":[{"/Predictor":12},null]})", file),
         "a filter stage before the last declares a predictor"},
        {stream_entry(R"({"/Filter":["/AHx","/FlateDecode"]})", data("s-h", Bytes{'z', 'z'})),
         "a filter stage before the last could not be decoded"},
        {stream_entry(R"({"/Filter":"/FlateDecode"})", quoted(outside)),
         "its data was not where it was expected"},
        {stream_entry(R"({"/Filter":"/FlateDecode"})", quoted((raw_ / "sub" / "x").string())),
         "its data was not where it was expected"},
        {stream_entry(R"({"/Filter":"/FlateDecode"})", quoted((raw_ / "link").string())),
         "its data was not where it was expected"},
        {stream_entry(R"({"/Filter":"/FlateDecode"})", ""), "its data was not provided"},
        {stream_entry(R"({"/Filter":"/FlateDecode"})", "5"), "its data was not provided"},
        {stream_entry(R"({"/Filter":"/FlateDecode"})", quoted((raw_ / "missing").string())),
         "its data could not be read"},
        {stream_entry(R"({"/Filter":{"/A":1}})", file), "its /Filter could not be read"},
        {stream_entry(R"({"/Filter":["/FlateDecode",3]})", file), "its /Filter could not be read"},
    };
    // The reasons depend on the stage. Non-hex data is fine when hex is the last filter, where a
    // bound from the input length is enough, but not before another filter, which needs the
    // decoded bytes.
    for (const auto& [entry, reason] : cases)
        EXPECT_EQ(refusal({{"obj:5 0 R", entry}}), unmeasurable_text("5 0 R", reason)) << entry;
}

// A filter or parameter the guard has no size rule for is neither refused nor measured. None of
// these streams has a data file, so one wrongly taken for measurable would be refused.
TEST_F(ExpansionGuard, UnmodelledChainsAreLeftAlone) {
    const std::string file = data("s-1", Bytes(10, 1));
    const std::string cases[] = {
        R"({"/Filter":"/JBIG2Decode"})",
        R"({"/Filter":["/ASCII85Decode","/CCITTFaxDecode"]})",
        R"({"/Filter":"/FlateDecode","/DecodeParms":{"/Predictor":5}})",
        R"({"/Filter":"/DCTDecode","/DecodeParms":{"/ColorTransform":0}})",
        R"({"/Filter":[]})",
        R"({"/Filter":null})",
        R"({"/Length":10})",
        R"({"/Filter":"1 0 R"})", // eight references in a row
    };
    // Objects 1 to 7 each hold a reference to the next, and object 8 holds the filter name.
    // Starting at 1 takes eight steps, starting at 2 takes seven.
    std::vector<std::pair<std::string, std::string>> chain;
    for (int i = 1; i <= 7; ++i)
        chain.push_back(
            {"obj:" + std::to_string(i) + " 0 R", "{\"value\":\"" + std::to_string(i + 1) + " 0 R\"}"});
    chain.push_back({"obj:8 0 R", R"({"value":"/FlateDecode"})"});
    for (const std::string& dict : cases) {
        auto entries = chain;
        entries.push_back({"obj:20 0 R", stream_entry(dict, "")});
        EXPECT_EQ(refusal(entries), "accepted") << dict;
        EXPECT_TRUE(measured_.empty()) << dict;
    }
    // Seven references in a row still resolve: the stream is measured (and here lacks its data).
    auto entries = chain;
    // Starting one object later brings the chain within the limit, which fixes the boundary from
    // both sides.
    entries.push_back({"obj:20 0 R", stream_entry(R"({"/Filter":"2 0 R"})", "")});
    EXPECT_EQ(refusal(entries), unmeasurable_text("20 0 R", "its data was not provided"));
}

TEST_F(ExpansionGuard, FirstKeyInByteOrderIsNamedAndShapeIsChecked) {
    const std::string missing = stream_entry(R"({"/Filter":"/FlateDecode"})", "");
    // Keys compare as bytes, so "obj:10 0 R" comes before "obj:9 0 R" because '1' is less than
    // '9', whatever the order of the entries.
    EXPECT_EQ(refusal({{"obj:9 0 R", missing}, {"obj:10 0 R", missing}}),
              unmeasurable_text("10 0 R", "its data was not provided"));

    EXPECT_EQ(refusal({{"obj:1 0 R", R"({"stream":5})"}}), kShapeText);
    EXPECT_EQ(refusal({{"obj:1 0 R", R"({"stream":{"dict":[]}})"}}), kShapeText);
    // In turn: the top level is no object, the object table is missing, the table is an array, and
    // /qpdf is no array.
    for (const char* text : {"[]", R"({"qpdf":[{}]})", R"({"qpdf":[{}, []]})", R"({"qpdf":{}})"}) {
        auto result = check_expansion(*kivora_base::parse_json(text), raw_);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), EngineError::pdf(kShapeText)) << text;
    }
    // The raw folder must exist even when the description has no streams. The failure is an I/O
    // error with the system's own text, not a refusal of the document.
    auto no_raw = check_expansion(description({}), dir_ / "absent");
    ASSERT_FALSE(no_raw);
    EXPECT_EQ(no_raw.error().kind, EngineErrorKind::Io);
    EXPECT_EQ(no_raw.error().message, "No such file or directory");
}

// Each decoder is run with and without an output buffer, or past its limit. Going over a limit is
// reported as limit + 1, so a caller can tell it from data that ends exactly at the limit.
TEST(ExpansionCounters, LzwAndRunLengthCountAndKeepTheSame) {
    using namespace redaction_core::engine::expansion;
    // Two cycles and three repeats make 2 x 7,370,880 + 3 x 3,839 = 14,753,277 bytes, well under
    // the limit used below. The second cycle also checks that a clear code resets the table and
    // the code width.
    const Bytes lzw = lzw_zero_run(2, 3);
    EXPECT_EQ(lzw_decode_bounded(lzw, true, 1u << 30, nullptr), lzw_zero_run_size(2, 3));
    Bytes kept;
    EXPECT_EQ(lzw_decode_bounded(lzw, true, 1u << 30, &kept), lzw_zero_run_size(2, 3));
    EXPECT_EQ(kept, Bytes(lzw_zero_run_size(2, 3), 0));
    kept.clear();
    // Entries of 1 to 44 bytes add up to 990, and the next would bring 1,035. The result of 1,001
    // shows that an entry is cut off in the middle, so the buffer never grows past limit + 1.
    EXPECT_EQ(lzw_decode_bounded(lzw, true, 1000, &kept), 1001u);
    EXPECT_EQ(kept.size(), 1001u);

    // A length byte below 128 announces that many plus one literal bytes; above 128 it means 257
    // minus the value copies, so 253 gives 4.
    const Bytes rl = {2, 'a', 'b', 'c', 253, 'x', 0}; // literal "abc", 4 x "x", then a run cut short
    kept.clear();
    EXPECT_EQ(run_length_decode_bounded(rl, 100, &kept), 7u);
    EXPECT_EQ(as_text(kept), "abcxxxx");
    // The first run alone gives 128 bytes, already past 100.
    EXPECT_EQ(run_length_decode_bounded(run_length_runs(10), 100, nullptr), 101u);

    // The extra 5 bytes arrive in a stored block after three compressed chunks, so the count has
    // to carry across block types.
    EXPECT_EQ(count_inflated_bounded(deflate_zeros(3 * kMiB + 5), 4 * kMiB).count, 3 * kMiB + 5);
    EXPECT_EQ(count_inflated_bounded(deflate_zeros(3 * kMiB + 5), 4 * kMiB).outcome,
              InflateOutcome::Complete);
    EXPECT_EQ(count_inflated_bounded(deflate_zeros(3 * kMiB), kMiB).outcome, InflateOutcome::Exceeded);
    // These bytes do not form a valid zlib header, so decoding fails at the start.
    EXPECT_EQ(count_inflated_bounded(Bytes{1, 2, 3}, kMiB).outcome, InflateOutcome::Damaged);
}

} // namespace
} // namespace engine_expansion_test
