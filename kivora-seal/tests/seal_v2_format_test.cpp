/*
 * Pins the byte forms of the version 2 seal: the tail line, the digest of the sealed bytes, the
 * CBOR envelope and the prefixes put before a signed core. The JSON digest test shows the layout
 * these pieces share: content first, then a reserved region, then a tail line whose two numbers
 * are the region's offset and length. A reader starts from that line at the end, and for JSON the
 * digest stops at the offset it gives. The tests share no state; each builds its own input.
 */
#include "base/sha2.hpp"
#include "kivora_seal/cbor_encoder.hpp"
#include "kivora_seal/seal_v2/digest.hpp"
#include "kivora_seal/seal_v2/envelope.hpp"
#include "kivora_seal/seal_v2/format.hpp"
#include "kivora_seal/seal_v2/tail.hpp"

#include "base/hex.hpp"
#include "testing/bytes.hpp"

#include <gtest/gtest.h>

#include <string>

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace seal_v2_format_test {

namespace {

using kivora_testing::bytes_of;

using namespace kivora_seal::seal_v2;
using Bytes = std::vector<std::uint8_t>;

TEST(SealV2Tail, ReadsTheLastWellFormedLine) {
    const std::string body = "%PDF-1.7 body";
    const std::string line = format_seal_v2_tail(5, 16384);
    EXPECT_EQ(line, "\n%%KIVORA-SEAL v2 5 16384\n");
    const auto tail = parse_seal_v2_tail(bytes_of(body + line));
    ASSERT_TRUE(tail.has_value());
    // marker_offset is 13, the length of the body, so it points at the newline that opens the line
    // and not at the first percent sign. The numbers are not checked against the file: a region at
    // 5 of 16384 bytes cannot fit in this body, yet the line parses.
    EXPECT_EQ(*tail, (SealV2Tail{body.size(), 5, 16384, true}));

    // Two lines: the last counts; content after it is read with ends_file false.
    const std::string two = body + format_seal_v2_tail(1, 4096) + "x" + format_seal_v2_tail(9999999999ull, 7);
    // 9999999999 has ten digits and does not fit in 32 bits, so the offset must stay 64-bit
    // throughout. The length 7 shows that parsing alone sets no minimum region length.
    EXPECT_EQ(
        *parse_seal_v2_tail(bytes_of(two)),
        (SealV2Tail{two.size() - format_seal_v2_tail(9999999999ull, 7).size(), 9999999999ull, 7, true}));
    const auto extra = parse_seal_v2_tail(bytes_of(body + line + "\n"));
    ASSERT_TRUE(extra.has_value());
    EXPECT_FALSE(extra->ends_file);
    EXPECT_EQ(extra->marker_offset, body.size());
}

TEST(SealV2Tail, MalformedLastLinesGiveNoTail) {
    const std::string good = format_seal_v2_tail(100, 16384);
    // Each entry breaks one rule: a zero or zero-padded offset, eleven digits, a carriage return,
    // a double space, a sign, no final newline, a missing or zero length, a line cut short, a
    // letter after the digits. The marker alone is enough to make a line the last one, so falling
    // back to the good line before it would be wrong.
    const char* bad_lines[] = {
        "\n%%KIVORA-SEAL v2 0 16384\n",
        "\n%%KIVORA-SEAL v2 012 16384\n",
        "\n%%KIVORA-SEAL v2 12345678901 16384\n",
        "\n%%KIVORA-SEAL v2 100 16384\r\n",
        "\n%%KIVORA-SEAL v2 100  16384\n",
        "\n%%KIVORA-SEAL v2 +100 16384\n",
        "\n%%KIVORA-SEAL v2 100 16384",
        "\n%%KIVORA-SEAL v2 100\n",
        "\n%%KIVORA-SEAL v2 100 0\n",
        "\n%%KIVORA-SEAL v2 ",
        "\n%%KIVORA-SEAL v2 100 16384x\n",
    };
    for (const char* bad : bad_lines) {
        // A good earlier line does not rescue a malformed last one.
        EXPECT_FALSE(parse_seal_v2_tail(bytes_of("body" + good + bad)).has_value()) << bad;
    }
    EXPECT_FALSE(parse_seal_v2_tail(bytes_of("no marker")).has_value());
    EXPECT_FALSE(parse_seal_v2_tail({}).has_value());
}

TEST(SealV2Digest, JsonCoversTheTextAlone) {
    // A two-byte JSON text sealed at offset 2: the region and the tail are not fed at all.
    Bytes file = bytes_of("{}");
    // The file is 2 bytes of text, 4096 zeros and the tail, while the expected hash covers the 2
    // bytes only. Hashing the region as zeros, as the PDF form does with its ranges, would give
    // another value.
    file.resize(2 + 4096, 0);
    const auto tail = format_seal_v2_tail(2, 4096);
    file.insert(file.end(), tail.begin(), tail.end());
    EXPECT_EQ(digest_sealed_bytes(file, 2, {}, kDigestSha512).value(), kivora_base::sha512(bytes_of("{}")));
    EXPECT_EQ(digest_sealed_bytes(file, 2, {}, kDigestSha384).value(), kivora_base::sha384(bytes_of("{}")));
}

TEST(SealV2Digest, PdfReadsTheRangesAsZerosInAnyOrder) {
    // The step of 31 is odd, so the pattern runs through all 256 byte values before it repeats; a
    // range that was not zeroed would change the hash.
    Bytes file(10000);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 31 + 7);
    const std::uint64_t end = 9500;
    // Each range is an offset and a length: 6000 to 8999 and 100 to 5099, given here with the
    // later one first. Bytes from 9500 on lie past the end and are not hashed.
    const ByteRange ranges[] = {{6000, 3000}, {100, 5000}};
    Bytes expected(file.begin(), file.begin() + end);
    std::fill(expected.begin() + 100, expected.begin() + 5100, 0);
    std::fill(expected.begin() + 6000, expected.begin() + 9000, 0);
    EXPECT_EQ(digest_sealed_bytes(file, end, ranges, kDigestSha512).value(), kivora_base::sha512(expected));

    // Ranges that overlap or reach past the end, an end past the file and unknown ids give nothing.
    const ByteRange overlapping[] = {{100, 200}, {250, 10}};
    // 9000 + 501 is 9501, one past the end of 9500 but still inside the 10000-byte file: the limit
    // is the sealed end, not the file size.
    const ByteRange past_end[] = {{9000, 501}};
    // In 64-bit arithmetic this offset plus its length wraps to 1, which a plain sum compared with
    // the end would accept.
    const ByteRange overflowing[] = {{UINT64_MAX, 2}};
    EXPECT_FALSE(digest_sealed_bytes(file, end, overlapping, kDigestSha512).has_value());
    EXPECT_FALSE(digest_sealed_bytes(file, end, past_end, kDigestSha512).has_value());
    EXPECT_FALSE(digest_sealed_bytes(file, end, overflowing, kDigestSha512).has_value());
    EXPECT_FALSE(digest_sealed_bytes(file, file.size() + 1, {}, kDigestSha512).has_value());
    EXPECT_FALSE(digest_sealed_bytes(file, end, {}, 3).has_value());
}

TEST(SealV2Format, EnvelopeAndMessageForms) {
    const Bytes core{0xA1, 0x01, 0x02};
    const Bytes sig1{0x11, 0x12};
    const Bytes sig2{0x21};
    const SealLeg legs[] = {{kAlgorithmP384, sig1}, {kAlgorithmMlDsa87, sig2}};
    // A map of two: key 1 holds the core as a 3-byte string (0x43), key 2 an array of two legs
    // (0x82). Each leg is a map of algorithm id and signature bytes, in the order the legs were
    // given. The core is wrapped as opaque bytes and not re-encoded.
    const Bytes expected{0xA2, 0x01, 0x43, 0xA1, 0x01, 0x02, 0x02, 0x82, 0xA2, 0x01, 0x01,
                         0x02, 0x42, 0x11, 0x12, 0xA2, 0x01, 0x02, 0x02, 0x41, 0x21};
    EXPECT_EQ(encode_seal_v2_envelope(core, legs), expected);

    // The PDF prefix is 14 characters and a zero byte, 15 in all; the JSON prefix takes 20.
    const Bytes pdf_message = signed_message(false, core);
    ASSERT_EQ(pdf_message.size(), 15u + core.size());
    EXPECT_EQ(pdf_message[14], 0);
    EXPECT_EQ(signed_message(true, core).size(), 20u + core.size());
    // Both prefixes start with the same 14 characters and part at byte 14, zero against a hyphen.
    // Neither is therefore the start of the other, and a message signed for one form cannot pass
    // as the other.
    EXPECT_NE(Bytes(pdf_message.begin(), pdf_message.begin() + 15),
              Bytes(kJsonDomainPrefix.begin(), kJsonDomainPrefix.begin() + 15));
    EXPECT_EQ(mldsa_context(false).size(), 14u);
    EXPECT_EQ(mldsa_context(true).size(), 19u);

    // The fixed texts are part of the format: a change would orphan every existing seal.
    EXPECT_EQ(kivora_base::hex_lower(signed_message(false, {})), "6b69766f72612d7365616c2d763200");
    EXPECT_EQ(std::string(kJsonDomainPrefix.substr(0, 19)), "kivora-seal-v2-json");
    EXPECT_EQ(std::string(kPdfMlDsaContext), "kivora/pdf-sig");
    EXPECT_EQ(std::string(kJsonMlDsaContext), "kivora/json-sidecar");

    EXPECT_EQ(seal_subject_name(1), "a Check report");
    EXPECT_EQ(seal_subject_name(2), "a batch production manifest");
    EXPECT_FALSE(seal_subject_name(3).has_value());
    for (std::uint64_t ok : {4096u, 5120u, 16384u, 65536u})
        EXPECT_TRUE(region_length_accepted(ok)) << ok;
    // The samples fit multiples of 1024 from 4096 to 65536: 3072 is too short, 5000 is no
    // multiple, and 66560 is a multiple but too long.
    for (std::uint64_t bad : {0u, 3072u, 5000u, 65537u, 66560u})
        EXPECT_FALSE(region_length_accepted(bad)) << bad;
}

} // namespace

} // namespace seal_v2_format_test
