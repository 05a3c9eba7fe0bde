// The loader's filter chain: stage selection, damaged-data handling in both modes, predictors, limits.

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>

#include "../../testing/tests/run_tool.hpp"
#include "saprel/filters.hpp"
#include "testing/pdf_builder.hpp"

namespace saprel::filters_test {
namespace {

Bytes to_bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

std::string to_string(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

Bytes zlib_compress(std::string_view data) {
    // compressBound gives the largest size the result can have, and compress2 then overwrites size
    // with the real length. The buffer must be cut to that length afterwards, or the stream would
    // end in unused zero bytes.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    // EXPECT is needed here rather than ASSERT, because a failing ASSERT returns without a value
    // and so only compiles in functions returning void.
    EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(data.data()),
                        static_cast<uLong>(data.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// A stream whose dictionary is built from (key, value) pairs in order.
Stream make_stream(Bytes content, std::vector<std::pair<std::string, PdfObject>> entries) {
    Stream s;
    // The pairs are taken by value, so moving each object out empties only this function's own
    // vector. The loop must bind by non-const reference for the move to take effect.
    for (auto& [k, v] : entries) {
        s.dict.set(k, std::move(v));
    }
    s.content = std::move(content);
    return s;
}

// The defaults are 128 MiB for one stage and 512 MiB for all streams of the budget. The braces
// fill LimitSettings by position, so reordering its fields would silently swap limits here. Tests
// that read a counter afterwards keep the handle; the others pass a temporary.
LimitBudgetHandle budget(bool strict = true, std::uint64_t per_stage = 134217728,
                         std::uint64_t total = 536870912) {
    return new_limit_budget(LimitSettings{per_stage, total, 1073741824, strict});
}

// A test-side LZW encoder (PDF flavour), independent of the decoder's table layout.
Bytes lzw_encode(std::string_view data, bool early_change) {
    Bytes out;
    // Codes are packed with the highest bit first. Only the low `bits` bits of acc are still
    // waiting; older bits stay above them and are dropped by the cast to one byte. At most 7 bits
    // wait before a 12-bit code is added, so 64 bits are ample.
    std::uint64_t acc = 0;
    int bits = 0;
    int width = 9;
    auto put = [&](unsigned code) {
        acc = (acc << width) | code;
        bits += width;
        // For the opening code 256 at width 9, the bits 100000000 give the byte 0x80 and leave a
        // single 0 bit for the next code.
        while (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
    };
    // Holds strings of two or more characters only; a single character is sent as its own byte
    // value, which is why each put looks at the size of w first.
    std::map<std::string, unsigned> dict;
    // 0 to 255 are the plain bytes, 256 clears the table and 257 ends the data, so 258 is the
    // first code free for a string.
    unsigned next = 258;
    const unsigned early = early_change ? 1 : 0;
    put(256);
    std::string w;
    for (char c : data) {
        std::string wc = w + c;
        // Keeps w either empty or a string that already has a code. The size test covers the very
        // first character, when w is still empty.
        if (wc.size() == 1 || dict.count(wc)) {
            w = wc;
            continue;
        }
        // The cast to unsigned char keeps bytes from 0x80 up from turning into huge codes where
        // char is signed.
        put(w.size() == 1 ? static_cast<unsigned char>(w[0]) : dict[w]);
        dict[wc] = next++;
        // The code just written still has the old width; the change holds from the next one. With
        // early change, width 9 becomes 10 when next reaches 512 (512 + 1 > 512); without it, when
        // next reaches 513. Moving this by one entry would put every later code out of step with
        // the decoder.
        if (next + early > (1u << width) && width < 12) {
            ++width;
        }
        // The clear code goes out at the current width, so it must be written before width returns
        // to 9. Stopping at 4094 keeps every string code at 4093 or lower, inside 12 bits. The
        // character in c is not lost, since w restarts from it below.
        if (next >= 4094) { // start over before the table fills
            put(256);
            dict.clear();
            next = 258;
            width = 9;
        }
        w = std::string(1, c);
    }
    // Sends the string still being matched when the data ends. Only empty input leaves w empty,
    // and the result is then just the clear and end codes.
    if (!w.empty()) {
        put(w.size() == 1 ? static_cast<unsigned char>(w[0]) : dict[w]);
        ++next; // the decoder adds an entry for this code too
        // The end code may have to be one bit wider than the last data code, so the width rule
        // runs once more before 257 is written.
        if (next + early > (1u << width) && width < 12) {
            ++width;
        }
    }
    put(257);
    // The last bits are moved to the top of a final byte and padded with zeros below.
    if (bits > 0) {
        out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    }
    return out;
}

// Makes the same text on every run, from a fixed seed and unsigned arithmetic that wraps by
// definition. Scattered letters mixed with a repeated phrase give the compressors both short and
// long matches.
std::string sample_text(std::size_t n) {
    std::string s;
    unsigned x = 12345;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        // The literal has 15 characters, so an index from 0 to 14 never reaches its terminating
        // NUL.
        s += "abcdefgh ijklmn"[(x >> 16) % 15];
        if ((x >> 8) % 7 == 0) {
            s += "the quick brown fox ";
        }
    }
    // The last step may add a whole phrase and overshoot n, so the excess is cut off to give
    // exactly n characters.
    s.resize(n);
    return s;
}

TEST(FilterChain, StoredBytesPassUnchangedWithoutUsableFilter) {
    const Bytes data = to_bytes("plain data");
    // No /Filter at all, a /Filter of the wrong type and an empty array are all expected to mean
    // that there is nothing to decode, not an error.
    for (auto filter : {std::optional<PdfObject>{}, std::optional<PdfObject>{PdfObject::integer(5)},
                        std::optional<PdfObject>{PdfObject(Array{})}}) {
        Stream s = make_stream(data, {});
        if (filter) {
            s.dict.set("Filter", *filter);
        }
        auto b = budget();
        auto out = decode_stream_filters(s, b);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, data);
        EXPECT_EQ(b->remaining_decoded.load(), 536870912u); // uncharged
    }
}

// A short name (as inline images write them) is read as the full name, as PDF readers read it in any
// stream's dictionary; another filter is not decoded.
TEST(FilterChain, ShortNamesReadInFullAndOtherFiltersAreUnimplemented) {
    Stream flate = make_stream(zlib_compress("abc"), {{"Filter", PdfObject::name("Fl")}});
    auto decoded = decode_stream_filters(flate, budget());
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, to_bytes("abc"));
    // Being a known short form is not enough: AHx and RL name real PDF filters and still count as
    // unimplemented. "Flate" is refused because it is neither "Fl" nor "FlateDecode".
    for (const char* name : {"AHx", "RL", "CCF", "DCT", "JBIG2Decode", "Flate"}) {
        SCOPED_TRACE(name);
        // "61>" is valid ASCII hex for "a", so an AHx entry that was decoded after all would
        // succeed and fail the assertion below.
        Stream s = make_stream(to_bytes("61>"), {{"Filter", PdfObject::name(name)}});
        auto out = decode_stream_filters(s, budget());
        ASSERT_FALSE(out.has_value());
        EXPECT_TRUE(out.error().message().starts_with("missing feature of Saprel: decompression algorithms"));
    }
}

TEST(FilterChain, FlateDecodesAndCharges) {
    const std::string text = sample_text(200000);
    Stream s = make_stream(zlib_compress(text), {{"Filter", PdfObject::name("FlateDecode")}});
    // Each mode gets a fresh budget, so the count read at the end belongs to one decode.
    for (bool strict : {true, false}) {
        auto b = budget(strict);
        auto out = decode_stream_filters(s, b);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(to_string(*out), text);
        EXPECT_EQ(b->decoded_so_far(), text.size()); // the comparison pass charges nothing twice
    }
}

// Damaged zlib data in both modes: (description, bytes, strict result, lenient result); a result of
// nullopt means the stage fails with the corrupt-or-cut-short text.
TEST(FilterChain, FlateDamagedDataTable) {
    const std::string text = sample_text(50000);
    const Bytes good = zlib_compress(text);
    // A zlib stream ends in its four-byte Adler-32 checksum, so flipping the last byte leaves the
    // compressed data itself intact. Both modes must therefore still return the full text.
    Bytes bad_adler = good;
    bad_adler.back() ^= 0xFF;
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    // The two zlib header bytes are zeroed, which no longer names the deflate method, while the
    // deflate data after them is untouched. The full text is expected in both modes.
    Bytes bad_header = good;
    bad_header[0] = 0x00;
    bad_header[1] = 0x00;
    struct Case {
        const char* name;
        Bytes input;
        std::optional<std::string> strict;
        std::optional<std::string> lenient; // exact expected, or "<prefix>" meaning a prefix of text
    };
    // Empty input counts as a complete stream with no output, even in strict mode, while one or
    // two bytes are a stream cut short. 0x78 0x9C is a whole zlib header with no data behind it.
    const std::vector<Case> cases = {
        {"wrong Adler-32", bad_adler, text, text},
        {"cut in the middle", cut, std::nullopt, "<prefix>"},
        {"wrong header bytes", bad_header, text, text},
        {"one byte", Bytes{0x78}, std::nullopt, ""},
        {"two bytes", Bytes{0x78, 0x9C}, std::nullopt, ""},
        {"empty", Bytes{}, "", ""},
    };
    for (const Case& c : cases) {
        Stream s = make_stream(c.input, {{"Filter", PdfObject::name("FlateDecode")}});
        auto strict = decode_stream_filters(s, budget(true));
        if (c.strict) {
            ASSERT_TRUE(strict.has_value()) << c.name << ": " << strict.error();
            EXPECT_EQ(to_string(*strict), *c.strict) << c.name;
        } else {
            ASSERT_FALSE(strict.has_value()) << c.name;
            EXPECT_EQ(strict.error().message(),
                      "couldn't decompress stream a stream's compressed data is corrupt or cut short");
        }
        // Lenient mode must succeed for every row, so each row has to fill in `lenient`: it is
        // dereferenced below without a check.
        auto lenient = decode_stream_filters(s, budget(false));
        ASSERT_TRUE(lenient.has_value()) << c.name;
        if (*c.lenient == "<prefix>") {
            // The three checks together demand real partial output: something was recovered, not
            // everything, and no wrong bytes at the end.
            EXPECT_GT(lenient->size(), 0u) << c.name;
            EXPECT_LT(lenient->size(), text.size()) << c.name;
            EXPECT_TRUE(text.starts_with(to_string(*lenient))) << c.name;
        } else {
            EXPECT_EQ(to_string(*lenient), *c.lenient) << c.name;
        }
    }
}

TEST(FilterChain, LzwKnownVectorAndRoundTrips) {
    // The example of the PDF reference: "-----A---B" with EarlyChange 1.
    Stream example = make_stream(Bytes{0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01},
                                 {{"Filter", PdfObject::name("LZWDecode")}});
    // The bytes begin with the 9-bit codes 256, 45 ('-') and 258. Code 258 is used while the
    // decoder is still building that entry, so this short vector also covers a string made of the
    // previous one plus its own first character.
    auto out = decode_stream_filters(example, budget());
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(to_string(*out), "-----A---B");

    const std::string text = sample_text(120000); // long enough to fill the table and start over
    // early_change is the object put into /DecodeParms, or nothing to leave the dictionary out;
    // encoder_early is the setting the data is really encoded with, and so the one the decoder has
    // to arrive at.
    struct Case {
        std::optional<PdfObject> early_change;
        bool encoder_early;
    };
    // Only the integer 0 turns early change off. A missing value, 5 and a boolean all have to
    // behave like the default of 1, or the widths drift apart at the first change and the text no
    // longer matches.
    const std::vector<Case> cases = {{std::nullopt, true},
                                     {PdfObject::integer(1), true},
                                     {PdfObject::integer(0), false},
                                     {PdfObject::integer(5), true},
                                     {PdfObject::boolean(true), true}};
    for (const Case& c : cases) {
        Stream s = make_stream(lzw_encode(text, c.encoder_early), {{"Filter", PdfObject::name("LZWDecode")}});
        if (c.early_change) {
            Dictionary params;
            params.set("EarlyChange", *c.early_change);
            s.dict.set("DecodeParms", PdfObject(params));
        }
        auto b = budget();
        auto decoded = decode_stream_filters(s, b);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(to_string(*decoded), text);
        EXPECT_EQ(b->decoded_so_far(), text.size());
    }
}

// qpdf decodes LZW on its own: both early-change settings must give the same bytes there and here.
TEST(FilterChain, LzwAgreesWithQpdf) {
    const std::string text = sample_text(60000);
    for (bool early : {true, false}) {
        const Bytes data = lzw_encode(text, early);
        // With early change on, the dictionary is left out, so this also checks that both decoders
        // take 1 as the default.
        const std::string params = early ? "" : " /DecodeParms << /EarlyChange 0 >>";
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog >>");
        b.add_stream(2, "<< /Filter /LZWDecode" + params + " >>", std::string(data.begin(), data.end()));
        b.end_xref_table("<< /Root 1 0 R >>");
        kivora_testing_tests::TempDir dir;
        const auto file = dir.write("lzw.pdf", b.bytes());
        // --filtered-stream-data makes qpdf apply the stream's filters, so its output is the
        // decoded text and can be compared byte for byte.
        auto shown = kivora_testing_tests::run_tool(
            {"qpdf", "--show-object=2", "--filtered-stream-data", file.string()});
        ASSERT_EQ(shown.exit_code, 0) << shown.output.substr(0, 200);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both 60000-character texts.
        EXPECT_TRUE(shown.output == text) << "early change " << early;

        Stream s = make_stream(data, {{"Filter", PdfObject::name("LZWDecode")}});
        if (!early) {
            Dictionary p;
            p.set("EarlyChange", PdfObject::integer(0));
            s.dict.set("DecodeParms", PdfObject(p));
        }
        auto ours = decode_stream_filters(s, budget());
        ASSERT_TRUE(ours.has_value());
        EXPECT_TRUE(to_string(*ours) == shown.output);
    }
}

TEST(FilterChain, LzwWithoutEndCodeOrWithBadCode) {
    // The encoder writes thirteen 9-bit codes here, 117 bits in 15 bytes. Dropping two bytes
    // leaves 104 bits: eleven whole codes and 5 bits of the twelfth, so the end code and the last
    // data code are both gone.
    Bytes no_end = lzw_encode("hello hello hello", true);
    no_end.resize(no_end.size() - 2);
    // 9-bit code 511 right after a clear code cannot be decoded.
    const Bytes bad_code = {0x80, 0x3F, 0xE0, 0x00};
    for (const Bytes& data : {no_end, bad_code}) {
        Stream s = make_stream(data, {{"Filter", PdfObject::name("LZWDecode")}});
        auto strict = decode_stream_filters(s, budget(true));
        ASSERT_FALSE(strict.has_value());
        EXPECT_EQ(strict.error().message(),
                  "couldn't decompress stream a stream's compressed data is corrupt");
        auto lenient = decode_stream_filters(s, budget(false));
        ASSERT_TRUE(lenient.has_value());
    }
    // The loop above only asks that lenient decoding succeeds; this checks that what it returns
    // for the cut data is the true beginning of the text.
    Stream s = make_stream(no_end, {{"Filter", PdfObject::name("LZWDecode")}});
    EXPECT_TRUE(
        std::string("hello hello hello").starts_with(to_string(*decode_stream_filters(s, budget(false)))));
}

TEST(FilterChain, Ascii85Table) {
    struct Case {
        std::string input;
        std::optional<std::string> output; // none: fails with `error`
        std::string error;
    };
    // The end marker is optional, and a "~" ends the data even without its ">". "z" stands for
    // four zero bytes, but only between groups. A final group of n digits gives n - 1 bytes, so
    // "@:E^" becomes "abc". "s8W-!" is the largest group that fits, 0xFFFFFFFF, while "uuuuu"
    // would be 85^5 - 1 = 4437053124, more than 32 bits hold. Strings with an embedded NUL need an
    // explicit length.
    const std::vector<Case> cases = {
        {"87cURD_*\"s;aX,J3&Mh&DfTZ)+X$", "Hello, ASCII85 world!!", ""},
        {"87cURD_*\"s;aX,J3&Mh&DfTZ)+X$~>", "Hello, ASCII85 world!!", ""},
        {"87cU RD_*\n\"s;aX,\tJ3&Mh&DfTZ)+X$", "Hello, ASCII85 world!!", ""},
        // NUL and form feed are white space, as in the bounded decoder and every other reader.
        {std::string("87cU\0RD_*\f\"s;aX,J3&Mh&DfTZ)+X$", 30), "Hello, ASCII85 world!!", ""},
        {"z@:E^", std::string("\0\0\0\0abc", 7), ""},
        {"87cURD_*\"s~;aX,J3&Mh&DfTZ)+X$", "Hello, A", ""},
        {"87cUR!", "Hell", ""}, // a lone final digit adds nothing
        {"87z", std::nullopt,
         "couldn't decompress stream decoding ASCII85 failed: z character is not allowed in the middle of a "
         "group"},
        {"uuuuu", std::nullopt,
         "couldn't decompress stream decoding ASCII85 failed: multiplication overflow"},
        {"s8W-!", "\xFF\xFF\xFF\xFF", ""},
    };
    for (const Case& c : cases) {
        Stream s = make_stream(to_bytes(c.input), {{"Filter", PdfObject::name("ASCII85Decode")}});
        auto out = decode_stream_filters(s, budget());
        if (c.output) {
            ASSERT_TRUE(out.has_value()) << c.input << ": " << out.error();
            EXPECT_EQ(to_string(*out), *c.output) << c.input;
        } else {
            ASSERT_FALSE(out.has_value()) << c.input;
            EXPECT_EQ(out.error().message(), c.error);
        }
    }
}

// PNG "Up" rows of 5 bytes: second row adds the first.
TEST(FilterChain, PredictorAfterFlateStageOnly) {
    // Each row is a filter type byte, 2 for Up, followed by five data bytes, which makes 6 bytes
    // per row for /Columns 5.
    const std::string rows =
        std::string("\x02\x01\x02\x03\x04\x05", 6) + std::string("\x02\x01\x01\x01\x01\x01", 6);
    const Bytes flate = zlib_compress(rows);
    std::string a85;
    {
        // ASCII85 of the zlib bytes (written by hand: groups of four bytes).
        Bytes data = flate;
        // The number of bytes in whole groups. For 10 bytes it is 8, and the last group then holds
        // n = 2 bytes and is written as 3 digits.
        std::size_t full = data.size() / 4 * 4;
        for (std::size_t i = 0; i < data.size(); i += 4) {
            std::uint32_t v = 0;
            std::size_t n = std::min<std::size_t>(4, data.size() - i);
            for (std::size_t j = 0; j < 4; ++j) {
                // A short last group is filled up with zero bytes, which the decoder drops again
                // because fewer digits are written.
                v = v * 256 + (j < n ? data[i + j] : 0);
            }
            char g[5];
            // The remainder gives the lowest digit first, so the array is filled from its end.
            for (int j = 4; j >= 0; --j) {
                g[j] = static_cast<char>('!' + v % 85);
                v /= 85;
            }
            a85.append(g, i < full ? 5 : n + 1);
        }
    }
    Dictionary params;
    params.set("Predictor", PdfObject::integer(12));
    params.set("Columns", PdfObject::integer(5));
    // Filters run in array order, and the one parameter dictionary serves the whole chain. Undoing
    // the predictor after the ASCII85 stage would treat zlib bytes as rows and break the Flate
    // stage.
    Array filters{PdfObject::name("ASCII85Decode"), PdfObject::name("FlateDecode")};
    Stream s = make_stream(to_bytes(a85 + "~>"),
                           {{"Filter", PdfObject(filters)}, {"DecodeParms", PdfObject(params)}});
    auto out = decode_stream_filters(s, budget());
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, (Bytes{1, 2, 3, 4, 5, 2, 3, 4, 5, 6}));
}

TEST(FilterChain, PngRowsAllFilterTypes) {
    // Two pixels of 2 bytes; rows use every filter type; decoded values worked out by hand.
    const Bytes data = {0, 10, 20, 30, 40, // None: 10 20 30 40
                        1, 1,  2,  3,  4,  // Sub: 1 2 4 6
                        2, 1,  1,  1,  1,  // Up: 2 3 5 7
                        3, 1,  1,  1,  1,  // Average: 1+1=2, 1+1=2, (2+5)/2+1=4, (2+7)/2+1=5
                        4, 1,  1,  1,  1}; // Paeth
    // Columns and bytes per pixel are both 2, so each row is a type byte plus 4 data bytes. With 2
    // bytes per pixel, "left" means two bytes back: the Sub row gives 3 + 1 = 4 and 4 + 2 = 6.
    auto out = apply_png_predictor(data, 2, 2);
    ASSERT_TRUE(out.has_value()) << out.error();
    const Bytes expected_first = {10, 20, 30, 40, 1, 2, 4, 6, 2, 3, 5, 7, 2, 2, 4, 5};
    EXPECT_TRUE(std::equal(expected_first.begin(), expected_first.end(), out->begin()));
    // Paeth row over (2 2 4 5): first pixel left=0,upleft=0 -> up; then left vs up vs upper-left.
    EXPECT_EQ((Bytes(out->begin() + 16, out->end())), (Bytes{3, 3, 5, 6}));
}

TEST(FilterChain, PredictorFailuresAndLimits) {
    Dictionary params;
    params.set("Predictor", PdfObject::integer(12));
    params.set("Columns", PdfObject::integer(4));
    auto b = budget();
    // A row takes 1 + 4 = 5 bytes, so 9 bytes are one full row and a second that lacks its last
    // byte.
    auto cut = apply_stream_predictor(Bytes(9, 0), &params, *b);
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().message(), "IO error: failed to fill whole buffer");
    // The row has its full length, so only the type byte can be at fault: PNG defines types 0 to
    // 4.
    auto bad_type = apply_stream_predictor(Bytes{7, 0, 0, 0, 0}, &params, *b);
    ASSERT_FALSE(bad_type.has_value());
    EXPECT_EQ(bad_type.error().message(), "IO error: invalid PNG filter type (7)");

    // /Colors 3 /BitsPerComponent 4 /Columns 10: 3 bytes per pixel, rows of 30 bytes.
    Dictionary wide;
    wide.set("Predictor", PdfObject::integer(10));
    wide.set("Colors", PdfObject::integer(3));
    wide.set("BitsPerComponent", PdfObject::integer(4));
    wide.set("Columns", PdfObject::integer(10));
    // One type byte and 30 data bytes. The same parameters with 30 bytes in all leave the row one
    // byte short and must fail.
    Bytes row(31, 0);
    auto ok = apply_stream_predictor(row, &wide, *b);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->size(), 30u);
    EXPECT_FALSE(apply_stream_predictor(Bytes(30, 0), &wide, *b).has_value());

    // Predictor 2 and out-of-range values leave data unchanged.
    Dictionary tiff;
    tiff.set("Predictor", PdfObject::integer(2));
    EXPECT_EQ(*apply_stream_predictor(Bytes{9, 9, 9}, &tiff, *b), (Bytes{9, 9, 9}));

    // A per-stage limit of 100 refuses /Columns 60 before decoding.
    auto small = budget(true, 100);
    Dictionary big;
    big.set("Predictor", PdfObject::integer(12));
    big.set("Columns", PdfObject::integer(60));
    // The input is empty, so the refusal has to come from the parameters alone, before any row is
    // read.
    auto refused = apply_stream_predictor(Bytes{}, &big, *small);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "couldn't decompress stream refused, a PNG predictor row is larger than "
              "the per-stage limit");
    EXPECT_TRUE(small->has_note("a PNG predictor row is larger than the per-stage limit"));
}

TEST(FilterChain, TotalAndPerStageLimits) {
    const std::string text = sample_text(600);
    Stream s = make_stream(zlib_compress(text), {{"Filter", PdfObject::name("FlateDecode")}});
    // The text is 600 bytes and the total limit 1000, so the first decode fits and the second,
    // which would reach 1200, does not. Both calls must share this budget for the total to build
    // up.
    auto b = budget(true, 134217728, 1000);
    ASSERT_TRUE(decode_stream_filters(s, b).has_value());
    auto second = decode_stream_filters(s, b);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message(),
              "couldn't decompress stream refused, the file's streams decode to more than the total limit");
    EXPECT_EQ(b->remaining_decoded.load(), 400u); // the first stream's charge stays
    EXPECT_TRUE(b->has_note("the file's streams decode to more than the total limit"));

    // A bomb is stopped near the per-stage limit, for every decoder.
    const std::string zeros(1 << 18, '\0');
    for (const char* filter : {"FlateDecode", "LZWDecode"}) {
        Bytes data = std::string(filter) == "FlateDecode" ? zlib_compress(zeros) : lzw_encode(zeros, true);
        Stream bomb = make_stream(data, {{"Filter", PdfObject::name(filter)}});
        auto limited = budget(true, 1 << 16);
        auto out = decode_stream_filters(bomb, limited);
        ASSERT_FALSE(out.has_value()) << filter;
        EXPECT_EQ(out.error().message(),
                  "couldn't decompress stream refused, a stream decodes to more than the per-stage limit");
        // The charge stays within the limit even though the stage failed, so a refused stream
        // cannot use up more of the total than one stage may.
        EXPECT_LE(limited->decoded_so_far(), 1u << 16);
    }
    // Each "z" gives four bytes, so 300000 input bytes, themselves under the limit of 1048576,
    // would decode to 1200000.
    Stream z = make_stream(Bytes(300000, 'z'), {{"Filter", PdfObject::name("ASCII85Decode")}});
    auto limited = budget(true, 1 << 20);
    auto out = decode_stream_filters(z, limited);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(limited->has_note("a stream decodes to more than the per-stage limit"));
}

} // namespace
} // namespace saprel::filters_test
