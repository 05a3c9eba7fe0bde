// The expansion guard end to end: documents written at test time, described by qpdf (stream data left
// encoded), then checked. qpdf is the oracle for the sizes of the streams the guard accepts.
#include "redaction_core/engine/expansion.hpp"

#include <gtest/gtest.h>

#include "engine_expansion_support.hpp"
#include "qpdf_test_support.hpp"
#include "redaction_core/qpdf.hpp"
#include "testing/pdf_builder.hpp"

// This file's names stay in its own namespace: test files may be compiled together in one batch.
namespace engine_expansion_qpdf_test {

namespace {

using namespace redaction_core;
using namespace redaction_core::engine;
using namespace expansion_test;

constexpr std::uint64_t kGiB = 1073741824;

// Each test writes a document, has qpdf describe it and passes the description to check_expansion.
// The fixture keeps the measured streams of the latest check, so a test can compare them with
// qpdf's own decoding.
class ExpansionGuardWithQpdf : public qpdf_test::QpdfFixture {
protected:
    // A one-page document whose page content is object 5 ("/Contents 4 0 R", 4 0 obj [5 0 R]) and whose
    // further streams are objects 6, 7, ... with the given dictionaries and data.
    std::filesystem::path document(const std::string& name, const std::string& content_dict,
                                   const Bytes& content,
                                   const std::vector<std::pair<std::string, Bytes>>& more) {
        kivora_testing::PdfBuilder b;
        b.add_object(1, "<< /Type /Catalog /Pages 2 0 R >>");
        b.add_object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.add_object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
        // The page reaches its content through an array object, so the guard has to follow two
        // references before it knows that stream 5 is page content and falls under the content
        // cap.
        b.add_object(4, "[5 0 R]");
        b.add_stream(5, content_dict, as_text(content));
        // Numbers follow the order of the list; the expected error texts name streams by them.
        int num = 6;
        for (const auto& [dict, data] : more)
            b.add_stream(num++, dict, as_text(data));
        b.end_xref_table("<< /Root 1 0 R >>");
        return write_file(name, b.bytes());
    }

    std::expected<void, EngineError> describe_and_check(const std::filesystem::path& pdf) {
        // The directory takes the document's name, so two documents checked in one test do not mix
        // their raw stream files.
        const auto raw = dir_ / (pdf.stem().string() + "-raw");
        std::filesystem::create_directory(raw);
        auto description = qpdf::qpdf_describe(settings_, pdf, raw / "s");
        // A failure of qpdf itself is passed on unchanged, and measured_ then still holds the
        // previous result.
        if (!description) return std::unexpected(description.error());
        measured_.clear();
        return check_expansion(*description, raw, measured_);
    }

    // Lets qpdf apply all filters and counts the bytes. A failed run is recorded as a test failure
    // and gives 0.
    std::uint64_t qpdf_decoded_size(const std::filesystem::path& pdf, const std::string& object) {
        auto out = qpdf::run_qpdf_checked(settings_, {"--show-object=" + object, "--filtered-stream-data",
                                                      "--decode-level=all", pdf.string()});
        EXPECT_TRUE(out) << object;
        return out ? out->size() : 0;
    }

    void expect_content_refused(const std::string& name, const std::string& dict, const Bytes& data,
                                const std::string& reason);

    qpdf::QpdfSettings settings_ = qpdf::qpdf_settings_from_env();
    std::vector<MeasuredStream> measured_;
};

TEST_F(ExpansionGuardWithQpdf, AcceptedStreamsMeasureWhatQpdfDecodes) {
    Bytes text;
    for (int i = 0; i < 5000; ++i) {
        const std::string line =
            "BT /F1 12 Tf 72 " + std::to_string(i % 700) + " Td (line " + std::to_string(i) + ") Tj ET\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const Bytes flate = deflate_bytes(text);
    std::string hex;
    for (const std::uint8_t byte : flate) {
        static const char* digits = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    // The closing mark ends the ASCIIHex data. This stream goes through two filters, hex first and
    // then flate.
    hex += ">";
    // Five streams, numbered 5 to 9. The image mask needs one bit per pixel: 400 pixels take 50
    // bytes, and 300 rows make the 15000 bytes given.
    const auto pdf =
        document("accepted.pdf", "<< /Filter /FlateDecode >>", flate,
                 {{"<< /Filter /LZWDecode >>", lzw_zero_run(3)},
                  {"<< /Filter /RunLengthDecode >>", run_length_runs(1000)},
                  {"<< /Filter [/ASCIIHexDecode /FlateDecode] >>", Bytes(hex.begin(), hex.end())},
                  {"<< /Filter /FlateDecode /Subtype /Image /Width 400 /Height 300 /ImageMask true >>",
                   deflate_bytes(Bytes(15000, 0xAA))}});
    ASSERT_TRUE(describe_and_check(pdf));
    ASSERT_EQ(measured_.size(), 5u);
    for (const MeasuredStream& m : measured_) {
        // Cuts the object number from the stream's name, for example 5 from "5 0 R", because qpdf
        // is asked by number.
        const std::string number = m.name.substr(0, m.name.find(' '));
        EXPECT_EQ(m.size, qpdf_decoded_size(pdf, number)) << m.name;
    }
    // The page content comes first. Its size is also compared with the text that was compressed,
    // so this check does not depend on qpdf.
    EXPECT_EQ(measured_[0].size, text.size());
}

// A document whose page content is the given stream must be refused for it with the content cap.
void ExpansionGuardWithQpdf::expect_content_refused(const std::string& name, const std::string& dict,
                                                    const Bytes& data, const std::string& reason) {
    const auto pdf = document(name + ".pdf", dict, data, {});
    auto result = describe_and_check(pdf);
    // A failed assertion here leaves this helper but not the calling test, which goes on with its
    // next stream.
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(engine_error_display(result.error()),
              "pdf parse/edit failed: this document expands too much when its compressed streams are decoded "
              "(stream 5 0 R: " +
                  reason + " more than 64 MiB), so it cannot be redacted safely")
        << name;
}

TEST_F(ExpansionGuardWithQpdf, FlateBombsAreRefusedBeforeAnythingExpandsThem) {
    const Bytes zeros_10g = deflate_zeros(10 * kGiB);
    // Ten GiB of zeros fit in less than 12 MiB of compressed data, so the size of the file gives
    // no warning of what it expands to.
    EXPECT_LT(zeros_10g.size(), 12u << 20);
    expect_content_refused("flate", "<< /Filter /FlateDecode >>", zeros_10g, "it decodes to");
    // The first flate layer yields another compressed stream, and it is the second layer that
    // grows to one GiB. Measuring one filter would miss it, so the whole chain has to be followed.
    expect_content_refused("nested", "<< /Filter [/FlateDecode /FlateDecode] >>",
                           deflate_bytes(deflate_zeros(kGiB)), "it decodes to");
}

TEST_F(ExpansionGuardWithQpdf, OtherBombsAreRefusedBeforeAnythingExpandsThem) {
    expect_content_refused("lzw", "<< /Filter /LZWDecode >>", lzw_zero_run(10), "it decodes to");
    expect_content_refused("runlength", "<< /Filter /RunLengthDecode >>", run_length_runs(600000),
                           "it decodes to");
    // The data decodes to ten bytes, but the declared 70,000,000 is above 64 MiB, which is
    // 67,108,864. The declaration alone is enough for a refusal.
    expect_content_refused("declared", "<< /Filter /FlateDecode /DL 70000000 >>", deflate_bytes(Bytes(10, 0)),
                           "it declares a decoded length of");
    // An image that declares 100,000 x 100,000 samples, whatever its data holds.
    const auto image =
        document("image.pdf", "<< >>", {},
                 {{"<< /Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace "
                   "/DeviceGray /BitsPerComponent 8 /Filter /FlateDecode >>",
                   deflate_bytes(Bytes(100, 0))}});
    auto refused = describe_and_check(image);
    ASSERT_FALSE(refused);
    // Compares the bare message, without the prefix that engine_error_display puts before it in
    // the helper above.
    EXPECT_EQ(refused.error().message,
              "this document expands too much when its compressed streams are decoded "
              "(stream 6 0 R: an image declared to decode to more than 256 MiB), so it "
              "cannot be redacted safely");
}

} // namespace

} // namespace engine_expansion_qpdf_test
