// The bounded stream decoder: statuses for every kind of damage and limit, the ASCII decoders, predictor
// parameters and predictors (checked against our own encoders of the PNG and TIFF rules), the trim
// option, and the concatenation of a page's content streams.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "saprel/decode_bounded.hpp"
#include "testing/pdf_builder.hpp"

namespace saprel::decode_bounded_test {
namespace {

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Gives a complete zlib stream, header and Adler-32 checksum included; the damage cases below cut
// or alter its end.
Bytes zlib(std::string_view s) {
    return bytes(kivora_testing::deflate_bytes(s));
}

// Builds the dictionary from ready objects; no PDF text is parsed here.
Dictionary parse_dict(std::initializer_list<std::pair<std::string, PdfObject>> entries) {
    Dictionary d;
    for (const auto& [key, value] : entries)
        d.set(key, value);
    return d;
}

// No /Length is added, so the decoder has to work from the size of the content.
Stream make_stream(Bytes data, std::initializer_list<std::pair<std::string, PdfObject>> entries) {
    Stream s;
    s.dict = parse_dict(entries);
    s.content = std::move(data);
    return s;
}

// The order is the decoding order: the first name is applied to the stored bytes, the next to its
// result.
PdfObject names(std::initializer_list<std::string_view> list) {
    Array a;
    for (auto n : list)
        a.push_back(PdfObject::name(n));
    return PdfObject(std::move(a));
}

// Mind the order: columns come second here, while PredictorParms::png takes colors, bits and
// columns. parms(12, 4) therefore corresponds to png(1, 8, 4).
PdfObject parms(std::int64_t predictor, std::int64_t columns, std::int64_t bpc = 8, std::int64_t colors = 1) {
    return PdfObject(parse_dict({{"Predictor", PdfObject::integer(predictor)},
                                 {"Columns", PdfObject::integer(columns)},
                                 {"BitsPerComponent", PdfObject::integer(bpc)},
                                 {"Colors", PdfObject::integer(colors)}}));
}

// PNG "Up" rows (type 2) and "Sub" rows (type 1) of one-byte pixels, written the way an encoder does.
std::string png_encode(const std::vector<std::string>& rows) {
    std::string out;
    // The row above the first counts as zeros, so the first Up row is the row itself after its
    // type byte. The rows must not be empty as a list, and must have equal lengths, because
    // previous[j] is read for each byte.
    std::string previous(rows.front().size(), '\0');
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string& row = rows[r];
        // Even rows use Up, odd rows Sub, so a decoder must read the type byte of each row. For
        // "abcdefgh", "ijklmnop", "qrstuvwx" the second row becomes 'i' followed by seven bytes of
        // 1, and the third eight bytes of 8.
        if (r % 2 == 0) {
            out.push_back('\x02');
            for (std::size_t j = 0; j < row.size(); ++j)
                out.push_back(static_cast<char>(row[j] - previous[j]));
        } else {
            out.push_back('\x01');
            for (std::size_t j = 0; j < row.size(); ++j)
                out.push_back(static_cast<char>(row[j] - (j ? row[j - 1] : 0)));
        }
        // Up refers to the plain row above, not to its encoded form.
        previous = row;
    }
    return out;
}

struct StreamCase {
    std::string name;
    Stream stream;
    std::uint64_t limit;
    DecodeStatus status;
    // Filled for failures too: the decoder returns bytes with any status, either the stored ones
    // or the output of the last stage that worked.
    Bytes expected;
};

TEST(DecodeStreamBounded, StatusTable) {
    PdfDocument doc = new_document();
    // Lets one case give /Filter as a reference, 9 0 R.
    doc.objects.emplace(ObjectId{9, 0}, PdfObject::name("FlateDecode"));
    const std::string hello = "hello, bounded world";
    const std::string rows_plain = "abcdefgh"
                                   "ijklmnop"
                                   "qrstuvwx";
    const std::string rows_png = png_encode({"abcdefgh", "ijklmnop", "qrstuvwx"});
    const Bytes z = zlib(hello);
    // The last four bytes are the checksum, so cutting six also takes two bytes of compressed
    // data.
    const Bytes cut_z(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(z.size() - 6));
    Bytes bad_adler = z;
    // XOR with a non-zero value is sure to change the byte, so the checksum is wrong while the
    // data before it is whole.
    bad_adler.back() ^= 0x55;
    std::string four_hex = "hi";
    // Each round encodes the text so far, including its own '>', and adds a new one: "hi" becomes
    // "6869>", then "363836393E>". The lengths go 2, 5, 11, 23, 47.
    for (int k = 0; k < 4; ++k) {
        std::string next;
        for (unsigned char c : four_hex) {
            const char* digits = "0123456789ABCDEF";
            next.push_back(digits[c >> 4]);
            next.push_back(digits[c & 15]);
        }
        four_hex = next + ">";
    }

    std::vector<StreamCase> cases;
    // `expected` is a std::string, so a value with a NUL in it needs an explicit length or the
    // literal ends there.
    auto add = [&](std::string name, Stream s, std::uint64_t limit, DecodeStatus status,
                   std::string expected) {
        cases.push_back({std::move(name), std::move(s), limit, status, bytes(expected)});
    };
    add("no filter, longer than the limit", make_stream(bytes("0123456789"), {}), 4, DecodeStatus::Truncated,
        "0123");
    add("no filter, fits", make_stream(bytes("0123"), {}), 4, DecodeStatus::Complete, "0123");
    add("null filter", make_stream(bytes("0123"), {{"Filter", PdfObject::null()}}), 9, DecodeStatus::Complete,
        "0123");
    // An unsupported filter gives back the stored bytes, and the limit still applies to them: four
    // of ten.
    add("LZW is not decoded", make_stream(bytes("0123456789"), {{"Filter", PdfObject::name("LZWDecode")}}), 4,
        DecodeStatus::NotDecoded, "0123");
    // PDF readers take the short names inline images use in any stream's dictionary.
    add("short name", make_stream(bytes("41>"), {{"Filter", PdfObject::name("AHx")}}), 9,
        DecodeStatus::Complete, "A");
    // Five stages come back as stored, while the four of the next case are decoded to the end.
    add("five stages",
        make_stream(bytes("x"), {{"Filter", names({"FlateDecode", "FlateDecode", "FlateDecode", "FlateDecode",
                                                   "FlateDecode"})}}),
        9, DecodeStatus::NotDecoded, "x");
    add("four ASCIIHex stages",
        make_stream(bytes(four_hex), {{"Filter", names({"ASCIIHexDecode", "ASCIIHexDecode", "ASCIIHexDecode",
                                                        "ASCIIHexDecode"})}}),
        1000, DecodeStatus::Complete, "hi");
    // The first stage yields the greeting, which is no zlib stream, so the second fails. The
    // output of the first is kept and the status is Truncated, not NotDecoded, because one stage
    // did work.
    add("two Flate stages inflate once", make_stream(z, {{"Filter", names({"FlateDecode", "FlateDecode"})}}),
        1000, DecodeStatus::Truncated, hello);
    add("flate", make_stream(z, {{"Filter", PdfObject::name("FlateDecode")}}), 1000, DecodeStatus::Complete,
        hello);
    add("flate by reference", make_stream(z, {{"Filter", PdfObject::reference(9)}}), 1000,
        DecodeStatus::Complete, hello);
    add("flate past the limit", make_stream(z, {{"Filter", PdfObject::name("FlateDecode")}}), 5,
        DecodeStatus::Truncated, "hello");
    // The expected text is a placeholder: how much comes out before the cut depends on the
    // compressor, so the loop below checks for a prefix instead.
    add("flate cut short", make_stream(cut_z, {{"Filter", PdfObject::name("FlateDecode")}}), 1000,
        DecodeStatus::Truncated, std::string(hello.substr(0, 0)));
    add("flate with a bad checksum", make_stream(bad_adler, {{"Filter", PdfObject::name("FlateDecode")}}),
        1000, DecodeStatus::Truncated, hello);
    // Nothing at all was inflated, so the stored bytes are returned, cut to the limit of 3.
    add("flate that gives nothing",
        make_stream(bytes("not zlib"), {{"Filter", PdfObject::name("FlateDecode")}}), 3,
        DecodeStatus::NotDecoded, "not");
    // Three rows of 1 + 8 bytes inflate to 27, and the predictor removes the type bytes, leaving
    // 24.
    add("PNG predictor",
        make_stream(zlib(rows_png),
                    {{"Filter", PdfObject::name("FlateDecode")}, {"DecodeParms", parms(12, 8)}}),
        1000, DecodeStatus::Complete, rows_plain);
    // One filter name with an array of parameters is a mismatch of shape. The data is still
    // inflated, but without a usable predictor the 27 encoded bytes are returned as Truncated.
    add("PNG parameters in an array with a single filter",
        make_stream(zlib(rows_png), {{"Filter", PdfObject::name("FlateDecode")},
                                     {"DecodeParms", PdfObject(Array{parms(12, 8)})}}),
        1000, DecodeStatus::Truncated, rows_png);
    add("PNG with 3 bits",
        make_stream(zlib(rows_png),
                    {{"Filter", PdfObject::name("FlateDecode")}, {"DecodeParms", parms(12, 8, 3)}}),
        1000, DecodeStatus::Truncated, rows_png);
    // The plain rows need 24 bytes and the limit is 20, so the predictor's work is not returned;
    // the result is the first 20 encoded bytes, type bytes included.
    add("PNG rows past the limit",
        make_stream(zlib(rows_png),
                    {{"Filter", PdfObject::name("FlateDecode")}, {"DecodeParms", parms(12, 8)}}),
        20, DecodeStatus::Truncated, rows_png.substr(0, 20));
    // PNG row types go from 0 to 4. The literal is split because "\x05abcdef" would read the
    // letters as more hex digits of the escape.
    add("PNG row type 5",
        make_stream(zlib(std::string("\x05") + "abcdefgh"),
                    {{"Filter", PdfObject::name("FlateDecode")}, {"DecodeParms", parms(10, 8)}}),
        1000, DecodeStatus::Truncated, std::string("\x05") + "abcdefgh");
    // Two colors in two columns make rows of 4 bytes, and each byte adds the one two places before
    // it: 01 01 01 05 becomes 01 01 02 06. The incomplete second row, 02 02, is kept as well.
    add("TIFF predictor",
        make_stream(zlib(std::string("\x01\x01\x01\x05\x02\x02", 6)),
                    {{"Filter", PdfObject::name("FlateDecode")}, {"DecodeParms", parms(2, 2, 8, 2)}}),
        1000, DecodeStatus::Complete, std::string("\x01\x01\x02\x06\x02\x02", 6));
    add("hex", make_stream(bytes("0123456789>"), {{"Filter", PdfObject::name("ASCIIHexDecode")}}), 9,
        DecodeStatus::Complete, "\x01\x23\x45\x67\x89");
    // White space is skipped, the lone last digit C counts as C0, and what follows '>' is ignored.
    add("hex odd digit", make_stream(bytes("A B\nC>rest"), {{"Filter", PdfObject::name("ASCIIHexDecode")}}),
        9, DecodeStatus::Complete, "\xAB\xC0");
    add("hex without end", make_stream(bytes("ABCD"), {{"Filter", PdfObject::name("ASCIIHexDecode")}}), 9,
        DecodeStatus::NotDecoded, "ABCD");
    // Going past the limit in an ASCII decoder is a failure, not a cut: the result is the text
    // "AB", two stored characters, and not the byte AB.
    add("hex past the limit", make_stream(bytes("ABCDEF>"), {{"Filter", PdfObject::name("ASCIIHexDecode")}}),
        2, DecodeStatus::NotDecoded, "AB");
    // 14 digits are two groups of five and one of four, giving 4 + 4 + 3 = 11 bytes.
    add("ascii85", make_stream(bytes("BOu!rD]j7BEbo7~>"), {{"Filter", PdfObject::name("ASCII85Decode")}}), 99,
        DecodeStatus::Complete, "hello world");
    // NUL and form feed count as white space. The length 18 is needed because the literal contains
    // a NUL.
    add("ascii85 with NUL and form feed",
        make_stream(bytes(std::string("BOu!r\0D]j7B\fEbo7~>", 18)), {{"Filter", PdfObject::name("ASCII85Decode")}}),
        99, DecodeStatus::Complete, "hello world");
    // A 'z' stands for four zero bytes; the four digits after it give three more bytes.
    add("ascii85 z", make_stream(bytes("z@:E^~>"), {{"Filter", PdfObject::name("ASCII85Decode")}}), 99,
        DecodeStatus::Complete, std::string("\0\0\0\0abc", 7));
    // A last group of n digits gives n - 1 bytes, so a single digit would give none and is
    // refused. The whole input comes back as stored.
    add("ascii85 single last digit",
        make_stream(bytes("BOu!rD~>"), {{"Filter", PdfObject::name("ASCII85Decode")}}), 99,
        DecodeStatus::NotDecoded, "BOu!rD~>");
    // Lower-case digits are used here, upper-case ones in the nested case above; both must decode.
    add("hex then flate",
        make_stream(bytes(std::string([&] {
                        std::string h;
                        for (std::uint8_t c : z) {
                            h += "0123456789abcdef"[c >> 4];
                            h += "0123456789abcdef"[c & 15];
                        }
                        return h + ">";
                    }())),
                    {{"Filter", names({"ASCIIHexDecode", "FlateDecode"})}}),
        1000, DecodeStatus::Complete, hello);
    // The hex stage gives "ABC" and inflating that fails, so the result keeps the output of the
    // stage that worked.
    add("hex then broken flate",
        make_stream(bytes("414243>"), {{"Filter", names({"ASCIIHexDecode", "FlateDecode"})}}), 1000,
        DecodeStatus::Truncated, "ABC");
    // /F means the data lives in another file, so the stored bytes are returned under a status of
    // their own. A null /F counts as absent, but a reference to an object that doesn't exist
    // counts as present.
    add("external file", make_stream(bytes("data"), {{"F", PdfObject::string("other.bin")}}), 99,
        DecodeStatus::ExternalFile, "data");
    add("external file null", make_stream(bytes("data"), {{"F", PdfObject::null()}}), 99,
        DecodeStatus::Complete, "data");
    add("external file unresolvable", make_stream(bytes("data"), {{"F", PdfObject::reference(77)}}), 99,
        DecodeStatus::ExternalFile, "data");

    for (auto& c : cases) {
        // Adds the case name to any failure message inside this turn of the loop.
        SCOPED_TRACE(c.name);
        DecodedStream out = decode_stream_bounded(doc, c.stream, c.limit);
        EXPECT_EQ(out.status, c.status);
        if (c.name == "flate cut short") {
            // Whatever was inflated before the cut is a prefix of the data.
            ASSERT_LE(out.bytes.size(), hello.size());
            EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()), hello.substr(0, out.bytes.size()));
            continue;
        }
        EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.end()),
                  std::string(c.expected.begin(), c.expected.end()));
    }
}

TEST(DecodeStreamBounded, LargeInflationStopsAtTheLimit) {
    const std::string big(5 * 1024 * 1024, 'a');
    const Stream s = make_stream(zlib(big), {{"Filter", PdfObject::name("FlateDecode")}});
    // 5 MiB of one letter compress to a few KiB, so the limit has to apply to the output, not to
    // the input.
    DecodedStream out = decode_stream_bounded(new_document(), s, 100000);
    EXPECT_EQ(out.status, DecodeStatus::Truncated);
    EXPECT_EQ(out.bytes.size(), 100000u);
    // The limit is inclusive: data of exactly that size is Complete.
    DecodedStream whole = decode_stream_bounded(new_document(), s, big.size());
    EXPECT_EQ(whole.status, DecodeStatus::Complete);
    EXPECT_EQ(whole.bytes.size(), big.size());
}

TEST(PredictorParameters, ReadTable) {
    const PdfDocument doc = new_document();
    struct Case {
        Dictionary dict;
        PredictorParms expected;
    };
    // A /Predictor that is absent, null or 1 means none, and the other keys are then not judged,
    // as /Colors 99 shows. Missing keys default to 1 color, 8 bits and 1 column. A wrong type, a
    // dangling reference or a value out of range gives unsupported instead of a default.
    const std::vector<Case> cases = {
        {parse_dict({}), PredictorParms::none()},
        {parse_dict({{"Predictor", PdfObject::null()}}), PredictorParms::none()},
        {parse_dict({{"Predictor", PdfObject::integer(1)}, {"Colors", PdfObject::integer(99)}}),
         PredictorParms::none()},
        {parse_dict({{"Predictor", PdfObject::name("x")}}), PredictorParms::unsupported()},
        {parse_dict({{"Predictor", PdfObject::reference(5)}}), PredictorParms::unsupported()},
        {parse_dict({{"Predictor", PdfObject::integer(12)}}), PredictorParms::png(1, 8, 1)},
        {parse_dict({{"Predictor", PdfObject::integer(15)},
                     {"Colors", PdfObject::integer(3)},
                     {"BitsPerComponent", PdfObject::integer(16)},
                     {"Columns", PdfObject::integer(7)}}),
         PredictorParms::png(3, 16, 7)},
        {parse_dict({{"Predictor", PdfObject::integer(12)}, {"Colors", PdfObject::integer(33)}}),
         PredictorParms::unsupported()},
        {parse_dict({{"Predictor", PdfObject::integer(12)}, {"Columns", PdfObject::integer(0)}}),
         PredictorParms::unsupported()},
        {parse_dict({{"Predictor", PdfObject::integer(2)}, {"Colors", PdfObject::integer(2)}}),
         PredictorParms::tiff(2, 1)},
        {parse_dict({{"Predictor", PdfObject::integer(2)}, {"BitsPerComponent", PdfObject::integer(4)}}),
         PredictorParms::unsupported()},
        {parse_dict({{"Predictor", PdfObject::integer(9)}}), PredictorParms::unsupported()},
    };
    // The index in the message is the position in the table, counted from 0.
    for (std::size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(read_predictor_parms(doc, cases[k].dict), cases[k].expected) << "case " << k;

    // Parameters and filter lists must have the same shape.
    Stream single = make_stream({}, {{"DecodeParms", parms(12, 4)}});
    // The third argument is the number of filters and the fourth says whether /Filter was an
    // array. One name with one dictionary fits.
    EXPECT_EQ(stream_decode_parms(doc, single, 1, false), std::vector{PredictorParms::png(1, 8, 4)});
    // A single dictionary does not fit a list of two, and both stages become invalid, not just the
    // second.
    EXPECT_EQ(stream_decode_parms(doc, single, 2, true), std::vector(2, PredictorParms::invalid()));
    Stream listed = make_stream({}, {{"DecodeParms", PdfObject(Array{PdfObject::null(), parms(12, 4)})}});
    // A null entry in the list means no predictor for that stage.
    EXPECT_EQ(stream_decode_parms(doc, listed, 2, true),
              (std::vector{PredictorParms::none(), PredictorParms::png(1, 8, 4)}));
    // Two parameter entries for three filters make all three invalid; the entries that exist are
    // not used.
    EXPECT_EQ(stream_decode_parms(doc, listed, 3, true), std::vector(3, PredictorParms::invalid()));
    Stream dangling = make_stream({}, {{"DecodeParms", PdfObject::reference(40)}});
    // A reference that leads nowhere is invalid, whereas a missing /DecodeParms, checked next,
    // simply means no predictor.
    EXPECT_EQ(stream_decode_parms(doc, dangling, 1, false), std::vector{PredictorParms::invalid()});
    EXPECT_EQ(stream_decode_parms(doc, make_stream({}, {}), 2, true), std::vector(2, PredictorParms::none()));
}

TEST(BoundedFilterChain, TrimOptionKeepsWhatFits) {
    // Three rows of 1 + 4 bytes, so 15 bytes once inflated; the caps below are chosen around that
    // number.
    const std::string rows = png_encode({"abcd", "efgh", "ijkl"});
    const Bytes z = zlib(rows);
    const std::vector<FilterCode> flate{FilterCode::Flate};
    const std::vector<PredictorParms> png{PredictorParms::png(1, 8, 4)};

    // Without trim, a cap below the inflated size stops the chain.
    const std::vector<StageLimits> small{{6, 0, 100}};
    EXPECT_EQ(run_filter_chain_bounded(z, flate, png, small, false).status, DecodeStatus::Truncated);

    // With trim, the last stage inflates up to last_inflate_cap, is cut to inflate_cap and the predictor
    // keeps the whole rows of what remains.
    const std::vector<StageLimits> trim{{11, 1000, 100}};
    // The 15 bytes are cut to 11, which is two rows of 5 and a single byte of the third. That byte
    // is dropped and the two rows decode to 8 bytes, with status Complete although data was left
    // out.
    DecodedStream trimmed = run_filter_chain_bounded(z, flate, png, trim, true);
    EXPECT_EQ(trimmed.status, DecodeStatus::Complete);
    EXPECT_EQ(std::string(trimmed.bytes.begin(), trimmed.bytes.end()), "abcdefgh");

    // A PNG output cap of one row under trim keeps one row.
    const std::vector<StageLimits> one_row{{1000, 0, 4}};
    // The third cap, 4, counts decoded bytes, so it holds one row without its type byte. The zero
    // for last_inflate_cap does not stop the inflation, as inflate_cap is 1000.
    DecodedStream first_row = run_filter_chain_bounded(z, flate, png, one_row, true);
    EXPECT_EQ(first_row.status, DecodeStatus::Complete);
    EXPECT_EQ(std::string(first_row.bytes.begin(), first_row.bytes.end()), "abcd");

    // No codes: the stored bytes whole, whatever the caps; missing parameters count as invalid.
    EXPECT_EQ(run_filter_chain_bounded(z, {}, {}, {}, false).bytes, z);
    // The stage inflates within its cap, but invalid parameters stop the predictor, hence
    // Truncated.
    EXPECT_EQ(run_filter_chain_bounded(z, flate, {}, std::vector<StageLimits>{{1000, 0, 1000}}, false).status,
              DecodeStatus::Truncated);
    // Missing limits count as zero: the first stage's failure returns nothing of the stored bytes.
    DecodedStream zero =
        run_filter_chain_bounded(bytes("41>"), std::vector{FilterCode::AsciiHex}, {}, {}, false);
    EXPECT_EQ(zero.status, DecodeStatus::NotDecoded);
    EXPECT_TRUE(zero.bytes.empty());
}

TEST(BoundedDecoders, Ascii85Table) {
    struct Case {
        std::string input;
        // Empty when the input must be refused, which is different from an empty string: "~>" is
        // valid and decodes to nothing.
        std::optional<std::string> output;
    };
    // "s8W-!" is 2^32 - 1, the largest group, and one digit more overflows. Short groups are
    // filled up with 'u': "s8W*" still fits that way and gives three bytes. 'z' is refused inside
    // a group, 'v' lies beyond the last digit, and the input must end in "~>".
    const std::vector<Case> cases = {
        {"95/QfEa^+7~>", "Kivora!!"},
        {"9 5/Q\nfEa^+7 ~>", "Kivora!!"},
        {"~>", ""},
        {"zz~>", std::string(8, '\0')},
        {"9z~>", std::nullopt},
        {"s8W-!~>", "\xFF\xFF\xFF\xFF"},
        {"s8W-\"~>", std::nullopt}, // 2^32
        {"s8W*~>", "\xFF\xFF\xFF"},
        {"s8W~>", std::nullopt}, // completed with u digits it passes 2^32
        {"@:B~>", "ab"},
        {"95/Qf", std::nullopt},
        {"95/Qf~x", std::nullopt},
        {"95/Qfv~>", std::nullopt},
    };
    for (const auto& c : cases) {
        auto out = decode_ascii85_bounded(as_bytes(c.input), 100);
        // Fatal, so that below both optionals are known to be filled before either is
        // dereferenced.
        ASSERT_EQ(out.has_value(), c.output.has_value()) << c.input;
        if (out) {
            EXPECT_EQ(std::string(out->begin(), out->end()), *c.output) << c.input;
        }
    }
    // The text decodes to 8 bytes. A cap of 7 makes the decoder refuse the input and not return a
    // shortened result.
    EXPECT_FALSE(decode_ascii85_bounded(as_bytes("95/QfEa^+7~>"), 7).has_value());
    EXPECT_TRUE(decode_ascii85_bounded(as_bytes("95/QfEa^+7~>"), 8).has_value());
}

TEST(BoundedDecoders, InflateReportsCutAndDamage) {
    // Empty input is valid: no bytes and no cut, where damaged input gives an error.
    EXPECT_EQ(inflate_bounded({}, 10)->bytes.size(), 0u);
    EXPECT_FALSE(inflate_bounded({}, 10)->cut);
    const Bytes z = zlib("0123456789");
    // Output that fills the cap exactly is not a cut; `cut` is set when more data would have
    // followed, as with the cap of 9.
    auto exact = inflate_bounded(z, 10);
    ASSERT_TRUE(exact.has_value());
    EXPECT_FALSE(exact->cut);
    auto over = inflate_bounded(z, 9);
    ASSERT_TRUE(over.has_value());
    EXPECT_TRUE(over->cut);
    EXPECT_EQ(over->bytes.size(), 9u);
    EXPECT_FALSE(inflate_bounded(bytes("garbage!"), 10).has_value());
    // Two bytes are just the zlib header, so no data comes out and the call fails.
    EXPECT_FALSE(inflate_bounded(Bytes(z.begin(), z.begin() + 2), 10).has_value());
}

TEST(DecodeContentsBounded, ConcatenationLimitsAndStatuses) {
    PdfDocument doc = new_document();
    doc.objects.emplace(ObjectId{1, 0}, PdfObject(make_stream(bytes("0123456789"), {})));
    doc.objects.emplace(ObjectId{2, 0}, PdfObject(make_stream(bytes("abcdefghij"), {})));
    // Objects 3 to 6 are the special cases: null, a value that is no stream, a stream with an
    // unsupported filter, and an object that is itself a reference, to 2.
    doc.objects.emplace(ObjectId{3, 0}, PdfObject::null());
    doc.objects.emplace(ObjectId{4, 0}, PdfObject::integer(5));
    doc.objects.emplace(ObjectId{5, 0},
                        PdfObject(make_stream(bytes("zz"), {{"Filter", PdfObject::name("LZWDecode")}})));
    doc.objects.emplace(ObjectId{6, 0}, PdfObject::reference(2));

    // A newline follows each stream, so the last token of one can't merge with the first of the
    // next. The null object adds nothing and does no harm to the status.
    DecodedStream two =
        decode_contents_bounded(doc, std::vector{ObjectId{1, 0}, ObjectId{3, 0}, ObjectId{6, 0}});
    EXPECT_EQ(two.status, DecodeStatus::Complete);
    EXPECT_EQ(std::string(two.bytes.begin(), two.bytes.end()), "0123456789\nabcdefghij\n");

    // An integer and a missing object add no bytes but lower the status to NotDecoded. The stream
    // between them is still included, so one bad entry does not lose the page.
    DecodedStream odd =
        decode_contents_bounded(doc, std::vector{ObjectId{4, 0}, ObjectId{1, 0}, ObjectId{99, 0}});
    EXPECT_EQ(odd.status, DecodeStatus::NotDecoded);
    EXPECT_EQ(std::string(odd.bytes.begin(), odd.bytes.end()), "0123456789\n");

    // The status covers the whole list: the good stream after the LZW one does not bring it back
    // to Complete.
    DecodedStream mixed = decode_contents_bounded(doc, std::vector{ObjectId{5, 0}, ObjectId{1, 0}});
    EXPECT_EQ(mixed.status, DecodeStatus::NotDecoded);

    const std::vector<ObjectId> many(5000, ObjectId{1, 0});
    DecodedStream capped = decode_contents_bounded(doc, many);
    EXPECT_EQ(capped.status, DecodeStatus::NotDecoded);
    // Of the 5000 entries 4096 are used, each with 10 bytes and a newline: 4096 * 11 = 45056. The
    // entries left out turn the status to NotDecoded.
    EXPECT_EQ(capped.bytes.size(), 4096u * 11u);
}

TEST(DecodeContentsBounded, SharedLimitOfThirtyTwoMebibytes) {
    PdfDocument doc = new_document();
    // This stream and its newline leave 4 bytes of the limit, so four of the ten 'b' bytes fit.
    // The last byte is then a 'b' and not a newline, and the third entry adds nothing.
    doc.objects.emplace(ObjectId{1, 0}, PdfObject(make_stream(Bytes(kContentsLimit - 5, 'a'), {})));
    doc.objects.emplace(ObjectId{2, 0}, PdfObject(make_stream(Bytes(10, 'b'), {})));
    DecodedStream out =
        decode_contents_bounded(doc, std::vector{ObjectId{1, 0}, ObjectId{2, 0}, ObjectId{1, 0}});
    EXPECT_EQ(out.status, DecodeStatus::Truncated);
    EXPECT_EQ(out.bytes.size(), kContentsLimit);
    EXPECT_EQ(out.bytes.back(), 'b');
}

TEST(ResolveReference, FollowsChainsUpToTheLimit) {
    PdfDocument doc = new_document();
    // Object n points to n + 1, and 131 holds the number, so starting at n takes 132 - n hops: 128
    // from object 4, 129 from object 3.
    for (std::uint32_t n = 1; n <= 130; ++n)
        doc.objects.emplace(ObjectId{n, 0}, PdfObject::reference(n + 1));
    doc.objects.emplace(ObjectId{131, 0}, PdfObject::integer(7));
    const PdfObject direct = PdfObject::integer(3);
    // A value that is no reference is returned itself, same address, without a copy.
    EXPECT_EQ(resolve_reference(doc, direct), &direct);
    EXPECT_EQ(*resolve_reference(doc, PdfObject::reference(4)), PdfObject::integer(7)); // 128 hops
    EXPECT_EQ(resolve_reference(doc, PdfObject::reference(3)), nullptr);                // 129 hops
    // A missing object gives the same null pointer as a chain that is too long, so callers can't
    // tell the two apart.
    EXPECT_EQ(resolve_reference(doc, PdfObject::reference(500)), nullptr);
}

} // namespace
} // namespace saprel::decode_bounded_test
